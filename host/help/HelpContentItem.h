// One item of a help page: a paragraph, a named parameter with its description, or a tip.
#pragma once

#include <QString>

#include <variant>

namespace wendlethorn::host {

struct HelpBody {
    QString text;
    friend bool operator==(const HelpBody&, const HelpBody&) = default;
};

struct HelpParamRow {
    QString name;
    QString description;
    friend bool operator==(const HelpParamRow&, const HelpParamRow&) = default;
};

struct HelpTip {
    QString text;
    friend bool operator==(const HelpTip&, const HelpTip&) = default;
};

// The tag is the variant's index: 0 body, 1 paramRow, 2 tip.
using HelpContentItem = std::variant<HelpBody, HelpParamRow, HelpTip>;

} // namespace wendlethorn::host

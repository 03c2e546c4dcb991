// A help page (segment label, heading, items) and the fixed list of text pages.
#pragma once

#include "host/help/HelpContentItem.h"

#include <QString>

#include <vector>

namespace wendlethorn::host {

struct HelpContentPage {
    QString navLabel;
    QString title;
    std::vector<HelpContentItem> items;
};

// The text pages in segment order ("Overview", "Synth", "Etc"), built anew on every call.
[[nodiscard]] std::vector<HelpContentPage> helpContentPages();

} // namespace wendlethorn::host

// The help window's pages as widgets: the About page and a scrolling text page.
#pragma once

#include "host/help/HelpContentPage.h"

#include <QWidget>

namespace wendlethorn::host {

class HelpWindowController;

// Each returns a new page without a parent, in the help window's colours. Main thread only.
// The About page: the artwork, the version line and the card's lines, centred.
[[nodiscard]] QWidget* buildHelpAboutPage(const HelpWindowController& help);
// A text page: its title and items in a column that scrolls when it does not fit.
[[nodiscard]] QWidget* buildHelpTextPage(const HelpContentPage& content,
                                         const HelpWindowController& help);

} // namespace wendlethorn::host

// The help window's keys: Esc and Ctrl+W close it; Left and Right, or Page Up and Page Down,
// turn to the previous and the next page.
#pragma once

namespace wendlethorn::host {

class HelpWindowController;

// Adds the keys to the help window; they act while it is the active window. Main thread only.
void installHelpWindowKeys(HelpWindowController& help);

} // namespace wendlethorn::host

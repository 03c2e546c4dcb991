// The Qt application of an LV2 UI library: the host's when it has one, else one of our own,
// shared by the library's UIs and deleted with the last of them.
#pragma once

namespace wendlethorn::extension {

// UI thread. Creates the application when there is none (Qt's own event loop, not GLib's: the
// host's GLib loop must not run our events). True when the application in use is ours; each
// such acquisition must be released once.
[[nodiscard]] bool acquireUIApplication();
// UI thread: one release per acquisition that returned true.
void releaseUIApplication();

} // namespace wendlethorn::extension

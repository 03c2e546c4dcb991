// The Qt application of the LV2 UI libraries: the host's when it has one, else one of our own,
// shared by every editor of every one of our UI libraries in the process and deleted with the
// last of them.
#pragma once

namespace wendlethorn::extension {

// UI thread. Creates the application when there is none (Qt's own event loop, not GLib's: the
// host's GLib loop must not run our events) and counts one more editor using it. Each UI library
// compiles its own copy of this code; the copies find each other's count through dynamic
// properties of the application object, so that whichever library came first, the application
// lives while any editor of any of them lives. True when the application in use was created by
// one of our libraries (its events are then ours to run); every call must be released once.
[[nodiscard]] bool acquireUIApplication();
// UI thread: one release per acquisition. The last release deletes the application when one of
// our libraries created it; an application the host made is never deleted.
void releaseUIApplication();

} // namespace wendlethorn::extension

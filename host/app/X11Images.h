// How the program's window sends its pixels to an X server.
#pragma once

namespace wendlethorn::host {

// Main thread, around the QApplication's construction (the only time Qt reads the choice):
// the window sends its repainted pixels to the X server through the connection instead of
// through shared memory, unless the user chose otherwise in QT_XCB_NO_MITSHM. A playing pattern
// repaints a few small rectangles every frame; through shared memory Qt waits for the server
// (a round trip) before each paint that touches pixels the server may still be reading, which
// a moving sweep does on nearly every frame, and that wait and its wake-ups cost more than
// copying those few pixels. The destructor takes the setting out of the environment again, so
// programs started from this one do not inherit it.
class X11Images {
public:
    X11Images();
    ~X11Images();
    X11Images(const X11Images&) = delete;
    X11Images& operator=(const X11Images&) = delete;

private:
    bool set_ = false;
};

} // namespace wendlethorn::host

// The rule of a press, its capture and its release on a form window, as both Linux back ends
// apply it: the system grabs the pointer at any press and sends every release to the window it
// began on, where Windows sends one from outside only to the window that captured the mouse at a
// left press.
#pragma once

#include "platform/classes.h"

// Whether a pixel in client coordinates lies in a client area of that size.
bool InsideClient(int x, int y, int width, int height);

class TPointerCapture {
public:
    // A press of a button, inside the client area or not; while a modal box is up it changes
    // nothing.
    void Press(TMouseButton button, bool inside, bool modal);
    // A release: whether the form gets it as MouseUp, which it does inside the client area, or
    // outside while a left press that began inside is held, and never while a modal box is up. A
    // left release ends the capture, modal or not.
    bool Release(TMouseButton button, bool inside, bool modal);
    // The system ended the grab: no release of the press will come.
    void Lost() { m_leftHeld = false; }

private:
    bool m_leftHeld{false};
};

// The press, capture and release rule.
#include "platform/linux/pointercapture.h"

// Decides which presses and releases reach a form, through one flag that a left press inside sets
// and any left release clears.
bool InsideClient(int x, int y, int width, int height)
{
    return x >= 0 && y >= 0 && x < width && y < height;
}

void TPointerCapture::Press(TMouseButton button, bool inside, bool modal)
{
    if (!modal && button == TMouseButton::mbLeft && inside)
        m_leftHeld = true;
}

bool TPointerCapture::Release(TMouseButton button, bool inside, bool modal)
{
    // Read before clearing, so the release ending a capture still counts as captured.
    const bool captured = m_leftHeld;
    if (button == TMouseButton::mbLeft)
        m_leftHeld = false;
    return !modal && (inside || captured);
}

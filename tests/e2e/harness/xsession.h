// One connection to the harness's X server: finding top-level windows by title, reading pixels
// back from the screen, and sending input through XTest exactly as a user's mouse and keyboard
// would, never as messages into a program.
#pragma once

#include "image.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _XDisplay;

struct TScreenRect {
    int X{0};
    int Y{0};
    int Width{0};
    int Height{0};
    bool operator==(const TScreenRect&) const = default;
};

// X pointer buttons by number: 4 to 7 turn the wheel, 8 and 9 are the extra buttons X1 and X2.
enum TXButton : unsigned {
    xbLeft = 1,
    xbMiddle = 2,
    xbRight = 3,
    xbWheelUp = 4,
    xbWheelDown = 5,
    xbWheelLeft = 6,
    xbWheelRight = 7,
    xbExtra1 = 8,
    xbExtra2 = 9,
};

class TXSession {
public:
    // Throws std::runtime_error when the display cannot be opened or lacks XTest.
    explicit TXSession(const std::string& display);
    ~TXSession();
    TXSession(const TXSession&) = delete;
    TXSession& operator=(const TXSession&) = delete;

    // The viewable top-level window whose title is exactly `title`, in root coordinates.
    std::optional<TScreenRect> FindWindow(std::string_view title);

    // The images of that window's icon property (_NET_WM_ICON) in the property's order, their
    // pixels 0xAARRGGBB as the property has them; empty when it has none, nothing when there is
    // no such window. Throws std::runtime_error when the property is not a list of images.
    std::optional<std::vector<TImage>> WindowIcons(std::string_view title);

    // The screen's pixels in the rectangle, as 0x00BBGGRR; empty when it leaves the screen.
    TImage Grab(const TScreenRect& rect);

    void MoveTo(int x, int y);
    void Press(unsigned button);
    void Release(unsigned button);
    // Presses and releases the button `count` times at the pointer, with no pause between.
    void Click(unsigned button, int count = 1);
    // Presses the keys in order and releases them in reverse, e.g. {"Alt_L", "F4"}.
    void KeyChord(const std::vector<std::string>& keys);

    // Sends what is queued and waits until the server has handled it.
    void Sync();

private:
    // The window's id, topmost first when several share the title; 0 when there is none.
    unsigned long FindTopLevel(std::string_view title);

    _XDisplay* m_display{nullptr};
};

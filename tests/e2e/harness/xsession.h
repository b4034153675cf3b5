// One connection to the harness's X server: finding top-level windows by title, reading pixels
// back from the screen, and sending input through XTest exactly as a user's mouse and keyboard
// would, never as messages into a program.
#pragma once

#include "image.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _XDisplay;
struct _XImage;

// The pixels of an image the server gave, as 0x00BBGGRR, whatever its visual's masks.
TImage ImageOf(const _XImage& image);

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

// A top-level window as the user sees it: the window itself and, under a reparenting window
// manager, the frame around it (without one, the window again), in root coordinates. The
// frame's rectangle is its outer one, its X border included.
struct TTopLevel {
    unsigned long Id{0};
    TScreenRect Own;
    TScreenRect Outer;
};

// What a window names as its application's leader: the client leader (WM_CLIENT_LEADER) and the
// window group of its WM_HINTS; 0 where it names none.
struct TLeaders {
    unsigned long ClientLeader{0};
    unsigned long WindowGroup{0};
};

class TXSession {
public:
    // Throws std::runtime_error when the display cannot be opened or lacks XTest.
    explicit TXSession(const std::string& display);
    ~TXSession();
    TXSession(const TXSession&) = delete;
    TXSession& operator=(const TXSession&) = delete;

    // The viewable top-level window whose title is exactly `title`, topmost first when several
    // share it; inside a window manager's frame or not.
    std::optional<TTopLevel> FindWindow(std::string_view title);

    // The images of a window's icon property (_NET_WM_ICON) in the property's order, their
    // pixels 0xAARRGGBB as the property has them; empty when it has none, nothing when there is
    // no such window. Throws std::runtime_error when the property is not a list of images.
    std::optional<std::vector<TImage>> WindowIcons(unsigned long window);
    std::optional<std::vector<TImage>> WindowIcons(std::string_view title);

    TLeaders Leaders(unsigned long window);

    // The window's WM_NAME; nothing when it has none or is gone.
    std::optional<std::string> WmName(unsigned long window);

    // The name of the window manager that runs (_NET_SUPPORTING_WM_CHECK), or nothing.
    std::optional<std::string> WindowManagerName();

    // Whether the window manager takes a window of the harness's into a frame, and lets it go
    // again, within the timeout: proof that it handles requests, not just that it has started.
    // Empty when it does, else what it did not do.
    std::string WindowManagerHandlesWindows(std::chrono::milliseconds timeout);

    // Replaces the X resources of the screen (the root's RESOURCE_MANAGER), as xrdb does.
    void SetResources(const std::string& resources);

    // Moves a top-level window, as a window manager does when the user drags it.
    void MoveWindow(unsigned long window, int x, int y);

    // Asks the window to close as a window manager does: WM_DELETE_WINDOW in a WM_PROTOCOLS
    // client message.
    void SendDeleteWindow(unsigned long window);

    // Destroys a window of another client's, as any client may.
    void DestroyWindow(unsigned long window);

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
    unsigned long Intern(const char* name);
    // Whether the window manager lists the window among its clients (_NET_CLIENT_LIST).
    bool ListsClient(unsigned long window);

    _XDisplay* m_display{nullptr};
};

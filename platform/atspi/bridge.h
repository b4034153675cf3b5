// What a Linux back end (X11 or Wayland) tells its accessibility bridge, and what the bridge may
// ask of a window.
#pragma once

#include "platform/scale.h"

#include <poll.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TForm;

// A form's window as the bridge sees it; the back end's form window implements it.
class TAccessibleWindow {
public:
    virtual TForm& Form() const = 0;
    virtual std::string Title() const = 0;
    // The client area's top-left corner in screen coordinates and its size; nullopt while the
    // window is not shown. A back end that knows no screen coordinates (Wayland) says where it
    // takes the screen's origin to be.
    struct TPlace {
        int X, Y, Width, Height;
    };
    virtual std::optional<TPlace> ClientPlace() const = 0;
    // How many of the place's units a logical pixel of the form is: the widgets' bounds and
    // points given to the bridge are scaled by it (platform/scale.h). 1 where the platform's
    // accessibility geometry is in the form's own pixels.
    virtual TScale Scale() const { return {}; }
    virtual bool Active() const = 0;  // has the input focus
    virtual bool Visible() const = 0; // shown on the screen
    // False while a modal box holds the program's input: the window's widgets take no press.
    virtual bool Enabled() const = 0;

protected:
    ~TAccessibleWindow() = default;
};

// One key press or release as the window received it, before the program acts on it, in
// xkbcommon's terms, which both X11 and Wayland keyboards share.
struct TAccessibleKey {
    bool Pressed{true};
    unsigned Keycode{0};     // the xkb keycode (the evdev code plus 8, the X keycode)
    unsigned long Keysym{0}; // the xkb keysym
    unsigned Modifiers{0};   // the core modifier mask: Shift 1, Lock 2, Control 4, Mod1 8 ... Mod5
    unsigned long Time{0};   // milliseconds, on the window system's own clock
    std::string Text;        // what the key types, UTF-8, empty for none
};

class TAccessibilityBridge {
public:
    virtual ~TAccessibilityBridge() = default;
    // The event loop adds the bridge's descriptors to its poll() set and lowers its timeout to
    // the bridge's next deadline (-1 for none); after every wake it calls Dispatch, which must
    // never block.
    virtual void AddPollDescriptors(std::vector<pollfd>& descriptors, int& timeoutMs) = 0;
    virtual void Dispatch() = 0;
    virtual void WindowShown(TAccessibleWindow& window) = 0;
    virtual void WindowGone(TAccessibleWindow& window) = 0; // before the object dies
    virtual void WidgetStateChanged(TAccessibleWindow& window, std::size_t index) = 0;
    virtual void ActiveChanged(TAccessibleWindow& window, bool active) = 0;
    virtual void KeyEvent(TAccessibleWindow& window, const TAccessibleKey& event) = 0;
    // The main window was shown and got its first frame on the screen; for start-up
    // ordering: anything slow should come after it.
    virtual void FirstFrameShown() {}
};

// Made once by the widget set's Initialize; nullptr when the build has no bridge. Diagnostics go
// through `diagnostic` (standard error); the application is shown under `applicationName`.
std::unique_ptr<TAccessibilityBridge>
CreateAccessibilityBridge(void (*diagnostic)(const std::string& line),
                          const std::string& applicationName);

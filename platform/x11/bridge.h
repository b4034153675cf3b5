// What the X11 back end tells its accessibility bridge, and what the bridge may ask of a window.
#pragma once

#include <poll.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TForm;

// A form's window as the bridge sees it; the back end's form window implements it.
class TX11BridgeWindow {
public:
    virtual TForm& Form() const = 0;
    virtual std::string Title() const = 0;
    // The client area's top-left corner on the screen (root coordinates) and its size; nullopt
    // while the window is not mapped.
    struct TPlace {
        int X, Y, Width, Height;
    };
    virtual std::optional<TPlace> ClientPlace() const = 0;
    virtual bool Active() const = 0;  // has the input focus
    virtual bool Visible() const = 0; // mapped
    // False while a modal box holds the program's input: the window's widgets take no press.
    virtual bool Enabled() const = 0;

protected:
    ~TX11BridgeWindow() = default;
};

// One key press or release as the window received it, before the program acts on it.
struct TX11KeyEvent {
    bool Pressed{true};
    unsigned Keycode{0};
    unsigned long Keysym{0};
    unsigned Modifiers{0}; // the X event's state field
    unsigned long Time{0}; // the X server time
    std::string Text;      // what the key types, UTF-8, empty for none
};

class TX11AccessibilityBridge {
public:
    virtual ~TX11AccessibilityBridge() = default;
    // The event loop adds the bridge's descriptors to its poll() set and lowers its timeout to
    // the bridge's next deadline (-1 for none); after every wake it calls Dispatch, which must
    // never block.
    virtual void AddPollDescriptors(std::vector<pollfd>& descriptors, int& timeoutMs) = 0;
    virtual void Dispatch() = 0;
    virtual void WindowShown(TX11BridgeWindow& window) = 0;
    virtual void WindowGone(TX11BridgeWindow& window) = 0; // before the object dies
    virtual void WidgetStateChanged(TX11BridgeWindow& window, std::size_t index) = 0;
    virtual void ActiveChanged(TX11BridgeWindow& window, bool active) = 0;
    virtual void KeyEvent(TX11BridgeWindow& window, const TX11KeyEvent& event) = 0;
    // The main window was shown and got its first frame on the screen; for start-up
    // ordering: anything slow should come after it.
    virtual void FirstFrameShown() {}
};

// Made once by the widget set's Initialize; nullptr when the build has no bridge. Diagnostics go
// through `diagnostic` (standard error); the application is shown under `applicationName`.
std::unique_ptr<TX11AccessibilityBridge>
CreateAccessibilityBridge(void (*diagnostic)(const std::string& line),
                          const std::string& applicationName);

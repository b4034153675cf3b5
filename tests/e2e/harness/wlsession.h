// A Wayland desktop of the harness's own: a private headless sway (run as an unprivileged user
// when the harness runs as root, since sway refuses root), a virtual pointer on its seat made
// before any program starts, the toplevels through sway's IPC and the pixels through grim.
// Dropping it ends the programs first, then the compositor, also when a test has failed.
#pragma once

#include "image.h"
#include "process.h"
#include "xsession.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Linux input button codes, as a Wayland pointer reports them.
enum TWlButton : unsigned {
    wbLeft = 0x110,
    wbRight = 0x111,
    wbMiddle = 0x112,
    wbSide = 0x113,
    wbExtra = 0x114,
};

// A toplevel as sway's tree shows it: its container's id, its app_id and title, the whole
// container (title bar and borders included) and the client area inside, in layout coordinates.
struct TSwayView {
    long Id{0};
    std::string AppId;
    std::string Title;
    bool Floating{false};
    std::string Border; // "normal" with sway's title bar, "csd" where the client draws its own
    TScreenRect Container;
    TScreenRect Client;
};

// The seat's pointer, a device of the harness's own through the compositor's virtual pointer
// protocol: absolute moves, buttons and wheel, each followed by a round trip so that the
// compositor has taken it before the call returns.
class TVirtualPointer {
public:
    // Throws std::runtime_error when the compositor offers no virtual pointer or no seat.
    TVirtualPointer(const std::string& socket, int outputWidth, int outputHeight);
    ~TVirtualPointer();
    TVirtualPointer(const TVirtualPointer&) = delete;
    TVirtualPointer& operator=(const TVirtualPointer&) = delete;

    void MoveTo(int x, int y);
    void Press(unsigned button);
    void Release(unsigned button);
    // Presses and releases `count` times, with no pause between.
    void Click(unsigned button, int count = 1);
    // One notch of the wheel: vertical (down for positive steps) or horizontal.
    void Wheel(bool vertical, int steps);

    // The connection and its objects; public for the registry's listener only.
    struct TState;

private:
    void Button(unsigned button, bool pressed);
    void Sync();
    std::unique_ptr<TState> m_state;
};

// The seat's keyboard, a device of the harness's own through the compositor's virtual keyboard
// protocol, with the default keymap (evdev rules, a US layout): keys by their Linux input codes,
// each followed by a round trip.
class TVirtualKeyboard {
public:
    // Throws std::runtime_error when the compositor offers no virtual keyboard or no seat, or no
    // keymap can be made.
    explicit TVirtualKeyboard(const std::string& socket);
    ~TVirtualKeyboard();
    TVirtualKeyboard(const TVirtualKeyboard&) = delete;
    TVirtualKeyboard& operator=(const TVirtualKeyboard&) = delete;

    // Presses and releases the key.
    void Type(unsigned key);

    // The connection and its objects; public for the registry's listener only.
    struct TState;

private:
    std::unique_ptr<TState> m_state;
};

class TSway {
public:
    static constexpr int OutputWidth = 1280;
    static constexpr int OutputHeight = 800;

    // Logs go to `<logDir>/<name>-sway.log` and `<name>-program.log`. `config` is added to the
    // harness's configuration (no XWayland, one output of the size above).
    TSway(const std::filesystem::path& logDir, const std::string& name,
          const std::string& config = {});
    ~TSway();
    TSway(const TSway&) = delete;
    TSway& operator=(const TSway&) = delete;

    // The compositor's socket, an absolute path, for WAYLAND_DISPLAY.
    const std::string& Socket() const { return m_socket; }
    const std::string& ProgramLog() const { return m_programLog; }
    TVirtualPointer& Pointer() { return *m_pointer; }
    TVirtualKeyboard& Keyboard() { return *m_keyboard; }

    // Starts a program on this compositor only: WAYLAND_DISPLAY is the socket, DISPLAY is unset,
    // unless `environment`, added to that, says otherwise.
    TChildProcess Start(const std::vector<std::string>& argv,
                        const std::vector<std::string>& environment = {}) const;

    // Runs swaymsg with the arguments and returns what it printed; throws when it fails.
    std::string Message(const std::vector<std::string>& args) const;

    // The first view with the app_id, or nothing.
    std::optional<TSwayView> FindView(const std::string& appId) const;
    std::optional<TSwayView> WaitForView(const std::string& appId,
                                         std::chrono::milliseconds timeout) const;
    // The same once two reads agree on its place and its frame: sway places a new window and
    // gives it its title bar in steps.
    std::optional<TSwayView> WaitForStillView(const std::string& appId,
                                              std::chrono::milliseconds timeout) const;
    // The first view with the title, or nothing.
    std::optional<TSwayView> FindViewTitled(const std::string& title) const;

    // The output's pixels in the rectangle, 0x00BBGGRR; empty when grim cannot read them.
    TImage Grab(const TScreenRect& rect) const;

    // Ends the compositor under the running programs.
    void Kill();

private:
    std::filesystem::path m_runtimeDir;
    std::string m_socket;
    std::string m_ipcSocket;
    std::string m_programLog;
    std::string m_log;
    TChildProcess m_sway;
    std::unique_ptr<TVirtualPointer> m_pointer;
    std::unique_ptr<TVirtualKeyboard> m_keyboard;
};

// What a program prints to standard output, run to its end with the environment added; throws
// when it fails to start, outlives the timeout or ends with a non-zero code.
std::string CaptureOutput(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment,
                          std::chrono::milliseconds timeout);

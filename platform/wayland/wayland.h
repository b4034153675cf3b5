// The Wayland back end: the class library's windows, painting and event loop on libwayland.
//
// Implements: the connection to the compositor, refused with one line naming what is missing when
// it lacks wl_compositor, wl_shm or xdg_wm_base; one line and exit code 1 when the compositor goes
// away or reports a protocol error (naming the interface and the code); the seat's pointer, handed
// to the form window under it, with the cursor theme's arrow over the windows, and keyboard
// (xkbcommon, its keymap read no further than the compositor's file: for the windows of the back
// end's own, the failure box, and passed to the accessibility bridge with their keysyms and text
// from a form window); the accessibility bridge, started after the first frame as on X11, its
// descriptors in the loop's poll(); the application icon file checked as on X11, while the
// compositor shows the desktop file's icon; the system colours, which are the defaults, since
// Wayland has no resource database; the event loop, one poll() on the connection, painting due
// windows once no event waits; diagnostics on standard error; the failure box (failurebox.h) with
// its nested modal loop, and the sizes of the outputs there are, which it must fit in. The form
// windows are in formwindow.h, the surface they paint on in surface.h.
#pragma once

#include "platform/linux/loop.h"
#include "platform/raster/raster.h"
#include "platform/wayland/geometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct libdecor;
struct wl_compositor;
struct wl_cursor_image;
struct wl_cursor_theme;
struct wl_display;
struct wl_keyboard;
struct wl_output;
struct wl_pointer;
struct wl_registry;
struct wl_seat;
struct wl_shm;
struct wl_surface;
struct xdg_wm_base;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct zxdg_decoration_manager_v1;

class TWaylandFormWindow;

// A window of the back end's own beside the form windows (the failure box): the seat's input on
// its surface comes to it, and the loop paints it with the form windows.
class TWaylandOwnWindow {
public:
    virtual wl_surface* Surface() const = 0;
    // Surface coordinates in 24.8 fixed point.
    virtual void PointerMotion(std::int32_t x, std::int32_t y) = 0;
    virtual void BoxButton(std::uint32_t button, bool pressed, std::int32_t x, std::int32_t y) = 0;
    // An xkbcommon keysym, with Shift, Ctrl and Alt in TShiftState's bits.
    virtual void Key(std::uint32_t keysym, bool pressed, unsigned shift) = 0;
    virtual void PaintIfDue() = 0;

protected:
    ~TWaylandOwnWindow() = default;
};

class TWaylandWidgetSet : public TLinuxWidgetSet {
public:
    TWaylandWidgetSet();
    ~TWaylandWidgetSet() override;
    TWaylandWidgetSet(const TWaylandWidgetSet&) = delete;
    TWaylandWidgetSet& operator=(const TWaylandWidgetSet&) = delete;

    // Connects to the compositor and binds its globals; throws Exception naming the compositor
    // and what is missing. Initialize does it when it has not been done.
    void Connect();

    void Initialize() override;
    bool SetApplicationIcon(std::string_view iconFile) override;
    bool ShowException(std::string_view message, bool canContinue) override;
    void MainFrameShown() override;
    void FormWindowGone(TLinuxFormWindow& window) override;

    // For the windows.
    wl_display* Display() const { return m_display; }
    wl_compositor* Compositor() const { return m_compositor; }
    wl_shm* Shm() const { return m_shm; }
    xdg_wm_base* WmBase() const { return m_wmBase; }
    zxdg_decoration_manager_v1* DecorationManager() const { return m_decorationManager; }
    // The frame drawer for a compositor without server-side decorations, made on first use.
    libdecor* Decorator();
    // The compositor takes the raster's own pixel layout.
    bool Xbgr() const { return m_xbgr; }
    const TSystemColors& SystemColors() const { return m_systemColors; }
    // Every form window is one of this back end's.
    TWaylandFormWindow* MainWindow() const;
    void AddOwnWindow(TWaylandOwnWindow& window);
    void RemoveOwnWindow(TWaylandOwnWindow& window);
    // The smallest output's size in surface coordinates, or nothing while no output has told.
    std::optional<TClientSize> OutputSize() const;
    // How many failures have been shown so far: a paint that failed is told by the count.
    unsigned FailuresShown() const { return m_failuresShown; }

    // Called by the listeners.
    void Global(wl_registry* registry, std::uint32_t name, const char* interface,
                std::uint32_t version);
    void GlobalRemove(std::uint32_t name);
    void ShmFormat(std::uint32_t format);
    void SeatCapabilities(std::uint32_t capabilities);
    void PointerEnter(wl_surface* surface, std::int32_t x, std::int32_t y, std::uint32_t serial);
    void PointerLeave(wl_surface* surface);
    void PointerMotion(std::int32_t x, std::int32_t y);
    // A button of the seat's pointer, for the window under it.
    void SeatButton(std::uint32_t button, bool pressed);
    void OutputMode(wl_output* output, std::int32_t width, std::int32_t height);
    void OutputScale(wl_output* output, std::int32_t scale);
    void OutputTransform(wl_output* output, std::int32_t transform);
    void KeyboardKeymap(std::uint32_t format, int fd, std::uint32_t size);
    void KeyboardFocus(wl_surface* surface, bool entered);
    void KeyboardKey(std::uint32_t time, std::uint32_t key, bool pressed);
    void KeyboardModifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                           std::uint32_t group);
    // Shift, Ctrl and Alt as the keyboard has them now, in TShiftState's bits.
    unsigned Modifiers() const;

    // Ends the program with one line: the connection failed, the compositor went away, or a
    // protocol error.
    [[noreturn]] void ConnectionFailed();

protected:
    bool ShowFailureBox(std::string_view message, bool canContinue) override;
    bool Connected() const override { return m_display != nullptr; }
    std::unique_ptr<TLinuxFormWindow> MakeFormWindow(TForm& form, bool isMain) override;
    // A box opened from inside a listener runs the loop inside the dispatch, which libwayland
    // allows; one opened from inside a paint runs it too, so no read is prepared while painting.
    bool DispatchWaiting(const bool* done) override;
    // The form windows, then the back end's own.
    void PaintDue() override;
    // prepare_read guards against events read by another path between the check and the poll.
    bool ReadyToWait() override;
    pollfd WaitDescriptor() override;
    void Woken(short revents) override;

private:
    TWaylandFormWindow* WindowOf(wl_surface* surface) const;
    TWaylandOwnWindow* OwnWindowOf(wl_surface* surface) const;
    // A client shows no cursor of the compositor's over its surfaces: the theme's arrow, loaded
    // when the pointer first enters a window.
    void ShowCursor(std::uint32_t serial);

    std::string m_name; // the compositor's socket as the user named it
    wl_display* m_display{nullptr};
    wl_registry* m_registry{nullptr};
    wl_compositor* m_compositor{nullptr};
    wl_shm* m_shm{nullptr};
    xdg_wm_base* m_wmBase{nullptr};
    zxdg_decoration_manager_v1* m_decorationManager{nullptr};
    wl_seat* m_seat{nullptr};
    std::uint32_t m_seatVersion{0};
    wl_pointer* m_pointer{nullptr};
    wl_keyboard* m_keyboard{nullptr};
    libdecor* m_decorator{nullptr};
    wl_cursor_theme* m_cursorTheme{nullptr};
    wl_cursor_image* m_cursorImage{nullptr};
    wl_surface* m_cursorSurface{nullptr};
    bool m_cursorLoaded{false};
    bool m_xbgr{false};
    bool m_initialized{false};
    xkb_context* m_xkbContext{nullptr};
    xkb_keymap* m_keymap{nullptr};
    xkb_state* m_xkbState{nullptr};
    TSystemColors m_systemColors{DefaultSystemColors()};
    unsigned m_failuresShown{0};
    std::vector<TWaylandOwnWindow*> m_ownWindows;
    TWaylandOwnWindow* m_pointerOwnWindow{nullptr};
    wl_surface* m_keyboardSurface{nullptr};
    struct TOutput {
        wl_output* Output{nullptr};
        std::uint32_t Name{0};            // the registry's, by which its removal names it
        std::int32_t Width{0}, Height{0}; // the current mode, in pixels
        std::int32_t Scale{1};
        bool Turned{false}; // a quarter turn: its width is its mode's height
    };
    std::vector<TOutput> m_outputs;
    // The pointer between events: where it is on its surface and which buttons are down.
    struct TPointerState {
        std::int32_t X{0}, Y{0};
        bool Left{false}, Right{false}, Middle{false};
    } m_pointerState;
    TWaylandFormWindow* m_pointerWindow{nullptr};
    wl_surface* m_pointerSurface{nullptr};
    TWaylandFormWindow* m_keyboardWindow{nullptr};
};

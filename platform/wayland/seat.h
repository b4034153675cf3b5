// The seat of the Wayland back end: its pointer and keyboard, handed to the window under them.
//
// Implements:
// - the pointer, with the cursor theme's arrow over the windows (one image of the one size the
//   window's scale needs, read from the theme's file when the pointer first enters: cursorfile.h),
//   its buttons given to the window under it with Shift, Ctrl, Alt and the buttons held;
// - the keyboard's focus, told to the window that gains or loses it;
// - the keymap (xkbcommon), kept as the compositor's file and compiled when a key first needs
//   it, read no further than the file; the modifiers told before then kept and applied once it
//   is; each key given to the focused window with its keysym, text and modifiers;
// - key repeat as wl_keyboard.repeat_info says (a delay, then a rate; rate 0 for none), for the
//   windows whose role wants it, timed by a timerfd in the loop's poll; it stops when the key is
//   released, when the keyboard leaves and when the window goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct wl_buffer;
struct wl_keyboard;
struct wl_pointer;
struct wl_seat;
struct wl_surface;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

class TLinuxWidgetSet;
class TWaylandConnection;
class TWaylandWindow;

class TWaylandSeat {
public:
    // `windows`: the widget set's list, in which the seat finds the window of a surface.
    TWaylandSeat(TWaylandConnection& connection, TLinuxWidgetSet& loop,
                 const std::vector<TWaylandWindow*>& windows, wl_seat* seat, std::uint32_t version);
    ~TWaylandSeat();
    TWaylandSeat(const TWaylandSeat&) = delete;
    TWaylandSeat& operator=(const TWaylandSeat&) = delete;

    // Called by a window's going: no input goes to it after.
    void WindowGone(TWaylandWindow& window);
    // The key repeat's timer, for the loop's poll; -1 when there is none.
    int RepeatDescriptor() const { return m_repeatTimer; }
    // The poll saw the timer expire.
    void RepeatDue();

    // Called by the listeners.
    void Capabilities(std::uint32_t capabilities);
    void PointerEnter(wl_surface* surface, std::int32_t x, std::int32_t y, std::uint32_t serial);
    void PointerLeave(wl_surface* surface);
    void PointerMotion(std::int32_t x, std::int32_t y);
    void PointerButton(std::uint32_t button, bool pressed);
    void KeyboardKeymap(std::uint32_t format, int fd, std::uint32_t size);
    void KeyboardFocus(wl_surface* surface, bool entered);
    void KeyboardKey(std::uint32_t time, std::uint32_t key, bool pressed);
    void KeyboardModifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                           std::uint32_t group);
    void RepeatInfo(std::int32_t rate, std::int32_t delay);

private:
    TWaylandWindow* WindowOf(wl_surface* surface) const;
    // Shift, Ctrl and Alt as the keyboard has them now, in TShiftState's bits; compiles the
    // keymap only when some modifier is on.
    unsigned Modifiers();
    // A client shows no cursor of the compositor's over its surfaces: the theme's arrow, loaded
    // when the pointer first enters a window, at that window's scale.
    void ShowCursor(std::uint32_t serial, int scale);
    // The arrow's buffer and surface; one line when there is none.
    void LoadCursor(int scale);
    // The keymap kept, compiled on the first call; false when there is none to read keys with.
    bool KeymapReady();
    void DropKeymap();
    // The key (an xkb keycode) to the keyboard's window; false when no keymap can read it.
    bool SendKey(std::uint32_t code, bool pressed, std::uint32_t time);
    void StopRepeat();

    TWaylandConnection& m_connection;
    TLinuxWidgetSet& m_loop;
    const std::vector<TWaylandWindow*>& m_windows;
    wl_seat* m_seat;
    std::uint32_t m_version;
    wl_pointer* m_pointer{nullptr};
    wl_keyboard* m_keyboard{nullptr};
    wl_buffer* m_cursorBuffer{nullptr};
    wl_surface* m_cursorSurface{nullptr};
    std::int32_t m_cursorHotspotX{0}, m_cursorHotspotY{0}; // in surface coordinates
    bool m_cursorLoaded{false};
    // The compositor's keymap file and the length to read of it, until compiled; -1 for none.
    int m_keymapFd{-1};
    std::size_t m_keymapLength{0};
    // The modifiers as last told, applied to the keymap's state once it is compiled.
    struct TRawModifiers {
        std::uint32_t Depressed{0}, Latched{0}, Locked{0}, Group{0};
    } m_modifiers;
    xkb_context* m_xkbContext{nullptr};
    xkb_keymap* m_keymap{nullptr};
    xkb_state* m_xkbState{nullptr};
    // The pointer between events: where it is on its surface and which buttons are down.
    struct TPointerState {
        std::int32_t X{0}, Y{0};
        bool Left{false}, Right{false}, Middle{false};
    } m_pointerState;
    wl_surface* m_pointerSurface{nullptr};
    TWaylandWindow* m_pointerWindow{nullptr};
    TWaylandWindow* m_keyboardWindow{nullptr};
    // Until the compositor tells, no key repeats.
    std::int32_t m_repeatRate{0};  // keys a second
    std::int32_t m_repeatDelay{0}; // milliseconds before the first repeat
    int m_repeatTimer{-1};
    std::uint32_t m_repeatCode{0}; // the key repeating, 0 for none
    std::uint32_t m_repeatTime{0};
};

// The Wayland seat: pointer, keyboard, keymap and key repeat, each event given to its window.
#include "platform/wayland/seat.h"

#include "platform/linux/loop.h"
#include "platform/linux/xkbcommon.h"
#include "platform/wayland/client.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/cursorfile.h"
#include "platform/wayland/window.h"

#include <linux/input-event-codes.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

TWaylandSeat& Seat(void* data)
{
    return *static_cast<TWaylandSeat*>(data);
}

void SeatCapabilities(void* data, wl_seat*, std::uint32_t capabilities)
{
    Seat(data).Capabilities(capabilities);
}

void SeatName(void*, wl_seat*, const char*) {}

const wl_seat_listener SeatListener{SeatCapabilities, SeatName};

void PointerEnter(void* data, wl_pointer*, std::uint32_t serial, wl_surface* surface, wl_fixed_t x,
                  wl_fixed_t y)
{
    Seat(data).PointerEnter(surface, x, y, serial);
}

void PointerLeave(void* data, wl_pointer*, std::uint32_t, wl_surface* surface)
{
    Seat(data).PointerLeave(surface);
}

void PointerMotion(void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y)
{
    Seat(data).PointerMotion(x, y);
}

void PointerButtonListener(void* data, wl_pointer*, std::uint32_t, std::uint32_t,
                           std::uint32_t button, std::uint32_t state)
{
    Seat(data).PointerButton(button, state == WL_POINTER_BUTTON_STATE_PRESSED);
}

// The wheel does nothing, and each event is acted on as it comes: a frame groups nothing the
// program needs grouped.
void PointerAxis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
void PointerFrame(void*, wl_pointer*) {}
void PointerAxisSource(void*, wl_pointer*, std::uint32_t) {}
void PointerAxisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void PointerAxisDiscrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
void PointerAxisValue120(void*, wl_pointer*, std::uint32_t, std::int32_t) {}

// In the protocol's order: enter, leave, motion, button, axis, frame, and the axis's details.
const wl_pointer_listener PointerListener{
    PointerEnter, PointerLeave,      PointerMotion,   PointerButtonListener, PointerAxis,
    PointerFrame, PointerAxisSource, PointerAxisStop, PointerAxisDiscrete,   PointerAxisValue120};

void KeyboardKeymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size)
{
    Seat(data).KeyboardKeymap(format, fd, size);
}

void KeyboardEnter(void* data, wl_keyboard*, std::uint32_t, wl_surface* surface, wl_array*)
{
    Seat(data).KeyboardFocus(surface, true);
}

void KeyboardLeave(void* data, wl_keyboard*, std::uint32_t, wl_surface* surface)
{
    Seat(data).KeyboardFocus(surface, false);
}

void KeyboardKey(void* data, wl_keyboard*, std::uint32_t, std::uint32_t time, std::uint32_t key,
                 std::uint32_t state)
{
    Seat(data).KeyboardKey(time, key, state == WL_KEYBOARD_KEY_STATE_PRESSED);
}

void KeyboardModifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
                       std::uint32_t latched, std::uint32_t locked, std::uint32_t group)
{
    Seat(data).KeyboardModifiers(depressed, latched, locked, group);
}

void KeyboardRepeatInfo(void* data, wl_keyboard*, std::int32_t rate, std::int32_t delay)
{
    Seat(data).RepeatInfo(rate, delay);
}

const wl_keyboard_listener KeyboardListener{KeyboardKeymap, KeyboardEnter,     KeyboardLeave,
                                            KeyboardKey,    KeyboardModifiers, KeyboardRepeatInfo};

// A device the seat no longer has: released where the seat's version has the request.
template <typename TDevice>
void Drop(TDevice*& device, bool canRelease, void (*release)(TDevice*), void (*destroy)(TDevice*))
{
    (canRelease ? release : destroy)(device);
    device = nullptr;
}

timespec Milliseconds(std::int64_t ms)
{
    return {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000 * 1000000)};
}

// The image's pixels in a buffer of their own; null when no shared memory can be had.
wl_buffer* CursorBuffer(wl_shm* shm, const TCursorImage& image)
{
    const std::size_t bytes = image.Pixels.size() * 4;
    const int fd = memfd_create("form1-cursor", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    void* memory = ftruncate(fd, static_cast<off_t>(bytes)) == 0
                       ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                       : MAP_FAILED;
    if (memory == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    std::memcpy(memory, image.Pixels.data(), bytes);
    munmap(memory, bytes);
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(bytes));
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, image.Width, image.Height,
                                                  image.Width * 4, WL_SHM_FORMAT_ARGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

} // namespace

TWaylandSeat::TWaylandSeat(TWaylandConnection& connection, TLinuxWidgetSet& loop,
                           const std::vector<TWaylandWindow*>& windows, wl_seat* seat,
                           std::uint32_t version)
    : m_connection(connection), m_loop(loop), m_windows(windows), m_seat(seat), m_version(version)
{
    wl_seat_add_listener(m_seat, &SeatListener, this);
    // Without a timer, keys do not repeat; nothing else is lost.
    m_repeatTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
}

TWaylandSeat::~TWaylandSeat()
{
    if (m_repeatTimer >= 0)
        close(m_repeatTimer);
    DropKeymap();
    // A context was made only through the opened library.
    if (m_xkbContext)
        XkbCommon().context_unref(m_xkbContext);
    if (m_cursorSurface)
        wl_surface_destroy(m_cursorSurface);
    if (m_cursorBuffer)
        wl_buffer_destroy(m_cursorBuffer);
}

void TWaylandSeat::Capabilities(std::uint32_t capabilities)
{
    const bool pointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
    const bool keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    // The devices the seat gains.
    if (pointer && !m_pointer)
        wl_pointer_add_listener(m_pointer = wl_seat_get_pointer(m_seat), &PointerListener, this);
    if (keyboard && !m_keyboard)
        wl_keyboard_add_listener(m_keyboard = wl_seat_get_keyboard(m_seat), &KeyboardListener,
                                 this);
    // The devices it loses, and with them the window under the pointer and a key held.
    if (!pointer && m_pointer) {
        Drop(m_pointer, m_version >= WL_POINTER_RELEASE_SINCE_VERSION, wl_pointer_release,
             wl_pointer_destroy);
        PointerLeave(m_pointerSurface);
    }
    if (!keyboard && m_keyboard) {
        Drop(m_keyboard, m_version >= WL_KEYBOARD_RELEASE_SINCE_VERSION, wl_keyboard_release,
             wl_keyboard_destroy);
        StopRepeat();
    }
}

TWaylandWindow* TWaylandSeat::WindowOf(wl_surface* surface) const
{
    if (!surface)
        return nullptr;
    const auto found = std::ranges::find(m_windows, surface, &TWaylandWindow::Surface);
    return found == m_windows.end() ? nullptr : *found;
}

void TWaylandSeat::WindowGone(TWaylandWindow& window)
{
    // Its surface goes: the pointer's and the keyboard's leave may name no surface then.
    if (m_pointerWindow == &window) {
        m_pointerWindow = nullptr;
        m_pointerSurface = nullptr;
    }
    if (m_keyboardWindow == &window) {
        m_keyboardWindow = nullptr;
        StopRepeat();
    }
}

void TWaylandSeat::PointerEnter(wl_surface* surface, std::int32_t x, std::int32_t y,
                                std::uint32_t serial)
{
    // A surface of libdecor's frame is no window of the program's: its events are libdecor's.
    m_pointerSurface = surface;
    m_pointerWindow = WindowOf(surface);
    m_pointerState.X = x;
    m_pointerState.Y = y;
    if (m_pointerWindow) {
        ShowCursor(serial, static_cast<int>(std::ceil(m_pointerWindow->Scale().Scale.Factor())));
        m_pointerWindow->Role().PointerMotion(x, y);
    }
}

void TWaylandSeat::ShowCursor(std::uint32_t serial, int scale)
{
    if (!m_cursorLoaded) {
        m_cursorLoaded = true;
        LoadCursor(std::max(scale, 1));
    }
    if (m_cursorBuffer && m_pointer)
        wl_pointer_set_cursor(m_pointer, serial, m_cursorSurface, m_cursorHotspotX,
                              m_cursorHotspotY);
}

void TWaylandSeat::LoadCursor(int scale)
{
    const char* sizeText = std::getenv("XCURSOR_SIZE");
    const int size = sizeText && std::atoi(sizeText) > 0 ? std::atoi(sizeText) : 24;
    const char* theme = std::getenv("XCURSOR_THEME");
    static constexpr const char* Names[] = {"default", "left_ptr"};
    const std::optional<std::string> file =
        FindCursorFile(theme && *theme ? theme : "default", Names,
                       CursorSearchPath(std::getenv("XCURSOR_PATH"), std::getenv("HOME")));
    if (!file) {
        m_loop.WriteDiagnostic("No cursor theme has an arrow; the pointer is not shown over the "
                               "window");
        return;
    }
    std::string why;
    // No cursor is near a size past the format's sides, however large a size is asked for.
    const int pixels =
        static_cast<int>(std::min<long long>(static_cast<long long>(size) * scale, 0x7fff));
    const std::optional<TCursorImage> image = LoadCursorFile(*file, pixels, why);
    if (!image) {
        m_loop.WriteDiagnostic("The cursor file " + *file + " cannot be read (" + why +
                               "); the pointer is not shown over the window");
        return;
    }
    m_cursorBuffer = CursorBuffer(m_connection.Shm(), *image);
    if (!m_cursorBuffer) {
        m_loop.WriteDiagnostic("No shared memory for the cursor: errno " + std::to_string(errno) +
                               "; the pointer is not shown over the window");
        return;
    }
    // A buffer at the scale must be a whole number of surface pixels; else it is shown larger.
    const int bufferScale = image->Width % scale == 0 && image->Height % scale == 0 ? scale : 1;
    m_cursorHotspotX = image->HotspotX / bufferScale;
    m_cursorHotspotY = image->HotspotY / bufferScale;
    m_cursorSurface = wl_compositor_create_surface(m_connection.Compositor());
    wl_surface_set_buffer_scale(m_cursorSurface, bufferScale);
    wl_surface_attach(m_cursorSurface, m_cursorBuffer, 0, 0);
    wl_surface_damage_buffer(m_cursorSurface, 0, 0, image->Width, image->Height);
    wl_surface_commit(m_cursorSurface);
}

void TWaylandSeat::PointerLeave(wl_surface* surface)
{
    if (surface != m_pointerSurface)
        return;
    if (m_pointerWindow)
        m_pointerWindow->Role().PointerLeft();
    m_pointerSurface = nullptr;
    m_pointerWindow = nullptr;
}

void TWaylandSeat::PointerMotion(std::int32_t x, std::int32_t y)
{
    m_pointerState.X = x;
    m_pointerState.Y = y;
    if (m_pointerWindow)
        m_pointerWindow->Role().PointerMotion(x, y);
}

void TWaylandSeat::PointerButton(std::uint32_t button, bool pressed)
{
    unsigned shift = Modifiers();
    if (m_pointerState.Left)
        shift |= ssLeft;
    if (m_pointerState.Right)
        shift |= ssRight;
    if (m_pointerState.Middle)
        shift |= ssMiddle;
    bool* held = button == BTN_LEFT     ? &m_pointerState.Left
                 : button == BTN_RIGHT  ? &m_pointerState.Right
                 : button == BTN_MIDDLE ? &m_pointerState.Middle
                                        : nullptr;
    if (held) {
        *held = pressed;
        // The button released is up, as Windows reports it.
        if (!pressed)
            shift &= ~static_cast<unsigned>(button == BTN_LEFT    ? ssLeft
                                            : button == BTN_RIGHT ? ssRight
                                                                  : ssMiddle);
    }
    if (m_pointerWindow)
        m_pointerWindow->Role().Button(button, pressed, m_pointerState.X, m_pointerState.Y, shift);
}

void TWaylandSeat::KeyboardKeymap(std::uint32_t format, int fd, std::uint32_t size)
{
    // The keys of the keymap before this one mean nothing now: until one can be read, none do.
    StopRepeat();
    DropKeymap();
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        close(fd);
        return;
    }
    // Read no further than the file, whatever size the compositor announces: a mapping past its
    // end faults on the first page beyond it.
    struct stat file {};
    if (fstat(fd, &file) != 0) {
        m_loop.WriteDiagnostic("Cannot read the keyboard's keymap: errno " + std::to_string(errno) +
                               "; keys are ignored");
        close(fd);
        return;
    }
    const std::size_t length =
        std::min<std::size_t>(size, static_cast<std::size_t>(std::max<off_t>(file.st_size, 0)));
    if (length == 0) {
        m_loop.WriteDiagnostic("The keyboard's keymap is empty; keys are ignored");
        close(fd);
        return;
    }
    // Compiling it costs milliseconds and half a megabyte, which a run with no key never needs.
    m_keymapFd = fd;
    m_keymapLength = length;
}

void TWaylandSeat::DropKeymap()
{
    if (m_keymapFd >= 0)
        close(std::exchange(m_keymapFd, -1));
    if (m_xkbState)
        XkbCommon().state_unref(std::exchange(m_xkbState, nullptr));
    if (m_keymap)
        XkbCommon().keymap_unref(std::exchange(m_keymap, nullptr));
}

bool TWaylandSeat::KeymapReady()
{
    if (m_xkbState)
        return true;
    if (m_keymapFd < 0)
        return false;
    // One try per keymap: what cannot be read now is said once, and keys wait for another.
    const int fd = std::exchange(m_keymapFd, -1);
    if (const std::string& missing = XkbCommonMissing(); !missing.empty()) {
        m_loop.WriteDiagnostic(missing + "; keys are ignored");
        close(fd);
        return false;
    }
    const TXkbCommonFunctions& xkb = XkbCommon();
    void* text = mmap(nullptr, m_keymapLength, PROT_READ, MAP_PRIVATE, fd, 0);
    const int mapError = errno;
    close(fd);
    if (text == MAP_FAILED) {
        m_loop.WriteDiagnostic("Cannot map the keyboard's keymap: errno " +
                               std::to_string(mapError) + "; keys are ignored");
        return false;
    }
    if (!m_xkbContext)
        m_xkbContext = xkb.context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap =
        m_xkbContext
            ? xkb.keymap_new_from_buffer(m_xkbContext, static_cast<const char*>(text),
                                         strnlen(static_cast<const char*>(text), m_keymapLength),
                                         XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)
            : nullptr;
    munmap(text, m_keymapLength);
    if (!keymap) {
        m_loop.WriteDiagnostic("The keyboard's keymap cannot be compiled; keys are ignored");
        return false;
    }
    m_keymap = keymap;
    m_xkbState = xkb.state_new(m_keymap);
    if (m_xkbState)
        xkb.state_update_mask(m_xkbState, m_modifiers.Depressed, m_modifiers.Latched,
                              m_modifiers.Locked, 0, 0, m_modifiers.Group);
    return m_xkbState != nullptr;
}

// The surface with the keyboard focus takes the keys; a form window is the active one for the
// accessibility bridge.
void TWaylandSeat::KeyboardFocus(wl_surface* surface, bool entered)
{
    // A held key repeats in the window it was pressed in, and only while the keyboard is there.
    StopRepeat();
    TWaylandWindow* window = WindowOf(surface);
    if (entered) {
        if (m_keyboardWindow && m_keyboardWindow != window)
            m_keyboardWindow->Role().Focus(false);
        m_keyboardWindow = window;
    } else if (window == m_keyboardWindow) {
        m_keyboardWindow = nullptr;
    }
    if (window)
        window->Role().Focus(entered);
}

void TWaylandSeat::KeyboardKey(std::uint32_t time, std::uint32_t key, bool pressed)
{
    // xkb keycodes are the evdev codes plus 8, as X keycodes are.
    const xkb_keycode_t code = key + 8;
    if (!pressed && code == m_repeatCode)
        StopRepeat();
    if (!SendKey(code, pressed, time) || !pressed)
        return;
    // A press starts its own repeat, ending any other key's.
    StopRepeat();
    if (m_repeatRate <= 0 || m_repeatTimer < 0 || !m_keyboardWindow ||
        !m_keyboardWindow->Role().KeysRepeat() || !XkbCommon().keymap_key_repeats(m_keymap, code))
        return;
    const itimerspec timer{Milliseconds(std::max(1000 / m_repeatRate, 1)),
                           Milliseconds(std::max(m_repeatDelay, 1))};
    if (timerfd_settime(m_repeatTimer, 0, &timer, nullptr) == 0) {
        m_repeatCode = code;
        m_repeatTime = time;
    }
}

bool TWaylandSeat::SendKey(std::uint32_t code, bool pressed, std::uint32_t time)
{
    if (!KeymapReady())
        return false;
    if (!m_keyboardWindow)
        return true;
    const TXkbCommonFunctions& xkb = XkbCommon();
    TAccessibleKey event;
    event.Pressed = pressed;
    event.Keycode = code;
    event.Keysym = xkb.state_key_get_one_sym(m_xkbState, code);
    // xkbcommon puts the eight core modifiers first, in the core mask's order.
    event.Modifiers = xkb.state_serialize_mods(m_xkbState, XKB_STATE_MODS_EFFECTIVE) & 0xFF;
    event.Time = time;
    char text[64] = {};
    if (xkb.state_key_get_utf8(m_xkbState, code, text, sizeof text) > 0)
        event.Text = text;
    m_keyboardWindow->Role().Key(event, Modifiers());
    return true;
}

void TWaylandSeat::RepeatInfo(std::int32_t rate, std::int32_t delay)
{
    m_repeatRate = std::max(rate, 0);
    m_repeatDelay = std::max(delay, 0);
    if (m_repeatRate == 0)
        StopRepeat();
}

void TWaylandSeat::RepeatDue()
{
    std::uint64_t expirations = 0;
    if (read(m_repeatTimer, &expirations, sizeof expirations) != sizeof expirations ||
        m_repeatCode == 0)
        return;
    // Each press may answer the box and so end the repeat; one that came late still counts.
    const std::uint32_t interval = static_cast<std::uint32_t>(std::max(1000 / m_repeatRate, 1));
    for (std::uint64_t i = 0; i < expirations && m_repeatCode != 0; ++i) {
        m_repeatTime += interval;
        SendKey(m_repeatCode, true, m_repeatTime);
    }
}

void TWaylandSeat::StopRepeat()
{
    if (m_repeatCode == 0)
        return;
    m_repeatCode = 0;
    const itimerspec disarmed{};
    timerfd_settime(m_repeatTimer, 0, &disarmed, nullptr);
}

void TWaylandSeat::KeyboardModifiers(std::uint32_t depressed, std::uint32_t latched,
                                     std::uint32_t locked, std::uint32_t group)
{
    m_modifiers = {depressed, latched, locked, group};
    if (m_xkbState)
        XkbCommon().state_update_mask(m_xkbState, depressed, latched, locked, 0, 0, group);
}

unsigned TWaylandSeat::Modifiers()
{
    // No modifier on is none of Shift, Ctrl and Alt, whatever the keymap.
    const bool anyOn = m_modifiers.Depressed | m_modifiers.Latched | m_modifiers.Locked;
    if (!m_xkbState && (!anyOn || !KeymapReady()))
        return 0;
    unsigned shift = 0;
    auto active = [&](const char* name) {
        return XkbCommon().state_mod_name_is_active(m_xkbState, name, XKB_STATE_MODS_EFFECTIVE) > 0;
    };
    if (active(XKB_MOD_NAME_SHIFT))
        shift |= ssShift;
    if (active(XKB_MOD_NAME_CTRL))
        shift |= ssCtrl;
    if (active(XKB_MOD_NAME_ALT))
        shift |= ssAlt;
    return shift;
}

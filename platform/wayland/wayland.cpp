// The Wayland widget set: the connection, its globals, the seat and the event loop.
#include "platform/wayland/wayland.h"

#include "platform/forms.h"
#include "platform/iconfile.h"
#include "platform/linux/backends.h"
#include "platform/wayland/failurebox.h"
#include "platform/wayland/formwindow.h"
#include "xdg-decoration-client.h"
#include "xdg-shell-client.h"

#include <libdecor.h>
#include <linux/input-event-codes.h>
#include <wayland-client.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// libwayland's own complaints (such as a missing XDG_RUNTIME_DIR) would come before the
// program's one line about the same failure.
void SilentLog(const char*, va_list) {}

void RegistryGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                    std::uint32_t version)
{
    static_cast<TWaylandWidgetSet*>(data)->Global(registry, name, interface, version);
}

void RegistryGlobalRemove(void* data, wl_registry*, std::uint32_t name)
{
    static_cast<TWaylandWidgetSet*>(data)->GlobalRemove(name);
}

const wl_registry_listener RegistryListener{RegistryGlobal, RegistryGlobalRemove};

void ShmFormat(void* data, wl_shm*, std::uint32_t format)
{
    static_cast<TWaylandWidgetSet*>(data)->ShmFormat(format);
}

const wl_shm_listener ShmListener{ShmFormat};

void WmBasePing(void*, xdg_wm_base* base, std::uint32_t serial)
{
    xdg_wm_base_pong(base, serial);
}

const xdg_wm_base_listener WmBaseListener{WmBasePing};

void SeatCapabilities(void* data, wl_seat*, std::uint32_t capabilities)
{
    static_cast<TWaylandWidgetSet*>(data)->SeatCapabilities(capabilities);
}

void SeatName(void*, wl_seat*, const char*) {}

const wl_seat_listener SeatListener{SeatCapabilities, SeatName};

void PointerEnter(void* data, wl_pointer*, std::uint32_t serial, wl_surface* surface, wl_fixed_t x,
                  wl_fixed_t y)
{
    static_cast<TWaylandWidgetSet*>(data)->PointerEnter(surface, x, y, serial);
}

void PointerLeave(void* data, wl_pointer*, std::uint32_t, wl_surface* surface)
{
    static_cast<TWaylandWidgetSet*>(data)->PointerLeave(surface);
}

void PointerMotion(void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y)
{
    static_cast<TWaylandWidgetSet*>(data)->PointerMotion(x, y);
}

void PointerButton(void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button,
                   std::uint32_t state)
{
    static_cast<TWaylandWidgetSet*>(data)->PointerButton(button,
                                                         state == WL_POINTER_BUTTON_STATE_PRESSED);
}

// The wheel does nothing, and each event is acted on as it comes: a frame groups nothing the
// program needs grouped.
void PointerAxis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
void PointerFrame(void*, wl_pointer*) {}
void PointerAxisSource(void*, wl_pointer*, std::uint32_t) {}
void PointerAxisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void PointerAxisDiscrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
void PointerAxisValue120(void*, wl_pointer*, std::uint32_t, std::int32_t) {}

const wl_pointer_listener PointerListener{
    .enter = PointerEnter,
    .leave = PointerLeave,
    .motion = PointerMotion,
    .button = PointerButton,
    .axis = PointerAxis,
    .frame = PointerFrame,
    .axis_source = PointerAxisSource,
    .axis_stop = PointerAxisStop,
    .axis_discrete = PointerAxisDiscrete,
    .axis_value120 = PointerAxisValue120,
};

void KeyboardKeymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size)
{
    static_cast<TWaylandWidgetSet*>(data)->KeyboardKeymap(format, fd, size);
}

void KeyboardEnter(void* data, wl_keyboard*, std::uint32_t, wl_surface* surface, wl_array*)
{
    static_cast<TWaylandWidgetSet*>(data)->KeyboardFocus(surface, true);
}

void KeyboardLeave(void* data, wl_keyboard*, std::uint32_t, wl_surface* surface)
{
    static_cast<TWaylandWidgetSet*>(data)->KeyboardFocus(surface, false);
}

void KeyboardKey(void* data, wl_keyboard*, std::uint32_t, std::uint32_t time, std::uint32_t key,
                 std::uint32_t state)
{
    static_cast<TWaylandWidgetSet*>(data)->KeyboardKey(time, key,
                                                       state == WL_KEYBOARD_KEY_STATE_PRESSED);
}

void KeyboardModifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
                       std::uint32_t latched, std::uint32_t locked, std::uint32_t group)
{
    static_cast<TWaylandWidgetSet*>(data)->KeyboardModifiers(depressed, latched, locked, group);
}

void KeyboardRepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

const wl_keyboard_listener KeyboardListener{KeyboardKeymap, KeyboardEnter,     KeyboardLeave,
                                            KeyboardKey,    KeyboardModifiers, KeyboardRepeatInfo};

void OutputGeometry(void* data, wl_output* output, std::int32_t, std::int32_t, std::int32_t,
                    std::int32_t, std::int32_t, const char*, const char*, std::int32_t transform)
{
    static_cast<TWaylandWidgetSet*>(data)->OutputTransform(output, transform);
}

void OutputMode(void* data, wl_output* output, std::uint32_t flags, std::int32_t width,
                std::int32_t height, std::int32_t)
{
    if (flags & WL_OUTPUT_MODE_CURRENT)
        static_cast<TWaylandWidgetSet*>(data)->OutputMode(output, width, height);
}

void OutputDone(void*, wl_output*) {}

void OutputScale(void* data, wl_output* output, std::int32_t scale)
{
    static_cast<TWaylandWidgetSet*>(data)->OutputScale(output, scale);
}

const wl_output_listener OutputListener{
    .geometry = OutputGeometry,
    .mode = OutputMode,
    .done = OutputDone,
    .scale = OutputScale,
    .name = nullptr,
    .description = nullptr,
};

void DecoratorError(libdecor*, libdecor_error error, const char* message)
{
    WriteWaylandLine("The window frame failed (libdecor error " + std::to_string(error) +
                     "): " + (message ? message : ""));
    _exit(EXIT_FAILURE);
}

libdecor_interface DecoratorInterface = [] {
    libdecor_interface interface {
    };
    interface.error = DecoratorError;
    return interface;
}();

// The socket as libwayland finds it: WAYLAND_DISPLAY, a name in XDG_RUNTIME_DIR or a path.
std::string CompositorName()
{
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name && *name ? name : "wayland-0";
}

} // namespace

void WriteWaylandLine(std::string_view line)
{
    const std::string text =
        std::string(program_invocation_short_name) + ": " + std::string(line) + "\n";
    // One write, so that the line reaches a pipe whole.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
}

TWaylandWidgetSet::TWaylandWidgetSet() = default;

TWaylandWidgetSet::~TWaylandWidgetSet()
{
    m_bridge.reset();
    if (m_xkbState)
        xkb_state_unref(m_xkbState);
    if (m_keymap)
        xkb_keymap_unref(m_keymap);
    if (m_xkbContext)
        xkb_context_unref(m_xkbContext);
    if (m_decorator)
        libdecor_unref(m_decorator);
    if (m_cursorSurface)
        wl_surface_destroy(m_cursorSurface);
    if (m_cursorTheme)
        wl_cursor_theme_destroy(m_cursorTheme);
    for (const TOutput& output : m_outputs)
        wl_output_destroy(output.Output);
    if (m_display)
        wl_display_disconnect(m_display);
}

void TWaylandWidgetSet::Connect()
{
    if (m_display)
        return;
    wl_log_set_handler_client(SilentLog);
    m_name = CompositorName();
    const std::string described = "the Wayland compositor \"" + m_name + "\"";
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (m_name[0] != '/' && (!runtime || !*runtime))
            throw Exception("Cannot reach " + described + ": XDG_RUNTIME_DIR is not set");
        throw Exception("Cannot reach " + described + ": " + std::strerror(errno));
    }
    m_display = display;
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &RegistryListener, this);
    // The globals, then what the bound ones tell at once: the pixel formats and the seat.
    if (wl_display_roundtrip(m_display) < 0 || wl_display_roundtrip(m_display) < 0)
        ConnectionFailed();
    const char* missing = !m_compositor ? "wl_compositor (version 4 or later)"
                          : !m_shm      ? "wl_shm"
                          : !m_wmBase   ? "xdg_wm_base"
                                        : nullptr;
    if (missing) {
        wl_display_disconnect(m_display);
        m_display = nullptr;
        m_compositor = nullptr;
        m_shm = nullptr;
        m_wmBase = nullptr;
        throw Exception("Cannot use " + described + ": it offers no " + missing);
    }
}

void TWaylandWidgetSet::Global(wl_registry* registry, std::uint32_t name, const char* interface,
                               std::uint32_t version)
{
    auto bind = [&](const wl_interface& type, std::uint32_t wanted) {
        return wl_registry_bind(registry, name, &type, std::min(version, wanted));
    };
    if (std::strcmp(interface, wl_compositor_interface.name) == 0 && version >= 4) {
        m_compositor = static_cast<wl_compositor*>(bind(wl_compositor_interface, 4));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        m_shm = static_cast<wl_shm*>(bind(wl_shm_interface, 1));
        wl_shm_add_listener(m_shm, &ShmListener, this);
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
        m_wmBase = static_cast<xdg_wm_base*>(bind(xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(m_wmBase, &WmBaseListener, this);
    } else if (std::strcmp(interface, zxdg_decoration_manager_v1_interface.name) == 0) {
        m_decorationManager =
            static_cast<zxdg_decoration_manager_v1*>(bind(zxdg_decoration_manager_v1_interface, 1));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        // Its size is the room a failure box has.
        auto* output = static_cast<wl_output*>(bind(wl_output_interface, 2));
        wl_output_add_listener(output, &OutputListener, this);
        m_outputs.push_back({output, name});
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !m_seat) {
        m_seatVersion = std::min(version, 5u);
        m_seat = static_cast<wl_seat*>(bind(wl_seat_interface, 5));
        wl_seat_add_listener(m_seat, &SeatListener, this);
    }
}

// Only an output's going matters: the failure box must fit the outputs there are.
void TWaylandWidgetSet::GlobalRemove(std::uint32_t name)
{
    const auto gone = std::ranges::find(m_outputs, name, &TOutput::Name);
    if (gone == m_outputs.end())
        return;
    wl_output_destroy(gone->Output);
    m_outputs.erase(gone);
}

void TWaylandWidgetSet::ShmFormat(std::uint32_t format)
{
    if (format == WL_SHM_FORMAT_XBGR8888)
        m_xbgr = true;
}

void TWaylandWidgetSet::SeatCapabilities(std::uint32_t capabilities)
{
    const bool pointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
    if (pointer && !m_pointer) {
        m_pointer = wl_seat_get_pointer(m_seat);
        wl_pointer_add_listener(m_pointer, &PointerListener, this);
    } else if (!pointer && m_pointer) {
        if (m_seatVersion >= WL_POINTER_RELEASE_SINCE_VERSION)
            wl_pointer_release(m_pointer);
        else
            wl_pointer_destroy(m_pointer);
        m_pointer = nullptr;
        PointerLeave(m_pointerSurface);
    }
    const bool keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    if (keyboard && !m_keyboard) {
        m_keyboard = wl_seat_get_keyboard(m_seat);
        wl_keyboard_add_listener(m_keyboard, &KeyboardListener, this);
    } else if (!keyboard && m_keyboard) {
        if (m_seatVersion >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
            wl_keyboard_release(m_keyboard);
        else
            wl_keyboard_destroy(m_keyboard);
        m_keyboard = nullptr;
    }
}

TWaylandFormWindow* TWaylandWidgetSet::WindowOf(wl_surface* surface) const
{
    const auto found = std::ranges::find(m_formWindows, surface, &TWaylandFormWindow::Surface);
    return found == m_formWindows.end() ? nullptr : *found;
}

void TWaylandWidgetSet::PointerEnter(wl_surface* surface, std::int32_t x, std::int32_t y,
                                     std::uint32_t serial)
{
    // A surface of libdecor's frame is not a form window: its events are libdecor's.
    m_pointerSurface = surface;
    m_pointerWindow = WindowOf(surface);
    m_pointerOwnWindow = OwnWindowOf(surface);
    m_pointerState.X = x;
    m_pointerState.Y = y;
    if (m_pointerWindow || m_pointerOwnWindow)
        ShowCursor(serial);
    if (m_pointerOwnWindow)
        m_pointerOwnWindow->PointerMotion(x, y);
}

void TWaylandWidgetSet::ShowCursor(std::uint32_t serial)
{
    if (!m_cursorLoaded) {
        m_cursorLoaded = true;
        const char* size = std::getenv("XCURSOR_SIZE");
        const int pixels = size && std::atoi(size) > 0 ? std::atoi(size) : 24;
        m_cursorTheme = wl_cursor_theme_load(std::getenv("XCURSOR_THEME"), pixels, m_shm);
        wl_cursor* cursor = nullptr;
        for (const char* name : {"left_ptr", "default"})
            if (!cursor && m_cursorTheme)
                cursor = wl_cursor_theme_get_cursor(m_cursorTheme, name);
        if (cursor && cursor->image_count > 0) {
            m_cursorImage = cursor->images[0];
            m_cursorSurface = wl_compositor_create_surface(m_compositor);
            wl_surface_attach(m_cursorSurface, wl_cursor_image_get_buffer(m_cursorImage), 0, 0);
            wl_surface_damage_buffer(m_cursorSurface, 0, 0,
                                     static_cast<std::int32_t>(m_cursorImage->width),
                                     static_cast<std::int32_t>(m_cursorImage->height));
            wl_surface_commit(m_cursorSurface);
        } else {
            WriteDiagnostic("No cursor theme has an arrow; the pointer is not shown over the "
                            "window");
        }
    }
    if (m_cursorImage && m_pointer)
        wl_pointer_set_cursor(m_pointer, serial, m_cursorSurface,
                              static_cast<std::int32_t>(m_cursorImage->hotspot_x),
                              static_cast<std::int32_t>(m_cursorImage->hotspot_y));
}

void TWaylandWidgetSet::PointerLeave(wl_surface* surface)
{
    if (surface != m_pointerSurface)
        return;
    if (m_pointerWindow)
        m_pointerWindow->PointerLeft();
    m_pointerSurface = nullptr;
    m_pointerWindow = nullptr;
    m_pointerOwnWindow = nullptr;
}

void TWaylandWidgetSet::PointerMotion(std::int32_t x, std::int32_t y)
{
    m_pointerState.X = x;
    m_pointerState.Y = y;
    if (m_pointerOwnWindow)
        m_pointerOwnWindow->PointerMotion(x, y);
}

void TWaylandWidgetSet::PointerButton(std::uint32_t button, bool pressed)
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
        m_pointerWindow->PointerButton(button, pressed, m_pointerState.X, m_pointerState.Y, shift);
    else if (m_pointerOwnWindow)
        m_pointerOwnWindow->PointerButton(button, pressed, m_pointerState.X, m_pointerState.Y);
}

void TWaylandWidgetSet::KeyboardKeymap(std::uint32_t format, int fd, std::uint32_t size)
{
    // The keys of the keymap before this one mean nothing now: until one can be read, none do.
    if (m_xkbState)
        xkb_state_unref(m_xkbState);
    if (m_keymap)
        xkb_keymap_unref(m_keymap);
    m_xkbState = nullptr;
    m_keymap = nullptr;
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        close(fd);
        return;
    }
    // Read no further than the file, whatever size the compositor announces: a mapping past its
    // end faults on the first page beyond it.
    struct stat file {};
    if (fstat(fd, &file) != 0) {
        WriteDiagnostic("Cannot read the keyboard's keymap: errno " + std::to_string(errno) +
                        "; keys are ignored");
        close(fd);
        return;
    }
    const std::size_t length =
        std::min<std::size_t>(size, static_cast<std::size_t>(std::max<off_t>(file.st_size, 0)));
    void* text = length > 0 ? mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    const std::string unread =
        length == 0 ? std::string("The keyboard's keymap is empty")
                    : "Cannot map the keyboard's keymap: errno " + std::to_string(errno);
    close(fd);
    if (text == MAP_FAILED) {
        WriteDiagnostic(unread + "; keys are ignored");
        return;
    }
    if (!m_xkbContext)
        m_xkbContext = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap =
        m_xkbContext
            ? xkb_keymap_new_from_buffer(m_xkbContext, static_cast<const char*>(text),
                                         strnlen(static_cast<const char*>(text), length),
                                         XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)
            : nullptr;
    munmap(text, length);
    if (!keymap) {
        WriteDiagnostic("The keyboard's keymap cannot be compiled; keys are ignored");
        return;
    }
    m_keymap = keymap;
    m_xkbState = xkb_state_new(m_keymap);
}

// The surface with the keyboard focus takes the keys: a window of the back end's own (the failure
// box) acts on them; a form window is the active one for the accessibility bridge, which gets its
// keys with xkbcommon's keysym and text, as X11's do.
void TWaylandWidgetSet::KeyboardFocus(wl_surface* surface, bool entered)
{
    if (entered)
        m_keyboardSurface = surface;
    else if (surface == m_keyboardSurface)
        m_keyboardSurface = nullptr;
    TWaylandFormWindow* window = WindowOf(surface);
    if (entered) {
        if (m_keyboardWindow && m_keyboardWindow != window)
            m_keyboardWindow->Focus(false);
        m_keyboardWindow = window;
    } else if (window == m_keyboardWindow) {
        m_keyboardWindow = nullptr;
    }
    if (window)
        window->Focus(entered);
}

void TWaylandWidgetSet::KeyboardKey(std::uint32_t time, std::uint32_t key, bool pressed)
{
    if (!m_xkbState)
        return;
    // xkb keycodes are the evdev codes plus 8, as X keycodes are.
    const xkb_keycode_t code = key + 8;
    const xkb_keysym_t keysym = xkb_state_key_get_one_sym(m_xkbState, code);
    if (TWaylandOwnWindow* window = OwnWindowOf(m_keyboardSurface)) {
        window->Key(keysym, pressed, Modifiers());
        return;
    }
    if (!m_bridge || !m_keyboardWindow)
        return;
    TAccessibleKey event;
    event.Pressed = pressed;
    event.Keycode = code;
    event.Keysym = keysym;
    // xkbcommon puts the eight core modifiers first, in the core mask's order.
    event.Modifiers = xkb_state_serialize_mods(m_xkbState, XKB_STATE_MODS_EFFECTIVE) & 0xFF;
    event.Time = time;
    char text[64] = {};
    if (xkb_state_key_get_utf8(m_xkbState, code, text, sizeof text) > 0)
        event.Text = text;
    m_bridge->KeyEvent(*m_keyboardWindow, event);
}

void TWaylandWidgetSet::KeyboardModifiers(std::uint32_t depressed, std::uint32_t latched,
                                          std::uint32_t locked, std::uint32_t group)
{
    if (m_xkbState)
        xkb_state_update_mask(m_xkbState, depressed, latched, locked, 0, 0, group);
}

TWaylandOwnWindow* TWaylandWidgetSet::OwnWindowOf(wl_surface* surface) const
{
    if (!surface)
        return nullptr;
    const auto found = std::ranges::find(m_ownWindows, surface, &TWaylandOwnWindow::Surface);
    return found == m_ownWindows.end() ? nullptr : *found;
}

void TWaylandWidgetSet::AddOwnWindow(TWaylandOwnWindow& window)
{
    m_ownWindows.push_back(&window);
}

void TWaylandWidgetSet::RemoveOwnWindow(TWaylandOwnWindow& window)
{
    std::erase(m_ownWindows, &window);
    // Its surface goes: the pointer's and the keyboard's leave may name no surface then.
    if (m_pointerOwnWindow == &window) {
        m_pointerOwnWindow = nullptr;
        m_pointerSurface = nullptr;
    }
    if (m_keyboardSurface == window.Surface())
        m_keyboardSurface = nullptr;
}

void TWaylandWidgetSet::OutputMode(wl_output* output, std::int32_t width, std::int32_t height)
{
    for (TOutput& known : m_outputs)
        if (known.Output == output) {
            known.Width = width;
            known.Height = height;
        }
}

void TWaylandWidgetSet::OutputScale(wl_output* output, std::int32_t scale)
{
    for (TOutput& known : m_outputs)
        if (known.Output == output)
            known.Scale = std::max(scale, 1);
}

void TWaylandWidgetSet::OutputTransform(wl_output* output, std::int32_t transform)
{
    for (TOutput& known : m_outputs)
        if (known.Output == output)
            known.Turned = transform % 2 == 1; // 90 and 270 degrees, flipped or not
}

std::optional<TClientSize> TWaylandWidgetSet::OutputSize() const
{
    std::optional<TClientSize> smallest;
    for (const TOutput& output : m_outputs) {
        if (output.Width <= 0 || output.Height <= 0)
            continue;
        TClientSize size{output.Width / output.Scale, output.Height / output.Scale};
        if (output.Turned)
            std::swap(size.Width, size.Height);
        if (!smallest) {
            smallest = size;
        } else {
            smallest->Width = std::min(smallest->Width, size.Width);
            smallest->Height = std::min(smallest->Height, size.Height);
        }
    }
    return smallest;
}

unsigned TWaylandWidgetSet::Modifiers() const
{
    if (!m_xkbState)
        return 0;
    unsigned shift = 0;
    auto active = [&](const char* name) {
        return xkb_state_mod_name_is_active(m_xkbState, name, XKB_STATE_MODS_EFFECTIVE) > 0;
    };
    if (active(XKB_MOD_NAME_SHIFT))
        shift |= ssShift;
    if (active(XKB_MOD_NAME_CTRL))
        shift |= ssCtrl;
    if (active(XKB_MOD_NAME_ALT))
        shift |= ssAlt;
    return shift;
}

void TWaylandWidgetSet::Initialize()
{
    if (m_initialized)
        return;
    Connect();
    m_initialized = true;
    m_bridge = CreateAccessibilityBridge([](const std::string& line) { WriteWaylandLine(line); },
                                         program_invocation_short_name);
}

libdecor* TWaylandWidgetSet::Decorator()
{
    if (!m_decorator) {
        m_decorator = libdecor_new(m_display, &DecoratorInterface);
        if (!m_decorator)
            throw Exception("Cannot draw a window frame: libdecor cannot start");
    }
    return m_decorator;
}

// Only the file's directory is read: the compositor shows the icon that the desktop file names,
// found through the app_id, and a damaged file is reported as on X11.
bool TWaylandWidgetSet::SetApplicationIcon(std::string_view iconFile)
{
    if (iconFile.empty())
        return true;
    try {
        ReadIconFile(iconFile);
    } catch (const EInvalidIcon&) {
        return false;
    }
    return true;
}

std::unique_ptr<TFormWindow> TWaylandWidgetSet::CreateFormWindow(TForm& form)
{
    if (!m_display)
        throw Exception("Cannot create a window: there is no compositor");
    const bool isMain = !m_hasMainWindow;
    auto window = std::make_unique<TWaylandFormWindow>(*this, form, isMain);
    m_formWindows.push_back(window.get());
    if (isMain) {
        m_mainWindow = window.get();
        m_hasMainWindow = true;
    }
    return window;
}

void TWaylandWidgetSet::FormWindowGone(TWaylandFormWindow& window)
{
    std::erase(m_formWindows, &window);
    if (m_mainWindow == &window)
        m_mainWindow = nullptr;
    if (m_pointerWindow == &window)
        m_pointerWindow = nullptr;
    if (m_keyboardWindow == &window)
        m_keyboardWindow = nullptr;
}

void TWaylandWidgetSet::Run(TForm& mainForm)
{
    if (!m_display || !m_mainWindow || &m_mainWindow->Form() != &mainForm)
        return;
    while (!LoopEnds(nullptr))
        PumpOnce(nullptr);
}

void TWaylandWidgetSet::RunModal(const bool& done)
{
    ++m_modalDepth;
    while (!LoopEnds(&done))
        PumpOnce(&done);
    --m_modalDepth;
}

bool TWaylandWidgetSet::LoopEnds(const bool* done) const
{
    if (m_terminated)
        return true;
    if (done)
        return *done;
    return !m_mainWindow || m_mainWindow->Closed();
}

// What waits is dispatched first, then the due paints, then the requests are sent and the loop
// sleeps until the compositor says something or takes the rest of them. prepare_read guards against
// events read by another path between the check and the poll.
void TWaylandWidgetSet::PumpOnce(const bool* done)
{
    // A box opened from inside a listener runs this loop inside the dispatch, which libwayland
    // allows; one opened from inside a paint runs it too, so no read is prepared while painting.
    for (;;) {
        if (wl_display_dispatch_pending(m_display) < 0)
            ConnectionFailed();
        // A paint may open a failure box, whose loop paints too and may close a window.
        for (std::size_t i = 0; i < m_formWindows.size() && !m_terminated; ++i)
            m_formWindows[i]->PaintIfDue();
        for (std::size_t i = 0; i < m_ownWindows.size() && !m_terminated; ++i)
            m_ownWindows[i]->PaintIfDue();
        if (LoopEnds(done))
            return;
        if (wl_display_prepare_read(m_display) == 0)
            break;
    }
    // Requests the compositor has not taken yet wait in the one poll below, for it to read
    // again: a compositor that stalls must stop neither the bridge nor the reading of its events.
    short displayEvents = POLLIN;
    if (wl_display_flush(m_display) < 0) {
        if (errno != EAGAIN) {
            wl_display_cancel_read(m_display);
            ConnectionFailed();
        }
        displayEvents |= POLLOUT;
    }
    // The compositor's connection first, then the accessibility bridge's descriptors.
    std::vector<pollfd> descriptors{{wl_display_get_fd(m_display), displayEvents, 0}};
    int timeoutMs = -1;
    if (m_bridge)
        m_bridge->AddPollDescriptors(descriptors, timeoutMs);
    if (poll(descriptors.data(), descriptors.size(), timeoutMs) < 0 && errno != EINTR)
        WriteDiagnostic("Waiting for events failed: errno " + std::to_string(errno));
    if (descriptors[0].revents & (POLLIN | POLLERR | POLLHUP)) {
        if (wl_display_read_events(m_display) < 0)
            ConnectionFailed();
    } else {
        wl_display_cancel_read(m_display);
    }
    if (wl_display_dispatch_pending(m_display) < 0)
        ConnectionFailed();
    if (m_bridge)
        m_bridge->Dispatch();
}

void TWaylandWidgetSet::ConnectionFailed()
{
    const int error = m_display ? wl_display_get_error(m_display) : 0;
    if (error == EPROTO) {
        const wl_interface* interface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t code = wl_display_get_protocol_error(m_display, &interface, &id);
        WriteWaylandLine("Protocol error from " + std::string("the Wayland compositor \"") +
                         m_name + "\": " + (interface ? interface->name : "unknown interface") +
                         " error " + std::to_string(code) + " (object " + std::to_string(id) + ")");
    } else {
        WriteWaylandLine("Lost the connection to the Wayland compositor \"" + m_name + "\"" +
                         (error ? std::string(": ") + std::strerror(error) : ""));
    }
    // The compositor cannot be talked to again, and the program has nothing to go on with
    // without it; destructors would talk to the dead connection, so none run.
    _exit(EXIT_FAILURE);
}

void TWaylandWidgetSet::Terminate()
{
    m_terminated = true;
}

bool TWaylandWidgetSet::ShowException(std::string_view message, bool canContinue)
{
    ++m_failuresShown;
    if (m_display) {
        try {
            // Shown even when the program cannot carry on: only then is OK its one answer.
            const bool carryOn = ShowFailureBox(*this, message, canContinue);
            return canContinue && carryOn;
        } catch (const std::exception& e) {
            WriteWaylandLine(std::string("Cannot show a failure box: ") + e.what());
        }
    }
    // No compositor to show it on, or no box could be made there.
    WriteWaylandLine(message);
    return false;
}

void TWaylandWidgetSet::WriteDiagnostic(std::string_view line)
{
    WriteWaylandLine(line);
}

std::unique_ptr<TWidgetSet> CreateWaylandWidgetSet()
{
    return std::make_unique<TWaylandWidgetSet>();
}

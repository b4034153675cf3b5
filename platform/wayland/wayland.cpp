// The Wayland widget set: the connection, its globals, its windows and the event loop.
#include "platform/wayland/wayland.h"

#include "platform/forms.h"
#include "platform/iconfile.h"
#include "platform/linux/backends.h"
#include "platform/linux/diagnostic.h"
#include "platform/wayland/failurebox.h"
#include "platform/wayland/formwindow.h"
#include "platform/wayland/seat.h"
#include "platform/wayland/window.h"

#include "platform/wayland/client.h"

#include <poll.h>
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

// The listeners' data pointer is the widget set that Connect registered, so these callbacks only
// cast it back and forward to the method of the same purpose.
void RegistryGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                    std::uint32_t version)
{
    static_cast<TWaylandWidgetSet*>(data)->Global(registry, name, interface, version);
}

void RegistryGlobalRemove(void* data, wl_registry*, std::uint32_t name)
{
    static_cast<TWaylandWidgetSet*>(data)->GlobalRemove(name);
}

// libwayland keeps the pointer to a listener and not a copy, so the listeners are constants that
// live as long as the program.
const wl_registry_listener RegistryListener{RegistryGlobal, RegistryGlobalRemove};

void ShmFormat(void* data, wl_shm*, std::uint32_t format)
{
    static_cast<TWaylandWidgetSet*>(data)->ShmFormat(format);
}

const wl_shm_listener ShmListener{ShmFormat};

// A compositor may treat a client that leaves pings unanswered as hung. The answer goes out only
// while the loop dispatches events and flushes.
void WmBasePing(void*, xdg_wm_base* base, std::uint32_t serial)
{
    xdg_wm_base_pong(base, serial);
}

const xdg_wm_base_listener WmBaseListener{WmBasePing};

void OutputGeometry(void* data, wl_output* output, std::int32_t, std::int32_t, std::int32_t,
                    std::int32_t, std::int32_t, const char*, const char*, std::int32_t transform)
{
    static_cast<TWaylandWidgetSet*>(data)->OutputTransform(output, transform);
}

void OutputMode(void* data, wl_output* output, std::uint32_t flags, std::int32_t width,
                std::int32_t height, std::int32_t)
{
    // An output may list modes it is not using; those must not overwrite the size of the current
    // one.
    if (flags & WL_OUTPUT_MODE_CURRENT)
        static_cast<TWaylandWidgetSet*>(data)->OutputMode(output, width, height);
}

void OutputDone(void* data, wl_output* output)
{
    static_cast<TWaylandWidgetSet*>(data)->OutputDone(output);
}

void OutputScale(void* data, wl_output* output, std::int32_t scale)
{
    static_cast<TWaylandWidgetSet*>(data)->OutputScale(output, scale);
}

// Outputs are bound at version 2 at most, and the name and description events begin with version
// 4, so their null entries are not called.
const wl_output_listener OutputListener{
    .geometry = OutputGeometry,
    .mode = OutputMode,
    .done = OutputDone,
    .scale = OutputScale,
    .name = nullptr,
    .description = nullptr,
};

// libdecor cannot go on after this error. The message may be null, and _exit ends the program
// without running destructors.
void DecoratorError(libdecor*, libdecor_error error, const char* message)
{
    WriteDiagnosticLine("The window frame failed (libdecor error " + std::to_string(error) +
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
    // This name serves the messages and the path check in Connect; wl_display_connect looks up the
    // socket by itself. An empty variable counts as unset here.
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name && *name ? name : "wayland-0";
}

} // namespace

TWaylandWidgetSet::TWaylandWidgetSet() = default;

// The seat, the decorator and the outputs all belong to the connection, so they go before the
// disconnect. After a failed Connect, m_display is null and the outputs are already cleared.
TWaylandWidgetSet::~TWaylandWidgetSet()
{
    DropBridge();
    m_seat.reset();
    if (m_decorator)
        Decor().decor_unref(m_decorator);
    for (const TOutput& output : m_outputs)
        wl_output_destroy(output.Output);
    if (m_display)
        wl_display_disconnect(m_display);
}

// May be called again once connected, and then does nothing. A missing library, socket or global
// throws, so that another back end can be tried; a connection that breaks during the roundtrips
// ends the program through ConnectionFailed.
void TWaylandWidgetSet::Connect()
{
    if (m_display)
        return;
    // Without the library, as without a compositor: the chooser goes on to X11.
    if (const std::string& missing = WaylandClientMissing(); !missing.empty())
        throw Exception(missing);
    wl_log_set_handler_client(SilentLog);
    m_name = CompositorName();
    const std::string described = "the Wayland compositor \"" + m_name + "\"";
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // A name that starts with a slash is a full path and needs no runtime directory. For any
        // other name a missing directory is the likelier cause, and it says more than the errno
        // text.
        if (m_name[0] != '/' && (!runtime || !*runtime))
            throw Exception("Cannot reach " + described + ": XDG_RUNTIME_DIR is not set");
        throw Exception("Cannot reach " + described + ": " + std::strerror(errno));
    }
    // Set before the roundtrips, since ConnectionFailed reads the error from m_display.
    m_display = display;
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &RegistryListener, this);
    // The globals, then what the bound ones tell at once: the pixel formats and the seat.
    if (wl_display_roundtrip(m_display) < 0 || wl_display_roundtrip(m_display) < 0)
        ConnectionFailed();
    // Names the first one missing in this order. A wl_compositor of version 3 counts as missing,
    // because Global does not bind it.
    const char* missing = !m_compositor ? "wl_compositor (version 4 or later)"
                          : !m_shm      ? "wl_shm"
                          : !m_wmBase   ? "xdg_wm_base"
                                        : nullptr;
    // A compositor that draws no frames needs libdecor to draw them: opened now, so that a
    // missing one is known while X11 can still be chosen.
    const std::string noDecor = m_decorationManager || missing ? "" : DecorMissing();
    // Takes the connection down before throwing: first the seat and the outputs, which live on it,
    // then the display. With m_display null again, Connected() answers false and a later Connect
    // starts anew.
    if (missing || !noDecor.empty()) {
        m_seat.reset();
        for (const TOutput& output : m_outputs)
            wl_output_destroy(output.Output);
        m_outputs.clear();
        wl_display_disconnect(m_display);
        m_display = nullptr;
        m_compositor = nullptr;
        m_shm = nullptr;
        m_wmBase = nullptr;
        m_decorationManager = nullptr;
        m_fractionalScaleManager = nullptr;
        m_viewporter = nullptr;
        if (missing)
            throw Exception("Cannot use " + described + ": it offers no " + missing);
        throw Exception("Cannot use " + described + ": it draws no window frames, and " + noDecor);
    }
}

// Runs for each global in Connect's first roundtrip, and again later when one appears, such as a
// monitor plugged in. Interfaces not listed here are ignored.
void TWaylandWidgetSet::Global(wl_registry* registry, std::uint32_t name, const char* interface,
                               std::uint32_t version)
{
    // Binding above the offered version is a protocol error, and binding above the wanted one
    // could bring events the listeners do not handle. With 2 wanted, an offer of 4 binds 2 and an
    // offer of 1 binds 1.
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
    } else if (std::strcmp(interface, wp_fractional_scale_manager_v1_interface.name) == 0) {
        m_fractionalScaleManager = static_cast<wp_fractional_scale_manager_v1*>(
            bind(wp_fractional_scale_manager_v1_interface, 1));
    } else if (std::strcmp(interface, wp_viewporter_interface.name) == 0) {
        m_viewporter = static_cast<wp_viewporter*>(bind(wp_viewporter_interface, 1));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        // Its size is the room a failure box has; its scale is the windows' on it.
        auto* output = static_cast<wl_output*>(bind(wl_output_interface, 2));
        wl_output_add_listener(output, &OutputListener, this);
        // The registry announces a removal by this number alone, so it is kept beside the output
        // for GlobalRemove.
        m_outputs.push_back({output, name});
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !m_seat) {
        // Only the first seat is used. The version passed on is the one bound, so that the seat
        // can tell which requests it may make.
        m_seat = std::make_unique<TWaylandSeat>(Connection(), *this, m_windows,
                                                static_cast<wl_seat*>(bind(wl_seat_interface, 5)),
                                                std::min(version, 5u));
    }
}

// Only an output's going matters: the failure box must fit the outputs there are.
void TWaylandWidgetSet::GlobalRemove(std::uint32_t name)
{
    const auto gone = std::ranges::find(m_outputs, name, &TOutput::Name);
    if (gone == m_outputs.end())
        return;
    // The windows are told while the output is still valid and still in the list. Destroying or
    // erasing it first would hand them a dead pointer.
    for (TWaylandWindow* window : m_windows)
        window->OutputsChanged(gone->Output);
    wl_output_destroy(gone->Output);
    m_outputs.erase(gone);
}

// Called once for each format the compositor takes. Only this one is optional and of interest; it
// reaches the windows through Xbgr().
void TWaylandWidgetSet::ShmFormat(std::uint32_t format)
{
    if (format == WL_SHM_FORMAT_XBGR8888)
        m_xbgr = true;
}

TWaylandFormWindow* TWaylandWidgetSet::MainWindow() const
{
    // The cast holds because MakeFormWindow makes no other kind of form window; a null stays null.
    return static_cast<TWaylandFormWindow*>(TLinuxWidgetSet::MainWindow());
}

void TWaylandWidgetSet::WindowMade(TWaylandWindow& window)
{
    // The list does not own its windows, so each one must be taken out by WindowGone before it
    // dies, or PaintDue would use a dangling pointer.
    m_windows.push_back(&window);
}

void TWaylandWidgetSet::WindowGone(TWaylandWindow& window)
{
    std::erase(m_windows, &window);
    // The seat is told too, so that it does not go on sending input to a window that is gone.
    if (m_seat)
        m_seat->WindowGone(window);
}

// Kept as the raw mode in pixels. OutputSize applies the scale and the turn, since those events
// may come before or after this one.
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

void TWaylandWidgetSet::OutputDone(wl_output* output)
{
    // All scales are settled before any window hears of the change, because a window asking
    // OutputScale gets DoneScale. A scale of 2 told earlier counts as 1 until this done.
    for (TOutput& known : m_outputs)
        if (known.Output == output)
            known.DoneScale = known.Scale;
    for (TWaylandWindow* window : m_windows)
        window->OutputsChanged();
}

// Gives 1 for an output that is not in the list and for one whose first done has not come.
int TWaylandWidgetSet::OutputScale(wl_output* output) const
{
    for (const TOutput& known : m_outputs)
        if (known.Output == output)
            return known.DoneScale;
    return 1;
}

void TWaylandWidgetSet::OutputTransform(wl_output* output, std::int32_t transform)
{
    for (TOutput& known : m_outputs)
        if (known.Output == output)
            known.Turned = transform % 2 == 1; // 90 and 270 degrees, flipped or not
}

// Takes the least width and the least height separately, so the result fits each output but may be
// the size of none. 1920 by 1080 at scale 1 beside a turned 2560 by 1600 at scale 2, which is 1280
// by 800 and then 800 by 1280, gives 800 by 1080.
std::optional<TClientSize> TWaylandWidgetSet::OutputSize() const
{
    std::optional<TClientSize> smallest;
    for (const TOutput& output : m_outputs) {
        // An output whose mode has not been told yet would shrink the result to nothing.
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

void TWaylandWidgetSet::Initialize()
{
    if (m_initialized)
        return;
    Connect();
    // Set only after Connect has returned, so that a call that threw can be repeated. Connect may
    // also have been called earlier and then returns at once.
    m_initialized = true;
    SetBridge(CreateAccessibilityBridge([](const std::string& line) { WriteDiagnosticLine(line); },
                                        program_invocation_short_name));
}

// Started on first use. A toplevel asks for it only when the compositor has no decoration manager,
// and for that case Connect has already checked that libdecor can be loaded.
libdecor* TWaylandWidgetSet::Decorator()
{
    if (!m_decorator) {
        m_decorator = Decor().decor_new(m_display, &DecoratorInterface);
        if (!m_decorator)
            throw Exception("Cannot draw a window frame: libdecor cannot start");
    }
    return m_decorator;
}

// Only the file's directory is read: the compositor shows the icon that the desktop file names,
// found through the app_id, and a damaged file is reported as on X11.
bool TWaylandWidgetSet::SetApplicationIcon(std::string_view iconFile)
{
    return IsUsableIconFile(iconFile);
}

std::unique_ptr<TLinuxFormWindow> TWaylandWidgetSet::MakeFormWindow(TForm& form, bool isMain)
{
    if (!m_display)
        throw Exception("Cannot create a window: there is no compositor");
    return std::make_unique<TWaylandFormWindow>(*this, Connection(), form, isMain);
}

// As on X11, the bridge starts once the main window's first frame is out.
void TWaylandWidgetSet::MainFrameShown()
{
    if (TAccessibilityBridge* bridge = Bridge()) {
        // Sends the first frame's requests before the bridge starts its own work, which could
        // otherwise hold them back.
        wl_display_flush(m_display);
        bridge->FirstFrameShown();
    }
}

bool TWaylandWidgetSet::DispatchWaiting(const bool*)
{
    // Handles only events already read into the queue and so does not block. A negative result
    // means that the connection has failed.
    if (wl_display_dispatch_pending(m_display) < 0)
        ConnectionFailed();
    return true;
}

// A paint may open a failure box, whose window joins the list, and whose loop paints too.
void TWaylandWidgetSet::PaintDue()
{
    // An index with the size read anew each time, since a paint can add or remove windows and
    // would invalidate iterators. Once the program is terminating, no further window is painted.
    for (std::size_t i = 0; i < m_windows.size() && !Terminated(); ++i)
        m_windows[i]->PaintIfDue();
}

// Fails while events wait in the queue; those must be dispatched first, or the loop would sleep on
// them. After a success, the prepared read must be ended by either a read or a cancel, which Woken
// does.
bool TWaylandWidgetSet::ReadyToWait()
{
    return wl_display_prepare_read(m_display) == 0;
}

// Requests the compositor has not taken yet wait in the loop's one poll, for it to read again: a
// compositor that stalls must stop neither the bridge nor the reading of its events.
pollfd TWaylandWidgetSet::WaitDescriptor()
{
    short displayEvents = POLLIN;
    if (wl_display_flush(m_display) < 0) {
        // EAGAIN means that the socket is full and part of the requests remain, so the poll also
        // waits until it can be written to. Any other error is final, and the prepared read is
        // given up first.
        if (errno != EAGAIN) {
            wl_display_cancel_read(m_display);
            ConnectionFailed();
        }
        displayEvents |= POLLOUT;
    }
    return {wl_display_get_fd(m_display), displayEvents, 0};
}

void TWaylandWidgetSet::Woken(short revents)
{
    // Errors and hang-ups go to the read as well, because it is the read that reports the failure.
    // When only POLLOUT or another descriptor ended the poll, there is nothing to read and the
    // prepared read is cancelled.
    if (revents & (POLLIN | POLLERR | POLLHUP)) {
        if (wl_display_read_events(m_display) < 0)
            ConnectionFailed();
    } else {
        wl_display_cancel_read(m_display);
    }
    // Reading only fills the queue; the listeners run here.
    if (wl_display_dispatch_pending(m_display) < 0)
        ConnectionFailed();
}

void TWaylandWidgetSet::AddOwnDescriptors(std::vector<pollfd>& descriptors)
{
    // A seat without a repeat timer has a negative descriptor and adds nothing to the poll.
    if (m_seat && m_seat->RepeatDescriptor() >= 0)
        descriptors.push_back({m_seat->RepeatDescriptor(), POLLIN, 0});
}

void TWaylandWidgetSet::OwnDescriptorsWoken(std::span<const pollfd> descriptors)
{
    if (m_seat && (descriptors[0].revents & POLLIN))
        m_seat->RepeatDue();
}

void TWaylandWidgetSet::ConnectionFailed()
{
    // EPROTO means that the compositor rejected a request, and libwayland then knows the
    // interface, the object and the code. Other values are plain socket errors, and 0 means none
    // was recorded, so the line ends without a reason.
    const int error = m_display ? wl_display_get_error(m_display) : 0;
    if (error == EPROTO) {
        const wl_interface* interface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t code = wl_display_get_protocol_error(m_display, &interface, &id);
        WriteDiagnosticLine("Protocol error from " + std::string("the Wayland compositor \"") +
                            m_name + "\": " + (interface ? interface->name : "unknown interface") +
                            " error " + std::to_string(code) + " (object " + std::to_string(id) +
                            ")");
    } else {
        WriteDiagnosticLine("Lost the connection to the Wayland compositor \"" + m_name + "\"" +
                            (error ? std::string(": ") + std::strerror(error) : ""));
    }
    // The compositor cannot be talked to again, and the program has nothing to go on with
    // without it; destructors would talk to the dead connection, so none run.
    _exit(EXIT_FAILURE);
}

bool TWaylandWidgetSet::ShowException(std::string_view message, bool canContinue)
{
    // Counted before the base class handles the failure, so that a window reading FailuresShown()
    // meanwhile already sees the new count.
    ++m_failuresShown;
    return TLinuxWidgetSet::ShowException(message, canContinue);
}

bool TWaylandWidgetSet::ShowFailureBox(std::string_view message, bool canContinue)
{
    const TWaylandFormWindow* main = MainWindow();
    // At the main window's scale, which it most likely shows beside; else the largest there is.
    TWaylandScale scale;
    if (main) {
        scale = main->Window().Scale();
    } else {
        // Without a main window it is unknown where the box will appear. With outputs at scales 1
        // and 2 it is drawn at 2, since shrinking keeps it sharper than enlarging.
        int largest = 1;
        for (const TOutput& output : m_outputs)
            largest = std::max(largest, output.DoneScale);
        scale.Scale = TScale(largest);
    }
    // The leading colons reach the free function, which this method's own name would hide. Without
    // a main window the box has no parent.
    return ::ShowFailureBox(*this, Connection(), main ? &main->Window().Toplevel() : nullptr,
                            OutputSize(), scale, message, canContinue);
}

// Only constructs the object, so it works without a compositor; Connect or Initialize makes the
// connection and reports failures.
std::unique_ptr<TWidgetSet> CreateWaylandWidgetSet()
{
    return std::make_unique<TWaylandWidgetSet>();
}

// The harness's Wayland desktop: sway, its virtual pointer, its tree and its pixels.
#include "wlsession.h"

#include "desktop.h"
#include "virtual-keyboard-client.h"
#include "virtual-pointer-client.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using TJson = nlohmann::json;

// A member's value, or the type's empty value where sway's tree lacks it or has another type.
double Number(const TJson& node, const char* name)
{
    // find() gives end() for a missing member and also for a node that is not an object, so
    // neither throws. The type test then keeps get<double>() from throwing on a null or a string.
    const auto member = node.find(name);
    return member != node.end() && member->is_number() ? member->get<double>() : 0;
}

std::string String(const TJson& node, const char* name)
{
    const auto member = node.find(name);
    // A null member fails is_string() and so reads the same as a missing one: as the empty string.
    return member != node.end() && member->is_string() ? member->get<std::string>() : "";
}

TScreenRect Rect(const TJson& node, const char* name)
{
    const auto rect = node.find(name);
    if (rect == node.end() || !rect->is_object())
        return {};
    return {static_cast<int>(Number(*rect, "x")), static_cast<int>(Number(*rect, "y")),
            static_cast<int>(Number(*rect, "width")), static_cast<int>(Number(*rect, "height"))};
}

// The first view whose member `key` ("app_id", "name") has the value.
std::optional<TSwayView> FindIn(const TJson& node, const char* key, const std::string& value,
                                bool floating)
{
    if (!node.is_object())
        return std::nullopt;
    // Only a node that has an app_id member counts as a view, so a search by "name" passes over a
    // container or workspace of the same name. The member may be null: it then reads as empty, and
    // the view can still be found by its title.
    if (node.contains("app_id") && String(node, key) == value) {
        TSwayView view;
        view.Id = static_cast<long>(Number(node, "id"));
        view.AppId = String(node, "app_id");
        view.Title = String(node, "name");
        view.Floating = floating;
        view.Border = String(node, "border");
        view.Container = Rect(node, "rect");
        const TScreenRect inside = Rect(node, "window_rect");
        // window_rect is relative to the container, so its corner is added to the container's. A
        // container at (100, 50) with a window_rect of (2, 25, 400, 300) has its client area at
        // (102, 75), 400 by 300.
        view.Client = {view.Container.X + inside.X, view.Container.Y + inside.Y, inside.Width,
                       inside.Height};
        return view;
    }
    // Depth first, with tiled children before floating ones; this order decides which view is
    // "first" when several match.
    for (const char* list : {"nodes", "floating_nodes"}) {
        const auto children = node.find(list);
        if (children == node.end() || !children->is_array())
            continue;
        // The flag sticks on the way down: once the search has passed through a "floating_nodes"
        // list, everything below is floating, also what sits in the "nodes" of a floating
        // container.
        for (const TJson& child : *children)
            if (auto view = FindIn(child, key, value, floating || std::string(list) != "nodes"))
                return view;
    }
    return std::nullopt;
}

// sway's tree, parsed; a tree that is not JSON says so.
TJson ParseTree(const std::string& tree)
{
    try {
        return TJson::parse(tree);
    } catch (const TJson::parse_error& e) {
        throw std::runtime_error(std::string("sway's JSON: ") + e.what());
    }
}

// The unprivileged user sway runs as when the harness is root.
constexpr uid_t NobodyId = 65534;

} // namespace

// The command runs through sh, which points its standard output at a pipe; the pipe is drained
// first and the exit status collected after. The other order could hang, since a child that fills
// the pipe blocks until someone reads. Reading and waiting each get the timeout, so a call can
// take longer than one timeout in all.
std::string CaptureOutput(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment,
                          std::chrono::milliseconds timeout)
{
    int out[2];
    // Both ends close on exec, so that another program started meanwhile cannot inherit the write
    // end and hold back the end of file. This child is given out[1] by name below.
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // The child keeps the pipe's write end across exec and makes it its standard output.
    std::vector<std::string> wrapped{"sh", "-c", "exec \"$@\" >&" + std::to_string(out[1]), "sh"};
    // The word after sh's script becomes $0, hence the second "sh"; what follows is "$@", so the
    // arguments need no quoting. With a write end of 5 the script reads: exec "$@" >&5.
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    TChildProcess child(wrapped, {environment, {}, {out[1]}});
    // The parent's own copy of the write end has to go, or read() would never report the end of
    // file after the child has ended.
    close(out[1]);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Counted anew from a fixed deadline on each round, so that output arriving in small
        // pieces does not extend the time allowed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            close(out[0]);
            throw std::runtime_error(argv[0] + " did not end within its time");
        }
        pollfd descriptor{out[0], POLLIN, 0};
        if (poll(&descriptor, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        char buffer[65536];
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means that no write end is open any more. A read error ends the loop too, and the
        // exit status below then decides whether the call succeeds.
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(out[0]);
    // The end of the output is not yet the end of the process: a program can close its standard
    // output and run on.
    const auto status = child.Wait(timeout);
    if (!status)
        throw std::runtime_error(argv[0] + " did not end within its time");
    // The text read so far is dropped here, so a caller gets either the output of a successful run
    // or an exception.
    if (*status != 0)
        throw std::runtime_error(argv[0] + " ended with " + DescribeWaitStatus(*status));
    return text;
}

// KeyboardGlobal fills in Seat and Manager during the constructor's first round trip. They start
// as null so that the constructor can tell what the compositor did not announce.
struct TVirtualKeyboard::TState {
    wl_display* Display{nullptr};
    wl_registry* Registry{nullptr};
    wl_seat* Seat{nullptr};
    zwp_virtual_keyboard_manager_v1* Manager{nullptr};
    zwp_virtual_keyboard_v1* Keyboard{nullptr};
};

namespace {

// Runs once for each global the compositor announces, from inside wl_display_roundtrip; `data` is
// the state given to wl_registry_add_listener. Both interfaces are bound at version 1, which any
// compositor that offers them supports.
void KeyboardGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                    std::uint32_t)
{
    auto* state = static_cast<TVirtualKeyboard::TState*>(data);
    // The first seat wins. Binding a second one would overwrite the pointer and lose the first
    // proxy, which the destructor could then not release.
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !state->Seat)
        state->Seat =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        state->Manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}

// Nothing to do when a global goes away, but libwayland needs a function in the slot of every
// event it may dispatch.
void KeyboardGlobalRemove(void*, wl_registry*, std::uint32_t) {}

// libwayland keeps the address of the listener and not a copy, so the table has to outlive the
// registry; at namespace scope it does.
const wl_registry_listener KeyboardRegistryListener{KeyboardGlobal, KeyboardGlobalRemove};

// The default keymap as text, for the compositor to hand to its clients.
std::string DefaultKeymap()
{
    // Each step runs only if the one before gave something. A failure anywhere ends as empty text,
    // and the single throw comes after everything has been released.
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // With no names given, xkbcommon takes its defaults, which the XKB_DEFAULT_* environment
    // variables can change.
    xkb_keymap* keymap =
        context ? xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS)
                : nullptr;
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    const std::string result = text ? text : "";
    // The text is malloc'ed by xkbcommon and belongs to the caller; free() accepts null.
    std::free(text);
    if (keymap)
        xkb_keymap_unref(keymap);
    if (context)
        xkb_context_unref(context);
    if (result.empty())
        throw std::runtime_error("xkbcommon made no default keymap");
    return result;
}

// Event times in milliseconds, as a real device's: clients tell double clicks by them.
std::uint32_t Milliseconds()
{
    // The cast keeps the low 32 bits, so the time wraps about every 49.7 days. Clients compare
    // event times with each other, so the starting point does not matter.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

} // namespace

TVirtualKeyboard::TVirtualKeyboard(const std::string& socket) : m_state(std::make_unique<TState>())
{
    m_state->Display = wl_display_connect(socket.c_str());
    if (!m_state->Display)
        throw std::runtime_error("cannot connect to the compositor at " + socket);
    m_state->Registry = wl_display_get_registry(m_state->Display);
    wl_registry_add_listener(m_state->Registry, &KeyboardRegistryListener, m_state.get());
    // Globals arrive as events. The round trip sends the registry request and dispatches the
    // answers, so KeyboardGlobal has run for all present globals when it returns.
    wl_display_roundtrip(m_state->Display);
    if (!m_state->Manager || !m_state->Seat)
        throw std::runtime_error("the compositor offers no virtual keyboard or no seat");
    // The protocol wants a keymap on the new keyboard before its first key, so it is sent here in
    // the constructor and Type() can rely on it.
    m_state->Keyboard =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(m_state->Manager, m_state->Seat);
    // The keymap goes as a file, with its terminating zero.
    const std::string keymap = DefaultKeymap();
    const int fd = memfd_create("form1-keymap", MFD_CLOEXEC);
    // A short write counts as a failure too, since the compositor is told the full size.
    if (fd < 0 ||
        write(fd, keymap.c_str(), keymap.size() + 1) != static_cast<ssize_t>(keymap.size() + 1))
        throw std::runtime_error("cannot write the keymap: " + std::string(std::strerror(errno)));
    zwp_virtual_keyboard_v1_keymap(m_state->Keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(keymap.size() + 1));
    // libwayland duplicates a descriptor when it queues the request, so this one can be closed
    // before anything has been sent.
    close(fd);
    // Requests return no result of their own; a refusal arrives as a protocol error, which makes
    // the round trip fail.
    if (wl_display_roundtrip(m_state->Display) < 0)
        throw std::runtime_error("the compositor refused the virtual keyboard");
}

// Objects go before the connection: each destroy call writes a request to the display, so
// disconnecting has to come last.
TVirtualKeyboard::~TVirtualKeyboard()
{
    if (m_state->Keyboard)
        zwp_virtual_keyboard_v1_destroy(m_state->Keyboard);
    if (m_state->Manager)
        zwp_virtual_keyboard_manager_v1_destroy(m_state->Manager);
    if (m_state->Seat)
        wl_seat_destroy(m_state->Seat);
    if (m_state->Registry)
        wl_registry_destroy(m_state->Registry);
    if (m_state->Display)
        wl_display_disconnect(m_state->Display);
}

// Press and release are queued together and one round trip covers both, so the key is held too
// briefly to repeat. `key` goes out as it is, without the offset of 8 that X keycodes have.
void TVirtualKeyboard::Type(unsigned key)
{
    for (const auto state : {WL_KEYBOARD_KEY_STATE_PRESSED, WL_KEYBOARD_KEY_STATE_RELEASED})
        zwp_virtual_keyboard_v1_key(m_state->Keyboard, Milliseconds(), key, state);
    if (wl_display_roundtrip(m_state->Display) < 0)
        throw std::runtime_error("the compositor refused a key of the virtual keyboard");
}

// Width and Height are the extent sent along with each position. They have to match the output's
// size for MoveTo's coordinates to be pixels.
struct TVirtualPointer::TState {
    wl_display* Display{nullptr};
    wl_registry* Registry{nullptr};
    wl_seat* Seat{nullptr};
    zwlr_virtual_pointer_manager_v1* Manager{nullptr};
    zwlr_virtual_pointer_v1* Pointer{nullptr};
    int Width{0}, Height{0};
};

namespace {

// The same as KeyboardGlobal, for the pointer's manager. Each device has a connection of its own
// and therefore binds its own seat proxy.
void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t)
{
    auto* state = static_cast<TVirtualPointer::TState*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !state->Seat)
        state->Seat =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        state->Manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}

void GlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener RegistryListener{Global, GlobalRemove};

} // namespace

TVirtualPointer::TVirtualPointer(const std::string& socket, int outputWidth, int outputHeight)
    : m_state(std::make_unique<TState>())
{
    m_state->Width = outputWidth;
    m_state->Height = outputHeight;
    m_state->Display = wl_display_connect(socket.c_str());
    if (!m_state->Display)
        throw std::runtime_error("cannot connect to the compositor at " + socket);
    m_state->Registry = wl_display_get_registry(m_state->Display);
    wl_registry_add_listener(m_state->Registry, &RegistryListener, m_state.get());
    wl_display_roundtrip(m_state->Display);
    if (!m_state->Manager || !m_state->Seat)
        throw std::runtime_error("the compositor offers no virtual pointer or no seat");
    m_state->Pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(m_state->Manager, m_state->Seat);
    // Sends the request that creates the device and waits for it to be handled, so the seat has
    // its pointer when the constructor returns.
    Sync();
}

TVirtualPointer::~TVirtualPointer()
{
    if (m_state->Pointer)
        zwlr_virtual_pointer_v1_destroy(m_state->Pointer);
    if (m_state->Manager)
        zwlr_virtual_pointer_manager_v1_destroy(m_state->Manager);
    if (m_state->Seat)
        wl_seat_destroy(m_state->Seat);
    if (m_state->Registry)
        wl_registry_destroy(m_state->Registry);
    if (m_state->Display)
        wl_display_disconnect(m_state->Display);
}

// Waits until the compositor has handled everything queued so far. It is also where a protocol
// error or a lost connection shows, since the requests before it report nothing.
void TVirtualPointer::Sync()
{
    if (wl_display_roundtrip(m_state->Display) < 0)
        throw std::runtime_error(
            "the connection to the compositor failed: " +
            std::string(std::strerror(wl_display_get_error(m_state->Display))));
}

// The protocol takes a position as a fraction of an extent: (640, 400) within 1280 by 800 is the
// middle of the output. Its arguments are unsigned, so negative values are raised to 0; -1 would
// otherwise become 4294967295.
void TVirtualPointer::MoveTo(int x, int y)
{
    zwlr_virtual_pointer_v1_motion_absolute(
        m_state->Pointer, Milliseconds(), static_cast<std::uint32_t>(std::max(x, 0)),
        static_cast<std::uint32_t>(std::max(y, 0)), static_cast<std::uint32_t>(m_state->Width),
        static_cast<std::uint32_t>(m_state->Height));
    // The frame closes a group of events that belong together; without it the compositor may hold
    // the motion back.
    zwlr_virtual_pointer_v1_frame(m_state->Pointer);
    Sync();
}

// Only queues the event and its frame, which lets Click send many without waiting for each. The
// caller has to Sync().
void TVirtualPointer::Button(unsigned button, bool pressed)
{
    zwlr_virtual_pointer_v1_button(m_state->Pointer, Milliseconds(), button,
                                   pressed ? WL_POINTER_BUTTON_STATE_PRESSED
                                           : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(m_state->Pointer);
}

void TVirtualPointer::Press(unsigned button)
{
    Button(button, true);
    Sync();
}

void TVirtualPointer::Release(unsigned button)
{
    Button(button, false);
    Sync();
}

// The clicks go out back to back with one round trip at the end. A count of zero or less sends no
// button event.
void TVirtualPointer::Click(unsigned button, int count)
{
    for (int i = 0; i < count; ++i) {
        Button(button, true);
        Button(button, false);
        // True after click 64, 128 and so on. 64 clicks are 256 requests, so long runs are handed
        // over in pieces, without waiting for an answer, rather than piling up until Sync().
        if (i % 64 == 63)
            wl_display_flush(m_state->Display);
    }
    Sync();
}

void TVirtualPointer::Wheel(bool vertical, int steps)
{
    const std::uint32_t axis =
        vertical ? WL_POINTER_AXIS_VERTICAL_SCROLL : WL_POINTER_AXIS_HORIZONTAL_SCROLL;
    zwlr_virtual_pointer_v1_axis_source(m_state->Pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
    zwlr_virtual_pointer_v1_axis_discrete(m_state->Pointer, Milliseconds(), axis,
                                          wl_fixed_from_int(15 * steps), steps);
    zwlr_virtual_pointer_v1_frame(m_state->Pointer);
    Sync();
}

// Writes a configuration into a fresh runtime directory, starts sway there and polls until both of
// its sockets exist and its IPC answers. Only then do the virtual devices connect, as they need
// the Wayland socket found on the way.
TSway::TSway(const std::filesystem::path& logDir, const std::string& name,
             const std::string& config)
    : m_programLog((logDir / (name + "-program.log")).string()),
      m_log((logDir / (name + "-sway.log")).string())
{
    std::filesystem::create_directories(logDir);
    // Logs of an earlier run under the same name are removed, so that what is read later belongs
    // to this one.
    for (const std::string& log : {m_programLog, m_log})
        std::filesystem::remove(log);
    // mkdtemp writes the name it chose over the X's, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/form1-sway.XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    m_runtimeDir = pattern;
    const bool root = geteuid() == 0;
    const std::filesystem::path configFile = m_runtimeDir / "config";
    {
        // The inner block closes the stream, and so flushes the file, before sway is started on
        // it.
        std::ofstream out(configFile);
        out << "xwayland disable\n"
            << "output HEADLESS-1 mode " << OutputWidth << "x" << OutputHeight << " position 0 0\n"
            << config << "\n";
    }
    // sway refuses to run as root: it runs as nobody in a runtime directory that user owns.
    std::vector<std::string> argv{"sway", "--debug", "-c", configFile.string()};
    if (root) {
        for (const auto& entry : {m_runtimeDir, configFile})
            if (chown(entry.c_str(), NobodyId, NobodyId) != 0)
                throw std::runtime_error("cannot give " + entry.string() +
                                         " to nobody: " + std::strerror(errno));
        // setpriv changes the user and then execs sway in its own place, so the process that
        // m_sway watches and signals is sway itself. Clearing the groups drops root's
        // supplementary ones.
        argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(NobodyId),
                                   "--regid=" + std::to_string(NobodyId), "--clear-groups"});
    }
    if (chmod(m_runtimeDir.c_str(), 0700) != 0)
        throw std::runtime_error("cannot make " + m_runtimeDir.string() + " private");
    // The headless backend and the pixman renderer need neither a screen nor a GPU. The entries
    // without "=" unset a variable, so that a desktop around the harness does not leak in.
    m_sway = TChildProcess(
        argv,
        {{"HOME=" + m_runtimeDir.string(), "XDG_RUNTIME_DIR=" + m_runtimeDir.string(),
          "WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1",
          "WLR_HEADLESS_OUTPUTS=1", "WAYLAND_DISPLAY", "DISPLAY", "SWAYSOCK", "XDG_CONFIG_HOME"},
         m_log,
         {}});
    // The condition also holds when sway has died, which ends the wait at once and not after 30 s;
    // the check below tells the two outcomes apart.
    const bool up = PollUntil(
        [&] {
            if (!m_sway.Running())
                return true;
            // sway picks the socket names itself, so they are looked up: "wayland-1" is taken,
            // while "wayland-1.lock" beside it is not a socket.
            for (const auto& entry : std::filesystem::directory_iterator(m_runtimeDir)) {
                const std::string file = entry.path().filename().string();
                if (file.starts_with("wayland-") && !file.ends_with(".lock"))
                    m_socket = entry.path().string();
                else if (file.starts_with("sway-ipc.") && file.ends_with(".sock"))
                    m_ipcSocket = entry.path().string();
            }
            if (m_socket.empty() || m_ipcSocket.empty())
                return false;
            try {
                // A socket's file can exist before sway serves it. An answer to this harmless
                // query shows that it does, and a failure just means another try.
                Message({"-t", "get_version"});
                return true;
            } catch (const std::exception&) {
                return false;
            }
        },
        30s, 20ms);
    if (!up || !m_sway.Running())
        throw std::runtime_error("sway did not come up within 30 s; see " + m_log);
    m_pointer = std::make_unique<TVirtualPointer>(m_socket, OutputWidth, OutputHeight);
    // Before any program starts, so that its seat has a keyboard from the first.
    m_keyboard = std::make_unique<TVirtualKeyboard>(m_socket);
    // Parked in the corner, off every window.
    m_pointer->MoveTo(OutputWidth - 1, OutputHeight - 1);
}

// The devices disconnect while the compositor still runs, and the runtime directory goes only
// after sway has been stopped. The error_code form keeps remove_all from throwing out of a
// destructor.
TSway::~TSway()
{
    m_keyboard.reset();
    m_pointer.reset();
    m_sway.Stop(SIGTERM, 5s);
    std::error_code ignored;
    std::filesystem::remove_all(m_runtimeDir, ignored);
}

// SIGKILL leaves sway no chance to close its clients in order, so they see their connection break.
// Pointer() and Keyboard() must not be used afterwards; the runtime directory stays until the
// destructor.
void TSway::Kill()
{
    m_keyboard.reset();
    m_pointer.reset();
    m_sway.Stop(SIGKILL, 5s);
}

TChildProcess TSway::Start(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment) const
{
    std::vector<std::string> env = environment;
    // What `environment` names itself, it sets.
    for (const std::string& fallback : {"WAYLAND_DISPLAY=" + m_socket, std::string("DISPLAY")}) {
        // "DISPLAY" has no "=", so find() gives npos and substr() keeps the whole string as the
        // name.
        const std::string name = fallback.substr(0, fallback.find('='));
        // An entry counts as naming the variable when it is the bare name or starts with the name
        // and "=", so "DISPLAY_X=1" does not stand in for "DISPLAY".
        if (std::ranges::none_of(
                env, [&](const std::string& e) { return e == name || e.starts_with(name + "="); }))
            env.push_back(fallback);
    }
    return TChildProcess(argv, {env, m_programLog, {}});
}

// The socket is passed outright, so the message reaches this sway whatever SWAYSOCK says in the
// harness's environment.
std::string TSway::Message(const std::vector<std::string>& args) const
{
    std::vector<std::string> argv{"swaymsg", "-s", m_ipcSocket};
    argv.insert(argv.end(), args.begin(), args.end());
    return CaptureOutput(argv, {}, 10s);
}

// Each call runs swaymsg and parses the whole tree anew; a view is a snapshot and does not follow
// the window.
std::optional<TSwayView> TSway::FindView(const std::string& appId) const
{
    const std::string tree = Message({"-r", "-t", "get_tree"});
    return FindIn(ParseTree(tree), "app_id", appId, false);
}

std::optional<TSwayView> TSway::FindViewTitled(const std::string& title) const
{
    const std::string tree = Message({"-r", "-t", "get_tree"});
    return FindIn(ParseTree(tree), "name", title, false);
}

// A client width of zero means the view has no usable size yet. After a timeout the last reading
// is returned as it is, so the result can be empty or still of zero width.
std::optional<TSwayView> TSway::WaitForView(const std::string& appId,
                                            std::chrono::milliseconds timeout) const
{
    std::optional<TSwayView> view;
    PollUntil(
        [&] {
            view = FindView(appId);
            return view && view->Client.Width > 0;
        },
        timeout, 20ms);
    return view;
}

// Compares each reading with the one before, 50 ms apart, so at least two are needed. A reading
// without the view resets the comparison. Unlike WaitForView, a timeout gives nothing, even if the
// view was seen moving.
std::optional<TSwayView> TSway::WaitForStillView(const std::string& appId,
                                                 std::chrono::milliseconds timeout) const
{
    std::optional<TSwayView> last, still;
    PollUntil(
        [&] {
            const auto view = FindView(appId);
            if (view && last && view->Client == last->Client &&
                view->Container == last->Container && view->Client.Width > 0)
                still = view;
            last = view;
            return still.has_value();
        },
        timeout, std::chrono::milliseconds(50));
    return still;
}

// grim writes a binary PPM to standard output, which is parsed here. For a rectangle at (10, 20)
// of 300 by 200 the geometry is "10,20 300x200".
TImage TSway::Grab(const TScreenRect& rect) const
{
    const std::string geometry = std::to_string(rect.X) + "," + std::to_string(rect.Y) + " " +
                                 std::to_string(rect.Width) + "x" + std::to_string(rect.Height);
    std::string ppm;
    try {
        ppm = CaptureOutput({"grim", "-t", "ppm", "-g", geometry, "-"},
                            {"WAYLAND_DISPLAY=" + m_socket}, 10s);
    } catch (const std::exception&) {
        return {};
    }
    // "P6\n<w> <h>\n255\n" and the pixels, three bytes each.
    std::size_t at = 0;
    // Reads the next decimal number of the header and leaves `at` just behind its last digit. It
    // gives 0 when there is none, so a header cut short fails the test of the maximum below.
    auto field = [&]() -> int {
        while (at < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[at])))
            ++at;
        int value = 0;
        while (at < ppm.size() && std::isdigit(static_cast<unsigned char>(ppm[at])))
            value = value * 10 + (ppm[at++] - '0');
        return value;
    };
    if (ppm.compare(0, 2, "P6") != 0)
        return {};
    at = 2;
    TImage image;
    image.Width = field();
    image.Height = field();
    const int maximum = field();
    // Exactly one whitespace byte separates the header from the pixels. Skipping more would eat
    // pixel bytes that happen to have the value of a space or a newline.
    ++at;
    const std::size_t count =
        static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height);
    // 300 by 200 makes 60000 pixels, so 180000 bytes have to follow the header; with fewer, the
    // loop would read past the end.
    if (maximum != 255 || ppm.size() < at + count * 3)
        return {};
    image.Pixels.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(ppm.data() + at + i * 3);
        // Red lands in the lowest byte: the bytes FF 80 00 become 0x000080FF.
        image.Pixels[i] =
            std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
    }
    return image;
}

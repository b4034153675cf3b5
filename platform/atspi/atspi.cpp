// The AT-SPI2 bridge's life: the status watch, the accessibility bus, the objects' bookkeeping,
// events and keys.
#include "platform/atspi/atspi.h"
#include "platform/atspi/sdbus_loader.h"

#include "platform/forms.h"
#include "platform/linux/xkbcommon.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <optional>
#include <unistd.h>
#include <variant>

namespace {

constexpr const char* RootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* ObjectPrefix = "/org/a11y/atspi/accessible/";
constexpr const char* NullPath = "/org/a11y/atspi/null";
constexpr const char* RegistryName = "org.a11y.atspi.Registry";
constexpr const char* LauncherName = "org.a11y.Bus";
constexpr const char* LauncherPath = "/org/a11y/bus";
constexpr const char* EventObject = "org.a11y.atspi.Event.Object";
constexpr const char* EventWindow = "org.a11y.atspi.Event.Window";
constexpr const char* BusDaemon = "org.freedesktop.DBus";

constexpr std::uint64_t StatusTimeoutUs = 5'000'000;
// A screen reader answers a key at once or not at all; the program acts on no key, so nothing
// waits for the answer either way.
constexpr std::uint64_t KeyTimeoutUs = 1'000'000;
// At most this many messages per bus and wake, so that a flood of calls cannot starve the
// window; sd-bus asks for an immediate wake while more are queued.
constexpr int MessagesPerDispatch = 64;
// Answers waiting to be written past which no more calls are taken until the bus reads them: a
// client that sends calls without reading the answers fills the bus daemon's queues, and a bus
// daemon that reads slowly or not at all leaves them in the socket, not in the program.
constexpr std::uint64_t WriteBacklog = 64;

// What an event carries as its "any data".
using TAnyData = std::variant<int, std::string, TAtspiReference>;

int AppendAnyData(sd_bus_message* message, const TAnyData& any)
{
    if (const int* number = std::get_if<int>(&any))
        return sdbus::message_append(message, "v", "i", *number);
    if (const std::string* text = std::get_if<std::string>(&any))
        return sdbus::message_append(message, "v", "s", text->c_str());
    const auto& reference = std::get<TAtspiReference>(any);
    return sdbus::message_append(message, "v", "(so)", reference.Name.c_str(),
                                 reference.Path.c_str());
}

// An event as AT-SPI2 clients expect it: (detail, detail1, detail2, any data, properties).
// A signal that cannot be sent is dropped: the connection's failure shows in the next Dispatch.
void Emit(sd_bus* bus, const std::string& path, const char* interface, const char* member,
          const char* detail, int detail1, int detail2, const TAnyData& any)
{
    sd_bus_message* signal = nullptr;
    int r = sdbus::message_new_signal(bus, &signal, path.c_str(), interface, member);
    if (r >= 0)
        r = sdbus::message_append(signal, "sii", detail, detail1, detail2);
    if (r >= 0)
        r = AppendAnyData(signal, any);
    if (r >= 0)
        r = sdbus::message_append(signal, "a{sv}", 0);
    if (r >= 0)
        sdbus::send(bus, signal, nullptr);
    sdbus::message_unref(signal);
}

int TimeoutMs(sd_bus* bus)
{
    std::uint64_t until = 0;
    if (sdbus::get_timeout(bus, &until) < 0 || until == UINT64_MAX)
        return -1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
                                static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
    if (until <= nowUs)
        return 0;
    const std::uint64_t ms = (until - nowUs + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void Lower(int& timeoutMs, int candidate)
{
    if (candidate >= 0 && (timeoutMs < 0 || candidate < timeoutMs))
        timeoutMs = candidate;
}

std::string ErrorText(sd_bus_message* reply)
{
    const sd_bus_error* error = sdbus::message_get_error(reply);
    if (!error)
        return "no reply";
    return error->message ? error->message : error->name ? error->name : "unknown error";
}

// Whether an a{sv} of org.a11y.Status says that assistive technology is on. Leaves the message
// after the array.
bool StatusSaysEnabled(sd_bus_message* message)
{
    bool enabled = false;
    if (sdbus::message_enter_container(message, 'a', "{sv}") < 0)
        return false;
    while (sdbus::message_enter_container(message, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sdbus::message_read(message, "s", &name) < 0)
            return enabled;
        int value = 0;
        if ((std::strcmp(name, "IsEnabled") == 0 ||
             std::strcmp(name, "ScreenReaderEnabled") == 0) &&
            sdbus::message_read(message, "v", "b", &value) >= 0) {
            enabled = enabled || value != 0;
        } else if (sdbus::message_skip(message, "v") < 0) {
            return enabled;
        }
        sdbus::message_exit_container(message);
    }
    sdbus::message_exit_container(message);
    return enabled;
}

int IgnoreReply(sd_bus_message*, void*, sd_bus_error*)
{
    return 0;
}

// Key text that a screen reader may speak as typed: none for control characters.
bool IsText(const std::string& text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

// What the key types, or for a key that types no text its keysym's name ("Return", "F1"), as
// toolkits pass keys on.
std::string KeyString(const TAccessibleKey& event)
{
    if (IsText(event.Text))
        return event.Text;
    char name[64] = {};
    if (!event.Keysym || !XkbCommonMissing().empty() ||
        XkbCommon().keysym_get_name(static_cast<xkb_keysym_t>(event.Keysym), name, sizeof name) <=
            0)
        return "";
    return name;
}

// Whether a signal comes from the connection that owns it. sd-bus hands a handler every signal
// that matches, those sent to this connection alone by any client included, whatever the match
// rule's sender says.
bool SentBy(sd_bus_message* signal, const std::string& owner)
{
    const char* sender = sdbus::message_get_sender(signal);
    return sender && !owner.empty() && owner == sender;
}

} // namespace

TAtspiBridge::TAtspiBridge(void (*diagnostic)(const std::string& line), std::string applicationName)
    : m_diagnostic(diagnostic), m_applicationName(std::move(applicationName))
{
    m_root.Kind = TAtspiNode::TKind::Root;
    m_root.Bridge = this;
    m_root.Path = RootPath;
}

TAtspiBridge::~TAtspiBridge()
{
    // Closed without flushing: flushing could wait on a peer that does not read.
    if (m_bus)
        sdbus::close_unref(m_bus);
    if (m_session)
        sdbus::close_unref(m_session);
}

// A connection's descriptors: the accessibility bus's reads through the inflow and writes to
// the bus's own socket, so that sd-bus has no one descriptor to tell (sd_bus_get_fd refuses).
TAtspiBridge::TEnds TAtspiBridge::EndsOf(sd_bus* bus) const
{
    if (bus == m_bus && m_inflow)
        return {m_inflow->ReadEnd(), m_inflow->WriteEnd()};
    const int fd = sdbus::get_fd(bus);
    return {fd, fd};
}

void TAtspiBridge::AddPollDescriptors(std::vector<pollfd>& descriptors, int& timeoutMs)
{
    for (sd_bus* bus : {m_session, m_bus}) {
        if (!bus)
            continue;
        const TEnds ends = EndsOf(bus);
        const int events = sdbus::get_events(bus);
        if (ends.In < 0 || ends.Out < 0 || events < 0) {
            Lower(timeoutMs, 0); // Dispatch finds out what is wrong and drops the connection
            continue;
        }
        if (Backlogged(bus)) {
            // Woken when the bus reads again, neither for calls waiting to be read nor for
            // sd-bus's deadlines, which say "now" while a call waits: its replies' timeouts are
            // seen once the answers have gone out.
            descriptors.push_back({ends.Out, POLLOUT, 0});
            continue;
        }
        const short in = events & POLLIN, out = events & POLLOUT;
        if (ends.In == ends.Out) {
            if (in | out)
                descriptors.push_back({ends.In, static_cast<short>(in | out), 0});
        } else {
            if (in)
                descriptors.push_back({ends.In, POLLIN, 0});
            if (out)
                descriptors.push_back({ends.Out, POLLOUT, 0});
        }
        Lower(timeoutMs, TimeoutMs(bus));
    }
    // What the bus sends is read on into the inflow's own buffer, which is bounded, whatever
    // sd-bus takes.
    if (m_inflow)
        m_inflow->AddPollDescriptors(descriptors);
    if (!m_actions.empty())
        Lower(timeoutMs, 0);
}

bool TAtspiBridge::Backlogged(sd_bus* bus)
{
    std::uint64_t unwritten = 0;
    return sdbus::get_n_queued_write(bus, &unwritten) >= 0 && unwritten > WriteBacklog;
}

void TAtspiBridge::Dispatch()
{
    if (m_session) {
        ProcessMessages(m_session, m_sessionDead, false);
        if (m_sessionDead || sdbus::is_open(m_session) <= 0)
            DropSessionBus();
    }
    if (m_bus) {
        if (m_inflow)
            m_inflow->Pump();
        ProcessMessages(m_bus, m_busDead, true);
        if (m_bus && (m_busDead || sdbus::is_open(m_bus) <= 0))
            DropAccessibilityBus();
    }
    RunActions();
    ReturnMemory();
}

// While the answers back up, sd-bus is run only when its socket takes more: it writes before it
// reads, and returns once it has written, so no new call is read until the backlog has gone.
void TAtspiBridge::ProcessMessages(sd_bus* bus, bool& dead, bool runActions)
{
    int processed = 0;
    while (processed < MessagesPerDispatch && !dead) {
        if (Backlogged(bus)) {
            pollfd out{EndsOf(bus).Out, POLLOUT, 0};
            if (out.fd >= 0 && poll(&out, 1, 0) == 0)
                break;
        }
        const int r = sdbus::process(bus, nullptr);
        // Straight after the message that asked for them, before the next one is read: a
        // client that reads the state after its DoAction has been answered sees the result.
        if (runActions)
            RunActions();
        if (r < 0)
            dead = true;
        if (r <= 0)
            break;
        ++processed;
    }
    if (processed == MessagesPerDispatch)
        m_busy = true;
}

// After a flood of calls, once every queue is empty again, the heap's free pages go back to the
// system: otherwise any client could leave the program as large as its biggest flood made it.
void TAtspiBridge::ReturnMemory()
{
    if (!m_busy)
        return;
    for (sd_bus* bus : {m_session, m_bus}) {
        std::uint64_t unread = 0, unwritten = 0;
        if (bus && ((sdbus::get_n_queued_read(bus, &unread) >= 0 && unread > 0) ||
                    (sdbus::get_n_queued_write(bus, &unwritten) >= 0 && unwritten > 0)))
            return;
    }
    m_busy = false;
    malloc_trim(0);
}

void TAtspiBridge::WindowShown(TAccessibleWindow& window)
{
    if (EntryOf(window))
        return;
    auto entry = std::make_unique<TWindowEntry>();
    entry->Window = &window;
    entry->Frame.Kind = TAtspiNode::TKind::Frame;
    entry->Frame.Bridge = this;
    entry->Frame.Window = &window;
    entry->Frame.Path = ObjectPrefix + std::string("form") + std::to_string(m_nextWindowNumber++);
    m_nodes[entry->Frame.Path] = &entry->Frame;
    EnsureWidgetNodes(*entry);
    m_windows.push_back(std::move(entry));
    if (Exporting()) {
        const TAtspiNode& frame = m_windows.back()->Frame;
        EmitChildrenChanged("add", m_windows.size() - 1, frame);
        EmitWindowEvent(frame, "Create");
    }
}

void TAtspiBridge::WindowGone(TAccessibleWindow& window)
{
    for (std::size_t i = 0; i < m_windows.size(); ++i) {
        TWindowEntry& entry = *m_windows[i];
        if (entry.Window != &window)
            continue;
        if (Exporting()) {
            EmitStateChanged(entry.Frame, "defunct", true);
            EmitWindowEvent(entry.Frame, "Destroy");
            EmitChildrenChanged("remove", i, entry.Frame);
        }
        for (const auto& widget : entry.Widgets)
            m_nodes.erase(widget->Path);
        m_nodes.erase(entry.Frame.Path);
        m_windows.erase(m_windows.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

void TAtspiBridge::WidgetStateChanged(TAccessibleWindow& window, std::size_t index)
{
    TWindowEntry* entry = EntryOf(window);
    if (!entry || !Exporting())
        return;
    EnsureWidgetNodes(*entry);
    const TDrawnWidget* widget = window.Form().Widget(index);
    if (!widget || index >= entry->Widgets.size())
        return;
    EmitStateChanged(*entry->Widgets[index], "pressed", widget->Describe().Pressed);
}

void TAtspiBridge::ActiveChanged(TAccessibleWindow& window, bool active)
{
    const TWindowEntry* entry = EntryOf(window);
    if (!entry || !Exporting())
        return;
    EmitStateChanged(entry->Frame, "active", active);
    EmitWindowEvent(entry->Frame, active ? "Activate" : "Deactivate");
}

void TAtspiBridge::KeyEvent(TAccessibleWindow&, const TAccessibleKey& event)
{
    if (!Exporting() || !m_embedded)
        return;
    sd_bus_message* call = nullptr;
    int r = sdbus::message_new_method_call(
        m_bus, &call, RegistryName, "/org/a11y/atspi/registry/deviceeventcontroller",
        "org.a11y.atspi.DeviceEventController", "NotifyListenersSync");
    // (type: pressed 0, released 1; id: the keysym; hardware code; modifiers; time; text; is it
    // text). The registry's controller takes the codes and modifiers as 16-bit numbers, whatever
    // its introspection data says; xkb keycodes and core modifier masks fit them. Times wrap as
    // the 32-bit field does.
    if (r >= 0)
        r = sdbus::message_append(
            call, "(uinnisb)", event.Pressed ? 0u : 1u, static_cast<std::int32_t>(event.Keysym),
            static_cast<std::int16_t>(event.Keycode), static_cast<std::int16_t>(event.Modifiers),
            static_cast<std::int32_t>(event.Time), KeyString(event).c_str(),
            IsText(event.Text) ? 1 : 0);
    if (r >= 0)
        sdbus::call_async(m_bus, nullptr, call, IgnoreReply, nullptr, KeyTimeoutUs);
    sdbus::message_unref(call);
}

void TAtspiBridge::FirstFrameShown()
{
    if (m_started)
        return;
    m_started = true;
    const char* setting = std::getenv("FORM1_ACCESSIBILITY");
    const std::string value = setting ? setting : "";
    if (value == "0")
        m_mode = TMode::Off;
    else if (value == "1")
        m_mode = TMode::Forced;
    else if (!value.empty())
        m_diagnostic("FORM1_ACCESSIBILITY is \"" + value +
                     "\"; it takes 1 (start the accessibility bridge) or 0 (never start it). "
                     "The desktop's accessibility setting decides.");
    if (m_mode != TMode::Off)
        StartStatusWatch();
}

namespace {

// Where sd-bus looks for the session bus: $DBUS_SESSION_BUS_ADDRESS, else the socket "bus" in
// $XDG_RUNTIME_DIR. Without either there is nothing to connect to, and libsystemd need not be
// loaded to find that out.
std::optional<std::string> NoSessionBus()
{
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        return std::nullopt;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return "neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set";
    const std::string socket = std::string(runtime) + "/bus";
    if (access(socket.c_str(), F_OK) != 0)
        return socket + ": " + std::strerror(errno);
    return std::nullopt;
}

} // namespace

void TAtspiBridge::StartStatusWatch()
{
    // Without a session bus there is no desktop to be accessible on: say nothing, unless the
    // user asked for accessibility.
    const auto noSessionBus = [&](const std::string& why) {
        if (m_mode == TMode::Forced)
            m_diagnostic("FORM1_ACCESSIBILITY is 1, but there is no session bus to find the "
                         "accessibility bus on: " +
                         why);
    };
    if (const auto why = NoSessionBus()) {
        noSessionBus(*why);
        return;
    }
    if (const std::string& error = SdBusLoadError(); !error.empty()) {
        m_diagnostic("Accessibility is not available: " + error);
        return;
    }
    sd_bus* session = nullptr;
    const int r = sdbus::open_user(&session);
    if (r < 0) {
        noSessionBus(std::strerror(-r));
        sdbus::unref(session);
        return;
    }
    m_session = session;
    sdbus::set_exit_on_disconnect(m_session, 0);
    // The bus routes by the launcher's name whoever owns it, even one that comes later.
    sdbus::match_signal_async(m_session, nullptr, LauncherName, LauncherPath,
                              "org.freedesktop.DBus.Properties", "PropertiesChanged",
                              OnStatusChanged, nullptr, this);
    sdbus::add_match_async(m_session, nullptr,
                           "type='signal',sender='org.freedesktop.DBus',"
                           "path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
                           "member='NameOwnerChanged',arg0='org.a11y.Bus'",
                           OnBusOwnerChanged, nullptr, this);
    if (m_mode == TMode::Forced)
        RequestAddress();
    else
        QueryStatus();
}

// Asked without starting the launcher: a desktop with assistive technology has it running, and
// one without should not get it because of this program.
void TAtspiBridge::QueryStatus()
{
    if (!m_session || m_bus)
        return;
    sd_bus_message* call = nullptr;
    int r = sdbus::message_new_method_call(m_session, &call, LauncherName, LauncherPath,
                                           "org.freedesktop.DBus.Properties", "GetAll");
    if (r >= 0)
        r = sdbus::message_append(call, "s", "org.a11y.Status");
    if (r >= 0)
        r = sdbus::message_set_auto_start(call, 0);
    if (r >= 0)
        sdbus::call_async(m_session, nullptr, call, OnStatus, this, StatusTimeoutUs);
    sdbus::message_unref(call);
}

int TAtspiBridge::OnStatus(sd_bus_message* reply, void* self, sd_bus_error*)
{
    auto& bridge = *static_cast<TAtspiBridge*>(self);
    // An error means no launcher (yet): its arrival is watched.
    if (sdbus::message_is_method_error(reply, nullptr))
        return 0;
    // The launcher's status signals are believed from the connection that answered for it.
    if (const char* sender = sdbus::message_get_sender(reply))
        bridge.m_launcherOwner = sender;
    if (StatusSaysEnabled(reply))
        bridge.RequestAddress();
    return 0;
}

int TAtspiBridge::OnStatusChanged(sd_bus_message* signal, void* self, sd_bus_error*)
{
    auto& bridge = *static_cast<TAtspiBridge*>(self);
    if (!SentBy(signal, bridge.m_launcherOwner))
        return 0;
    const char* interface = nullptr;
    if (sdbus::message_read(signal, "s", &interface) < 0 ||
        std::strcmp(interface, "org.a11y.Status") != 0)
        return 0;
    if (StatusSaysEnabled(signal)) {
        bridge.RequestAddress();
        return 0;
    }
    // Properties named as changed without their values: ask for them.
    if (sdbus::message_enter_container(signal, 'a', "s") > 0 &&
        !sdbus::message_at_end(signal, false))
        bridge.QueryStatus();
    return 0;
}

int TAtspiBridge::OnBusOwnerChanged(sd_bus_message* signal, void* self, sd_bus_error*)
{
    auto& bridge = *static_cast<TAtspiBridge*>(self);
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (!SentBy(signal, BusDaemon) ||
        sdbus::message_read(signal, "sss", &name, &before, &after) < 0)
        return 0;
    bridge.m_launcherOwner = after;
    if (!*after)
        return 0;
    if (bridge.m_mode == TMode::Forced)
        bridge.RequestAddress();
    else
        bridge.QueryStatus();
    return 0;
}

void TAtspiBridge::RequestAddress()
{
    if (!m_session || m_bus || m_addressPending)
        return;
    const int r = sdbus::call_method_async(m_session, nullptr, LauncherName, LauncherPath,
                                           "org.a11y.Bus", "GetAddress", OnAddress, this, "");
    m_addressPending = r >= 0;
}

int TAtspiBridge::OnAddress(sd_bus_message* reply, void* self, sd_bus_error*)
{
    auto& bridge = *static_cast<TAtspiBridge*>(self);
    bridge.m_addressPending = false;
    const char* address = nullptr;
    if (sdbus::message_is_method_error(reply, nullptr)) {
        bridge.m_diagnostic("The accessibility bus's address is not available: " +
                            ErrorText(reply));
        return 0;
    }
    if (sdbus::message_read(reply, "s", &address) < 0 || !*address) {
        bridge.m_diagnostic("The accessibility bus launcher gave no address");
        return 0;
    }
    bridge.ConnectAccessibilityBus(address);
    return 0;
}

void TAtspiBridge::ConnectAccessibilityBus(const std::string& address)
{
    if (m_bus)
        return;
    sd_bus* bus = nullptr;
    int r = sdbus::new_connection(&bus);
    // Through the inflow where the address is a local socket's, as the bus launcher's is.
    auto inflow = std::make_unique<TAtspiInflow>();
    if (r >= 0 && inflow->Connect(address)) {
        r = sdbus::set_fd(bus, inflow->ReadEnd(), inflow->WriteEnd());
        if (r >= 0)
            inflow->HandedOver();
        // No descriptors pass through the inflow; AT-SPI2 sends none.
        if (r >= 0)
            r = sdbus::negotiate_fds(bus, 0);
    } else if (r >= 0) {
        inflow.reset();
        r = sdbus::set_address(bus, address.c_str());
    }
    if (r >= 0)
        r = sdbus::set_bus_client(bus, 1);
    if (r >= 0)
        r = sdbus::set_exit_on_disconnect(bus, 0);
    if (r >= 0)
        r = sdbus::start(bus);
    if (r >= 0)
        r = ExportAtspiObjects(bus, *this);
    // The match's reply comes after the bus's greeting, so the connection's unique name is known
    // without waiting for it: that is when the root is embedded.
    if (r >= 0)
        r = sdbus::add_match_async(bus, nullptr,
                                   "type='signal',sender='org.freedesktop.DBus',"
                                   "path='/org/freedesktop/DBus',"
                                   "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                   "arg0='org.a11y.atspi.Registry'",
                                   OnRegistryOwnerChanged, OnEmbedReady, this);
    if (r < 0) {
        m_diagnostic("Cannot connect to the accessibility bus at " + address + ": " +
                     std::strerror(-r));
        sdbus::close_unref(bus);
        return;
    }
    m_bus = bus;
    m_inflow = std::move(inflow);
    m_busDead = false;
    m_embedPending = false;
    m_embedded = false;
}

int TAtspiBridge::OnEmbedReady(sd_bus_message*, void* self, sd_bus_error*)
{
    static_cast<TAtspiBridge*>(self)->Embed();
    return 0;
}

int TAtspiBridge::OnRegistryOwnerChanged(sd_bus_message* signal, void* self, sd_bus_error*)
{
    auto& bridge = *static_cast<TAtspiBridge*>(self);
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (!SentBy(signal, BusDaemon) ||
        sdbus::message_read(signal, "sss", &name, &before, &after) < 0)
        return 0;
    // A registry that starts while the first embedding is on its way (it is started by that
    // call) gets that call; one that replaces a registry gone away is told afresh.
    if (!*after)
        bridge.m_embedded = false;
    else if (!bridge.m_embedPending)
        bridge.Embed();
    return 0;
}

void TAtspiBridge::Embed()
{
    const char* unique = nullptr;
    if (!m_bus || m_embedPending || sdbus::is_ready(m_bus) <= 0 ||
        sdbus::get_unique_name(m_bus, &unique) < 0)
        return;
    const int r =
        sdbus::call_method_async(m_bus, nullptr, RegistryName, RootPath, "org.a11y.atspi.Socket",
                                 "Embed", OnEmbedded, this, "(so)", unique, RootPath);
    m_embedPending = r >= 0;
}

int TAtspiBridge::OnEmbedded(sd_bus_message* reply, void* self, sd_bus_error*)
{
    auto& bridge = *static_cast<TAtspiBridge*>(self);
    bridge.m_embedPending = false;
    const char *name = nullptr, *path = nullptr;
    if (sdbus::message_is_method_error(reply, nullptr)) {
        bridge.m_diagnostic("The accessibility registry did not take the application: " +
                            ErrorText(reply));
        return 0;
    }
    if (sdbus::message_read(reply, "(so)", &name, &path) < 0) {
        bridge.m_diagnostic("The accessibility registry answered the embedding with no desktop");
        return 0;
    }
    bridge.m_desktop = {name, path};
    bridge.m_embedded = true;
    // A screen reader that starts after the window got the focus learns of it now.
    for (const auto& entry : bridge.m_windows)
        if (entry->Window->Active())
            bridge.ActiveChanged(*entry->Window, true);
    return 0;
}

void TAtspiBridge::DropAccessibilityBus()
{
    sdbus::close_unref(m_bus);
    m_bus = nullptr;
    m_inflow.reset();
    m_busDead = false;
    m_embedPending = false;
    m_embedded = false;
    m_desktop = {};
    m_actions.clear();
    // Connected again when the status or the launcher changes, never in a loop of attempts.
}

void TAtspiBridge::DropSessionBus()
{
    sdbus::close_unref(m_session);
    m_session = nullptr;
    m_sessionDead = false;
    m_addressPending = false;
}

bool TAtspiBridge::Exporting() const
{
    return m_bus && !m_busDead;
}

void TAtspiBridge::RunActions()
{
    if (m_actions.empty())
        return;
    const std::vector<TAction> actions = std::move(m_actions);
    m_actions.clear();
    for (const TAction& action : actions) {
        // The window may have gone, or the widget left its form, since the call was answered.
        const TAtspiNode* node = Node(action.Path.c_str());
        if (node && node->Kind == TAtspiNode::TKind::Widget && node->Window->Enabled())
            node->Window->Form().DoDefaultAction(node->Index);
    }
}

bool TAtspiBridge::QueueAction(const TAtspiNode& widget)
{
    if (!widget.Window->Enabled())
        return false;
    m_actions.push_back({widget.Path});
    return true;
}

TAtspiBridge::TWindowEntry* TAtspiBridge::EntryOf(const TAccessibleWindow& window)
{
    for (const auto& entry : m_windows)
        if (entry->Window == &window)
            return entry.get();
    return nullptr;
}

void TAtspiBridge::EnsureWidgetNodes(TWindowEntry& entry)
{
    const std::size_t count = entry.Window->Form().WidgetCount();
    while (entry.Widgets.size() < count) {
        auto node = std::make_unique<TAtspiNode>();
        node->Kind = TAtspiNode::TKind::Widget;
        node->Bridge = this;
        node->Window = entry.Window;
        node->Index = entry.Widgets.size();
        node->Path = entry.Frame.Path + "_" + std::to_string(node->Index);
        m_nodes[node->Path] = node.get();
        entry.Widgets.push_back(std::move(node));
    }
}

TAtspiNode* TAtspiBridge::Node(const char* path)
{
    if (std::strcmp(path, RootPath) == 0)
        return &m_root;
    const auto found = m_nodes.find(path);
    if (found == m_nodes.end())
        return nullptr;
    TAtspiNode* node = found->second;
    if (node->Kind == TAtspiNode::TKind::Widget && !node->Window->Form().Widget(node->Index))
        return nullptr;
    return node;
}

TAtspiReference TAtspiBridge::Reference(const TAtspiNode& node) const
{
    const char* unique = nullptr;
    if (m_bus && sdbus::is_ready(m_bus) > 0)
        sdbus::get_unique_name(m_bus, &unique);
    return {unique ? unique : "", node.Path};
}

TAtspiReference TAtspiBridge::NullReference() const
{
    TAtspiReference reference = Reference(m_root);
    reference.Path = NullPath;
    return reference;
}

TAtspiReference TAtspiBridge::Desktop() const
{
    return m_embedded ? m_desktop : NullReference();
}

std::vector<const TAtspiNode*> TAtspiBridge::Frames() const
{
    std::vector<const TAtspiNode*> frames;
    for (const auto& entry : m_windows)
        frames.push_back(&entry->Frame);
    return frames;
}

std::vector<const TAtspiNode*> TAtspiBridge::Widgets(const TAtspiNode& frame)
{
    std::vector<const TAtspiNode*> children;
    TWindowEntry* entry = EntryOf(*frame.Window);
    if (!entry)
        return children;
    EnsureWidgetNodes(*entry);
    const std::size_t count = frame.Window->Form().WidgetCount();
    for (std::size_t i = count; i-- > 0;)
        children.push_back(entry->Widgets[i].get());
    return children;
}

const TAtspiNode* TAtspiBridge::WidgetNode(const TAtspiNode& frame, std::size_t index)
{
    TWindowEntry* entry = EntryOf(*frame.Window);
    if (!entry || index >= frame.Window->Form().WidgetCount())
        return nullptr;
    EnsureWidgetNodes(*entry);
    return entry->Widgets[index].get();
}

const TAtspiNode* TAtspiBridge::FrameOf(const TAtspiNode& widget) const
{
    for (const auto& entry : m_windows)
        if (entry->Window == widget.Window)
            return &entry->Frame;
    return nullptr;
}

void TAtspiBridge::EmitStateChanged(const TAtspiNode& node, const char* state, bool on)
{
    Emit(m_bus, node.Path, EventObject, "StateChanged", state, on ? 1 : 0, 0, 0);
}

void TAtspiBridge::EmitChildrenChanged(const char* change, std::size_t index,
                                       const TAtspiNode& child)
{
    Emit(m_bus, m_root.Path, EventObject, "ChildrenChanged", change, static_cast<int>(index), 0,
         Reference(child));
}

void TAtspiBridge::EmitWindowEvent(const TAtspiNode& frame, const char* member)
{
    Emit(m_bus, frame.Path, EventWindow, member, "", 0, 0, frame.Window->Title());
}

std::unique_ptr<TAccessibilityBridge>
CreateAccessibilityBridge(void (*diagnostic)(const std::string& line),
                          const std::string& applicationName)
{
    return std::make_unique<TAtspiBridge>(diagnostic, applicationName);
}

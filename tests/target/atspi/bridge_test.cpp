// Target tests of the AT-SPI2 bridge alone: a fake window with two fake widgets, a private
// dbus-daemon serving as both the session and the accessibility bus, and clients on sd-bus in
// this process that play the bus launcher, the registry and a screen reader (and one forger).
#include "platform/atspi/bridge.h"
#include "platform/forms.h"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs the bridge and its counterparts on one thread, so nothing moves unless the fixture's Pump
// turns the loop: it polls the bridge and the sd-bus connections together, then lets each handle
// what has arrived. The callbacks behind the fake bus objects write what the bridge asked for into
// one shared TDesktopState, and the tests wait on its fields. A test first starts the bridge,
// waits until its bus name is known, and then sends asynchronous calls to that name and compares
// the answers with the fake form's fields. The flood test alone puts its client in a forked
// process, while the parent keeps pumping.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// Prefix for paths a test builds itself, such as the second window's "form2".
constexpr const char* Objects = "/org/a11y/atspi/accessible/";
// Used on two connections: the fake registry serves its Socket here, and the bridge its
// application object. Object paths belong to a connection, so the two do not clash.
constexpr const char* RootPath = "/org/a11y/atspi/accessible/root";
// The number counts windows shown: the same window shown a second time becomes form2.
constexpr const char* FramePath = "/org/a11y/atspi/accessible/form1";
// The suffix is the widget's index in the form, so form1_0 is Widget(0), Small, and form1_1 is
// Large.
constexpr const char* SmallPath = "/org/a11y/atspi/accessible/form1_0";
// Bit numbers within the state set, not masks; Has turns them into a word and a shift.
constexpr int StateEnabled = 8, StatePressed = 20, StateSensitive = 24;

// Presses is kept beside Pressed because two presses bring Pressed back to where it began, while
// the count then says 2.
class TFakeWidget : public TDrawnWidget {
public:
    // Keeps the pointer, not a copy of the text, so the name must outlive the widget; the form
    // passes literals.
    TFakeWidget(const char* name, TRect bounds) : m_name(name), m_bounds(bounds) {}
    TRect BoundsRect() const override { return m_bounds; }
    TAccessibleDescription Describe() const override
    {
        // Built afresh from Pressed on each call, so a state read after a press shows the new
        // value.
        return {TAccessibleRole::ToggleButton, m_name, Pressed, m_bounds, "Press"};
    }
    void DoDefaultAction() override
    {
        Pressed = !Pressed;
        ++Presses;
        // Comes after both fields have changed, so that anything reading the widget in response
        // finds the new state.
        StateChanged();
    }
    bool Pressed{false};
    int Presses{0};

private:
    const char* m_name;
    TRect m_bounds;
};

class TFakeForm : public TForm {
public:
    TFakeForm()
    {
        Small.Host = this;
        Large.Host = this;
    }
    std::string_view ClassName() const override { return "TFakeForm"; }
    std::size_t WidgetCount() const override { return 2; }
    // Past the last index the answer is null, not an error. The order here decides which widget
    // gets which path suffix.
    TDrawnWidget* Widget(std::size_t index) const override
    {
        return index == 0 ? &Small : index == 1 ? &Large : nullptr;
    }
    // Mutable because Widget is const but hands out pointers through which the widgets are
    // changed.
    mutable TFakeWidget Small{"Small toggle", {160, 120, 210, 140}};
    mutable TFakeWidget Large{"Large toggle", {100, 100, 300, 150}};
};

class TFakeWindow : public TAccessibleWindow {
public:
    TForm& Form() const override { return m_form; }
    std::string Title() const override { return "Fake"; }
    // In device pixels at the window's scale, as X11 gives them.
    std::optional<TPlace> ClientPlace() const override
    {
        return TPlace{10, 20, Scaled.ToDevice(400), Scaled.ToDevice(300)};
    }
    TScale Scale() const override { return Scaled; }
    TScale Scaled;
    bool Active() const override { return false; }
    bool Visible() const override { return true; }
    bool Enabled() const override { return IsEnabled; }
    bool IsEnabled{true};

private:
    mutable TFakeForm m_form;
};

// Collect carries no context of its own, so the lines go to a global; SetUp clears it, and a
// failed embedding prints it.
std::vector<std::string> Diagnostics;

void Collect(const std::string& line)
{
    Diagnostics.push_back(line);
}

// A message's reply, kept.
struct TReply {
    sd_bus_message* Message{nullptr};
    bool Done{false};
    // Gives back the reference KeepReply took. A copy of this struct would give it back twice, so
    // replies are passed around in a unique_ptr.
    ~TReply() { sd_bus_message_unref(Message); }
    // Empty when the call succeeded, so a test can compare the result with an error name directly.
    std::string ErrorName() const
    {
        const sd_bus_error* e = sd_bus_message_get_error(Message);
        return e && e->name ? e->name : "";
    }
};

// sd-bus lends the reply only for the length of the callback, hence the extra reference. A call
// that times out also ends up here, with an error message made by sd-bus, so Done becomes true
// either way.
int KeepReply(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto& kept = *static_cast<TReply*>(userdata);
    kept.Message = sd_bus_message_ref(reply);
    kept.Done = true;
    return 0;
}

// What the fake launcher and registry have been asked.
struct TDesktopState {
    std::string Address;
    std::string BusAddress; // the accessibility bus's, when it is not the session bus
    // An int, since sd-bus takes a "b" value as an int in its variable arguments.
    int StatusEnabled{0};
    // Shows whether the bridge has begun to connect: it stays 0 as long as the bridge does not
    // believe that accessibility is on.
    int AddressRequests{0};
    std::string BridgeSession; // the bridge's connection on the session bus, from its status query
    std::string BridgeName;    // its connection on the accessibility bus, from its embedding
    // One entry for each key event, as text, colon and the is-text flag: "a:1" or "Return:0".
    std::vector<std::string> Keys;
};

int GetAddress(sd_bus_message* call, void* userdata, sd_bus_error*)
{
    auto& state = *static_cast<TDesktopState*>(userdata);
    ++state.AddressRequests;
    return sd_bus_reply_method_return(
        call, "s", (state.BusAddress.empty() ? state.Address : state.BusAddress).c_str());
}

// Answers for both status properties. A property getter is not handed the call, so the sender has
// to come from the connection's current message.
int GetEnabled(sd_bus* bus, const char*, const char*, const char*, sd_bus_message* reply,
               void* userdata, sd_bus_error*)
{
    auto& state = *static_cast<TDesktopState*>(userdata);
    if (sd_bus_message* call = sd_bus_get_current_message(bus))
        state.BridgeSession = sd_bus_message_get_sender(call);
    return sd_bus_message_append(reply, "b", state.StatusEnabled);
}

int Embed(sd_bus_message* call, void* userdata, sd_bus_error*)
{
    auto& state = *static_cast<TDesktopState*>(userdata);
    const char *name = nullptr, *path = nullptr;
    // If the argument cannot be read, BridgeName stays empty and StartEmbedded fails with its
    // timeout.
    if (sd_bus_message_read(call, "(so)", &name, &path) >= 0)
        state.BridgeName = name;
    // The bridge gets back the name it addressed the registry by, with the root path, as its
    // parent; the forged-signal test reads that parent before and after.
    return sd_bus_reply_method_return(call, "(so)", sd_bus_message_get_destination(call),
                                      "/org/a11y/atspi/accessible/root");
}

// Takes the whole event apart but keeps the text and its flag alone. The C types must match the
// signature: n is a short, and b an int, not a bool.
int NotifyListeners(sd_bus_message* call, void* userdata, sd_bus_error*)
{
    auto& state = *static_cast<TDesktopState*>(userdata);
    unsigned type = 0;
    int id = 0, time = 0, isText = 0;
    short code = 0, modifiers = 0;
    const char* text = nullptr;
    if (sd_bus_message_read(call, "(uinnisb)", &type, &id, &code, &modifiers, &time, &text,
                            &isText) >= 0)
        state.Keys.push_back(std::string(text) + ":" + std::to_string(isText));
    return sd_bus_reply_method_return(call, "b", 0);
}

const sd_bus_vtable LauncherVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetAddress", "", "s", GetAddress, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
// sd-bus adds the offset in each property's entry to the registered pointer before calling the
// getter. With 0, GetEnabled receives the TDesktopState itself, as its cast requires.
const sd_bus_vtable StatusVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("IsEnabled", "b", GetEnabled, 0, 0),
    SD_BUS_PROPERTY("ScreenReaderEnabled", "b", GetEnabled, 0, 0),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable SocketVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Embed", "(so)", "(so)", Embed, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
// sd-bus checks a call's signature against this one before it runs the handler, so it must stay in
// step with the format string in NotifyListeners.
const sd_bus_vtable ControllerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("NotifyListenersSync", "(uinnisb)", "b", NotifyListeners,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

sd_bus* Connect(const std::string& address)
{
    // The daemon's socket file exists from its bind(), a moment before it listens: on a busy
    // machine the first attempts may be refused.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // A fresh connection object for each attempt, as one whose start failed is not started
        // again. 200 attempts 25 ms apart give the daemon about 5 s.
        sd_bus* bus = nullptr;
        // Being a bus client makes sd-bus say Hello and obtain a unique name. The start only
        // queues that, so the connection is completed later, when it is processed.
        if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0 &&
            sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0)
            return bus;
        sd_bus_unref(bus);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("cannot connect to the test's bus at " + address);
}

// Sends count calls of interface.member to the object at path without waiting for any answer,
// as a client in a hurry does: pipelined on the connection.
void SendCalls(sd_bus* client, const char* destination, const char* path, const char* interface,
               const char* member, int count)
{
    for (int i = 0; i < count; ++i) {
        sd_bus_message* call = nullptr;
        sd_bus_message_new_method_call(client, &call, destination, path, interface, member);
        std::uint64_t cookie = 0; // without it, the call asks for no answer
        sd_bus_send(client, call, &cookie);
        sd_bus_message_unref(call);
    }
}

// In a forked client: reads until count answers have come; a failing bus ends the process with
// status 2.
void ReadAnswers(sd_bus* client, int count)
{
    for (int answered = 0; answered < count;) {
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_process(client, &reply);
        if (r < 0)
            _exit(2);
        std::uint64_t cookie = 0;
        if (reply && sd_bus_message_get_reply_cookie(reply, &cookie) >= 0)
            ++answered;
        sd_bus_message_unref(reply);
        if (r == 0)
            sd_bus_wait(client, 1'000'000);
    }
}

// The process's resident memory; throws when /proc does not tell it, so that no comparison of
// sizes can pass on a value that was never read.
long RssKiB(pid_t pid)
{
    // The line reads like "VmRSS:   5120 kB": substr(6) drops the label, and stol skips the blanks
    // and stops before the unit, giving 5120.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    throw std::runtime_error("no VmRSS in /proc/" + std::to_string(pid) + "/status");
}

// A relay of the test's own between the bridge and the bus daemon, so that the bus can stop
// reading what the bridge writes, or read it slowly, while it goes on routing calls to it.
class TRelay {
public:
    TRelay(const std::filesystem::path& daemonSocket, const std::filesystem::path& own)
        : m_daemonSocket(daemonSocket)
    {
        m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const sockaddr_un address = AddressOf(own);
        if (m_listen < 0 ||
            bind(m_listen, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_listen, 4) != 0)
            throw std::runtime_error("cannot listen on " + own.string());
        Address = "unix:path=" + own.string();
    }
    ~TRelay()
    {
        for (const int fd : {m_listen, m_bridge, m_daemon})
            if (fd >= 0)
                close(fd);
    }
    TRelay(const TRelay&) = delete;
    TRelay& operator=(const TRelay&) = delete;

    std::string Address;
    // How much of what the bridge writes the bus reads in a pass: everything, a little, nothing.
    std::size_t ReadPerPass{SIZE_MAX};

    // Moves what can be moved without waiting.
    void Pump()
    {
        if (m_bridge < 0) {
            m_bridge = accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (m_bridge < 0)
                return;
            m_daemon = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_un address = AddressOf(m_daemonSocket);
            if (connect(m_daemon, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                throw std::runtime_error("the relay cannot reach the bus daemon");
            fcntl(m_daemon, F_SETFL, fcntl(m_daemon, F_GETFL) | O_NONBLOCK);
        }
        Move(m_daemon, m_bridge, m_toBridge, SIZE_MAX);
        Move(m_bridge, m_daemon, m_toDaemon, ReadPerPass);
    }

private:
    static sockaddr_un AddressOf(const std::filesystem::path& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        return address;
    }
    // Reads from `from` only once what was read before has gone on: the relay holds little.
    static void Move(int from, int to, std::string& pending, std::size_t budget)
    {
        for (;;) {
            while (!pending.empty()) {
                const ssize_t n = send(to, pending.data(), pending.size(), MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                pending.erase(0, static_cast<std::size_t>(n));
            }
            if (budget == 0)
                return;
            char buffer[65536];
            const ssize_t n = read(from, buffer, std::min(budget, sizeof buffer));
            if (n <= 0)
                return;
            budget -= static_cast<std::size_t>(n);
            pending.assign(buffer, static_cast<std::size_t>(n));
        }
    }

    std::filesystem::path m_daemonSocket;
    int m_listen{-1}, m_bridge{-1}, m_daemon{-1};
    std::string m_toBridge, m_toDaemon;
};

// What passes of the back ends' loop did: each asks the bridge for its descriptors and timeout,
// polls them, and dispatches. A wake is a pass that poll ended early: a descriptor was ready, or
// the bridge's own deadline came.
struct TLoopCount {
    int Passes{0};
    int Wakes{0};
};

class AtspiBridge : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip leaves SetUp here, yet TearDown still runs, so it has to cope with no daemon, no
        // connection and an empty directory path.
        if (system("command -v dbus-daemon >/dev/null") != 0)
            GTEST_SKIP() << "Skipped: dbus-daemon is missing (Debian: dbus-daemon)";
        // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over
        // the X's.
        char dir[] = "/tmp/form1-bridge-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        m_dir = dir;
        m_state.Address = "unix:path=" + (m_dir / "bus").string();
        const std::string addressOption = "--address=" + m_state.Address;
        // With --nofork the spawned pid stays the daemon's own, which TearDown needs to stop it.
        // The list must end in a null pointer.
        const char* argv[] = {"dbus-daemon", "--session",           "--nofork",
                              "--nopidfile", addressOption.c_str(), nullptr};
        ASSERT_EQ(posix_spawnp(&m_daemon, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv),
                               environ),
                  0);
        // Waits up to 500 times 10 ms, 5 s. If the socket never appears, the loop just ends and
        // Connect reports the failure.
        for (int i = 0; i < 500 && !std::filesystem::exists(m_dir / "bus"); ++i)
            std::this_thread::sleep_for(10ms);
        // Must come before the bridge is created, so that it finds this private daemon and not the
        // user's session bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", m_state.Address.c_str(), 1);
        Diagnostics.clear();

        m_desktop = Connect(m_state.Address);
        ASSERT_GE(sd_bus_add_object_vtable(m_desktop, nullptr, "/org/a11y/bus", "org.a11y.Bus",
                                           LauncherVtable, &m_state),
                  0);
        ASSERT_GE(sd_bus_add_object_vtable(m_desktop, nullptr, "/org/a11y/bus", "org.a11y.Status",
                                           StatusVtable, &m_state),
                  0);
        ASSERT_GE(sd_bus_add_object_vtable(m_desktop, nullptr, RootPath, "org.a11y.atspi.Socket",
                                           SocketVtable, &m_state),
                  0);
        ASSERT_GE(sd_bus_add_object_vtable(
                      m_desktop, nullptr, "/org/a11y/atspi/registry/deviceeventcontroller",
                      "org.a11y.atspi.DeviceEventController", ControllerVtable, &m_state),
                  0);
        // The names are claimed once the objects stand, so whoever finds a name finds its objects
        // too. One connection can own both, since one daemon plays both buses.
        ASSERT_GE(sd_bus_request_name(m_desktop, "org.a11y.Bus", 0), 0);
        ASSERT_GE(sd_bus_request_name(m_desktop, "org.a11y.atspi.Registry", 0), 0);
    }

    void TearDown() override
    {
        m_bridge.reset();
        sd_bus_flush_close_unref(m_desktop);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("FORM1_ACCESSIBILITY");
        m_relay.reset();
        if (m_daemon > 0) {
            kill(m_daemon, SIGTERM);
            waitpid(m_daemon, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    // The bridge started as the back end starts it, with the status `forced` on or watched.
    void StartBridge(bool forced)
    {
        // Unforced, the variable ends up absent rather than empty, and the bridge has to learn the
        // status from the launcher.
        setenv("FORM1_ACCESSIBILITY", forced ? "1" : "", 1);
        if (!forced)
            unsetenv("FORM1_ACCESSIBILITY");
        m_bridge = CreateAccessibilityBridge(Collect, "bridge_test");
        ASSERT_TRUE(m_bridge);
        m_bridge->WindowShown(m_window);
        m_bridge->FirstFrameShown();
    }

    void StartEmbedded()
    {
        StartBridge(true);
        ASSERT_TRUE(Pump([&] { return !m_state.BridgeName.empty(); }, 5s))
            << "the bridge did not embed itself; address requests: " << m_state.AddressRequests
            << "; said: " << testing::PrintToString(Diagnostics);
        // The name is known as soon as the Embed call arrives, before its reply has reached the
        // bridge; these 50 ms let the reply be handled. A condition that is always false makes
        // Pump a plain timed run.
        Pump([] { return false; }, 50ms);
    }

    // Runs the bridge and the clients until `done` or the timeout; whether `done` came true.
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds timeout,
              std::vector<sd_bus*> clients = {})
    {
        clients.push_back(m_desktop);
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::vector<pollfd> descriptors;
            int timeoutMs = 10;
            m_bridge->AddPollDescriptors(descriptors, timeoutMs);
            for (sd_bus* client : clients)
                descriptors.push_back(
                    {sd_bus_get_fd(client), static_cast<short>(sd_bus_get_events(client)), 0});
            poll(descriptors.data(), descriptors.size(), std::min(timeoutMs, 10));
            m_bridge->Dispatch();
            Serve(clients);
        }
        return true;
    }

    void Serve(const std::vector<sd_bus*>& clients)
    {
        if (m_relay)
            m_relay->Pump();
        for (sd_bus* client : clients)
            while (sd_bus_process(client, nullptr) > 0) {
            }
    }

    // Runs the bridge as the back ends' loops do, on its own descriptors and timeout alone, for
    // `period` or until `done`; the test's clients are served between the passes, without
    // waiting. The poll is cut short at a slice so that the test sees the time pass; that is no
    // wake.
    TLoopCount Loop(std::chrono::milliseconds period, const std::function<bool()>& done = {})
    {
        constexpr int SliceMs = 20;
        TLoopCount count;
        const auto until = std::chrono::steady_clock::now() + period;
        while (std::chrono::steady_clock::now() < until && !(done && done())) {
            std::vector<pollfd> descriptors;
            int timeoutMs = -1;
            m_bridge->AddPollDescriptors(descriptors, timeoutMs);
            const bool due = timeoutMs >= 0 && timeoutMs <= SliceMs;
            const int ready =
                poll(descriptors.data(), descriptors.size(), due ? timeoutMs : SliceMs);
            ++count.Passes;
            if (ready > 0 || due)
                ++count.Wakes;
            m_bridge->Dispatch();
            Serve({m_desktop});
        }
        return count;
    }

    // Runs the loop until a stretch of it passes without a wake; false if none came in time.
    bool LoopUntilQuiet(std::chrono::seconds timeout)
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until)
            if (Loop(500ms).Wakes == 0)
                return true;
        return false;
    }

    // A call from the screen reader (the desktop's own connection), answered or not in 5 s.
    std::unique_ptr<TReply> Call(const std::string& path, const char* interface, const char* member,
                                 const std::function<void(sd_bus_message*)>& arguments = {})
    {
        // On the heap, because the callback holds its raw address while the unique_ptr moves to
        // the caller.
        auto reply = std::make_unique<TReply>();
        sd_bus_message* call = nullptr;
        EXPECT_GE(sd_bus_message_new_method_call(m_desktop, &call, m_state.BridgeName.c_str(),
                                                 path.c_str(), interface, member),
                  0);
        if (arguments)
            arguments(call);
        // Asynchronous of necessity: the bridge runs on this same thread, so a blocking call would
        // wait for an answer nobody could give.
        EXPECT_GE(sd_bus_call_async(m_desktop, nullptr, call, KeepReply, reply.get(), 5'000'000),
                  0);
        sd_bus_message_unref(call);
        // The 6 s outlast the call's own 5 s, so the callback has run, with an answer or a timeout
        // error, before the reply can be destroyed.
        Pump([&] { return reply->Done; }, 6s);
        return reply;
    }

    std::string ErrorOf(const std::string& path, const char* interface, const char* member)
    {
        return Call(path, interface, member)->ErrorName();
    }

    std::vector<std::uint32_t> State(const std::string& path)
    {
        const auto reply = Call(path, "org.a11y.atspi.Accessible", "GetState");
        std::vector<std::uint32_t> words(2);
        // The 2 is the array length the read expects, followed by one target for each word; the
        // words start at zero, meaning no state set.
        EXPECT_GE(sd_bus_message_read(reply->Message, "au", 2, &words[0], &words[1]), 0);
        return words;
    }

    std::string StringProperty(const std::string& path, const char* interface, const char* name)
    {
        const auto reply =
            Call(path, "org.freedesktop.DBus.Properties", "Get",
                 [&](sd_bus_message* m) { sd_bus_message_append(m, "ss", interface, name); });
        const char* value = nullptr;
        // The read opens the variant and wants a string inside. Failing that, the D-Bus error name
        // is returned as text, so the caller's comparison prints it.
        if (sd_bus_message_read(reply->Message, "v", "s", &value) < 0)
            return "error " + reply->ErrorName();
        return value;
    }

    // The parent as bus name and object path; what could not be read comes back as an empty
    // string.
    std::pair<std::string, std::string> Parent(const std::string& path)
    {
        const auto reply =
            Call(path, "org.freedesktop.DBus.Properties", "Get", [&](sd_bus_message* m) {
                sd_bus_message_append(m, "ss", "org.a11y.atspi.Accessible", "Parent");
            });
        const char *name = nullptr, *object = nullptr;
        EXPECT_GE(sd_bus_message_read(reply->Message, "v", "(so)", &name, &object), 0);
        return {name ? name : "", object ? object : ""};
    }

    // A client in a process of its own, so that only the bridge's memory is measured here: it
    // sends `calls` calls at once and, once the bus daemon has them all, reads every answer, or
    // none and waits to be killed. Whether it got every answer is its exit status.
    struct TFlood {
        pid_t Pid{-1};
        int Status{-1};
        bool Ended()
        {
            return Pid < 0 || waitpid(Pid, &Status, WNOHANG) == Pid ? (Pid = -1, true) : false;
        }
        bool AllAnswered() const { return WIFEXITED(Status) && WEXITSTATUS(Status) == 0; }
        ~TFlood()
        {
            if (Pid > 0) {
                kill(Pid, SIGKILL);
                waitpid(Pid, nullptr, 0);
            }
        }
    };
    void Flood(TFlood& flood, const char* interface, const char* member, int calls, bool reads)
    {
        int sent[2] = {-1, -1};
        ASSERT_EQ(pipe(sent), 0);
        flood.Pid = fork();
        if (flood.Pid == 0) {
            close(sent[0]);
            sd_bus* client = nullptr;
            try {
                client = Connect(m_state.Address);
            } catch (const std::exception&) {
                _exit(3);
            }
            SendCalls(client, m_state.BridgeName.c_str(), SmallPath, interface, member, calls);
            if (sd_bus_flush(client) < 0 || write(sent[1], "s", 1) != 1)
                _exit(4);
            if (!reads)
                for (;;)
                    pause();
            ReadAnswers(client, calls);
            _exit(0);
        }
        close(sent[1]);
        ASSERT_GT(flood.Pid, 0);
        // The bridge is left alone meanwhile: the bus daemon keeps what it cannot pass on yet.
        pollfd done{sent[0], POLLIN, 0};
        const bool said = poll(&done, 1, 60'000) == 1;
        close(sent[0]);
        ASSERT_TRUE(said) << "the flooding client did not get its calls out";
    }

    std::filesystem::path m_dir;
    pid_t m_daemon{0};
    TDesktopState m_state;
    sd_bus* m_desktop{nullptr};
    TFakeWindow m_window;
    std::unique_ptr<TAccessibilityBridge> m_bridge;
    std::unique_ptr<TRelay> m_relay;
};

// State 24 is bit 24 of the first word; a state 40 would be bit 8 of the second.
bool Has(const std::vector<std::uint32_t>& words, int state)
{
    return (words[static_cast<std::size_t>(state / 32)] >> (state % 32)) & 1u;
}

TEST_F(AtspiBridge, AWindowGoneLeavesNoObjectBehind)
{
    StartEmbedded();
    EXPECT_EQ(StringProperty(FramePath, "org.a11y.atspi.Accessible", "Name"), "Fake");
    EXPECT_EQ(StringProperty(SmallPath, "org.a11y.atspi.Accessible", "Name"), "Small toggle");
    m_bridge->WindowGone(m_window);
    for (const char* path : {FramePath, SmallPath, "/org/a11y/atspi/accessible/form1_1"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ErrorOf(path, "org.a11y.atspi.Accessible", "GetState"),
                  "org.freedesktop.DBus.Error.UnknownObject");
        // Sent without the argument DoAction takes, yet the error expected is about the path: the
        // object is looked up first.
        EXPECT_EQ(ErrorOf(path, "org.a11y.atspi.Action", "DoAction"),
                  "org.freedesktop.DBus.Error.UnknownObject");
    }
    // Shown again, the window's objects are new ones: the old paths still name nothing.
    m_bridge->WindowShown(m_window);
    EXPECT_EQ(ErrorOf(FramePath, "org.a11y.atspi.Accessible", "GetState"),
              "org.freedesktop.DBus.Error.UnknownObject");
    EXPECT_EQ(StringProperty(std::string(Objects) + "form2", "org.a11y.atspi.Accessible", "Name"),
              "Fake");
    m_bridge->WindowGone(m_window);
}

// While a modal box is up, a press is refused and does nothing, and the widgets say that they
// are neither enabled nor sensitive; once it is gone, both work again.
TEST_F(AtspiBridge, WhileTheWindowTakesNoInputPressesAreRefused)
{
    StartEmbedded();
    auto& form = static_cast<TFakeForm&>(m_window.Form());
    // The refused press comes first, so the count must be 0 after it and 1 after the accepted one;
    // the other way round it would be 1 both times.
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "enabled" : "modal");
        m_window.IsEnabled = enabled;
        const auto reply = Call(SmallPath, "org.a11y.atspi.Action", "DoAction",
                                [](sd_bus_message* m) { sd_bus_message_append(m, "i", 0); });
        int done = -1;
        ASSERT_GE(sd_bus_message_read(reply->Message, "b", &done), 0) << reply->ErrorName();
        EXPECT_EQ(done, enabled ? 1 : 0);
        // The press may run after its answer has been sent, so the loop turns a little longer
        // before counting. In the modal case this also shows that none arrives late.
        Pump([] { return false; }, 50ms);
        EXPECT_EQ(form.Small.Presses, enabled ? 1 : 0);
        for (const char* path : {FramePath, SmallPath}) {
            const auto states = State(path);
            EXPECT_EQ(Has(states, StateEnabled), enabled) << path;
            EXPECT_EQ(Has(states, StateSensitive), enabled) << path;
        }
        // The one accepted press turns the toggle on, so pressed follows `enabled` as well.
        EXPECT_EQ(Has(State(SmallPath), StatePressed), enabled);
    }
    m_bridge->WindowGone(m_window);
}

// A window whose place is in device pixels: extents scaled by the rule, and a point mapped to the
// logical pixel that shows it before the form's hit test, as a release there would be. At 1, as
// Wayland's windows are, nothing changes.
TEST_F(AtspiBridge, ExtentsAndHitPointsAreInTheWindowsDevicePixels)
{
    StartEmbedded();
    const auto extents = [&](const char* path) {
        const auto reply = Call(path, "org.a11y.atspi.Component", "GetExtents",
                                [](sd_bus_message* m) { sd_bus_message_append(m, "u", 0); });
        std::int32_t x = 0, y = 0, w = 0, h = 0;
        EXPECT_GE(sd_bus_message_read(reply->Message, "(iiii)", &x, &y, &w, &h), 0)
            << reply->ErrorName();
        return std::vector{x, y, w, h};
    };
    // In window coordinates: the client area's device pixels.
    const auto at = [&](int x, int y) {
        const auto reply =
            Call(FramePath, "org.a11y.atspi.Component", "GetAccessibleAtPoint",
                 [&](sd_bus_message* m) { sd_bus_message_append(m, "iiu", x, y, 1); });
        const char* name = nullptr;
        const char* path = nullptr;
        EXPECT_GE(sd_bus_message_read(reply->Message, "(so)", &name, &path), 0)
            << reply->ErrorName();
        return std::string(path ? path : "");
    };
    const std::string large = std::string(Objects) + "form1_1", none = "/org/a11y/atspi/null";
    for (const double factor : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(factor);
        const TScale scale(factor);
        m_window.Scaled = scale;
        const auto d = [&](int v) { return scale.ToDevice(v); };
        EXPECT_EQ(extents(FramePath), (std::vector{10, 20, d(400), d(300)}));
        // The small toggle is (160, 120)-(210, 140), inside the large one.
        EXPECT_EQ(extents(SmallPath),
                  (std::vector{10 + d(160), 20 + d(120), d(210) - d(160), d(140) - d(120)}));
        // The large toggle (100, 100)-(300, 150), topmost, and its edge lines, which belong to
        // what lies below: the device pixels either side.
        EXPECT_EQ(at(d(101) - 1, d(130)), none);
        EXPECT_EQ(at(d(101), d(130)), large);
        EXPECT_EQ(at(d(300) - 1, d(101)), large);
        EXPECT_EQ(at(d(300), d(101)), none);
        EXPECT_EQ(at(d(250), d(101) - 1), none);
        EXPECT_EQ(at(d(250), d(150) - 1), large);
    }
    m_bridge->WindowGone(m_window);
}

// A privileged member makes sd-bus ask the bus daemon, in a call that waits, who the caller is.
TEST_F(AtspiBridge, NoMemberAsksTheBusDaemonWhoCalls)
{
    StartEmbedded();
    for (const char* path : {RootPath, FramePath, SmallPath, "/org/a11y/atspi/cache"}) {
        const auto reply = Call(path, "org.freedesktop.DBus.Introspectable", "Introspect");
        const char* xml = nullptr;
        ASSERT_GE(sd_bus_message_read(reply->Message, "s", &xml), 0) << path;
        // Makes sure there are methods at all; otherwise the next check would pass on an empty
        // description.
        EXPECT_NE(std::string(xml).find("<method name="), std::string::npos) << path << xml;
        // sd-bus's introspection marks a privileged method with an annotation that has this word
        // in its name.
        EXPECT_EQ(std::string(xml).find("Privileged"), std::string::npos) << path << xml;
    }
    m_bridge->WindowGone(m_window);
}

// The application's name is the back end's; the locale the one the environment gives messages.
TEST_F(AtspiBridge, TheApplicationIsNamedAndLocalizedAsTheProgramIs)
{
    StartEmbedded();
    EXPECT_EQ(StringProperty(RootPath, "org.a11y.atspi.Accessible", "Name"), "bridge_test");
    // LC_ALL goes before LC_MESSAGES and that before LANG, and an empty value counts as unset: the
    // last row falls through two empty ones to de_DE.UTF-8. With none set the locale is "C".
    const struct {
        const char *All, *Messages, *Lang, *Locale;
    } cases[] = {
        {nullptr, nullptr, nullptr, "C"},
        {nullptr, nullptr, "de_DE.UTF-8", "de_DE.UTF-8"},
        {nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"},
        {"ru_RU.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", "ru_RU.UTF-8"},
        {"", "", "de_DE.UTF-8", "de_DE.UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Locale);
        // A null value removes the variable, so no row inherits from the one before. The bridge is
        // already running, so it must read the environment when asked.
        for (const auto& [name, value] :
             {std::pair{"LC_ALL", c.All}, {"LC_MESSAGES", c.Messages}, {"LANG", c.Lang}})
            value ? setenv(name, value, 1) : unsetenv(name);
        EXPECT_EQ(StringProperty(FramePath, "org.a11y.atspi.Accessible", "Locale"), c.Locale);
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        unsetenv(name);
    m_bridge->WindowGone(m_window);
}

// Keys reach the registry as their text, or as their keysym's name when they type none.
TEST_F(AtspiBridge, KeysReachTheRegistryAsTextOrName)
{
    StartEmbedded();
    // Return carries the text "\r" and still goes out by name: a control character does not count
    // as typed text.
    const struct {
        unsigned long Keysym;
        const char *Text, *Sent;
    } cases[] = {
        {0x6c6, "ф", "ф:1"},        {0x20ac, "€", "€:1"}, {0x61, "a", "a:1"},
        {0xff0d, "\r", "Return:0"}, {0xffbe, "", "F1:0"}, {0xffe1, "", "Shift_L:0"},
    };
    for (const auto& c : cases) {
        TAccessibleKey key;
        key.Keysym = c.Keysym;
        key.Keycode = 30;
        key.Text = c.Text;
        m_bridge->KeyEvent(m_window, key);
    }
    // The keys are sent without waiting in between, so the comparison that follows checks their
    // order too.
    ASSERT_TRUE(Pump([&] { return m_state.Keys.size() == std::size(cases); }, 5s));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(m_state.Keys[i], cases[i].Sent);
    m_bridge->WindowGone(m_window);
}

// A client that sends the program, to it alone, a signal that only the bus daemon or the
// launcher may send is not believed: the registry is still there, keys still reach it.
TEST_F(AtspiBridge, SignalsFromAnyoneButTheirOwnerAreIgnored)
{
    StartEmbedded();
    const auto desktop = Parent(RootPath);
    ASSERT_FALSE(desktop.first.empty());
    sd_bus* forger = Connect(m_state.Address);
    sd_bus_message* signal = nullptr;
    ASSERT_GE(sd_bus_message_new_signal(forger, &signal, "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "NameOwnerChanged"),
              0);
    // A signal addressed to one connection is delivered whether or not it subscribed, so it does
    // reach the bridge.
    sd_bus_message_set_destination(signal, m_state.BridgeName.c_str());
    // Name, old owner, new owner: the empty last one claims that the registry has left the bus.
    sd_bus_message_append(signal, "sss", "org.a11y.atspi.Registry", desktop.first.c_str(), "");
    ASSERT_GE(sd_bus_send(forger, signal, nullptr), 0);
    sd_bus_message_unref(signal);
    // The forger is pumped as well, since its Hello and the queued signal go out only when its
    // connection is processed.
    Pump([] { return false; }, 200ms, {forger});
    EXPECT_EQ(Parent(RootPath), desktop);
    TAccessibleKey key;
    key.Keysym = 0x61;
    key.Text = "a";
    m_bridge->KeyEvent(m_window, key);
    EXPECT_TRUE(Pump([&] { return m_state.Keys.size() == 1; }, 5s, {forger}))
        << "keys no longer reach the registry";
    sd_bus_flush_close_unref(forger);
    m_bridge->WindowGone(m_window);
}

// The desktop's status is believed from the launcher alone: a forged "on" starts nothing, the
// launcher's own does.
TEST_F(AtspiBridge, TheStatusIsBelievedFromTheLauncherAlone)
{
    StartBridge(false);
    ASSERT_TRUE(Pump([&] { return !m_state.BridgeSession.empty(); }, 5s))
        << "the bridge did not ask for the status";
    // Without a destination the signal is broadcast, as the launcher's would be; the forger names
    // the bridge's connection instead.
    const auto sendEnabled = [&](sd_bus* from, const char* destination) {
        sd_bus_message* signal = nullptr;
        ASSERT_GE(sd_bus_message_new_signal(from, &signal, "/org/a11y/bus",
                                            "org.freedesktop.DBus.Properties", "PropertiesChanged"),
                  0);
        if (destination)
            sd_bus_message_set_destination(signal, destination);
        // One changed property, IsEnabled, as a boolean variant set to 1, then an empty list of
        // invalidated ones.
        sd_bus_message_append(signal, "sa{sv}as", "org.a11y.Status", 1, "IsEnabled", "b", 1, 0);
        ASSERT_GE(sd_bus_send(from, signal, nullptr), 0);
        sd_bus_message_unref(signal);
    };
    sd_bus* forger = Connect(m_state.Address);
    sendEnabled(forger, m_state.BridgeSession.c_str());
    Pump([] { return false; }, 300ms, {forger});
    EXPECT_EQ(m_state.AddressRequests, 0) << "a forged status was believed";
    // Set before the signal, so that a bridge that asks again gets the same answer as the signal
    // gave.
    m_state.StatusEnabled = 1;
    sendEnabled(m_desktop, nullptr);
    EXPECT_TRUE(Pump([&] { return m_state.AddressRequests == 1; }, 5s, {forger}))
        << "the launcher's own status was not believed";
    sd_bus_flush_close_unref(forger);
    m_bridge->WindowGone(m_window);
}

// A client that sends calls without waiting for the answers gets every answer, and the program's
// memory returns to about where it was.
TEST_F(AtspiBridge, AFloodOfCallsIsAnsweredAndLeavesNoMemoryBehind)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "Skipped: the address sanitizer keeps freed memory, so sizes say nothing";
#endif
    StartEmbedded();
    constexpr int Calls = 20'000;
    const auto storm = [&](const char* interface, const char* member) {
        // The client in a process of its own, so that only the bridge's memory is measured here.
        const pid_t child = fork();
        if (child == 0) {
            sd_bus* client = Connect(m_state.Address);
            SendCalls(client, m_state.BridgeName.c_str(), SmallPath, interface, member, Calls);
            ReadAnswers(client, Calls);
            _exit(0);
        }
        int status = -1;
        Pump([&] { return waitpid(child, &status, WNOHANG) == child; }, 120s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << member << ": not every call was answered (status " << status << ")";
    };
    storm("org.a11y.atspi.Accessible", "GetState"); // the heap grows to its working size once
    Pump([] { return false; }, 100ms);
    const long before = RssKiB(getpid());
    for (const auto& [interface, member] :
         {std::pair{"org.a11y.atspi.Accessible", "GetState"},
          std::pair{"org.freedesktop.DBus.Introspectable", "Introspect"}}) {
        storm(interface, member);
        Pump([] { return false; }, 100ms);
        EXPECT_LE(RssKiB(getpid()) - before, 2048) << member;
    }
    m_bridge->WindowGone(m_window);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool MeasuresMemory = false; // the address sanitizer keeps freed memory
#else
constexpr bool MeasuresMemory = true;
#endif

// Idle, the bridge's descriptors with the timeout it gives do not wake the loop: while it only
// watches the desktop's status on the session bus, and once it is on the accessibility bus,
// which it reads through the inflow and writes on the bus's own socket.
TEST_F(AtspiBridge, IdleTheLoopSleeps)
{
    for (const bool embedded : {false, true}) {
        SCOPED_TRACE(embedded ? "embedded" : "watching the status");
        if (embedded) {
            m_bridge.reset();
            StartEmbedded();
        } else {
            StartBridge(false);
            ASSERT_TRUE(Pump([&] { return !m_state.BridgeSession.empty(); }, 5s));
        }
        Loop(100ms);
        std::vector<pollfd> descriptors;
        int timeoutMs = -1;
        m_bridge->AddPollDescriptors(descriptors, timeoutMs);
        EXPECT_NE(timeoutMs, 0);
        EXPECT_FALSE(descriptors.empty());
        EXPECT_EQ(poll(descriptors.data(), descriptors.size(), 0), 0);
        EXPECT_LE(Loop(1s).Wakes, 5);
    }
    m_bridge->WindowGone(m_window);
}

// A client that floods the bridge with calls and then reads none of the answers leaves them with
// the bus daemon: the bridge's loop goes back to sleep, its memory to about where it was, and
// another client is answered.
TEST_F(AtspiBridge, AClientThatFloodsAndStopsReadingLeavesTheLoopAsleep)
{
    StartEmbedded();
    const long before = RssKiB(getpid());
    TFlood flood;
    Flood(flood, "org.a11y.atspi.Accessible", "GetState", 20'000, false);
    EXPECT_TRUE(LoopUntilQuiet(120s)) << "the loop never came to rest";
    if (MeasuresMemory) {
        EXPECT_LE(RssKiB(getpid()) - before, 4096);
    }
    EXPECT_LE(Loop(1s).Wakes, 5);
    TReply reply;
    sd_bus_message* call = nullptr;
    ASSERT_GE(sd_bus_message_new_method_call(m_desktop, &call, m_state.BridgeName.c_str(),
                                             SmallPath, "org.a11y.atspi.Accessible", "GetState"),
              0);
    ASSERT_GE(sd_bus_call_async(m_desktop, nullptr, call, KeepReply, &reply, 5'000'000), 0);
    sd_bus_message_unref(call);
    Loop(6s, [&] { return reply.Done; });
    ASSERT_TRUE(reply.Done);
    EXPECT_EQ(reply.ErrorName(), "");
    m_bridge->WindowGone(m_window);
}

// While the bus reads nothing of what the bridge writes, or a little at a time, the bridge takes
// no more calls than its answers can wait for: it sleeps, and its memory stays where it was
// however many calls wait. Once the bus reads again, every call is answered.
TEST_F(AtspiBridge, WhileTheBusDoesNotReadNoMoreCallsAreTaken)
{
    m_relay = std::make_unique<TRelay>(m_dir / "bus", m_dir / "relay");
    m_state.BusAddress = m_relay->Address;
    StartEmbedded();
    // Large answers, as a screen reader's first look at every object makes.
    const char* interface = "org.freedesktop.DBus.Introspectable";
    {
        TFlood warm;
        Flood(warm, interface, "Introspect", 2'000, true);
        ASSERT_TRUE(LoopUntilQuiet(120s));
        ASSERT_TRUE(warm.Ended() && warm.AllAnswered()) << warm.Status;
    }
    const long before = RssKiB(getpid());
    m_relay->ReadPerPass = 0;
    TFlood flood;
    Flood(flood, interface, "Introspect", 5'000, true);
    EXPECT_TRUE(LoopUntilQuiet(60s)) << "the loop does not sleep while the bus reads nothing";
    const long stalled = RssKiB(getpid());
    if (MeasuresMemory) {
        EXPECT_LE(stalled - before, 4096) << "while the bus reads nothing";
    }
    // Each wake while the answers back up must not take one more call.
    m_relay->ReadPerPass = 2048;
    Loop(3s);
    if (MeasuresMemory) {
        EXPECT_LE(RssKiB(getpid()) - stalled, 1024) << "while the bus reads slowly";
    }
    m_relay->ReadPerPass = SIZE_MAX;
    Loop(120s, [&] { return flood.Ended(); });
    EXPECT_TRUE(flood.Pid < 0 && flood.AllAnswered()) << "status " << flood.Status;
    m_bridge->WindowGone(m_window);
}

} // namespace

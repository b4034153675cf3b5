// A fast AT-SPI2 client on sd-bus, for floods of calls that the client itself must never be the
// bottleneck of: every call is sent before any answer is read, answers are counted by one filter
// (no slot and no timeout per call), and a run fails only when no answer came for a while, never
// on the whole run's time. It also serves the same calls itself, as the benchmarks' yardstick.
//
//   status                 whether the launcher runs, the accessibility bus takes a connection,
//                          and the accessibility status is on
//   enable                 turns the accessibility status on
//   connections PID        the number of connections process PID has on the accessibility bus
//   storm PID COUNT        COUNT calls of the kinds a screen reader makes to PID's frame, all sent
//                          before any answer is read, every answer read
//   stall PID COUNT        the same calls sent, then no answer read: holds the connection until
//                          it is killed
//   serve                  answers the same calls on the same paths with fixed values, until it
//                          is killed
//
// Output is "key = value" lines; with --quiet=SECONDS the time without an answer after which a
// storm fails (20 s unless told).
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* DaemonName = "org.freedesktop.DBus";
constexpr const char* DaemonPath = "/org/freedesktop/DBus";
constexpr const char* FramePath = "/org/a11y/atspi/accessible/form1";
constexpr const char* AccessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* ComponentInterface = "org.a11y.atspi.Component";
constexpr const char* PropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr std::uint32_t WindowCoordinates = 1;

void Line(const char* key, const std::string& value)
{
    std::printf("%s = %s\n", key, value.c_str());
    std::fflush(stdout);
}

std::string Errno(int r)
{
    return std::strerror(-r);
}

// The session bus's launcher has it: the accessibility bus's address. Empty when the launcher
// is not running (it is not started for this question) or does not answer.
std::string AccessibilityAddress(std::string& failure)
{
    sd_bus* session = nullptr;
    if (const int r = sd_bus_open_user(&session); r < 0) {
        failure = "no session bus: " + Errno(r);
        return {};
    }
    std::string address;
    int owned = 0;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(session, DaemonName, DaemonPath, DaemonName, "NameHasOwner", &error,
                               &reply, "s", "org.a11y.Bus");
    if (r >= 0)
        r = sd_bus_message_read(reply, "b", &owned);
    reply = sd_bus_message_unref(reply);
    if (r < 0)
        failure = "NameHasOwner failed: " + std::string(error.message ? error.message : "");
    else if (!owned)
        failure = "the launcher is not running";
    else {
        const char* text = nullptr;
        r = sd_bus_call_method(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                               "GetAddress", &error, &reply, "");
        if (r >= 0 && sd_bus_message_read(reply, "s", &text) >= 0 && text)
            address = text;
        else
            failure = "GetAddress failed: " + std::string(error.message ? error.message : "");
        sd_bus_message_unref(reply);
    }
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(session);
    return address;
}

// A connection of its own to the accessibility bus, said hello to; null with `failure` set.
sd_bus* OpenAccessibilityBus(std::string& failure)
{
    const std::string address = AccessibilityAddress(failure);
    if (address.empty())
        return nullptr;
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0)
        r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0)
        r = sd_bus_set_bus_client(bus, 1);
    // No descriptors pass on this bus, as on the program's connection: with them, every message
    // would be read on its own.
    if (r >= 0)
        r = sd_bus_negotiate_fds(bus, 0);
    if (r >= 0)
        r = sd_bus_start(bus);
    const char* unique = nullptr;
    if (r >= 0)
        r = sd_bus_get_unique_name(bus, &unique); // waits for the bus's hello
    if (r < 0) {
        failure = "cannot connect to the accessibility bus at " + address + ": " + Errno(r);
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

// The unique names process `pid` has on the bus.
std::vector<std::string> NamesOf(sd_bus* bus, pid_t pid)
{
    std::vector<std::string> names;
    char** listed = nullptr;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, DaemonName, DaemonPath, DaemonName, "ListNames", nullptr, &reply,
                           "") < 0)
        return names;
    sd_bus_message_read_strv(reply, &listed);
    sd_bus_message_unref(reply);
    for (char** name = listed; name && *name; ++name) {
        if (**name == ':') {
            std::uint32_t owner = 0;
            reply = nullptr;
            if (sd_bus_call_method(bus, DaemonName, DaemonPath, DaemonName,
                                   "GetConnectionUnixProcessID", nullptr, &reply, "s",
                                   *name) >= 0 &&
                sd_bus_message_read(reply, "u", &owner) >= 0 && owner == std::uint32_t(pid))
                names.emplace_back(*name); // else gone since it was listed, or another's
            sd_bus_message_unref(reply);
        }
        std::free(*name);
    }
    std::free(static_cast<void*>(listed));
    return names;
}

// The i-th call of a storm: the kinds a screen reader makes while the user reviews a window.
int NewCall(sd_bus* bus, const std::string& destination, long i, sd_bus_message** call)
{
    const char* dest = destination.c_str();
    switch (i % 5) {
    case 0:
        return sd_bus_message_new_method_call(bus, call, dest, FramePath, AccessibleInterface,
                                              "GetState");
    case 1: {
        const int r = sd_bus_message_new_method_call(bus, call, dest, FramePath, ComponentInterface,
                                                     "GetExtents");
        return r < 0 ? r : sd_bus_message_append(*call, "u", WindowCoordinates);
    }
    case 2:
    case 3: {
        const int r =
            sd_bus_message_new_method_call(bus, call, dest, FramePath, PropertiesInterface, "Get");
        return r < 0 ? r
                     : sd_bus_message_append(*call, "ss", AccessibleInterface,
                                             i % 5 == 2 ? "Name" : "ChildCount");
    }
    default: {
        const int r = sd_bus_message_new_method_call(bus, call, dest, FramePath, ComponentInterface,
                                                     "GetAccessibleAtPoint");
        // Inside the small button, in the window's coordinates.
        return r < 0 ? r : sd_bus_message_append(*call, "iiu", 185, 130, WindowCoordinates);
    }
    }
}

struct TStorm {
    std::uint64_t FirstCookie{0};
    std::uint64_t LastCookie{0};
    long Answered{0};
    long Errors{0};
    std::string FirstError;
};

// Counts the answers to the storm's calls as they are read; everything else passes.
int CountAnswer(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto& storm = *static_cast<TStorm*>(userdata);
    std::uint8_t type = 0;
    std::uint64_t cookie = 0;
    if (sd_bus_message_get_type(message, &type) < 0 ||
        (type != SD_BUS_MESSAGE_METHOD_RETURN && type != SD_BUS_MESSAGE_METHOD_ERROR) ||
        sd_bus_message_get_reply_cookie(message, &cookie) < 0 || cookie < storm.FirstCookie ||
        cookie > storm.LastCookie)
        return 0;
    if (type == SD_BUS_MESSAGE_METHOD_RETURN)
        ++storm.Answered;
    else if (storm.Errors++ == 0) {
        const sd_bus_error* error = sd_bus_message_get_error(message);
        storm.FirstError = error && error->name ? error->name : "an error";
    }
    return 1;
}

// Sends `count` calls to `destination`; the storm's cookies go into `storm`. False with a line
// said when one cannot be sent.
bool SendStorm(sd_bus* bus, const std::string& destination, long count, TStorm& storm)
{
    for (long i = 0; i < count; ++i) {
        sd_bus_message* call = nullptr;
        std::uint64_t cookie = 0;
        int r = NewCall(bus, destination, i, &call);
        if (r >= 0)
            r = sd_bus_send(bus, call, &cookie);
        sd_bus_message_unref(call);
        if (r < 0) {
            Line("failure", "call " + std::to_string(i) + " could not be sent: " + Errno(r));
            return false;
        }
        if (i == 0)
            storm.FirstCookie = cookie;
        storm.LastCookie = cookie;
    }
    return true;
}

using TClock = std::chrono::steady_clock;

double Seconds(TClock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Finds the one connection of `pid`; empty with a line said when it has none or several.
std::string ProgramName(sd_bus* bus, pid_t pid, const char* key)
{
    const std::vector<std::string> names = NamesOf(bus, pid);
    if (names.size() == 1)
        return names[0];
    Line(key, "process " + std::to_string(pid) + " has " + std::to_string(names.size()) +
                  " connections");
    return {};
}

int Storm(sd_bus* bus, pid_t pid, long count, double quiet)
{
    const std::string name = ProgramName(bus, pid, "storm");
    if (name.empty())
        return 1;
    TStorm storm;
    sd_bus_slot* filter = nullptr;
    if (const int r = sd_bus_add_filter(bus, &filter, CountAnswer, &storm); r < 0) {
        Line("failure", "no filter: " + Errno(r));
        return 1;
    }
    const auto start = TClock::now();
    if (!SendStorm(bus, name, count, storm))
        return 1;
    auto progress = start;
    long seen = 0;
    TClock::time_point first{};
    while (storm.Answered + storm.Errors < count) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            Line("failure", "the connection failed: " + Errno(r));
            break;
        }
        const auto now = TClock::now();
        if (storm.Answered + storm.Errors > seen) {
            if (seen == 0)
                first = now;
            seen = storm.Answered + storm.Errors;
            progress = now;
            continue;
        }
        if (r > 0)
            continue;
        const double idle = Seconds(now - progress);
        if (idle >= quiet) {
            Line("failure", "no answer for " + std::to_string(int(quiet)) + " s after " +
                                std::to_string(seen) + " of " + std::to_string(count));
            break;
        }
        sd_bus_wait(bus, std::uint64_t((quiet - idle) * 1e6) + 1);
    }
    const auto end = TClock::now();
    Line("storm", std::to_string(count) + " " + std::to_string(storm.Answered));
    Line("errors", std::to_string(storm.Errors) +
                       (storm.FirstError.empty() ? "" : " (first: " + storm.FirstError + ")"));
    const double seconds = Seconds(end - start);
    char figures[128];
    std::snprintf(figures, sizeof figures, "%.6f", seconds);
    Line("seconds", figures);
    std::snprintf(figures, sizeof figures, "%.0f",
                  seconds > 0 ? double(storm.Answered) / seconds : 0.0);
    Line("rate", figures);
    std::snprintf(figures, sizeof figures, "%.1f", seen > 0 ? Seconds(first - start) * 1000 : -1.0);
    Line("first.ms", figures);
    sd_bus_slot_unref(filter);
    return storm.Answered == count ? 0 : 1;
}

int Stall(sd_bus* bus, pid_t pid, long count)
{
    const std::string name = ProgramName(bus, pid, "stall");
    if (name.empty())
        return 1;
    TStorm storm;
    if (!SendStorm(bus, name, count, storm))
        return 1;
    // Written out whole, and from here on nothing is read: the answers pile up at the bus.
    if (const int r = sd_bus_flush(bus); r < 0) {
        Line("failure", "the calls could not be written: " + Errno(r));
        return 1;
    }
    Line("stall", std::to_string(count));
    Line("ready", "ok");
    for (;;)
        pause();
}

// The yardstick's answers: the same interfaces on the same path, with fixed values. Its methods
// are open to every caller, as the program's are: otherwise sd-bus asks the bus who the caller is
// before each call, a round trip apiece.
int ServeGetState(sd_bus_message* call, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return(call, "au", 2, 0x40000000u, 0x00000100u);
}

int ServeGetExtents(sd_bus_message* call, void*, sd_bus_error*)
{
    std::uint32_t coordinates = 0;
    if (const int r = sd_bus_message_read(call, "u", &coordinates); r < 0)
        return r;
    return sd_bus_reply_method_return(call, "(iiii)", 0, 0, 400, 300);
}

int ServeAtPoint(sd_bus_message* call, void*, sd_bus_error*)
{
    std::int32_t x = 0, y = 0;
    std::uint32_t coordinates = 0;
    if (const int r = sd_bus_message_read(call, "iiu", &x, &y, &coordinates); r < 0)
        return r;
    const char* unique = nullptr;
    sd_bus_get_unique_name(sd_bus_message_get_bus(call), &unique);
    return sd_bus_reply_method_return(call, "(so)", unique, "/org/a11y/atspi/accessible/0");
}

int ServeName(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
              sd_bus_error*)
{
    return sd_bus_message_append(reply, "s", "Form1");
}

int ServeChildCount(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                    sd_bus_error*)
{
    return sd_bus_message_append(reply, "i", 2);
}

const sd_bus_vtable AccessibleVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Name", "s", ServeName, 0, 0),
    SD_BUS_PROPERTY("ChildCount", "i", ServeChildCount, 0, 0),
    SD_BUS_METHOD("GetState", "", "au", ServeGetState, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable ComponentVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetExtents", "u", "(iiii)", ServeGetExtents, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetAccessibleAtPoint", "iiu", "(so)", ServeAtPoint, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Single-threaded, as a plain sd-bus service is: process until idle, then wait.
int Serve(sd_bus* bus)
{
    int r = sd_bus_add_object_vtable(bus, nullptr, FramePath, AccessibleInterface, AccessibleVtable,
                                     nullptr);
    if (r >= 0)
        r = sd_bus_add_object_vtable(bus, nullptr, FramePath, ComponentInterface, ComponentVtable,
                                     nullptr);
    if (r < 0) {
        Line("failure", "cannot export the objects: " + Errno(r));
        return 1;
    }
    Line("serving", "ok");
    for (;;) {
        r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            Line("failure", "the connection failed: " + Errno(r));
            return 1;
        }
        if (r == 0)
            sd_bus_wait(bus, UINT64_MAX);
    }
}

// The launcher, the accessibility bus and the accessibility status, each as it is now.
int Status()
{
    std::string failure;
    sd_bus* bus = OpenAccessibilityBus(failure);
    Line("bus", bus ? "connected" : failure);
    sd_bus_unref(bus);
    sd_bus* session = nullptr;
    int enabled = -1;
    if (sd_bus_open_user(&session) >= 0) {
        sd_bus_message* reply = nullptr;
        if (sd_bus_get_property(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status",
                                "IsEnabled", nullptr, &reply, "b") >= 0 &&
            sd_bus_message_read(reply, "b", &enabled) < 0)
            enabled = -1;
        sd_bus_message_unref(reply);
    }
    sd_bus_flush_close_unref(session);
    Line("enabled", enabled < 0 ? "unknown" : enabled ? "on" : "off");
    return 0;
}

int Enable()
{
    sd_bus* session = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_open_user(&session);
    if (r >= 0)
        r = sd_bus_set_property(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status",
                                "IsEnabled", &error, "b", 1);
    Line("enabled", r >= 0 ? "ok" : error.message ? error.message : Errno(r));
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(session);
    return r >= 0 ? 0 : 1;
}

constexpr const char* Usage = "usage: %s [--quiet=SECONDS] status | enable | connections PID | "
                              "storm PID COUNT | stall PID COUNT | "
                              "serve\n";

} // namespace

int main(int argc, char** argv)
{
    double quiet = 20;
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--quiet="))
            quiet = std::atof(argv[i] + 8);
        else
            args.push_back(arg);
    }
    if (args.empty() || quiet <= 0) {
        std::fprintf(stderr, Usage, argv[0]);
        return 2;
    }
    const std::string_view command = args[0];
    const auto number = [&](std::size_t i) {
        return i < args.size() ? std::atol(std::string(args[i]).c_str()) : 0L;
    };
    if (command == "status")
        return Status();
    if (command == "enable")
        return Enable();
    const bool storm = command == "storm" || command == "stall";
    if (!(command == "serve" && args.size() == 1) &&
        !(command == "connections" && args.size() == 2 && number(1) > 0) &&
        !(storm && args.size() == 3 && number(1) > 0 && number(2) > 0)) {
        std::fprintf(stderr, Usage, argv[0]);
        return 2;
    }
    std::string failure;
    sd_bus* bus = OpenAccessibilityBus(failure);
    if (!bus) {
        Line("failure", failure);
        return 1;
    }
    int result = 0;
    if (command == "serve")
        result = Serve(bus);
    else if (command == "connections")
        Line("connections", std::to_string(NamesOf(bus, pid_t(number(1))).size()));
    else if (command == "storm")
        result = Storm(bus, pid_t(number(1)), number(2), quiet);
    else
        result = Stall(bus, pid_t(number(1)), number(2));
    sd_bus_flush_close_unref(bus);
    return result;
}

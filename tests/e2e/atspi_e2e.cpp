// End-to-end tests of what a Linux screen reader sees of the native Form1: the real program on
// Xvfb under openbox, or with --wayland on a private headless sway, with a private session bus and
// the accessibility bus of at-spi2-core, read by an AT-SPI2 client in a process of its own
// (client/atspi_client.py; floods of calls by client/atspi_flood.cpp) and compared with what the
// harness sees and does from outside: the window's place, its pixels, real input and its CPU time.
// The desktops are the other drivers' runs (x11_run.h, wayland_run.h); only the buses are its own.
#include "wayland_run.h"
#include "x11_run.h"

#include "harness/clientlines.h"
#include "harness/desktop.h"
#include "harness/form1_model.h"
#include "harness/librarycopy.h"
#include "harness/options.h"
#include "harness/sessionbus.h"
#include "harness/testlog.h"
#include "harness/wlsession.h"

#include "platform/raster/raster.h"

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros (None, Bool, True) would otherwise clash with the names of the above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace std::chrono_literals;

namespace {

struct TConfig {
    std::filesystem::path Exe;
    std::filesystem::path Client;    // the AT-SPI2 client script
    std::filesystem::path Flood;     // the sd-bus client (client/atspi_flood.cpp)
    std::filesystem::path OpenboxRc; // the window manager's configuration
    std::filesystem::path LogDir{"."};
    bool Wayland{false}; // the program on sway rather than on Xvfb under openbox
} Config;

constexpr const char* Python = "/usr/bin/python3"; // Debian's, which has pyatspi

using TLines = TClientLines;

// A process's resident memory in KiB, from /proc; -1 when it cannot be read.
long ResidentKiB(const std::string& pid)
{
    std::istringstream in(ReadFile("/proc/" + pid + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return -1;
}

// The CPU time a process has used, user and system, in clock ticks; -1 when it cannot be read.
long CpuTicks(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto name = stat.rfind(')'); // the command's name may hold spaces
    if (name == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(name + 1));
    std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
    // After the name: state (field 3), ..., utime (14), stime (15).
    if (field.size() < 13)
        return -1;
    return std::stol(field[11]) + std::stol(field[12]);
}

// The share of one core, in percent, that a process uses over the span, measured from /proc.
double CpuShare(pid_t pid, std::chrono::milliseconds span)
{
    const long before = CpuTicks(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span); // the span measured, not a wait for anything
    const long after = CpuTicks(pid);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (before < 0 || after < 0)
        return 100;
    return 100.0 * double(after - before) / (double(sysconf(_SC_CLK_TCK)) * seconds);
}

// Waits until a process has used no CPU time for half a second: done with what it was asked.
bool WaitUntilQuiet(pid_t pid, std::chrono::milliseconds timeout)
{
    return PollUntil(
        [&] {
            const long before = CpuTicks(pid);
            std::this_thread::sleep_for(500ms); // the quiet span sampled
            return before >= 0 && CpuTicks(pid) == before;
        },
        timeout, 0ms);
}

// The native program on a desktop with a session bus of its own (Xvfb under openbox, or with
// --wayland sway: the drivers' own runs), and the state the harness expects it to show. With
// `launcher`, the accessibility bus launcher runs before the program starts; with `enabled`, the
// desktop's accessibility status is on before then too.
class TAccessibleRun {
public:
    struct TOptions {
        bool Launcher{true};
        bool Enabled{true};
        std::vector<std::string> Environment{};
        std::filesystem::path Exe{}; // the program when not Form1's own
    };

    TAccessibleRun(const std::string& name, const TOptions& options)
        : m_name(name), m_bus(Log("bus"))
    {
        if (Config.Wayland) {
            auto run = std::make_unique<TWaylandRun>(Config.LogDir, name);
            m_launch = [run = run.get()](const std::filesystem::path& exe,
                                         const std::vector<std::string>& environment) {
                run->Launch(exe, environment);
            };
            m_run = std::move(run);
        } else {
            auto run =
                std::make_unique<TXForm1Run>(TBuild{}, Config.LogDir, name, Config.OpenboxRc);
            m_x = run.get();
            m_launch = [run = run.get()](const std::filesystem::path& exe,
                                         const std::vector<std::string>& environment) {
                run->Launch(exe, environment);
            };
            m_run = std::move(run);
        }
        if (options.Launcher)
            StartLauncher();
        if (options.Enabled) {
            RunFlood({"enable"});
            // The program reads the status once at its start: it must be on by then.
            if (!PollUntil([&] { return AccessibilityStatus()["enabled"] == "on"; }, 20s, 20ms))
                throw std::runtime_error("the accessibility status could not be turned on; see " +
                                         ClientLog());
        }
        m_launch(options.Exe.empty() ? Config.Exe : options.Exe, options.Environment);
    }

    // The desktop's run of the program: its input, pixels, window and failure box.
    TForm1Run& Desktop() { return *m_run; }
    // The X11 desktop's; the checks that call it run on X11 only.
    TXForm1Run& XRun()
    {
        if (!m_x)
            throw std::logic_error("an X11 check ran on Wayland");
        return *m_x;
    }
    TXSession& X() { return XRun().X(); }
    const std::string& Display() { return XRun().Display(); }
    TChildProcess& Program() { return m_run->Program(); }
    std::string ProgramLog() const { return m_run->ProgramLog(); }

    // The launcher, ready once its accessibility bus takes a connection.
    void StartLauncher()
    {
        std::vector<std::string> environment = m_bus.Environment();
        for (const std::string& variable : m_run->DesktopEnvironment())
            environment.push_back(variable);
        m_launcher = StartBusLauncher(environment, Log("launcher"));
        if (!PollUntil([&] { return AccessibilityStatus()["bus"] == "connected"; }, 20s, 20ms))
            throw std::runtime_error("the accessibility bus did not come up; see " +
                                     Log("launcher") + " and " + ClientLog());
    }
    void StopLauncher() { StopBusLauncher(m_launcher); }

    // The launcher, the accessibility bus and the status as the flood client finds them.
    TLines AccessibilityStatus() { return RunFlood({"status"}); }

    // The sd-bus client started with `args`, its output in a log of the current check's own
    // (with `log`, in that one).
    TChildProcess StartFlood(const std::vector<std::string>& args, const std::string& log = {})
    {
        const std::string file = log.empty() ? ClientLog() : log;
        std::filesystem::remove(file);
        std::vector<std::string> argv{Config.Flood.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return TChildProcess(argv, {m_run->DesktopEnvironment(), file, {}});
    }

    TLines RunFlood(const std::vector<std::string>& args)
    {
        TChildProcess client = StartFlood(args);
        return FinishClient(client);
    }

    // A storm of `count` calls by the sd-bus client, run to its end: it ends by itself once every
    // answer came or none came for 20 s, so the wait here is only against a client that hangs.
    TLines Storm(int count)
    {
        TChildProcess client = StartFlood({"storm", Pid(), std::to_string(count)});
        return FinishClient(client, 240s);
    }

    // The client started with `args`, its output in a log of the current check's own.
    TChildProcess StartClient(const std::vector<std::string>& args)
    {
        std::filesystem::remove(ClientLog());
        std::vector<std::string> argv{Python, Config.Client.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return TChildProcess(argv, {m_run->DesktopEnvironment(), ClientLog(), {}});
    }

    TLines ClientLines() const { return ReadClientLines(ClientLog()); }

    // Runs the client to its end; fails the check unless it ended with exit code 0.
    TLines RunClient(const std::vector<std::string>& args)
    {
        TChildProcess client = StartClient(args);
        return FinishClient(client);
    }

    TLines FinishClient(TChildProcess& client, std::chrono::seconds timeout = 60s)
    {
        const auto status = client.Wait(timeout);
        if (!status)
            client.Stop(SIGKILL, 0ms);
        const std::string outcome =
            status ? DescribeWaitStatus(*status)
                   : "still running at " + std::to_string(timeout.count()) + " s";
        EXPECT_EQ(outcome, "exit code 0") << "the client; its output is in " << ClientLog();
        return ClientLines();
    }

    std::string Pid() { return std::to_string(Program().Pid()); }

    void MoveToClient(int x, int y) { m_run->MoveToClient(x, y); }
    // A real click where the pointer is: through the X server's test extension, or the
    // compositor's virtual pointer.
    void Click(TButton button) { m_run->Click(button); }

    // Types "a", then Return, into the window with the keyboard's focus.
    void TypeAAndReturn()
    {
        m_run->TypeKey(TKey::A);
        m_run->TypeKey(TKey::Enter);
    }

    // The window manager's or the compositor's close request.
    void Close() { m_run->RequestClose(); }

    // Where the accessible objects' screen coordinates start: the screen's origin on X11, and the
    // client area's top-left corner on Wayland, where the program cannot know its place.
    int OriginX() const { return m_run->KnowsItsPlace() ? m_run->ClientArea().X : 0; }
    int OriginY() const { return m_run->KnowsItsPlace() ? m_run->ClientArea().Y : 0; }

    // Screen coordinates of a client point, as the client takes them.
    std::vector<std::string> ScreenPoint(int x, int y) const
    {
        return {std::to_string(OriginX() + x), std::to_string(OriginY() + y)};
    }

    std::string ScreenRect(int left, int top, int width, int height) const
    {
        return std::to_string(OriginX() + left) + " " + std::to_string(OriginY() + top) + " " +
               std::to_string(width) + " " + std::to_string(height);
    }

    void Flip(bool big) { m_run->Expect(big ? THit::Big : THit::Small); }
    const TForm1State& State() const { return m_run->State; }

    // Waits for the client area to show State; empty when it does.
    std::string Settle(std::chrono::milliseconds timeout = 10s) { return m_run->Settle(timeout); }

    std::string Ended(std::chrono::milliseconds timeout)
    {
        const auto status = Program().Wait(timeout);
        if (status)
            return DescribeWaitStatus(*status);
        // Where it waits, for the failure's message.
        const std::string proc = "/proc/" + Pid();
        return "still running, waiting in " + ReadFile(proc + "/wchan") + "; kernel stack:\n" +
               ReadFile(proc + "/stack");
    }

    ~TAccessibleRun()
    {
        Program().Stop(SIGTERM, 5s);
        StopLauncher();
    }
    TAccessibleRun(const TAccessibleRun&) = delete;
    TAccessibleRun& operator=(const TAccessibleRun&) = delete;

    std::string ClientLog() const
    {
        return (Config.LogDir / (CurrentTestName() + "-client.log")).string();
    }

private:
    std::string Log(const std::string& what) const
    {
        return (Config.LogDir / (m_name + "-" + what + ".log")).string();
    }

    std::string m_name;
    TSessionBus m_bus;
    std::unique_ptr<TForm1Run> m_run;
    TXForm1Run* m_x{nullptr}; // the same run, on X11
    std::function<void(const std::filesystem::path&, const std::vector<std::string>&)> m_launch;
    TChildProcess m_launcher;
};

std::string States(bool pressed)
{
    return pressed ? "enabled pressed sensitive showing visible"
                   : "enabled sensitive showing visible";
}

// What assistive technology sees of the running program: one program serves the whole suite;
// the last check closes it.
class Form1Accessibility : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        try {
            s_run =
                std::make_unique<TAccessibleRun>("Form1Accessibility", TAccessibleRun::TOptions{});
        } catch (const std::exception& e) {
            s_startError = e.what();
        }
    }
    static void TearDownTestSuite() { s_run.reset(); }

    void SetUp() override
    {
        if (!s_run)
            FAIL() << "the program did not start: " << s_startError;
    }

    static TAccessibleRun& Run() { return *s_run; }

    // The program's connections on the accessibility bus, as the bus daemon has them.
    static int Connections()
    {
        const std::string count = Run().RunFlood({"connections", Run().Pid()})["connections"];
        return count.empty() ? -1 : std::stoi(count);
    }

    static inline std::unique_ptr<TAccessibleRun> s_run;
    static inline std::string s_startError;
};

// The frame's children are the widgets topmost first, so that a screen reader that takes the
// first child under the pointer finds the one a click there would flip.
TEST_F(Form1Accessibility, TheFrameUnderTheDesktopHasTheTwoButtonsTopmostFirst)
{
    ASSERT_EQ(Run().Settle(30s), "");
    TLines lines = Run().RunClient({"tree"});
    const TLines expected = {
        {"object", "ok"},
        {"app.name", "form1"},
        {"app.role", "application"},
        {"app.parent", "desktop frame main"},
        {"app.parent.isdesktop", "True"},
        {"app.toolkit", "Form1"},
        {"frame.role", "frame"},
        {"frame.states", "active enabled sensitive showing visible"},
        {"frame.extents", Run().ScreenRect(0, 0, Form1ClientWidth, Form1ClientHeight)},
        {"frame.window", "0 0 400 300"},
        {"frame.parent", "form1"},
        {"frame.application", "form1"},
        {"frame.index", "0"},
        {"count", "2"},
        {"0.name", "Small toggle"},
        {"0.role", "toggle button"},
        {"0.states", States(!Run().State().SmallRaised)},
        {"0.actions", "press"},
        {"0.action.localized", "Press"},
        {"0.extents", Run().ScreenRect(160, 120, 50, 20)},
        {"0.window", "160 120 50 20"},
        {"0.parent", "Form1"},
        {"0.index", "0"},
        {"0.childcount", "0"},
        {"0.action1", "error No action at that index"},
        {"1.name", "Large toggle"},
        {"1.role", "toggle button"},
        {"1.states", States(!Run().State().BigRaised)},
        {"1.actions", "press"},
        {"1.action.localized", "Press"},
        {"1.extents", Run().ScreenRect(100, 100, 200, 50)},
        {"1.window", "100 100 200 50"},
        {"1.parent", "Form1"},
        {"1.index", "1"},
        {"1.childcount", "0"},
        {"1.action1", "error No action at that index"},
        {"children", "Small toggle, Large toggle"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(lines[key], value) << key;
    EXPECT_EQ(Run().Settle(), "") << "reading the tree changed the window";
}

// With the bridge connected and nothing asked of it, the program sleeps: a desktop with a screen
// reader runs it like that for hours.
TEST_F(Form1Accessibility, IdleWithTheBridgeOnItCostsNothing)
{
    ASSERT_EQ(Run().Settle(30s), "");
    ASSERT_EQ(Connections(), 1) << "the bridge is not connected";
    EXPECT_TRUE(WaitUntilQuiet(Run().Program().Pid(), 30s)) << "the program never went quiet";
    const double cost = CpuShare(Run().Program().Pid(), 5s);
    EXPECT_LT(cost, 1.0) << "% of a core over 5 s, idle with the bridge connected";
}

// GetAccessibleAtPoint is the hit test of a mouse release: strictly inside, topmost first, edges
// belonging to what lies below. The walk of children in order that a screen reader's mouse
// review does finds the topmost widget too; on an edge line it goes by the extents, which
// include the edges.
TEST_F(Form1Accessibility, HitTestsAndTheWalkOfChildrenFindTheTopmostWidget)
{
    const struct {
        int X, Y;
        const char *Hit, *Walk;
    } cases[] = {
        {SmallX, SmallY, "Small toggle", "Small toggle"},
        {BigX, BigY, "Large toggle", "Large toggle"},
        {161, 121, "Small toggle", "Small toggle"},
        {209, 139, "Small toggle", "Small toggle"},
        {160, 130, "Large toggle", "Small toggle"}, // the small button's left edge
        {185, 120, "Large toggle", "Small toggle"}, // its top edge
        {210, 130, "Large toggle", "Large toggle"}, // just right of it
        {185, 140, "Large toggle", "Large toggle"}, // just below it
        {100, 125, "none", "Large toggle"},         // the big button's left edge
        {200, 100, "none", "Large toggle"},         // its top edge
        {300, 125, "none", "none"},
        {200, 150, "none", "none"},
        {299, 149, "Large toggle", "Large toggle"},
        {50, 50, "none", "none"},
        {0, 0, "none", "none"},
        {399, 299, "none", "none"},
        {200, -10, "none", "none"}, // above the client area
    };
    // In screen coordinates, then in the window's, where the points are the client points.
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "window coordinates" : "screen coordinates");
        const auto point = [&](int x, int y) {
            return window ? std::vector{std::to_string(x), std::to_string(y)}
                          : Run().ScreenPoint(x, y);
        };
        std::vector<std::string> args{window ? "hit-window" : "hit"};
        for (const auto& c : cases)
            for (const std::string& coordinate : point(c.X, c.Y))
                args.push_back(coordinate);
        TLines lines = Run().RunClient(args);
        for (const auto& c : cases) {
            const std::vector<std::string> at = point(c.X, c.Y);
            const std::string key = at[0] + " " + at[1];
            SCOPED_TRACE("client point (" + std::to_string(c.X) + "," + std::to_string(c.Y) + ")");
            EXPECT_EQ(lines["hit " + key], c.Hit);
            EXPECT_EQ(lines["walk " + key], c.Walk);
        }
    }
}

// Each action goes down the path of a click: the state read straight afterwards has flipped,
// the change is announced for that button alone, and the window shows it. The large button's
// middle lies under the small one, so its action must not go through the hit test.
TEST_F(Form1Accessibility, ActionsFlipTheButtonAnnounceItAndRepaint)
{
    ASSERT_EQ(Run().Settle(30s), "");
    for (const bool big : {true, false, false, true}) {
        const std::string index = big ? "1" : "0";
        const char* name = big ? "Large toggle" : "Small toggle";
        SCOPED_TRACE(std::string("pressing ") + name);
        TLines lines = Run().RunClient({"press", index});
        Run().Flip(big);
        const bool pressed = !(big ? Run().State().BigRaised : Run().State().SmallRaised);
        EXPECT_EQ(lines[index + ".press"], "True");
        EXPECT_EQ(lines[index + ".states"], States(pressed));
        EXPECT_EQ(lines[index + ".events"],
                  std::string(name) + ":object:state-changed:pressed:" + (pressed ? "1" : "0"));
        EXPECT_EQ(Run().Settle(), "");
    }
}

TEST_F(Form1Accessibility, RealClicksShowInTheStateAndAreAnnounced)
{
    ASSERT_EQ(Run().Settle(30s), "");
    TChildProcess client = Run().StartClient({"watch", "3"});
    ASSERT_TRUE(PollUntil([&] { return Run().ClientLines().contains("ready"); }, 30s, 20ms))
        << "the client did not get ready";
    std::string events;
    for (const auto& [button, x, y, big] : {std::tuple{TButton::Left, SmallX, SmallY, false},
                                            std::tuple{TButton::Right, BigX, BigY, true},
                                            std::tuple{TButton::Middle, 160, 130, true}}) {
        Run().MoveToClient(x, y);
        Run().Click(button);
        Run().Flip(big);
        const bool pressed = !(big ? Run().State().BigRaised : Run().State().SmallRaised);
        events += std::string(events.empty() ? "" : " ") + (big ? "Large" : "Small") +
                  " toggle:object:state-changed:pressed:" + (pressed ? "1" : "0");
        EXPECT_EQ(Run().Settle(), "");
    }
    TLines lines = Run().FinishClient(client);
    EXPECT_EQ(lines["events"], events);
    EXPECT_EQ(lines["window.events"], "(none)") << "the focus did not change";
    EXPECT_EQ(lines["0.states"], States(!Run().State().SmallRaised));
    EXPECT_EQ(lines["1.states"], States(!Run().State().BigRaised));
}

// Keys typed into Form1 reach the registry's device event controller, and through it a
// screen reader's key listener, though the program itself acts on none.
TEST_F(Form1Accessibility, KeysReachTheRegistryWhileTheProgramActsOnNone)
{
    ASSERT_EQ(Run().Settle(30s), "");
    TChildProcess client = Run().StartClient({"keys", "4"});
    ASSERT_TRUE(PollUntil([&] { return Run().ClientLines().contains("ready"); }, 30s, 20ms))
        << "the client did not get ready";
    Run().MoveToClient(50, 50);
    Run().TypeAAndReturn();
    TLines lines = Run().FinishClient(client);
    // (kind, keysym, text, is it text): Return types a control character, which is no text.
    EXPECT_EQ(lines["keys"], "press:97:a:1 release:97:a:1 press:65293:Return:0 "
                             "release:65293:Return:0");
    EXPECT_EQ(Run().Settle(), "") << "a key changed the window";
}

// Wrong paths, interfaces, arguments and indices get D-Bus errors; the program goes on.
TEST_F(Form1Accessibility, WrongCallsGetDBusErrorsAndTheWindowGoesOn)
{
    TLines lines = Run().RunClient({"errors", Run().Pid()});
    const TLines expected = {
        {"error.unknown.path", "error org.freedesktop.DBus.Error.UnknownObject"},
        {"error.outside.path", "error org.freedesktop.DBus.Error.UnknownObject"},
        {"error.child.past", "error org.freedesktop.DBus.Error.InvalidArgs"},
        {"error.child.negative", "error org.freedesktop.DBus.Error.InvalidArgs"},
        {"error.child.signature", "error org.freedesktop.DBus.Error.InvalidArgs"},
        {"error.child.of.button", "error org.freedesktop.DBus.Error.InvalidArgs"},
        {"error.extents.coords", "error org.freedesktop.DBus.Error.InvalidArgs"},
        {"error.action.index", "error org.freedesktop.DBus.Error.InvalidArgs"},
        {"error.action.on.frame", "error org.freedesktop.DBus.Error.UnknownMethod"},
        {"error.unknown.method", "error org.freedesktop.DBus.Error.UnknownMethod"},
        {"error.cache", "ok []"},
        {"error.long.path", "error org.freedesktop.DBus.Error.UnknownObject"},
        {"error.longer.path", "error org.freedesktop.DBus.Error.UnknownObject"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(lines[key], value) << key;
    EXPECT_TRUE(lines["error.state.after"].starts_with("ok ")) << lines["error.state.after"];
    Run().MoveToClient(SmallX, SmallY);
    Run().Click(TButton::Left);
    Run().Flip(false);
    EXPECT_EQ(Run().Settle(), "");
}

// A client that sends 20,000 calls before it reads any answer gets every answer, and the
// program's memory comes back to within 2 MiB of what it was.
TEST_F(Form1Accessibility, AFloodOfCallsIsAnsweredAndLeavesNoMemoryBehind)
{
    // Once, so that the heap has grown to its working size.
    EXPECT_EQ(Run().Storm(2000)["storm"], "2000 2000") << "see " << Run().ClientLog();
    const long before = ResidentKiB(Run().Pid());
    ASSERT_GT(before, 0) << "the program's VmRSS cannot be read";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(Run().Storm(20000)["storm"], "20000 20000") << "see " << Run().ClientLog();
        // What the program frees once the last answer is written may lag behind it a little.
        long after = -1;
        EXPECT_TRUE(PollUntil(
            [&] {
                after = ResidentKiB(Run().Pid());
                return after > 0 && after - before <= 2048;
            },
            10s, 20ms))
            << after - before << " KiB more (VmRSS " << after << " KiB)";
    }
    EXPECT_EQ(Run().Settle(), "");
}

// A client that floods the program and then stops reading costs it nothing: its answers wait at
// the bus, the program sleeps, its memory stays put, and it goes on with clicks and with other
// clients meanwhile.
TEST_F(Form1Accessibility, AClientThatStopsReadingCostsNothingAndOthersAreAnswered)
{
    ASSERT_EQ(Run().Settle(30s), "");
    const long before = ResidentKiB(Run().Pid());
    ASSERT_GT(before, 0) << "the program's VmRSS cannot be read";
    std::string log = Run().ClientLog();
    log.replace(log.size() - 4, 4, "-stalled.log");
    TChildProcess stalled = Run().StartFlood({"stall", Run().Pid(), "5000"}, log);
    ASSERT_TRUE(PollUntil([&] { return ReadClientLines(log).contains("ready"); }, 60s, 20ms))
        << "the stalled client did not send its calls; see " << log;
    // The program answers what reached it, then goes quiet: the span is measured from then on.
    EXPECT_TRUE(WaitUntilQuiet(Run().Program().Pid(), 30s)) << "the program never went quiet";

    const double cost = CpuShare(Run().Program().Pid(), 5s);
    EXPECT_LT(cost, 1.0) << "% of a core over 5 s while the client does not read";
    const long after = ResidentKiB(Run().Pid());
    EXPECT_LE(after - before, 8 * 1024) << "KiB more with the client stalled";

    Run().MoveToClient(SmallX, SmallY);
    Run().Click(TButton::Left);
    Run().Flip(false);
    EXPECT_EQ(Run().Settle(), "") << "a click while the client does not read";
    TLines other = Run().Storm(100);
    EXPECT_EQ(other["storm"], "100 100") << "another client; see " << Run().ClientLog();

    stalled.Stop(SIGTERM, 5s);
    EXPECT_TRUE(PollUntil([&] { return Connections() == 1; }, 20s, 50ms))
        << "the stalled client's connection stays";
    EXPECT_EQ(Run().Storm(100)["storm"], "100 100") << "after the stalled client is gone";
    EXPECT_EQ(Run().ProgramLog(), "");
}

// Last: the program ends while the client still holds its frame.
TEST_F(Form1Accessibility, AClientThatKeepsTheFrameGetsAnErrorOnceTheProgramIsGone)
{
    TChildProcess client = Run().StartClient({"keep"});
    ASSERT_TRUE(PollUntil([&] { return Run().ClientLines().contains("ready"); }, 30s, 20ms))
        << "the client did not get ready";
    Run().Close();
    EXPECT_EQ(Run().Ended(30s), "exit code 0");
    TLines lines = Run().FinishClient(client);
    EXPECT_TRUE(lines["after"].starts_with("error ")) << lines["after"];
    EXPECT_EQ(Run().ProgramLog(), "");
}

// The bridge starts only when assistive technology asks for it, and a desktop without it costs
// the program nothing but the status watch.
class Form1AccessibilityOnDemand : public testing::Test {};

TEST_F(Form1AccessibilityOnDemand, OffItOpensNoConnectionUntilTheStatusTurnsOn)
{
    TAccessibleRun run(
        "Form1AccessibilityOnDemand.Off",
        {.Launcher = false, .Enabled = false, .Environment = {"FORM1_ACCESSIBILITY"}});
    ASSERT_EQ(run.Settle(30s), "");
    // The status is asked without starting the launcher.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(run.RunClient({"launcher"})["launcher"], "none");

    // A launcher that comes later with the status off: the program asks, and stays off.
    run.StartLauncher();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(run.RunClient({"connections", run.Pid()})["connections"], "0");

    run.RunClient({"enable"});
    EXPECT_TRUE(PollUntil(
        [&] {
            return run.RunClient({"connections", run.Pid()})["connections"] == "1";
        },
        20s, 100ms))
        << "the program did not connect once the status was on";
    TLines lines = run.RunClient({"tree"});
    EXPECT_EQ(lines["object"], "ok");
    EXPECT_EQ(lines["children"], "Small toggle, Large toggle");

    // The accessibility bus goes away under the running program, which goes on as before.
    run.StopLauncher();
    run.MoveToClient(SmallX, SmallY);
    run.X().Click(xbLeft);
    run.Flip(false);
    EXPECT_EQ(run.Settle(), "");
    run.X().SendDeleteWindow(run.XRun().Window.Id);
    EXPECT_EQ(run.Ended(30s), "exit code 0");
    EXPECT_EQ(run.ProgramLog(), "");
}

TEST_F(Form1AccessibilityOnDemand, TheEnvironmentStartsItWithTheStatusOff)
{
    TAccessibleRun run(
        "Form1AccessibilityOnDemand.Forced",
        {.Launcher = true, .Enabled = false, .Environment = {"FORM1_ACCESSIBILITY=1"}});
    ASSERT_EQ(run.Settle(30s), "");
    TLines lines = run.RunClient({"tree"});
    EXPECT_EQ(lines["object"], "ok");
    EXPECT_EQ(lines["count"], "2");
}

// While the failure box is up the window takes no clicks, and a screen reader's press does
// nothing either: the buttons say that they are neither enabled nor sensitive, and the action
// answers false. Once the box is answered, both work again. On X11 and on Wayland alike, since
// each back end's window tells the bridge whether a box is up.
TEST_F(Form1AccessibilityOnDemand, WhileTheFailureBoxIsUpPressesAreRefused)
{
    const std::filesystem::path exe = Config.Exe.parent_path() / "form1_failing_handler";
    if (!std::filesystem::exists(exe))
        GTEST_SKIP() << "Skipped: " << exe << " is missing; it is built with the program";
    TAccessibleRun run("Form1AccessibilityOnDemand.FailureBox", {.Exe = exe});
    ASSERT_EQ(run.Settle(30s), "");
    run.MoveToClient(BigX, BigY);
    run.Click(TButton::Left);
    const auto box = run.Desktop().WaitForBox(10s);
    ASSERT_TRUE(box);
    TLines lines = run.RunClient({"press", "0", "1"});
    for (const char* index : {"0", "1"}) {
        SCOPED_TRACE(std::string("button ") + index);
        EXPECT_EQ(lines[std::string(index) + ".press"], "False");
        EXPECT_EQ(lines[std::string(index) + ".states"], "showing visible");
        EXPECT_EQ(lines[std::string(index) + ".events"], "(none)");
    }

    run.Desktop().PressKey(*box, TKey::Enter);
    ASSERT_TRUE(run.Desktop().BoxGone(10s)) << "the box is still up after Enter";
    // The window shows only this press: none made under the box flipped anything.
    lines = run.RunClient({"press", "0"});
    run.Flip(false);
    EXPECT_EQ(lines["0.press"], "True");
    EXPECT_EQ(lines["0.states"], States(true));
    EXPECT_EQ(run.Settle(), "");
}

// Keys outside Latin-1 reach the screen reader as the text they type, not as keysym names. The
// keys are put on spare keycodes before the program reads the keyboard's map.
TEST_F(Form1AccessibilityOnDemand, KeysOutsideLatin1ReachTheRegistryAsTheirText)
{
    TAccessibleRun run("Form1AccessibilityOnDemand.Keys", {});
    ASSERT_EQ(run.Settle(30s), "");
    Display* display = XOpenDisplay(run.Display().c_str());
    ASSERT_TRUE(display);
    int first = 0, last = 0, perCode = 0;
    XDisplayKeycodes(display, &first, &last);
    KeySym* map =
        XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &perCode);
    std::vector<int> spare;
    for (int code = last; code >= first && spare.size() < 2; --code) {
        const KeySym* symbols = map + (code - first) * perCode;
        if (std::all_of(symbols, symbols + perCode, [](KeySym s) { return s == NoSymbol; }))
            spare.push_back(code);
    }
    XFree(map);
    ASSERT_EQ(spare.size(), 2u) << "no spare keycodes on this display";
    for (const auto& [code, name] : {std::pair{spare[0], "Cyrillic_ef"}, {spare[1], "EuroSign"}}) {
        KeySym symbol = XStringToKeysym(name);
        XChangeKeyboardMapping(display, code, 1, &symbol, 1);
    }
    XSync(display, False);

    TChildProcess client = run.StartClient({"keys", "4"});
    ASSERT_TRUE(PollUntil([&] { return run.ClientLines().contains("ready"); }, 30s, 20ms))
        << "the client did not get ready";
    run.MoveToClient(50, 50);
    for (const int code : spare) {
        XTestFakeKeyEvent(display, static_cast<unsigned>(code), True, CurrentTime);
        XTestFakeKeyEvent(display, static_cast<unsigned>(code), False, CurrentTime);
    }
    XSync(display, False);
    XCloseDisplay(display);
    TLines lines = run.FinishClient(client);
    EXPECT_EQ(lines["keys"], "press:1734:ф:1 release:1734:ф:1 press:8364:€:1 release:8364:€:1");
}

// A libsystemd that lacks a function the bridge calls (an older one, or this copy with one
// renamed) is named in one line, and the program runs on without accessibility.
TEST_F(Form1AccessibilityOnDemand, ALibraryWithoutAFunctionIsNamedAndNotUsed)
{
    const std::filesystem::path copy = LibraryWithout(
        "libsystemd.so.0", "sd_bus_is_ready", Config.LogDir / "libsystemd-without-is-ready");
    if (copy.empty())
        GTEST_SKIP()
            << "Skipped: no libsystemd.so.0 with an sd_bus_is_ready where the loader finds it";
    const std::filesystem::path dir = copy.parent_path();

    TAccessibleRun run(
        "Form1AccessibilityOnDemand.LibraryWithoutAFunction",
        {.Launcher = true,
         .Enabled = true,
         .Environment = {"FORM1_ACCESSIBILITY=1",
                         "LD_LIBRARY_PATH=" + std::filesystem::absolute(dir).string()}});
    ASSERT_EQ(run.Settle(30s), "");
    run.MoveToClient(BigX, BigY);
    run.X().Click(xbLeft);
    run.Flip(true);
    EXPECT_EQ(run.Settle(), "");
    EXPECT_EQ(run.RunClient({"connections", run.Pid()})["connections"], "0");
    run.X().SendDeleteWindow(run.XRun().Window.Id);
    EXPECT_EQ(run.Ended(30s), "exit code 0");
    const std::string log = run.ProgramLog();
    EXPECT_NE(log.find("sd_bus_is_ready"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// With no session bus the program runs as before and says nothing, unless accessibility was
// asked for by name; a setting it does not know is named too.
TEST_F(Form1AccessibilityOnDemand, WithoutASessionBusItRunsAsBefore)
{
    const struct {
        const char* Setting;
        const char* Says;
    } cases[] = {
        {"FORM1_ACCESSIBILITY", ""},
        {"FORM1_ACCESSIBILITY=1", "FORM1_ACCESSIBILITY is 1, but there is no session bus"},
        {"FORM1_ACCESSIBILITY=yes", "FORM1_ACCESSIBILITY is \"yes\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Setting);
        TAccessibleRun run("Form1AccessibilityOnDemand.NoSessionBus-" + std::to_string(&c - cases),
                           {.Launcher = false,
                            .Enabled = false,
                            .Environment = {c.Setting, "DBUS_SESSION_BUS_ADDRESS",
                                            "XDG_RUNTIME_DIR=/nonexistent"}});
        ASSERT_EQ(run.Settle(30s), "");
        run.MoveToClient(BigX, BigY);
        run.X().Click(xbLeft);
        run.Flip(true);
        EXPECT_EQ(run.Settle(), "");
        // With no bus to talk to, the D-Bus library is never loaded.
        EXPECT_EQ(ReadFile("/proc/" + run.Pid() + "/maps").find("libsystemd"), std::string::npos);
        run.X().SendDeleteWindow(run.XRun().Window.Id);
        EXPECT_EQ(run.Ended(30s), "exit code 0");
        const std::string log = run.ProgramLog();
        if (*c.Says == '\0')
            EXPECT_EQ(log, "");
        else
            EXPECT_NE(log.find(c.Says), std::string::npos) << log;
        EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
}

// A file name for a program's log that it writes line by line: a terminal's. What arrives is kept
// and copied to a file by a thread, so the program never waits for a reader.
class TTerminalLog {
public:
    explicit TTerminalLog(const std::filesystem::path& copy) : m_copy(copy, std::ios::binary)
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            throw std::runtime_error("no terminal for the screen reader's log");
        m_path = ptsname(m_master);
        // Held open so that the terminal stays up between the program's writes.
        m_slave = open(m_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios mode{};
        tcgetattr(m_slave, &mode);
        cfmakeraw(&mode);
        tcsetattr(m_slave, TCSANOW, &mode);
        m_reader = std::thread([this] { Read(); });
    }
    ~TTerminalLog()
    {
        m_stop = true;
        m_reader.join();
        close(m_slave);
        close(m_master);
    }
    TTerminalLog(const TTerminalLog&) = delete;
    TTerminalLog& operator=(const TTerminalLog&) = delete;

    const std::string& Path() const { return m_path; }
    std::string Text()
    {
        const std::lock_guard lock(m_mutex);
        return m_text;
    }

private:
    void Read()
    {
        char buffer[4096];
        while (!m_stop) {
            pollfd descriptor{m_master, POLLIN, 0};
            if (poll(&descriptor, 1, 100) <= 0)
                continue;
            const ssize_t n = read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            const std::lock_guard lock(m_mutex);
            m_text.append(buffer, static_cast<std::size_t>(n));
            m_copy.write(buffer, n);
            m_copy.flush();
        }
    }

    std::ofstream m_copy;
    int m_master{-1};
    int m_slave{-1};
    std::string m_path;
    std::mutex m_mutex;
    std::string m_text;
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};

// Another Orca of this user, already running: Orca allows one per user and would quit at once.
std::optional<pid_t> OtherOrca(const char* program)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat info {};
        if (stat(entry.path().c_str(), &info) != 0 || info.st_uid != getuid())
            continue;
        std::string cmdline;
        try {
            std::ifstream in(entry.path() / "cmdline", std::ios::binary);
            cmdline.assign(std::istreambuf_iterator<char>(in), {});
        } catch (const std::ios_base::failure&) {
            continue; // it ended while being read
        }
        if (cmdline.find(program) != std::string::npos)
            return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
}

// A real screen reader, Orca, against the program: speech off, what it would say read from its
// debug log.
class Form1Orca : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!std::filesystem::exists(OrcaProgram))
            return;
        if (const auto other = OtherOrca(OrcaProgram)) {
            s_otherOrca = *other;
            return;
        }
        try {
            s_run = std::make_unique<TAccessibleRun>("Form1Orca", TAccessibleRun::TOptions{});
            const std::filesystem::path prefs = Config.LogDir / "Form1Orca-prefs";
            std::filesystem::remove_all(prefs);
            std::filesystem::create_directories(prefs);
            // Orca writes its debug file line by line only to a terminal.
            s_log = std::make_unique<TTerminalLog>(Log());
            s_orca = TChildProcess({OrcaProgram, "--debug-file", s_log->Path(), "-u",
                                    prefs.string(), "-e", "mouse-review", "-d", "speech"},
                                   {{"DISPLAY=" + s_run->Display(), "GSETTINGS_BACKEND=memory",
                                     "HOME=" + prefs.string()},
                                    (Config.LogDir / "Form1Orca-orca.log").string(),
                                    {}});
            if (!Says("SPEECH OUTPUT: 'Form1 frame.'", 60s))
                throw std::runtime_error("Orca did not present the frame within 60 s; see " +
                                         Log());
        } catch (const std::exception& e) {
            s_startError = e.what();
        }
    }
    static void TearDownTestSuite()
    {
        s_orca.Stop(SIGTERM, 5s);
        s_log.reset();
        s_run.reset();
    }

    void SetUp() override
    {
        if (!std::filesystem::exists(OrcaProgram))
            GTEST_SKIP() << "Skipped: " << OrcaProgram << " is missing (Debian: orca)";
        if (s_otherOrca)
            GTEST_SKIP() << "Skipped: another Orca (process " << s_otherOrca
                         << ") runs for this user, and Orca allows only one";
        if (!s_run || !s_startError.empty())
            FAIL() << "the screen reader did not start: " << s_startError;
    }

    static std::string Log() { return (Config.LogDir / "Form1Orca-debug.log").string(); }

    // Whether Orca's debug log gets `line` (a part of one) within the timeout, after what it had
    // when the check began.
    static bool Says(const std::string& line, std::chrono::milliseconds timeout)
    {
        return PollUntil([&] { return s_log->Text().find(line, s_seen) != std::string::npos; },
                         timeout, 50ms);
    }
    // Starts a new stretch of the log for Says.
    static void Mark() { s_seen = s_log->Text().size(); }

    static TAccessibleRun& Run() { return *s_run; }

    static constexpr const char* OrcaProgram = "/usr/bin/orca";
    static inline std::unique_ptr<TAccessibleRun> s_run;
    static inline std::unique_ptr<TTerminalLog> s_log;
    static inline TChildProcess s_orca;
    static inline std::string s_startError;
    static inline std::size_t s_seen{0};
    static inline pid_t s_otherOrca{0};
};

// Its mouse review takes the first child whose extents hold the pointer: the topmost-first order
// makes that the small button over the small button.
TEST_F(Form1Orca, MouseReviewNamesTheButtonUnderThePointerAndItsState)
{
    const struct {
        int X, Y;
        const char* Says;
    } steps[] = {
        {SmallX, SmallY, "SPEECH OUTPUT: 'Small toggle toggle button not pressed.'"},
        {BigX, BigY, "SPEECH OUTPUT: 'Large toggle toggle button not pressed.'"},
        {SmallX + 10, SmallY, "SPEECH OUTPUT: 'Small toggle toggle button not pressed.'"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Says);
        Mark();
        Run().MoveToClient(step.X, step.Y);
        Run().X().Sync();
        EXPECT_TRUE(Says(step.Says, 10s)) << "see " << Log();
    }

    // Pressed, then reviewed again.
    Run().X().Click(xbLeft);
    Run().Flip(false);
    ASSERT_EQ(Run().Settle(), "");
    Mark();
    Run().MoveToClient(BigX, BigY);
    Run().X().Sync();
    EXPECT_TRUE(Says("SPEECH OUTPUT: 'Large toggle toggle button not pressed.'", 10s));
    Mark();
    Run().MoveToClient(SmallX, SmallY);
    Run().X().Sync();
    EXPECT_TRUE(Says("SPEECH OUTPUT: 'Small toggle toggle button pressed.'", 10s))
        << "see " << Log();
}

// Orca hears keys only as the focused program passes them on; its flat review then reads the
// window it takes as active.
TEST_F(Form1Orca, FlatReviewWorksWhileForm1HasTheFocus)
{
    Mark();
    Run().MoveToClient(50, 50);
    Run().X().KeyChord({"KP_Subtract"});
    Run().X().Sync();
    EXPECT_TRUE(Says("Entering flat review.", 10s)) << "see " << Log();
    EXPECT_TRUE(Says("Large toggle", 10s)) << "see " << Log();
    EXPECT_EQ(s_log->Text().find("Unable to find active window"), std::string::npos);
    Mark();
    Run().X().KeyChord({"KP_Subtract"});
    Run().X().Sync();
    EXPECT_TRUE(Says("Leaving flat review.", 10s)) << "see " << Log();
    EXPECT_EQ(Run().Settle(), "") << "a key changed the window";
}

constexpr const char* Usage = "usage: %s --exe=PROGRAM --client=atspi_client.py "
                              "--flood=atspi_flood --openbox-rc=FILE [--logdir=DIR] [--wayland]\n";

// Why this machine cannot run the tests, or empty.
std::string MissingTool()
{
    if (!std::filesystem::exists(Config.Exe))
        return Config.Exe.string() + " does not exist. Build it first: ./test builds every preset";
    for (const char* tool : {BusLauncher, Python})
        if (access(tool, X_OK) != 0)
            return std::string(tool) + " is missing; the set-up installs it (tools/deps.sh)";
    if (std::system("command -v dbus-daemon >/dev/null && command -v openbox >/dev/null") != 0)
        return "dbus-daemon or openbox is missing; the set-up installs them (tools/deps.sh)";
    if (Config.Wayland &&
        std::system("command -v sway >/dev/null && command -v grim >/dev/null") != 0)
        return "sway or grim is missing; the set-up installs them (tools/deps.sh)";
    if (std::system((std::string(Python) + " -c 'import pyatspi' 2>/dev/null").c_str()) != 0)
        return "pyatspi is missing; the set-up installs python3-pyatspi (tools/deps.sh)";
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--wayland") {
            Config.Wayland = true;
            continue;
        }
        if (!TakeOption(arg, "--exe", Config.Exe) && !TakeOption(arg, "--client", Config.Client) &&
            !TakeOption(arg, "--openbox-rc", Config.OpenboxRc) &&
            !TakeOption(arg, "--flood", Config.Flood) &&
            !TakeOption(arg, "--logdir", Config.LogDir)) {
            std::fprintf(stderr, Usage, argv[0]);
            return 2;
        }
    }
    if (Config.Exe.empty() || Config.Client.empty() || Config.Flood.empty() ||
        Config.OpenboxRc.empty()) {
        std::fprintf(stderr, Usage, argv[0]);
        return 2;
    }
    if (const std::string missing = MissingTool(); !missing.empty()) {
        std::printf("Skipped: %s\n", missing.c_str());
        return 77;
    }
    Config.Exe = std::filesystem::absolute(Config.Exe);
    // The programs meet only the buses each check sets up.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
                             "FORM1_ACCESSIBILITY", "WAYLAND_DISPLAY"})
        unsetenv(name);
    std::filesystem::create_directories(Config.LogDir);
    return RunChecks();
}

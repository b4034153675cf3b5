// End-to-end tests of the native Form1 under Wayland: the real program on a private headless sway,
// driven only through the compositor's seat by a virtual pointer and read back as pixels against
// the headless render, with the cases every build runs (common_e2e.cpp) on the sway desktop's
// TForm1Run here; and what only Wayland has: the frames, the failure box there, the start-up's
// choice between Wayland and X11, a frame of the program's own under weston, and the scaled picture
// on weston at 2 and KWin at 1.5.
#include "harness/desktop.h"
#include "harness/options.h"
#include "harness/sessionbus.h"
#include "harness/testlog.h"
#include "harness/wlsession.h"
#include "wayland_run.h"

#include "platform/linux/messagebox.h"
#include "platform/raster/raster.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <wayland-server.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct TConfig {
    std::filesystem::path Exe;
    TTestBuilds Builds; // the test builds beside it
    std::filesystem::path LogDir{"."};
} Config;

// The program on its own compositor, `exe` with `environment` added.
std::unique_ptr<TWaylandRun> StartWaylandForm1(const std::string& name,
                                               const std::filesystem::path& exe = Config.Exe,
                                               const std::vector<std::string>& environment = {})
{
    auto run = std::make_unique<TWaylandRun>(Config.LogDir, name);
    run->Launch(exe, environment);
    return run;
}

TWaylandRun& WaylandRun(TForm1Run& run)
{
    return static_cast<TWaylandRun&>(run);
}

TEST_F(Form1Window, IsTitledForm1WithAppIdForm1AndTheCompositorsTitleBar)
{
    const TSwayView& view = WaylandRun(Run()).View;
    EXPECT_EQ(view.Title, "Form1");
    EXPECT_EQ(view.AppId, "form1");
    // sway draws its title bar for a window that asked for server-side decorations.
    EXPECT_EQ(view.Border, "normal");
}

// The configured size is obeyed: the form's client area follows it, the widgets stay at their
// client coordinates, and clicks still find them.
TEST_F(Form1Window, TakesTheConfiguredSizeWhenResizedAndWhenTiled)
{
    TWaylandRun& run = WaylandRun(Run());
    const long id = run.View.Id;
    run.Sway().Message({"[con_id=" + std::to_string(id) + "]", "resize", "set", "600", "450"});
    ASSERT_TRUE(run.FindView(10s));
    EXPECT_GT(run.View.Client.Width, 500);
    EXPECT_GT(run.View.Client.Height, 350);
    EXPECT_EQ(run.Settle(), "");
    EXPECT_EQ(run.SettleAfterSentinel(), "");

    run.Sway().Message({"[con_id=" + std::to_string(id) + "]", "floating", "disable"});
    ASSERT_TRUE(PollUntil([&] { return run.FindView(2s) && !run.View.Floating; }, 10s));
    EXPECT_GT(run.View.Client.Width, 1200);
    EXPECT_EQ(run.Settle(), "");
    run.MoveToClient(BigX, BigY);
    run.Click(TButton::Right);
    run.Expect(THit::Big);
    EXPECT_EQ(run.SettleAfterSentinel(), "");
}

// The requests the program sent on its window's surface, from libwayland's debug log: the first
// surface it makes is the window's.
std::size_t CommitsOfTheWindow(const std::string& log)
{
    const std::string create = "create_surface(new id wl_surface@";
    const std::size_t at = log.find(create);
    if (at == std::string::npos)
        return 0;
    const std::string id = log.substr(at + create.size(), log.find(')', at) - at - create.size());
    const std::string commit = "-> wl_surface@" + id + ".commit()";
    std::size_t count = 0;
    for (std::size_t found = log.find(commit); found != std::string::npos;
         found = log.find(commit, found + 1))
        ++count;
    return count;
}

// The last damage_buffer request on the window's surface in the debug log, as x, y, w, h.
std::optional<TScreenRect> LastDamageOfTheWindow(const std::string& log)
{
    const std::string create = "create_surface(new id wl_surface@";
    const std::size_t at = log.find(create);
    if (at == std::string::npos)
        return std::nullopt;
    const std::string id = log.substr(at + create.size(), log.find(')', at) - at - create.size());
    const std::string damage = "-> wl_surface@" + id + ".damage_buffer(";
    const std::size_t last = log.rfind(damage);
    if (last == std::string::npos)
        return std::nullopt;
    TScreenRect rect;
    if (std::sscanf(log.c_str() + last + damage.size(), "%d, %d, %d, %d", &rect.X, &rect.Y,
                    &rect.Width, &rect.Height) != 4)
        return std::nullopt;
    return rect;
}

// Invalidations gather until the compositor's frame callback: clicks sent in many small batches
// over a few frames cost one paint per frame, not one per batch, and every click still counts.
TEST(Form1Frames, ABurstOfInvalidationsCostsOnePaintPerFrame)
{
    std::unique_ptr<TWaylandRun> run;
    try {
        run = StartWaylandForm1("Form1Frames", Config.Exe,
                                std::vector<std::string>{"WAYLAND_DEBUG=client"});
    } catch (const std::exception& e) {
        GTEST_FAIL() << "the program did not come up: " << e.what();
    }
    ASSERT_EQ(run->Settle(30s), "");
    run->MoveToClient(BigX, BigY);
    const std::size_t before = CommitsOfTheWindow(run->ProgramLog());
    constexpr int Batches = 100;
    const auto start = std::chrono::steady_clock::now();
    // A click every 4 ms: several between two frames, each one a wake-up of the program.
    for (int i = 0; i < Batches; ++i) {
        run->Pointer().Click(wbLeft);
        run->Expect(THit::Big);
        std::this_thread::sleep_for(4ms);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(run->Settle(), "");
    // The headless output's frames come 60 times a second; the paint after the last click, the
    // sentinel's and the settling's may come on top.
    const auto frames =
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 16 + 1;
    if (frames + 3 >= Batches / 2)
        GTEST_SKIP() << "Skipped: the clicks took " << frames
                     << " frames to send, about one for every "
                     << "two clicks: this machine is too slow for the check";
    const std::size_t commits = CommitsOfTheWindow(run->ProgramLog()) - before;
    EXPECT_LE(commits, static_cast<std::size_t>(frames + 3))
        << Batches << " clicks, one at a time, over " << frames << " frames";
}

// A flip repaints the whole raster, but only what changed is damaged: the first frame damages
// the whole window, a flip of the small button only the pixels that differ.
TEST(Form1Frames, OnlyWhatChangedIsDamaged)
{
    std::unique_ptr<TWaylandRun> run;
    try {
        run = StartWaylandForm1("Form1FramesDamage", Config.Exe,
                                std::vector<std::string>{"WAYLAND_DEBUG=client"});
    } catch (const std::exception& e) {
        GTEST_FAIL() << "the program did not come up: " << e.what();
    }
    ASSERT_EQ(run->Settle(30s), "");
    EXPECT_EQ(LastDamageOfTheWindow(run->ProgramLog()), (TScreenRect{0, 0, 400, 300}));
    run->MoveToClient(SmallX, SmallY);
    run->Pointer().Click(wbRight);
    run->Expect(THit::Small);
    ASSERT_EQ(run->Settle(), "");
    // Exactly the pixels in which the headless renders of the two states differ.
    const TImage before = RenderForm1Client({true, true}, WaylandButtonFace());
    const TImage after = RenderForm1Client({true, false}, WaylandButtonFace());
    int left = before.Width, top = before.Height, right = 0, bottom = 0;
    for (int y = 0; y < before.Height; ++y)
        for (int x = 0; x < before.Width; ++x)
            if (before.Pixel(x, y) != after.Pixel(x, y)) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x + 1);
                bottom = std::max(bottom, y + 1);
            }
    EXPECT_EQ(LastDamageOfTheWindow(run->ProgramLog()),
              (TScreenRect{left, top, right - left, bottom - top}));
}

// On an output at scale 2 the window commits buffers of its device size at buffer scale 2 (sway
// would enlarge a 400x300 one to the same look, so libwayland's debug log tells), sway shows every
// device pixel of the scaled picture, a click at a logical point flips what lies there, and a
// change of the output to 3 while it runs repaints at 1200x900.
TEST(Form1Scaled, OnAnOutputAtScale2ItPaintsItsDevicePixelsAndFollowsAChangeTo3)
{
    // The output's logical size stays the harness's, which the virtual pointer's moves are in.
    auto run = std::make_unique<TWaylandRun>(
        Config.LogDir, "Form1Scaled",
        FloatingConfig + "\noutput HEADLESS-1 mode " + std::to_string(TSway::OutputWidth * 2) +
            "x" + std::to_string(TSway::OutputHeight * 2) + " scale 2");
    try {
        run->Launch(Config.Exe, {"WAYLAND_DEBUG=client"});
    } catch (const std::exception& e) {
        GTEST_FAIL() << "the program did not come up: " << e.what();
    }
    const auto shows = [&](int scale, const TForm1State& state) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        // The cursor off the window, in the output's far corner.
        run->MoveTo(TSway::OutputWidth - 1, TSway::OutputHeight - 1);
        const TImage expected = ScaledImage(RenderForm1Client(state, WaylandButtonFace()), scale);
        TImage actual;
        const bool shown = PollUntil(
            [&] {
                if (!run->FindView(5s))
                    return false;
                actual = run->Sway().Grab(run->View.Client);
                return actual == expected;
            },
            30s, 50ms);
        EXPECT_TRUE(shown) << DescribeDifference(expected, actual);
        const std::string log = run->ProgramLog();
        const std::string size = ", " + std::to_string(400 * scale) + ", " +
                                 std::to_string(300 * scale) + ", " + std::to_string(1600 * scale) +
                                 ", ";
        EXPECT_NE(log.find(".set_buffer_scale(" + std::to_string(scale) + ")"), std::string::npos);
        EXPECT_NE(log.find(size), std::string::npos) << "no buffer of the device size";
    };
    shows(2, {});
    EXPECT_EQ(run->View.Client.Width, 400);
    run->MoveToClient(BigX, BigY);
    run->Pointer().Click(wbLeft);
    shows(2, {.BigRaised = false, .SmallRaised = true});
    // Its logical size kept again, so that the window stays on whole logical pixels.
    run->Sway().Message(
        {"output", "HEADLESS-1", "mode",
         std::to_string(TSway::OutputWidth * 3) + "x" + std::to_string(TSway::OutputHeight * 3),
         "scale", "3"});
    shows(3, {.BigRaised = false, .SmallRaised = true});
}

// A paint handler that fails opens the box from inside the paint, whose window paints nothing
// more until that paint is over; OK carries on, and the program paints again.
TEST_F(Form1FailureBox, APaintThatFailsOpensTheBoxFromInsideThePaintAndOkCarriesOn)
{
    Start("Form1FailureBox.Paint", [] {
        return StartWaylandForm1("Form1FailureBox.Paint", TestBuilds().FailingHandler,
                                 {"FORM1_FAIL_PAINT=1"});
    });
    Run().MoveToClient(SmallX, SmallY);
    Run().Click(TButton::Left);
    Run().Expect(THit::Small);
    const auto box = Run().WaitForBox(10s);
    ASSERT_TRUE(box);
    Run().PressKey(*box, TKey::Enter);
    ASSERT_TRUE(BoxGone()) << "the box is still up after Enter";
    EXPECT_TRUE(Run().Program().Running()) << Run().Ended(0ms);
    EXPECT_EQ(CarriesOn(), "");
}

// Where the image shows `wanted`, found by its pixels; a few of its pixels unlike its first are
// checked first, since most of the screen has the face colour too.
std::optional<TScreenRect> FindImage(const TImage& screen, const TImage& wanted)
{
    std::vector<std::pair<int, int>> probes;
    for (int y = 0; y < wanted.Height && probes.size() < 8; y += 3)
        for (int x = 0; x < wanted.Width && probes.size() < 8; x += 7)
            if (wanted.Pixel(x, y) != wanted.Pixel(0, 0))
                probes.emplace_back(x, y);
    for (int y = 0; y + wanted.Height <= screen.Height; ++y)
        for (int x = 0; x + wanted.Width <= screen.Width; ++x) {
            bool same = true;
            for (const auto& [px, py] : probes)
                same = same && screen.Pixel(x + px, y + py) == wanted.Pixel(px, py);
            for (int wy = 0; wy < wanted.Height && same; ++wy)
                for (int wx = 0; wx < wanted.Width && same; ++wx)
                    same = screen.Pixel(x + wx, y + wy) == wanted.Pixel(wx, wy);
            if (same)
                return TScreenRect{x, y, wanted.Width, wanted.Height};
        }
    return std::nullopt;
}

// The lines a program wrote, without the empty one after the last line feed.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// Which protocol the program comes up on, with both a compositor and an X server there, or with
// neither; and how it ends when the one it runs on goes away.
class Form1Choice : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(Config.LogDir);
        m_log = (Config.LogDir / (CurrentTestName() + "-program.log")).string();
        std::filesystem::remove(m_log);
    }

    TChildProcess Start(const std::vector<std::string>& environment)
    {
        return TChildProcess({Config.Exe.string()}, {environment, m_log, {}});
    }
    std::vector<std::string> LogLines() const { return Lines(ReadFile(m_log)); }

    std::string m_log;
};

TEST_F(Form1Choice, WithBothACompositorAndAnXServerItComesUpOnWaylandUnlessForcedToX11)
{
    TSway sway(Config.LogDir, CurrentTestName(), FloatingConfig);
    TXvfb xvfb(1280, 1024, (Config.LogDir / (CurrentTestName() + "-xvfb.log")).string());
    TXSession x(xvfb.Display());
    const std::vector<std::string> both{"WAYLAND_DISPLAY=" + sway.Socket(),
                                        "DISPLAY=" + xvfb.Display(), "FORM1_BACKEND"};
    {
        TChildProcess program = Start(both);
        EXPECT_TRUE(sway.WaitForView("form1", 30s)) << "no toplevel on the compositor";
        EXPECT_FALSE(x.FindWindow(Form1Title)) << "a window on the X server";
    }
    std::vector<std::string> forced = both;
    forced.back() = "FORM1_BACKEND=x11";
    TChildProcess program = Start(forced);
    EXPECT_TRUE(WaitForWindow(x, Form1Title, 30s)) << "no window on the X server";
    EXPECT_FALSE(sway.FindView("form1")) << "a toplevel on the compositor";
}

TEST_F(Form1Choice, WithNeitherItWritesOneLineNamingBothAndExitsWithCode1Within5s)
{
    const struct {
        std::string What;
        std::vector<std::string> Environment;
        std::vector<std::string> Named;
    } cases[] = {
        {"nothing set", {"WAYLAND_DISPLAY", "DISPLAY", "FORM1_BACKEND"}, {"Wayland", "X11"}},
        {"both named, neither there",
         {"WAYLAND_DISPLAY=/nonexistent/wayland-9", "DISPLAY=:999", "FORM1_BACKEND"},
         {"/nonexistent/wayland-9", ":999"}},
        {"Wayland forced, none there",
         {"WAYLAND_DISPLAY=/nonexistent/wayland-9", "FORM1_BACKEND=wayland"},
         {"/nonexistent/wayland-9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove(m_log);
        TChildProcess program = Start(c.Environment);
        const auto status = program.Wait(5s);
        ASSERT_TRUE(status) << "still running after 5 s";
        EXPECT_EQ(DescribeWaitStatus(*status), "exit code 1");
        const std::vector<std::string> lines = LogLines();
        ASSERT_EQ(lines.size(), 1u) << ReadFile(m_log);
        for (const std::string& name : c.Named)
            EXPECT_NE(lines[0].find(name), std::string::npos) << lines[0];
    }
}

// A compositor of the test's own that offers only the globals it is given, each bound to an
// object that does nothing: enough for a client to see what is missing. With `error`, binding
// the first global is answered with that protocol error.
class TBareCompositor {
public:
    TBareCompositor(const std::filesystem::path& socket,
                    const std::vector<std::pair<const wl_interface*, int>>& globals,
                    std::optional<std::uint32_t> error = std::nullopt)
        : m_socket(socket), m_error(error)
    {
        m_display = wl_display_create();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
        std::filesystem::remove(socket);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, 8) != 0 || wl_display_add_socket_fd(m_display, fd) != 0)
            throw std::runtime_error("cannot listen on " + socket.string());
        for (const auto& [interface, version] : globals)
            m_globals.push_back({this, interface});
        for (std::size_t i = 0; i < globals.size(); ++i)
            wl_global_create(m_display, globals[i].first, globals[i].second, &m_globals[i], Bind);
        m_thread = std::thread([this] {
            wl_event_loop* loop = wl_display_get_event_loop(m_display);
            while (!m_stop) {
                wl_event_loop_dispatch(loop, 20);
                wl_display_flush_clients(m_display);
            }
        });
    }
    ~TBareCompositor()
    {
        m_stop = true;
        m_thread.join();
        // A client whose end the thread did not see before it stopped would outlive the display.
        wl_display_destroy_clients(m_display);
        wl_display_destroy(m_display);
        std::filesystem::remove(m_socket);
    }

private:
    struct TGlobal {
        TBareCompositor* Compositor;
        const wl_interface* Interface;
    };
    static void Bind(wl_client* client, void* data, std::uint32_t version, std::uint32_t id)
    {
        const auto* global = static_cast<const TGlobal*>(data);
        wl_resource* resource =
            wl_resource_create(client, global->Interface, static_cast<int>(version), id);
        const TBareCompositor& compositor = *global->Compositor;
        if (compositor.m_error && global == &compositor.m_globals.front())
            wl_resource_post_error(resource, *compositor.m_error, "the test's error");
    }

    std::filesystem::path m_socket;
    std::optional<std::uint32_t> m_error;
    std::vector<TGlobal> m_globals;
    wl_display* m_display{nullptr};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_F(Form1Choice, ACompositorLackingAGlobalCountsAsUnreachableAndTheLineNamesIt)
{
    const std::filesystem::path socket =
        std::filesystem::absolute(Config.LogDir) / "bare-compositor";
    const struct {
        std::string What;
        std::vector<std::pair<const wl_interface*, int>> Globals;
        std::string Missing;
    } cases[] = {
        {"no xdg_wm_base", {{&wl_compositor_interface, 4}, {&wl_shm_interface, 1}}, "xdg_wm_base"},
        {"no wl_shm", {{&wl_compositor_interface, 4}}, "wl_shm"},
        {"an old wl_compositor",
         {{&wl_compositor_interface, 3}, {&wl_shm_interface, 1}},
         "wl_compositor (version 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TBareCompositor compositor(socket, c.Globals);
        for (const char* backend : {"FORM1_BACKEND=wayland", "FORM1_BACKEND"}) {
            SCOPED_TRACE(backend);
            std::filesystem::remove(m_log);
            TChildProcess program =
                Start({"WAYLAND_DISPLAY=" + socket.string(), "DISPLAY", backend});
            const auto status = program.Wait(5s);
            ASSERT_TRUE(status) << "still running after 5 s";
            EXPECT_EQ(DescribeWaitStatus(*status), "exit code 1");
            const std::vector<std::string> lines = LogLines();
            ASSERT_EQ(lines.size(), 1u) << ReadFile(m_log);
            EXPECT_NE(lines[0].find(c.Missing), std::string::npos) << lines[0];
        }
    }
    // With an X server there too, the program takes it.
    TBareCompositor compositor(socket, cases[0].Globals);
    TXvfb xvfb(1280, 1024, (Config.LogDir / (CurrentTestName() + "-xvfb.log")).string());
    TXSession x(xvfb.Display());
    TChildProcess program =
        Start({"WAYLAND_DISPLAY=" + socket.string(), "DISPLAY=" + xvfb.Display(), "FORM1_BACKEND"});
    EXPECT_TRUE(WaitForWindow(x, Form1Title, 30s)) << "no window on the X server";
}

TEST_F(Form1Choice, AProtocolErrorGivesOneLineNamingTheInterfaceAndTheCodeAndExitCode1)
{
    const std::filesystem::path socket =
        std::filesystem::absolute(Config.LogDir) / "bare-compositor";
    TBareCompositor compositor(socket, {{&wl_shm_interface, 1}, {&wl_compositor_interface, 4}},
                               WL_SHM_ERROR_INVALID_FD);
    TChildProcess program = Start({"WAYLAND_DISPLAY=" + socket.string(), "DISPLAY"});
    const auto status = program.Wait(5s);
    ASSERT_TRUE(status) << "still running after 5 s";
    EXPECT_EQ(DescribeWaitStatus(*status), "exit code 1");
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u) << ReadFile(m_log);
    EXPECT_NE(lines[0].find("wl_shm error " + std::to_string(WL_SHM_ERROR_INVALID_FD)),
              std::string::npos)
        << lines[0];
}

TEST_F(Form1Choice, WhenTheCompositorGoesAwayItSaysSoAndExitsWithCode1)
{
    TSway sway(Config.LogDir, CurrentTestName(), FloatingConfig);
    TChildProcess program = Start({"WAYLAND_DISPLAY=" + sway.Socket(), "DISPLAY"});
    ASSERT_TRUE(sway.WaitForView("form1", 30s));
    sway.Kill();
    const auto status = program.Wait(5s);
    ASSERT_TRUE(status) << "still running 5 s after the compositor went away";
    EXPECT_EQ(DescribeWaitStatus(*status), "exit code 1");
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u) << ReadFile(m_log);
    EXPECT_NE(lines[0].find(sway.Socket()), std::string::npos) << lines[0];
}

// Where the image shows Form1's client area in `state`, found by its pixels: weston places
// windows where it likes and tells no one.
std::optional<TScreenRect> FindClientArea(const TImage& screen, const TForm1State& state)
{
    const TImage form = RenderForm1Client(state, WaylandButtonFace());
    // A few pixels that tell the buttons' corners apart from anything else, checked first.
    const std::pair<int, int> probes[] = {{100, 100}, {299, 149}, {160, 120}, {209, 139}};
    for (int y = 0; y + form.Height <= screen.Height; ++y)
        for (int x = 0; x + form.Width <= screen.Width; ++x) {
            bool candidate = true;
            for (const auto& [px, py] : probes)
                candidate = candidate && screen.Pixel(x + px, y + py) == form.Pixel(px, py);
            if (!candidate)
                continue;
            bool same = true;
            for (int fy = 0; fy < form.Height && same; ++fy)
                for (int fx = 0; fx < form.Width && same; ++fx)
                    same = screen.Pixel(x + fx, y + fy) == form.Pixel(fx, fy);
            if (same)
                return TScreenRect{x, y, form.Width, form.Height};
        }
    return std::nullopt;
}

// On a compositor without xdg-decoration the program draws its own frame (libdecor): weston,
// nested in the harness's sway as one of its windows, with its own seat fed by sway's.
class Form1ClientFrame : public testing::Test {
protected:
    void SetUp() override { BringUp(1, {}); }

    // Weston at `scale`, whose window on sway is its output's device size at buffer scale 1, so
    // that its device pixels are sway's; sway tiles it at 1280x776 (below sway's title bar). The
    // program with `environment` added.
    void BringUp(int scale, const std::vector<std::string>& environment)
    {
        if (std::system("command -v weston >/dev/null") != 0)
            GTEST_SKIP() << "Skipped: weston is not installed (tools/deps.sh installs it)";
        m_sway = std::make_unique<TSway>(Config.LogDir, CurrentTestName());
        char dir[] = "/tmp/form1-weston.XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        m_runtimeDir = dir;
        const std::string log = (Config.LogDir / (CurrentTestName() + "-weston.log")).string();
        std::filesystem::remove(log);
        m_weston =
            m_sway->Start({"weston", "--backend=wayland-backend.so", "--use-pixman",
                           "--width=" + std::to_string(scale == 1 ? 960 : 1280 / scale),
                           "--height=" + std::to_string(scale == 1 ? 640 : 776 / scale),
                           "--scale=" + std::to_string(scale), "--socket=form1", "--log=" + log},
                          {"XDG_RUNTIME_DIR=" + m_runtimeDir.string()});
        const std::filesystem::path socket = m_runtimeDir / "form1";
        ASSERT_TRUE(PollUntil([&] { return std::filesystem::exists(socket); }, 30s, 20ms))
            << "weston did not come up within 30 s; see " << log;
        std::vector<std::string> env = environment;
        env.push_back("WAYLAND_DISPLAY=" + socket.string());
        m_program = m_sway->Start({Config.Exe.string()}, env);
    }
    void TearDown() override
    {
        m_program = {};
        m_weston = {};
        m_sway.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_runtimeDir, ignored);
    }

    // Weston draws its cursor where the pointer last was on its output, even once it has left:
    // the pointer goes beside the window, left of it, then right of it, one of which is on
    // weston's output.
    void Park(const TScreenRect& client)
    {
        m_sway->Pointer().MoveTo(client.X - 40, client.Y + client.Height / 2);
        m_sway->Pointer().MoveTo(client.X + client.Width + 20, client.Y + client.Height / 2);
    }

    // The client area once it shows `state`, wherever weston put it.
    std::optional<TScreenRect> WaitForClientArea(const TForm1State& state,
                                                 std::chrono::milliseconds timeout)
    {
        std::optional<TScreenRect> found;
        PollUntil(
            [&] {
                found = FindClientArea(
                    m_sway->Grab({0, 0, TSway::OutputWidth, TSway::OutputHeight}), state);
                return found.has_value();
            },
            timeout, 50ms);
        return found;
    }

    std::unique_ptr<TSway> m_sway;
    std::filesystem::path m_runtimeDir;
    TChildProcess m_weston;
    TChildProcess m_program;
};

TEST_F(Form1ClientFrame, HasATitleBarThatMovesItAndACloseButtonThatEndsItWithCodeZero)
{
    TVirtualPointer& pointer = m_sway->Pointer();
    pointer.MoveTo(0, TSway::OutputHeight - 1);
    auto client = WaitForClientArea({}, 30s);
    ASSERT_TRUE(client) << "no client area of Form1 on the screen; see " << m_sway->ProgramLog();

    // The title bar: a band of one colour above the client area, not the client's face.
    const TImage bar = m_sway->Grab({client->X, client->Y - 20, 40, 4});
    ASSERT_EQ(bar.Width, 40);
    EXPECT_NE(bar.Pixel(0, 0), WaylandButtonFace());
    EXPECT_EQ(bar.Pixel(0, 0), bar.Pixel(39, 3)) << "no band of the title bar's colour";

    // A click in the client area goes through weston to the program.
    pointer.MoveTo(client->X + BigX, client->Y + BigY);
    pointer.Click(wbLeft);
    Park(*client);
    client = WaitForClientArea({false, true}, 10s);
    ASSERT_TRUE(client) << "the click did not flip the big button";

    // Dragging the title bar moves the window.
    pointer.MoveTo(client->X + 40, client->Y - 12);
    pointer.Press(wbLeft);
    // The press goes through weston to the program, whose frame asks weston for the move: only
    // motion after that moves the window.
    std::this_thread::sleep_for(500ms);
    for (int step = 1; step <= 6; ++step)
        pointer.MoveTo(client->X + 40 + step * 10, client->Y - 12 + step * 5);
    pointer.Release(wbLeft);
    const TScreenRect before = *client;
    Park({before.X + 60, before.Y + 30, before.Width, before.Height});
    ASSERT_TRUE(PollUntil(
        [&] {
            client = WaitForClientArea({false, true}, 1s);
            return client && client->X == before.X + 60 && client->Y == before.Y + 30;
        },
        10s))
        << "the window did not move by the drag of its title bar: "
        << (client ? std::to_string(client->X) + "," + std::to_string(client->Y) : "not found");

    // The close button, the rightmost of the title bar's.
    pointer.MoveTo(client->X + client->Width - 12, client->Y - 12);
    pointer.Click(wbLeft);
    const auto status = m_program.Wait(30s);
    ASSERT_TRUE(status) << "still running 30 s after a click on the close button";
    EXPECT_EQ(DescribeWaitStatus(*status), "exit code 0");
}

// Under libdecor the failure box gets a frame of the program's own too, and answers as on sway.
TEST_F(Form1ClientFrame, TheFailureBoxHasAFrameOfItsOwnAndEscapeEndsTheProgramWithCode1)
{
    if (Config.Builds.FailingHandler.empty())
        GTEST_SKIP() << "Skipped: no --failing-handler-exe given";
    m_program = {};
    m_program = m_sway->Start({Config.Builds.FailingHandler.string()},
                              {"WAYLAND_DISPLAY=" + (m_runtimeDir / "form1").string()});
    TVirtualPointer& pointer = m_sway->Pointer();
    pointer.MoveTo(0, TSway::OutputHeight - 1);
    const auto client = WaitForClientArea({}, 30s);
    ASSERT_TRUE(client) << "no client area of Form1 on the screen; see " << m_sway->ProgramLog();

    pointer.MoveTo(client->X + BigX, client->Y + BigY);
    pointer.Click(wbLeft);
    Park(*client);
    const TImage expected =
        RenderFailureBox("A deliberate failure of the release handler at (" + std::to_string(BigX) +
                         ", " + std::to_string(BigY) + ") on the large toggle");
    std::optional<TScreenRect> box;
    PollUntil(
        [&] {
            box =
                FindImage(m_sway->Grab({0, 0, TSway::OutputWidth, TSway::OutputHeight}), expected);
            return box.has_value();
        },
        10s, 50ms);
    ASSERT_TRUE(box) << "no failure box on the screen; see " << m_sway->ProgramLog();

    // libdecor's title bar: a band of one colour above the box, not the box's face.
    const TImage bar = m_sway->Grab({box->X, box->Y - 20, 40, 4});
    ASSERT_EQ(bar.Width, 40);
    EXPECT_NE(bar.Pixel(0, 0), WaylandButtonFace());
    EXPECT_EQ(bar.Pixel(0, 0), bar.Pixel(39, 3)) << "no band of the title bar's colour";

    pointer.MoveTo(box->X + box->Width / 2, box->Y + box->Height / 2);
    m_sway->Keyboard().Type(KEY_ESC);
    const auto status = m_program.Wait(10s);
    ASSERT_TRUE(status) << "still running 10 s after Escape in the box";
    EXPECT_EQ(DescribeWaitStatus(*status), "exit code 1");
}

// Weston at --scale=2 keeps its output's scale for the run and filters a buffer it enlarges: the
// program commits 800x600 buffers at buffer scale 2, which show unfiltered, every device pixel the
// rule's colour, and a click at a device point reaches the logical point under it.
class Form1ScaledWeston : public Form1ClientFrame {
protected:
    void SetUp() override { BringUp(2, {"WAYLAND_DEBUG=client"}); }

    std::optional<TScreenRect> WaitForScaledClientArea(const TForm1State& state,
                                                       std::chrono::milliseconds timeout)
    {
        const TImage wanted = ScaledImage(RenderForm1Client(state, WaylandButtonFace()), 2);
        std::optional<TScreenRect> found;
        TImage screen;
        PollUntil(
            [&] {
                screen = m_sway->Grab({0, 0, TSway::OutputWidth, TSway::OutputHeight});
                found = FindImage(screen, wanted);
                return found.has_value();
            },
            timeout, 50ms);
        if (!found)
            WritePpm(screen, Config.LogDir / (CurrentTestName() + "-screen.ppm"));
        return found;
    }
};

TEST_F(Form1ScaledWeston, CommitsItsDeviceSizeAtBufferScale2AndTakesClicksAtDevicePoints)
{
    TVirtualPointer& pointer = m_sway->Pointer();
    // Weston's cursor, drawn where the pointer is, parked on weston's panel, which no window
    // covers.
    const auto park = [&] { pointer.MoveTo(TSway::OutputWidth / 2, 53); };
    park();
    // In sway's pixels, which are weston's device ones: twice the logical ones.
    auto client = WaitForScaledClientArea({}, 30s);
    ASSERT_TRUE(client) << "no client area of Form1 at scale 2 on the screen; see "
                        << m_sway->ProgramLog();
    EXPECT_EQ(client->Width, 800);
    EXPECT_EQ(client->Height, 600);
    const std::string log = ReadFile(m_sway->ProgramLog());
    EXPECT_NE(log.find(".set_buffer_scale(2)"), std::string::npos);
    EXPECT_NE(log.find(", 800, 600, 3200, "), std::string::npos) << "no buffer of the device size";

    // A device point inside the big button's logical point (BigX, BigY).
    pointer.MoveTo(client->X + 2 * BigX + 1, client->Y + 2 * BigY + 1);
    pointer.Click(wbLeft);
    park();
    client = WaitForScaledClientArea({.BigRaised = false, .SmallRaised = true}, 10s);
    EXPECT_TRUE(client) << "the click did not flip the big button at scale 2";
}

// KWin at 1.5, the one compositor here with fractional scale: the program commits 600x450 buffers
// at buffer scale 1 shown at 400x300 through the viewport, and resized to 600x450 paints again at
// 900x675. Pixels and clicks are not checked: headless KWin offers neither the screen-copy protocol
// grim reads nor the virtual pointer the harness drives, and its own screenshot and input services
// are restricted to its desktop's programs.
TEST(Form1ScaledKWin, CommitsBuffersAt1Point5ShownAtItsLogicalSizeThroughTheViewport)
{
    const std::filesystem::path installed = "/usr/bin/kwin_wayland";
    if (!std::filesystem::exists(installed))
        GTEST_SKIP() << "Skipped: KWin is not installed (tools/deps.sh installs kwin-wayland)";
    char pattern[] = "/tmp/form1-kwin.XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::filesystem::path dir = pattern;
    const auto cleanup = [&] {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    };
    // The installed binary carries file capabilities this machine refuses to execute; a copy has
    // none.
    std::filesystem::copy_file(installed, dir / "kwin_wayland");
    const std::string name = CurrentTestName();
    TSessionBus bus((Config.LogDir / (name + "-bus.log")).string());
    const std::string kwinLog = (Config.LogDir / (name + "-kwin.log")).string();
    TChildProcess kwin({(dir / "kwin_wayland").string(), "--virtual", "--no-lockscreen", "--socket",
                        "form1", "--width", "1600", "--height", "1200", "--scale", "1.5"},
                       {{"XDG_RUNTIME_DIR=" + dir.string(), "QT_QPA_PLATFORM=offscreen",
                         "WAYLAND_DISPLAY", "DISPLAY"},
                        kwinLog,
                        {}});
    const std::filesystem::path socket = dir / "form1";
    if (!PollUntil([&] { return !kwin.Running() || std::filesystem::exists(socket); }, 60s, 20ms) ||
        !kwin.Running()) {
        kwin = {};
        cleanup();
        GTEST_SKIP() << "Skipped: KWin did not come up here within 60 s; see " << kwinLog;
    }
    const std::string programLog = (Config.LogDir / (name + "-program.log")).string();
    std::filesystem::remove(programLog);
    {
        TChildProcess program({Config.Exe.string()},
                              {{"WAYLAND_DISPLAY=" + socket.string(), "DISPLAY", "FORM1_BACKEND",
                                "WAYLAND_DEBUG=client"},
                               programLog,
                               {}});
        const auto attaches = [&] {
            const std::string log = ReadFile(programLog);
            const std::string create = "create_surface(new id wl_surface@";
            const std::size_t at = log.find(create);
            if (at == std::string::npos)
                return std::size_t{0};
            const std::string id =
                log.substr(at + create.size(), log.find(')', at) - at - create.size());
            std::size_t count = 0;
            const std::string attach = "-> wl_surface@" + id + ".attach(wl_buffer@";
            for (std::size_t found = log.find(attach); found != std::string::npos;
                 found = log.find(attach, found + 1))
                ++count;
            return count;
        };
        ASSERT_TRUE(PollUntil([&] { return attaches() >= 1; }, 30s, 50ms))
            << "no paint of the window; see " << programLog;
        // A resize by a script of KWin's own, through its D-Bus scripting service, makes the
        // program paint again at the new size.
        {
            std::ofstream script(dir / "resize.js");
            script << "const clients = workspace.clientList();\n"
                      "for (let i = 0; i < clients.length; ++i)\n"
                      "    if (clients[i].resourceClass == \"form1\")\n"
                      "        clients[i].frameGeometry = {x: 100, y: 100, width: 600, height: "
                      "450};\n";
        }
        for (const std::string& call :
             {"org.kde.kwin.Scripting.loadScript string:" + (dir / "resize.js").string(),
              std::string("org.kde.kwin.Scripting.start")}) {
            std::vector<std::string> argv{"dbus-send", "--session", "--print-reply",
                                          "--dest=org.kde.KWin", "/Scripting"};
            std::istringstream words(call);
            for (std::string word; words >> word;)
                argv.push_back(word);
            ASSERT_EQ(RunToEnd(argv, {{}, kwinLog + ".dbus-send", {}}, 10s), 0)
                << "KWin's scripting service did not take " << call;
        }
        EXPECT_TRUE(PollUntil(
            [&] {
                return ReadFile(programLog).find(".set_destination(600, 450)") != std::string::npos;
            },
            30s, 50ms))
            << "no paint at the new size; see " << programLog;
        EXPECT_GE(attaches(), 2u);
        const std::string log = ReadFile(programLog);
        EXPECT_NE(log.find(".preferred_scale(180)"), std::string::npos);
        EXPECT_NE(log.find(", 600, 450, 2400, "), std::string::npos)
            << "no buffer of the device size";
        EXPECT_NE(log.find(".set_destination(400, 300)"), std::string::npos);
        EXPECT_NE(log.find(", 900, 675, 3600, "), std::string::npos)
            << "no buffer of the new device size";
        for (std::size_t found = log.find(".set_buffer_scale("); found != std::string::npos;
             found = log.find(".set_buffer_scale(", found + 1))
            EXPECT_EQ(log.compare(found, 21, ".set_buffer_scale(1)"), 0) << "buffer scale not 1";
        EXPECT_TRUE(program.Running()) << "the program ended; see " << programLog;
    }
    kwin.Stop(SIGTERM, 5s);
    cleanup();
}

} // namespace

std::unique_ptr<TForm1Run> StartForm1(const std::string& name)
{
    return StartWaylandForm1(name);
}

std::unique_ptr<TForm1Run> StartForm1(const std::string& name, const std::filesystem::path& exe)
{
    return StartWaylandForm1(name, exe);
}

const TTestBuilds& TestBuilds()
{
    return Config.Builds;
}

// sway has everything the common checks need.
std::string DesktopLacks(TNeed)
{
    return {};
}

// sway shows no icon of a program's own: nothing more to see.
void CheckDamagedIconDesktop(TForm1Run&) {}

// Its ways of cancelling are the common ones.
std::vector<TBoxAnswer> DesktopWaysToCancel()
{
    return {};
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!TakeBuildOption(arg, Config.Exe, Config.Builds) &&
            !TakeOption(arg, "--logdir", Config.LogDir)) {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (!FindPrograms({&Config.Exe, &Config.Builds.DamagedIcon, &Config.Builds.FailingHandler}))
        return 77;
    for (const char* tool : {"sway", "swaymsg", "grim", "setpriv"})
        if (std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) != 0) {
            std::printf("Skipped: %s is not installed (tools/deps.sh installs it)\n", tool);
            return 77;
        }
    std::filesystem::create_directories(Config.LogDir);
    const int result = RunChecks();
    // fontconfig keeps the configuration it loaded for the box's font until told to let go.
    FcFini();
    return result;
}

// End-to-end tests of Form1: the real program of one build (a Windows build under Wine, or the
// native one) in a real window on Xvfb, driven only from outside by X input events and read back
// as pixels against the headless render and the icon file. The cases every build runs are in
// common_e2e.cpp on the X desktop's TForm1Run here; where the platforms differ, TPlatform says
// what each shows.
#include "harness/clientlines.h"
#include "harness/desktop.h"
#include "harness/iconbitmaps.h"
#include "harness/options.h"
#include "harness/testlog.h"
#include "x11_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct TConfig {
    std::filesystem::path Exe;
    TTestBuilds Builds;                // the test builds beside it
    std::filesystem::path Client;      // the same build's accessibility client
    std::filesystem::path OpenboxRc;   // the window manager's configuration
    std::filesystem::path FluxboxInit; // and another's, for the failure box
    TBuild Build;
    std::filesystem::path LogDir{"."};
} Config;

// How an image of an icon property relates to the icon file.
enum class TIconSource {
    FileImage, // the file's image of that size, pixel for pixel
    HalfOf32,  // scaled from the file's 32-pixel image by the platform
};

struct TExpectedIcon {
    int Size;
    TIconSource Source;
};

// What a build's platform shows where platforms legitimately differ.
struct TPlatform {
    // The main window's icon property, largest first: under Wine, the registry icon's image
    // closest to the large-icon size and a small one Wine scales from it itself; natively,
    // every image of the icon file.
    std::vector<TExpectedIcon> MainIcons;
    // The application's own window: under Wine, its 1x1 window titled after the executable;
    // natively, the hidden client leader that the main window names as its leader and group.
    bool ApplicationWindowIsClientLeader;
    std::vector<TExpectedIcon> ApplicationIcons;
    // With the registry icon damaged: the main window shows Wine's default icon, or natively no
    // icon at all; the application's window keeps what it shows without the registry icon.
    bool DefaultIconWithoutTheRegistryIcon;
    std::vector<TExpectedIcon> DamagedApplicationIcons;
};

// The Windows builds' small icon comes from the executable's group icon, where the registry
// icon has only the one image.
const TPlatform WinePlatform{
    .MainIcons = {{32, TIconSource::FileImage}, {16, TIconSource::HalfOf32}},
    .ApplicationWindowIsClientLeader = false,
    .ApplicationIcons = {{32, TIconSource::FileImage}, {16, TIconSource::FileImage}},
    .DefaultIconWithoutTheRegistryIcon = true,
    .DamagedApplicationIcons = {{32, TIconSource::FileImage}, {16, TIconSource::FileImage}},
};

const std::vector<TExpectedIcon> EveryIconFileImage = {
    {256, TIconSource::FileImage}, {128, TIconSource::FileImage}, {64, TIconSource::FileImage},
    {48, TIconSource::FileImage},  {32, TIconSource::FileImage},  {16, TIconSource::FileImage},
};

const TPlatform NativePlatform{
    .MainIcons = EveryIconFileImage,
    .ApplicationWindowIsClientLeader = true,
    .ApplicationIcons = EveryIconFileImage,
    .DefaultIconWithoutTheRegistryIcon = false,
    .DamagedApplicationIcons = {},
};

const TPlatform& Platform()
{
    return Config.Build.Native() ? NativePlatform : WinePlatform;
}

// The icon file's images by width.
const std::map<int, TImage>& IconFile()
{
    static const std::map<int, TImage> images = ReadIconImages(FORM1_APP_ICON);
    return images;
}

// "32x32 16x16": the sizes of the images in an icon property, in its order.
std::string Sizes(const std::vector<TImage>& icons)
{
    std::string sizes;
    for (const TImage& icon : icons)
        sizes += (sizes.empty() ? "" : " ") + std::to_string(icon.Width) + "x" +
                 std::to_string(icon.Height);
    return sizes;
}

std::string Sizes(const std::vector<TExpectedIcon>& images)
{
    std::string sizes;
    for (const TExpectedIcon& image : images)
        sizes += (sizes.empty() ? "" : " ") + std::to_string(image.Size) + "x" +
                 std::to_string(image.Size);
    return sizes;
}

// Polls until the window has an icon property. Its images then, empty when the window never got
// one, nothing when the window is gone.
std::optional<std::vector<TImage>> WaitForIcons(TXSession& x, unsigned long window,
                                                std::chrono::milliseconds timeout)
{
    std::optional<std::vector<TImage>> icons;
    PollUntil(
        [&] {
            icons = x.WindowIcons(window);
            return !icons || !icons->empty();
        },
        timeout, 20ms);
    return icons;
}

// Where a 2x2 block of `large` is one colour, any scaling to half size that averages or picks
// pixels gives that colour; elsewhere the scaler's result is its own affair and is not compared.
std::string DescribeHalvingDifference(const TImage& large, const TImage& small)
{
    if (small.Width * 2 != large.Width || small.Height * 2 != large.Height)
        return "size " + std::to_string(small.Width) + "x" + std::to_string(small.Height) +
               ", not half of " + std::to_string(large.Width) + "x" + std::to_string(large.Height);
    TImage expected = small;
    for (int y = 0; y < small.Height; ++y)
        for (int x = 0; x < small.Width; ++x) {
            const std::uint32_t colour = large.Pixel(2 * x, 2 * y);
            if (large.Pixel(2 * x + 1, 2 * y) == colour &&
                large.Pixel(2 * x, 2 * y + 1) == colour &&
                large.Pixel(2 * x + 1, 2 * y + 1) == colour)
                expected.Pixels[static_cast<std::size_t>(y * small.Width + x)] = colour;
        }
    return DescribeDifference(expected, small);
}

// The icon property holds the expected images, largest first in any order the program chose,
// each of them as the icon file makes it.
void ExpectIcons(std::vector<TImage> icons, const std::vector<TExpectedIcon>& expected)
{
    std::stable_sort(icons.begin(), icons.end(),
                     [](const TImage& a, const TImage& b) { return a.Width > b.Width; });
    ASSERT_EQ(Sizes(icons), Sizes(expected));
    for (std::size_t i = 0; i < icons.size(); ++i) {
        SCOPED_TRACE("the " + Sizes({icons[i]}) + " image");
        if (expected[i].Source == TIconSource::HalfOf32) {
            EXPECT_EQ(DescribeHalvingDifference(IconFile().at(32), icons[i]), "");
            EXPECT_NE(DescribeDifference(IconFile().at(16), icons[i]), "")
                << "the small icon is the group icon's own image";
        } else {
            EXPECT_EQ(DescribeDifference(IconFile().at(expected[i].Size), icons[i]), "");
        }
    }
}

// The application's own window: Wine's window titled after the executable, or the client leader
// that the main window names both as its client leader and as its window group. Fails the check
// when the native program names none or two different ones.
std::optional<unsigned long> ApplicationWindow(TXForm1Run& run)
{
    if (!Platform().ApplicationWindowIsClientLeader) {
        const auto window = WaitForWindow(run.X(), run.ApplicationTitle(), 5s);
        return window ? std::optional(window->Id) : std::nullopt;
    }
    const TLeaders leaders = run.X().Leaders(run.Window.Id);
    EXPECT_NE(leaders.ClientLeader, 0u) << "the main window names no client leader";
    EXPECT_EQ(leaders.WindowGroup, leaders.ClientLeader)
        << "the window group is not the client leader";
    EXPECT_NE(leaders.ClientLeader, run.Window.Id) << "the main window leads itself";
    if (leaders.ClientLeader == 0 || leaders.ClientLeader == run.Window.Id)
        return std::nullopt;
    return leaders.ClientLeader;
}

// The program of the X desktop's driver: started on an X desktop of its own, under the window
// manager given.
std::unique_ptr<TXForm1Run> StartXForm1(const std::string& name,
                                        const std::filesystem::path& windowManager = {},
                                        const std::filesystem::path& exe = Config.Exe,
                                        TWindowManagerKind kind = TWindowManagerKind::Openbox)
{
    auto run = std::make_unique<TXForm1Run>(Config.Build, Config.LogDir, name, windowManager, kind);
    run->Launch(exe);
    return run;
}

TXForm1Run& XRun(TForm1Run& run)
{
    return static_cast<TXForm1Run&>(run);
}

TEST_F(Form1Window, OpensAtItsStoredPlaceAndPaintsBothButtonsRaised)
{
    EXPECT_EQ(XRun(Run()).Window.Outer.X, Form1Left);
    EXPECT_EQ(XRun(Run()).Window.Outer.Y, Form1Top);
    // Any other client size or position within the frame shifts the buttons in the picture.
    EXPECT_EQ(Run().Settle(30s), "");
}

// The window's icon comes from the registry entry: under Wine the image closest to the
// large-icon size, 32 pixels here; an exact 16-pixel image would be the executable's group icon,
// not the registry's.
TEST_F(Form1Window, MainWindowIconIsFromTheIconFile)
{
    TXForm1Run& run = XRun(Run());
    const auto icons = WaitForIcons(run.X(), run.Window.Id, 10s);
    ASSERT_TRUE(icons) << "the window is gone";
    ExpectIcons(*icons, Platform().MainIcons);
    EXPECT_EQ(run.ProgramLog().find("MAINICON"), std::string::npos)
        << "the program complained about its icon:\n"
        << run.ProgramLog();
}

TEST_F(Form1Window, ApplicationWindowIconIsFromTheIconFile)
{
    TXForm1Run& run = XRun(Run());
    const auto window = ApplicationWindow(run);
    if (!window && !Platform().ApplicationWindowIsClientLeader)
        GTEST_SKIP() << "Skipped: Wine shows no window titled \"" << run.ApplicationTitle() << "\"";
    ASSERT_TRUE(window);
    const auto icons = WaitForIcons(run.X(), *window, 5s);
    ASSERT_TRUE(icons) << "the application's window is gone";
    ExpectIcons(*icons, Platform().ApplicationIcons);
}

// Another client destroys the window: the program does not live on without it, and ends as a
// close ends it, without a word about the window it can no longer reach.
TEST(Form1Close, DestroyingTheWindowEndsTheProcessWithCodeZero)
{
    if (!Config.Build.Native())
        GTEST_SKIP() << "Skipped: the native build's case: under Wine the window belongs to Wine";
    std::unique_ptr<TXForm1Run> run;
    try {
        run = StartXForm1("Form1CloseDestroyed");
    } catch (const std::exception& e) {
        GTEST_FAIL() << "the program did not come up: " << e.what();
    }
    ASSERT_EQ(run->Settle(30s), "");

    run->X().DestroyWindow(run->Window.Id);
    EXPECT_EQ(run->Ended(10s), "exit code 0");
    EXPECT_EQ(run->ProgramLog(), "");
}

} // namespace

// An X desktop has everything the common checks need.
std::string DesktopLacks(TNeed)
{
    return {};
}

// Without the registry icon: the main window shows Wine's default icon, or natively none; the
// application's window keeps what it shows without the registry icon.
void CheckDamagedIconDesktop(TForm1Run& form1Run)
{
    TXForm1Run* run = &XRun(form1Run);
    if (Platform().DefaultIconWithoutTheRegistryIcon) {
        const auto icons = WaitForIcons(run->X(), run->Window.Id, 10s);
        ASSERT_TRUE(icons) << "the window is gone";
        EXPECT_FALSE(icons->empty()) << "the window has no icon at all";
        for (const TImage& icon : *icons) {
            const auto image = IconFile().find(icon.Width);
            EXPECT_TRUE(image == IconFile().end() || icon != image->second)
                << "the main window shows the icon file's " << Sizes({icon}) << " image";
        }
    } else {
        // Set right after the first frame, so it would be there once the program has settled.
        EXPECT_EQ(run->X().WindowIcons(run->Window.Id), std::vector<TImage>{})
            << "the main window has an icon";
    }
    if (const auto window = ApplicationWindow(*run)) {
        const auto icons = Platform().DamagedApplicationIcons.empty()
                               ? run->X().WindowIcons(*window)
                               : WaitForIcons(run->X(), *window, 5s);
        ASSERT_TRUE(icons) << "the application's window is gone";
        if (Platform().DamagedApplicationIcons.empty())
            EXPECT_EQ(Sizes(*icons), "") << "the application's window has an icon";
        else
            ExpectIcons(*icons, Platform().DamagedApplicationIcons);
    }

    EXPECT_EQ(run->Close(), "exit code 0");
}

namespace {

// What assistive technology sees, read by the accessibility client in a process of its own and
// compared with what the harness sees and does from outside: the window's place, the pixels and
// real clicks. One program serves the whole suite; the last check closes it.
class Form1Accessibility : public Form1Window {
protected:
    static void SetUpTestSuite()
    {
        if (!Config.Client.empty())
            StartSuiteProgram([] { return StartXForm1("Form1Accessibility"); });
    }

    void SetUp() override
    {
        if (Config.Client.empty())
            GTEST_SKIP() << "Skipped: no --client given";
        Form1Window::SetUp();
    }

    TXForm1Run& Run() { return XRun(Form1Window::Run()); }

    using TLines = TClientLines;

    // The client started with `args`, its output in a log of this check's own.
    TChildProcess StartClient(const std::vector<std::string>& args)
    {
        std::filesystem::remove(ClientLog());
        return Run().Runner().Start(Config.Client.string(), args, ClientLog());
    }

    TLines ClientLines() { return ReadClientLines(ClientLog()); }

    // Runs the client to its end; fails the check unless it ended with exit code 0.
    TLines RunClient(const std::vector<std::string>& args)
    {
        TChildProcess client = StartClient(args);
        return FinishClient(client);
    }

    TLines FinishClient(TChildProcess& client)
    {
        const auto status = client.Wait(60s);
        if (!status)
            client.Stop(SIGKILL, 0ms);
        const std::string outcome = status ? DescribeWaitStatus(*status) : "still running at 60 s";
        EXPECT_EQ(outcome, "exit code 0") << "the client; its output is in " << ClientLog();
        return ClientLines();
    }

    // Screen coordinates of a client point, as the client takes them.
    std::vector<std::string> ScreenPoint(int x, int y)
    {
        return {std::to_string(Run().Client.X + x), std::to_string(Run().Client.Y + y)};
    }

    std::string ScreenRect(int left, int top, int width, int height)
    {
        return std::to_string(Run().Client.X + left) + " " + std::to_string(Run().Client.Y + top) +
               " " + std::to_string(width) + " " + std::to_string(height);
    }

    static std::string State(bool raised) { return raised ? "0x00000000" : "0x00000008"; }

private:
    std::string ClientLog() const
    {
        return (Config.LogDir / (CurrentTestName() + "-client.log")).string();
    }
};

constexpr const char* InvalidArgument = "error 0x80070057"; // E_INVALIDARG
constexpr const char* PushButton = "0x0000002B";            // ROLE_SYSTEM_PUSHBUTTON
constexpr const char* ClientArea = "0x0000000A";            // ROLE_SYSTEM_CLIENT

TEST_F(Form1Accessibility, TheClientAreaHasTheTwoButtonsAsPushButtonsInListOrder)
{
    ASSERT_EQ(Run().Settle(30s), "");
    TLines lines = RunClient({"tree"});
    const TLines expected = {
        {"object", "ok"},
        {"count", "2"},
        {"self.name", "Form1"},
        {"self.role", ClientArea},
        {"self.location", ScreenRect(0, 0, Form1ClientWidth, Form1ClientHeight)},
        {"1.name", "Large toggle"},
        {"1.role", PushButton},
        {"1.state", State(Run().State.BigRaised)},
        {"1.action", "Press"},
        {"1.location", ScreenRect(100, 100, 200, 50)},
        {"1.next", "2"},
        {"1.previous", "none"},
        {"2.name", "Small toggle"},
        {"2.role", PushButton},
        {"2.state", State(Run().State.SmallRaised)},
        {"2.action", "Press"},
        {"2.location", ScreenRect(160, 120, 50, 20)},
        {"2.next", "none"},
        {"2.previous", "1"},
        {"self.firstchild", "1"},
        {"self.lastchild", "2"},
        {"children", "1 2"},
        {"3.name", InvalidArgument},
        {"3.role", InvalidArgument},
        {"3.state", InvalidArgument},
        {"3.location", InvalidArgument},
        {"3.press", InvalidArgument},
        {"-3.name", InvalidArgument},
        {"-3.role", InvalidArgument},
        {"-3.state", InvalidArgument},
        {"-3.location", InvalidArgument},
        {"-3.press", InvalidArgument},
        {"released", "ok"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(lines[key], value) << key;
    EXPECT_EQ(Run().Settle(), "") << "reading the tree changed the window";
}

// The same strict, topmost-first test as a mouse release: every point here is also a case of the
// release checks above.
TEST_F(Form1Accessibility, HitTestsFindTheWidgetAReleaseThereWouldFlip)
{
    const struct {
        int X, Y;
        const char* Hit;
    } cases[] = {
        {SmallX, SmallY, "2"}, {BigX, BigY, "1"},  {161, 121, "2"},    {160, 130, "1"},
        {185, 120, "1"},       {210, 130, "1"},    {185, 140, "1"},    {100, 125, "self"},
        {200, 100, "self"},    {300, 125, "self"}, {200, 150, "self"}, {299, 149, "1"},
        {50, 50, "self"},      {0, 0, "self"},     {399, 299, "self"},
    };
    std::vector<std::string> args{"hit"};
    for (const auto& c : cases)
        for (const std::string& coordinate : ScreenPoint(c.X, c.Y))
            args.push_back(coordinate);
    // Above the client area, on the caption bar: not the client area's.
    const std::vector<std::string> caption = ScreenPoint(200, -10);
    args.insert(args.end(), caption.begin(), caption.end());

    TLines lines = RunClient(args);
    for (const auto& c : cases) {
        const std::vector<std::string> at = ScreenPoint(c.X, c.Y);
        const std::string point = at[0] + " " + at[1];
        SCOPED_TRACE("client point (" + std::to_string(c.X) + "," + std::to_string(c.Y) + ")");
        EXPECT_EQ(lines["hit " + point], c.Hit);
        EXPECT_EQ(lines["frompoint " + point], std::string(c.Hit) + " role " + ClientArea);
    }
    EXPECT_EQ(lines["hit " + caption[0] + " " + caption[1]], "none");
}

// Each press goes down the path of a click, run by the program's loop after the call has
// answered: the change is announced for that button alone, the state read then has flipped, and
// the window shows it. The large button's middle
// lies under the small one, so pressing it must not go through the hit test.
TEST_F(Form1Accessibility, DefaultActionFlipsTheButtonAnnouncesItAndRepaints)
{
    ASSERT_EQ(Run().Settle(30s), "");
    for (const THit hit : {THit::Big, THit::Small, THit::Small, THit::Big}) {
        const std::string id = hit == THit::Big ? "1" : "2";
        SCOPED_TRACE(std::string("pressing ") + Name(hit));
        TLines lines = RunClient({"press", id});
        Run().Expect(hit);
        const bool raised = hit == THit::Big ? Run().State.BigRaised : Run().State.SmallRaised;
        EXPECT_EQ(lines["hook"], "ok");
        EXPECT_EQ(lines[id + ".press"], "ok");
        EXPECT_EQ(lines[id + ".state"], State(raised));
        EXPECT_EQ(lines[id + ".events"], id);
        EXPECT_EQ(Run().Settle(), "");
    }
}

TEST_F(Form1Accessibility, RealClicksShowInTheAccessibleStateAndAreAnnounced)
{
    ASSERT_EQ(Run().Settle(30s), "");
    TChildProcess client = StartClient({"watch", "3"});
    ASSERT_TRUE(PollUntil([&] { return ClientLines().contains("ready"); }, 30s, 20ms))
        << "the client did not get ready";
    EXPECT_EQ(ClientLines()["ready"], "ok");
    for (const auto& [button, x, y, hit] :
         {std::tuple{xbLeft, SmallX, SmallY, THit::Small},
          std::tuple{xbRight, BigX, BigY, THit::Big}, std::tuple{xbMiddle, 160, 130, THit::Big}}) {
        Run().MoveToClient(x, y);
        Run().X().Click(button);
        Run().Expect(hit);
        EXPECT_EQ(Run().Settle(), "");
    }
    TLines lines = FinishClient(client);
    EXPECT_EQ(lines["events"], "2 1 1");
    EXPECT_EQ(lines["1.state"], State(Run().State.BigRaised));
    EXPECT_EQ(lines["2.state"], State(Run().State.SmallRaised));
}

// Last: the program ends while the client still holds its object.
TEST_F(Form1Accessibility, AClientThatKeepsTheObjectGetsAnErrorOnceTheWindowIsGone)
{
    TChildProcess client = StartClient({"keep"});
    ASSERT_TRUE(PollUntil([&] { return ClientLines().contains("ready"); }, 30s, 20ms))
        << "the client did not get ready";
    EXPECT_EQ(Run().Close(), "exit code 0");
    TLines lines = FinishClient(client);
    EXPECT_TRUE(lines["after"].starts_with("error 0x8")) << lines["after"];
    EXPECT_EQ(lines["released"], "ok");
}

// Under openbox, a reparenting window manager, with a configuration that binds Alt+F4 to closing
// the active window and has no mouse bindings: its default click-to-focus grabs lose clicks in a
// burst. One program serves the suite; the last check closes it.
class Form1WindowManager : public Form1Window {
protected:
    static void SetUpTestSuite()
    {
        StartSuiteProgram([] { return StartXForm1("Form1WindowManager", Config.OpenboxRc); });
    }

    void SetUp() override
    {
        if (Config.OpenboxRc.empty())
            GTEST_SKIP() << "Skipped: no --openbox-rc given";
        Form1Window::SetUp();
    }

    TXForm1Run& Run() { return XRun(Form1Window::Run()); }
};

TEST_F(Form1WindowManager, TheFramesCornerIsAtTheStoredPlaceAroundTheClientArea)
{
    const TTopLevel& window = Run().Window;
    EXPECT_NE(window.Outer, window.Own) << "openbox did not frame the window";
    EXPECT_EQ(window.Outer.X, Form1Left);
    EXPECT_EQ(window.Outer.Y, Form1Top);
    EXPECT_EQ(window.Own.Width, Form1ClientWidth);
    EXPECT_EQ(window.Own.Height, Form1ClientHeight);
    EXPECT_EQ(Run().Settle(30s), "");
}

TEST_F(Form1WindowManager, ClicksReachTheButtonsThroughTheFrame)
{
    for (const auto& [button, x, y, hit] : {std::tuple{xbLeft, BigX, BigY, THit::Big},
                                            std::tuple{xbRight, SmallX, SmallY, THit::Small},
                                            std::tuple{xbMiddle, 50, 50, THit::None}}) {
        SCOPED_TRACE("button " + std::to_string(button) + " on " + Name(hit));
        Run().MoveToClient(x, y);
        Run().X().Click(button);
        Run().Expect(hit);
        EXPECT_EQ(Run().SettleAfterSentinel(), "");
    }
}

TEST_F(Form1WindowManager, IconPropertyHoldsTheIconFilesImages)
{
    const auto icons = WaitForIcons(Run().X(), Run().Window.Id, 10s);
    ASSERT_TRUE(icons) << "the window is gone";
    ExpectIcons(*icons, Platform().MainIcons);
}

// Last: openbox turns Alt+F4 into the window's own close protocol.
TEST_F(Form1WindowManager, AltF4ThroughTheWindowManagerEndsTheProcessWithCodeZero)
{
    EXPECT_EQ(Run().Close(), "exit code 0");
    EXPECT_FALSE(Run().X().FindWindow(Form1Title)) << "the window is still shown";
}

} // namespace

// Another client destroys the box's window: no one is left to answer it.
std::vector<TBoxAnswer> DesktopWaysToCancel()
{
    return {{"Destroy",
             [](TForm1Run& run, const TBoxView& box) { XRun(run).X().DestroyWindow(box.Id); }}};
}

namespace {

// Under fluxbox, which maps the box inside its frame only after the box itself: the box takes
// the keys, and the program's standard error has no X error.
TEST_F(Form1FailureBox, UnderFluxboxEnterAndEscapeAnswerWithoutAnXError)
{
    if (Config.FluxboxInit.empty())
        GTEST_SKIP() << "Skipped: no --fluxbox-init given";
    if (std::system("command -v fluxbox >/dev/null") != 0)
        GTEST_SKIP() << "Skipped: fluxbox is missing; the set-up installs it (tools/deps.sh)";
    Start("Form1FailureBox.Fluxbox", [] {
        return StartXForm1("Form1FailureBox.Fluxbox", Config.FluxboxInit,
                           TestBuilds().FailingHandler, TWindowManagerKind::Fluxbox);
    });
    const auto box = Fail();
    ASSERT_TRUE(box);
    const auto framed = XRun(Run()).X().FindWindow(XRun(Run()).ApplicationTitle());
    ASSERT_TRUE(framed) << "the box went before it was answered";
    EXPECT_NE(framed->Outer, framed->Own) << "fluxbox did not frame the box";
    Run().PressKey(*box, TKey::Enter);
    ASSERT_TRUE(BoxGone()) << "the box is still up after Enter";
    // fluxbox takes its frame away after the box: until then it would catch the next click.
    EXPECT_EQ(Run().Settle(), "");
    EXPECT_EQ(CarriesOn(), "");

    const auto again = Fail();
    ASSERT_TRUE(again);
    Run().PressKey(*again, TKey::Escape);
    EXPECT_EQ(Run().Ended(10s), "exit code 1");
    Run().CheckLogAfterTheBox();
}

// The non-empty lines of a log.
std::vector<std::string> Lines(const std::string& log)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// A native program without an X server to talk to says so in one line and ends; no crash, no
// hang.
class Form1NoDisplay : public testing::Test {
protected:
    void SetUp() override
    {
        if (!Config.Build.Native())
            GTEST_SKIP() << "Skipped: the native build's case";
    }

    std::filesystem::path Log(const std::string& what) const
    {
        return Config.LogDir / (CurrentTestName() + "-" + what + ".log");
    }
};

TEST_F(Form1NoDisplay, WithNoDisplayToOpenItNamesTheDisplayAndExitsWithCode1)
{
    // A display number with no server: its socket would be there otherwise.
    ASSERT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X999")) << "a server runs on :999";
    // With DISPLAY unset there is no name to give, only the variable: the line speaks of it.
    const struct {
        const char* Variable; // DISPLAY=..., or a bare DISPLAY to unset it
        const char* What;
        const char* Named;
    } cases[] = {
        {"DISPLAY", "unset", "display"},
        {"DISPLAY=:999", "nothing-there", ":999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Variable);
        const std::filesystem::path log = Log(c.What);
        std::filesystem::remove(log);
        TChildProcess program({Config.Exe.string()}, {{c.Variable}, log.string(), {}});
        const auto status = program.Wait(5s);
        EXPECT_EQ(status ? DescribeWaitStatus(*status) : "still running after 5 s", "exit code 1");
        const std::vector<std::string> lines = Lines(ReadFile(log));
        ASSERT_EQ(lines.size(), 1u) << "standard error:\n" << ReadFile(log);
        std::string line = lines[0];
        if (c.Named == std::string_view("display"))
            std::transform(line.begin(), line.end(), line.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        EXPECT_NE(line.find(c.Named), std::string::npos) << lines[0];
    }
}

TEST_F(Form1NoDisplay, WhenTheXServerGoesAwayItSaysSoAndExits)
{
    TDesktop desktop(Config.Build, Config.LogDir, CurrentTestName());
    TChildProcess program = desktop.Runner().Start(Config.Exe.string());
    ASSERT_TRUE(WaitForWindow(desktop.X(), Form1Title, 30s)) << "no window came up";
    const std::string display = desktop.Display();
    desktop.KillXServer();

    const auto status = program.Wait(10s);
    ASSERT_TRUE(status) << "still running 10 s after the X server went away";
    EXPECT_NE(DescribeWaitStatus(*status), "exit code 0");
    EXPECT_TRUE(WIFEXITED(*status)) << DescribeWaitStatus(*status);
    const std::string log = ReadFile(desktop.ProgramLog());
    ASSERT_EQ(Lines(log).size(), 1u) << "standard error:\n" << log;
    EXPECT_NE(log.find(display), std::string::npos) << log;
    // The program's own line, not the library's.
    const std::string prefix = Config.Exe.filename().string() + ": ";
    EXPECT_EQ(log.substr(0, prefix.size()), prefix) << log;
}

constexpr const char* Usage =
    "usage: %s --exe=PROGRAM [--damaged-icon-exe=PROGRAM] [--failing-handler-exe=PROGRAM] "
    "[--client=accessibility_client.exe] [--openbox-rc=FILE] [--fluxbox-init=FILE] "
    "[--wine=LOADER --winearch=win64|win32 --wineprefix=DIR] [--logdir=DIR]\n"
    "Without --wine, the programs are native and started directly.\n";

} // namespace

std::unique_ptr<TForm1Run> StartForm1(const std::string& name)
{
    return StartXForm1(name);
}

std::unique_ptr<TForm1Run> StartForm1(const std::string& name, const std::filesystem::path& exe)
{
    return StartXForm1(name, {}, exe);
}

const TTestBuilds& TestBuilds()
{
    return Config.Builds;
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!TakeBuildOption(arg, Config.Exe, Config.Builds) &&
            !TakeOption(arg, "--client", Config.Client) &&
            !TakeOption(arg, "--openbox-rc", Config.OpenboxRc) &&
            !TakeOption(arg, "--fluxbox-init", Config.FluxboxInit) &&
            !TakeOption(arg, "--wine", Config.Build.Wine.Loader) &&
            !TakeOption(arg, "--winearch", Config.Build.Wine.Arch) &&
            !TakeOption(arg, "--wineprefix", Config.Build.WinePrefix) &&
            !TakeOption(arg, "--logdir", Config.LogDir)) {
            std::fprintf(stderr, Usage, argv[0]);
            return 2;
        }
    }
    if (Config.Exe.empty() || (!Config.Build.Native() && (Config.Build.Wine.Arch.empty() ||
                                                          Config.Build.WinePrefix.empty()))) {
        std::fprintf(stderr, Usage, argv[0]);
        return 2;
    }
    if (!FindPrograms({&Config.Exe, &Config.Builds.DamagedIcon, &Config.Builds.FailingHandler,
                       &Config.Client}))
        return 77;
    if (!Config.Build.Native())
        Config.Build.WinePrefix = std::filesystem::absolute(Config.Build.WinePrefix);
    std::filesystem::create_directories(Config.LogDir);
    return RunChecks();
}

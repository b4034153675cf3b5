// End-to-end tests of form1.exe: the real program in a real window on Xvfb under Wine, driven
// only from outside by X input events and read back as pixels against the headless render.
#include "harness/desktop.h"
#include "harness/form1_model.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string_view>

using namespace std::chrono_literals;

namespace {

struct TConfig {
    std::filesystem::path Exe;
    std::filesystem::path WinePrefix;
    std::filesystem::path LogDir{"."};
} Config;

enum class THit { None, Big, Small };

const char* Name(THit hit)
{
    return hit == THit::Big ? "the big button" : hit == THit::Small ? "the small button" : "none";
}

// Client points inside the small button, and inside the big one but outside the small one.
constexpr int SmallX = 185, SmallY = 130;
constexpr int BigX = 120, BigY = 110;

std::string Describe(const TForm1State& state)
{
    return std::string("the big button ") + (state.BigRaised ? "raised" : "sunken") +
           " and the small one " + (state.SmallRaised ? "raised" : "sunken");
}

std::string CurrentTestName()
{
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : "startup";
}

// The program running on its own desktop, and the state the harness expects it to show.
class TForm1Run {
public:
    explicit TForm1Run(const std::string& name) : m_desktop(Config.WinePrefix, Config.LogDir, name)
    {
        m_desktop.Wine().Prepare();
        m_program = m_desktop.Wine().Start(Config.Exe.string());
        const auto window = WaitForWindow(X(), Form1Title, 60s);
        if (!window)
            throw std::runtime_error("no window titled \"Form1\" appeared within 60 s (" +
                                     (m_program.Running() ? std::string("the program runs")
                                                          : std::string("the program ended")) +
                                     "); see " + m_desktop.WineLog());
        Window = *window;
        const auto client = Form1ClientArea(Window);
        if (!client)
            throw std::runtime_error("a " + std::to_string(Window.Width) + "x" +
                                     std::to_string(Window.Height) +
                                     " window cannot frame a 400x300 client area");
        Client = *client;
    }

    TXSession& X() { return m_desktop.X(); }
    TChildProcess& Program() { return m_program; }

    void MoveToClient(int x, int y) { X().MoveTo(Client.X + x, Client.Y + y); }

    void Expect(THit hit)
    {
        if (hit == THit::Big)
            State.BigRaised = !State.BigRaised;
        else if (hit == THit::Small)
            State.SmallRaised = !State.SmallRaised;
    }

    // Waits for the client area to show State. When it shows another state of the buttons,
    // that becomes the expectation, so one fault fails one check only. A picture that is no
    // state of the buttons at all is saved next to the expected one and fails every later check
    // at once.
    std::string Settle(std::chrono::milliseconds timeout = 10s)
    {
        if (!m_unrecognised.empty())
            return "the window already showed no state of the buttons: " + m_unrecognised;
        X().Sync();
        const TImage expected = RenderForm1Client(State, HarnessButtonFace);
        const TImage actual = WaitForImage(X(), Client, expected, timeout);
        const std::string difference = DescribeDifference(expected, actual);
        if (difference.empty())
            return {};
        for (const TForm1State shown : {TForm1State{true, true}, TForm1State{true, false},
                                        TForm1State{false, true}, TForm1State{false, false}})
            if (RenderForm1Client(shown, HarnessButtonFace) == actual) {
                const std::string failure = "the window shows " + Describe(shown) +
                                            " where it should show " + Describe(State);
                State = shown;
                return failure;
            }
        const std::string stem = (Config.LogDir / CurrentTestName()).string();
        WritePpm(expected, stem + "-expected.ppm");
        WritePpm(actual, stem + "-actual.ppm");
        m_unrecognised = difference + " (pictures in " + stem + "-*.ppm)";
        return m_unrecognised;
    }

    // After input whose effect may be nothing, a left click in the small button: once its flip
    // shows, the program has handled everything sent before it. Input sent in one go reaches
    // the program before it paints, so no frame shows the earlier input alone.
    std::string SettleAfterSentinel(std::chrono::milliseconds timeout = 10s)
    {
        MoveToClient(SmallX, SmallY);
        X().Click(xbLeft);
        Expect(THit::Small);
        return Settle(timeout);
    }

    TScreenRect Window;
    TScreenRect Client;
    TForm1State State;

private:
    TDesktop m_desktop;
    TChildProcess m_program;
    std::string m_unrecognised;
};

// One program serves every check of the suite; each check starts from the state the last left.
class Form1Window : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        try {
            s_run = std::make_unique<TForm1Run>("Form1Window");
        } catch (const std::exception& e) {
            s_startError = e.what();
        }
    }
    static void TearDownTestSuite() { s_run.reset(); }

    void SetUp() override
    {
        if (!s_run)
            GTEST_FAIL() << "the program did not come up: " << s_startError;
    }

    TForm1Run& Run() { return *s_run; }

    static inline std::unique_ptr<TForm1Run> s_run;
    static inline std::string s_startError;
};

TEST_F(Form1Window, OpensAtItsStoredPlaceAndPaintsBothButtonsRaised)
{
    EXPECT_EQ(Run().Window.X, Form1Left);
    EXPECT_EQ(Run().Window.Y, Form1Top);
    // Any other client size or position within the frame shifts the buttons in the picture.
    EXPECT_EQ(Run().Settle(30s), "");
}

struct TReleaseCase {
    int X, Y;
    THit Hit;
};

TEST_F(Form1Window, ReleaseOfLeftMiddleOrRightFlipsOnlyTheTopmostButtonStrictlyUnderIt)
{
    const TReleaseCase cases[] = {
        {SmallX, SmallY, THit::Small}, // the small button lies over the big one
        {BigX, BigY, THit::Big},
        {250, 145, THit::Big},
        {161, 121, THit::Small}, // just inside the small button's corner
        {160, 130, THit::Big},   // on the small button's left, top, right and bottom edges
        {185, 120, THit::Big},
        {210, 130, THit::Big},
        {185, 140, THit::Big},
        {100, 125, THit::None}, // on the big button's edges
        {299, 149, THit::Big},
        {300, 125, THit::None},
        {150, 150, THit::None},
        {50, 50, THit::None}, // outside both
        {0, 0, THit::None},
        {399, 299, THit::None},
    };
    for (const unsigned button : {xbLeft, xbMiddle, xbRight})
        for (const TReleaseCase& c : cases) {
            SCOPED_TRACE("button " + std::to_string(button) + " at (" + std::to_string(c.X) + "," +
                         std::to_string(c.Y) + "), expected to flip " + Name(c.Hit));
            Run().MoveToClient(c.X, c.Y);
            Run().X().Click(button);
            Run().Expect(c.Hit);
            EXPECT_EQ(Run().SettleAfterSentinel(), "");
        }
}

TEST_F(Form1Window, WheelAndExtraButtonsFlipNothing)
{
    for (const unsigned button :
         {xbExtra1, xbExtra2, xbWheelUp, xbWheelDown, xbWheelLeft, xbWheelRight}) {
        SCOPED_TRACE("button " + std::to_string(button));
        Run().MoveToClient(SmallX, SmallY);
        Run().X().Click(button);
        EXPECT_EQ(Run().SettleAfterSentinel(), "");
    }
}

TEST_F(Form1Window, LeftPressDraggedOutOfTheWindowFlipsNothingOnRelease)
{
    Run().MoveToClient(SmallX, SmallY);
    Run().X().Press(xbLeft);
    Run().X().MoveTo(Run().Window.X - 100, Run().Window.Y + Run().Window.Height + 100);
    Run().X().Release(xbLeft);
    EXPECT_EQ(Run().SettleAfterSentinel(), "");
}

TEST_F(Form1Window, ReleaseOverTheWindowAfterAPressOutsideItFlips)
{
    Run().X().MoveTo(Run().Window.X - 100, Run().Window.Y + 50);
    Run().X().Press(xbLeft);
    Run().MoveToClient(BigX, BigY);
    Run().X().Release(xbLeft);
    Run().Expect(THit::Big);
    EXPECT_EQ(Run().SettleAfterSentinel(), "");
}

TEST_F(Form1Window, EveryClickOfADoubleOrTripleClickFlips)
{
    const struct {
        unsigned Button;
        int Clicks;
        int X, Y;
        THit Hit;
    } cases[] = {
        {xbLeft, 2, SmallX, SmallY, THit::Small},
        {xbLeft, 3, SmallX, SmallY, THit::Small},
        {xbRight, 2, BigX, BigY, THit::Big},
        {xbMiddle, 3, BigX, BigY, THit::Big},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("button " + std::to_string(c.Button) + " clicked " + std::to_string(c.Clicks) +
                     " times on " + Name(c.Hit));
        Run().MoveToClient(c.X, c.Y);
        Run().X().Click(c.Button, c.Clicks);
        for (int i = 0; i < c.Clicks; ++i)
            Run().Expect(c.Hit);
        EXPECT_EQ(Run().SettleAfterSentinel(), "");
    }
}

TEST_F(Form1Window, BurstOfClicksFasterThanPaintingCountsEveryOne)
{
    constexpr int Clicks = 1001;
    Run().MoveToClient(BigX, BigY);
    Run().X().Click(xbLeft, Clicks);
    for (int i = 0; i < Clicks; ++i)
        Run().Expect(THit::Big);
    EXPECT_EQ(Run().SettleAfterSentinel(60s), "");
}

// A program of its own, since closing ends it.
TEST(Form1Close, AltF4ClosesTheWindowAndTheProcessExitsWithCodeZero)
{
    std::unique_ptr<TForm1Run> run;
    try {
        run = std::make_unique<TForm1Run>("Form1Close");
    } catch (const std::exception& e) {
        GTEST_FAIL() << "the program did not come up: " << e.what();
    }
    ASSERT_EQ(run->Settle(30s), "");

    // On a bare X server the keyboard follows the pointer.
    run->MoveToClient(BigX, 20);
    run->X().KeyChord({"Alt_L", "F4"});
    run->X().Sync();

    const auto status = run->Program().Wait(30s);
    ASSERT_TRUE(status) << "the program still runs 30 s after Alt+F4";
    EXPECT_EQ(DescribeWaitStatus(*status), "exit code 0");
    EXPECT_FALSE(run->X().FindWindow(Form1Title)) << "the window is still shown";
}

bool TakeOption(std::string_view arg, std::string_view name, std::filesystem::path& value)
{
    if (!arg.starts_with(name) || arg.size() <= name.size() || arg[name.size()] != '=')
        return false;
    value = arg.substr(name.size() + 1);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!TakeOption(arg, "--exe", Config.Exe) &&
            !TakeOption(arg, "--wineprefix", Config.WinePrefix) &&
            !TakeOption(arg, "--logdir", Config.LogDir)) {
            std::fprintf(stderr, "usage: %s --exe=form1.exe --wineprefix=DIR [--logdir=DIR]\n",
                         argv[0]);
            return 2;
        }
    }
    if (Config.Exe.empty() || Config.WinePrefix.empty()) {
        std::fprintf(stderr, "usage: %s --exe=form1.exe --wineprefix=DIR [--logdir=DIR]\n",
                     argv[0]);
        return 2;
    }
    if (!std::filesystem::exists(Config.Exe)) {
        std::printf("Skipped: %s does not exist. Build it first: cmake --preset win64 && "
                    "cmake --build --preset win64\n",
                    Config.Exe.c_str());
        return 77;
    }
    Config.Exe = std::filesystem::absolute(Config.Exe);
    Config.WinePrefix = std::filesystem::absolute(Config.WinePrefix);
    std::filesystem::create_directories(Config.LogDir);
    return RUN_ALL_TESTS();
}

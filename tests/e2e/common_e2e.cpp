// The end-to-end cases every build runs on its desktop, X and Wayland alike: where a release
// flips which button, the wheel and the extra buttons, presses that leave or enter the window,
// double and triple clicks, bursts, the painted pixels and closing; the build whose registry icon
// is damaged; the failure box and its answers. Each driver links them with its own kind of
// TForm1Run; what only one desktop has stays in that driver.
#include "form1_run.h"

#include "harness/desktop.h"
#include "harness/testlog.h"

using namespace std::chrono_literals;

namespace {

// The diagnostic the program writes when it cannot use its registry icon: as debug output on
// Windows, which Wine copies into its log, and on standard error natively.
constexpr std::string_view UnusableIconLine =
    "The application icon MAINICON is not a usable icon file";

} // namespace

void Form1FailureBox::Start(const std::string& name,
                            const std::function<std::unique_ptr<TForm1Run>()>& start)
{
    m_run.reset();
    m_run = start ? start() : StartForm1(name, TestBuilds().FailingHandler);
    ASSERT_EQ(Run().Settle(30s), "");
}

std::optional<TBoxView> Form1FailureBox::Fail()
{
    Run().MoveToClient(BigX, BigY);
    Run().Click(TButton::Left);
    Run().Flush();
    return Run().WaitForBox(10s);
}

// The back end lays the box out as a message box: 80x25 buttons 8 pixels apart in a row at the
// bottom right, 12 pixels in from the edges, on every Linux back end.
void Form1FailureBox::ClickButton(const TBoxView& box, int button)
{
    const int left = box.Client.Width - 12 - (2 * 80 + 8) + button * (80 + 8);
    Run().MoveTo(box.Client.X + left + 40, box.Client.Y + box.Client.Height - 12 - 12);
    Run().Click(TButton::Left);
    Run().Flush();
}

// The failing release flipped nothing. Had a click reached the window while the box was up, the
// small button would show no change.
std::string Form1FailureBox::CarriesOn()
{
    Run().MoveToClient(SmallX, SmallY);
    Run().Click(TButton::Left);
    Run().Expect(THit::Small);
    return Run().Settle();
}

namespace {

TEST_F(Form1Window, PaintsBothButtonsRaisedInA400By300ClientArea)
{
    // The size needs checks of its own, since Render fits the expected picture to whatever client
    // area there is.
    EXPECT_EQ(Run().ClientArea().Width, Form1ClientWidth);
    EXPECT_EQ(Run().ClientArea().Height, Form1ClientHeight);
    EXPECT_EQ(Run().Settle(30s), "");
}

TEST_F(Form1Window, ReleaseOfLeftMiddleOrRightFlipsOnlyTheTopmostButtonStrictlyUnderIt)
{
    for (const TButton button : {TButton::Left, TButton::Middle, TButton::Right})
        for (const TReleaseCase& c : ReleaseCases()) {
            SCOPED_TRACE(std::string(Name(button)) + " button at (" + std::to_string(c.X) + "," +
                         std::to_string(c.Y) + "), expected to flip " + Name(c.Hit));
            Run().MoveToClient(c.X, c.Y);
            Run().Click(button);
            // State carries over from case to case, as the program is not restarted between them.
            Run().Expect(c.Hit);
            EXPECT_EQ(Run().SettleAfterSentinel(), "");
        }
}

TEST_F(Form1Window, WheelAndExtraButtonsFlipNothing)
{
    for (const TButton button : {TButton::Back, TButton::Forward}) {
        SCOPED_TRACE(std::string(Name(button)) + " button");
        // Over the small button a wrongly handled click would have something to flip.
        Run().MoveToClient(SmallX, SmallY);
        Run().Click(button);
        EXPECT_EQ(Run().SettleAfterSentinel(), "");
    }
    for (const bool vertical : {true, false})
        for (const int steps : {-1, 1}) {
            SCOPED_TRACE(std::string(vertical ? "vertical" : "horizontal") + " wheel, " +
                         std::to_string(steps));
            Run().MoveToClient(SmallX, SmallY);
            Run().Wheel(vertical, steps);
            EXPECT_EQ(Run().SettleAfterSentinel(), "");
        }
}

TEST_F(Form1Window, LeftPressDraggedOutOfTheWindowFlipsNothingOnRelease)
{
    Run().MoveToClient(SmallX, SmallY);
    Run().Press(TButton::Left);
    // An X server still delivers this release to the window that took the press, so the program
    // may see it with coordinates outside its client area.
    const TScreenRect window = Run().Outer();
    Run().MoveTo(window.X - 100, window.Y + window.Height + 100);
    Run().Release(TButton::Left);
    EXPECT_EQ(Run().SettleAfterSentinel(), "");
}

TEST_F(Form1Window, ReleaseOverTheWindowAfterAPressOutsideItFlips)
{
    Run().MoveTo(Run().Outer().X - 100, Run().Outer().Y + 50);
    Run().Press(TButton::Left);
    Run().MoveToClient(BigX, BigY);
    Run().Release(TButton::Left);
    // The place of the release decides, not that of the press.
    Run().Expect(THit::Big);
    EXPECT_EQ(Run().SettleAfterSentinel(), "");
}

TEST_F(Form1Window, EveryClickOfADoubleOrTripleClickFlips)
{
    for (const TMultiClickCase& c : MultiClickCases()) {
        SCOPED_TRACE(std::string(Name(c.Button)) + " button clicked " + std::to_string(c.Clicks) +
                     " times on " + Name(c.Hit));
        Run().MoveToClient(c.X, c.Y);
        Run().Click(c.Button, c.Clicks);
        // Two clicks leave the button as it was, three flip it once.
        for (int i = 0; i < c.Clicks; ++i)
            Run().Expect(c.Hit);
        EXPECT_EQ(Run().SettleAfterSentinel(), "");
    }
}

TEST_F(Form1Window, BurstOfClicksFasterThanPaintingCountsEveryOne)
{
    // An even and an odd count: 300 flips bring the large button back, 1001 leave it flipped, so a
    // single lost click shows in either.
    for (const int clicks : {300, 1001}) {
        SCOPED_TRACE(std::to_string(clicks) + " clicks");
        Run().MoveToClient(BigX, BigY);
        Run().Click(TButton::Left, clicks);
        for (int i = 0; i < clicks; ++i)
            Run().Expect(THit::Big);
        EXPECT_EQ(Run().SettleAfterSentinel(60s), "");
    }
}

// A program of its own, since closing ends it.
TEST(Form1Close, ClosingTheWindowEndsTheProcessWithCodeZero)
{
    if (const std::string lacks = DesktopLacks(TNeed::WindowToClose); !lacks.empty())
        GTEST_SKIP() << "Skipped: " << lacks;
    std::unique_ptr<TForm1Run> run;
    try {
        run = StartForm1("Form1Close");
    } catch (const std::exception& e) {
        GTEST_FAIL() << "the program did not come up: " << e.what();
    }
    ASSERT_EQ(run->Settle(30s), "");

    EXPECT_EQ(run->Close(), "exit code 0");
    EXPECT_FALSE(run->WindowShown()) << "the window is still shown";
}

// The same program with its registry icon cut short inside the image the loader would take: it
// starts and works without the application icon and says why.
TEST(Form1DamagedIcon, StartsWithoutTheApplicationIconAndOtherwiseAsUsual)
{
    if (const std::string lacks = DesktopLacks(TNeed::DamagedIconBuild); !lacks.empty())
        GTEST_SKIP() << "Skipped: " << lacks;
    if (TestBuilds().DamagedIcon.empty())
        GTEST_SKIP() << "Skipped: no --damaged-icon-exe given";
    std::unique_ptr<TForm1Run> run;
    try {
        run = StartForm1("Form1DamagedIcon", TestBuilds().DamagedIcon);
    } catch (const std::exception& e) {
        GTEST_FAIL() << "the program did not come up: " << e.what();
    }
    EXPECT_EQ(run->Settle(30s), "");
    EXPECT_NE(run->ProgramLog().find(UnusableIconLine), std::string::npos)
        << "the program's output does not say that the icon is unusable:\n"
        << run->ProgramLog();
    CheckDamagedIconDesktop(*run);
}

TEST_F(Form1FailureBox, OkByEnterOrClickCarriesOnAndTheWindowTakesNoClicksMeanwhile)
{
    Start("Form1FailureBox.Ok");
    auto box = Fail();
    ASSERT_TRUE(box);
    EXPECT_NE(box->Id, Run().WindowId());
    Run().CheckBoxShown(*box);

    // Moved off the window, the box leaves the small button free: a release there while the box
    // is up flips nothing, now or once the box is answered.
    ASSERT_TRUE(Run().MoveBoxToCorner(*box)) << "the box did not move";
    Run().MoveToClient(SmallX, SmallY);
    Run().Click(TButton::Left);
    Run().Flush();
    Run().CheckWhileTheBoxIsUp(*box);

    box = Run().FindBox();
    ASSERT_TRUE(box) << "the box went before it was answered";
    Run().PressKey(*box, TKey::Enter);
    ASSERT_TRUE(BoxGone()) << "the box is still up after Enter";
    EXPECT_TRUE(Run().Running()) << Run().Ended(0ms);
    EXPECT_EQ(CarriesOn(), "");

    box = Fail();
    ASSERT_TRUE(box);
    ClickButton(*box, 0);
    ASSERT_TRUE(BoxGone()) << "the box is still up after a click on OK";
    EXPECT_TRUE(Run().Running()) << Run().Ended(0ms);
    EXPECT_EQ(CarriesOn(), "");
}

TEST_F(Form1FailureBox, CancelByEscapeClickOrClosingTheBoxEndsTheProgramWithCode1)
{
    std::vector<TBoxAnswer> cases = {
        {"Escape", [](TForm1Run& run, const TBoxView& box) { run.PressKey(box, TKey::Escape); }},
        {"Click", [this](TForm1Run&, const TBoxView& box) { ClickButton(box, 1); }},
        {"Close", [](TForm1Run& run, const TBoxView& box) { run.CloseBox(box); }},
        // Tab moves the focus from OK to Cancel, which Enter then answers.
        {"TabEnter",
         [](TForm1Run& run, const TBoxView& box) {
             run.PressKey(box, TKey::Tab);
             run.PressKey(box, TKey::Enter);
         }},
    };
    for (TBoxAnswer& answer : DesktopWaysToCancel())
        cases.push_back(std::move(answer));
    for (const TBoxAnswer& c : cases) {
        SCOPED_TRACE(c.Way);
        Start(std::string("Form1FailureBox.") + c.Way);
        const auto box = Fail();
        ASSERT_TRUE(box);
        c.Answer(Run(), *box);
        EXPECT_EQ(Run().Ended(10s), "exit code 1");
        Run().CheckLogAfterTheBox();
    }
}

} // namespace

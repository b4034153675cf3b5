// End-to-end tests of form1.exe: the real program in a real window on Xvfb under Wine, driven
// only from outside by X input events and read back as pixels against the headless render and
// the icon file.
#include "harness/desktop.h"
#include "harness/form1_model.h"
#include "harness/iconbitmaps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct TConfig {
    std::filesystem::path Exe;
    std::filesystem::path DamagedIconExe; // the test build whose registry icon is damaged
    std::filesystem::path WinePrefix;
    TWineRuntime Wine;
    std::filesystem::path LogDir{"."};
} Config;

// The diagnostic the program writes as debug output when it cannot use its registry icon; Wine
// copies debug output into its log.
constexpr std::string_view UnusableIconLine =
    "The application icon MAINICON is not a usable icon file";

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
    explicit TForm1Run(const std::string& name, const std::filesystem::path& exe = Config.Exe)
        : m_desktop(Config.WinePrefix, Config.Wine, Config.LogDir, name), m_exe(exe)
    {
        m_desktop.Wine().Prepare();
        m_program = m_desktop.Wine().Start(exe.string());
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

    // The application's own window is captioned with the executable's name.
    std::string ApplicationTitle() const { return m_exe.stem().string(); }

    // What Wine and the program wrote so far: standard output and error, and debug output.
    std::string WineLog() const
    {
        std::ifstream in(m_desktop.WineLog(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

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

    // Closes the window with Alt+F4, as a user would, and says how the program ended.
    std::string CloseWithAltF4()
    {
        // On a bare X server the keyboard follows the pointer.
        MoveToClient(BigX, 20);
        X().KeyChord({"Alt_L", "F4"});
        X().Sync();
        const auto status = Program().Wait(30s);
        return status ? DescribeWaitStatus(*status) : "still running 30 s after Alt+F4";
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
    std::filesystem::path m_exe;
    TChildProcess m_program;
    std::string m_unrecognised;
};

// The icon file's bitmap images by width.
const std::map<int, TImage>& IconFile()
{
    static const std::map<int, TImage> images = ReadIconBitmaps(FORM1_APP_ICON);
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

// Polls until the viewable window titled `title` has an icon property. Its images then, empty
// when the window never got one, nothing when no such window appeared.
std::optional<std::vector<TImage>> WaitForIcons(TXSession& x, std::string_view title,
                                                std::chrono::milliseconds timeout)
{
    std::optional<std::vector<TImage>> icons;
    PollUntil(
        [&] {
            icons = x.WindowIcons(title);
            return icons && !icons->empty();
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

// Each image of an icon property is the icon file's image of its size, pixel for pixel.
void ExpectTheIconFilesImages(const std::vector<TImage>& icons)
{
    for (const TImage& icon : icons) {
        SCOPED_TRACE("the " + Sizes({icon}) + " image");
        const auto image = IconFile().find(icon.Width);
        ASSERT_NE(image, IconFile().end()) << "the icon file has no image of this size";
        EXPECT_EQ(DescribeDifference(image->second, icon), "");
    }
}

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

// The window class's icon is the registry entry's image closest to the large-icon size, 32 pixels
// here. Wine puts it in the property together with a small icon that it scales from it itself:
// the registry icon has one image, so an exact 16-pixel image would be the executable's group
// icon, not the registry's.
TEST_F(Form1Window, MainWindowIconIsTheIconFiles32PixelImage)
{
    const auto icons = WaitForIcons(Run().X(), Form1Title, 10s);
    ASSERT_TRUE(icons) << "the window is gone";
    ASSERT_EQ(Sizes(*icons), "32x32 16x16");
    EXPECT_EQ(DescribeDifference(IconFile().at(32), (*icons)[0]), "");
    EXPECT_EQ(DescribeHalvingDifference(IconFile().at(32), (*icons)[1]), "");
    EXPECT_NE(DescribeDifference(IconFile().at(16), (*icons)[1]), "")
        << "the small icon is the group icon's own image";
    EXPECT_EQ(Run().WineLog().find("MAINICON"), std::string::npos)
        << "the program complained about its icon:\n"
        << Run().WineLog();
}

// Wine maps the application's zero-size window as a 1x1 one. Its large icon is the registry
// entry's, its small one the executable's group icon's: both are images of the file.
TEST_F(Form1Window, ApplicationWindowIconIsTheIconFilesImages)
{
    const auto icons = WaitForIcons(Run().X(), Run().ApplicationTitle(), 5s);
    if (!icons)
        GTEST_SKIP() << "Wine shows no window titled \"" << Run().ApplicationTitle() << "\"";
    ASSERT_EQ(Sizes(*icons), "32x32 16x16");
    ExpectTheIconFilesImages(*icons);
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

    EXPECT_EQ(run->CloseWithAltF4(), "exit code 0");
    EXPECT_FALSE(run->X().FindWindow(Form1Title)) << "the window is still shown";
}

// The same program with its registry icon cut short inside the image the loader would take: it
// starts and works without the application icon and says why.
TEST(Form1DamagedIcon, StartsWithoutTheApplicationIconAndOtherwiseAsUsual)
{
    if (Config.DamagedIconExe.empty())
        GTEST_SKIP() << "no --damaged-icon-exe given";
    std::unique_ptr<TForm1Run> run;
    try {
        run = std::make_unique<TForm1Run>("Form1DamagedIcon", Config.DamagedIconExe);
    } catch (const std::exception& e) {
        GTEST_FAIL() << "the program did not come up: " << e.what();
    }
    EXPECT_EQ(run->Settle(30s), "");
    EXPECT_NE(run->WineLog().find(UnusableIconLine), std::string::npos)
        << "no debug output about the unusable icon in Wine's log:\n"
        << run->WineLog();

    // The window class has no icon, so Wine puts its default window icon in the property.
    const auto icons = WaitForIcons(run->X(), Form1Title, 10s);
    ASSERT_TRUE(icons) << "the window is gone";
    EXPECT_FALSE(icons->empty()) << "Wine gave the window no icon at all";
    for (const TImage& icon : *icons) {
        const auto image = IconFile().find(icon.Width);
        EXPECT_TRUE(image == IconFile().end() || icon != image->second)
            << "the main window shows the icon file's " << Sizes({icon}) << " image";
    }
    // The application's window keeps the executable's group icon.
    if (const auto appIcons = WaitForIcons(run->X(), run->ApplicationTitle(), 5s)) {
        EXPECT_EQ(Sizes(*appIcons), "32x32 16x16");
        ExpectTheIconFilesImages(*appIcons);
    }

    EXPECT_EQ(run->CloseWithAltF4(), "exit code 0");
}

template <class T> bool TakeOption(std::string_view arg, std::string_view name, T& value)
{
    if (!arg.starts_with(name) || arg.size() <= name.size() || arg[name.size()] != '=')
        return false;
    value = T(arg.substr(name.size() + 1));
    return true;
}

constexpr const char* Usage =
    "usage: %s --exe=form1.exe [--damaged-icon-exe=form1_damaged_icon.exe] --wine=LOADER "
    "--winearch=win64|win32 --wineprefix=DIR [--logdir=DIR]\n";

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!TakeOption(arg, "--exe", Config.Exe) &&
            !TakeOption(arg, "--damaged-icon-exe", Config.DamagedIconExe) &&
            !TakeOption(arg, "--wine", Config.Wine.Loader) &&
            !TakeOption(arg, "--winearch", Config.Wine.Arch) &&
            !TakeOption(arg, "--wineprefix", Config.WinePrefix) &&
            !TakeOption(arg, "--logdir", Config.LogDir)) {
            std::fprintf(stderr, Usage, argv[0]);
            return 2;
        }
    }
    if (Config.Exe.empty() || Config.WinePrefix.empty() || Config.Wine.Loader.empty() ||
        Config.Wine.Arch.empty()) {
        std::fprintf(stderr, Usage, argv[0]);
        return 2;
    }
    for (std::filesystem::path* exe : {&Config.Exe, &Config.DamagedIconExe}) {
        if (exe->empty())
            continue;
        if (!std::filesystem::exists(*exe)) {
            std::printf("Skipped: %s does not exist. Build it first: ./test builds both "
                        "Windows presets\n",
                        exe->c_str());
            return 77;
        }
        *exe = std::filesystem::absolute(*exe);
    }
    Config.WinePrefix = std::filesystem::absolute(Config.WinePrefix);
    std::filesystem::create_directories(Config.LogDir);
    return RUN_ALL_TESTS();
}

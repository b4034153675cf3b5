// The real program against a compositor of the tests' own: configures it cannot show, keymaps
// that lie about their size, keys held in the failure box, an output removed, a paint that fails,
// frames withheld, the compositor going away, the libraries mapped only once used, and a library
// that lacks a function.
#include "compositor.h"
#include "cursorfiles.h"

#include "harness/form1_cases.h"
#include "harness/form1_model.h"
#include "harness/librarycopy.h"
#include "harness/process.h"
#include "platform/linux/fontface.h"
#include "platform/linux/messagebox.h"
#include "platform/raster/raster.h"
#include "platform/scale.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Wide margins: the machine may be loaded by every other test at once.
constexpr auto Deadline = 20s;

std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t Lines(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The program's CPU time so far, user and system, in clock ticks.
long CpuTicks(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The fields after the command's name, which is in parentheses and may hold spaces.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

TImage Form1Picture(const TForm1State& state)
{
    return RenderForm1Client(state, DefaultSystemColors()[clBtnFace & 0xFF]);
}

// The failure box as the program lays it out and paints it with the room it has, at a scale, in a
// buffer of whole logical pixels; its buttons' device rectangles into `buttons` when asked.
TImage FailureBoxPicture(const std::string& message, TTestCompositor::TOutputMode output,
                         double factor = 1, std::vector<TRect>* buttons = nullptr)
{
    constexpr int FrameRoom = 48;
    const TScale scale(factor);
    const TFreeTypeFace face(MessageBoxFontFamily, scale.ToDevice(MessageBoxFontPixels));
    const TMessageBox box(face, message, true, scale.ToDevice(output.Width - FrameRoom),
                          scale.ToDevice(output.Height - FrameRoom), scale);
    const auto whole = [&](int device) {
        int logical = 0;
        while (scale.ToDevice(logical) < device)
            ++logical;
        return scale.ToDevice(logical);
    };
    TRaster raster(whole(box.Width()), whole(box.Height()));
    raster.FillRect({0, 0, raster.Width(), raster.Height()}, clBtnFace);
    box.Paint(raster);
    if (buttons)
        for (const TBoxButton& button : box.Buttons())
            buttons->push_back(button.Bounds);
    return {raster.Width(), raster.Height(), raster.Pixels()};
}

const std::string BigFailure = "A deliberate failure of the release handler at (" +
                               std::to_string(BigX) + ", " + std::to_string(BigY) +
                               ") on the large toggle";

// One program on one compositor: started once the compositor listens, its output kept in the
// compositor's directory.
class Peer : public testing::Test {
protected:
    void Start(const TTestCompositor::TOptions& options, const char* exe,
               std::vector<std::string> environment = {})
    {
        m_compositor = std::make_unique<TTestCompositor>(options);
        m_log = m_compositor->RuntimeDir() / "program.log";
        environment.insert(environment.end(),
                           {"FORM1_BACKEND=wayland", "FORM1_ACCESSIBILITY=0",
                            "WAYLAND_DISPLAY=" + m_compositor->SocketName(),
                            "XDG_RUNTIME_DIR=" + m_compositor->RuntimeDir().string(),
                            "DBUS_SESSION_BUS_ADDRESS", "DISPLAY"});
        m_program = TChildProcess({exe}, {environment, m_log.string(), {}});
        // The main window, shown whole.
        ASSERT_TRUE(Compositor().WaitFor(
            [](const TTestCompositor::TState& state) {
                return !state.Windows.empty() && state.Windows[0].Picture == Form1Picture({});
            },
            Deadline))
            << "the main window never showed Form1's picture; the program's output:\n"
            << Output();
    }

    void TearDown() override
    {
        if (m_program.Pid() > 0)
            m_program.Stop(SIGTERM, 5s);
    }

    TTestCompositor& Compositor() { return *m_compositor; }

    // Clicks every case of the release table at the last sub-pixel position inside its logical
    // pixel (at a scale above 1, the block's last device pixel), and keeps `state` as it should be.
    void ClickEveryEdge(TForm1State& state)
    {
        for (const TReleaseCase& c : ReleaseCases()) {
            Compositor().ClickFixed(0, c.X * 256 + 255, c.Y * 256 + 255, BTN_LEFT);
            state.Flip(c.Hit);
            ASSERT_TRUE(Compositor().Sync(Deadline));
        }
    }
    TChildProcess& Program() { return m_program; }
    std::string Output() const { return ReadFile(m_log); }

    TTestCompositor::TWindow Window(std::size_t index)
    {
        const auto state = Compositor().State();
        return index < state.Windows.size() ? state.Windows[index] : TTestCompositor::TWindow{};
    }

    bool WaitForWindow(std::size_t index,
                       const std::function<bool(const TTestCompositor::TWindow&)>& condition)
    {
        return Compositor().WaitFor(
            [&](const TTestCompositor::TState& state) {
                return index < state.Windows.size() && condition(state.Windows[index]);
            },
            Deadline);
    }

    // The window's picture becomes the expected one; the difference when it does not.
    std::string PictureBecomes(std::size_t index, const TImage& expected)
    {
        if (WaitForWindow(index, [&](const TTestCompositor::TWindow& window) {
                return window.Picture == expected;
            }))
            return "";
        return DescribeDifference(expected, Window(index).Picture);
    }

    // Releases in the large toggle, whose handler fails in the failing build, and waits for the
    // box: the second toplevel, showing a picture.
    void OpenBox()
    {
        Compositor().Click(0, BigX, BigY, BTN_LEFT);
        ASSERT_TRUE(WaitForWindow(
            1, [](const TTestCompositor::TWindow& box) { return box.Picture.Width > 0; }))
            << "no failure box came up; the program's output:\n"
            << Output();
    }

    // Whether the box commits past `count` within the time: a repeat that should have ended, told
    // by a wait many times its interval, since nothing shows that it will never come.
    bool WaitForCommitsAfter(unsigned count, std::chrono::milliseconds time)
    {
        return Compositor().WaitFor(
            [count](const TTestCompositor::TState& state) {
                return state.Windows.size() > 1 && state.Windows[1].BufferCommits > count;
            },
            time);
    }

    bool BoxGone()
    {
        return WaitForWindow(1, [](const TTestCompositor::TWindow& box) { return box.Gone; });
    }

private:
    std::unique_ptr<TTestCompositor> m_compositor;
    std::filesystem::path m_log;
    TChildProcess m_program;
};

// A keymap file of the test's own holding the text given, to be sent with any size.
struct TKeymapFile {
    int Fd{-1};
    explicit TKeymapFile(const std::string& text)
    {
        Fd = memfd_create("test-keymap", MFD_CLOEXEC);
        if (Fd < 0 || write(Fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("cannot write a keymap file");
    }
    ~TKeymapFile() { close(Fd); }
    TKeymapFile(const TKeymapFile&) = delete;
    TKeymapFile& operator=(const TKeymapFile&) = delete;
};

// The text of a working keymap filled out to whole pages with no NUL, so that a read past its
// end leaves the file.
std::string PageFilledKeymap()
{
    std::string text = TTestCompositor::KeymapText();
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    text.resize((text.size() / page + 1) * page, '\n');
    return text;
}

TEST_F(Peer, AKeymapIsReadNoFurtherThanItsFileWhateverSizeItAnnounces)
{
    const std::string text = PageFilledKeymap();
    const TKeymapFile file(text);
    ASSERT_NO_FATAL_FAILURE(Start(
        {.Outputs = {{1920, 1080}},
         .Keymap = TTestCompositor::TKeymap{file.Fd,
                                            static_cast<std::uint32_t>(text.size() + 64 * 4096)}},
        FORM1_FAILING_EXE));
    ASSERT_NO_FATAL_FAILURE(OpenBox());
    // The keys work: Enter answers the box, and the program carries on.
    Compositor().Key(1, KEY_ENTER);
    EXPECT_TRUE(BoxGone()) << "Enter did not answer the box; the program's output:\n" << Output();
    EXPECT_TRUE(Program().Running()) << Output();
}

// An empty or unmappable keymap costs the keys, with one line, and nothing else: a working one
// sent later brings them back.
TEST_F(Peer, AKeymapThatCannotBeReadCostsTheKeysWithOneLineNotTheProgram)
{
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    const TKeymapFile empty("");
    const struct {
        const char* Name;
        TTestCompositor::TKeymap Keymap;
    } cases[] = {
        {"an empty file announced as a page", {empty.Fd, 4096}},
        {"an empty file announced as empty", {empty.Fd, 0}},
        {"a pipe", {pipeEnds[0], 4096}},
    };
    const std::string good = TTestCompositor::KeymapText();
    const TKeymapFile goodFile(good);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_NO_FATAL_FAILURE(
            Start({.Outputs = {{1920, 1080}}, .Keymap = c.Keymap}, FORM1_FAILING_EXE));
        ASSERT_NO_FATAL_FAILURE(OpenBox());
        Compositor().Key(1, KEY_ENTER);
        ASSERT_TRUE(Compositor().Sync(Deadline));
        EXPECT_FALSE(Window(1).Gone) << "a key was taken without a keymap";
        const std::string output = Output();
        EXPECT_EQ(Lines(output), 1u) << output;
        EXPECT_NE(output.find("keymap"), std::string::npos) << output;

        Compositor().SendKeymap({goodFile.Fd, static_cast<std::uint32_t>(good.size())});
        Compositor().Key(1, KEY_ENTER);
        EXPECT_TRUE(BoxGone()) << "a working keymap did not bring the keys back:\n" << Output();
        EXPECT_TRUE(Program().Running()) << Output();
        TearDown();
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

// Each configure is acknowledged by a commit; the sizes no buffer can have, and the sizes that
// are none, leave the window as it was, and the next sane one is taken.
// Tab held in the box moves its focus again and again, at the compositor's rate, until the key
// is released or the keyboard goes to another window; with a rate of 0 it moves once. Each move
// is a new picture, so the box's commits count them.
TEST_F(Peer, AKeyHeldInTheBoxRepeatsAsTheCompositorSaysUntilReleasedOrTheKeyboardLeaves)
{
    const struct {
        const char* Name;
        std::function<void(TTestCompositor&)> End;
    } ends[] = {
        {"released", [](TTestCompositor& c) { c.ReleaseKey(1, KEY_TAB); }},
        {"keyboard left", [](TTestCompositor& c) { c.Key(0, KEY_A); }},
    };
    ASSERT_NO_FATAL_FAILURE(Start(TTestCompositor::TOptions{}, FORM1_FAILING_EXE));
    Compositor().SendRepeat(100, 50);
    ASSERT_NO_FATAL_FAILURE(OpenBox());
    for (const auto& end : ends) {
        SCOPED_TRACE(end.Name);
        const unsigned before = Window(1).BufferCommits;
        Compositor().HoldKey(1, KEY_TAB);
        EXPECT_TRUE(WaitForWindow(1,
                                  [before](const TTestCompositor::TWindow& box) {
                                      return box.BufferCommits >= before + 4;
                                  }))
            << "the held key moved the focus " << Window(1).BufferCommits - before << " times";
        end.End(Compositor());
        // Read by the program, and its loop gone round since.
        ASSERT_TRUE(Compositor().Sync(Deadline) && Compositor().Sync(Deadline));
        const unsigned ended = Window(1).BufferCommits;
        EXPECT_FALSE(WaitForCommitsAfter(ended, 500ms)) << "the repeat went on";
    }
    EXPECT_TRUE(Program().Running()) << Output();
}

TEST_F(Peer, AKeyHeldInTheBoxMovesItsFocusOnceWhenTheCompositorSaysNoRepeat)
{
    ASSERT_NO_FATAL_FAILURE(Start(TTestCompositor::TOptions{}, FORM1_FAILING_EXE));
    Compositor().SendRepeat(0, 50);
    ASSERT_NO_FATAL_FAILURE(OpenBox());
    const unsigned before = Window(1).BufferCommits;
    Compositor().HoldKey(1, KEY_TAB);
    ASSERT_TRUE(WaitForWindow(1, [before](const TTestCompositor::TWindow& box) {
        return box.BufferCommits == before + 1;
    })) << Output();
    EXPECT_FALSE(WaitForCommitsAfter(before + 1, 500ms)) << "the key repeated";
    Compositor().ReleaseKey(1, KEY_TAB);
}

TEST_F(Peer, AConfigureOfASizeThatCannotBeShownKeepsTheSizeAndTheNextSaneOneIsTaken)
{
    ASSERT_NO_FATAL_FAILURE(Start(TTestCompositor::TOptions{}, FORM1_EXE));
    struct TShown {
        int Width, Height;
    };
    const struct {
        int Width, Height;
        TShown Shown;
    } cases[] = {
        {0, 0, {400, 300}},       {-5, -5, {400, 300}},           {100000, 100000, {400, 300}},
        {640, 480, {640, 480}},   {INT_MAX, INT_MAX, {640, 480}}, {INT_MAX, 0, {640, 480}},
        {0, INT_MAX, {640, 480}}, {30000, 30000, {640, 480}},     {500, 350, {500, 350}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
        const std::uint32_t serial = Compositor().Configure(0, c.Width, c.Height);
        ASSERT_TRUE(WaitForWindow(0,
                                  [&](const TTestCompositor::TWindow& window) {
                                      return window.AckedCommitted == serial &&
                                             window.Picture.Width == c.Shown.Width &&
                                             window.Picture.Height == c.Shown.Height;
                                  }))
            << "shown at " << Window(0).Picture.Width << "x" << Window(0).Picture.Height
            << ", configure " << serial
            << " acknowledged and committed: " << (Window(0).AckedCommitted == serial)
            << "; the program's output:\n"
            << Output();
        ASSERT_TRUE(Program().Running()) << Output();
    }
    EXPECT_EQ(Output(), "");
}

// The failure box fits the outputs there are: one removed no longer counts.
TEST_F(Peer, ARemovedOutputNoLongerLimitsTheFailureBox)
{
    const TTestCompositor::TOutputMode large{1920, 1080}, small{320, 240};
    ASSERT_NO_FATAL_FAILURE(Start({.Outputs = {large, small}, .Keymap = {}}, FORM1_FAILING_EXE));
    Compositor().RemoveOutput(1);
    ASSERT_TRUE(Compositor().Sync(Deadline));
    ASSERT_NO_FATAL_FAILURE(OpenBox());
    const TImage expected = FailureBoxPicture(BigFailure, large);
    ASSERT_NE(expected, FailureBoxPicture(BigFailure, small)) << "the small output limits nothing";
    EXPECT_EQ(PictureBecomes(1, expected), "");
}

// The paint that fails is shown by no frame: once its box is answered, the window shows the
// whole picture, with the click that led to it.
TEST_F(Peer, AfterAFailedPaintAndItsBoxTheWindowShowsItsWholePicture)
{
    ASSERT_NO_FATAL_FAILURE(
        Start(TTestCompositor::TOptions{}, FORM1_FAILING_EXE, {"FORM1_FAIL_PAINT=1"}));
    Compositor().Click(0, SmallX, SmallY, BTN_LEFT);
    ASSERT_TRUE(
        WaitForWindow(1, [](const TTestCompositor::TWindow& box) { return box.Picture.Width > 0; }))
        << "the failing paint opened no box; the program's output:\n"
        << Output();
    Compositor().Key(1, KEY_ENTER);
    ASSERT_TRUE(BoxGone()) << Output();
    EXPECT_EQ(PictureBecomes(0, Form1Picture({.BigRaised = true, .SmallRaised = false})), "");
    EXPECT_TRUE(Program().Running()) << Output();
}

// While the compositor shows no frame, the program paints nothing and costs nothing, however
// many clicks come; every one of them is in the frame that follows.
TEST_F(Peer, FramesWithheldMeanNoPaintAndNoSpinAndEveryClickCounted)
{
    ASSERT_NO_FATAL_FAILURE(Start(TTestCompositor::TOptions{}, FORM1_EXE));
    Compositor().WithholdFrames(true);
    // The first click is painted, and its frame is the one withheld.
    const unsigned before = Window(0).BufferCommits;
    Compositor().Click(0, BigX, BigY, BTN_LEFT);
    ASSERT_TRUE(WaitForWindow(
        0, [&](const TTestCompositor::TWindow& w) { return w.BufferCommits == before + 1; }));
    const unsigned painted = Window(0).BufferCommits;

    // Two seconds measured, a click read by the program every tenth of one.
    const long ticks = CpuTicks(Program().Pid());
    const auto start = std::chrono::steady_clock::now();
    int smallClicks = 0;
    for (auto next = start; next - start < 2s; next += 100ms) {
        std::this_thread::sleep_until(next);
        Compositor().Click(0, SmallX, SmallY, BTN_LEFT);
        ++smallClicks;
        ASSERT_TRUE(Compositor().Sync(Deadline)) << Output();
    }
    const long spent = CpuTicks(Program().Pid()) - ticks;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A spin costs a tick per hundredth of a second; the clicks cost next to nothing.
    EXPECT_LT(static_cast<double>(spent), 0.1 * seconds * static_cast<double>(sysconf(_SC_CLK_TCK)))
        << spent << " ticks in " << seconds << " s with frames withheld";
    EXPECT_EQ(Window(0).BufferCommits, painted) << "painted while the frame was withheld";

    Compositor().WithholdFrames(false);
    EXPECT_EQ(
        PictureBecomes(0, Form1Picture({.BigRaised = false, .SmallRaised = smallClicks % 2 == 0})),
        "")
        << smallClicks << " clicks in the small toggle";
}

// The cursor comes from the theme's file when the pointer first enters: the one image of the size
// nearest XCURSOR_SIZE (24 when unset) times the window's scale, at that buffer scale with its
// hotspot in surface coordinates; a damaged file costs the cursor and one line, and nothing else.
TEST_F(Peer, TheCursorIsTheThemesImageOfTheSizeTheWindowNeedsAndADamagedOneCostsOnlyItself)
{
    const std::filesystem::path themes =
        std::filesystem::absolute("cursor-themes-" + std::to_string(getpid()));
    const auto theme = [&](const std::string& name, const std::string& inherits,
                           const std::string& file) {
        std::filesystem::create_directories(themes / name / "cursors");
        if (!inherits.empty())
            std::ofstream(themes / name / "index.theme")
                << "[Icon Theme]\nInherits=" << inherits << "\n";
        if (!file.empty())
            std::ofstream(themes / name / "cursors" / "left_ptr", std::ios::binary) << file;
    };
    const std::string good = CursorFile({{24, 24, 24, 4, 3, 0xFF000024},
                                         {48, 48, 48, 8, 6, 0xFF000048},
                                         {32, 33, 33, 5, 5, 0xFF000032}});
    theme("arrows", "", good);
    theme("user", "arrows", "");
    // Cut inside the first image's pixels.
    theme("broken", "", good.substr(0, 16 + 3 * 12 + 36 + 100));
    const struct {
        const char* Name;
        std::vector<std::string> Environment;
        int Scale;
        TTestCompositor::TCursor Cursor; // Sets 0: none
    } cases[] = {
        {"inherited, scale 1",
         {"XCURSOR_THEME=user", "XCURSOR_SIZE"},
         1,
         {1, 24, 24, 1, 4, 3, 0xFF000024}},
        {"scale 2", {"XCURSOR_THEME=arrows", "XCURSOR_SIZE"}, 2, {1, 48, 48, 2, 4, 3, 0xFF000048}},
        {"size 30, scale 2: an odd side is no whole surface size",
         {"XCURSOR_THEME=arrows", "XCURSOR_SIZE=15"},
         2,
         {1, 33, 33, 1, 5, 5, 0xFF000032}},
        {"damaged", {"XCURSOR_THEME=broken", "XCURSOR_SIZE"}, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> environment = c.Environment;
        environment.push_back("XCURSOR_PATH=" + themes.string());
        ASSERT_NO_FATAL_FAILURE(
            Start({.Outputs = {{3840, 2160, c.Scale}}, .Keymap = {}}, FORM1_EXE, environment));
        Compositor().EnterOutput(0, 0);
        ASSERT_EQ(PictureBecomes(0, ScaledImage(Form1Picture({}), c.Scale)), "");
        Compositor().Click(0, SmallX, SmallY, BTN_LEFT);
        ASSERT_EQ(
            PictureBecomes(
                0, ScaledImage(Form1Picture({.BigRaised = true, .SmallRaised = false}), c.Scale)),
            "");
        const TTestCompositor::TCursor cursor = Compositor().State().Cursor;
        EXPECT_EQ(cursor.Sets, c.Cursor.Sets);
        EXPECT_EQ(cursor.Width, c.Cursor.Width);
        EXPECT_EQ(cursor.Height, c.Cursor.Height);
        EXPECT_EQ(cursor.Scale, c.Cursor.Scale);
        EXPECT_EQ(cursor.HotspotX, c.Cursor.HotspotX);
        EXPECT_EQ(cursor.HotspotY, c.Cursor.HotspotY);
        EXPECT_EQ(cursor.Pixel, c.Cursor.Pixel);
        const std::string output = Output();
        EXPECT_EQ(Lines(output), c.Cursor.Sets ? 0u : 1u) << output;
        if (!c.Cursor.Sets) {
            EXPECT_NE(output.find("cursor file"), std::string::npos) << output;
        }
        TearDown();
    }
    std::filesystem::remove_all(themes);
}

// Each library is opened when it is first used: a run on Wayland maps none of X11's, none of the
// failure box's fonts, no frame drawer where the compositor draws the frames and no cursor
// library, even once the pointer has come in and clicked.
TEST_F(Peer, AWaylandRunMapsOnlyTheLibrariesItHasUsed)
{
    ASSERT_NO_FATAL_FAILURE(Start(TTestCompositor::TOptions{}, FORM1_EXE));
    Compositor().Click(0, SmallX, SmallY, BTN_LEFT);
    ASSERT_EQ(PictureBecomes(0, Form1Picture({.BigRaised = true, .SmallRaised = false})), "");
    const std::string maps = ReadFile("/proc/" + std::to_string(Program().Pid()) + "/maps");
    EXPECT_NE(maps.find("libwayland-client.so"), std::string::npos) << maps;
    for (const char* library : {"libX11.so", "libxcb.so", "libfontconfig.so", "libfreetype.so",
                                "libdecor-0.so", "libwayland-cursor.so"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped:\n" << maps;
    EXPECT_EQ(Output(), "");
}

// The keymap is compiled when a key first needs it: xkbcommon is mapped only then.
TEST_F(Peer, XkbcommonIsMappedOnlyOnceAKeyNeedsTheKeymap)
{
    ASSERT_NO_FATAL_FAILURE(Start(TTestCompositor::TOptions{}, FORM1_FAILING_EXE));
    Compositor().Click(0, SmallX, SmallY, BTN_LEFT);
    ASSERT_TRUE(Compositor().Sync(Deadline));
    const auto maps = [&] {
        return ReadFile("/proc/" + std::to_string(Program().Pid()) + "/maps");
    };
    EXPECT_EQ(maps().find("libxkbcommon.so"), std::string::npos) << maps();
    ASSERT_NO_FATAL_FAILURE(OpenBox());
    Compositor().Key(1, KEY_ENTER);
    EXPECT_TRUE(BoxGone()) << "Enter did not answer the box:\n" << Output();
    EXPECT_NE(maps().find("libxkbcommon.so"), std::string::npos) << maps();
}

// A library of the back end's that lacks a function is named in one line, whether Wayland was
// forced or chosen (then X11 is tried, here in vain for want of a display); libdecor only where
// the compositor draws no frames, before any window is made.
TEST_F(Peer, ALibraryWithoutAFunctionIsNamedInOneLine)
{
    const std::filesystem::path dir =
        std::filesystem::absolute("libraries-without-" + std::to_string(getpid()));
    const struct {
        const char* Name;
        const char* Soname;
        const char* Function;
        const char* Backend;
        const char* Said;
    } cases[] = {
        {"client, forced", "libwayland-client.so.0", "wl_display_get_protocol_error",
         "FORM1_BACKEND=wayland",
         ": libwayland-client.so.0 has no function wl_display_get_protocol_error (version 1.20 or "
         "later)\n"},
        {"client, chosen", "libwayland-client.so.0", "wl_display_get_protocol_error",
         "FORM1_BACKEND=",
         ": Neither Wayland nor X11 is reachable: libwayland-client.so.0 has no function "
         "wl_display_get_protocol_error (version 1.20 or later); "},
        {"frames, forced", "libdecor-0.so.0", "libdecor_frame_set_parent", "FORM1_BACKEND=wayland",
         "\": it draws no window frames, and libdecor-0.so.0 has no function "
         "libdecor_frame_set_parent\n"},
    };
    // A library that cannot be copied skips its own cases, after the others have run.
    std::string uncopied;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::filesystem::path copy =
            LibraryWithout(c.Soname, c.Function, dir / c.Soname / c.Function);
        if (copy.empty()) {
            uncopied += std::string(uncopied.empty() ? "" : "; ") + c.Name + " (no " + c.Soname +
                        " with " + c.Function + " to copy)";
            continue;
        }
        TTestCompositor::TOptions options;
        options.ServerDecorations = false;
        TTestCompositor compositor(options);
        const std::filesystem::path log = compositor.RuntimeDir() / "program.log";
        TChildProcess program(
            {FORM1_EXE}, {{"LD_LIBRARY_PATH=" + copy.parent_path().string(), c.Backend,
                           "FORM1_ACCESSIBILITY=0", "WAYLAND_DISPLAY=" + compositor.SocketName(),
                           "XDG_RUNTIME_DIR=" + compositor.RuntimeDir().string(), "DISPLAY",
                           "DBUS_SESSION_BUS_ADDRESS"},
                          log.string(),
                          {}});
        const std::optional<int> status = program.Wait(Deadline);
        ASSERT_TRUE(status) << "still running: " << ReadFile(log);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << DescribeWaitStatus(*status);
        const std::string said = ReadFile(log);
        EXPECT_EQ(Lines(said), 1u) << said;
        EXPECT_NE(said.find(c.Said), std::string::npos) << said;
    }
    std::filesystem::remove_all(dir);
    if (!uncopied.empty())
        GTEST_SKIP() << "Skipped: " << uncopied;
}

// The window takes the largest scale of the outputs its surface is on, and follows it as the
// surface enters and leaves them and as their scales change: buffers of the device size at that
// buffer scale, every device pixel its logical pixel's colour, and clicks at surface points, which
// are logical ones, hit as at scale 1.
TEST_F(Peer, TheWindowPaintsAtTheLargestScaleOfItsOutputsAndFollowsItLive)
{
    ASSERT_NO_FATAL_FAILURE(
        Start({.Outputs = {{1920, 1080, 1}, {3840, 2160, 2}}, .Keymap = {}}, FORM1_EXE));
    const auto shows = [&](int scale, const TForm1State& state) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        EXPECT_EQ(PictureBecomes(0, ScaledImage(Form1Picture(state), scale)), "");
        EXPECT_EQ(Window(0).BufferScale, scale);
    };
    Compositor().EnterOutput(0, 1);
    shows(2, {});

    // Every edge, at the last sub-pixel position inside its logical pixel: the second device pixel
    // of the block.
    TForm1State state;
    ASSERT_NO_FATAL_FAILURE(ClickEveryEdge(state));
    shows(2, state);

    Compositor().SetOutputScale(1, 3);
    shows(3, state);
    Compositor().EnterOutput(0, 0);
    ASSERT_TRUE(Compositor().Sync(Deadline));
    shows(3, state);
    Compositor().LeaveOutput(0, 1);
    shows(1, state);
    Compositor().EnterOutput(0, 1);
    Compositor().RemoveOutput(1);
    shows(1, state);
    EXPECT_EQ(Output(), "");
}

// Where the compositor offers fractional scales and viewports, the window paints at its preferred
// scale: buffers of round(400 s) x round(300 s) at buffer scale 1, shown at 400x300 through the
// viewport, every device pixel its logical pixel's colour; the pointer's positions are logical,
// a fraction of a pixel still in the pixel they are in.
TEST_F(Peer, AtAFractionalScaleTheWindowPaintsItsDeviceSizeThroughTheViewport)
{
    ASSERT_NO_FATAL_FAILURE(
        Start({.Outputs = {{1920, 1080, 2}}, .Keymap = {}, .FractionalScale = true}, FORM1_EXE));
    const auto shows = [&](double scale, const TForm1State& state) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        EXPECT_EQ(PictureBecomes(0, ScaledImage(Form1Picture(state), scale)), "");
        const TTestCompositor::TWindow window = Window(0);
        EXPECT_EQ(window.BufferScale, 1);
        EXPECT_EQ(window.DestinationWidth, 400);
        EXPECT_EQ(window.DestinationHeight, 300);
    };
    // The output's integer scale gives way to the preferred one.
    Compositor().EnterOutput(0, 0);
    Compositor().SendPreferredScale(0, 180);
    shows(1.5, {});

    TForm1State state;
    ASSERT_NO_FATAL_FAILURE(ClickEveryEdge(state));
    shows(1.5, state);
    Compositor().SendPreferredScale(0, 150);
    shows(1.25, state);
    EXPECT_EQ(Output(), "");
}

// The failure box is laid out and drawn at the main window's scale, not enlarged, and its
// buttons answer clicks at their logical points.
TEST_F(Peer, TheFailureBoxIsDrawnAtTheWindowsScaleAndTakesClicksAtLogicalPoints)
{
    const struct {
        double Scale;
        bool Fractional;
    } cases[] = {{2, false}, {1.5, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("scale " + std::to_string(c.Scale));
        const TTestCompositor::TOutputMode output{3840, 2160, 2};
        ASSERT_NO_FATAL_FAILURE(
            Start({.Outputs = {output}, .Keymap = {}, .FractionalScale = c.Fractional},
                  FORM1_FAILING_EXE));
        Compositor().EnterOutput(0, 0);
        if (c.Fractional)
            Compositor().SendPreferredScale(0, static_cast<std::uint32_t>(c.Scale * 120));
        ASSERT_EQ(PictureBecomes(0, ScaledImage(Form1Picture({}), c.Scale)), "");
        ASSERT_NO_FATAL_FAILURE(OpenBox());
        std::vector<TRect> buttons;
        const TImage expected = FailureBoxPicture(BigFailure, output, c.Scale, &buttons);
        ASSERT_NE(expected, ScaledImage(FailureBoxPicture(BigFailure, output), c.Scale));
        EXPECT_EQ(PictureBecomes(1, expected), "");
        EXPECT_EQ(Window(1).BufferScale, c.Fractional ? 1 : 2);
        // Cancel, the last button: a logical position in its bottom-right device pixel.
        ASSERT_EQ(buttons.size(), 2u);
        const TRect cancel = buttons[1];
        const auto fixed = [&](int device) {
            return static_cast<std::int32_t>(std::floor((device + 0.5) / c.Scale * 256));
        };
        Compositor().ClickFixed(1, fixed(cancel.Right - 1), fixed(cancel.Bottom - 1), BTN_LEFT);
        EXPECT_TRUE(BoxGone()) << "the click on Cancel did not answer the box:\n" << Output();
        // Cancel ends the program.
        EXPECT_TRUE(Program().Wait(Deadline)) << Output();
        TearDown();
    }
}

TEST_F(Peer, ACompositorThatGoesAwayEndsTheProgramWithOneLineAndExitCode1)
{
    ASSERT_NO_FATAL_FAILURE(Start(TTestCompositor::TOptions{}, FORM1_EXE));
    const std::string before = Output();
    Compositor().DisconnectClients();
    const std::optional<int> status = Program().Wait(Deadline);
    ASSERT_TRUE(status) << "still running after the compositor went away";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << DescribeWaitStatus(*status);
    const std::string said = Output().substr(before.size());
    EXPECT_EQ(Lines(said), 1u) << said;
    EXPECT_NE(said.find("Lost the connection to the Wayland compositor"), std::string::npos)
        << said;
}

} // namespace

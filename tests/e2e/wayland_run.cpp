// The sway desktop's TForm1Run: the program and its failure box as toplevels in sway's tree,
// input through the harness's virtual pointer and keyboard, pixels read with grim.
#include "wayland_run.h"

#include "harness/desktop.h"
#include "harness/testlog.h"

#include "platform/linux/messagebox.h"
#include "platform/raster/raster.h"

#include <linux/input-event-codes.h>

#include <stdexcept>

using namespace std::chrono_literals;

std::uint32_t WaylandButtonFace()
{
    return DefaultSystemColors()[15];
}

// Members are destroyed in reverse order of declaration, so m_program goes before m_sway: the
// program's handle never outlives the compositor it was started on.
TWaylandRun::TWaylandRun(const std::filesystem::path& logDir, const std::string& name,
                         const std::string& swayConfig)
    : TForm1Run(logDir), m_sway(logDir, name, swayConfig)
{
}

void TWaylandRun::Launch(const std::filesystem::path& exe,
                         const std::vector<std::string>& environment)
{
    // The box is later found by this title alone, so FindBox and CheckBoxShown depend on Launch
    // having run. For a path ending in bin/demo the title is "demo".
    m_boxTitle = exe.filename().string();
    m_program = m_sway.Start({exe.string()}, environment);
    if (!FindView(60s))
        throw std::runtime_error(
            "no toplevel with app_id \"form1\" appeared within 60 s (" +
            std::string(m_program.Running() ? "the program runs" : "the program ended") +
            "); see " + m_sway.ProgramLog());
}

std::string TWaylandRun::ProgramLog() const
{
    return ReadFile(m_sway.ProgramLog());
}

// View changes only on success. After a timeout it keeps the previous id and rectangles, and
// ClientArea, GrabClient and RequestClose go on using those, so check the result first.
bool TWaylandRun::FindView(std::chrono::milliseconds timeout)
{
    const auto view = m_sway.WaitForStillView("form1", timeout);
    if (view)
        View = *view;
    return view.has_value();
}

// The codes are evdev key codes, not characters. A key other than A, Enter or Escape is typed as
// Tab, so a new TKey value needs its own branch here.
void TWaylandRun::TypeKey(TKey key)
{
    m_sway.Keyboard().Type(key == TKey::A        ? KEY_A
                           : key == TKey::Enter  ? KEY_ENTER
                           : key == TKey::Escape ? KEY_ESC
                                                 : KEY_TAB);
}

std::string TWaylandRun::Close()
{
    RequestClose();
    return Ended(30s);
}

std::optional<TBoxView> TWaylandRun::FindBox()
{
    const auto view = m_sway.FindViewTitled(m_boxTitle);
    return view ? std::optional(TBoxView{static_cast<unsigned long>(view->Id), view->Client})
                : std::nullopt;
}

// sway has moved it once it answers.
bool TWaylandRun::MoveBoxToCorner(const TBoxView& box)
{
    // The con_id criterion picks the box by its id, so the move does not depend on which window
    // has the focus.
    m_sway.Message({"[con_id=" + std::to_string(box.Id) + "]", "move", "position", "0", "0"});
    return true;
}

TImage RenderFailureBox(const std::string& message)
{
    // Taken off both the output's width and height to give the largest size the box may lay itself
    // out in. A different value could wrap the text differently and break the pixel comparison.
    constexpr int FrameRoom = 48;
    const TFreeTypeFace face(MessageBoxFontFamily, MessageBoxFontPixels);
    const TMessageBox box(face, message, true, TSway::OutputWidth - FrameRoom,
                          TSway::OutputHeight - FrameRoom);
    TRaster raster(box.Width(), box.Height());
    box.Paint(raster);
    return {box.Width(), box.Height(), raster.Pixels()};
}

// Every pixel of the box, with OK focused and nothing pressed; the box a floating dialog of the
// program's.
void TWaylandRun::CheckBoxShown(const TBoxView& shown)
{
    // Looked up afresh because a TBoxView carries only the id and client rectangle, while the
    // checks below also need the app id and floating state.
    const auto box = m_sway.FindViewTitled(m_boxTitle);
    ASSERT_TRUE(box) << "the box went";
    EXPECT_EQ(box->AppId, "form1");
    EXPECT_TRUE(box->Floating) << "sway tiled the box: it took it for no dialog";

    const TImage expected =
        RenderFailureBox("A deliberate failure of the release handler at (" + std::to_string(BigX) +
                         ", " + std::to_string(BigY) + ") on the large toggle");
    EXPECT_EQ(shown.Client.Width, expected.Width);
    EXPECT_EQ(shown.Client.Height, expected.Height);
    // The grabs below go straight to m_sway, not through GrabClient, so the cursor has to be moved
    // off the box here.
    Park();
    TImage actual;
    // The poll's result is not needed: actual keeps the last grab, and the comparison below
    // decides pass or fail from it.
    PollUntil(
        [&] {
            actual = m_sway.Grab(shown.Client);
            return actual == expected;
        },
        10s, 20ms);
    const std::string difference = DescribeDifference(expected, actual);
    if (!difference.empty()) {
        const std::string stem = (LogDir() / CurrentTestName()).string();
        WritePpm(expected, stem + "-box-expected.ppm");
        WritePpm(actual, stem + "-box-actual.ppm");
        ADD_FAILURE() << "the box: " << difference << " (pictures in " << stem << "-box-*.ppm)";
    }
}

// A close request for the window is refused while the box is up.
void TWaylandRun::CheckWhileTheBoxIsUp(const TBoxView&)
{
    // The text must match what Ended returns for a 500 ms wait that runs out.
    RequestClose();
    EXPECT_EQ(Ended(500ms), "still running 500 ms later");
    EXPECT_TRUE(FindBox()) << "the box went with the window";
}

unsigned TWaylandRun::WaylandButton(TButton button)
{
    switch (button) {
    case TButton::Left:
        return wbLeft;
    case TButton::Middle:
        return wbMiddle;
    case TButton::Right:
        return wbRight;
    case TButton::Back:
        return wbSide;
    default:
        return wbExtra;
    }
}

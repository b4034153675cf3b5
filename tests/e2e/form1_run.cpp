// The run fixture's own rules, the same on every desktop: what the client area must show and
// the waits for it, and the failure box's waits.
#include "form1_run.h"

#include "harness/desktop.h"
#include "harness/options.h"
#include "harness/testlog.h"

using namespace std::chrono_literals;

namespace {

std::string Describe(const TForm1State& state)
{
    return std::string("the big button ") + (state.BigRaised ? "raised" : "sunken") +
           " and the small one " + (state.SmallRaised ? "raised" : "sunken");
}

} // namespace

void TForm1Run::MoveToClient(int x, int y)
{
    // Asks for the client area on each call, so the point follows what the driver reports now and
    // not where the window first opened.
    const TScreenRect client = ClientArea();
    MoveTo(client.X + x, client.Y + y);
}

void TForm1Run::Expect(THit hit)
{
    State.Flip(hit);
}

// Settle and SettleOnOneOf compare whole pictures, so the rendering has to have the client area's
// present size. With a 400x300 form and a 500x280 client area, columns 400 to 499 stay in the face
// colour and rows 280 to 299 are cut off.
TImage TForm1Run::Render(const TForm1State& state) const
{
    const TScreenRect client = ClientArea();
    const TImage form = RenderForm1Client(state, ButtonFace());
    if (client.Width == form.Width && client.Height == form.Height)
        return form;
    TImage image{client.Width, client.Height,
                 std::vector<std::uint32_t>(static_cast<std::size_t>(client.Width) *
                                                static_cast<std::size_t>(client.Height),
                                            ButtonFace())};
    // The smaller of the two sizes bounds each loop, which keeps reads inside the form and writes
    // inside the image. The row stride is the client's width, not the form's.
    for (int y = 0; y < std::min(client.Height, form.Height); ++y)
        for (int x = 0; x < std::min(client.Width, form.Width); ++x)
            image.Pixels[static_cast<std::size_t>(y * client.Width + x)] = form.Pixel(x, y);
    return image;
}

std::string TForm1Run::Settle(std::chrono::milliseconds timeout)
{
    // Nothing clears m_unrecognised, so later calls return here without waiting out their timeout.
    if (!m_unrecognised.empty())
        return "the window already showed no state of the buttons: " + m_unrecognised;
    BeforeGrab();
    const TImage expected = Render(State);
    TImage actual;
    // The result of the poll is not needed: `actual` keeps the last picture grabbed, and the
    // comparison below decides.
    PollUntil(
        [&] {
            actual = GrabClient();
            return actual == expected;
        },
        timeout, 10ms);
    const std::string difference = DescribeDifference(expected, actual);
    if (difference.empty())
        return {};
    for (const TForm1State shown : {TForm1State{true, true}, TForm1State{true, false},
                                    TForm1State{false, true}, TForm1State{false, false}})
        if (Render(shown) == actual) {
            // Worded before State is overwritten; afterwards both halves would describe the same
            // state.
            const std::string failure =
                "the window shows " + Describe(shown) + " where it should show " + Describe(State);
            State = shown;
            return failure;
        }
    const std::string stem = (m_logDir / CurrentTestName()).string();
    WritePpm(expected, stem + "-expected.ppm");
    WritePpm(actual, stem + "-actual.ppm");
    m_unrecognised = difference + " (pictures in " + stem + "-*.ppm)";
    return m_unrecognised;
}

// Unlike Settle, this neither consults nor sets m_unrecognised and saves no pictures. On a timeout
// State keeps its old value.
std::string TForm1Run::SettleOnOneOf(const std::vector<TForm1State>& states,
                                     std::chrono::milliseconds timeout)
{
    BeforeGrab();
    const bool shown = PollUntil(
        [&] {
            const TImage actual = GrabClient();
            for (const TForm1State& state : states)
                if (Render(state) == actual) {
                    State = state;
                    return true;
                }
            return false;
        },
        timeout);
    if (shown)
        return {};
    std::string failure = "the window shows none of";
    for (const TForm1State& state : states)
        failure += " (" + Describe(state) + ")";
    return failure;
}

// Input sent earlier must already be recorded with Expect. After a release on the big button with
// both raised, the picture waited for has both sunken.
std::string TForm1Run::SettleAfterSentinel(std::chrono::milliseconds timeout)
{
    MoveToClient(SmallX, SmallY);
    Click(TButton::Left);
    Expect(THit::Small);
    return Settle(timeout);
}

std::string TForm1Run::Ended(std::chrono::milliseconds timeout)
{
    const auto status = Program().Wait(timeout);
    return status ? DescribeWaitStatus(*status)
                  : "still running " + std::to_string(timeout.count()) + " ms later";
}

// The first look can't succeed, since there is no earlier one to compare with. A box without width
// is not accepted.
std::optional<TBoxView> TForm1Run::WaitForBox(std::chrono::milliseconds timeout)
{
    std::optional<TBoxView> last, box;
    PollUntil(
        [&] {
            const auto view = FindBox();
            if (view && last && view->Client == last->Client && view->Client.Width > 0)
                box = view;
            // Stored even when no box was found, so a box that vanishes between looks has to be
            // seen twice again.
            last = view;
            return box.has_value();
        },
        timeout, 50ms);
    // This failure does not stop the test, so callers must check the result before using it.
    if (!box)
        ADD_FAILURE() << "no failure box came up; the program's output:\n" << ProgramLog();
    return box;
}

bool TForm1Run::BoxGone(std::chrono::milliseconds timeout)
{
    return PollUntil([&] { return !FindBox(); }, timeout);
}

void TForm1Run::PressKey(const TBoxView& box, TKey key)
{
    MoveTo(box.Client.X + box.Client.Width / 2, box.Client.Y + box.Client.Height / 2);
    TypeKey(key);
}

// The chain stops at the first option that takes the argument, leaving the other paths alone.
bool TakeBuildOption(std::string_view arg, std::filesystem::path& exe, TTestBuilds& builds)
{
    return TakeOption(arg, "--exe", exe) ||
           TakeOption(arg, "--damaged-icon-exe", builds.DamagedIcon) ||
           TakeOption(arg, "--failing-handler-exe", builds.FailingHandler);
}

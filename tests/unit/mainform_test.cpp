// The main form on the headless back end: its widgets, painting in list order, the routing of
// mouse releases to the topmost widget under the pointer, and what assistive technology sees.
#include "mainform/unit1.h"
#include "platform/formstream.h"
#include "platform/headless/headless.h"
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <vector>

namespace {

constexpr TColor Face = 0xF0F0F0;

class MainForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The display is shared between tests, so windows, counters and messages left by an
        // earlier one are cleared before the form is made.
        HeadlessDisplay().Reset();
        app.CreateForm(form);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the form
        // without checking it.
        ASSERT_NE(form, nullptr);
        form->Show();
        // Delivers the first paint, so each test starts with one paint counted and no repaint
        // requested.
        HeadlessDisplay().ProcessMessages();
    }

    THeadlessWindow& Window() { return *HeadlessDisplay().WindowOf(*form); }
    TGClickButton& Button(std::size_t i)
    {
        // The cast is unchecked and relies on the list holding only click buttons, which is also
        // true of the widget a test below adds; at() throws for an index past the end.
        return static_cast<TGClickButton&>(*form->Widgets.at(i));
    }
    TColor Pixel(int x, int y) { return Window().Client.Pixel(x, y); }

    TApplication app;
    TForm1* form{nullptr};
};

TEST_F(MainForm, BuildsTwoRaisedButtonsTheSmallerInsideTheLarger)
{
    ASSERT_EQ(form->Widgets.size(), 2u);
    const TGClickButton& big = Button(0);
    const TGClickButton& small = Button(1);
    // The four numbers are compared as one vector, so a failure shows the whole rectangle.
    EXPECT_EQ((std::vector{big.Left, big.Top, big.Width, big.Height}),
              (std::vector{100, 100, 200, 50}));
    EXPECT_EQ((std::vector{small.Left, small.Top, small.Width, small.Height}),
              (std::vector{160, 120, 50, 20}));
    EXPECT_TRUE(big.Raised);
    EXPECT_TRUE(small.Raised);
    EXPECT_EQ(&big.Canvas, &form->Canvas);
    EXPECT_TRUE(big.OnClick);
    EXPECT_EQ(big.OnClick, small.OnClick);
}

TEST_F(MainForm, PaintsTheListInOrderOnAClearedClientArea)
{
    EXPECT_EQ(Window().PaintCount, 1);
    EXPECT_EQ(Pixel(0, 0), Face);
    EXPECT_EQ(Pixel(399, 299), Face);
    EXPECT_EQ(Pixel(100, 100), clWhite);
    EXPECT_EQ(Pixel(300, 150), Face); // the big button's unpainted corner
    // The right edge is drawn at x = 100 + 200 = 300 but stops one pixel above the corner, which
    // keeps the background colour checked above.
    EXPECT_EQ(Pixel(300, 149), clGray);
    // The small button lies on the big one's face and is drawn over it.
    EXPECT_EQ(Pixel(160, 120), clWhite);
    // A raised button is white along its top and left and grey along its right and bottom; the
    // small one's right edge is at 160 + 50 = 210.
    EXPECT_EQ(Pixel(210, 120), clGray);
    EXPECT_EQ(Pixel(160, 140), clGray);
    EXPECT_EQ(Pixel(185, 130), Face);
}

struct TRelease {
    TMouseButton Button;
    int X, Y;
};

struct TRoutingCase {
    const char* What;
    std::vector<TRelease> Releases;
    bool BigRaised, SmallRaised;
    int Invalidates;
};

void PrintTo(const TRoutingCase& c, std::ostream* os)
{
    *os << c.What;
}

// The parameter interface is added on its own because the fixture already derives from Test;
// TestWithParam would bring in a second Test base.
class MainFormRouting : public MainForm, public ::testing::WithParamInterface<TRoutingCase> {};

TEST_P(MainFormRouting, FlipsOnlyTheTopmostButtonStrictlyUnderThePointer)
{
    const TRoutingCase& c = GetParam();
    // The releases are only queued here and are delivered together by the call after the loop, so
    // several of them share one repaint.
    for (const TRelease& r : c.Releases)
        HeadlessDisplay().PostMouseUp(r.Button, ssShift, r.X, r.Y);
    HeadlessDisplay().ProcessMessages();
    EXPECT_EQ(Button(0).Raised, c.BigRaised) << c.What;
    EXPECT_EQ(Button(1).Raised, c.SmallRaised) << c.What;
    EXPECT_EQ(Window().InvalidateCount, c.Invalidates) << c.What;
    // Any repaint that was asked for has happened, once, and shows the new state.
    EXPECT_EQ(Window().PaintCount, c.Invalidates > 0 ? 2 : 1) << c.What;
    // The top-left pixel shows the state: white when raised, grey when sunken.
    EXPECT_EQ(Pixel(100, 100), c.BigRaised ? clWhite : clGray) << c.What;
    EXPECT_EQ(Pixel(160, 120), c.SmallRaised ? clWhite : clGray) << c.What;
}

using enum TMouseButton;

// A point on an edge is not inside. The small button spans 160 to 210 by 120 to 140, so a release
// at (160,130) misses it and goes to the big one beneath, while one on the big button's edge hits
// nothing. Two releases on one button restore its state but still ask for two repaints. The
// negative and extreme points check that the hit test neither drops signs nor goes wrong at the
// limits of int.
INSTANTIATE_TEST_SUITE_P(
    Releases, MainFormRouting,
    ::testing::Values(
        TRoutingCase{"inside the small button", {{mbLeft, 185, 130}}, true, false, 1},
        TRoutingCase{"inside only the big one, left", {{mbLeft, 120, 110}}, false, true, 1},
        TRoutingCase{"inside only the big one, low", {{mbLeft, 250, 145}}, false, true, 1},
        TRoutingCase{"just inside the big one's corner", {{mbLeft, 101, 101}}, false, true, 1},
        TRoutingCase{"small button's left edge", {{mbLeft, 160, 130}}, false, true, 1},
        TRoutingCase{"small button's top edge", {{mbLeft, 185, 120}}, false, true, 1},
        TRoutingCase{"small button's right edge", {{mbLeft, 210, 130}}, false, true, 1},
        TRoutingCase{"small button's bottom edge", {{mbLeft, 185, 140}}, false, true, 1},
        TRoutingCase{"big button's left edge", {{mbLeft, 100, 125}}, true, true, 0},
        TRoutingCase{"big button's top edge", {{mbLeft, 200, 100}}, true, true, 0},
        TRoutingCase{"big button's right edge", {{mbLeft, 300, 125}}, true, true, 0},
        TRoutingCase{"big button's bottom edge", {{mbLeft, 200, 150}}, true, true, 0},
        TRoutingCase{"outside both", {{mbLeft, 50, 50}}, true, true, 0},
        TRoutingCase{"negative coordinates", {{mbLeft, -185, -130}}, true, true, 0},
        TRoutingCase{"far away", {{mbLeft, INT_MAX, INT_MIN}}, true, true, 0},
        TRoutingCase{"right button", {{mbRight, 185, 130}}, true, false, 1},
        TRoutingCase{"middle button", {{mbMiddle, 120, 110}}, false, true, 1},
        TRoutingCase{"double click", {{mbLeft, 185, 130}, {mbLeft, 185, 130}}, true, true, 2},
        TRoutingCase{"one in each", {{mbLeft, 185, 130}, {mbRight, 120, 110}}, false, false, 2}));

TEST_F(MainForm, ABurstOfReleasesIsAnsweredByOnePaintThatShowsTheLastState)
{
    // An odd number of flips leaves the button sunken, so the final state differs from the first.
    constexpr int releases = 1001;
    for (int i = 0; i < releases; ++i)
        HeadlessDisplay().PostMouseUp(mbLeft, 0, 185, 130);
    HeadlessDisplay().ProcessMessages();
    EXPECT_FALSE(Button(1).Raised);
    EXPECT_EQ(Window().InvalidateCount, releases);
    // One paint from SetUp and one for the whole burst.
    EXPECT_EQ(Window().PaintCount, 2);
    EXPECT_EQ(Pixel(160, 120), clGray);
}

TEST_F(MainForm, AClickWithoutOnClickFlipsButAsksForNoRepaint)
{
    // The flip belongs to the button, while the repaint request comes from its click handler;
    // without the handler the state changes and the picture does not.
    Button(0).OnClick = {};
    HeadlessDisplay().PostMouseUp(mbLeft, 0, 120, 110);
    HeadlessDisplay().ProcessMessages();
    EXPECT_FALSE(Button(0).Raised);
    EXPECT_EQ(Window().InvalidateCount, 0);
    EXPECT_EQ(Pixel(100, 100), clWhite); // the window still shows the old state
}

TEST_F(MainForm, AWidgetWithAnEmptyRectangleIsNeverHit)
{
    // Being last in the list makes this widget the topmost. No point lies strictly between equal
    // edges, so even (0,0), its own position, must miss it.
    form->Widgets.push_back(std::make_unique<TGClickButton>(form->Canvas, 0, 0, 0, 0));
    // The handler is called directly for the nine points at and around the origin, without going
    // through the message queue.
    for (int x = -1; x <= 1; ++x)
        for (int y = -1; y <= 1; ++y)
            form->FormMouseUp(form, mbLeft, 0, x, y);
    EXPECT_TRUE(Button(2).Raised);
}

TEST_F(MainForm, DescribesItsButtonsToAssistiveTechnologyInListOrder)
{
    ASSERT_EQ(form->WidgetCount(), 2u);
    // An index equal to the count gives null instead of throwing.
    EXPECT_EQ(form->Widget(2), nullptr);
    const TAccessibleDescription big = form->Widget(0)->Describe();
    const TAccessibleDescription small = form->Widget(1)->Describe();
    EXPECT_EQ(big.Role, TAccessibleRole::ToggleButton);
    EXPECT_EQ(small.Role, TAccessibleRole::ToggleButton);
    EXPECT_EQ(big.Name, "Large toggle");
    EXPECT_EQ(small.Name, "Small toggle");
    // Bounds hold right and bottom edges, not sizes: 100 + 200 = 300 and 100 + 50 = 150.
    EXPECT_EQ(big.Bounds, (TRect{100, 100, 300, 150}));
    EXPECT_EQ(small.Bounds, (TRect{160, 120, 210, 140}));
    EXPECT_FALSE(big.Pressed);
    EXPECT_FALSE(small.Pressed);
    EXPECT_EQ(big.DefaultAction, "Press");
    EXPECT_EQ(small.DefaultAction, "Press");

    // Pressed is the opposite of Raised and follows a direct change of the field, with no click
    // involved.
    Button(1).Raised = false;
    EXPECT_TRUE(form->Widget(1)->Describe().Pressed);
}

TEST_F(MainForm, WidgetAtIsTheStrictTopmostFirstTestThatReleasesGoThrough)
{
    // An empty optional means that no widget was hit, which must stay distinct from index 0, the
    // big button.
    const struct {
        int X, Y;
        std::optional<std::size_t> Widget;
    } cases[] = {
        {185, 130, 1},  {161, 121, 1},  {209, 139, 1},  {120, 110, 0}, {160, 130, 0},
        {185, 120, 0},  {210, 130, 0},  {185, 140, 0},  {101, 101, 0}, {100, 125, {}},
        {200, 100, {}}, {300, 125, {}}, {200, 150, {}}, {50, 50, {}},  {INT_MAX, INT_MIN, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(form->WidgetAt(c.X, c.Y), c.Widget) << "at (" << c.X << "," << c.Y << ")";
}

// The large button's middle lies under the small one: its default action still reaches it.
TEST_F(MainForm, DefaultActionTakesTheClickPathToThatWidgetAndIsAnnounced)
{
    // The big button's centre, (200,125), is strictly inside the small one, so a release sent
    // there would flip the wrong button; the action has to reach the widget by its index.
    form->DoDefaultAction(0);
    EXPECT_FALSE(Button(0).Raised);
    EXPECT_TRUE(Button(1).Raised);
    EXPECT_EQ(Window().InvalidateCount, 1);
    HeadlessDisplay().ProcessMessages();
    EXPECT_EQ(Pixel(100, 100), clGray);
    EXPECT_EQ(Window().StateChanges, (std::vector<std::size_t>{0}));

    form->DoDefaultAction(1);
    // The second press undoes the first, yet both are announced and both ask for a repaint.
    form->DoDefaultAction(1);
    // An index past the end is ignored: the counts below include nothing for it.
    form->DoDefaultAction(2); // no such widget
    EXPECT_TRUE(Button(1).Raised);
    EXPECT_EQ(Window().InvalidateCount, 3);
    EXPECT_EQ(Window().StateChanges, (std::vector<std::size_t>{0, 1, 1}));
}

// However it happened: by a release, with or without OnClick, by a default action; a release
// that flips nothing announces nothing.
TEST_F(MainForm, EveryFlipIsAnnouncedOnceForItsWidget)
{
    // The big button has no handler here, so its flips must be announced without one.
    Button(0).OnClick = {};
    // In order: the small button, the big one, neither, and the small one's left edge, which
    // counts as the big one. The default action afterwards adds the last 1 to the expected list.
    for (const auto& [x, y] : {std::pair{185, 130}, {120, 110}, {50, 50}, {160, 130}})
        HeadlessDisplay().PostMouseUp(mbLeft, 0, x, y);
    HeadlessDisplay().ProcessMessages();
    form->DoDefaultAction(1);
    EXPECT_EQ(Window().StateChanges, (std::vector<std::size_t>{1, 0, 0, 1}));
}

// Fails, having seen what the window had been told by then.
class TThrowingHandler : public TObject {
public:
    explicit TThrowingHandler(const THeadlessWindow& window) : m_window(window) {}
    void Click(TObject*)
    {
        // Takes a copy at the moment of the call, since the window's own list may grow afterwards.
        AnnouncedBefore = m_window.StateChanges;
        throw Exception("the click handler failed");
    }
    std::vector<std::size_t> AnnouncedBefore;

private:
    const THeadlessWindow& m_window;
};

TEST_F(MainForm, AFailingClickHandlerDuringADefaultActionIsShownAndTheFlipAnnouncedBeforeIt)
{
    // The event stores the handler's address, so the handler must live until the last click has
    // been delivered.
    TThrowingHandler handler(Window());
    Button(1).OnClick = TNotifyEvent(&handler, &TThrowingHandler::Click);
    // The exception does not leave this call; its text ends up among the shown messages.
    form->DoDefaultAction(1);
    EXPECT_EQ(HeadlessDisplay().ShownMessages,
              (std::vector<std::string>{"the click handler failed"}));
    EXPECT_FALSE(Button(1).Raised);
    // The announcement was already recorded when the handler ran, so the order is flip, announce,
    // then click handler. The flip is not undone by the failure.
    EXPECT_EQ(handler.AnnouncedBefore, (std::vector<std::size_t>{1}));
    EXPECT_EQ(Window().StateChanges, (std::vector<std::size_t>{1}));
}

// The main form as a create handler leaves it with its small button sunken, before the window
// exists.
class TSunkenStartForm : public TForm1 {
public:
    void CreateSunken(TObject* sender)
    {
        // This builds the widgets, so it must run before the second one is touched.
        FormCreate(sender);
        static_cast<TGClickButton&>(*Widgets.at(1)).Raised = false;
    }
    // The description is registered under this same name in the test below.
    std::string_view ClassName() const override { return "TSunkenStartForm"; }

protected:
    std::span<const TPublishedMethod> PublishedMethods() const override
    {
        // The returned span only points at the array, so the array is static to outlive the call.
        // The names listed are the ones the form's description uses for its two events.
        static const TPublishedMethod methods[] = {
            Publish("CreateSunken", &TSunkenStartForm::CreateSunken),
            Publish("FormMouseUp", &TForm1::FormMouseUp),
        };
        return methods;
    }
};

TEST(MainFormSunkenAtStart, ItsFirstFlipToRaisedIsAnnounced)
{
    HeadlessDisplay().Reset();
    // The description must be registered before the form is created, because it names the create
    // handler that sinks the button. It gives no paint handler, so this test looks at states and
    // announcements, not pixels.
    Resources().Add("TSunkenStartForm", "FORMDATA",
                    {WriteFormStream({"TSunkenStartForm",
                                      "Sunken",
                                      {{"OnCreate", TIdent{"CreateSunken"}},
                                       {"OnMouseUp", TIdent{"FormMouseUp"}}}})});
    TApplication app;
    TSunkenStartForm* sunken = nullptr;
    app.CreateForm(sunken);
    ASSERT_NE(sunken, nullptr);
    sunken->Show();
    const THeadlessWindow& window = *HeadlessDisplay().WindowOf(*sunken);
    // Starting out sunken is not a change, so showing the form announces nothing.
    EXPECT_TRUE(window.StateChanges.empty());

    HeadlessDisplay().PostMouseUp(mbLeft, 0, 185, 130);
    HeadlessDisplay().ProcessMessages();
    EXPECT_TRUE(static_cast<TGClickButton&>(*sunken->Widgets[1]).Raised);
    // Code that assumed buttons start raised would see no difference after this flip and would
    // stay silent; the state to compare with has to be the one the button really had.
    EXPECT_EQ(window.StateChanges, (std::vector<std::size_t>{1}));
}

} // namespace

// The start-up sequence on the headless back end: the registered description, staged form
// creation, the event loop and the exit code, and failures on the way.
#include "app/form1.h"
#include "app/mainicon.h"
#include "mainform/unit1.h"
#include "platform/formstream.h"
#include "platform/headless/headless.h"
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A form whose handlers record what they saw, with a description each test registers.
class TProbeForm;
// CreateForm stores the new form here, and the form's Create handler compares itself with it while
// creation is still under way. That is why it is a global and not a local of each test.
TProbeForm* Probe = nullptr;
// Counted outside the form, so that a test can read it when no form exists.
int ProbeCreates = 0;
const TApplication* ProbeApplication = nullptr; // the application that creates the probe

// The recorded fields start at the opposite of what the creation test expects: a window present,
// the reference not set, this form as main form. A handler that never ran therefore fails the test
// instead of passing by default.
class TProbeForm : public TForm {
public:
    void Create(TObject*)
    {
        ++ProbeCreates;
        ProbeSetDuringCreate = Probe == this;
        WindowDuringCreate = HandleAllocated();
        CaptionDuringCreate = Caption;
        // Without ProbeApplication this records null whatever the real main form is, so the value
        // means something only in a test that sets ProbeApplication before CreateForm.
        MainFormDuringCreate = ProbeApplication ? ProbeApplication->MainForm() : nullptr;
    }
    void Release(TObject*, TMouseButton, TShiftState, int, int) {}
    void Fail(TObject*) { throw Exception("the handler failed"); }
    void Abort(TObject*) { throw EAbort(); }
    void Repaint(TObject*) { Invalidate(); }

    std::string_view ClassName() const override { return "TProbeForm"; }

    bool ProbeSetDuringCreate{false};
    bool WindowDuringCreate{true};
    std::string CaptionDuringCreate;
    TForm* MainFormDuringCreate{this};

protected:
    // Handler names in a description are looked up here, together with their signatures.
    // "FormCreate" is not listed and is refused as a value; "Create" is listed, but takes only a
    // sender and so is refused for OnMouseUp.
    std::span<const TPublishedMethod> PublishedMethods() const override
    {
        // Static because the returned span only points at the array, which has to outlive the
        // call.
        static const TPublishedMethod methods[] = {
            Publish("Create", &TProbeForm::Create),   Publish("Release", &TProbeForm::Release),
            Publish("Fail", &TProbeForm::Fail),       Publish("Abort", &TProbeForm::Abort),
            Publish("Repaint", &TProbeForm::Repaint),
        };
        return methods;
    }
};

// Stores the description under the class name that ClassName() returns, which is how CreateForm
// finds it. The fixture does not clear the resources, so each test that creates the probe must
// register its own description first; a later one takes the place of an earlier one.
void RegisterProbe(std::vector<TStoredProperty> properties)
{
    const std::string stream = WriteFormStream({"TProbeForm", "Probe", std::move(properties)});
    Resources().Add("TProbeForm", "FORMDATA", {stream});
}

class StartUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The display is shared by the whole process, so boxes and settings of an earlier test
        // have to be cleared. Tests that check for new windows compare against a count taken
        // beforehand.
        HeadlessDisplay().Reset();
        Probe = nullptr;
        ProbeCreates = 0;
        ProbeApplication = nullptr;
    }
};

// While OnCreate runs, the reference already names the form, but the form has no window yet and
// the application has no main form: it becomes main only once it is constructed.
TEST_F(StartUp, CreatingAFormAppliesItsDescriptionBeforeOnCreateAndCreatesTheWindowAfter)
{
    RegisterProbe({{"Caption", std::string("Probe")}, {"OnCreate", TIdent{"Create"}}});
    TApplication app;
    ProbeApplication = &app;
    app.CreateForm(Probe);
    // An assertion that ends the test, since the lines below dereference the pointer.
    ASSERT_NE(Probe, nullptr);
    EXPECT_TRUE(Probe->ProbeSetDuringCreate);
    EXPECT_FALSE(Probe->WindowDuringCreate);
    EXPECT_EQ(Probe->CaptionDuringCreate, "Probe");
    EXPECT_EQ(Probe->MainFormDuringCreate, nullptr);
    EXPECT_TRUE(Probe->HandleAllocated());
    EXPECT_EQ(app.MainForm(), Probe);
}

// While OnCreate runs there is no window yet; a repaint asked for then has nothing to repaint.
TEST_F(StartUp, InvalidateBeforeTheWindowExistsDoesNothing)
{
    RegisterProbe({{"OnCreate", TIdent{"Repaint"}}});
    TApplication app;
    app.CreateForm(Probe);
    ASSERT_NE(Probe, nullptr);
    const THeadlessWindow* window = HeadlessDisplay().WindowOf(*Probe);
    ASSERT_NE(window, nullptr);
    // The window exists by now, so a count of 0 shows that the early request was dropped and not
    // kept until the window came.
    EXPECT_EQ(window->InvalidateCount, 0);
    EXPECT_FALSE(window->Invalid);
    EXPECT_TRUE(HeadlessDisplay().ShownMessages.empty());
}

struct TBadDescription {
    const char* What;
    std::vector<TStoredProperty> Properties;
    const char* Message;
};

void PrintTo(const TBadDescription& c, std::ostream* os)
{
    *os << c.What;
}

// Takes the parameter through WithParamInterface because StartUp already derives from Test;
// TestWithParam would bring in a second Test base.
class StartUpFailure : public StartUp, public ::testing::WithParamInterface<TBadDescription> {};

TEST_P(StartUpFailure, IsShownLeavesTheReferenceEmptyAndEndsWithAFailureCode)
{
    const TBadDescription& c = GetParam();
    RegisterProbe(c.Properties);
    const std::size_t windowsBefore = HeadlessDisplay().Windows().size();
    TApplication app;
    app.CreateForm(Probe);
    EXPECT_EQ(Probe, nullptr) << c.What;
    EXPECT_EQ(app.MainForm(), nullptr);
    EXPECT_EQ(HeadlessDisplay().ShownMessages, std::vector<std::string>{c.Message}) << c.What;
    EXPECT_NE(app.ExitCode, 0);
    // A close is already waiting if Run were to enter the loop in spite of the failure.
    HeadlessDisplay().PostClose();
    app.Run(); // returns at once
    EXPECT_EQ(HeadlessDisplay().Windows().size(), windowsBefore);
}

// The first two cases give the same message for different reasons: a name that is not published,
// and a published method whose signature does not fit. The last two show that values are not
// converted: "606" is not read as a number, and an event needs a TIdent even when the string names
// a published method.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, StartUpFailure,
    ::testing::Values(TBadDescription{"unpublished handler",
                                      {{"OnCreate", TIdent{"FormCreate"}}},
                                      "Invalid value for property"},
                      TBadDescription{"handler of the wrong signature",
                                      {{"OnMouseUp", TIdent{"Create"}}},
                                      "Invalid value for property"},
                      TBadDescription{
                          "unknown property",
                          {{"Colour", 5}},
                          "Unknown property Colour in the form description of TProbeForm"},
                      TBadDescription{"wrong type of value",
                                      {{"Left", std::string("606")}},
                                      "Wrong type of value for property Left"},
                      TBadDescription{"event bound to a string",
                                      {{"OnCreate", std::string("Create")}},
                                      "Wrong type of value for property OnCreate"}));

TEST_F(StartUp, AFormWithoutARegisteredDescriptionIsRefused)
{
    class TUnregistered : public TForm {
        std::string_view ClassName() const override { return "TUnregistered"; }
    };
    TUnregistered* form = nullptr;
    TApplication app;
    app.CreateForm(form);
    EXPECT_EQ(form, nullptr);
    EXPECT_EQ(HeadlessDisplay().ShownMessages,
              std::vector<std::string>{"Form description not found: TUnregistered"});
}

// Once the application has failed or been terminated, start-up goes no further: no OnCreate,
// no window, no main form, no second box, no loop.
TEST_F(StartUp, AfterAFailedInitializeOrATerminateNoFormIsCreatedAndRunReturns)
{
    const struct {
        const char* What;
        const char* InitializeFailure;
        int Terminate; // exit code to terminate with after Initialize, or -1
        std::vector<std::string> Shown;
        int ExitCode;
    } cases[] = {
        {"failed Initialize",
         "Cannot start the windowing system",
         -1,
         {"Cannot start the windowing system"},
         EXIT_FAILURE},
        {"terminated after Initialize", "", 0, {}, 0},
    };
    // The description is a valid one, so if no form appears the reason is the application's state
    // and not the form.
    RegisterProbe({{"OnCreate", TIdent{"Create"}}});
    for (const auto& c : cases) {
        // Clears the box shown by the previous case, and has to come before the failure for this
        // case is set.
        HeadlessDisplay().Reset();
        HeadlessDisplay().InitializeFailure = c.InitializeFailure;
        ProbeCreates = 0;
        const std::size_t windowsBefore = HeadlessDisplay().Windows().size();
        TApplication app;
        app.Initialize();
        if (c.Terminate >= 0)
            app.Terminate(c.Terminate);
        app.CreateForm(Probe);
        app.Run();
        EXPECT_EQ(Probe, nullptr) << c.What;
        EXPECT_EQ(ProbeCreates, 0) << c.What;
        EXPECT_EQ(app.MainForm(), nullptr) << c.What;
        EXPECT_EQ(HeadlessDisplay().Windows().size(), windowsBefore) << c.What;
        EXPECT_EQ(HeadlessDisplay().ShownMessages, c.Shown) << c.What;
        // CreateForm and Run must leave the code alone: a failed Initialize still ends in
        // EXIT_FAILURE, and Terminate(0) still ends in 0.
        EXPECT_EQ(app.ExitCode, c.ExitCode) << c.What;
    }
}

// Terminated between creating the main form and running: the window is never shown.
TEST_F(StartUp, RunAfterATerminateShowsNothingAndReturns)
{
    RegisterProbe({});
    TApplication app;
    app.Initialize();
    app.CreateForm(Probe);
    ASSERT_NE(Probe, nullptr);
    app.Terminate(0);
    app.Run();
    const THeadlessWindow& window = *HeadlessDisplay().WindowOf(*Probe);
    // The window was created hidden and Run is what would have shown it, so it has to test for
    // termination before showing anything.
    EXPECT_FALSE(window.Visible);
    EXPECT_EQ(window.PaintCount, 0);
    EXPECT_EQ(app.ExitCode, 0);
}

TEST_F(StartUp, AnExceptionFromAHandlerIsShownAndTheUserChoosesToCarryOnOrEnd)
{
    RegisterProbe({{"OnPaint", TIdent{"Fail"}}});
    TApplication app;
    app.CreateForm(Probe);
    ASSERT_NE(Probe, nullptr);
    Probe->Show();
    // The handler throws during a paint, which happens here and not in Show, so the exception
    // surfaces while messages are being processed.
    HeadlessDisplay().ProcessMessages();
    EXPECT_EQ(HeadlessDisplay().ShownMessages, std::vector<std::string>{"the handler failed"});
    EXPECT_FALSE(app.Terminated());

    HeadlessDisplay().CarryOnAfterException = false;
    // The application carried on, so a new paint makes the same handler throw again, this time
    // with the answer to end.
    Probe->Invalidate();
    HeadlessDisplay().ProcessMessages();
    EXPECT_TRUE(app.Terminated());
    EXPECT_NE(app.ExitCode, 0);
}

TEST_F(StartUp, EAbortFromAHandlerIsDroppedWithoutABox)
{
    RegisterProbe({{"OnPaint", TIdent{"Abort"}}});
    TApplication app;
    app.CreateForm(Probe);
    Probe->Show();
    HeadlessDisplay().ProcessMessages();
    EXPECT_TRUE(HeadlessDisplay().ShownMessages.empty());
    // Unlike an ordinary exception answered by ending, EAbort leaves the exit code at 0.
    EXPECT_EQ(app.ExitCode, 0);
}

TEST_F(StartUp, AnIconEntryOfAnotherTypeOrDamagedIsNotUsedAndStartUpGoesOn)
{
    std::string icon;
    for (std::string_view piece : MainIconPieces)
        icon += piece;
    // The first entry has intact bytes under a wrong type and the second has the right type with
    // only half the bytes, so each fails exactly one of the two checks.
    const struct {
        const char* Type;
        std::string Value;
        const char* Diagnostic;
    } entries[] = {
        {"PNG", icon,
         "The application icon MAINICON is of type PNG, not ICO or ICON; the default icon stays"},
        {"ICO", icon.substr(0, icon.size() / 2),
         "The application icon MAINICON is not a usable icon file; the default icon stays"},
    };
    for (const auto& [type, value, diagnostic] : entries) {
        HeadlessDisplay().Reset();
        Resources().Add("MAINICON", type, {value});
        TApplication app;
        app.Initialize();
        EXPECT_EQ(HeadlessDisplay().ApplicationIcon, "") << type;
        EXPECT_EQ(HeadlessDisplay().Diagnostics, std::vector<std::string>{diagnostic}) << type;
        EXPECT_TRUE(HeadlessDisplay().ShownMessages.empty()) << type;
        EXPECT_FALSE(app.Terminated()) << type;
    }
    HeadlessDisplay().Reset();
    // Takes the place of the damaged entry, so tests that run later in this process find a usable
    // icon.
    Resources().Add("MAINICON", "ICON", {icon});
    TApplication app;
    app.Initialize();
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print the whole binary icon on a
    // failure.
    EXPECT_TRUE(HeadlessDisplay().ApplicationIcon == icon);
    EXPECT_TRUE(HeadlessDisplay().Diagnostics.empty());
}

TEST(Program, RegistersItsFormDescriptionBeforeTheMainBodyRuns)
{
    // Found by a lower-case name although the program uses "TForm1", so the lookup ignores case.
    // Nothing in this test registers the entry.
    const TLResource* resource = Resources().Find("tform1");
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(resource->ValueType, "FORMDATA");
}

// The one test that runs the program's own main body in this process.
TEST(Program, RunsTheMainFormUntilItIsClosedAndReturnsZero)
{
    HeadlessDisplay().Reset();
    // Both events are queued before the form exists and wait for the loop. The click has to come
    // first, since the close ends the run.
    HeadlessDisplay().PostMouseUp(TMouseButton::mbMiddle, 0, 185, 130);
    HeadlessDisplay().PostClose();
    // The main body fills in Form1, which must still be empty here; a second run in the same
    // process would fail this check.
    ASSERT_EQ(Form1, nullptr);

    EXPECT_EQ(Form1Main(), 0);

    ASSERT_NE(Form1, nullptr);
    EXPECT_EQ(Application->MainForm(), Form1);
    EXPECT_EQ(Form1->Name, "Form1");
    EXPECT_EQ(Form1->LibraryVersion, "0.9.28");
    const THeadlessWindow* window = HeadlessDisplay().WindowOf(*Form1);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Left, 606);
    EXPECT_EQ(window->Top, 201);
    EXPECT_EQ(window->Client.Width(), 400);
    EXPECT_EQ(window->Client.Height(), 300);
    EXPECT_EQ(window->Caption, "Form1");
    EXPECT_TRUE(window->Closed);
    EXPECT_FALSE(window->Visible);
    // The queued release at (185,130) falls on this button, so one flip proves that the event
    // travelled from the display to the widget.
    EXPECT_FALSE(static_cast<TGClickButton&>(*Form1->Widgets.at(1)).Raised);
    EXPECT_TRUE(HeadlessDisplay().ShownMessages.empty());
}

TEST(ProgramDeathTest, ADescriptionNamingAnUnpublishedHandlerEndsTheProgramWithItsMessage)
{
    // The statement runs in a child process, so the broken description does not reach other tests.
    // It is the registered one with a single bad property added. Exit code 99 marks a form that
    // was created after all, and the message is matched against standard error.
    EXPECT_EXIT(
        {
            TFormDescription broken = ReadFormStream(Resources().Find("TForm1")->Value);
            broken.Properties.push_back({"OnPaint", TIdent{"FormClick"}});
            Resources().Add("TForm1", "FORMDATA", {WriteFormStream(broken)});
            const int code = Form1Main();
            std::exit(Form1 == nullptr ? code : 99);
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "Invalid value for property");
}

TEST(ProgramDeathTest, AFailedInitializeEndsTheProgramWithOneBoxAndNoWindow)
{
    // Code 99 reports a form, a window or a number of boxes other than one. The window list can be
    // expected empty because GoogleTest runs suites named DeathTest before the others.
    EXPECT_EXIT(
        {
            HeadlessDisplay().InitializeFailure = "Cannot start the windowing system";
            const int code = Form1Main();
            const bool quiet = Form1 == nullptr && HeadlessDisplay().Windows().empty() &&
                               HeadlessDisplay().ShownMessages.size() == 1;
            std::exit(quiet ? code : 99);
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "Cannot start the windowing system");
}

} // namespace

// The program of one build running on a desktop of the harness's own, as the common cases see
// it: pointer input by neutral names, the client area read back as pixels, closing; each kind of
// desktop (X with XTest, sway with its virtual pointer) implements it, the failure box's window
// included. Also the suite fixtures that the common cases and each driver's own checks share.
#pragma once

#include "harness/form1_cases.h"
#include "harness/form1_model.h"
#include "harness/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The failure box's window as the desktop shows it: the desktop's id for it and its client area
// on the desktop.
struct TBoxView {
    unsigned long Id{0};
    TScreenRect Client;
};

// The keys the checks type: into the window, and those a user answers the failure box with.
enum class TKey { A, Enter, Escape, Tab };

class TForm1Run {
public:
    // Pictures of a client area that shows no state of the buttons go to `logDir`.
    explicit TForm1Run(std::filesystem::path logDir) : m_logDir(std::move(logDir)) {}
    virtual ~TForm1Run() = default;
    TForm1Run(const TForm1Run&) = delete;
    TForm1Run& operator=(const TForm1Run&) = delete;

    // The pointer, in desktop coordinates; each call has reached the desktop when it returns.
    virtual void MoveTo(int x, int y) = 0;
    virtual void Press(TButton button) = 0;
    virtual void Release(TButton button) = 0;
    // Presses and releases `count` times, with no pause between.
    virtual void Click(TButton button, int count = 1) = 0;
    // Notches of the wheel: vertical (down for positive steps) or horizontal (right).
    virtual void Wheel(bool vertical, int steps) = 0;
    // Types a key into the window with the keyboard's focus.
    virtual void TypeKey(TKey key) = 0;

    // The client area on the desktop, and the window with whatever frames it there: a point
    // beyond the latter is outside the window.
    virtual TScreenRect ClientArea() const = 0;
    virtual TScreenRect Outer() const = 0;
    // The client area's pixels now, 0x00BBGGRR.
    virtual TImage GrabClient() = 0;
    // The button face the program paints with on this desktop.
    virtual std::uint32_t ButtonFace() const = 0;

    // Closes the window as a user of the desktop would, and says how the program ended.
    virtual std::string Close() = 0;
    // Sends the window the close request of the desktop's window manager, and returns.
    virtual void RequestClose() = 0;
    // Whether the desktop still shows a window of the program's titled Form1.
    virtual bool WindowShown() = 0;
    virtual TChildProcess& Program() = 0;
    // What the program wrote so far.
    virtual std::string ProgramLog() const = 0;
    // The desktop's id for the program's main window.
    virtual unsigned long WindowId() const = 0;
    // Has the desktop handle all input sent so far.
    virtual void Flush() {}
    // What another program needs in its environment to reach this desktop.
    virtual std::vector<std::string> DesktopEnvironment() const = 0;
    // Whether the program knows where its client area lies on the desktop: not on Wayland.
    virtual bool KnowsItsPlace() const { return true; }

    // The failure box, titled after the program's executable, as the desktop shows it now.
    virtual std::optional<TBoxView> FindBox() = 0;
    // Asks the box to close, as its frame's close button would.
    virtual void CloseBox(const TBoxView& box) = 0;
    // Moves the box to the desktop's top left corner, as a user would drag it; false when it did
    // not get there.
    virtual bool MoveBoxToCorner(const TBoxView& box) = 0;
    // Checks a driver makes of the box's first showing beyond the common ones.
    virtual void CheckBoxShown(const TBoxView& /*box*/) {}
    // Checks a driver makes while the box is up and a click went to the window.
    virtual void CheckWhileTheBoxIsUp(const TBoxView& /*box*/) {}
    // Checks a driver makes of the program's output after the box was answered.
    virtual void CheckLogAfterTheBox() {}

    // The box once two reads agree, as a compositor may place it in steps; fails the check and
    // says what the program wrote when none comes within `timeout`.
    std::optional<TBoxView> WaitForBox(std::chrono::milliseconds timeout);
    bool BoxGone(std::chrono::milliseconds timeout);
    // Types a key with the pointer over the box, as a user looking at it would: the keyboard
    // follows the pointer on a bare X server and on sway.
    void PressKey(const TBoxView& box, TKey key);

    void MoveToClient(int x, int y);
    void Expect(THit hit);

    // Waits for the client area to show State. When it shows another state of the buttons,
    // that becomes the expectation, so one fault fails one check only. A picture that is no
    // state of the buttons at all is saved next to the expected one and fails every later check
    // at once.
    std::string Settle(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for the client area to show one of `states`, which becomes the expectation.
    std::string SettleOnOneOf(const std::vector<TForm1State>& states,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // After input whose effect may be nothing, a left click in the small button: once its flip
    // shows, the program has handled everything sent before it. Input sent in one go reaches
    // the program before it paints, so no frame shows the earlier input alone.
    std::string SettleAfterSentinel(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // How the program ended, waiting for it up to `timeout`.
    virtual std::string Ended(std::chrono::milliseconds timeout);
    // Whether the program still runs.
    virtual bool Running() { return Program().Running(); }

    // The client area as the program must paint it in `state`: the widgets at their client
    // coordinates, the face colour in the rest of a client area larger than Form1's.
    TImage Render(const TForm1State& state) const;

    TForm1State State;

protected:
    const std::filesystem::path& LogDir() const { return m_logDir; }
    // Called before the client area is read back: X flushes the input, sway's cursor is moved
    // off the window since it is drawn into the frames read.
    virtual void BeforeGrab() {}

private:
    std::filesystem::path m_logDir;
    std::string m_unrecognised;
};

// Starts the build's program, or the test build `exe` beside it, titled after `name` in the logs,
// on a desktop of the driver's kind; throws std::runtime_error when it does not come up. Each
// driver defines it.
std::unique_ptr<TForm1Run> StartForm1(const std::string& name);
std::unique_ptr<TForm1Run> StartForm1(const std::string& name, const std::filesystem::path& exe);

// The test builds beside the program that the driver was given, empty when not given: the one
// whose registry icon is damaged and the one whose release handler fails. Each driver defines it.
struct TTestBuilds {
    std::filesystem::path DamagedIcon;
    std::filesystem::path FailingHandler;
};
const TTestBuilds& TestBuilds();
// Takes a driver's option that names the build's program (--exe) or a test build
// (--damaged-icon-exe, --failing-handler-exe); false for any other.
bool TakeBuildOption(std::string_view arg, std::filesystem::path& exe, TTestBuilds& builds);

// The common checks that need what a desktop may lack.
enum class TNeed { DamagedIconBuild, WindowToClose };
// Why the driver's desktop cannot run a check with that need, in a line; empty when it can.
// Each driver defines it.
std::string DesktopLacks(TNeed need);

// What a driver checks beyond the common ones of the build whose registry icon is damaged, on
// the program that came up. Each driver defines it.
void CheckDamagedIconDesktop(TForm1Run& run);

// A way of answering the failure box.
struct TBoxAnswer {
    const char* Way;
    std::function<void(TForm1Run&, const TBoxView&)> Answer;
};
// The ways of cancelling the box that only the driver's desktop has. Each driver defines it.
std::vector<TBoxAnswer> DesktopWaysToCancel();

// One program serves every check of the suite; each check starts from the state the last left.
class Form1Window : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        StartSuiteProgram([] { return StartForm1("Form1Window"); });
    }
    static void TearDownTestSuite() { s_run.reset(); }

    static void StartSuiteProgram(const std::function<std::unique_ptr<TForm1Run>()>& start)
    {
        try {
            s_run = start();
        } catch (const std::exception& e) {
            s_startError = e.what();
        }
    }

    void SetUp() override
    {
        if (!s_run)
            GTEST_FAIL() << "the program did not come up: " << s_startError;
    }

    TForm1Run& Run() { return *s_run; }

    static inline std::unique_ptr<TForm1Run> s_run;
    static inline std::string s_startError;
};

// The test build whose handler fails on a release in the large button: the back end's own modal
// box, titled after the program, shows the failure; OK carries on, Cancel ends the program with
// exit code 1.
class Form1FailureBox : public testing::Test {
protected:
    void SetUp() override
    {
        if (TestBuilds().FailingHandler.empty())
            GTEST_SKIP() << "Skipped: no --failing-handler-exe given";
    }

    // A program of its own for each way of answering that ends it: the failing build on the
    // driver's desktop, or as `start` starts it.
    void Start(const std::string& name,
               const std::function<std::unique_ptr<TForm1Run>()>& start = {});

    TForm1Run& Run() { return *m_run; }

    // Releases in the large button and waits for the box.
    std::optional<TBoxView> Fail();
    // Clicks OK (0) or Cancel (1).
    void ClickButton(const TBoxView& box, int button);
    bool BoxGone() { return Run().BoxGone(std::chrono::seconds(10)); }
    // After OK the program goes on: a click in the small button flips it, once.
    std::string CarriesOn();

private:
    std::unique_ptr<TForm1Run> m_run;
};

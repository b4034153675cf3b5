// The program of one build running on a desktop of the harness's own, as the common cases see
// it: pointer input by neutral names, the client area read back as pixels, closing; each kind of
// desktop (X with XTest, sway with its virtual pointer) implements it. Also the suite fixture
// that the common cases and each driver's own checks of the same window share.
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
#include <string>
#include <vector>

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
    // Whether the desktop still shows a window of the program's titled Form1.
    virtual bool WindowShown() = 0;
    virtual TChildProcess& Program() = 0;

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
    std::string Ended(std::chrono::milliseconds timeout);

    // The client area as the program must paint it in `state`: the widgets at their client
    // coordinates, the face colour in the rest of a client area larger than Form1's.
    TImage Render(const TForm1State& state) const;

    TForm1State State;

protected:
    // Called before the client area is read back: X flushes the input, sway's cursor is moved
    // off the window since it is drawn into the frames read.
    virtual void BeforeGrab() {}

private:
    std::filesystem::path m_logDir;
    std::string m_unrecognised;
};

// Starts the build's program, titled after `name` in the logs, on a desktop of the driver's
// kind; throws std::runtime_error when it does not come up. Each driver defines it.
std::unique_ptr<TForm1Run> StartForm1(const std::string& name);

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

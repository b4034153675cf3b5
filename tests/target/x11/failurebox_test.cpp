// The X11 failure box on a real X server (an Xvfb of its own), with no main window: however long
// the message, the box lies within the screen with its buttons showing and answers Enter; a box
// destroyed by another client is Cancel, without an X error. A driver thread with its own
// connection acts as the user.
// Before Xlib, whose macro None would rename a type of the test library.
#include <gtest/gtest.h>

#include "platform/raster/raster.h"
#include "platform/x11/x11.h"
#include "tests/target/x11/xdriver.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct TBoxSeen {
    Window Id{0};
    int X{0}, Y{0}, Width{0}, Height{0};
};

// The driver's connection: finds the box by its title and acts on it.
class TUser {
public:
    TUser() : m_display(XOpenDisplay(nullptr)) {}
    ~TUser() { XCloseDisplay(m_display); }
    TUser(const TUser&) = delete;
    TUser& operator=(const TUser&) = delete;

    Display* X() const { return m_display; }

    // The viewable top-level window titled after the program, within 5 s.
    std::optional<TBoxSeen> WaitForBox()
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (const auto box = FindBox())
                return box;
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    void Key(KeySym key)
    {
        const KeyCode code = XKeysymToKeycode(m_display, key);
        XTestFakeKeyEvent(m_display, code, True, 0);
        XTestFakeKeyEvent(m_display, code, False, 0);
        XSync(m_display, False);
    }

    // The screen's pixel as 0x00BBGGRR, on a 24-bit TrueColor screen.
    TColor Pixel(int x, int y)
    {
        XImage* image =
            XGetImage(m_display, DefaultRootWindow(m_display), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return 0xFFFFFFFF;
        const unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return ColorOf(pixel);
    }

private:
    std::optional<TBoxSeen> FindBox()
    {
        const Window root = DefaultRootWindow(m_display);
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        std::optional<TBoxSeen> found;
        if (!XQueryTree(m_display, root, &rootReturn, &parent, &children, &count))
            return found;
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes{};
            char* name = nullptr;
            if (XGetWindowAttributes(m_display, children[i], &attributes) &&
                attributes.map_state == IsViewable && XFetchName(m_display, children[i], &name) &&
                name) {
                if (ApplicationTitle() == name)
                    found = TBoxSeen{children[i], attributes.x, attributes.y, attributes.width,
                                     attributes.height};
                XFree(name);
            }
        }
        if (children)
            XFree(children);
        return found;
    }

    Display* m_display;
};

std::string NumberedLines(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "Line " + std::to_string(i) + " of a long failure\n";
    return text;
}

class X11FailureBox : public testing::Test {
protected:
    // The user's thread has a connection of its own; Xlib's shared state needs its locks then.
    static void SetUpTestSuite() { XInitThreads(); }

    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "Skipped: no X server: run under tests/support/with_xvfb.sh";
        m_widgetSet.Initialize();
    }

    // Shows the box while the user acts; the box's answer.
    bool ShowWith(const std::string& message, const std::function<void(TUser&)>& act)
    {
        std::thread driver([&] {
            TUser user;
            act(user);
        });
        const bool answer = m_widgetSet.ShowException(message, true);
        driver.join();
        return answer;
    }

    TX11WidgetSet m_widgetSet;
};

TEST_F(X11FailureBox, ALongMessageGivesABoxWithinTheScreenWhoseButtonsShowAndEnterAnswers)
{
    for (const int lines : {100, 3000}) {
        SCOPED_TRACE(std::to_string(lines) + " lines");
        testing::internal::CaptureStderr();
        const bool answer = ShowWith(NumberedLines(lines), [&](TUser& user) {
            const auto box = user.WaitForBox();
            if (!box) {
                ADD_FAILURE() << "no box came up";
                return;
            }
            Display* x = user.X();
            const int screenWidth = DisplayWidth(x, DefaultScreen(x));
            const int screenHeight = DisplayHeight(x, DefaultScreen(x));
            EXPECT_GE(box->X, 0);
            EXPECT_GE(box->Y, 0);
            EXPECT_LE(box->X + box->Width, screenWidth);
            EXPECT_LE(box->Y + box->Height, screenHeight);
            // The buttons' bevels where a message box has them, 12 pixels in from the bottom
            // right: OK focused, with a dark ring, then Cancel raised.
            const TSystemColors& colors = DefaultSystemColors();
            const int top = box->Y + box->Height - 12 - 25;
            const int okLeft = box->X + box->Width - 12 - (2 * 80 + 8);
            const int cancelLeft = okLeft + 88;
            const auto shows = [&](int px, int py, TColor expected) {
                bool seen = false;
                for (int i = 0; i < 1000 && !seen; ++i, std::this_thread::sleep_for(10ms))
                    seen = user.Pixel(px, py) == expected;
                EXPECT_EQ(user.Pixel(px, py), expected) << "at " << px << ", " << py;
            };
            shows(okLeft, top, colors[21]);
            shows(okLeft + 1, top + 1, colors[20]);
            shows(okLeft + 79, top + 24, colors[21]);
            shows(cancelLeft, top, colors[20]);
            shows(cancelLeft + 79, top + 24, colors[21]);
            shows(cancelLeft + 80, top + 24, colors[15]);
            user.Key(XK_Return);
        });
        EXPECT_TRUE(answer) << "Enter is OK";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST_F(X11FailureBox, ABoxDestroyedByAnotherClientIsCancelWithoutAnXError)
{
    testing::internal::CaptureStderr();
    const bool answer = ShowWith("A deliberate failure", [&](TUser& user) {
        const auto box = user.WaitForBox();
        if (!box) {
            ADD_FAILURE() << "no box came up";
            return;
        }
        XDestroyWindow(user.X(), box->Id);
        XSync(user.X(), False);
    });
    EXPECT_FALSE(answer);
    // A request on the box's window after it has gone would be answered with an error.
    XSync(m_widgetSet.XDisplay(), False);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace

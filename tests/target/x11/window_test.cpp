// The X11 back end's windows on a real X server (run under xvfb-run): what the event loop makes
// of real input (the capture rule, the buttons, the modifier state), one paint for a burst of
// invalidations, and the system colours read again when the resources change, with the window
// showing the raster's pixels exactly. A driver thread with its own connection acts as the user.
// Before Xlib, whose macro None would rename a type of the test library.
#include <gtest/gtest.h>

#include "platform/forms.h"
#include "platform/raster/raster.h"
#include "platform/x11/formwindow.h"
#include "platform/x11/surface.h"
#include "platform/x11/x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int FormLeft = 100, FormTop = 100, FormWidth = 200, FormHeight = 150;
constexpr TColor BtnShadow = clSystemColor | 16, BtnHighlight = clSystemColor | 20;

// Diagonal lines as well as straight ones: the pixels the server would choose differently.
void DrawPattern(TCanvas& canvas)
{
    canvas.Pen.Color = BtnShadow;
    canvas.MoveTo(10, 10);
    canvas.LineTo(190, 37);
    canvas.LineTo(20, 140);
    canvas.Pen.Color = 0x3060C0;
    canvas.LineTo(20, 10);
    canvas.Brush.Color = BtnHighlight;
    canvas.FillRect(50, 50, 120, 90);
}

struct TRelease {
    TMouseButton Button;
    TShiftState Shift;
    int X, Y;
    bool operator==(const TRelease&) const = default;
};

void PrintTo(const TRelease& r, std::ostream* out)
{
    *out << "{button " << static_cast<int>(r.Button) << ", shift " << static_cast<int>(r.Shift)
         << ", " << r.X << ", " << r.Y << "}";
}

class TProbeForm : public TForm {
public:
    TProbeForm()
    {
        Left = FormLeft;
        Top = FormTop;
        Width = FormWidth;
        Height = FormHeight;
        Caption = "Probe";
        OnPaint = TNotifyEvent(this, &TProbeForm::Paint);
        OnMouseUp = TMouseEvent(this, &TProbeForm::Up);
    }
    std::string_view ClassName() const override { return "TProbeForm"; }

    std::vector<TRelease> Releases() const
    {
        std::lock_guard lock(m_mutex);
        return m_releases;
    }
    int Paints() const
    {
        std::lock_guard lock(m_mutex);
        return m_paints;
    }
    // The next release invalidates the form this many times.
    void InvalidateOnNextRelease(int times)
    {
        std::lock_guard lock(m_mutex);
        m_invalidations = times;
    }

private:
    void Paint(TObject*)
    {
        DrawPattern(Canvas);
        std::lock_guard lock(m_mutex);
        ++m_paints;
    }
    void Up(TObject*, TMouseButton button, TShiftState shift, int x, int y)
    {
        int times = 0;
        {
            std::lock_guard lock(m_mutex);
            m_releases.push_back({button, shift, x, y});
            std::swap(times, m_invalidations);
        }
        for (int i = 0; i < times; ++i)
            Invalidate();
    }

    mutable std::mutex m_mutex;
    std::vector<TRelease> m_releases;
    int m_paints{0};
    int m_invalidations{0};
};

bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The user: moves and clicks through XTest on a connection of its own.
class TUser {
public:
    TUser(TProbeForm& form, Window window)
        : m_form(form), m_window(window), m_display(XOpenDisplay(nullptr))
    {
    }
    ~TUser() { XCloseDisplay(m_display); }
    TUser(const TUser&) = delete;
    TUser& operator=(const TUser&) = delete;

    Display* X() const { return m_display; }

    // In client coordinates.
    void MoveTo(int x, int y)
    {
        XTestFakeMotionEvent(m_display, -1, FormLeft + x, FormTop + y, 0);
        XSync(m_display, False);
    }
    void Button(unsigned button, bool down)
    {
        XTestFakeButtonEvent(m_display, button, down ? True : False, 0);
        XSync(m_display, False);
    }
    void Key(KeySym key, bool down)
    {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, key), down ? True : False, 0);
        XSync(m_display, False);
    }

    // A left click at a known place, and the wait until the form has seen it: everything sent
    // before it has been handled too. Returns the releases before the marker's.
    std::vector<TRelease> Settle()
    {
        const TRelease marker{TMouseButton::mbLeft, 0, 195, 145};
        const std::size_t before = m_form.Releases().size();
        MoveTo(marker.X, marker.Y);
        Button(1, true);
        Button(1, false);
        std::vector<TRelease> releases;
        EXPECT_TRUE(WaitFor([&] {
            releases = m_form.Releases();
            return releases.size() > before && releases.back() == marker;
        })) << "the marker's release did not come";
        if (!releases.empty())
            releases.pop_back();
        return releases;
    }

    void Close()
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = m_window;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        XSendEvent(m_display, m_window, False, NoEventMask, &event);
        XSync(m_display, False);
    }

private:
    TProbeForm& m_form;
    Window m_window;
    Display* m_display;
};

// The window's pixels as the raster holds them (0x00BBGGRR), on a 24-bit TrueColor screen.
std::vector<TColor> WindowPixels(Display* x, Window window, int width, int height)
{
    std::vector<TColor> shown;
    XImage* image = XGetImage(x, window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
        return shown;
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px) {
            const unsigned long pixel = XGetPixel(image, px, py);
            shown.push_back((pixel & 0xFF) << 16 | (pixel & 0xFF00) | (pixel >> 16 & 0xFF));
        }
    XDestroyImage(image);
    return shown;
}

class X11Window : public testing::Test {
protected:
    // The user's thread has a connection of its own; Xlib's shared state needs its locks then.
    static void SetUpTestSuite() { XInitThreads(); }

    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "no X server: run under xvfb-run";
        m_widgetSet.Initialize();
        m_form.CreateHandle(m_widgetSet, nullptr);
        m_form.Show();
    }

    // Runs the loop while the user acts, until the user closes the window.
    void RunWith(const std::function<void(TUser&)>& act)
    {
        const Window window = m_widgetSet.MainWindow()->Handle();
        std::thread driver([&] {
            TUser user(m_form, window);
            EXPECT_TRUE(WaitFor([&] { return m_form.Paints() > 0; })) << "no first paint";
            act(user);
            user.Close();
        });
        m_widgetSet.Run(m_form);
        driver.join();
    }

    TX11WidgetSet m_widgetSet;
    TProbeForm m_form;
};

TEST_F(X11Window, ReleasesOutsideComeOnlyWhileALeftPressThatBeganInsideIsHeld)
{
    RunWith([&](TUser& user) {
        struct TCase {
            const char* What;
            std::function<void()> Act;
            std::vector<TRelease> Expected;
        };
        const TCase cases[] = {
            {"left press inside, released outside",
             [&] {
                 user.MoveTo(10, 10);
                 user.Button(1, true);
                 user.MoveTo(-20, 250);
                 user.Button(1, false);
             },
             {{TMouseButton::mbLeft, 0, -20, 250}}},
            {"right press inside, released outside",
             [&] {
                 user.MoveTo(10, 10);
                 user.Button(3, true);
                 user.MoveTo(300, 10);
                 user.Button(3, false);
             },
             {}},
            {"middle and right released outside while the left is held",
             [&] {
                 user.MoveTo(10, 10);
                 user.Button(1, true);
                 user.MoveTo(250, -5);
                 user.Button(2, true);
                 user.Button(2, false);
                 user.Button(3, true);
                 user.Button(3, false);
                 user.Button(1, false);
                 user.Button(3, true);
                 user.Button(3, false);
             },
             {{TMouseButton::mbMiddle, ssLeft, 250, -5},
              {TMouseButton::mbRight, ssLeft, 250, -5},
              {TMouseButton::mbLeft, 0, 250, -5}}},
            {"the wheel and the extra buttons",
             [&] {
                 user.MoveTo(30, 30);
                 for (unsigned button = 4; button <= 9; ++button) {
                     user.Button(button, true);
                     user.Button(button, false);
                 }
             },
             {}},
            {"modifiers and the buttons still held",
             [&] {
                 user.MoveTo(40, 60);
                 user.Key(XK_Shift_L, true);
                 user.Key(XK_Control_L, true);
                 user.Button(3, true);
                 user.Button(2, true);
                 user.Button(2, false);
                 user.Button(3, false);
                 user.Key(XK_Control_L, false);
                 user.Key(XK_Shift_L, false);
             },
             {{TMouseButton::mbMiddle, ssShift | ssCtrl | ssRight, 40, 60},
              {TMouseButton::mbRight, ssShift | ssCtrl, 40, 60}}},
        };
        for (const TCase& c : cases) {
            const std::size_t before = user.Settle().size() + 1;
            c.Act();
            const std::vector<TRelease> releases = user.Settle();
            EXPECT_EQ(
                std::vector<TRelease>(releases.begin() + static_cast<long>(before), releases.end()),
                c.Expected)
                << c.What;
        }
    });
}

TEST_F(X11Window, ABurstOfInvalidationsIsOnePaint)
{
    RunWith([&](TUser& user) {
        user.Settle();
        const int before = m_form.Paints();
        m_form.InvalidateOnNextRelease(1000);
        user.MoveTo(20, 20);
        user.Button(1, true);
        user.Button(1, false);
        user.Settle();
        EXPECT_EQ(m_form.Paints(), before + 1);
    });
}

TEST_F(X11Window, ChangedResourcesRepaintWithTheirColoursExactlyAsTheRaster)
{
    RunWith([&](TUser& user) {
        Display* x = user.X();
        const Window root = DefaultRootWindow(x);
        const std::string resources = "*btnFace: #d8e0e8\nForm1.BtnShadow: rgb:12/34/56\n"
                                      "form1.btnHighlight: not a colour\n";
        XChangeProperty(x, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(resources.data()),
                        static_cast<int>(resources.size()));
        XSync(x, False);

        TSystemColors colors = DefaultSystemColors();
        colors[15] = 0xE8E0D8;
        colors[16] = 0x563412;
        TRaster expected(FormWidth, FormHeight, colors);
        TCanvas canvas;
        canvas.Attach(&expected);
        expected.FillRect({0, 0, FormWidth, FormHeight}, clBtnFace);
        DrawPattern(canvas);

        const Window window = m_widgetSet.MainWindow()->Handle();
        std::vector<TColor> shown;
        WaitFor([&] {
            shown = WindowPixels(x, window, FormWidth, FormHeight);
            return shown == expected.Pixels();
        });
        EXPECT_TRUE(shown == expected.Pixels()) << "the window does not show the raster";
        XDeleteProperty(x, root, XA_RESOURCE_MANAGER);
        XSync(x, False);
    });
}

// The surface on its own: each paint, at each size, reaches the window whole, through shared
// memory exactly where the server offers it (this test also runs on a server without MIT-SHM).
TEST(X11Surface, PutsEachPaintWholeThroughSharedMemoryWhereTheServerHasIt)
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        GTEST_SKIP() << "no X server: run under xvfb-run";
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    const int screen = DefaultScreen(x);
    const Window window =
        XCreateSimpleWindow(x, RootWindow(x, screen), 0, 0, FormWidth, FormHeight, 0, 0, 0);
    XMapWindow(x, window);
    XSync(x, False);
    GC gc = XCreateGC(x, window, 0, nullptr);
    {
        TX11Surface surface(x, DefaultVisual(x, screen), DefaultDepth(x, screen));
        const struct {
            int Width, Height;
            TColor Face;
        } paints[] = {
            {FormWidth, FormHeight, 0xE8E0D8},
            {FormWidth, FormHeight, 0x102030},         // the same image, written again
            {FormWidth / 2, FormHeight / 3, 0x00FF00}, // a new one at another size
        };
        for (const auto& paint : paints) {
            SCOPED_TRACE(std::to_string(paint.Width) + "x" + std::to_string(paint.Height));
            TSystemColors colors = DefaultSystemColors();
            colors[15] = paint.Face;
            surface.Begin(paint.Width, paint.Height, colors);
            TCanvas canvas;
            canvas.Attach(&surface);
            surface.FillRect({0, 0, paint.Width, paint.Height}, clBtnFace);
            DrawPattern(canvas);
            surface.Put(window, gc, {{0, 0, paint.Width, paint.Height}});
            EXPECT_EQ(surface.SharedMemory(), XShmQueryExtension(x) == True);
            EXPECT_TRUE(WindowPixels(x, window, paint.Width, paint.Height) ==
                        surface.Raster().Pixels())
                << "the window does not show the paint";
        }
    }
    XFreeGC(x, gc);
    XDestroyWindow(x, window);
    XCloseDisplay(x);
}

} // namespace

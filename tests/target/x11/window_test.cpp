// The X11 back end's windows on a real X server (an Xvfb of its own, at several depths and
// visuals): what the event loop makes of real input (the capture rule, the buttons, the modifier
// state), one paint for a burst of invalidations, resizes, a paint that fails, the window
// manager's ping, and the system colours read again when the resources change, with the window
// showing the raster's pixels exactly. A driver thread with its own connection acts as the user.
// Before Xlib, whose macro None would rename a type of the test library.
#include <gtest/gtest.h>

#include "platform/forms.h"
#include "platform/raster/raster.h"
#include "platform/x11/formwindow.h"
#include "platform/x11/surface.h"
#include "platform/x11/x11.h"
#include "tests/target/x11/xdriver.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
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
    // The next paint fails before it draws anything, and the failure is shown as the application
    // shows one that escapes a handler (the probe has no application).
    void FailNextPaint() { m_failNextPaint = true; }
    // Paints while the widget set runs a modal box's loop.
    int ModalPaints() const { return m_modalPaints; }
    void Watch(TX11WidgetSet& widgetSet) { m_widgetSet = &widgetSet; }

private:
    void Paint(TObject*)
    {
        if (m_widgetSet && m_widgetSet->Modal())
            ++m_modalPaints;
        if (m_failNextPaint.exchange(false) && m_widgetSet) {
            m_widgetSet->ShowException("A deliberate failure of the paint handler", true);
            return;
        }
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
    std::atomic<bool> m_failNextPaint{false};
    std::atomic<int> m_modalPaints{0};
    TX11WidgetSet* m_widgetSet{nullptr};
};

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

    void Close() { CloseWindow(m_display, m_window); }

private:
    TProbeForm& m_form;
    Window m_window;
    Display* m_display;
};

// The pixel value of a colour (0x00BBGGRR) in a visual: each channel's 0 to 255 onto the
// 0 to 2^n - 1 its mask has room for, rounded.
unsigned long PixelIn(const Visual& visual, TColor color)
{
    unsigned long pixel = 0;
    const unsigned long masks[] = {visual.red_mask, visual.green_mask, visual.blue_mask};
    for (int c = 0; c < 3; ++c) {
        const int shift = std::countr_zero(masks[c]);
        const double top = static_cast<double>(masks[c] >> shift);
        const double value = static_cast<double>(color >> (8 * c) & 0xFF);
        pixel |= static_cast<unsigned long>(std::lround(value * top / 255.0)) << shift;
    }
    return pixel;
}

// Where a drawable's top-left corner holds other pixel values than the visual gives the picture's
// colours: the first such pixel, else empty, with each value met and its colour in `used`.
std::string ValueDifference(Display* x, Drawable drawable, const Visual& visual,
                            const std::vector<TColor>& expected, int width, int height,
                            std::map<unsigned long, TColor>& used)
{
    XImage* image = XGetImage(x, drawable, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
        return "no image of the drawable";
    std::ostringstream difference;
    for (int py = 0; py < height && difference.str().empty(); ++py)
        for (int px = 0; px < width; ++px) {
            const TColor color =
                expected[static_cast<std::size_t>(py) * static_cast<std::size_t>(width) +
                         static_cast<std::size_t>(px)];
            const unsigned long want = PixelIn(visual, color);
            const unsigned long got = XGetPixel(image, px, py);
            if (got != want) {
                difference << std::hex << "pixel (" << std::dec << px << ", " << py << ") is 0x"
                           << std::hex << got << ", not 0x" << want << " for colour 0x" << color;
                break;
            }
            used.emplace(want, color);
        }
    XDestroyImage(image);
    return difference.str();
}

// How the window shows a picture in its top-left corner: empty when every pixel has the value the
// window's visual gives the raster's colour there, and the window's colormap turns each value into
// that colour within the visual's precision; else the first difference.
std::string Difference(Display* x, Window window, const std::vector<TColor>& expected, int width,
                       int height, bool colours = true)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x, window, &attributes))
        return "the window is gone";
    if (attributes.width < width || attributes.height < height)
        return "the window is " + std::to_string(attributes.width) + "x" +
               std::to_string(attributes.height);
    std::map<unsigned long, TColor> used;
    std::string values =
        ValueDifference(x, window, *attributes.visual, expected, width, height, used);
    if (!values.empty() || !colours)
        return values;
    std::ostringstream difference;
    const unsigned long masks[] = {attributes.visual->red_mask, attributes.visual->green_mask,
                                   attributes.visual->blue_mask};
    for (const auto& [pixel, color] : used) {
        XColor shown{};
        shown.pixel = pixel;
        XQueryColor(x, attributes.colormap, &shown);
        const unsigned short channels[] = {shown.red, shown.green, shown.blue};
        for (int c = 0; c < 3; ++c) {
            const double top = static_cast<double>(masks[c] >> std::countr_zero(masks[c]));
            const double want = static_cast<double>(color >> (8 * c) & 0xFF);
            if (std::abs(channels[c] / 257.0 - want) > 127.5 / top + 0.5) {
                difference << std::hex << "pixel 0x" << pixel << " shows as " << shown.red << "/"
                           << shown.green << "/" << shown.blue << ", not colour 0x" << color;
                return difference.str();
            }
        }
    }
    return {};
}

// The probe's picture at a size, with the system colours.
std::vector<TColor> ProbePicture(int width, int height,
                                 const TSystemColors& colors = DefaultSystemColors())
{
    TRaster expected(width, height, colors);
    TCanvas canvas;
    canvas.Attach(&expected);
    expected.FillRect({0, 0, width, height}, clBtnFace);
    DrawPattern(canvas);
    return expected.Pixels();
}

// Waits until the window shows the picture; the difference left at the end, if any.
std::string WaitToShow(Display* x, Window window, const std::vector<TColor>& expected, int width,
                       int height)
{
    std::string difference;
    WaitFor([&] {
        difference = Difference(x, window, expected, width, height);
        return difference.empty();
    });
    return difference;
}

// The top-level window of that name, mapped; 0 for none.
Window FindMapped(Display* x, const std::string& name)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        char* title = nullptr;
        if (XGetWindowAttributes(x, children[i], &attributes) &&
            attributes.map_state == IsViewable && XFetchName(x, children[i], &title) && title &&
            name == title)
            found = children[i];
        if (title)
            XFree(title);
    }
    if (children)
        XFree(children);
    return found;
}

class X11Window : public testing::Test {
protected:
    // The user's thread has a connection of its own; Xlib's shared state needs its locks then.
    static void SetUpTestSuite() { XInitThreads(); }

    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "Skipped: no X server: run under tests/support/with_xvfb.sh";
        m_widgetSet.Initialize();
        m_form.Watch(m_widgetSet);
        m_form.CreateHandle(m_widgetSet, nullptr);
        m_form.Show();
    }

    // Runs the loop while the user acts, until the user closes the window.
    void RunWith(const std::function<void(TUser&)>& act)
    {
        RunDriven<TUser>(m_widgetSet, m_form, act);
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
            {"right and middle released exactly at the right and bottom edges",
             [&] {
                 user.MoveTo(10, 10);
                 user.Button(3, true);
                 user.MoveTo(FormWidth, 10);
                 user.Button(3, false);
                 user.MoveTo(10, 10);
                 user.Button(2, true);
                 user.MoveTo(10, FormHeight);
                 user.Button(2, false);
             },
             {}},
            {"right and middle released on the last column and row",
             [&] {
                 user.MoveTo(10, 10);
                 user.Button(3, true);
                 user.MoveTo(FormWidth - 1, 10);
                 user.Button(3, false);
                 user.MoveTo(10, 10);
                 user.Button(2, true);
                 user.MoveTo(10, FormHeight - 1);
                 user.Button(2, false);
             },
             {{TMouseButton::mbRight, 0, FormWidth - 1, 10},
              {TMouseButton::mbMiddle, 0, 10, FormHeight - 1}}},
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
        // The loop paints once no event waits, which may be after the marker's click: the paint
        // is waited for, and a second one would come by the next marker's.
        EXPECT_TRUE(WaitFor([&] { return m_form.Paints() > before; })) << "no paint came";
        user.Settle();
        EXPECT_EQ(m_form.Paints(), before + 1);
    });
}

TEST_F(X11Window, ChangedResourcesRepaintWithTheirColoursExactlyAsTheRaster)
{
    RunWith([&](TUser& user) {
        Display* x = user.X();
        const Window root = DefaultRootWindow(x);
        // By the program's own name (this test's), not another build's.
        const std::string resources = "*btnFace: #d8e0e8\nForm1.BtnShadow: rgb:12/34/56\n"
                                      "form1.btnHighlight: #ff0000\n"
                                      "x11_window_test.btnHighlight: not a colour\n";
        XChangeProperty(x, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(resources.data()),
                        static_cast<int>(resources.size()));
        XSync(x, False);

        TSystemColors colors = DefaultSystemColors();
        colors[15] = 0xE8E0D8;
        colors[16] = 0x563412;
        const Window window = m_widgetSet.MainWindow()->Handle();
        EXPECT_EQ(WaitToShow(x, window, ProbePicture(FormWidth, FormHeight, colors), FormWidth,
                             FormHeight),
                  "");
        XDeleteProperty(x, root, XA_RESOURCE_MANAGER);
        XSync(x, False);
    });
}

TEST_F(X11Window, AResizedWindowIsPaintedWholeAtItsNewSize)
{
    RunWith([&](TUser& user) {
        user.Settle();
        const Window window = m_widgetSet.MainWindow()->Handle();
        for (const auto& [width, height] : {std::pair{450, 320}, std::pair{150, 100}}) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
            XResizeWindow(user.X(), window, static_cast<unsigned>(width),
                          static_cast<unsigned>(height));
            XSync(user.X(), False);
            EXPECT_EQ(WaitToShow(user.X(), window, ProbePicture(width, height), width, height), "");
        }
    });
}

// The paint handler fails, and while the failure box is up the window is resized and exposed:
// the window does not paint inside its own paint, and once the box is answered it shows the
// whole picture at its new size.
TEST_F(X11Window, APaintThatFailsIsNotPaintedAgainInsideItselfAndTheNewSizeIsPaintedAfter)
{
    RunWith([&](TUser& user) {
        user.Settle();
        Display* x = user.X();
        const Window window = m_widgetSet.MainWindow()->Handle();
        m_form.FailNextPaint();
        m_form.InvalidateOnNextRelease(1);
        user.MoveTo(20, 20);
        user.Button(1, true);
        user.Button(1, false);
        Window box = 0;
        ASSERT_TRUE(WaitFor([&] { return (box = FindMapped(x, ApplicationTitle())) != 0; }))
            << "no failure box came up";

        XResizeWindow(x, window, 150, 100);
        XWindowAttributes place{};
        XGetWindowAttributes(x, box, &place);
        // The box over the window and off it again: the window is exposed while the box is up,
        // which the server tells this connection too.
        XSelectInput(x, window, ExposureMask);
        XMoveWindow(x, box, FormLeft, FormTop);
        XSync(x, False);
        XMoveWindow(x, box, place.x, place.y);
        XSync(x, False);
        EXPECT_TRUE(WaitFor([&] {
            XEvent exposed;
            return XCheckTypedWindowEvent(x, window, Expose, &exposed);
        })) << "the window was not exposed";
        // The box takes the keyboard when it is first exposed, which may come after it is mapped.
        EXPECT_TRUE(WaitFor([&] {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(x, &focus, &revert);
            return focus == box;
        })) << "the box did not take the keyboard";

        // Told when the box goes, rather than asking after a window that may be gone.
        XSelectInput(x, box, StructureNotifyMask);
        user.Key(XK_Return, true);
        user.Key(XK_Return, false);
        EXPECT_TRUE(WaitFor([&] {
            XEvent gone;
            return XCheckTypedWindowEvent(x, box, UnmapNotify, &gone) ||
                   XCheckTypedWindowEvent(x, box, DestroyNotify, &gone);
        })) << "Enter did not answer the box";
        EXPECT_EQ(WaitToShow(x, window, ProbePicture(150, 100), 150, 100), "");
        EXPECT_EQ(m_form.ModalPaints(), 0);
    });
}

// What the windows tell the accessibility bridge of their keys: the text of each press.
class TKeyWatch : public TAccessibilityBridge {
public:
    std::vector<std::string> Texts() const
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }
    void AddPollDescriptors(std::vector<pollfd>&, int&) override {}
    void Dispatch() override {}
    void WindowShown(TAccessibleWindow&) override {}
    void WindowGone(TAccessibleWindow&) override {}
    void WidgetStateChanged(TAccessibleWindow&, std::size_t) override {}
    void ActiveChanged(TAccessibleWindow&, bool) override {}
    void KeyEvent(TAccessibleWindow&, const TAccessibleKey& key) override
    {
        std::lock_guard lock(m_mutex);
        if (key.Pressed)
            m_texts.push_back(key.Text);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// A key given other keysyms while the program runs types what it types now.
TEST_F(X11Window, AKeyMappedAnewTypesItsNewText)
{
    auto watch = std::make_unique<TKeyWatch>();
    TKeyWatch& keys = *watch;
    m_widgetSet.SetBridge(std::move(watch));
    RunWith([&](TUser& user) {
        Display* x = user.X();
        const KeyCode code = XKeysymToKeycode(x, XK_a);
        ASSERT_NE(code, 0);
        int perKey = 0;
        KeySym* before = XGetKeyboardMapping(x, code, 1, &perKey);
        ASSERT_TRUE(before);
        const auto press = [&](std::size_t count) {
            user.MoveTo(50, 50); // the keys go where the pointer is
            XTestFakeKeyEvent(x, code, True, 0);
            XTestFakeKeyEvent(x, code, False, 0);
            XSync(x, False);
            EXPECT_TRUE(WaitFor([&] { return keys.Texts().size() == count; }));
        };
        press(1);
        std::vector<KeySym> changed(static_cast<std::size_t>(perKey), XK_q);
        XChangeKeyboardMapping(x, code, perKey, changed.data(), 1);
        XSync(x, False);
        press(2);
        XChangeKeyboardMapping(x, code, perKey, before, 1);
        XSync(x, False);
        XFree(before);
        press(3);
        EXPECT_EQ(keys.Texts(), (std::vector<std::string>{"a", "q", "a"}));
    });
}

// The instance is the program's name, so that each build has resources of its own; the class is
// the one every build shares.
TEST_F(X11Window, ItsClassIsTheProgramsNameAndForm1)
{
    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(m_widgetSet.XDisplay(), m_widgetSet.MainWindow()->Handle(), &hint));
    EXPECT_STREQ(hint.res_name, "x11_window_test");
    EXPECT_STREQ(hint.res_class, "Form1");
    XFree(hint.res_name);
    XFree(hint.res_class);
}

// A window manager's ping comes back to the root window, with the window named in it.
TEST_F(X11Window, AnswersTheWindowManagersPing)
{
    RunWith([&](TUser& user) {
        Display* x = user.X();
        const Window root = DefaultRootWindow(x);
        const Window window = m_widgetSet.MainWindow()->Handle();
        const Atom protocols = XInternAtom(x, "WM_PROTOCOLS", False);
        const Atom ping = XInternAtom(x, "_NET_WM_PING", False);
        XSelectInput(x, root, SubstructureNotifyMask);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(ping);
        event.xclient.data.l[1] = 4242;
        event.xclient.data.l[2] = static_cast<long>(window);
        XSendEvent(x, window, False, NoEventMask, &event);
        XSync(x, False);
        bool answered = false;
        WaitFor([&] {
            XEvent reply;
            while (!answered && XCheckTypedWindowEvent(x, root, ClientMessage, &reply))
                answered = reply.xclient.message_type == protocols &&
                           static_cast<Atom>(reply.xclient.data.l[0]) == ping &&
                           reply.xclient.data.l[1] == 4242 &&
                           static_cast<Window>(reply.xclient.data.l[2]) == window;
            return answered;
        });
        EXPECT_TRUE(answered) << "no answer to the ping on the root window";
        XSelectInput(x, root, NoEventMask);
    });
}

// The surface on its own, on the server's default visual when it has pixel masks.
class X11Surface : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name)
            GTEST_SKIP() << "Skipped: no X server: run under tests/support/with_xvfb.sh";
        x = XOpenDisplay(nullptr);
        ASSERT_NE(x, nullptr);
        screen = DefaultScreen(x);
        visual = DefaultVisual(x, screen);
        if (visual->c_class != TrueColor && visual->c_class != DirectColor)
            GTEST_SKIP()
                << "Skipped: the default visual has no pixel masks; the windows above use a "
                   "visual of the program's own";
    }
    void TearDown() override
    {
        if (x)
            XCloseDisplay(x);
    }

    Display* x{nullptr};
    int screen{0};
    Visual* visual{nullptr};
};

// Each paint, at each size, reaches the window whole.
TEST_F(X11Surface, PutsEachPaintWhole)
{
    const Window window =
        XCreateSimpleWindow(x, RootWindow(x, screen), 0, 0, FormWidth, FormHeight, 0, 0, 0);
    XMapWindow(x, window);
    XSync(x, False);
    GC gc = XCreateGC(x, window, 0, nullptr);
    {
        TX11Surface surface(x, DefaultVisual(x, screen), DefaultDepth(x, screen));
        // A whole put fills the background on the server and sends the rest as an image: the
        // pattern's box inside, cut by the edge, or nothing but the background.
        const struct {
            int Width, Height;
            TColor Face;
            bool Pattern;
        } paints[] = {
            {FormWidth, FormHeight, 0xE8E0D8, true},
            {FormWidth, FormHeight, 0x102030, true},         // the same image, written again
            {FormWidth / 2, FormHeight / 3, 0x00FF00, true}, // a new one at another size
            {FormWidth / 2, FormHeight / 3, 0x808080, false},
        };
        for (const auto& paint : paints) {
            SCOPED_TRACE(std::to_string(paint.Width) + "x" + std::to_string(paint.Height));
            TSystemColors colors = DefaultSystemColors();
            colors[15] = paint.Face;
            surface.Begin(paint.Width, paint.Height, colors);
            TCanvas canvas;
            canvas.Attach(&surface);
            surface.FillRect({0, 0, paint.Width, paint.Height}, clBtnFace);
            if (paint.Pattern)
                DrawPattern(canvas);
            surface.Put(window, gc, {{0, 0, paint.Width, paint.Height}});
            // The window is made by the test with the screen's default visual and colormap, which
            // need not show a DirectColor pixel's colour: the values are what is compared.
            EXPECT_EQ(
                Difference(x, window, surface.Raster().Pixels(), paint.Width, paint.Height, false),
                "");
        }
    }
    XFreeGC(x, gc);
    XDestroyWindow(x, window);
}

// An image larger than the server's largest request (with BIG-REQUESTS, if it has it) goes in
// several, which Xlib makes: the whole of it arrives, and so does a part of it that starts and ends
// away from the image's edges. The drawable is a pixmap, which unlike a window may be larger than
// the screen and keeps every pixel put into it.
TEST_F(X11Surface, PutsAnImageLargerThanTheServersLargestRequestWhole)
{
    const long requestBytes = std::max(XExtendedMaxRequestSize(x), XMaxRequestSize(x)) * 4;
    long pixelBytes = 0;
    int formats = 0;
    if (XPixmapFormatValues* format = XListPixmapFormats(x, &formats)) {
        for (int i = 0; i < formats; ++i)
            if (format[i].depth == DefaultDepth(x, screen))
                pixelBytes = format[i].bits_per_pixel / 8;
        XFree(format);
    }
    ASSERT_GT(pixelBytes, 0) << "no pixmap format for the default depth";
    // Larger than one request by a tenth.
    constexpr int width = 2048;
    const int height = static_cast<int>(requestBytes / pixelBytes / width * 11 / 10);
    SCOPED_TRACE("largest request " + std::to_string(requestBytes) + " bytes, image " +
                 std::to_string(width) + "x" + std::to_string(height));
    ASSERT_LT(height, 32768) << "a pixmap of that size cannot be made";
    const Pixmap pixmap = XCreatePixmap(x, RootWindow(x, screen), width,
                                        static_cast<unsigned>(height), DefaultDepth(x, screen));
    GC gc = XCreateGC(x, pixmap, 0, nullptr);
    {
        TX11Surface surface(x, visual, DefaultDepth(x, screen));
        TCanvas canvas;
        canvas.Attach(&surface);
        const auto paint = [&](TColor face) {
            surface.Begin(width, height, DefaultSystemColors());
            surface.FillRect({0, 0, width, height}, face);
            // Rows and columns of their own colour, so that a part put at the wrong place or
            // stride shows.
            canvas.Pen.Color = 0x3060C0;
            for (int at = 0; at < width; at += 97) {
                canvas.MoveTo(at, 0);
                canvas.LineTo(at, height);
            }
            canvas.Pen.Color = 0xC06030;
            for (int at = 0; at < height; at += 89) {
                canvas.MoveTo(0, at);
                canvas.LineTo(width, at);
            }
            DrawPattern(canvas);
        };
        paint(0xE8E0D8);
        surface.Put(pixmap, gc, {});
        std::map<unsigned long, TColor> used;
        EXPECT_EQ(
            ValueDifference(x, pixmap, *visual, surface.Raster().Pixels(), width, height, used),
            "");
        // Again with another face, of which only a part is put (the change itself dropped): outside
        // it, the first paint stays.
        const std::vector<TColor> first = surface.Raster().Pixels();
        paint(0x102030);
        surface.Raster().TakeChanged();
        const TRect part{3, 5, width - 7, height - 2};
        surface.Put(pixmap, gc, {part});
        std::vector<TColor> expected = surface.Raster().Pixels();
        for (int py = 0; py < height; ++py)
            for (int px = 0; px < width; ++px)
                if (px < part.Left || px >= part.Right || py < part.Top || py >= part.Bottom) {
                    const std::size_t at = static_cast<std::size_t>(py) * width + px;
                    expected[at] = first[at];
                }
        EXPECT_EQ(ValueDifference(x, pixmap, *visual, expected, width, height, used), "");
    }
    XFreeGC(x, gc);
    XFreePixmap(x, pixmap);
}

// After the first put, a paint of the whole window sends only what it changed and what was
// exposed: pixels drawn on the window behind the surface's back stay wherever neither lies.
TEST_F(X11Surface, SendsOnlyWhatAPaintChangedAndWhatWasExposed)
{
    const Window window =
        XCreateSimpleWindow(x, RootWindow(x, screen), 0, 0, FormWidth, FormHeight, 0, 0, 0);
    XMapWindow(x, window);
    XSync(x, False);
    GC gc = XCreateGC(x, window, 0, nullptr);
    {
        TX11Surface surface(x, visual, DefaultDepth(x, screen));
        TCanvas canvas;
        canvas.Attach(&surface);
        const auto paint = [&](bool changed) {
            surface.Begin(FormWidth, FormHeight, DefaultSystemColors());
            surface.FillRect({0, 0, FormWidth, FormHeight}, clBtnFace);
            DrawPattern(canvas);
            if (changed)
                surface.FillRect({50, 60, 70, 65}, 0x0000FF);
        };
        paint(false);
        surface.Put(window, gc, {});
        // Behind the surface's back: one square where nothing changes (inside the window, clear
        // of the pattern and of the change), one that is exposed.
        const TRect kept{150, 110, 170, 130};
        XSetForeground(x, gc, PixelIn(*visual, 0xFFFFFF));
        XFillRectangle(x, window, gc, kept.Left, kept.Top,
                       static_cast<unsigned>(kept.Right - kept.Left),
                       static_cast<unsigned>(kept.Bottom - kept.Top));
        XFillRectangle(x, window, gc, 0, 0, 10, 10);
        paint(true);
        surface.Put(window, gc, {{0, 0, 10, 10}});
        std::vector<TColor> expected = surface.Raster().Pixels();
        for (int py = kept.Top; py < kept.Bottom; ++py)
            for (int px = kept.Left; px < kept.Right; ++px)
                expected.at(static_cast<std::size_t>(py * FormWidth + px)) = 0xFFFFFF;
        EXPECT_EQ(Difference(x, window, expected, FormWidth, FormHeight, false), "");
    }
    XFreeGC(x, gc);
    XDestroyWindow(x, window);
}

// A DirectColor visual shows a pixel's colour only through its colormap: with the linear ramps,
// the surface's pixels show their colours, white and black included.
TEST(X11SurfaceOnDirectColor, ShowsItsColoursWithLinearRamps)
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        GTEST_SKIP() << "Skipped: no X server: run under tests/support/with_xvfb.sh";
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    const int screen = DefaultScreen(x);
    XVisualInfo info{};
    if (!XMatchVisualInfo(x, screen, DefaultDepth(x, screen), DirectColor, &info)) {
        XCloseDisplay(x);
        GTEST_SKIP() << "Skipped: the server has no DirectColor visual at its default depth";
    }
    const Colormap colormap = XCreateColormap(x, RootWindow(x, screen), info.visual, AllocAll);
    std::vector<XColor> ramps = LinearRamps(info);
    XStoreColors(x, colormap, ramps.data(), static_cast<int>(ramps.size()));
    XSetWindowAttributes attributes{};
    attributes.colormap = colormap;
    attributes.border_pixel = 0;
    const Window window =
        XCreateWindow(x, RootWindow(x, screen), 0, 0, FormWidth, FormHeight, 0, info.depth,
                      InputOutput, info.visual, CWColormap | CWBorderPixel, &attributes);
    XMapWindow(x, window);
    XSync(x, False);
    GC gc = XCreateGC(x, window, 0, nullptr);
    {
        TX11Surface surface(x, info.visual, info.depth);
        surface.Begin(FormWidth, FormHeight, DefaultSystemColors());
        TCanvas canvas;
        canvas.Attach(&surface);
        surface.FillRect({0, 0, FormWidth, FormHeight}, clBtnFace);
        DrawPattern(canvas);
        surface.FillRect({0, 0, 10, 10}, 0xFFFFFF);
        surface.FillRect({10, 0, 20, 10}, 0x000000);
        surface.FillRect({20, 0, 30, 10}, 0x7F80FE);
        surface.Put(window, gc, {{0, 0, FormWidth, FormHeight}});
        EXPECT_EQ(Difference(x, window, surface.Raster().Pixels(), FormWidth, FormHeight), "");
    }
    XFreeGC(x, gc);
    XDestroyWindow(x, window);
    XFreeColormap(x, colormap);
    XCloseDisplay(x);
}

} // namespace

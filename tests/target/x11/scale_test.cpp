// The X11 back end on a screen whose resources set Xft.dpi (an Xvfb of its own): the window's
// device size and place, every device pixel against the raster painted by the scale rule, releases
// at device points, the geometry the accessibility bridge is given, a change of scale while shown,
// and the failure box laid out at the scale. A driver thread with its own connection acts as the
// user.
// Before Xlib, whose macro None would rename a type of the test library.
#include <gtest/gtest.h>

#include "platform/forms.h"
#include "platform/linux/fontface.h"
#include "platform/linux/messagebox.h"
#include "platform/raster/raster.h"
#include "platform/raster/scaled.h"
#include "platform/x11/formwindow.h"
#include "platform/x11/x11.h"
#include "tests/target/x11/xdriver.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The stored place of the example: at 2 the window's corner is at (1212, 402).
constexpr int FormLeft = 606, FormTop = 201, FormWidth = 400, FormHeight = 300;
constexpr TColor BtnShadow = clSystemColor | 16, BtnHighlight = clSystemColor | 20;

// The rule as written down, apart from the code under test.
int Device(int logical, double scale)
{
    return static_cast<int>(std::floor(logical * scale + 0.5));
}

// One-pixel lines straight and diagonal, and fills whose edges fall between device pixels at 1.5.
void DrawPattern(TCanvas& canvas)
{
    canvas.Pen.Color = BtnShadow;
    canvas.MoveTo(10, 10);
    canvas.LineTo(390, 37);
    canvas.LineTo(20, 290);
    canvas.Pen.Color = 0x3060C0;
    canvas.LineTo(20, 10);
    canvas.Brush.Color = BtnHighlight;
    canvas.FillRect(101, 51, 300, 150);
    canvas.Brush.Color = 0x102030;
    canvas.FillRect(333, 7, 334, 299);
}

struct TRelease {
    int X, Y;
    bool operator==(const TRelease&) const = default;
};

void PrintTo(const TRelease& r, std::ostream* out)
{
    *out << "(" << r.X << ", " << r.Y << ")";
}

class TScaledForm : public TForm {
public:
    TScaledForm()
    {
        Left = FormLeft;
        Top = FormTop;
        Width = FormWidth;
        Height = FormHeight;
        Caption = "Scaled";
        OnPaint = TNotifyEvent(this, &TScaledForm::Paint);
        OnMouseUp = TMouseEvent(this, &TScaledForm::Up);
    }
    std::string_view ClassName() const override { return "TScaledForm"; }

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

private:
    void Paint(TObject*)
    {
        DrawPattern(Canvas);
        std::lock_guard lock(m_mutex);
        ++m_paints;
    }
    void Up(TObject*, TMouseButton, TShiftState, int x, int y)
    {
        std::lock_guard lock(m_mutex);
        m_releases.push_back({x, y});
    }

    mutable std::mutex m_mutex;
    std::vector<TRelease> m_releases;
    int m_paints{0};
};

// The resource database on the root window, as xrdb leaves it; empty text removes it.
void SetResources(Display* x, const std::string& text)
{
    const Window root = DefaultRootWindow(x);
    if (text.empty())
        XDeleteProperty(x, root, XA_RESOURCE_MANAGER);
    else
        XChangeProperty(x, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    XSync(x, False);
}

// The form's picture at a scale as the raster paints it, in device pixels.
std::vector<TColor> ExpectedPicture(double scale)
{
    const int width = Device(FormWidth, scale), height = Device(FormHeight, scale);
    TRaster raster(width, height, DefaultSystemColors());
    TScaledSurface scaled(raster, TScale(scale));
    TCanvas canvas;
    canvas.Attach(&scaled);
    scaled.FillRect({0, 0, FormWidth, FormHeight}, clBtnFace);
    DrawPattern(canvas);
    return raster.Pixels();
}

// Empty when the window's top-left width x height pixels are the picture; else the first
// difference.
std::string Difference(Display* x, Window window, const std::vector<TColor>& expected, int width,
                       int height)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x, window, &attributes))
        return "the window is gone";
    if (attributes.width != width || attributes.height != height)
        return "the window is " + std::to_string(attributes.width) + "x" +
               std::to_string(attributes.height);
    XImage* image = XGetImage(x, window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
        return "no image of the window";
    std::ostringstream difference;
    for (int py = 0; py < height && difference.str().empty(); ++py)
        for (int px = 0; px < width; ++px) {
            const TColor want = expected[static_cast<std::size_t>(py * width + px)];
            const TColor got = ColorOf(XGetPixel(image, px, py));
            if (got != want) {
                difference << "pixel (" << px << ", " << py << ") is 0x" << std::hex << got
                           << ", not 0x" << want;
                break;
            }
        }
    XDestroyImage(image);
    return difference.str();
}

std::string WaitToShow(Display* x, Window window, double scale)
{
    const std::vector<TColor> expected = ExpectedPicture(scale);
    std::string difference;
    WaitFor([&] {
        difference =
            Difference(x, window, expected, Device(FormWidth, scale), Device(FormHeight, scale));
        return difference.empty();
    });
    return difference;
}

// The user: clicks at device points through XTest on a connection of its own.
class TUser {
public:
    TUser(TScaledForm& form, Window window)
        : m_form(form), m_window(window), m_display(XOpenDisplay(nullptr))
    {
    }
    ~TUser() { XCloseDisplay(m_display); }
    TUser(const TUser&) = delete;
    TUser& operator=(const TUser&) = delete;

    Display* X() const { return m_display; }
    Window Handle() const { return m_window; }

    // The window's client corner on the screen.
    std::pair<int, int> Corner() const
    {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), 0, 0, &x, &y,
                              &child);
        return {x, y};
    }

    // A left press inside at the device point (1, 1), released at the device point (dx, dy) of
    // the client area; what the form saw of the release, if anything, within the wait.
    std::optional<TRelease> ClickAt(int dx, int dy)
    {
        const auto [left, top] = Corner();
        const std::size_t before = m_form.Releases().size();
        XTestFakeMotionEvent(m_display, -1, left + 1, top + 1, 0);
        XTestFakeButtonEvent(m_display, 1, True, 0);
        XTestFakeMotionEvent(m_display, -1, left + dx, top + dy, 0);
        XTestFakeButtonEvent(m_display, 1, False, 0);
        XSync(m_display, False);
        std::vector<TRelease> releases;
        if (!WaitFor([&] {
                releases = m_form.Releases();
                return releases.size() > before;
            }))
            return std::nullopt;
        return releases.back();
    }

    void Close() { CloseWindow(m_display, m_window); }

private:
    TScaledForm& m_form;
    Window m_window;
    Display* m_display;
};

class X11Scaled : public testing::Test {
protected:
    static void SetUpTestSuite() { XInitThreads(); }

    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "Skipped: no X server (run under tests/support/with_xvfb.sh)";
        m_setter = XOpenDisplay(nullptr);
        ASSERT_NE(m_setter, nullptr);
    }
    void TearDown() override
    {
        if (m_setter) {
            SetResources(m_setter, "");
            XCloseDisplay(m_setter);
        }
    }

    // Makes the window with the resources as they are now, and runs the loop while the user
    // acts, until the user closes the window.
    void RunWith(const std::function<void(TUser&)>& act)
    {
        m_widgetSet.Initialize();
        m_form.CreateHandle(m_widgetSet, nullptr);
        m_form.Show();
        RunDriven<TUser>(m_widgetSet, m_form, act);
    }

    Display* m_setter{nullptr};
    TX11WidgetSet m_widgetSet;
    TScaledForm m_form;
};

struct TDpiCase {
    const char* Resources;
    double Scale;
};

void PrintTo(const TDpiCase& c, std::ostream* out)
{
    *out << c.Resources;
}

class X11ScaledAt : public X11Scaled, public testing::WithParamInterface<TDpiCase> {};

TEST_P(X11ScaledAt, SizedPlacedPaintedAndClickedByTheScaleRule)
{
    const double s = GetParam().Scale;
    SetResources(m_setter, GetParam().Resources);
    const int width = Device(FormWidth, s), height = Device(FormHeight, s);
    RunWith([&](TUser& user) {
        EXPECT_EQ(WaitToShow(user.X(), user.Handle(), s), "");
        EXPECT_EQ(user.Corner(), (std::pair{Device(FormLeft, s), Device(FormTop, s)}));
        XSizeHints hints{};
        long supplied = 0;
        ASSERT_TRUE(XGetWMNormalHints(user.X(), user.Handle(), &hints, &supplied));
        EXPECT_EQ((std::vector{hints.x, hints.y, hints.width, hints.height}),
                  (std::vector{Device(FormLeft, s), Device(FormTop, s), width, height}));

        // The device pixels either side of logical edges: 100 (a fill's left at 101 - 1), 333
        // (a one-pixel fill), the client area's last pixel and the first one past it.
        const int columns[] = {0,
                               1,
                               Device(100, s) - 1,
                               Device(100, s),
                               Device(333, s) - 1,
                               Device(333, s),
                               Device(334, s) - 1,
                               Device(334, s),
                               width - 1,
                               width};
        const int rows[] = {0, Device(51, s) - 1, Device(51, s), height - 1, height};
        for (const int dx : columns)
            for (const int dy : rows) {
                const TRelease want{static_cast<int>(std::floor(dx / s)),
                                    static_cast<int>(std::floor(dy / s))};
                EXPECT_EQ(user.ClickAt(dx, dy), want) << "device (" << dx << ", " << dy << ")";
            }

        // What the accessibility bridge is told: device pixels, and the scale to map by.
        const TX11FormWindow& window = *m_widgetSet.MainWindow();
        EXPECT_EQ(window.Scale(), TScale(s));
        const auto place = window.ClientPlace();
        ASSERT_TRUE(place);
        EXPECT_EQ((std::vector{place->X, place->Y, place->Width, place->Height}),
                  (std::vector{Device(FormLeft, s), Device(FormTop, s), width, height}));
    });
    EXPECT_EQ(m_form.Width, FormWidth) << "the form keeps its logical size";
    EXPECT_EQ(m_form.Height, FormHeight);
}

INSTANTIATE_TEST_SUITE_P(Dpi, X11ScaledAt,
                         testing::Values(TDpiCase{"Xft.dpi: 192\n", 2},
                                         TDpiCase{"Xft.antialias: 1\nXft.dpi:\t144\n", 1.5}));

TEST_F(X11Scaled, AChangeOfScaleWhileShownResizesAndRepaintsKeepingTheLogicalSize)
{
    SetResources(m_setter, "*btnFace: #f0f0f0\n");
    RunWith([&](TUser& user) {
        EXPECT_EQ(WaitToShow(user.X(), user.Handle(), 1), "");
        const auto corner = user.Corner();
        SetResources(m_setter, "Xft.dpi: 192\n");
        EXPECT_EQ(WaitToShow(user.X(), user.Handle(), 2), "");
        EXPECT_EQ(user.Corner(), corner) << "the window stays where it is";
        EXPECT_EQ(user.ClickAt(201, 99), (TRelease{100, 49}));
        EXPECT_EQ(user.ClickAt(200, 100), (TRelease{100, 50}));
        // Back again, and a setting that is no number counts as 96.
        SetResources(m_setter, "Xft.dpi: large\n");
        EXPECT_EQ(WaitToShow(user.X(), user.Handle(), 1), "");
        EXPECT_EQ(user.ClickAt(201, 99), (TRelease{201, 99}));
    });
    EXPECT_EQ(m_form.Width, FormWidth);
    EXPECT_EQ(m_form.Height, FormHeight);
}

// The box is laid out at the scale, with a face of the device size (the layout itself is tested
// without a display): its window is that layout's size and shows its picture.
TEST_F(X11Scaled, TheFailureBoxIsLaidOutAndDrawnAtTheScale)
{
    SetResources(m_setter, "Xft.dpi: 192\n");
    m_widgetSet.Initialize();
    const TScale scale(2);
    const TFreeTypeFace face(MessageBoxFontFamily, scale.ToDevice(MessageBoxFontPixels));
    Display* x = m_setter;
    const std::string message = "A failure shown at twice the size";
    const TMessageBox layout(face, message, true,
                             DisplayWidth(x, 0) - scale.ToDevice(MessageBoxFrameRoom),
                             DisplayHeight(x, 0) - scale.ToDevice(MessageBoxFrameRoom), scale);
    TRaster expected(layout.Width(), layout.Height(), DefaultSystemColors());
    layout.Paint(expected);

    std::string difference = "no box";
    std::thread driver([&] {
        Display* user = XOpenDisplay(nullptr);
        WaitFor([&] {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(user, DefaultRootWindow(user), &root, &parent, &children, &count))
                return false;
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes attributes{};
                char* name = nullptr;
                if (XGetWindowAttributes(user, children[i], &attributes) &&
                    attributes.map_state == IsViewable && XFetchName(user, children[i], &name) &&
                    name) {
                    if (ApplicationTitle() == name)
                        difference = Difference(user, children[i], expected.Pixels(),
                                                layout.Width(), layout.Height());
                    XFree(name);
                }
            }
            if (children)
                XFree(children);
            return difference.empty();
        });
        const KeyCode escape = XKeysymToKeycode(user, XK_Escape);
        XTestFakeKeyEvent(user, escape, True, 0);
        XTestFakeKeyEvent(user, escape, False, 0);
        XCloseDisplay(user);
    });
    const bool answer = m_widgetSet.ShowException(message, true);
    driver.join();
    EXPECT_EQ(difference, "");
    EXPECT_FALSE(answer) << "Escape is Cancel";
}

} // namespace

// The form window at the screen's DPI: its size and place, every device pixel of its picture,
// releases at device points, the accessible locations and hit tests, and a change of DPI. Run at
// the prefix's DPI (FORM1_TEST_DPI names the one it must be); needs an X display under Wine.
#include "form_window_test.h"
#include "memory_bitmap.h"
#include "platform/forms.h"
#include "platform/raster/scaled.h"
#include "platform/win32/dpi.h"
#include "platform/win32/win32.h"
#include "tests/support/accessible_child.h"
#include "widgets/gwidgets.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <oleacc.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The main form's picture and place, with a record of the releases it gets.
class TScaledProbeForm : public TForm {
public:
    struct TRelease {
        int X, Y;
        bool operator==(const TRelease&) const = default;
    };

    TScaledProbeForm()
    {
        Left = 606;
        Top = 201;
        Width = 400;
        Height = 300;
        Caption = "Form1";
        Big.Host = Small.Host = this;
        OnPaint = TNotifyEvent(this, &TScaledProbeForm::Painted);
        OnMouseUp = TMouseEvent(this, &TScaledProbeForm::Released);
    }

    std::string_view ClassName() const override { return "TScaledProbeForm"; }
    std::size_t WidgetCount() const override { return 2; }
    TDrawnWidget* Widget(std::size_t index) const override
    {
        return index == 0 ? &Big : index == 1 ? &Small : nullptr;
    }

    void Painted(TObject*)
    {
        ++Paints;
        Big.Paint();
        Small.Paint();
    }
    void Released(TObject*, TMouseButton, TShiftState, int x, int y) { Releases.push_back({x, y}); }

    mutable TGClickButton Big{Canvas, 100, 100, 200, 50};
    mutable TGClickButton Small{Canvas, 120, 160, 50, 20}; // top before left
    std::vector<TRelease> Releases;
    int Paints{0};
};

// The picture the window must show at a scale, drawn by the raster through the scale rule.
std::vector<TColor> ExpectedPicture(const TScaledProbeForm& form, TScale scale)
{
    TRaster device(scale.ToDevice(400), scale.ToDevice(300), SystemColorsNow());
    TScaledSurface surface(device, scale);
    surface.FillRect({0, 0, 400, 300}, clBtnFace);
    TCanvas canvas;
    canvas.Attach(&surface);
    for (const TGClickButton* drawn : {&form.Big, &form.Small}) {
        TGClickButton button(canvas, drawn->Top, drawn->Left, drawn->Width, drawn->Height);
        button.Raised = drawn->Raised;
        button.Paint();
    }
    canvas.Attach(nullptr);
    return device.Pixels();
}

int Round(double value)
{
    return static_cast<int>(std::floor(value + 0.5));
}

class WindowDpi : public TFormWindowTest<TScaledProbeForm> {
protected:
    void SetUp() override
    {
        Start();
        Dpi = SystemDpi();
        if (const char* wanted = std::getenv("FORM1_TEST_DPI")) {
            ASSERT_EQ(Dpi, static_cast<UINT>(std::atoi(wanted))) << "the prefix's LogPixels";
        }
        S = Dpi / 96.0;
        MakeWindow();
    }

    int D(int logical) const { return Round(logical * S); }
    POINT ClientOrigin() const
    {
        POINT origin{0, 0};
        ClientToScreen(Handle, &origin);
        return origin;
    }

    UINT Dpi{96};
    double S{1};
};

// Wine takes neither per-monitor kind, so there the process ends up system aware.
TEST_F(WindowDpi, TheProcessIsDpiAwareAndTheWindowAtTheSystemsDpi)
{
    EXPECT_NE(DeclareDpiAwareness(), TDpiAwareness::Unaware);
    EXPECT_TRUE(IsProcessDPIAware());
    EXPECT_EQ(static_cast<TWin32FormWindow&>(*Window).Dpi(), Dpi);
}

TEST_F(WindowDpi, ItsClientAreaAndPlaceAreTheFormsScaled)
{
    RECT outer{}, client{};
    GetWindowRect(Handle, &outer);
    GetClientRect(Handle, &client);
    EXPECT_EQ(outer.left, D(606));
    EXPECT_EQ(outer.top, D(201));
    EXPECT_EQ(client.right, D(400));
    EXPECT_EQ(client.bottom, D(300));
    EXPECT_EQ(Form.Width, 400);
    EXPECT_EQ(Form.Height, 300);
}

TEST_F(WindowDpi, EveryDevicePixelIsTheRulesColourRaisedAndSunken)
{
    const TScale scale = TScale::FromDpi(static_cast<int>(Dpi));
    Window->Show();
    UpdateWindow(Handle);
    EXPECT_EQ(Form.Paints, 1);
    EXPECT_TRUE(ClientPixels(Handle, D(400), D(300)) == ExpectedPicture(Form, scale));

    Form.Small.Raised = false;
    Window->Invalidate();
    UpdateWindow(Handle);
    EXPECT_TRUE(ClientPixels(Handle, D(400), D(300)) == ExpectedPicture(Form, scale));
}

// On either side of an edge's device pixels, and outside the client area.
TEST_F(WindowDpi, ReleasesAtDevicePointsReachTheLogicalPixelTheyShow)
{
    const struct {
        int X, Y;
        TScaledProbeForm::TRelease Logical;
    } cases[] = {
        {D(101) - 1, D(110), {100, 110}},
        {D(101), D(110), {101, 110}},
        {D(300) - 1, D(150), {299, 150}},
        {D(300), D(150) - 1, {300, 149}},
        {0, 0, {0, 0}},
        {-1, D(400), {-1, 400}},
    };
    for (const auto& c : cases) {
        Form.Releases.clear();
        SendMessageW(Handle, WM_LBUTTONUP, 0,
                     MAKELPARAM(static_cast<WORD>(c.X), static_cast<WORD>(c.Y)));
        ASSERT_EQ(Form.Releases.size(), 1u);
        EXPECT_EQ(Form.Releases.front(), c.Logical) << "device (" << c.X << "," << c.Y << ")";
    }
}

// Physical screen pixels, as a per-monitor aware program gives them.
TEST_F(WindowDpi, AccessibleLocationsAndHitTestsAreInDevicePixels)
{
    Window->Show();
    const LRESULT result = SendMessageW(Handle, WM_GETOBJECT, 0, OBJID_CLIENT);
    IAccessible* accessible = nullptr;
    ASSERT_TRUE(SUCCEEDED(
        ObjectFromLresult(result, IID_IAccessible, 0, reinterpret_cast<void**>(&accessible))));
    const POINT origin = ClientOrigin();
    LONG left = 0, top = 0, width = 0, height = 0;
    ASSERT_EQ(accessible->accLocation(&left, &top, &width, &height, Child(2)), S_OK);
    EXPECT_EQ(left, origin.x + D(160));
    EXPECT_EQ(top, origin.y + D(120));
    EXPECT_EQ(width, D(210) - D(160));
    EXPECT_EQ(height, D(140) - D(120));

    const struct {
        int X, Y; // device, in the client area
        LONG Id;
    } hits[] = {
        {D(161), D(121), 2},     {D(161) - 1, D(121), 1}, {D(210) - 1, D(140) - 1, 2},
        {D(101) - 1, D(130), 0}, {D(101), D(130), 1},
    };
    for (const auto& h : hits) {
        VARIANT hit;
        VariantInit(&hit);
        ASSERT_EQ(accessible->accHitTest(origin.x + h.X, origin.y + h.Y, &hit), S_OK);
        EXPECT_EQ(hit.vt, VT_I4);
        EXPECT_EQ(hit.lVal, h.Id) << "device (" << h.X << "," << h.Y << ")";
    }
    accessible->Release();
}

// As when the window moves to a monitor of another DPI: the frame the system suggests, a client
// area of the same logical size and the picture at the new scale. Wine's frame keeps the system's
// metrics, so the suggestion is made around the frame the window has.
TEST_F(WindowDpi, ADpiChangeTakesTheSuggestedFrameAndRepaintsAtTheNewScale)
{
    const UINT newDpi = Dpi == 96 ? 192 : 96;
    const TScale scale = TScale::FromDpi(static_cast<int>(newDpi));
    Window->Show();
    UpdateWindow(Handle);
    RECT outer{}, client{};
    GetWindowRect(Handle, &outer);
    GetClientRect(Handle, &client);
    const RECT suggested{50, 40,
                         50 + scale.ToDevice(400) + (outer.right - outer.left) - client.right,
                         40 + scale.ToDevice(300) + (outer.bottom - outer.top) - client.bottom};
    SendMessageW(Handle, WM_DPICHANGED, MAKEWPARAM(newDpi, newDpi),
                 reinterpret_cast<LPARAM>(&suggested));
    UpdateWindow(Handle);
    GetWindowRect(Handle, &outer);
    GetClientRect(Handle, &client);
    EXPECT_EQ(outer.left, 50);
    EXPECT_EQ(outer.top, 40);
    EXPECT_EQ(client.right, scale.ToDevice(400));
    EXPECT_EQ(client.bottom, scale.ToDevice(300));
    EXPECT_EQ(Form.Width, 400);
    EXPECT_EQ(Form.Height, 300);
    EXPECT_EQ(Form.Paints, 2);
    EXPECT_TRUE(ClientPixels(Handle, client.right, client.bottom) == ExpectedPicture(Form, scale));

    Form.Releases.clear();
    SendMessageW(Handle, WM_LBUTTONUP, 0, MAKELPARAM(scale.ToDevice(101), 0));
    ASSERT_EQ(Form.Releases.size(), 1u);
    EXPECT_EQ(Form.Releases.front().X, 101);
}

} // namespace

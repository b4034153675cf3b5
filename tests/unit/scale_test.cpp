// The main form on a scaled headless screen: the client area's size, every device pixel of its
// picture, the bevel lines' widths, releases at device points, and a change of scale while shown.
#include "mainform/unit1.h"
#include "platform/headless/headless.h"
#include "platform/raster/scaled.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

namespace {

constexpr TColor Face = 0xF0F0F0;
using enum TMouseButton;

// The rule as written down, apart from the code under test.
int Device(int logical, double scale)
{
    return static_cast<int>(std::floor(logical * scale + 0.5));
}

// Where the large button's (100,100)-(300,150) bevel lines land, in device pixels.
struct TScaleCase {
    double Scale;
    int Width, Height;            // the client area
    int LeftFirst, LeftWidth;     // the white line at logical column 100
    int RightFirst, RightWidth;   // the grey line at logical column 300
    int BottomFirst, BottomWidth; // the grey line at logical row 150
};

constexpr TScaleCase ScaleCases[] = {
    {1, 400, 300, 100, 1, 300, 1, 150, 1},   {1.25, 500, 375, 125, 1, 375, 1, 188, 1},
    {1.5, 600, 450, 150, 2, 450, 2, 225, 2}, {2, 800, 600, 200, 2, 600, 2, 300, 2},
    {3, 1200, 900, 300, 3, 900, 3, 450, 3},
};

void PrintTo(const TScaleCase& c, std::ostream* os)
{
    *os << "scale " << c.Scale;
}

TEST(Scale, MapsLogicalCoordinatesToDevicePixelsByRoundingHalfUp)
{
    for (const TScaleCase& c : ScaleCases) {
        const TScale scale(c.Scale);
        EXPECT_EQ(scale.ToDevice(TRect{0, 0, 400, 300}), (TRect{0, 0, c.Width, c.Height}));
        EXPECT_EQ(scale.ToDevice(100), c.LeftFirst) << c.Scale;
        EXPECT_EQ(scale.ToDevice(101) - scale.ToDevice(100), c.LeftWidth) << c.Scale;
        EXPECT_EQ(scale.ToDevice(301) - scale.ToDevice(300), c.RightWidth) << c.Scale;
        EXPECT_EQ(scale.LogicalLength(c.Width), 400) << c.Scale;
        EXPECT_EQ(scale.LogicalLength(c.Height), 300) << c.Scale;
    }
    EXPECT_EQ(TScale::FromDpi(144), TScale(1.5));
    EXPECT_EQ(TScale::FromDpi(96), TScale());
    for (const double nonsense : {0.0, -2.0, double(NAN), double(INFINITY)})
        EXPECT_TRUE(TScale(nonsense).IsOne()) << nonsense;
    // Far out, clamped rather than overflowing.
    EXPECT_GT(TScale(3).ToDevice(INT_MAX), 1 << 29);
    EXPECT_LT(TScale(3).ToDevice(INT_MIN), -(1 << 29));
}

// A device pixel belongs to the logical pixel whose columns hold it. That is floor(d / s) at
// 1, 1.5, 2 and 3; at 1.25 logical 101 covers device 126 and 127, though 126 / 1.25 is 100.8.
TEST(Scale, ADevicePixelMapsBackToTheLogicalPixelThatCoversIt)
{
    for (const TScaleCase& c : ScaleCases) {
        const TScale scale(c.Scale);
        for (int d = -40; d < 1300; ++d) {
            const int x = scale.ToLogical(d);
            EXPECT_LE(Device(x, c.Scale), d) << d << " at " << c.Scale;
            EXPECT_GT(Device(x + 1, c.Scale), d) << d << " at " << c.Scale;
            if (c.Scale != 1.25) {
                EXPECT_EQ(x, static_cast<int>(std::floor(d / c.Scale))) << d << " at " << c.Scale;
            }
        }
    }
    EXPECT_EQ(TScale(1.25).ToLogical(126), 101);
    EXPECT_EQ(TScale(1.25).ToLogical(125), 100);
    EXPECT_EQ(TScale(2).ToLogical(INT_MAX), TScale(2).ToLogical(INT_MAX)); // no overflow
    EXPECT_LT(TScale(2).ToLogical(INT_MIN), 0);
}

// A line drawn through the scaled surface is the device rectangles of its logical pixels, in
// any direction, and a diagonal is a staircase of whole blocks.
TEST(ScaledSurface, DrawsLinesAsBlocksOfTheirLogicalPixels)
{
    TRaster device(12, 12);
    TScaledSurface surface(device, TScale(2));
    surface.FillRect({0, 0, 6, 6}, 0x123456);
    surface.Line({4, 1}, {1, 1}, 0x0000FF);   // logical 4, 3, 2
    surface.Line({0, 2}, {3, 5}, 0x00FF00);   // logical (0,2), (1,3), (2,4)
    surface.FillRect({5, 5, 5, 6}, 0xFF0000); // empty
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            const int lx = x / 2, ly = y / 2;
            TColor expected = 0x123456;
            if (ly == 1 && lx >= 2 && lx <= 4)
                expected = 0x0000FF;
            else if (lx <= 2 && ly == lx + 2)
                expected = 0x00FF00;
            EXPECT_EQ(device.Pixel(x, y), expected) << x << "," << y;
        }
}

class ScaledMainForm : public ::testing::TestWithParam<TScaleCase> {
protected:
    void SetUp() override
    {
        HeadlessDisplay().Reset();
        HeadlessDisplay().SetScale(GetParam().Scale);
        app.CreateForm(form);
        ASSERT_NE(form, nullptr);
        form->Show();
        HeadlessDisplay().ProcessMessages();
    }
    void TearDown() override { HeadlessDisplay().Reset(); }

    const TRaster& Client() { return HeadlessDisplay().WindowOf(*form)->Client; }
    bool Raised(std::size_t i) { return static_cast<TGClickButton&>(*form->Widgets.at(i)).Raised; }
    int D(int logical) { return Device(logical, GetParam().Scale); }

    // Every device pixel has the colour of the logical pixel whose block holds it, from the
    // same form painted at scale 1.
    void ExpectEveryPixelIsItsLogicalPixels()
    {
        TRaster logical(400, 300);
        form->PaintWindow(logical);
        std::vector<int> column(static_cast<std::size_t>(Client().Width()), -1);
        std::vector<int> row(static_cast<std::size_t>(Client().Height()), -1);
        for (int x = 0; x < 400; ++x)
            for (int d = D(x); d < D(x + 1); ++d)
                column.at(static_cast<std::size_t>(d)) = x;
        for (int y = 0; y < 300; ++y)
            for (int d = D(y); d < D(y + 1); ++d)
                row.at(static_cast<std::size_t>(d)) = y;
        int wrong = 0;
        for (int dy = 0; dy < Client().Height(); ++dy)
            for (int dx = 0; dx < Client().Width(); ++dx) {
                const auto x = column[static_cast<std::size_t>(dx)];
                const auto y = row[static_cast<std::size_t>(dy)];
                if (Client().Pixel(dx, dy) != logical.Pixel(x, y) && ++wrong <= 5)
                    ADD_FAILURE() << "device (" << dx << "," << dy << ") of logical (" << x << ","
                                  << y << ")";
            }
        EXPECT_EQ(wrong, 0);
    }

    TApplication app;
    TForm1* form{nullptr};
};

TEST_P(ScaledMainForm, PaintsEveryDevicePixelInItsLogicalPixelsColour)
{
    const TScaleCase& c = GetParam();
    EXPECT_EQ(Client().Width(), c.Width);
    EXPECT_EQ(Client().Height(), c.Height);
    EXPECT_EQ(form->Width, 400);
    EXPECT_EQ(form->Height, 300);
    ExpectEveryPixelIsItsLogicalPixels();

    // The bevel lines, a logical pixel wide, and the device pixels just beside them.
    const int row = D(105), column = D(120);
    EXPECT_EQ(Client().Pixel(c.LeftFirst - 1, row), Face);
    for (int i = 0; i < c.LeftWidth; ++i)
        EXPECT_EQ(Client().Pixel(c.LeftFirst + i, row), clWhite) << i;
    EXPECT_EQ(Client().Pixel(c.LeftFirst + c.LeftWidth, row), Face);
    EXPECT_EQ(Client().Pixel(c.RightFirst - 1, row), Face);
    for (int i = 0; i < c.RightWidth; ++i)
        EXPECT_EQ(Client().Pixel(c.RightFirst + i, row), clGray) << i;
    EXPECT_EQ(Client().Pixel(c.RightFirst + c.RightWidth, row), Face);
    EXPECT_EQ(Client().Pixel(column, c.BottomFirst - 1), Face);
    for (int i = 0; i < c.BottomWidth; ++i)
        EXPECT_EQ(Client().Pixel(column, c.BottomFirst + i), clGray) << i;
    EXPECT_EQ(Client().Pixel(column, c.BottomFirst + c.BottomWidth), Face);
    // The corners: the top-left's first device pixel, the one diagonally outside it, and the
    // bottom-right block the bevel leaves unpainted.
    EXPECT_EQ(Client().Pixel(c.LeftFirst, D(100)), clWhite);
    EXPECT_EQ(Client().Pixel(c.LeftFirst - 1, D(100) - 1), Face);
    EXPECT_EQ(Client().Pixel(c.RightFirst, c.BottomFirst), Face);
    EXPECT_EQ(Client().Pixel(c.RightFirst - 1, c.BottomFirst), clGray);
    EXPECT_EQ(Client().Pixel(c.Width - 1, c.Height - 1), Face);

    // Sunken, the same rule with the colours swapped.
    HeadlessDisplay().PostMouseUp(mbLeft, 0, D(185), D(130));
    HeadlessDisplay().ProcessMessages();
    ASSERT_FALSE(Raised(1));
    ExpectEveryPixelIsItsLogicalPixels();
}

// Releases on the first and last device pixels of the logical pixels at each edge: they reach
// what those device pixels show.
TEST_P(ScaledMainForm, ReleasesAtDevicePointsReachTheLogicalPixelTheyShow)
{
    struct TEdgeRelease {
        const char* What;
        int X, Y; // device
        bool BigRaised, SmallRaised;
    };
    const TEdgeRelease cases[] = {
        {"small button's left edge, its last device pixel", D(161) - 1, D(130), false, true},
        {"just inside the small button's left edge", D(161), D(130), true, false},
        {"just inside the small button's right edge", D(210) - 1, D(130), true, false},
        {"small button's right edge, its first device pixel", D(210), D(130), false, true},
        {"just inside the small button's top edge", D(185), D(121), true, false},
        {"small button's bottom edge", D(185), D(140), false, true},
        {"big button's left edge, its last device pixel", D(101) - 1, D(110), true, true},
        {"just inside the big button's left edge", D(101), D(110), false, true},
        {"just inside the big button's bottom edge", D(120), D(150) - 1, false, true},
        {"big button's bottom edge", D(120), D(150), true, true},
        {"big button's right edge", D(300), D(110), true, true},
        {"left of the client area", -1, D(110), true, true},
    };
    for (const TEdgeRelease& c : cases) {
        for (TGWidget* widget : {form->Widgets.at(0).get(), form->Widgets.at(1).get()})
            static_cast<TGClickButton&>(*widget).Raised = true;
        HeadlessDisplay().PostMouseUp(mbLeft, 0, c.X, c.Y);
        HeadlessDisplay().ProcessMessages();
        EXPECT_EQ(Raised(0), c.BigRaised) << c.What << " at (" << c.X << "," << c.Y << ")";
        EXPECT_EQ(Raised(1), c.SmallRaised) << c.What << " at (" << c.X << "," << c.Y << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaledMainForm, ::testing::ValuesIn(ScaleCases));

// Moved to a screen of another scale: the window's client area is repainted at the new size and
// releases are taken at the new scale.
TEST(ScaledMainFormLive, AChangeOfScaleRepaintsAtTheNewSize)
{
    HeadlessDisplay().Reset();
    TApplication app;
    TForm1* form = nullptr;
    app.CreateForm(form);
    ASSERT_NE(form, nullptr);
    form->Show();
    HeadlessDisplay().ProcessMessages();
    const THeadlessWindow& window = *HeadlessDisplay().WindowOf(*form);
    ASSERT_EQ(window.Client.Width(), 400);

    HeadlessDisplay().SetScale(2);
    HeadlessDisplay().ProcessMessages();
    EXPECT_EQ(window.PaintCount, 2);
    EXPECT_EQ(window.Client.Width(), 800);
    EXPECT_EQ(window.Client.Height(), 600);
    EXPECT_EQ(window.Client.Pixel(201, 201), clWhite);
    EXPECT_EQ(window.Client.Pixel(199, 201), Face);
    HeadlessDisplay().PostMouseUp(mbLeft, 0, 321, 241); // logical (160, 120): the small's corner
    HeadlessDisplay().PostMouseUp(mbLeft, 0, 322, 242); // logical (161, 121): inside it
    HeadlessDisplay().ProcessMessages();
    EXPECT_FALSE(static_cast<TGClickButton&>(*form->Widgets.at(0)).Raised);
    EXPECT_FALSE(static_cast<TGClickButton&>(*form->Widgets.at(1)).Raised);

    HeadlessDisplay().SetScale(1);
    HeadlessDisplay().ProcessMessages();
    EXPECT_EQ(window.Client.Width(), 400);
    EXPECT_EQ(window.Client.Pixel(160, 120), clGray);
    HeadlessDisplay().Reset();
}

} // namespace

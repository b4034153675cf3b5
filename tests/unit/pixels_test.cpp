// The raster's pixel rules and the toggle button's bevel, pixel by pixel.
#include "platform/raster/raster.h"
#include "widgets/gwidgets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace {

// Draws into small in-memory rasters and reads single pixels back, so an error of one column or
// row fails at a known coordinate. TPaintedRaster supplies a raster filled with Background and
// joined to a canvas, which lets a test tell an untouched pixel from a drawn one. The tests of
// changed rectangles depend on call order: TakeChanged reports against the picture at its previous
// call, so setup drawing is taken first. The button tests either paint through the canvas and
// compare the points in BevelCases, or click on a canvas with no surface to check state and
// events.
constexpr TColor Background = 0x123456;
constexpr TColor Face = 0xF0F0F0; // clBtnFace in the raster's default table

class TPaintedRaster {
public:
    TPaintedRaster(int width, int height) : Raster(width, height)
    {
        // This fill counts as a change, so the first TakeChanged of a test covers the whole
        // raster.
        Raster.FillRect({0, 0, width, height}, Background);
        Canvas.Attach(&Raster);
    }
    // Detaches while both members are still alive, since this body runs before either is
    // destroyed.
    ~TPaintedRaster() { Canvas.Attach(nullptr); }
    // Declared before Canvas so that it is built first and destroyed last, as the canvas draws
    // into it.
    TRaster Raster;
    TCanvas Canvas;
};

TEST(Raster, FillRectCoversLeftTopAndLeavesOutRightColumnAndBottomRow)
{
    TPaintedRaster r(8, 8);
    r.Raster.FillRect({2, 3, 5, 6}, 0x0000FF);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Right and bottom are exclusive: {2, 3, 5, 6} covers columns 2 to 4 and rows 3 to 5,
            // nine pixels.
            const bool inside = x >= 2 && x < 5 && y >= 3 && y < 6;
            EXPECT_EQ(r.Raster.Pixel(x, y), inside ? 0x0000FFu : Background) << x << "," << y;
        }
}

TEST(Raster, ClipsFillsAndLinesAtTheEdges)
{
    TPaintedRaster r(4, 4);
    r.Raster.FillRect({-100, -100, 2, 1}, 0x0000FF);
    // Starts on the last pixel and reaches INT_MAX, so clipping has to leave exactly (3,3) without
    // overflowing.
    r.Raster.FillRect({3, 3, INT_MAX, INT_MAX}, 0x00FF00);
    r.Raster.FillRect({3, 0, 1, 4}, 0xFF0000); // inverted: empty
    r.Raster.Line({-5, 2}, {10, 2}, 0x00FFFF);
    EXPECT_EQ(r.Raster.Pixel(0, 0), 0x0000FFu);
    EXPECT_EQ(r.Raster.Pixel(1, 0), 0x0000FFu);
    // Column 2 is the first one past the blue-free fill of columns 0 and 1. It would also change
    // if the inverted rectangle had its sides swapped, as that would cover columns 1 and 2.
    EXPECT_EQ(r.Raster.Pixel(2, 0), Background);
    EXPECT_EQ(r.Raster.Pixel(0, 1), Background);
    EXPECT_EQ(r.Raster.Pixel(3, 3), 0x00FF00u);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(r.Raster.Pixel(x, 2), 0x00FFFFu);
    // A read outside the raster gives 0, which differs from Background and so cannot pass for an
    // untouched pixel.
    EXPECT_EQ(r.Raster.Pixel(-1, 0), 0u);
    EXPECT_EQ(r.Raster.Pixel(4, 0), 0u);
}

struct TLineCase {
    TPoint From, To;
    std::vector<TPoint> Lit;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TLineCase; it makes a failing case print its end points.
void PrintTo(const TLineCase& c, std::ostream* os)
{
    *os << "(" << c.From.X << "," << c.From.Y << ") to (" << c.To.X << "," << c.To.Y << ")";
}

class RasterLine : public ::testing::TestWithParam<TLineCase> {};

TEST_P(RasterLine, LightsItsPixelsAndLeavesOutTheEndPoint)
{
    const TLineCase& c = GetParam();
    TPaintedRaster r(8, 8);
    r.Raster.Line(c.From, c.To, 0x0000FF);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Pixels missing from Lit must still be Background, so a surplus pixel fails just as a
            // missing one does.
            const bool lit = std::ranges::find(c.Lit, TPoint{x, y}) != c.Lit.end();
            EXPECT_EQ(r.Raster.Pixel(x, y), lit ? 0x0000FFu : Background) << x << "," << y;
        }
}

// Direction matters because the start is lit and the end is not: (1,2) to (4,2) lights columns 1,
// 2, 3, while the way back lights 4, 3, 2. Equal end points light nothing.
INSTANTIATE_TEST_SUITE_P(AxisAligned, RasterLine,
                         ::testing::Values(TLineCase{{1, 2}, {4, 2}, {{1, 2}, {2, 2}, {3, 2}}},
                                           TLineCase{{4, 2}, {1, 2}, {{4, 2}, {3, 2}, {2, 2}}},
                                           TLineCase{{3, 1}, {3, 4}, {{3, 1}, {3, 2}, {3, 3}}},
                                           TLineCase{{3, 4}, {3, 1}, {{3, 4}, {3, 3}, {3, 2}}},
                                           TLineCase{{5, 5}, {5, 5}, {}},
                                           TLineCase{{1, 1}, {4, 4}, {{1, 1}, {2, 2}, {3, 3}}}));

TEST(Raster, ResolvesSystemColoursWhenDrawing)
{
    TSystemColors table = DefaultSystemColors();
    // Entry 15 is the one clBtnFace resolves to, as the first pixel below shows.
    table[15] = 0x010203;
    TRaster raster(2, 1, table);
    raster.FillRect({0, 0, 1, 1}, clBtnFace);
    raster.FillRect({1, 0, 2, 1}, 0xFF808080); // stray high bits of an ordinary colour
    EXPECT_EQ(raster.Pixel(0, 0), 0x010203u);
    // The expected value comes from Resolve on a raster with the default table, so this checks
    // that drawing and Resolve agree and that the altered table does not matter here.
    EXPECT_EQ(raster.Pixel(1, 0), TRaster(1, 1).Resolve(0xFF808080));
    EXPECT_EQ(TRaster(1, 1).Resolve(clBtnFace), Face);
}

// A display server's memory: rows wider than the raster, in the server's channel order.
TEST(Raster, DrawsIntoMemoryOfAnothersInItsChannelOrder)
{
    for (const bool rgb : {true, false}) {
        constexpr std::size_t Stride = 6;
        constexpr std::uint32_t Padding = 0xDEADBEEF;
        // Each row has four pixels of picture and two of padding.
        std::vector<std::uint32_t> memory(Stride * 3, Padding);
        TRaster raster(4, 3, TPixelMemory{memory.data(), Stride, rgb});
        // The reference picture: the same calls on a raster that owns its memory.
        TRaster own(4, 3);
        for (TRaster* r : {&raster, &own}) {
            r->FillRect({-1, -1, 10, 10}, Background);
            r->FillRect({1, 1, 3, 2}, 0x0000FF); // red
            r->Line({0, 2}, {9, 2}, clBtnFace);
        }
        // Pixels gives colours in TColor order whatever the memory's order, so the two pictures
        // compare equal in both passes.
        EXPECT_EQ(raster.Pixels(), own.Pixels()) << (rgb ? "RGB" : "BGR");
        EXPECT_EQ(raster.Pixel(1, 1), 0x0000FFu);
        // Index 7 is pixel (1,1). Red sits in the low byte of a TColor and moves to the high one
        // of the three when rgb is set, just as 0x123456 becomes 0x563412.
        EXPECT_EQ(memory[Stride + 1], rgb ? 0xFF0000u : 0x0000FFu);
        EXPECT_EQ(memory[0], rgb ? 0x563412u : Background);
        // The fill and the line both run past column 3, so clipping to the stride instead of the
        // width would overwrite these words.
        for (std::size_t y = 0; y < 3; ++y)
            for (std::size_t x = 4; x < Stride; ++x)
                EXPECT_EQ(memory[y * Stride + x], Padding) << "padding at " << x << "," << y;
    }
}

TEST(Canvas, DrawsNothingWithoutASurfaceButKeepsThePenPosition)
{
    TCanvas canvas;
    canvas.FillRect(0, 0, 10, 10);
    canvas.MoveTo(3, 4);
    canvas.LineTo(7, 9);
    EXPECT_EQ(canvas.PenPos(), (TPoint{7, 9}));
    EXPECT_FALSE(canvas.HandleAllocated());
}

// Pixel checks of one button at L=2, T=3, W=10, H=5 on a background that is no button colour.
struct TBevelCase {
    const char* What;
    int X, Y;
    TColor Raised, Sunken;
};

// R is 12 and B is 8, the first column and row past the fill. The right and bottom bevel lines lie
// on them, so the painted area is one pixel wider and taller than W by H.
constexpr int L = 2, T = 3, W = 10, H = 5, R = L + W, B = T + H;
constexpr TBevelCase BevelCases[] = {
    {"top-left corner", L, T, clWhite, clGray},
    {"left edge", L, T + 2, clWhite, clGray},
    {"last pixel of the left edge", L, B - 1, clWhite, clGray},
    {"top edge", L + 4, T, clWhite, clGray},
    {"last pixel of the top edge", R - 1, T, clWhite, clGray},
    {"right edge, one column outside the fill", R, T + 2, clGray, clWhite},
    {"top-right corner", R, T, clGray, clWhite},
    {"bottom edge, one row below the fill", L + 4, B, clGray, clWhite},
    {"bottom-left corner", L, B, clGray, clWhite},
    {"bottom-right corner is not painted", R, B, Background, Background},
    {"face", L + 1, T + 1, Face, Face},
    {"last face pixel", R - 1, B - 1, Face, Face},
    {"left of the button", L - 1, T + 2, Background, Background},
    {"above the button", L + 2, T - 1, Background, Background},
    {"right of the right edge", R + 1, T + 2, Background, Background},
    {"below the bottom edge", L + 2, B + 1, Background, Background},
};

// A fill passes over pixels that already hold its colour many at a time: a lone pixel of another
// colour is found wherever it lies, at the start or end of such a run, or in the fill's last few
// pixels, and one just outside the fill is left alone.
TEST(Raster, AFillOverItsOwnColourFindsEachPixelThatDiffers)
{
    constexpr int Width = 40, Left = 3;
    // Counted from Left, 18 and 19 are offsets 15 and 16, and 34 and 35 are offsets 31 and 32,
    // either side of multiples of 16. 38 and 39 are the last two pixels.
    for (const int x : {3, 18, 19, 34, 35, 38, 39}) {
        TPaintedRaster r(Width, 2);
        r.Raster.FillRect({2, 1, 3, 2}, 0x0000FF); // just left of the fill: stays
        r.Raster.FillRect({x, 1, x + 1, 2}, 0x00FF00);
        // Discards the setup's changes, which would otherwise widen the rectangle checked below to
        // the whole raster.
        r.Raster.TakeChanged();
        r.Raster.FillRect({Left, 0, Width, 2}, Background);
        EXPECT_EQ(r.Raster.Pixel(x, 1), Background) << x;
        EXPECT_EQ(r.Raster.Pixel(2, 1), 0x0000FFu) << x;
        EXPECT_EQ(r.Raster.TakeChanged(), (TRect{x, 1, x + 1, 2})) << x;
    }
}

// What a back end sends its server: the pixels a paint of the whole window changed, not the
// window.
TEST(Raster, NotesTheRectangleThatDrawingChanged)
{
    TPaintedRaster r(16, 12);
    EXPECT_EQ(r.Raster.TakeChanged(), (TRect{0, 0, 16, 12})) << "the first paint";
    TGClickButton button(r.Canvas, T, L, W, H);
    const auto paintWhole = [&] {
        r.Raster.FillRect({0, 0, 16, 12}, Background);
        button.Paint();
    };
    paintWhole();
    // The sides are exclusive, hence the + 1 to take in column R and row B: {2, 3, 13, 9}.
    EXPECT_EQ(r.Raster.TakeChanged(), (TRect{L, T, R + 1, B + 1})) << "the button appears";
    paintWhole();
    // The background fill wiped the button and Paint put it back, so pixels did change in between.
    // Only the net difference since the last TakeChanged counts.
    EXPECT_EQ(r.Raster.TakeChanged(), TRect{}) << "the same picture again";
    button.MouseUp(L + 1, T + 1);
    paintWhole();
    // The four bevel lines swap colours; the face stays.
    EXPECT_EQ(r.Raster.TakeChanged(), (TRect{L, T, R + 1, B + 1})) << "a flip";
    r.Raster.Line({3, 10}, {6, 10}, 0x00FF00);
    // If this fill counted, the rectangle would stretch back to (0,0).
    r.Raster.FillRect({0, 0, 1, 1}, Background);
    EXPECT_EQ(r.Raster.TakeChanged(), (TRect{3, 10, 6, 11})) << "a line; a fill of what is there";

    // Memory that already holds a picture counts as the raster's.
    std::vector<std::uint32_t> memory(4, 0x563412);
    // In RGB order the stored 0x563412 is Background, so the fill below changes nothing and only
    // the line's single pixel (1,1) is reported.
    TRaster shown(2, 2, TPixelMemory{memory.data(), 2, true});
    shown.FillRect({0, 0, 2, 2}, Background);
    shown.Line({1, 1}, {1, 2}, 0x0000FF);
    EXPECT_EQ(shown.TakeChanged(), (TRect{1, 1, 2, 2}));
}

TEST(ClickButton, PaintsRaisedThenSunkenThenRaisedAgain)
{
    for (int clicks = 0; clicks < 3; ++clicks) {
        TPaintedRaster r(16, 12);
        // A new button and raster for each count, so the picture comes from the state after 0, 1
        // or 2 flips and not from an earlier paint.
        TGClickButton button(r.Canvas, T, L, W, H);
        for (int i = 0; i < clicks; ++i)
            button.MouseUp(L + 1, T + 1);
        button.Paint();
        const bool raised = clicks % 2 == 0;
        EXPECT_EQ(button.Raised, raised);
        for (const TBevelCase& c : BevelCases)
            EXPECT_EQ(r.Raster.Pixel(c.X, c.Y), raised ? c.Raised : c.Sunken)
                << c.What << " after " << clicks << " clicks";
    }
}

TEST(ClickButton, ConstructorTakesTopBeforeLeftAndStartsRaisedWithNoClickEvent)
{
    TCanvas canvas;
    // Four different values, so that any two swapped arguments fail.
    TGClickButton button(canvas, 1, 2, 3, 4);
    EXPECT_EQ(button.Top, 1);
    EXPECT_EQ(button.Left, 2);
    EXPECT_EQ(button.Width, 3);
    EXPECT_EQ(button.Height, 4);
    EXPECT_TRUE(button.Raised);
    EXPECT_FALSE(button.OnClick);
    EXPECT_EQ(&button.Canvas, &canvas);
}

class TClickProbe : public TObject {
public:
    void Clicked(TObject* sender)
    {
        Sender = sender;
        RaisedWhenCalled = static_cast<TGClickButton*>(sender)->Raised;
        ++Calls;
    }
    TObject* Sender{nullptr};
    // Starts true, so the test's check for false fails if the handler never ran or ran before the
    // flip.
    bool RaisedWhenCalled{true};
    int Calls{0};
};

TEST(ClickButton, FiresOnClickAfterTheFlipWithItselfAsSender)
{
    TCanvas canvas;
    TGClickButton button(canvas, 0, 0, 10, 10);
    TClickProbe probe;
    button.OnClick = TNotifyEvent(&probe, &TClickProbe::Clicked);
    button.MouseUp(5, 5);
    EXPECT_EQ(probe.Calls, 1);
    EXPECT_EQ(probe.Sender, &button);
    EXPECT_FALSE(probe.RaisedWhenCalled);
}

TEST(ClickButton, FlipsWithoutOnClick)
{
    TCanvas canvas;
    TGClickButton button(canvas, 0, 0, 10, 10);
    button.MouseUp(5, 5);
    EXPECT_FALSE(button.Raised);
}

} // namespace

// GDI against the raster: the same drawing calls must light the same pixels, and
// painting must not use up GDI objects. Memory device contexts only, so no display is needed.
#include "memory_bitmap.h"
#include "platform/raster/raster.h"
#include "platform/win32/gdi.h"
#include "widgets/gwidgets.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The three bytes differ from one another, so red and blue swapped on one side only would show up
// as a difference.
constexpr TColor Background = 0x123456;

using TDrawing = std::function<void(TCanvasSurface&)>;

// Draws on the raster and on GDI, both first cleared to Background, and describes the pixels
// in which they differ; empty when they agree.
std::string Differences(int width, int height, const TDrawing& draw)
{
    TRaster raster(width, height, SystemColorsNow());
    TMemoryBitmap bitmap(width, height);
    if (!bitmap.Valid())
        return "cannot make a memory bitmap";
    // The cache is declared before the surface and so outlives it. The inner block ends the
    // surface before the pixels are compared, and the cache then goes while the bitmap's DC still
    // exists.
    TGdiObjectCache objects;
    {
        TGdiSurface gdi(bitmap.DC(), objects);
        for (TCanvasSurface* surface :
             {static_cast<TCanvasSurface*>(&raster), static_cast<TCanvasSurface*>(&gdi)}) {
            surface->FillRect({0, 0, width, height}, Background);
            draw(*surface);
        }
    }
    std::ostringstream out;
    out << std::hex;
    int count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (bitmap.Pixel(x, y) != raster.Pixel(x, y) && ++count <= 8)
                out << std::dec << " (" << x << "," << y << ")" << std::hex
                    << " gdi=" << bitmap.Pixel(x, y) << " raster=" << raster.Pixel(x, y);
    if (count > 8)
        out << std::dec << " and " << count - 8 << " more";
    return out.str();
}

TDrawing DrawLine(TPoint from, TPoint to, TColor color = 0x0000FF)
{
    // Captures by value, because the returned function runs after these parameters are gone.
    return [=](TCanvasSurface& surface) { surface.Line(from, to, color); };
}

TEST(GdiVsRaster, ClickButtonsOfTheMainFormInEveryState)
{
    // Bit 0 of the state clears Raised on the outer button and bit 1 on the inner one, so state 2
    // paints the outer raised and the inner not.
    for (int state = 0; state < 4; ++state) {
        const auto paint = [state](TCanvasSurface& surface) {
            // A new canvas and new buttons for each surface, so nothing set while painting the
            // raster carries over to GDI.
            TCanvas canvas;
            canvas.Attach(&surface);
            TGClickButton outer(canvas, 100, 100, 200, 50);
            TGClickButton inner(canvas, 120, 160, 50, 20);
            outer.Raised = (state & 1) == 0;
            inner.Raised = (state & 2) == 0;
            canvas.Brush.Color = clBtnFace;
            canvas.FillRect(0, 0, 400, 300);
            outer.Paint();
            inner.Paint();
            canvas.Attach(nullptr);
        };
        EXPECT_EQ(Differences(400, 300, paint), "") << "state " << state;
    }

    // The face is the system's colour, not the raster's fixed default.
    TMemoryBitmap bitmap(4, 4);
    TGdiObjectCache objects;
    {
        TGdiSurface gdi(bitmap.DC(), objects);
        TCanvas canvas;
        canvas.Attach(&gdi);
        TGClickButton(canvas, 0, 0, 3, 3).Paint();
        canvas.Attach(nullptr);
    }
    EXPECT_EQ(bitmap.Pixel(1, 1), GetSysColor(COLOR_BTNFACE));
}

TEST(GdiVsRaster, ClickButtonsCutByTheSurfaceEdges)
{
    const auto paint = [](TCanvasSurface& surface) {
        TCanvas canvas;
        canvas.Attach(&surface);
        TGClickButton topLeft(canvas, -3, -5, 20, 10);
        TGClickButton bottomRight(canvas, 15, 25, 20, 10);
        bottomRight.Raised = false;
        topLeft.Paint();
        bottomRight.Paint();
        canvas.Attach(nullptr);
    };
    EXPECT_EQ(Differences(32, 24, paint), "");
}

TEST(GdiVsRaster, Fills)
{
    struct TCase {
        TRect Rect;
        TColor Color;
    };
    const TCase cases[] = {
        {{2, 3, 7, 9}, 0x0000FF},
        {{7, 3, 2, 9}, 0x0000FF},                         // inverted horizontally: empty
        {{2, 9, 7, 3}, 0x0000FF},                         // inverted vertically: empty
        {{4, 4, 4, 8}, 0x0000FF},                         // zero width
        {{-5, -5, 3, 2}, 0x00FF00},                       // over the top-left corner
        {{10, 12, 30, 30}, 0x00FF00},                     // over the bottom-right corner
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 0xFF0000}, // everything
        {{20, 2, 40, 5}, 0xFF0000},                       // wholly outside
        {{1, 1, 6, 6}, clBtnFace},
        {{1, 1, 6, 6}, 0x7F808080}, // stray high bits of an ordinary colour
    };
    // Each case starts from a freshly cleared pair of surfaces, so an empty rectangle passes only
    // if both sides leave the background equally untouched.
    for (const TCase& c : cases) {
        const auto fill = [&](TCanvasSurface& surface) { surface.FillRect(c.Rect, c.Color); };
        EXPECT_EQ(Differences(16, 14, fill), "")
            << "fill " << c.Rect.Left << "," << c.Rect.Top << " to " << c.Rect.Right << ","
            << c.Rect.Bottom << " colour " << std::hex << c.Color;
    }
}

// Every slope a line can have up to a run of 9, both ways round: the eight octants, the axes,
// the exact diagonals and the ties between two pixels of the minor axis.
TEST(GdiVsRaster, LinesInEveryDirection)
{
    // With a radius of at most 9 the coordinates run from 3 to 21, inside the 25 by 25 surface, so
    // clipping plays no part here.
    constexpr int Centre = 12;
    // The four offsets walk the border of a square around the centre. Radius 4 with offset (4,2)
    // gives a tie: one step along x the exact y is 12.5, and both sides must pick the same pixel.
    for (const int radius : {1, 2, 4, 9})
        for (int i = -radius; i <= radius; ++i)
            for (const TPoint offset :
                 {TPoint{i, -radius}, TPoint{i, radius}, TPoint{-radius, i}, TPoint{radius, i}}) {
                const TPoint centre{Centre, Centre};
                const TPoint end{Centre + offset.X, Centre + offset.Y};
                EXPECT_EQ(Differences(25, 25, DrawLine(centre, end)), "")
                    << "line from the centre by " << offset.X << "," << offset.Y;
                // The reverse direction is a case of its own: the end point is not drawn, so the
                // other end is missing, and ties may round the other way.
                EXPECT_EQ(Differences(25, 25, DrawLine(end, centre)), "")
                    << "line to the centre from " << offset.X << "," << offset.Y;
            }
    EXPECT_EQ(Differences(8, 8, DrawLine({3, 3}, {3, 3})), "") << "a line to its own start";
}

TEST(GdiVsRaster, LinesCutByTheSurfaceEdges)
{
    const struct {
        TPoint From, To;
    } cases[] = {
        {{-7, -3}, {30, 12}}, {{30, 12}, {-7, -3}}, {{5, -20}, {9, 40}}, {{9, 40}, {5, -20}},
        {{-4, 8}, {6, 8}},    {{8, 20}, {8, 4}},    {{15, 0}, {0, 15}},  {{-3, 18}, {18, -3}},
        {{2, 2}, {2, -9}},    {{20, 20}, {40, 41}},
    };
    // A cut line must light the pixels the whole line would. The first case crosses x = 0 at y =
    // -3 + 7 * 15 / 37, about -0.16, so restarting from a rounded entry point could shift later
    // pixels.
    for (const auto& c : cases)
        EXPECT_EQ(Differences(16, 16, DrawLine(c.From, c.To, clBtnFace)), "")
            << "line " << c.From.X << "," << c.From.Y << " to " << c.To.X << "," << c.To.Y;
}

TEST(GdiObjectCache, KeepsOneObjectPerColourAndDeletesWhatItDrops)
{
    std::vector<HGDIOBJ> pens;
    {
        TGdiObjectCache objects;
        const HBRUSH brush = objects.Brush(RGB(1, 2, 3));
        EXPECT_EQ(objects.Brush(RGB(1, 2, 3)), brush);
        EXPECT_EQ(GetObjectType(brush), static_cast<DWORD>(OBJ_BRUSH));

        for (COLORREF c = 0; c < TGdiObjectCache::Capacity; ++c)
            pens.push_back(objects.Pen(c));
        // Asking again returns the same pen but does not make it younger: the next new colour
        // still drops this one, so age counts from creation, not from last use.
        EXPECT_EQ(objects.Pen(0), pens.front());
        // The one brush comes on top of a full set of pens, so brushes take no room from pens.
        EXPECT_EQ(objects.Count(), 1 + TGdiObjectCache::Capacity);

        pens.push_back(objects.Pen(0xFFFFFF)); // one too many: the oldest goes
        EXPECT_EQ(objects.Count(), 1 + TGdiObjectCache::Capacity);
        // GetObjectType returns 0 for a handle that no longer names an object, which shows the pen
        // was deleted and not just forgotten.
        EXPECT_EQ(GetObjectType(pens.front()), 0u);
        EXPECT_EQ(GetObjectType(pens.back()), static_cast<DWORD>(OBJ_PEN));
        // The brush joins the list so that the loop after the cache's end checks it too.
        pens.push_back(brush);
    }
    for (HGDIOBJ object : pens)
        EXPECT_EQ(GetObjectType(object), 0u) << "left behind by the cache";
}

TEST(GdiSurface, PaintsInCopyModeWithManyColoursAndPutsTheDcBack)
{
    TMemoryBitmap bitmap(40, 4);
    // A mode other than the default makes two things visible: lines drawn without switching to
    // copy mode would come out mixed with the background, and a mode not put back would fail the
    // last check.
    SetROP2(bitmap.DC(), R2_XORPEN);
    const HGDIOBJ ownPen = GetCurrentObject(bitmap.DC(), OBJ_PEN);
    TGdiObjectCache objects;
    {
        TGdiSurface gdi(bitmap.DC(), objects);
        gdi.FillRect({0, 0, 40, 4}, Background);
        // More colours than the cache keeps, so it drops pens between lines.
        for (int x = 0; x < 40; ++x)
            gdi.Line({x, 1}, {x, 3}, static_cast<TColor>(0x010203 * (x + 1)));
    }
    for (int x = 0; x < 40; ++x) {
        EXPECT_EQ(bitmap.Pixel(x, 0), Background) << x;
        EXPECT_EQ(bitmap.Pixel(x, 2), static_cast<TColor>(0x010203 * (x + 1))) << x;
        EXPECT_EQ(bitmap.Pixel(x, 3), Background) << "end point of line " << x;
    }
    // The surface has ended by now, so the DC must hold its own pen again; GDI does not delete a
    // pen that is still selected.
    EXPECT_EQ(GetCurrentObject(bitmap.DC(), OBJ_PEN), ownPen);
    EXPECT_EQ(GetROP2(bitmap.DC()), R2_XORPEN);
}

TEST(GdiSurface, PaintingAgainAndAgainCreatesNoMoreObjects)
{
    TMemoryBitmap bitmap(20, 10);
    TGdiObjectCache objects;
    TCanvas canvas;
    TGClickButton button(canvas, 2, 2, 10, 5);
    std::size_t afterFirstPaint = 0;
    for (int paint = 0; paint < 1000; ++paint) {
        // Each round makes a new surface but shares the one cache, so objects created per surface
        // instead of reused would raise the count.
        TGdiSurface gdi(bitmap.DC(), objects);
        canvas.Attach(&gdi);
        button.Paint();
        button.MouseUp(3, 3);
        canvas.Attach(nullptr);
        if (paint == 0)
            afterFirstPaint = objects.Count();
    }
    EXPECT_EQ(afterFirstPaint, 3u); // the face's brush, a white and a grey pen
    EXPECT_EQ(objects.Count(), afterFirstPaint);
}

} // namespace

// An in-memory raster of 32-bit pixels that draws by GDI's pixel rules: what the headless back
// end keeps as a window's client area, and the Windows tests' reference for GDI.
//
// Implements:
// - FillRect (right column and bottom row excluded), Line (end point excluded, the same pixels
//   GDI's cosmetic one-pixel pen lights), clipping to the raster, and system colours resolved
//   through a fixed table at drawing time
//
// Its pixels are its own, or memory that a display server reads (a shared-memory image or buffer)
// in that server's channel order, so that a back end shows what was drawn with neither copy nor
// conversion; it notes what drawing changed.
#pragma once

#include "platform/graphics.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// A straight piece of a line: the pixels a one-pixel line lights on one row (or one column, for
// a steep line) one after the other, half-open like TRect. Wider than int, since a line's ends
// may lie anywhere an int reaches.
struct TLineRun {
    long long Left, Top, Right, Bottom;
};

// The pixels of a line from `from` to `to` by GDI's rules (end point left out), as runs in
// drawing order: what a raster lights, and what a back end that draws at a scale turns into
// device rectangles.
template <class Visit> void ForEachLineRun(TPoint from, TPoint to, Visit visit);

// Resolved colours of the system colour indices, as a fresh Windows installation has them.
using TSystemColors = std::array<TColor, 31>;
const TSystemColors& DefaultSystemColors();

// Memory of another's that a raster draws into: rows of `Stride` 32-bit pixels, each 0x00BBGGRR
// as a TColor, or with `Rgb` 0x00RRGGBB (red in the high byte: XRGB8888, 32-bit TrueColor).
struct TPixelMemory {
    std::uint32_t* Pixels{nullptr};
    std::size_t Stride{0};
    bool Rgb{false};
    bool Fresh{false}; // holds no picture yet: the first drawing changes all of it
};

class TRaster : public TCanvasSurface {
public:
    TRaster(int width, int height, const TSystemColors& systemColors = DefaultSystemColors());
    // Draws into `memory`, which must hold `height` rows and outlive the raster; unless it is
    // fresh, what it holds already counts as the raster's picture.
    TRaster(int width, int height, TPixelMemory memory,
            const TSystemColors& systemColors = DefaultSystemColors());

    int Width() const { return m_width; }
    int Height() const { return m_height; }

    // The pixel's colour as 0x00BBGGRR; 0 for a point outside the raster.
    TColor Pixel(int x, int y) const;
    // Every pixel, row by row, as 0x00BBGGRR.
    std::vector<TColor> Pixels() const;
    // A row as it is stored, in the memory's channel order.
    const std::uint32_t* Row(int y) const
    {
        return Base() + static_cast<std::size_t>(y) * m_stride;
    }

    // System colours take the table's value; ordinary colours keep their low 24 bits.
    TColor Resolve(TColor color) const;

    // The smallest rectangle holding every pixel whose value differs from what it was when the
    // raster was made or this was last asked (the whole raster the first time for a raster of
    // its own or fresh memory); empty when none does. A pixel painted over and back is unchanged.
    TRect TakeChanged();

    void FillRect(const TRect& rect, TColor color) override;
    void Line(TPoint from, TPoint to, TColor color) override;

private:
    std::uint32_t* Base() { return m_memory ? m_memory : m_own.data(); }
    const std::uint32_t* Base() const { return m_memory ? m_memory : m_own.data(); }
    // The value a resolved colour is stored as.
    std::uint32_t Stored(TColor resolved) const;
    void Plot(int x, int y, std::uint32_t stored);
    // Writes a pixel, keeping its value from before the first write since the last TakeChanged.
    void Write(std::size_t index, std::uint32_t& pixel, std::uint32_t stored);

    int m_width;
    int m_height;
    TSystemColors m_systemColors;
    std::vector<std::uint32_t> m_own;
    std::uint32_t* m_memory{nullptr};
    std::size_t m_stride;
    bool m_rgb{false};
    // Until the first TakeChanged of a picture that is new, everything counts as changed;
    // after it, the first value of each pixel written, to tell a change from a paint over and
    // back. A bit per pixel and an entry per pixel written, never a second picture.
    bool m_allChanged{true};
    std::vector<bool> m_written;
    std::vector<std::pair<std::size_t, std::uint32_t>> m_before;
};

// Bresenham along the major axis, stopping one step short of the end point. Ties between two
// pixels of the minor axis are broken the way GDI breaks them, which depends on the direction.
template <class Visit> void ForEachLineRun(TPoint from, TPoint to, Visit visit)
{
    const long long dx = to.X >= from.X ? 0LL + to.X - from.X : 0LL + from.X - to.X;
    const long long dy = to.Y >= from.Y ? 0LL + to.Y - from.Y : 0LL + from.Y - to.Y;
    const int sx = to.X >= from.X ? 1 : -1;
    const int sy = to.Y >= from.Y ? 1 : -1;
    const bool xMajor = dx >= dy;
    const long long major = xMajor ? dx : dy;
    const long long minor = xMajor ? dy : dx;
    const int majorStep = xMajor ? sx : sy;
    const int minorStep = xMajor ? sy : sx;
    // On an exact tie the minor coordinate steps when moving towards negative minor direction.
    const bool stepOnTie = minorStep < 0;

    long long along = xMajor ? from.X : from.Y;
    long long across = xMajor ? from.Y : from.X;
    long long runStart = along;
    const auto emit = [&](long long last) {
        const long long low = std::min(runStart, last), high = std::max(runStart, last) + 1;
        visit(xMajor ? TLineRun{low, across, high, across + 1}
                     : TLineRun{across, low, across + 1, high});
    };
    long long error = 0; // twice the distance of the ideal line past the current minor coordinate
    for (long long i = 0; i < major; ++i) {
        along += majorStep;
        error += 2 * minor;
        if (error > major || (error == major && stepOnTie)) {
            error -= 2 * major;
            emit(along - majorStep);
            across += minorStep;
            runStart = along;
        }
    }
    if (along != runStart)
        emit(along - majorStep);
}

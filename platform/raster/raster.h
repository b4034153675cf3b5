// An in-memory raster of 32-bit pixels that draws by GDI's pixel rules: what the headless back
// end keeps as a window's client area, and the Windows tests' reference for GDI.
//
// Implements: FillRect (right column and bottom row excluded), Line (end point excluded, the
// same pixels GDI's cosmetic one-pixel pen lights), clipping to the raster, and system colours
// resolved through a fixed table at drawing time. Its pixels are its own, or memory that a
// display server reads (a shared-memory image or buffer) in that server's channel order, so that
// a back end shows what was drawn with neither copy nor conversion; it notes what drawing changed.
#pragma once

#include "platform/graphics.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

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

// An in-memory raster of 32-bit pixels that draws by GDI's pixel rules: what the headless back
// end keeps as a window's client area, and the Windows tests' reference for GDI.
//
// Implements: FillRect (right column and bottom row excluded), Line (end point excluded, the
// same pixels GDI's cosmetic one-pixel pen lights), clipping to the raster, and system colours
// resolved through a fixed table at drawing time.
#pragma once

#include "platform/graphics.h"

#include <array>
#include <vector>

// Resolved colours of the system colour indices, as a fresh Windows installation has them.
using TSystemColors = std::array<TColor, 31>;
const TSystemColors& DefaultSystemColors();

class TRaster : public TCanvasSurface {
public:
    TRaster(int width, int height, const TSystemColors& systemColors = DefaultSystemColors());

    int Width() const { return m_width; }
    int Height() const { return m_height; }

    // The pixel's colour as 0x00BBGGRR; 0 for a point outside the raster.
    TColor Pixel(int x, int y) const;
    const std::vector<TColor>& Pixels() const { return m_pixels; }

    // System colours take the table's value; ordinary colours keep their low 24 bits.
    TColor Resolve(TColor color) const;

    void FillRect(const TRect& rect, TColor color) override;
    void Line(TPoint from, TPoint to, TColor color) override;

private:
    void Plot(int x, int y, TColor resolved);

    int m_width;
    int m_height;
    TSystemColors m_systemColors;
    std::vector<TColor> m_pixels;
};

// Colours, points and rectangles, and the canvas that widgets draw on.
#pragma once

#include "classes.h"

#include <cstdint>

// 0x00BBGGRR for an ordinary colour; with the top bit set, the low byte names a system colour,
// which a back end resolves when it draws, never before.
using TColor = std::uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clGray = 0x808080;
constexpr TColor clSystemColor = 0x80000000;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor cl3DDkShadow = clSystemColor | 21;
constexpr TColor cl3DLight = clSystemColor | 22;

constexpr bool IsSystemColor(TColor color)
{
    return (color & clSystemColor) != 0;
}

struct TPoint {
    int X{0};
    int Y{0};
    bool operator==(const TPoint&) const = default;
};

// Half-open: Right and Bottom lie just outside the rectangle.
struct TRect {
    int Left{0};
    int Top{0};
    int Right{0};
    int Bottom{0};
    bool operator==(const TRect&) const = default;
};

// What a back end draws on during a paint. Both back ends follow the same pixel rules: a filled
// rectangle covers Left..Right-1 and Top..Bottom-1; a line covers its first point and leaves out
// its last; whatever falls outside the surface is clipped.
class TCanvasSurface {
public:
    virtual ~TCanvasSurface() = default;
    virtual void FillRect(const TRect& rect, TColor color) = 0;
    virtual void Line(TPoint from, TPoint to, TColor color) = 0;
};

class TBrush {
public:
    TColor Color{clWhite};
};

class TPen {
public:
    TColor Color{clBlack};
};

// The canvas of a form. It draws only while the back end has attached a surface to it, during
// a paint; outside a paint every drawing call does nothing.
class TCanvas : public TObject {
public:
    TBrush Brush;
    TPen Pen;

    void FillRect(const TRect& rect);
    void FillRect(int left, int top, int right, int bottom);
    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    TPoint PenPos() const { return m_penPos; }

    // For back ends: the surface that drawing goes to, or none.
    void Attach(TCanvasSurface* surface) { m_surface = surface; }
    bool HandleAllocated() const { return m_surface != nullptr; }

private:
    TCanvasSurface* m_surface{nullptr};
    TPoint m_penPos{};
};

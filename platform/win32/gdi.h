// Painting with GDI: colours resolved through the system, brushes and pens kept by colour, and
// the canvas surface that draws on a device context.
#pragma once

#include "platform/graphics.h"

#include <windows.h>

#include <cstddef>
#include <vector>

// A colour as GDI takes it. A system colour is looked up at the moment of the call, so a change
// of the system's colours shows at the next paint.
COLORREF ResolveColor(TColor color);

// Solid brushes and pens by colour, created on first use and kept for later paints. Past
// Capacity colours of one kind the oldest object is deleted, so no amount of painting leaks.
class TGdiObjectCache {
public:
    static constexpr std::size_t Capacity = 8;

    TGdiObjectCache() = default;
    ~TGdiObjectCache();
    TGdiObjectCache(const TGdiObjectCache&) = delete;
    TGdiObjectCache& operator=(const TGdiObjectCache&) = delete;

    // Throw Exception when GDI cannot create the object. A handle stays valid until Capacity
    // other colours of its kind have been asked for, so a caller that selects a pen into a DC
    // deselects it before asking for another.
    HBRUSH Brush(COLORREF color);
    HPEN Pen(COLORREF color); // one pixel wide, solid

    std::size_t Count() const { return m_brushes.size() + m_pens.size(); }
    // Every object this cache has created, including those it has deleted since.
    std::size_t Created() const { return m_created; }

private:
    struct TEntry {
        COLORREF Color;
        HGDIOBJ Object;
    };
    template <class Create>
    HGDIOBJ Find(std::vector<TEntry>& entries, COLORREF color, Create create);

    std::vector<TEntry> m_brushes;
    std::vector<TEntry> m_pens;
    std::size_t m_created{0};
};

// Draws on a device context for the length of one paint, by the canvas's pixel rules: fills
// with a brush (right column and bottom row left out), lines with a solid one-pixel pen in copy
// mode (end point left out). The DC's pen and mix mode are put back on destruction.
class TGdiSurface : public TCanvasSurface {
public:
    TGdiSurface(HDC dc, TGdiObjectCache& objects);
    ~TGdiSurface() override;
    TGdiSurface(const TGdiSurface&) = delete;
    TGdiSurface& operator=(const TGdiSurface&) = delete;

    void FillRect(const TRect& rect, TColor color) override;
    void Line(TPoint from, TPoint to, TColor color) override;

private:
    HDC m_dc;
    TGdiObjectCache& m_objects;
    HGDIOBJ m_savedPen;
    int m_savedMix;
    bool m_penSelected{false};
    COLORREF m_penColor{0};
};

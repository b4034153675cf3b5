// The GDI canvas surface and its cache of brushes and pens.
#include "gdi.h"

#include "platform/classes.h"

#include <algorithm>

namespace {

// GDI's coordinate space is narrower than int; nothing this far out can be on a surface, so
// clamping a fill here changes no pixel.
constexpr int CoordinateLimit = 1 << 26;

int ClampCoordinate(int value)
{
    return std::clamp(value, -CoordinateLimit, CoordinateLimit);
}

} // namespace

COLORREF ResolveColor(TColor color)
{
    if (IsSystemColor(color))
        return GetSysColor(static_cast<int>(color & 0xFF));
    return color & 0xFFFFFF;
}

TGdiObjectCache::~TGdiObjectCache()
{
    for (const TEntry& entry : m_brushes)
        DeleteObject(entry.Object);
    for (const TEntry& entry : m_pens)
        DeleteObject(entry.Object);
}

template <class Create>
HGDIOBJ TGdiObjectCache::Find(std::vector<TEntry>& entries, COLORREF color, Create create)
{
    const auto found = std::ranges::find(entries, color, &TEntry::Color);
    if (found != entries.end())
        return found->Object;
    const HGDIOBJ object = create(color);
    if (!object)
        throw Exception("Out of GDI objects");
    ++m_created;
    if (entries.size() >= Capacity) {
        DeleteObject(entries.front().Object);
        entries.erase(entries.begin());
    }
    entries.push_back({color, object});
    return object;
}

HBRUSH TGdiObjectCache::Brush(COLORREF color)
{
    return static_cast<HBRUSH>(Find(m_brushes, color, CreateSolidBrush));
}

HPEN TGdiObjectCache::Pen(COLORREF color)
{
    return static_cast<HPEN>(
        Find(m_pens, color, [](COLORREF c) { return CreatePen(PS_SOLID, 1, c); }));
}

TGdiSurface::TGdiSurface(HDC dc, TGdiObjectCache& objects)
    : m_dc(dc), m_objects(objects), m_savedPen(GetCurrentObject(dc, OBJ_PEN)),
      m_savedMix(SetROP2(dc, R2_COPYPEN))
{
}

TGdiSurface::~TGdiSurface()
{
    SelectObject(m_dc, m_savedPen);
    if (m_savedMix != 0)
        SetROP2(m_dc, m_savedMix);
}

void TGdiSurface::FillRect(const TRect& rect, TColor color)
{
    const RECT r{ClampCoordinate(rect.Left), ClampCoordinate(rect.Top), ClampCoordinate(rect.Right),
                 ClampCoordinate(rect.Bottom)};
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    ::FillRect(m_dc, &r, m_objects.Brush(ResolveColor(color)));
}

void TGdiSurface::Line(TPoint from, TPoint to, TColor color)
{
    const COLORREF resolved = ResolveColor(color);
    if (!m_penSelected || m_penColor != resolved) {
        // Asking the cache for a new pen may delete the one this DC holds now.
        SelectObject(m_dc, m_savedPen);
        m_penSelected = false;
        SelectObject(m_dc, m_objects.Pen(resolved));
        m_penSelected = true;
        m_penColor = resolved;
    }
    MoveToEx(m_dc, from.X, from.Y, nullptr);
    LineTo(m_dc, to.X, to.Y);
}

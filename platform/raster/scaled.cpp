// Logical drawing turned into device rectangles.
#include "scaled.h"

#include "raster.h"

#include <algorithm>
#include <climits>

// Once the scale is not 1, fills and lines alike end as FillRect calls on the device, and an empty
// or inverted rectangle is dropped before it is mapped.
void TScaledSurface::FillRect(const TRect& rect, TColor color)
{
    if (m_scale.IsOne())
        m_device.FillRect(rect, color);
    else if (rect.Left < rect.Right && rect.Top < rect.Bottom)
        m_device.FillRect(m_scale.ToDevice(rect), color);
}

void TScaledSurface::Line(TPoint from, TPoint to, TColor color)
{
    if (m_scale.IsOne()) {
        m_device.Line(from, to, color);
        return;
    }
    ForEachLineRun(from, to, [&](const TLineRun& run) {
        // A plain cast would wrap an edge beyond int: 3000000000 would turn negative, where the
        // clamp gives 2147483647.
        const auto narrow = [](long long v) {
            return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
        };
        m_device.FillRect(m_scale.ToDevice(TRect{narrow(run.Left), narrow(run.Top),
                                                 narrow(run.Right), narrow(run.Bottom)}),
                          color);
    });
}

// Gathering and merging a window's damage.
#include "platform/x11/damage.h"

#include "platform/linux/rects.h"

#include <algorithm>

namespace {

// Overlapping, or sharing an edge: merged, the two cost one put instead of two.
bool Touch(const TRect& a, const TRect& b)
{
    return a.Left <= b.Right && b.Left <= a.Right && a.Top <= b.Bottom && b.Top <= a.Bottom;
}

} // namespace

void TDamageRegion::Add(const TRect& rect)
{
    if (m_all || IsEmpty(rect))
        return;
    TRect merged = rect;
    // Each merge may reach rectangles the smaller one did not touch, so look again until none.
    for (bool grew = true; grew;) {
        grew = false;
        for (auto it = m_rects.begin(); it != m_rects.end();) {
            if (Touch(*it, merged)) {
                merged = Union(*it, merged);
                it = m_rects.erase(it);
                grew = true;
            } else {
                ++it;
            }
        }
    }
    m_rects.push_back(merged);
    if (m_rects.size() > MaxRectangles) {
        TRect box = m_rects.front();
        for (const TRect& r : m_rects)
            box = Union(box, r);
        m_rects.assign(1, box);
    }
}

std::vector<TRect> TDamageRegion::Take(int width, int height)
{
    std::vector<TRect> taken;
    if (m_all)
        taken.push_back({0, 0, width, height});
    else
        taken = std::move(m_rects);
    m_rects.clear();
    m_all = false;
    for (TRect& r : taken)
        r = {std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, width),
             std::min(r.Bottom, height)};
    std::erase_if(taken, [](const TRect& r) { return IsEmpty(r); });
    return taken;
}

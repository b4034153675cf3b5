// The part of a window that waits to be painted: exposed rectangles and invalidations gathered
// while events arrive, merged the way the system gathers a window's update region, and taken as
// a few rectangles once the queue is empty.
#pragma once

#include "platform/graphics.h"

#include <vector>

class TDamageRegion {
public:
    // At most this many separate rectangles are kept; past it, their bounding box is.
    static constexpr std::size_t MaxRectangles = 8;

    // An exposed rectangle; empty ones are ignored. Overlapping or touching rectangles merge into
    // their bounding box.
    void Add(const TRect& rect);
    // The whole window, however large it is when painted.
    void AddAll() { m_all = true; }

    bool Empty() const { return !m_all && m_rects.empty(); }

    // The damage clipped to a window of the given size, then forgotten. The rectangles do not
    // overlap; none is returned when nothing of the damage lies inside the window.
    std::vector<TRect> Take(int width, int height);

private:
    std::vector<TRect> m_rects;
    bool m_all{false};
};

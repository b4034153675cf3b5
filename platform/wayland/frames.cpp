// Frame, buffer, configure and pointer rules of the Wayland back end.
#include "platform/wayland/frames.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

// Works out how little of a picture must be copied into each buffer. A rectangle from ChangedRect
// goes to Changed, which merges it into every slot's stale area through Union. A paint then takes
// a slot from Free, makes it if needed, brings its stale area up to date and reports Attached.
// That clears this slot alone, so the other goes on gathering changes until its own turn.
TRect ChangedRect(const std::vector<TColor>& before, const std::vector<TColor>& after, int width,
                  int height)
{
    const auto size = static_cast<std::size_t>(std::max(width, 0)) *
                      static_cast<std::size_t>(std::max(height, 0));
    if (before.size() != size || after.size() != size)
        return {0, 0, width, height};
    TRect changed{width, height, 0, 0};
    for (int y = 0; y < height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        const TColor* a = before.data() + row;
        const TColor* b = after.data() + row;
        if (std::equal(a, a + width, b))
            continue;
        // Neither scan needs a bound: the row is known to differ somewhere, and that pixel stops
        // both.
        int left = 0;
        while (a[left] == b[left])
            ++left;
        int right = width;
        while (a[right - 1] == b[right - 1])
            --right;
        // With width 10, a change at columns 3 and 4 of row 2 gives {3, 2, 5, 3}; another at
        // column 7 of row 5 widens it to {3, 2, 8, 6}.
        changed = {std::min(changed.Left, left), std::min(changed.Top, y),
                   std::max(changed.Right, right), y + 1};
    }
    return IsEmpty(changed) ? TRect{} : changed;
}

TRect Union(const TRect& a, const TRect& b)
{
    if (IsEmpty(a))
        return IsEmpty(b) ? TRect{} : b;
    if (IsEmpty(b))
        return a;
    return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
            std::max(a.Bottom, b.Bottom)};
}

void TBufferSlots::Resize(int width, int height)
{
    if (width == m_width && height == m_height)
        return;
    m_width = width;
    m_height = height;
    for (TSlot& slot : m_slots) {
        // Held stays as it was, since a new size does not end the compositor's reading of the old
        // buffer.
        slot.Made = false;
        slot.Stale = {0, 0, width, height};
    }
}

void TBufferSlots::Changed(const TRect& rect)
{
    for (TSlot& slot : m_slots)
        slot.Stale = Union(slot.Stale, rect);
}

std::optional<std::size_t> TBufferSlots::Free() const
{
    for (std::size_t i = 0; i < Count; ++i)
        if (!m_slots[i].Held)
            return i;
    return std::nullopt;
}

void TBufferSlots::Created(std::size_t slot)
{
    m_slots[slot].Made = true;
    m_slots[slot].Stale = {0, 0, m_width, m_height};
}

void TBufferSlots::Attached(std::size_t slot)
{
    m_slots[slot].Held = true;
    m_slots[slot].Stale = {};
}

void TBufferSlots::Spoilt(std::size_t slot, const TRect& rect)
{
    m_slots[slot].Stale = Union(m_slots[slot].Stale, rect);
}

void TBufferSlots::Released(std::size_t slot)
{
    m_slots[slot].Held = false;
}

TClientSize ConfiguredSize(int configuredWidth, int configuredHeight, TClientSize current)
{
    const TClientSize size{configuredWidth > 0 ? configuredWidth : current.Width,
                           configuredHeight > 0 ? configuredHeight : current.Height};
    return BufferFits(size.Width, size.Height) ? size : current;
}

bool BufferFits(int width, int height)
{
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    const std::int64_t stride = std::int64_t{width} * 4;
    return width > 0 && height > 0 && stride <= limit && stride * height <= limit;
}

int SurfacePixel(int fixed)
{
    // wl_fixed_to_int truncates towards zero; the pixel is the floor.
    return static_cast<int>(std::floor(fixed / 256.0));
}

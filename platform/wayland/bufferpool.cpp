// The bookkeeping of a Wayland surface's shared-memory buffers.
#include "platform/wayland/bufferpool.h"

// Tracks which buffers are made, held and out of date. A paint takes a slot from Free, calls
// Created if it had to make the buffer, reads Stale after that, and ends with Attached.
void TBufferPool::Resize(int width, int height)
{
    if (width == m_width && height == m_height)
        return;
    m_width = width;
    m_height = height;
    // Held stays as it is: a resize does not end the compositor's use of a buffer.
    for (TSlot& slot : m_slots) {
        slot.Made = false;
        slot.Stale = {0, 0, width, height};
    }
}

void TBufferPool::Changed(const TRect& rect)
{
    for (TSlot& slot : m_slots)
        slot.Stale = Union(slot.Stale, rect);
}

std::optional<std::size_t> TBufferPool::Free() const
{
    for (std::size_t i = 0; i < Count; ++i)
        if (!m_slots[i].Held)
            return i;
    return std::nullopt;
}

void TBufferPool::Created(std::size_t slot)
{
    m_slots[slot].Made = true;
    m_slots[slot].Stale = {0, 0, m_width, m_height};
}

void TBufferPool::Attached(std::size_t slot)
{
    m_slots[slot].Held = true;
    // The other slot keeps gathering changes until its own turn.
    m_slots[slot].Stale = {};
}

void TBufferPool::Spoilt(std::size_t slot, const TRect& rect)
{
    m_slots[slot].Stale = Union(m_slots[slot].Stale, rect);
}

void TBufferPool::Released(std::size_t slot)
{
    m_slots[slot].Held = false;
}

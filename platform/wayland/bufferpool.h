// The pool of shared-memory buffers a Wayland surface paints through, as bookkeeping that needs
// no compositor: which buffer a paint may write and what each must be brought up to date with.
#pragma once

#include "platform/graphics.h"
#include "platform/linux/rects.h"

#include <cstddef>
#include <optional>

// The compositor reads a buffer from its commit until it releases it, so a paint never writes a
// held buffer: it takes a free one, or waits for a release when every one is held. Each buffer
// remembers the part of the picture that changed since it was last written, so that a paint
// copies only that part into it.
class TBufferPool {
public:
    static constexpr std::size_t Count = 2;

    // A new picture size: every buffer must be made again at it, and then written whole.
    void Resize(int width, int height);
    // The picture changed in `rect`: every buffer is behind by that much.
    void Changed(const TRect& rect);

    // A buffer the compositor does not hold, or nothing.
    std::optional<std::size_t> Free() const;
    // What the buffer must be brought up to date with before it is attached.
    TRect Stale(std::size_t slot) const { return m_slots[slot].Stale; }
    // Whether the buffer must first be made (again) at the picture's size.
    bool NeedsCreating(std::size_t slot) const { return !m_slots[slot].Made; }
    void Created(std::size_t slot);
    // Written and attached: up to date, and held until the compositor releases it.
    void Attached(std::size_t slot);
    // Written in `rect` by a paint that was never attached: behind the picture there as well.
    void Spoilt(std::size_t slot, const TRect& rect);
    void Released(std::size_t slot);
    bool Held(std::size_t slot) const { return m_slots[slot].Held; }

private:
    struct TSlot {
        bool Made{false};
        bool Held{false};
        TRect Stale;
    };
    TSlot m_slots[Count];
    int m_width{0};
    int m_height{0};
};

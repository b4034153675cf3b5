// The Wayland back end's rules that need no compositor: which rectangle of a frame changed, which
// shared-memory buffer a paint may write and what each must be brought up to date with, the size
// a toplevel takes from a configure, and where a pointer's fixed-point position falls.
#pragma once

#include "platform/graphics.h"

#include <cstddef>
#include <optional>
#include <vector>

// The smallest rectangle that holds every pixel that differs between two frames of one size;
// empty (all zero) when none does.
TRect ChangedRect(const std::vector<TColor>& before, const std::vector<TColor>& after, int width,
                  int height);

// The smallest rectangle holding both; an empty one adds nothing.
TRect Union(const TRect& a, const TRect& b);
inline bool IsEmpty(const TRect& r)
{
    return r.Right <= r.Left || r.Bottom <= r.Top;
}

// The buffers a surface paints through. The compositor reads a buffer from its commit until it
// releases it, so a paint never writes a held buffer: it takes a free one, or waits for a release
// when every one is held. Each buffer remembers the part of the picture that changed since it
// was last written, so that a paint copies only that part into it.
class TBufferSlots {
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

// The client size a toplevel takes from a configure: the compositor's where it gives one, and
// where it leaves a side to the client (0 or less), the form's current one; the current size
// whole when no shared-memory buffer can have the size asked for.
struct TClientSize {
    int Width{0};
    int Height{0};
    bool operator==(const TClientSize&) const = default;
};
TClientSize ConfiguredSize(int configuredWidth, int configuredHeight, TClientSize current);
// Whether a buffer of 4-byte pixels of that size can be made: wl_shm gives a pool's size and a
// buffer's stride as 32-bit signed integers.
bool BufferFits(int width, int height);

// The pixel a surface-local position in 24.8 fixed point lies in: the floor, so that -0.5 is in
// pixel -1, outside the window, not in pixel 0.
int SurfacePixel(int fixed);

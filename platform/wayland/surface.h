// The surface a Wayland window paints on: a raster of the client area with GDI's pixel rules,
// drawn straight into the shared-memory buffer the compositor reads.
//
// Implements:
// - FillRect and Line on the raster in logical pixels, with the system colours of the paint, drawn
//   at the paint's scale by the shared rule (platform/raster/scaled.h);
// - buffers in a memfd each (their bookkeeping in bufferpool.h), of exactly the client area in
//   device pixels, told to the compositor by the buffer scale (integer scales) or shown at the
//   client area's logical size through the viewport (fractional ones), in
//   XBGR8888 (the raster's own order) where the compositor offers it, else XRGB8888, both drawn
//   without conversion;
// - never drawing into a buffer the compositor holds (a second one when the first is held, made
//   as a copy of the last frame; none when both are held);
// - only what changed since the last frame damaged.
#pragma once

#include "platform/raster/raster.h"
#include "platform/raster/scaled.h"
#include "platform/wayland/bufferpool.h"
#include "platform/wayland/geometry.h"

#include <cstdint>
#include <optional>

struct wl_buffer;
struct wl_shm;
struct wl_surface;
struct wp_viewport;

// The scale a window paints at: an output's integer scale, shown as the buffer scale, or the
// compositor's preferred fractional scale, shown through a viewport with buffer scale 1.
struct TWaylandScale {
    TScale Scale;
    bool Fractional{false};
    int BufferScale() const { return Fractional ? 1 : static_cast<int>(Scale.Factor()); }
    bool operator==(const TWaylandScale&) const = default;
};

class TWaylandSurface : public TCanvasSurface {
public:
    // `xbgr`: the compositor takes the raster's own channel order.
    TWaylandSurface(wl_shm* shm, bool xbgr);
    ~TWaylandSurface() override;
    TWaylandSurface(const TWaylandSurface&) = delete;
    TWaylandSurface& operator=(const TWaylandSurface&) = delete;

    // Starts a paint of a client area of the given logical size at a scale (a buffer of
    // scale.ToDevice of it), resolving system colours by the table, into a buffer the compositor
    // does not hold; false when it holds every one: begin again after a release. Throws
    // Exception when no buffer can be made. A paint begun before and never put is given up.
    bool Begin(int width, int height, TWaylandScale scale, const TSystemColors& systemColors);

    enum class TPut {
        Attached,  // a buffer is attached and damaged: commit
        Unchanged, // the picture is what the surface already shows: nothing to commit
    };
    // Attaches the buffer painted since Begin, at its scale, and damages what changed since the
    // last frame. The viewport (null when the compositor has none) is only needed at a fractional
    // scale.
    TPut Put(wl_surface* surface, wp_viewport* viewport);

    // In device pixels.
    TRaster& Raster() { return m_raster; }
    const TRaster& Raster() const { return m_raster; }

    void FillRect(const TRect& rect, TColor color) override
    {
        TScaledSurface(m_raster, m_scale.Scale).FillRect(rect, color);
    }
    void Line(TPoint from, TPoint to, TColor color) override
    {
        TScaledSurface(m_raster, m_scale.Scale).Line(from, to, color);
    }

private:
    struct TBuffer {
        wl_buffer* Buffer{nullptr};
        std::uint32_t* Pixels{nullptr};
        std::size_t Bytes{0};
        TWaylandSurface* Owner{nullptr};
        std::size_t Slot{0};
    };
    static void OnRelease(void* data, wl_buffer* buffer);
    void Create(std::size_t slot);
    void Destroy(TBuffer& buffer);

    wl_shm* m_shm;
    bool m_xbgr;
    int m_width{0};
    int m_height{0};
    TWaylandScale m_scale;                     // of the paint begun
    int m_logicalWidth{0}, m_logicalHeight{0}; // of the paint begun
    int m_bufferScale{1};                      // as the compositor was last told
    std::optional<TClientSize> m_destination;  // the viewport's, as last told
    TRaster m_raster{0, 0};
    TBufferPool m_slots;
    TBuffer m_buffers[TBufferPool::Count];
    std::optional<std::size_t> m_painting; // the buffer between Begin and Put
    std::optional<std::size_t> m_shown;    // the buffer of the last frame attached
    TRect m_behind;                        // what the painted buffer lacked of the last frame
};

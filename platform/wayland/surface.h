// The surface a form window paints on under Wayland: a raster of the client area with GDI's pixel
// rules, put to the compositor through shared-memory buffers.
//
// Implements: FillRect and Line on the raster, with the system colours of the paint; buffers in a
// memfd each, in the raster's own pixel layout (XBGR8888) where the compositor offers it, so rows
// are copied as they are, else XRGB8888; never writing a buffer the compositor holds (a second one
// when the first is held, none when both are); only what changed since a buffer was last written
// is copied into it, and only what changed since the last frame is damaged.
#pragma once

#include "platform/raster/raster.h"
#include "platform/wayland/frames.h"

#include <cstdint>

struct wl_buffer;
struct wl_shm;
struct wl_surface;

class TWaylandSurface : public TCanvasSurface {
public:
    // `xbgr`: the compositor takes the raster's own layout.
    TWaylandSurface(wl_shm* shm, bool xbgr);
    ~TWaylandSurface() override;
    TWaylandSurface(const TWaylandSurface&) = delete;
    TWaylandSurface& operator=(const TWaylandSurface&) = delete;

    // Starts a paint of a client area of the given size, resolving system colours by the table.
    void Begin(int width, int height, const TSystemColors& systemColors);

    enum class TPut {
        Attached,  // a buffer is attached and damaged: commit
        Unchanged, // the picture is what the surface already shows: nothing to commit
        Busy,      // every buffer is held: paint again after a release
    };
    // Puts the painted raster to the surface: attaches a buffer brought up to date and damages
    // what changed since the last frame. Throws Exception when no buffer can be made.
    TPut Put(wl_surface* surface);

    TRaster& Raster() { return m_raster; }
    const TRaster& Raster() const { return m_raster; }

    void FillRect(const TRect& rect, TColor color) override { m_raster.FillRect(rect, color); }
    void Line(TPoint from, TPoint to, TColor color) override { m_raster.Line(from, to, color); }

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
    void Copy(TBuffer& buffer, const TRect& rect);

    wl_shm* m_shm;
    bool m_xbgr;
    TRaster m_raster{0, 0};
    TSystemColors m_systemColors{};
    std::vector<TColor> m_shown; // the last frame attached
    bool m_shownValid{false};
    TBufferSlots m_slots;
    TBuffer m_buffers[TBufferSlots::Count];
};

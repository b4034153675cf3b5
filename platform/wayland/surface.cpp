// Painting into the raster and putting it to the compositor through shared memory.
#include "platform/wayland/surface.h"

#include "platform/classes.h"

#include "platform/wayland/client.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

TWaylandSurface::TWaylandSurface(wl_shm* shm, bool xbgr) : m_shm(shm), m_xbgr(xbgr)
{
    for (std::size_t i = 0; i < TBufferPool::Count; ++i) {
        m_buffers[i].Owner = this;
        m_buffers[i].Slot = i;
    }
}

TWaylandSurface::~TWaylandSurface()
{
    for (TBuffer& buffer : m_buffers)
        Destroy(buffer);
}

bool TWaylandSurface::Begin(int logicalWidth, int logicalHeight, TWaylandScale scale,
                            const TSystemColors& systemColors)
{
    m_scale = scale;
    m_logicalWidth = logicalWidth;
    m_logicalHeight = logicalHeight;
    const int width = scale.Scale.ToDevice(logicalWidth);
    const int height = scale.Scale.ToDevice(logicalHeight);
    // A paint begun and never put (it failed, or the window changed under it) left its buffer
    // behind the last frame wherever it wrote.
    if (m_painting)
        m_slots.Spoilt(*m_painting, Union(m_raster.TakeChanged(), m_behind));
    m_behind = {};
    if (width != m_width || height != m_height) {
        m_slots.Resize(width, height);
        m_width = width;
        m_height = height;
        m_shown.reset();
    }
    m_painting.reset();
    m_raster = TRaster(0, 0, systemColors);
    if (width <= 0 || height <= 0)
        return true;
    const std::optional<std::size_t> slot = m_slots.Free();
    if (!slot)
        return false;
    TBuffer& buffer = m_buffers[*slot];
    bool fresh = false;
    if (m_slots.NeedsCreating(*slot)) {
        Create(*slot);
        // A second buffer starts as the last frame, so that it differs from it only by what the
        // paint changes.
        if (m_shown && *m_shown != *slot) {
            std::memcpy(buffer.Pixels, m_buffers[*m_shown].Pixels, buffer.Bytes);
            m_behind = {};
        } else {
            m_behind = {0, 0, width, height};
            fresh = true;
        }
    } else {
        // The frames attached since this buffer was last written.
        m_behind = m_slots.Stale(*slot);
    }
    m_painting = slot;
    m_raster = TRaster(width, height,
                       TPixelMemory{buffer.Pixels, static_cast<std::size_t>(width), !m_xbgr, fresh},
                       systemColors);
    return true;
}

void TWaylandSurface::OnRelease(void* data, wl_buffer*)
{
    auto* buffer = static_cast<TBuffer*>(data);
    // A paint that waited for a buffer goes on at the loop's next turn.
    buffer->Owner->m_slots.Released(buffer->Slot);
}

void TWaylandSurface::Destroy(TBuffer& buffer)
{
    if (buffer.Buffer)
        wl_buffer_destroy(buffer.Buffer);
    if (buffer.Pixels)
        munmap(buffer.Pixels, buffer.Bytes);
    buffer.Buffer = nullptr;
    buffer.Pixels = nullptr;
    buffer.Bytes = 0;
}

void TWaylandSurface::Create(std::size_t slot)
{
    TBuffer& buffer = m_buffers[slot];
    Destroy(buffer);
    const int width = m_width, height = m_height;
    // Four bytes a pixel and no padding: 300 by 200 gives a stride of 1200 and 240000 bytes.
    const int stride = width * 4;
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    const int fd = memfd_create("form1-frame", MFD_CLOEXEC);
    if (fd < 0)
        throw Exception("Cannot make a frame buffer: memfd_create failed with errno " +
                        std::to_string(errno));
    void* pixels = MAP_FAILED;
    // A new memfd has length zero, so it must grow before its pages can be touched.
    if (ftruncate(fd, static_cast<off_t>(bytes)) == 0)
        pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        // Kept at once, since close may overwrite errno.
        const int error = errno;
        close(fd);
        throw Exception("Cannot make a frame buffer of " + std::to_string(width) + " by " +
                        std::to_string(height) + " pixels: errno " + std::to_string(error));
    }
    wl_shm_pool* pool = wl_shm_create_pool(m_shm, fd, static_cast<std::int32_t>(bytes));
    buffer.Buffer = wl_shm_pool_create_buffer(
        pool, 0, width, height, stride, m_xbgr ? WL_SHM_FORMAT_XBGR8888 : WL_SHM_FORMAT_XRGB8888);
    // The buffer keeps the pool's memory alive at the compositor, and the mapping outlives the
    // descriptor, so both can go now.
    wl_shm_pool_destroy(pool);
    close(fd);
    buffer.Pixels = static_cast<std::uint32_t*>(pixels);
    buffer.Bytes = bytes;
    static const wl_buffer_listener listener{OnRelease};
    wl_buffer_add_listener(buffer.Buffer, &listener, &buffer);
    m_slots.Created(slot);
}

TWaylandSurface::TPut TWaylandSurface::Put(wl_surface* surface, wp_viewport* viewport)
{
    if (!m_painting)
        return TPut::Unchanged;
    const std::size_t slot = *m_painting;
    m_painting.reset();
    // What differs from the last frame lies in what the paint changed in this buffer or in what
    // the buffer lacked of that frame.
    const TRect damage = Union(m_raster.TakeChanged(), m_behind);
    m_behind = {};
    if (IsEmpty(damage)) {
        m_slots.Attached(slot);
        m_slots.Released(slot);
        return TPut::Unchanged;
    }
    m_slots.Changed(damage);
    m_slots.Attached(slot);
    m_shown = slot;
    wl_surface_attach(surface, m_buffers[slot].Buffer, 0, 0);
    if (m_scale.BufferScale() != m_bufferScale) {
        m_bufferScale = m_scale.BufferScale();
        wl_surface_set_buffer_scale(surface, m_bufferScale);
    }
    // The viewport's destination is the surface's size whatever the buffer's; none at an integer
    // scale, where the buffer scale gives it.
    std::optional<TClientSize> destination;
    if (m_scale.Fractional)
        destination = TClientSize{m_logicalWidth, m_logicalHeight};
    if (viewport && destination != m_destination) {
        m_destination = destination;
        if (destination)
            wp_viewport_set_destination(viewport, destination->Width, destination->Height);
        else
            wp_viewport_set_destination(viewport, -1, -1);
    }
    wl_surface_damage_buffer(surface, damage.Left, damage.Top, damage.Right - damage.Left,
                             damage.Bottom - damage.Top);
    return TPut::Attached;
}

// Painting into the raster and putting it to the compositor through shared memory.
#include "platform/wayland/surface.h"

#include "platform/classes.h"

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

TWaylandSurface::TWaylandSurface(wl_shm* shm, bool xbgr) : m_shm(shm), m_xbgr(xbgr)
{
    for (std::size_t i = 0; i < TBufferSlots::Count; ++i) {
        m_buffers[i].Owner = this;
        m_buffers[i].Slot = i;
    }
}

TWaylandSurface::~TWaylandSurface()
{
    for (TBuffer& buffer : m_buffers)
        Destroy(buffer);
}

void TWaylandSurface::Begin(int width, int height, const TSystemColors& systemColors)
{
    if (width != m_raster.Width() || height != m_raster.Height() ||
        systemColors != m_systemColors) {
        if (width != m_raster.Width() || height != m_raster.Height()) {
            m_slots.Resize(width, height);
            m_shownValid = false;
        }
        m_raster = TRaster(width, height, systemColors);
        m_systemColors = systemColors;
    }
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
    const int width = m_raster.Width(), height = m_raster.Height();
    const int stride = width * 4;
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    const int fd = memfd_create("form1-frame", MFD_CLOEXEC);
    if (fd < 0)
        throw Exception("Cannot make a frame buffer: memfd_create failed with errno " +
                        std::to_string(errno));
    void* pixels = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(bytes)) == 0)
        pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        const int error = errno;
        close(fd);
        throw Exception("Cannot make a frame buffer of " + std::to_string(width) + " by " +
                        std::to_string(height) + " pixels: errno " + std::to_string(error));
    }
    wl_shm_pool* pool = wl_shm_create_pool(m_shm, fd, static_cast<std::int32_t>(bytes));
    buffer.Buffer = wl_shm_pool_create_buffer(
        pool, 0, width, height, stride, m_xbgr ? WL_SHM_FORMAT_XBGR8888 : WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    buffer.Pixels = static_cast<std::uint32_t*>(pixels);
    buffer.Bytes = bytes;
    static const wl_buffer_listener listener{OnRelease};
    wl_buffer_add_listener(buffer.Buffer, &listener, &buffer);
    m_slots.Created(slot);
}

void TWaylandSurface::Copy(TBuffer& buffer, const TRect& rect)
{
    const std::vector<TColor>& pixels = m_raster.Pixels();
    const auto width = static_cast<std::size_t>(m_raster.Width());
    const auto columns = static_cast<std::size_t>(rect.Right - rect.Left);
    for (int y = rect.Top; y < rect.Bottom; ++y) {
        const std::size_t at =
            static_cast<std::size_t>(y) * width + static_cast<std::size_t>(rect.Left);
        if (m_xbgr) {
            std::memcpy(buffer.Pixels + at, pixels.data() + at, columns * sizeof(TColor));
        } else {
            for (std::size_t x = 0; x < columns; ++x) {
                const TColor c = pixels[at + x];
                buffer.Pixels[at + x] = (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
            }
        }
    }
}

TWaylandSurface::TPut TWaylandSurface::Put(wl_surface* surface)
{
    const int width = m_raster.Width(), height = m_raster.Height();
    if (width <= 0 || height <= 0)
        return TPut::Unchanged;
    const TRect changed = m_shownValid ? ChangedRect(m_shown, m_raster.Pixels(), width, height)
                                       : TRect{0, 0, width, height};
    if (IsEmpty(changed))
        return TPut::Unchanged;
    const std::optional<std::size_t> slot = m_slots.Free();
    if (!slot)
        return TPut::Busy;
    m_slots.Changed(changed);
    if (m_slots.NeedsCreating(*slot))
        Create(*slot);
    TBuffer& buffer = m_buffers[*slot];
    Copy(buffer, m_slots.Stale(*slot));
    m_slots.Attached(*slot);
    m_shown = m_raster.Pixels();
    m_shownValid = true;
    wl_surface_attach(surface, buffer.Buffer, 0, 0);
    wl_surface_damage_buffer(surface, changed.Left, changed.Top, changed.Right - changed.Left,
                             changed.Bottom - changed.Top);
    return TPut::Attached;
}

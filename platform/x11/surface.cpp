// Painting into the raster and putting it to the window.
#include "platform/x11/surface.h"
#include "platform/x11/xlib.h"

#include <X11/extensions/XShm.h>

#include <algorithm>
#include <bit>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

constexpr int HostByteOrder = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;

// Set by the handler below while a segment is being attached: a server that cannot reach the
// program's memory (another machine, another IPC namespace) refuses the attach with an error.
bool AttachRefused = false;

int NoteAttachError(Display*, XErrorEvent*)
{
    AttachRefused = true;
    return 0;
}

} // namespace

std::vector<XColor> LinearRamps(const XVisualInfo& visual)
{
    // Cell i of each channel shows i of its 2^n - 1 steps.
    std::vector<XColor> cells(static_cast<std::size_t>(std::max(visual.colormap_size, 0)));
    for (std::size_t i = 0; i < cells.size(); ++i) {
        XColor& cell = cells[i];
        const auto ramp = [&](unsigned long mask, unsigned short& value, char flag) {
            const std::size_t steps = std::size_t{1} << std::popcount(mask);
            if (!mask || i >= steps)
                return;
            cell.pixel |= static_cast<unsigned long>(i) << std::countr_zero(mask);
            value = static_cast<unsigned short>(i * 65535 / (steps - 1));
            cell.flags = static_cast<char>(cell.flags | flag);
        };
        ramp(visual.red_mask, cell.red, DoRed);
        ramp(visual.green_mask, cell.green, DoGreen);
        ramp(visual.blue_mask, cell.blue, DoBlue);
    }
    return cells;
}

// A System V segment, attached by this process and by the server.
struct TX11Surface::TSharedSegment {
    Display* Connection;
    XShmSegmentInfo Info{};
    bool ServerAttached{false};

    TSharedSegment(Display* display, std::size_t bytes) : Connection(display)
    {
        Info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (Info.shmid < 0)
            return;
        void* address = shmat(Info.shmid, nullptr, 0);
        // Removed now, so that the segment goes with the last process that has it attached,
        // however this one ends.
        shmctl(Info.shmid, IPC_RMID, nullptr);
        if (address == reinterpret_cast<void*>(-1)) {
            Info.shmid = -1;
            return;
        }
        Info.shmaddr = static_cast<char*>(address);
        Info.readOnly = True;
        Xlib().Sync(display, False);
        AttachRefused = false;
        const auto previous = Xlib().SetErrorHandler(NoteAttachError);
        const bool sent = Xext().ShmAttach(display, &Info);
        Xlib().Sync(display, False);
        Xlib().SetErrorHandler(previous);
        ServerAttached = sent && !AttachRefused;
    }
    ~TSharedSegment()
    {
        if (ServerAttached)
            Xext().ShmDetach(Connection, &Info);
        if (Info.shmaddr)
            shmdt(Info.shmaddr);
    }
    TSharedSegment(const TSharedSegment&) = delete;
    TSharedSegment& operator=(const TSharedSegment&) = delete;
};

void TX11Surface::TImageDeleter::operator()(XImage* image) const
{
    // Neither the pixels (the surface's vector or segment) nor a shared image's segment record
    // belong to the image.
    image->data = nullptr;
    image->obdata = nullptr;
    XDestroyImage(image);
}

TX11Surface::TX11Surface(Display* display, Visual* visual, int depth)
    : m_display(display), m_visual(visual), m_depth(depth)
{
    if (visual->c_class != TrueColor && visual->c_class != DirectColor)
        throw Exception("The display's visual has no red, green and blue pixels (class " +
                        std::to_string(visual->c_class) +
                        "); Form1 needs a TrueColor or DirectColor visual");
    // 0 to 255 onto 0 to 2^n - 1 with rounding, so that 255 is full strength at any depth.
    const unsigned long masks[] = {visual->red_mask, visual->green_mask, visual->blue_mask};
    for (std::size_t c = 0; c < 3; ++c) {
        const unsigned long mask = masks[c];
        if (!mask)
            continue;
        const int shift = std::countr_zero(mask);
        const unsigned long top = mask >> shift;
        for (unsigned long v = 0; v < 256; ++v)
            m_channels[c][v] = ((v * top + 127) / 255) << shift & mask;
    }
}

TX11Surface::~TX11Surface()
{
    ReleaseImage();
}

void TX11Surface::ReleaseImage()
{
    m_image.reset();
    m_shared.reset();
    m_pixels = nullptr;
}

XImage* TX11Surface::CreateSharedImage(int width, int height)
{
    if (!m_tryShared)
        return nullptr;
    m_tryShared = false;
    if (!Xext().ShmQueryExtension(m_display))
        return nullptr;
    XShmSegmentInfo info{};
    XImage* image =
        Xext().ShmCreateImage(m_display, m_visual, static_cast<unsigned>(m_depth), ZPixmap, nullptr,
                              &info, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image)
        return nullptr;
    std::unique_ptr<XImage, TImageDeleter> owned(image);
    auto segment = std::make_unique<TSharedSegment>(
        m_display,
        static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(image->height));
    if (!segment->ServerAttached)
        return nullptr;
    image->data = segment->Info.shmaddr;
    image->obdata = reinterpret_cast<char*>(&segment->Info);
    m_shared = std::move(segment);
    m_tryShared = true;
    return owned.release();
}

unsigned long TX11Surface::PixelOf(TColor color) const
{
    return m_channels[0][color & 0xFF] | m_channels[1][color >> 8 & 0xFF] |
           m_channels[2][color >> 16 & 0xFF];
}

void TX11Surface::CreateImage(int width, int height)
{
    XImage* image = CreateSharedImage(width, height);
    if (!image) {
        m_data.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
        m_data.shrink_to_fit();
        image =
            Xlib().CreateImage(m_display, m_visual, static_cast<unsigned>(m_depth), ZPixmap, 0,
                               reinterpret_cast<char*>(m_data.data()), static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 32, 0);
    } else {
        m_data = {};
    }
    if (!image)
        throw Exception("Cannot make an image of " + std::to_string(width) + " by " +
                        std::to_string(height) + " pixels for the window");
    m_image.reset(image);
    m_pixels = reinterpret_cast<std::uint32_t*>(image->data);
    m_stride = static_cast<std::size_t>(image->bytes_per_line) / sizeof(std::uint32_t);
    m_direct32 = image->bits_per_pixel == 32 && image->byte_order == HostByteOrder &&
                 PixelOf(0x0000FF) == 0xFF0000 && PixelOf(0x00FF00) == 0x00FF00 &&
                 PixelOf(0xFF0000) == 0x0000FF;
}

void TX11Surface::Begin(int width, int height, const TSystemColors& systemColors)
{
    const bool sized = m_image && m_image->width == width && m_image->height == height;
    if (sized && m_raster.Width() == width && m_raster.Height() == height &&
        systemColors == m_systemColors)
        return;
    if (!sized) {
        ReleaseImage();
        if (width > 0 && height > 0)
            CreateImage(width, height);
    }
    m_systemColors = systemColors;
    m_whole = true;
    // Drawn into the image itself where its pixels are the raster's with red and blue swapped;
    // otherwise into a raster of its own, converted at the put.
    if (m_image && m_direct32)
        m_raster =
            TRaster(width, height, TPixelMemory{m_pixels, m_stride, true, true}, systemColors);
    else
        m_raster = TRaster(width, height, systemColors);
}

void TX11Surface::Convert(const TRect& part)
{
    for (int y = part.Top; y < part.Bottom; ++y) {
        const std::uint32_t* row = m_raster.Row(y);
        for (int x = part.Left; x < part.Right; ++x)
            XPutPixel(m_image.get(), x, y, PixelOf(row[x]));
    }
}

void TX11Surface::Put(Drawable window, GC gc, const std::vector<TRect>& parts)
{
    if (!m_image)
        return;
    // Parts worked out for another size than the last Begin's.
    const int right = std::min(m_raster.Width(), m_image->width);
    const int bottom = std::min(m_raster.Height(), m_image->height);
    const TRect changed = m_raster.TakeChanged();
    bool sent = false;
    const auto put = [&](TRect part) {
        part = {std::max(part.Left, 0), std::max(part.Top, 0), std::min(part.Right, right),
                std::min(part.Bottom, bottom)};
        if (part.Left >= part.Right || part.Top >= part.Bottom)
            return;
        if (!m_direct32)
            Convert(part);
        const auto w = static_cast<unsigned>(part.Right - part.Left);
        const auto h = static_cast<unsigned>(part.Bottom - part.Top);
        sent = true;
        if (m_shared)
            Xext().ShmPutImage(m_display, window, gc, m_image.get(), part.Left, part.Top, part.Left,
                               part.Top, w, h, False);
        else
            Xlib().PutImage(m_display, window, gc, m_image.get(), part.Left, part.Top, part.Left,
                            part.Top, w, h);
    };
    if (m_whole) {
        put({0, 0, right, bottom});
        m_whole = false;
    } else {
        for (const TRect& part : parts)
            put(part);
        put(changed);
    }
    // The server reads a shared image when it gets to the request: the next paint may write the
    // segment only after that.
    if (m_shared && sent)
        Xlib().Sync(m_display, False);
}

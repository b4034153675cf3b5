// Painting into the raster and putting it to the window.
#include "platform/x11/surface.h"
#include "platform/x11/xlib.h"

#include <algorithm>
#include <bit>
#include <sys/mman.h>
#include <utility>

namespace {

constexpr int HostByteOrder = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;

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

TX11Surface::TPixelPages::TPixelPages(std::size_t bytes)
{
#ifdef MAP_POPULATE
    constexpr int Populate = MAP_POPULATE;
#else
    constexpr int Populate = 0;
#endif
    void* pages =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | Populate, -1, 0);
    if (pages != MAP_FAILED) {
        Pixels = static_cast<std::uint32_t*>(pages);
        Bytes = bytes;
    }
}

TX11Surface::TPixelPages::~TPixelPages()
{
    if (Pixels)
        munmap(Pixels, Bytes);
}

TX11Surface::TPixelPages::TPixelPages(TPixelPages&& other) noexcept
    : Pixels(std::exchange(other.Pixels, nullptr)), Bytes(std::exchange(other.Bytes, 0))
{
}

TX11Surface::TPixelPages& TX11Surface::TPixelPages::operator=(TPixelPages&& other) noexcept
{
    if (this != &other) {
        if (Pixels)
            munmap(Pixels, Bytes);
        Pixels = std::exchange(other.Pixels, nullptr);
        Bytes = std::exchange(other.Bytes, 0);
    }
    return *this;
}

void TX11Surface::TImageDeleter::operator()(XImage* image) const
{
    // The pixels are the surface's vector, not the image's.
    image->data = nullptr;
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
    m_data = {};
    m_pixels = nullptr;
}

unsigned long TX11Surface::PixelOf(TColor color) const
{
    return m_channels[0][color & 0xFF] | m_channels[1][color >> 8 & 0xFF] |
           m_channels[2][color >> 16 & 0xFF];
}

void TX11Surface::CreateImage(int width, int height)
{
    // Four bytes a pixel, rows padded to 32 bits, hold any depth's pixels up to 32 bits.
    m_data = TPixelPages(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                         sizeof(std::uint32_t));
    if (!m_data.Pixels)
        throw Exception("Cannot make an image of " + std::to_string(width) + " by " +
                        std::to_string(height) + " pixels for the window: out of memory");
    XImage* image =
        Xlib().CreateImage(m_display, m_visual, static_cast<unsigned>(m_depth), ZPixmap, 0,
                           reinterpret_cast<char*>(m_data.Pixels), static_cast<unsigned>(width),
                           static_cast<unsigned>(height), 32, 0);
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
    const auto put = [&](TRect part) {
        part = {std::max(part.Left, 0), std::max(part.Top, 0), std::min(part.Right, right),
                std::min(part.Bottom, bottom)};
        if (part.Left >= part.Right || part.Top >= part.Bottom)
            return;
        if (!m_direct32)
            Convert(part);
        const auto w = static_cast<unsigned>(part.Right - part.Left);
        const auto h = static_cast<unsigned>(part.Bottom - part.Top);
        // Xlib copies the pixels into its request buffer (in as many requests as the server's
        // largest takes), so the next paint may write the image at once, without a round trip.
        Xlib().PutImage(m_display, window, gc, m_image.get(), part.Left, part.Top, part.Left,
                        part.Top, w, h);
    };
    if (m_whole) {
        if (m_direct32)
            PutWhole(window, gc, right, bottom);
        else
            put({0, 0, right, bottom});
        m_whole = false;
    } else {
        for (const TRect& part : parts)
            put(part);
        put(changed);
    }
}

// A form's picture is mostly its background: filled by the server, it spares the trip of most of
// the image through the socket (a 400 by 300 window's is 480,000 bytes) on every whole put.
void TX11Surface::PutWhole(Drawable window, GC gc, int right, int bottom)
{
    if (right <= 0 || bottom <= 0)
        return;
    const std::uint32_t background = m_pixels[0];
    const auto row = [&](int y) { return m_pixels + static_cast<std::size_t>(y) * m_stride; };
    const auto plain = [&](int y) {
        return std::all_of(row(y), row(y) + right,
                           [background](std::uint32_t pixel) { return pixel == background; });
    };
    int top = 0;
    while (top < bottom && plain(top))
        ++top;
    int last = bottom;
    while (last > top && plain(last - 1))
        --last;
    // The columns of the rows between that hold another colour.
    int left = right, end = 0;
    for (int y = top; y < last; ++y) {
        const std::uint32_t* pixels = row(y);
        int from = 0;
        while (from < left && pixels[from] == background)
            ++from;
        int to = right;
        while (to > std::max(end, from) && pixels[to - 1] == background)
            --to;
        left = std::min(left, from);
        end = std::max(end, to);
    }
    Xlib().SetForeground(m_display, gc, background);
    const auto fill = [&](int x, int y, int toX, int toY) {
        if (x < toX && y < toY)
            Xlib().FillRectangle(m_display, window, gc, x, y, static_cast<unsigned>(toX - x),
                                 static_cast<unsigned>(toY - y));
    };
    fill(0, 0, right, top);
    fill(0, last, right, bottom);
    fill(0, top, left, last);
    fill(end, top, right, last);
    if (left < end && top < last)
        Xlib().PutImage(m_display, window, gc, m_image.get(), left, top, left, top,
                        static_cast<unsigned>(end - left), static_cast<unsigned>(last - top));
}

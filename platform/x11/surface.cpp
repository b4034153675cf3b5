// Painting into the raster and putting it to the window.
#include "platform/x11/surface.h"

#include <bit>

namespace {

constexpr int HostByteOrder = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;

} // namespace

void TX11Surface::TImageDeleter::operator()(XImage* image) const
{
    image->data = nullptr; // the surface's own vector
    XDestroyImage(image);
}

TX11Surface::TX11Surface(Display* display, Visual* visual, int depth)
    : m_display(display), m_visual(visual), m_depth(depth)
{
    if (visual->c_class != TrueColor && visual->c_class != DirectColor)
        throw Exception("The display's visual has no red, green and blue pixels (class " +
                        std::to_string(visual->c_class) +
                        "); Form1 needs a TrueColor or DirectColor visual");
    auto channel = [](unsigned long mask) {
        TChannel c;
        if (mask) {
            c.Shift = std::countr_zero(mask);
            c.Bits = std::popcount(mask);
        }
        return c;
    };
    m_red = channel(visual->red_mask);
    m_green = channel(visual->green_mask);
    m_blue = channel(visual->blue_mask);
}

TX11Surface::~TX11Surface() = default;

unsigned long TX11Surface::PixelOf(TColor color) const
{
    auto scale = [](TColor value, const TChannel& c) -> unsigned long {
        const unsigned long v =
            c.Bits >= 8 ? static_cast<unsigned long>(value) << (c.Bits - 8) : value >> (8 - c.Bits);
        return v << c.Shift;
    };
    return scale(color & 0xFF, m_red) | scale(color >> 8 & 0xFF, m_green) |
           scale(color >> 16 & 0xFF, m_blue);
}

void TX11Surface::Begin(int width, int height, const TSystemColors& systemColors)
{
    if (width != m_raster.Width() || height != m_raster.Height() ||
        systemColors != m_systemColors) {
        m_raster = TRaster(width, height, systemColors);
        m_systemColors = systemColors;
    }
    if (m_image && m_image->width == width && m_image->height == height)
        return;
    m_image.reset();
    if (width <= 0 || height <= 0)
        return;
    m_data.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    XImage* image =
        XCreateImage(m_display, m_visual, static_cast<unsigned>(m_depth), ZPixmap, 0,
                     reinterpret_cast<char*>(m_data.data()), static_cast<unsigned>(width),
                     static_cast<unsigned>(height), 32, 0);
    if (!image)
        throw Exception("Cannot make an image of " + std::to_string(width) + " by " +
                        std::to_string(height) + " pixels for the window");
    m_image.reset(image);
    m_direct32 = image->bits_per_pixel == 32 && image->byte_order == HostByteOrder &&
                 PixelOf(0x0000FF) == 0xFF0000 && PixelOf(0x00FF00) == 0x00FF00 &&
                 PixelOf(0xFF0000) == 0x0000FF;
}

void TX11Surface::Put(Drawable window, GC gc, const std::vector<TRect>& parts)
{
    if (!m_image)
        return;
    const std::vector<TColor>& pixels = m_raster.Pixels();
    const int width = m_raster.Width();
    for (const TRect& part : parts) {
        for (int y = part.Top; y < part.Bottom; ++y) {
            const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
            for (int x = part.Left; x < part.Right; ++x) {
                const TColor c = pixels[row + static_cast<std::size_t>(x)];
                if (m_direct32)
                    m_data[row + static_cast<std::size_t>(x)] =
                        (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
                else
                    XPutPixel(m_image.get(), x, y, PixelOf(c));
            }
        }
        XPutImage(m_display, window, gc, m_image.get(), part.Left, part.Top, part.Left, part.Top,
                  static_cast<unsigned>(part.Right - part.Left),
                  static_cast<unsigned>(part.Bottom - part.Top));
    }
}

// The raster's pixel rules.
#include "raster.h"

#include <algorithm>
#include <cstring>

const TSystemColors& DefaultSystemColors()
{
    // Indexed by the system colour number; 0x00BBGGRR.
    static const TSystemColors colors{
        0xC8C8C8, // 0 scroll bar
        0x000000, // 1 desktop
        0xD1B499, // 2 active caption
        0xDBCDBF, // 3 inactive caption
        0xF0F0F0, // 4 menu
        0xFFFFFF, // 5 window
        0x646464, // 6 window frame
        0x000000, // 7 menu text
        0x000000, // 8 window text
        0x000000, // 9 caption text
        0xB4B4B4, // 10 active border
        0xFCF7F4, // 11 inactive border
        0xABABAB, // 12 application workspace
        0xD77800, // 13 highlight
        0xFFFFFF, // 14 highlight text
        0xF0F0F0, // 15 button face
        0xA0A0A0, // 16 button shadow
        0x6D6D6D, // 17 grey text
        0x000000, // 18 button text
        0x000000, // 19 inactive caption text
        0xFFFFFF, // 20 button highlight
        0x696969, // 21 3-D dark shadow
        0xE3E3E3, // 22 3-D light
        0x000000, // 23 tooltip text
        0xE1FFFF, // 24 tooltip background
        0x000000, // 25 unused
        0xCC6600, // 26 hot-tracked item
        0xEAD1B9, // 27 gradient of the active caption
        0xF2E4D7, // 28 gradient of the inactive caption
        0xFF9933, // 29 highlighted menu item
        0xF0F0F0, // 30 menu bar
    };
    return colors;
}

namespace {

TColor SwapRedBlue(std::uint32_t value)
{
    return (value & 0xFF) << 16 | (value & 0xFF00) | (value >> 16 & 0xFF);
}

} // namespace

TRaster::TRaster(int width, int height, const TSystemColors& systemColors)
    : m_width(std::max(width, 0)), m_height(std::max(height, 0)), m_systemColors(systemColors),
      m_own(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height), 0),
      m_stride(static_cast<std::size_t>(m_width))
{
}

TRaster::TRaster(int width, int height, TPixelMemory memory, const TSystemColors& systemColors)
    : m_width(std::max(width, 0)), m_height(std::max(height, 0)), m_systemColors(systemColors),
      m_memory(memory.Pixels), m_stride(memory.Stride), m_rgb(memory.Rgb),
      m_allChanged(memory.Fresh)
{
    if (!m_memory || m_stride < static_cast<std::size_t>(m_width))
        m_width = m_height = 0;
    if (!m_allChanged)
        m_written.assign(static_cast<std::size_t>(m_height) * m_stride, false);
}

TColor TRaster::Pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    const std::uint32_t value = Row(y)[x];
    return m_rgb ? SwapRedBlue(value) : value;
}

std::vector<TColor> TRaster::Pixels() const
{
    std::vector<TColor> pixels;
    pixels.reserve(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height));
    for (int y = 0; y < m_height; ++y)
        for (int x = 0; x < m_width; ++x)
            pixels.push_back(Pixel(x, y));
    return pixels;
}

TColor TRaster::Resolve(TColor color) const
{
    if (!IsSystemColor(color))
        return color & 0xFFFFFF;
    const TColor index = color & 0xFF;
    return index < m_systemColors.size() ? m_systemColors[index] : 0;
}

std::uint32_t TRaster::Stored(TColor resolved) const
{
    return m_rgb ? SwapRedBlue(resolved) : resolved;
}

TRect TRaster::TakeChanged()
{
    if (m_allChanged) {
        m_allChanged = false;
        m_written.assign(static_cast<std::size_t>(m_height) * m_stride, false);
        return {0, 0, m_width, m_height};
    }
    const std::uint32_t* base = Base();
    int left = m_width, top = m_height, right = 0, bottom = 0;
    for (const auto& [index, before] : m_before) {
        m_written[index] = false;
        if (base[index] == before)
            continue;
        const int x = static_cast<int>(index % m_stride), y = static_cast<int>(index / m_stride);
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x + 1);
        bottom = std::max(bottom, y + 1);
    }
    m_before.clear();
    return left < right ? TRect{left, top, right, bottom} : TRect{};
}

void TRaster::Write(std::size_t index, std::uint32_t& pixel, std::uint32_t stored)
{
    if (!m_allChanged && !m_written[index]) {
        m_written[index] = true;
        m_before.emplace_back(index, pixel);
    }
    pixel = stored;
}

void TRaster::Plot(int x, int y, std::uint32_t stored)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    const std::size_t index = static_cast<std::size_t>(y) * m_stride + static_cast<std::size_t>(x);
    std::uint32_t& pixel = Base()[index];
    if (pixel != stored)
        Write(index, pixel, stored);
}

namespace {

// Whether the 16 pixels from `pixels` all hold `stored`: four 128-bit compares rather than 16
// branches, so that a repaint over an unchanged background (every paint clears the whole form)
// costs little more than reading it.
constexpr int Block = 16;
using TFour = std::uint32_t __attribute__((vector_size(16)));

bool BlockHolds(const std::uint32_t* pixels, std::uint32_t stored)
{
    const TFour splat{stored, stored, stored, stored};
    TFour differ{};
    for (int i = 0; i < Block; i += 4) {
        TFour four;
        std::memcpy(&four, pixels + i, sizeof four);
        differ |= four ^ splat;
    }
    std::uint64_t halves[2];
    std::memcpy(halves, &differ, sizeof halves);
    return (halves[0] | halves[1]) == 0;
}

} // namespace

void TRaster::FillRect(const TRect& rect, TColor color)
{
    const std::uint32_t stored = Stored(Resolve(color));
    const int left = std::clamp(rect.Left, 0, m_width);
    const int right = std::clamp(rect.Right, 0, m_width);
    const int top = std::clamp(rect.Top, 0, m_height);
    const int bottom = std::clamp(rect.Bottom, 0, m_height);
    // A new picture counts as changed everywhere: there is nothing to compare it with.
    if (m_allChanged) {
        if (left >= right)
            return;
        for (int y = top; y < bottom; ++y)
            std::fill(Base() + static_cast<std::size_t>(y) * m_stride + left,
                      Base() + static_cast<std::size_t>(y) * m_stride + right, stored);
        return;
    }
    // Only the pixels that differ are written: a repaint of an unchanged picture writes nothing
    // to memory that a server reads.
    for (int y = top; y < bottom; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * m_stride;
        std::uint32_t* pixels = Base() + row;
        for (int x = left; x < right;) {
            if (x + Block <= right && BlockHolds(pixels + x, stored)) {
                x += Block;
                continue;
            }
            for (const int end = std::min(x + Block, right); x < end; ++x)
                if (pixels[x] != stored)
                    Write(row + static_cast<std::size_t>(x), pixels[x], stored);
        }
    }
}

void TRaster::Line(TPoint from, TPoint to, TColor color)
{
    const std::uint32_t stored = Stored(Resolve(color));
    ForEachLineRun(from, to, [&](const TLineRun& run) {
        const auto clamp = [](long long v, int high) {
            return static_cast<int>(std::clamp<long long>(v, 0, high));
        };
        for (int y = clamp(run.Top, m_height), bottom = clamp(run.Bottom, m_height); y < bottom;
             ++y)
            for (int x = clamp(run.Left, m_width), right = clamp(run.Right, m_width); x < right;
                 ++x)
                Plot(x, y, stored);
    });
}

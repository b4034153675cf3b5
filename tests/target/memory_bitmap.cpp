// A DIB section on a memory DC, read back pixel by pixel.
#include "memory_bitmap.h"

TSystemColors SystemColorsNow()
{
    TSystemColors table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = GetSysColor(static_cast<int>(i));
    return table;
}

TMemoryBitmap::TMemoryBitmap(int width, int height) : m_width(width)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes the rows run top down, so row y starts at y * width; at 32 bits a
    // pixel they need no padding.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    m_dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    m_bitmap = CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    m_bits = static_cast<const std::uint32_t*>(bits);
    m_savedBitmap = SelectObject(m_dc, m_bitmap);
}

TMemoryBitmap::~TMemoryBitmap()
{
    // A bitmap still selected into a DC cannot be deleted, so the old one goes back first.
    SelectObject(m_dc, m_savedBitmap);
    DeleteObject(m_bitmap);
    DeleteDC(m_dc);
}

TColor TMemoryBitmap::Pixel(int x, int y) const
{
    // GDI may batch drawing calls, so they must finish before the memory is read.
    GdiFlush();
    const std::uint32_t p = m_bits[y * m_width + x];
    // Swaps red and blue: 0x563412 in memory becomes 0x123456.
    return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
}

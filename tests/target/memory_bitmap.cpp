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
    // A negative height makes the DIB top-down, so row 0 is the top one and Pixel can index y *
    // width + x. At 32 bits a pixel the rows need no padding.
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
    // The old bitmap goes back first, as a bitmap must not be deleted while it is selected into a
    // DC.
    SelectObject(m_dc, m_savedBitmap);
    DeleteObject(m_bitmap);
    DeleteDC(m_dc);
}

TColor TMemoryBitmap::Pixel(int x, int y) const
{
    // GDI may batch drawing calls, so pending ones are flushed before the memory is read directly.
    GdiFlush();
    const std::uint32_t p = m_bits[y * m_width + x];
    // Swaps red and blue and drops the top byte: 0x00112233 becomes 0x00332211.
    return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
}

std::vector<TColor> ClientPixels(HWND window, int width, int height)
{
    TMemoryBitmap bitmap(width, height);
    const HDC windowDC = GetDC(window);
    BitBlt(bitmap.DC(), 0, 0, width, height, windowDC, 0, 0, SRCCOPY);
    ReleaseDC(window, windowDC);
    std::vector<TColor> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(bitmap.Pixel(x, y));
    return pixels;
}

// Test helpers for reading GDI's pixels: a 32-bit DIB section on a memory DC, a window's client
// area read through one, and the raster's colour table filled from this system's colours.
#pragma once

#include "platform/raster/raster.h"

#include <windows.h>

#include <cstdint>
#include <vector>

// The raster's system colours as this system has them, so that comparisons with GDI also hold
// on a themed Windows or under Wine.
TSystemColors SystemColorsNow();

// A 32-bit top-down DIB section selected into a memory DC.
class TMemoryBitmap {
public:
    TMemoryBitmap(int width, int height);
    ~TMemoryBitmap();
    TMemoryBitmap(const TMemoryBitmap&) = delete;
    TMemoryBitmap& operator=(const TMemoryBitmap&) = delete;

    bool Valid() const { return m_dc && m_bitmap && m_bits; }
    HDC DC() const { return m_dc; }

    // As 0x00BBGGRR; the DIB stores 0x00RRGGBB.
    TColor Pixel(int x, int y) const;

private:
    int m_width;
    HDC m_dc{nullptr};
    HBITMAP m_bitmap{nullptr};
    HGDIOBJ m_savedBitmap{nullptr};
    const std::uint32_t* m_bits{nullptr};
};

// The window's client area from its top-left corner, as 0x00BBGGRR pixels row by row.
std::vector<TColor> ClientPixels(HWND window, int width, int height);

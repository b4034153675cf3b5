// Icon images as X wants them: every image of an icon file decoded to 0xAARRGGBB pixels (PNG
// through libpng; bitmaps of 1 to 32 bits per pixel with their mask), and the _NET_WM_ICON
// property that carries them all.
#pragma once

#include "platform/iconfile.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

// Not premultiplied, row by row from the top.
struct TArgbImage {
    int Width{0};
    int Height{0};
    std::vector<std::uint32_t> Pixels;
};

// One image of a file that ReadIconFile accepted. A bitmap takes its alpha from its own pixels
// when it has 32 bits and any of them has some, else from its mask (a set bit is transparent).
// Throws EInvalidIcon when a PNG cannot be decoded or is not of its listed size.
TArgbImage DecodeIconImage(const TIconImage& image);

// _NET_WM_ICON's value for an icon file: width, height and pixels of each image in the file's
// order, 32 bits each, decoded row by row into `piece` (Xlib takes a long for each value) and
// handed to `send` each time it fills, and once more with the rest; `first` is true for the first
// piece only, which is handed on even when empty. Throws EInvalidIcon, possibly after some pieces
// were sent.
void StreamIconProperty(
    std::string_view iconFile, std::span<unsigned long> piece,
    const std::function<void(std::span<const unsigned long>, bool first)>& send);

// The whole of that value at once.
std::vector<std::uint32_t> IconProperty(std::string_view iconFile);

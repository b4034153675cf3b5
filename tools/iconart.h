// The application icon: draws it at each size it carries and encodes it as an icon file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace iconart {

// The sizes the icon file carries, in the order of its directory.
inline constexpr std::array<int, 6> Sizes{256, 128, 64, 48, 32, 16};

// The exact byte count of the 256-pixel PNG image, which the file layout fixes.
inline constexpr std::size_t LargePngBytes = 37346;

// A square image, row by row from the top, four bytes a pixel in the order red, green, blue,
// alpha, not premultiplied.
struct TImage {
    int Size{0};
    std::vector<std::uint8_t> Rgba;
};

// Draws the icon at one size. The same size always gives the same pixels.
TImage Draw(int size);

// The 256-pixel image as a PNG of exactly LargePngBytes bytes.
std::string EncodePng(const TImage& image);

// An image as an icon bitmap: info header, colour pixels bottom-up, then the 1-bit mask.
std::string EncodeBitmap(const TImage& image);

// The whole icon file, byte for byte the same on every run.
std::string BuildIconFile();

} // namespace iconart

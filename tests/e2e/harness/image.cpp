// Comparing harness images and saving them for a look after a failure.
#include "image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Six digits at least, blue first as in the stored 0x00BBGGRR: 0xFF prints as 0x0000FF, which is
// pure red. A value with its top byte set prints eight digits and still fits the buffer.
std::string Hex(std::uint32_t color)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", color);
    return text;
}

} // namespace

std::string DescribeDifference(const TImage& expected, const TImage& actual)
{
    std::ostringstream out;
    if (expected.Width != actual.Width || expected.Height != actual.Height) {
        out << "size " << actual.Width << "x" << actual.Height << ", expected " << expected.Width
            << "x" << expected.Height;
        return out.str();
    }
    // The box starts inside out, so the first differing pixel sets all four bounds. The sizes are
    // equal from here on, which lets both images be read at the same coordinates.
    int count = 0, left = expected.Width, top = expected.Height, right = -1, bottom = -1;
    std::ostringstream first;
    for (int y = 0; y < expected.Height; ++y)
        for (int x = 0; x < expected.Width; ++x) {
            if (expected.Pixel(x, y) == actual.Pixel(x, y))
                continue;
            // Five pixels are listed at most, but the count and the box go on to cover every
            // difference.
            if (++count <= 5)
                first << " (" << x << "," << y << ") " << Hex(actual.Pixel(x, y)) << " not "
                      << Hex(expected.Pixel(x, y)) << ";";
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
        }
    if (count == 0)
        return {};
    out << count << " pixels differ within x " << left << ".." << right << ", y " << top << ".."
        << bottom << ":" << first.str();
    return out.str();
}

void WritePpm(const TImage& image, const std::filesystem::path& file)
{
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << image.Width << " " << image.Height << "\n255\n";
    // PPM wants red first, and red is the low byte: 0x00E8E0D8 is written as D8 E0 E8.
    for (std::uint32_t bgr : image.Pixels) {
        const char rgb[3] = {static_cast<char>(bgr & 0xFF), static_cast<char>((bgr >> 8) & 0xFF),
                             static_cast<char>((bgr >> 16) & 0xFF)};
        out.write(rgb, 3);
    }
}

TImage ScaledImage(const TImage& logical, double scale)
{
    // Neighbouring pixels share a rounded edge, so the blocks leave no gap and do not overlap, and
    // the last edge is the image's own size. At scale 1.5 the edges 0, 1, 2 become 0, 2, 3: column
    // 0 fills device columns 0 and 1, column 1 fills column 2.
    const auto device = [scale](int v) { return static_cast<int>(std::floor(v * scale + 0.5)); };
    TImage image{device(logical.Width), device(logical.Height), {}};
    image.Pixels.resize(static_cast<std::size_t>(image.Width) *
                        static_cast<std::size_t>(image.Height));
    for (int y = 0; y < logical.Height; ++y)
        for (int x = 0; x < logical.Width; ++x)
            for (int dy = device(y); dy < device(y + 1); ++dy)
                for (int dx = device(x); dx < device(x + 1); ++dx)
                    image.Pixels[static_cast<std::size_t>(dy) *
                                     static_cast<std::size_t>(image.Width) +
                                 static_cast<std::size_t>(dx)] = logical.Pixel(x, y);
    return image;
}

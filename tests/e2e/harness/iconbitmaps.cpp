// Decoding the images of an icon file: the directory, then each bitmap's bottom-up BGRA pixels and
// the mask below them, or a PNG stream.
#include "iconbitmaps.h"

#include <png.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

// Reads a little-endian number of up to four bytes, so the bytes 28 00 give 40. Reading past the
// end throws std::out_of_range, which ReadIcon reports as a file cut short.
std::uint32_t Le(const std::string& b, std::size_t at, int bytes)
{
    if (at + bytes > b.size())
        throw std::out_of_range("past the end");
    std::uint32_t value = 0;
    for (int i = bytes; i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(b[at + i]);
    return value;
}

// The offsets count from the image's own header, and the directory's size is not consulted; bounds
// are checked by Le at each read instead.
TImage DecodeBitmap(const std::string& b, std::size_t at)
{
    const std::uint32_t header = Le(b, at, 4);
    const auto width = static_cast<int>(Le(b, at + 4, 4));
    const int height = static_cast<int>(Le(b, at + 8, 4)) / 2; // the mask doubles it
    if (header != 40 || Le(b, at + 14, 2) != 32 || Le(b, at + 16, 4) != 0 || width < 1 ||
        width > 256 || height != width)
        throw std::runtime_error("an image that is no square uncompressed 32-bit bitmap");
    const std::size_t pixels = at + header;
    const std::size_t mask = pixels + 4u * width * height;
    // Mask rows are padded to 32 bits: 16 pixels take 4 bytes and 48 pixels take 8.
    const std::size_t maskRow = (width + 31) / 32 * 4;

    TImage image{width, height, {}};
    bool anyAlpha = false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t row = height - 1 - y; // stored from the bottom
            const std::uint32_t bgra = Le(b, pixels + 4 * (row * width + x), 4);
            // One pixel with alpha is enough to make the stored alpha count for the whole image.
            anyAlpha = anyAlpha || (bgra >> 24) != 0;
            image.Pixels.push_back(bgra);
        }
    if (!anyAlpha)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t row = height - 1 - y;
                // The leftmost pixel is the byte's highest bit: x = 10 is bit 5 of the row's
                // second byte.
                const bool transparent =
                    (Le(b, mask + row * maskRow + x / 8, 1) >> (7 - x % 8)) & 1;
                std::uint32_t& pixel = image.Pixels[y * width + x];
                // A masked pixel loses its colour too; the others become fully opaque.
                pixel = transparent ? 0 : pixel | 0xFF000000;
            }
    else
        Le(b, mask + maskRow * height - 1, 1); // the mask must still be there
    return image;
}

// Uses libpng's simplified interface: the header is read first, because the pixel buffer is sized
// from it.
TImage DecodePng(const std::string& b, std::size_t at, std::size_t size)
{
    if (at + size > b.size())
        throw std::out_of_range("past the end");
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, b.data() + at, size))
        throw std::runtime_error(std::string("a PNG image libpng cannot read: ") + png.message);
    png.format = PNG_FORMAT_BGRA; // little-endian 0xAARRGGBB
    TImage image{static_cast<int>(png.width), static_cast<int>(png.height), {}};
    image.Pixels.resize(static_cast<std::size_t>(png.width) * png.height);
    // A row stride of 0 means tightly packed rows from the top, which is the layout of TImage.
    if (!png_image_finish_read(&png, nullptr, image.Pixels.data(), 0, nullptr))
        throw std::runtime_error(std::string("a PNG image libpng cannot read: ") + png.message);
    return image;
}

// Walks the directory and decodes each entry by its signature. Images are keyed by width, so a
// later image replaces an earlier one of equal width.
std::map<int, TImage> ReadIcon(const std::filesystem::path& file, bool withPng)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    const std::string b{std::istreambuf_iterator<char>(in), {}};
    std::map<int, TImage> images;
    try {
        if (Le(b, 0, 2) != 0 || Le(b, 2, 2) != 1)
            throw std::runtime_error("not an icon file");
        const std::uint32_t count = Le(b, 4, 2);
        for (std::uint32_t i = 0; i < count; ++i) {
            // Entries of 16 bytes follow a 6-byte header: for i = 1 the size is at 30 and the
            // offset at 34.
            const std::size_t size = Le(b, 6 + 16 * i + 8, 4);
            const std::size_t offset = Le(b, 6 + 16 * i + 12, 4);
            // An offset past the end makes compare throw std::out_of_range, so it is reported like
            // any other short read.
            const bool png = b.compare(offset, 8, "\x89PNG\r\n\x1a\n") == 0;
            if (png && !withPng)
                continue;
            TImage image = png ? DecodePng(b, offset, size) : DecodeBitmap(b, offset);
            images[image.Width] = std::move(image);
        }
    } catch (const std::out_of_range&) {
        // std::out_of_range is no std::runtime_error, so it needs a handler of its own to reach
        // callers as the promised type.
        throw std::runtime_error(file.string() + " is cut short");
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(file.string() + ": " + e.what());
    }
    return images;
}

} // namespace

std::map<int, TImage> ReadIconImages(const std::filesystem::path& file)
{
    return ReadIcon(file, true);
}

std::map<int, TImage> ReadIconBitmaps(const std::filesystem::path& file)
{
    return ReadIcon(file, false);
}

// Decoding icon images to ARGB.
#include "platform/x11/icon.h"

#include "platform/linux/library.h"
#include "platform/littleendian.h"

#include <png.h>

#include <bit>
#include <string>

namespace {

// Of libpng, only its simplified reading; opened the first time a PNG image is decoded, which is
// after the first frame, so that the program does not map it (and zlib) at start-up.
#define FORM1_PNG_FUNCTIONS(ENTRY)                                                                 \
    ENTRY(png_, image_begin_read_from_memory)                                                      \
    ENTRY(png_, image_finish_read)                                                                 \
    ENTRY(png_, image_free)

struct TPngFunctions {
    FORM1_PNG_FUNCTIONS(FORM1_LIBRARY_MEMBER)
};

const TLoadedLibrary<TPngFunctions>& Png()
{
    static const auto library = LoadLibrary<TPngFunctions>(
        "libpng16.so.16", "", [](TSharedLibrary& library, TPngFunctions& table) {
            FORM1_PNG_FUNCTIONS(FORM1_LIBRARY_RESOLVE)
        });
    return library;
}

using LittleEndian::U16;
using LittleEndian::U32;
using LittleEndian::U8;

// Each decoder writes Width x Height pixels to `out`: a TArgbImage's, or straight into the
// property's longs, so that the largest image is never held twice.
template <typename TPixel> void DecodePng(const TIconImage& image, TPixel* out)
{
    const TLoadedLibrary<TPngFunctions>& library = Png();
    if (!library.Error.empty())
        throw EInvalidIcon(library.Error);
    const TPngFunctions& f = library.Functions;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!f.image_begin_read_from_memory(&png, image.Bytes.data(), image.Bytes.size()))
        throw EInvalidIcon(std::string("Invalid icon file: a PNG image cannot be read: ") +
                           png.message);
    if (static_cast<int>(png.width) != image.Width ||
        static_cast<int>(png.height) != image.Height) {
        f.image_free(&png);
        throw EInvalidIcon("Invalid icon file: a PNG image is not of its listed size");
    }
    // Straight into the pixels: BGRA bytes are 0xAARRGGBB on a little-endian machine, ARGB on a
    // big-endian one, so that no second copy of the largest image is made.
    static_assert(sizeof(TPixel) == 4);
    png.format = std::endian::native == std::endian::little ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
    if (!f.image_finish_read(&png, nullptr, out, 0, nullptr))
        throw EInvalidIcon(std::string("Invalid icon file: a PNG image cannot be decoded: ") +
                           png.message);
}

// A channel of a bit-field pixel scaled to 8 bits; its shift and range found once per image, not
// once per pixel.
struct TChannel {
    explicit TChannel(std::uint32_t mask) : Mask(mask)
    {
        if (!mask)
            return;
        while (!(mask >> Shift & 1))
            ++Shift;
        Max = mask >> Shift;
    }
    std::uint32_t operator()(std::uint32_t pixel) const
    {
        const std::uint32_t value = (pixel & Mask) >> Shift;
        return Max == 255 ? value : value * 255 / Max;
    }
    std::uint32_t Mask;
    int Shift{0};
    std::uint32_t Max{1};
};

// The sizes were checked by ReadIconFile, which also made sure the pixels and mask are there.
template <typename TPixel> void DecodeBitmap(const TIconImage& image, TPixel* out)
{
    const std::string_view b = image.Bytes;
    const std::uint32_t headerBytes = U32(b, 0);
    const int bits = image.BitsPerPixel;
    const bool bitFields = U32(b, 16) == 3;
    const std::uint32_t coloursUsed = U32(b, 32);
    const std::size_t paletteCount = bits <= 8 ? (coloursUsed ? coloursUsed : 1u << bits) : 0;
    // Bit-field masks follow a 40-byte header; the larger headers hold them inside.
    std::uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    if (bits == 32 || bits == 24)
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    std::size_t at = headerBytes;
    if (bitFields) {
        const std::size_t from = headerBytes == 40 ? headerBytes : 40;
        for (int i = 0; i < 3; ++i)
            masks[i] = U32(b, from + 4 * static_cast<std::size_t>(i));
        if (headerBytes == 40)
            at += 12;
    }
    const std::size_t palette = at;
    const std::size_t pixels = palette + 4 * paletteCount;
    const std::size_t width = static_cast<std::size_t>(image.Width);
    const std::size_t height = static_cast<std::size_t>(image.Height);
    const std::size_t colourRow = (width * static_cast<std::size_t>(bits) + 31) / 32 * 4;
    const std::size_t mask = pixels + colourRow * height;
    const std::size_t maskRow = (width + 31) / 32 * 4;
    const TChannel red(masks[0]), green(masks[1]), blue(masks[2]);

    bool anyAlpha = false;
    for (std::size_t y = 0; y < height; ++y) {
        const std::size_t row = pixels + (height - 1 - y) * colourRow; // stored from the bottom
        for (std::size_t x = 0; x < width; ++x) {
            std::uint32_t colour = 0;
            if (bits <= 8) {
                const std::size_t bit = x * static_cast<std::size_t>(bits);
                const std::uint32_t index =
                    U8(b, row + bit / 8) >> (8 - bits - bit % 8) & ((1u << bits) - 1);
                colour = index < paletteCount ? U32(b, palette + 4 * index) & 0xFFFFFF : 0;
            } else {
                const std::size_t bytes = static_cast<std::size_t>(bits) / 8;
                std::uint32_t value = 0;
                for (std::size_t i = bytes; i-- > 0;)
                    value = value << 8 | U8(b, row + x * bytes + i);
                colour = red(value) << 16 | green(value) << 8 | blue(value);
                if (bits == 32 && !bitFields) {
                    colour |= value & 0xFF000000;
                    anyAlpha = anyAlpha || (value >> 24) != 0;
                }
            }
            out[y * width + x] = colour;
        }
    }
    if (!anyAlpha)
        for (std::size_t y = 0; y < height; ++y) {
            const std::size_t row = mask + (height - 1 - y) * maskRow;
            for (std::size_t x = 0; x < width; ++x) {
                const bool transparent = U8(b, row + x / 8) >> (7 - x % 8) & 1;
                TPixel& pixel = out[y * width + x];
                pixel = transparent ? 0 : (pixel & 0xFFFFFF) | 0xFF000000;
            }
        }
}

template <typename TPixel> void DecodeInto(const TIconImage& image, TPixel* out)
{
    if (image.Png)
        DecodePng(image, out);
    else
        DecodeBitmap(image, out);
}

} // namespace

TArgbImage DecodeIconImage(const TIconImage& image)
{
    TArgbImage argb{image.Width, image.Height, {}};
    argb.Pixels.resize(static_cast<std::size_t>(image.Width) *
                       static_cast<std::size_t>(image.Height));
    DecodeInto(image, argb.Pixels.data());
    return argb;
}

std::vector<std::uint32_t> IconProperty(std::string_view iconFile)
{
    const std::vector<TIconImage> images = ReadIconFile(iconFile);
    std::size_t size = 0;
    for (const TIconImage& image : images)
        size += 2 + static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height);
    // Grown image by image within its capacity, so that only the pages written so far are used.
    std::vector<std::uint32_t> property;
    property.reserve(size);
    for (const TIconImage& image : images) {
        const std::size_t at = property.size();
        property.resize(at + 2 +
                        static_cast<std::size_t>(image.Width) *
                            static_cast<std::size_t>(image.Height));
        property[at] = static_cast<std::uint32_t>(image.Width);
        property[at + 1] = static_cast<std::uint32_t>(image.Height);
        DecodeInto(image, property.data() + at + 2);
    }
    return property;
}

// Decoding icon images to ARGB.
#include "platform/x11/icon.h"

#include "platform/linux/library.h"
#include "platform/littleendian.h"

#include <png.h>
#include <zlib.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Of libpng, its row by row reading for the common images and its simplified reading for the
// rest; opened the first time a PNG image is decoded, which is after the first frame, so that the
// program does not map it (and zlib) at start-up.
#define FORM1_PNG_FUNCTIONS(ENTRY)                                                                 \
    ENTRY(png_, create_read_struct)                                                                \
    ENTRY(png_, create_info_struct)                                                                \
    ENTRY(png_, destroy_read_struct)                                                               \
    ENTRY(png_, set_read_fn)                                                                       \
    ENTRY(png_, get_io_ptr)                                                                        \
    ENTRY(png_, get_error_ptr)                                                                     \
    ENTRY(png_, read_info)                                                                         \
    ENTRY(png_, get_IHDR)                                                                          \
    ENTRY(png_, get_valid)                                                                         \
    ENTRY(png_, set_expand)                                                                        \
    ENTRY(png_, set_gray_to_rgb)                                                                   \
    ENTRY(png_, set_filler)                                                                        \
    ENTRY(png_, set_bgr)                                                                           \
    ENTRY(png_, set_swap_alpha)                                                                    \
    ENTRY(png_, read_update_info)                                                                  \
    ENTRY(png_, get_rowbytes)                                                                      \
    ENTRY(png_, read_row)                                                                          \
    ENTRY(png_, read_end)                                                                          \
    ENTRY(png_, error)                                                                             \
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

const TPngFunctions& PngFunctions()
{
    const TLoadedLibrary<TPngFunctions>& library = Png();
    if (!library.Error.empty())
        throw EInvalidIcon(library.Error);
    return library.Functions;
}

using LittleEndian::U16;
using LittleEndian::U32;
using LittleEndian::U8;

constexpr std::size_t MaxWidth = 256; // ReadIconFile's limit

// The whole image through libpng's simplified reading, for the PNG images the row reader leaves
// to it; BGRA bytes are 0xAARRGGBB on a little-endian machine, ARGB on a big-endian one.
std::vector<std::uint32_t> DecodeWholePng(const TIconImage& image)
{
    const TPngFunctions& f = PngFunctions();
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
    png.format = std::endian::native == std::endian::little ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(image.Width) *
                                      static_cast<std::size_t>(image.Height));
    if (!f.image_finish_read(&png, nullptr, pixels.data(), 0, nullptr))
        throw EInvalidIcon(std::string("Invalid icon file: a PNG image cannot be decoded: ") +
                           png.message);
    return pixels;
}

// libpng reports an error by a call that must not return: it jumps back to the reader's start
// with the message kept, past only libpng's own frames.
struct TPngRead {
    std::string_view Bytes;
    std::size_t At{0};
    std::jmp_buf Jump;
    char Message[128]{};
};

void PngError(png_structp png, png_const_charp message)
{
    auto* read = static_cast<TPngRead*>(Png().Functions.get_error_ptr(png));
    std::snprintf(read->Message, sizeof read->Message, "%s", message);
    std::longjmp(read->Jump, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngReadBytes(png_structp png, png_bytep out, std::size_t count)
{
    const TPngFunctions& f = Png().Functions;
    auto* read = static_cast<TPngRead*>(f.get_io_ptr(png));
    if (count > read->Bytes.size() - read->At)
        f.error(png, "the image ends early");
    std::memcpy(out, read->Bytes.data() + read->At, count);
    read->At += count;
}

// The result of the row reader: the image's rows were handed on, or it is one the simplified
// reading decodes as this reader would not (interlaced, 16 bits a channel, or with colour-space
// chunks, which that reading converts to sRGB), or it is not of its listed size, or it cannot be
// read.
enum class TPngRows { Done, Whole, WrongSize, Failed };

// Each row of the image as 0xAARRGGBB values, decoded into `row` and handed to `take` from the
// top. Nothing here has a destructor that the jump back from an error would skip.
template <typename TTake>
TPngRows ReadPngRows(const TPngFunctions& f, TPngRead& read, const TIconImage& image,
                     std::uint32_t* row, TTake& take)
{
    png_structp png = f.create_read_struct(PNG_LIBPNG_VER_STRING, &read, PngError, PngWarning);
    if (!png) {
        std::snprintf(read.Message, sizeof read.Message, "out of memory");
        return TPngRows::Failed;
    }
    png_infop info = f.create_info_struct(png);
    if (setjmp(read.Jump)) {
        f.destroy_read_struct(&png, &info, nullptr);
        return TPngRows::Failed;
    }
    if (!info)
        f.error(png, "out of memory");
    f.set_read_fn(png, &read, PngReadBytes);
    f.read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    f.get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    if (static_cast<int>(width) != image.Width || static_cast<int>(height) != image.Height) {
        f.destroy_read_struct(&png, &info, nullptr);
        return TPngRows::WrongSize;
    }
    if (interlace != PNG_INTERLACE_NONE || depth > 8 ||
        f.get_valid(png, info, PNG_INFO_gAMA | PNG_INFO_sRGB | PNG_INFO_iCCP | PNG_INFO_cHRM)) {
        f.destroy_read_struct(&png, &info, nullptr);
        return TPngRows::Whole;
    }
    // Palettes, small depths and a transparent colour to 8-bit RGBA, ordered as the value's bytes.
    f.set_expand(png);
    f.set_gray_to_rgb(png);
    if (std::endian::native == std::endian::little) {
        f.set_bgr(png);
        f.set_filler(png, 0xFF, PNG_FILLER_AFTER);
    } else {
        f.set_swap_alpha(png);
        f.set_filler(png, 0xFF, PNG_FILLER_BEFORE);
    }
    f.read_update_info(png, info);
    if (f.get_rowbytes(png, info) != 4 * static_cast<std::size_t>(width))
        f.error(png, "an unexpected row size");
    for (png_uint_32 y = 0; y < height; ++y) {
        f.read_row(png, reinterpret_cast<png_bytep>(row), nullptr);
        take(row);
    }
    f.read_end(png, nullptr);
    f.destroy_read_struct(&png, &info, nullptr);
    return TPngRows::Done;
}

// The common PNG image (8-bit RGB or RGBA, not interlaced, no colour-space chunks or
// transparent colour) is read here with zlib alone, so that libpng, and the maths library it
// needs, are not mapped for it; libpng reads every other image, and any whose chunks are not
// sound, with its own messages.
#define FORM1_ZLIB_FUNCTIONS(ENTRY)                                                                \
    ENTRY(, inflateInit_)                                                                          \
    ENTRY(, inflate)                                                                               \
    ENTRY(, inflateEnd)                                                                            \
    ENTRY(, crc32)

struct TZlibFunctions {
    FORM1_ZLIB_FUNCTIONS(FORM1_LIBRARY_MEMBER)
};

const TLoadedLibrary<TZlibFunctions>& Zlib()
{
    static const auto library = LoadLibrary<TZlibFunctions>(
        "libz.so.1", "", [](TSharedLibrary& library, TZlibFunctions& table) {
            FORM1_ZLIB_FUNCTIONS(FORM1_LIBRARY_RESOLVE)
        });
    return library;
}

std::uint32_t U32Big(std::string_view b, std::size_t at)
{
    return U8(b, at) << 24 | U8(b, at + 1) << 16 | U8(b, at + 2) << 8 | U8(b, at + 3);
}

struct TPngChunk {
    std::string_view Type;
    std::string_view Data;
};

// The chunks from IHDR to IEND, each with a sound length and CRC; empty when they are not.
std::vector<TPngChunk> PngChunks(const TZlibFunctions& z, std::string_view b)
{
    static constexpr std::string_view Signature("\x89PNG\r\n\x1a\n", 8);
    std::vector<TPngChunk> chunks;
    if (!b.starts_with(Signature))
        return {};
    for (std::size_t at = Signature.size();;) {
        if (b.size() - at < 12)
            return {};
        const std::size_t length = U32Big(b, at);
        if (length > b.size() - at - 12)
            return {};
        const std::string_view typeAndData = b.substr(at + 4, 4 + length);
        const auto crc = z.crc32(0, reinterpret_cast<const Bytef*>(typeAndData.data()),
                                 static_cast<uInt>(typeAndData.size()));
        if (crc != U32Big(b, at + 8 + length))
            return {};
        chunks.push_back({typeAndData.substr(0, 4), typeAndData.substr(4)});
        at += 12 + length;
        if (chunks.back().Type == "IEND")
            return chunks;
    }
}

#ifdef __SSE2__
// The Paeth filter undone a pixel at a time, its four channels side by side: most of the time of
// a byte at a time goes in the chain from each pixel to the next.
void PaethRgba(unsigned char* p, const unsigned char* above, std::size_t width)
{
    const __m128i zero = _mm_setzero_si128();
    const auto load = [&](const unsigned char* from) {
        std::int32_t bytes;
        std::memcpy(&bytes, from, 4);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
    };
    const auto abs = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    __m128i left = zero, corner = zero;
    for (std::size_t x = 0; x < width; ++x) {
        const __m128i up = load(above + 4 * x);
        const __m128i toLeft = abs(_mm_sub_epi16(up, corner));
        const __m128i toUp = abs(_mm_sub_epi16(left, corner));
        const __m128i toCorner =
            abs(_mm_sub_epi16(_mm_add_epi16(left, up), _mm_add_epi16(corner, corner)));
        const __m128i notLeft =
            _mm_or_si128(_mm_cmpgt_epi16(toLeft, toUp), _mm_cmpgt_epi16(toLeft, toCorner));
        const __m128i notUp = _mm_cmpgt_epi16(toUp, toCorner);
        const __m128i upOrCorner =
            _mm_or_si128(_mm_and_si128(notUp, corner), _mm_andnot_si128(notUp, up));
        const __m128i predicted =
            _mm_or_si128(_mm_and_si128(notLeft, upOrCorner), _mm_andnot_si128(notLeft, left));
        left = _mm_and_si128(_mm_add_epi16(load(p + 4 * x), predicted), _mm_set1_epi16(0xFF));
        const std::int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(left, left));
        std::memcpy(p + 4 * x, &bytes, 4);
        corner = up;
    }
}
#endif

// The image's rows through `take` as the common image; false, before anything is handed on, when
// it is not one.
template <typename TTake>
bool ReadCommonPng(const TIconImage& image, std::uint32_t* out, TTake& take)
{
    const TLoadedLibrary<TZlibFunctions>& library = Zlib();
    if (!library.Error.empty())
        return false;
    const TZlibFunctions& z = library.Functions;
    const std::vector<TPngChunk> chunks = PngChunks(z, image.Bytes);
    if (chunks.empty() || chunks[0].Type != "IHDR" || chunks[0].Data.size() != 13)
        return false;
    const std::string_view header = chunks[0].Data;
    const std::uint32_t width = U32Big(header, 0), height = U32Big(header, 4);
    const std::uint32_t depth = U8(header, 8), colour = U8(header, 9);
    if (static_cast<int>(width) != image.Width || static_cast<int>(height) != image.Height ||
        depth != 8 || (colour != 2 && colour != 6) || U8(header, 10) || U8(header, 11) ||
        U8(header, 12))
        return false;
    // The image data in one run of chunks; any other chunk that changes the pixels, or that must
    // be understood, is libpng's to read.
    std::size_t first = 0, last = 0;
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        const std::string_view type = chunks[i].Type;
        if (type == "IDAT") {
            if (first && last != i - 1)
                return false;
            first = first ? first : i;
            last = i;
        } else if (type == "gAMA" || type == "sRGB" || type == "iCCP" || type == "cHRM" ||
                   type == "tRNS" || type == "IHDR" ||
                   (!(type[0] & 0x20) && type != "PLTE" && type != "IEND")) {
            return false;
        }
    }
    if (!first)
        return false;

    const std::size_t channels = colour == 6 ? 4 : 3;
    const std::size_t rowBytes = channels * width;
    // Each row with its filter byte, and the row above it unfiltered (zeros above the first),
    // the pixels at Pad.
    constexpr std::size_t Pad = 8;
    unsigned char rows[2][Pad + 4 * MaxWidth] = {};
    z_stream stream{};
    if (z.inflateInit_(&stream, ZLIB_VERSION, static_cast<int>(sizeof stream)) != Z_OK)
        return false;
    std::size_t chunk = first;
    bool ended = false;
    const auto fill = [&](unsigned char* to, std::size_t bytes) {
        stream.next_out = to;
        stream.avail_out = static_cast<uInt>(bytes);
        while (stream.avail_out) {
            if (!stream.avail_in && chunk <= last) {
                stream.next_in =
                    reinterpret_cast<Bytef*>(const_cast<char*>(chunks[chunk].Data.data()));
                stream.avail_in = static_cast<uInt>(chunks[chunk].Data.size());
                ++chunk;
                continue;
            }
            const int result = z.inflate(&stream, Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                ended = true;
                return !stream.avail_out;
            }
            if (result != Z_OK && !(result == Z_BUF_ERROR && chunk <= last))
                return false;
        }
        return true;
    };
    const char* failure = nullptr;
    for (std::uint32_t y = 0; y < height && !failure; ++y) {
        unsigned char* row = rows[y % 2];
        const unsigned char* above = rows[(y + 1) % 2] + Pad;
        if (!fill(row + Pad - 1, 1 + rowBytes)) {
            failure = "Invalid icon file: a PNG image cannot be decoded: its data ends early or "
                      "is damaged";
            break;
        }
        // The bytes left of the first pixel read as 0, the filter byte among them once read.
        unsigned char* p = row + Pad;
        const unsigned filter = p[-1];
        p[-1] = 0;
        const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(channels);
        const auto n = static_cast<std::ptrdiff_t>(rowBytes);
        switch (filter) {
        case 0:
            break;
        case 1:
            for (std::ptrdiff_t i = 0; i < n; ++i)
                p[i] = static_cast<unsigned char>(p[i] + p[i - c]);
            break;
        case 2:
            for (std::ptrdiff_t i = 0; i < n; ++i)
                p[i] = static_cast<unsigned char>(p[i] + above[i]);
            break;
        case 3:
            for (std::ptrdiff_t i = 0; i < n; ++i)
                p[i] = static_cast<unsigned char>(p[i] + ((p[i - c] + above[i]) >> 1));
            break;
        case 4:
#ifdef __SSE2__
            if (c == 4) {
                PaethRgba(p, above, width);
                break;
            }
#endif
            for (std::ptrdiff_t i = 0; i < n; ++i) {
                const int left = p[i - c], up = above[i], corner = above[i - c];
                const int toLeft = std::abs(up - corner);
                const int toUp = std::abs(left - corner);
                const int toCorner = std::abs(left + up - 2 * corner);
                const int predicted = toLeft <= toUp && toLeft <= toCorner ? left
                                      : toUp <= toCorner                   ? up
                                                                           : corner;
                p[i] = static_cast<unsigned char>(p[i] + predicted);
            }
            break;
        default:
            failure = "Invalid icon file: a PNG image cannot be decoded: a row has an unknown "
                      "filter";
        }
        if (failure)
            break;
        for (std::size_t x = 0; x < width; ++x) {
            const unsigned char* q = p + channels * x;
            const std::uint32_t alpha = channels == 4 ? q[3] : 0xFF;
            out[x] = alpha << 24 | std::uint32_t{q[0]} << 16 | std::uint32_t{q[1]} << 8 | q[2];
        }
        take(static_cast<const std::uint32_t*>(out));
    }
    // The rest of the stream, so that its checksum is checked as libpng does.
    while (!failure && !ended) {
        unsigned char rest[256];
        if (!fill(rest, sizeof rest) && !ended)
            failure = "Invalid icon file: a PNG image cannot be decoded: its data is damaged";
    }
    z.inflateEnd(&stream);
    if (failure)
        throw EInvalidIcon(failure);
    return true;
}

template <typename TTake> void DecodePngRows(const TIconImage& image, TTake& take)
{
    std::uint32_t row[MaxWidth];
    if (ReadCommonPng(image, row, take))
        return;
    const TPngFunctions& f = PngFunctions();
    TPngRead read;
    read.Bytes = image.Bytes;
    switch (ReadPngRows(f, read, image, row, take)) {
    case TPngRows::Done:
        return;
    case TPngRows::Failed:
        throw EInvalidIcon(std::string("Invalid icon file: a PNG image cannot be decoded: ") +
                           read.Message);
    case TPngRows::WrongSize:
        throw EInvalidIcon("Invalid icon file: a PNG image is not of its listed size");
    case TPngRows::Whole:
        break;
    }
    const std::vector<std::uint32_t> pixels = DecodeWholePng(image);
    for (std::size_t y = 0; y < static_cast<std::size_t>(image.Height); ++y)
        take(pixels.data() + y * static_cast<std::size_t>(image.Width));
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
// Each row goes to `take` from the top as it is decoded.
template <typename TTake> void DecodeBitmapRows(const TIconImage& image, TTake& take)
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
    const bool plain32 = bits == 32 && !bitFields;

    // Without any alpha in its pixels, a 32-bit image takes the mask's, as the smaller depths do.
    bool anyAlpha = false;
    if (plain32)
        for (std::size_t i = 0; i < width * height && !anyAlpha; ++i)
            anyAlpha = U8(b, pixels + 4 * i + 3) != 0;

    std::uint32_t out[MaxWidth];
    for (std::size_t y = 0; y < height; ++y) {
        const std::size_t row = pixels + (height - 1 - y) * colourRow; // stored from the bottom
        if (plain32) {
            for (std::size_t x = 0; x < width; ++x)
                out[x] = U32(b, row + 4 * x);
        } else {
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
                }
                out[x] = colour;
            }
        }
        if (!anyAlpha) {
            const std::size_t maskAt = mask + (height - 1 - y) * maskRow;
            for (std::size_t x = 0; x < width; ++x) {
                const bool transparent = U8(b, maskAt + x / 8) >> (7 - x % 8) & 1;
                out[x] = transparent ? 0 : (out[x] & 0xFFFFFF) | 0xFF000000;
            }
        }
        take(static_cast<const std::uint32_t*>(out));
    }
}

template <typename TTake> void DecodeRows(const TIconImage& image, TTake& take)
{
    if (image.Png)
        DecodePngRows(image, take);
    else
        DecodeBitmapRows(image, take);
}

} // namespace

TArgbImage DecodeIconImage(const TIconImage& image)
{
    TArgbImage argb{image.Width, image.Height, {}};
    argb.Pixels.reserve(static_cast<std::size_t>(image.Width) *
                        static_cast<std::size_t>(image.Height));
    auto take = [&](const std::uint32_t* row) {
        argb.Pixels.insert(argb.Pixels.end(), row, row + image.Width);
    };
    DecodeRows(image, take);
    return argb;
}

void StreamIconProperty(std::string_view iconFile, std::span<unsigned long> piece,
                        const std::function<void(std::span<const unsigned long>, bool)>& send)
{
    const std::vector<TIconImage> images = ReadIconFile(iconFile);
    std::size_t filled = 0;
    bool first = true;
    const auto flush = [&] {
        send(piece.first(filled), first);
        first = false;
        filled = 0;
    };
    const auto put = [&](const std::uint32_t* values, std::size_t count) {
        while (count) {
            const std::size_t n = std::min(count, piece.size() - filled);
            std::copy_n(values, n, piece.begin() + static_cast<std::ptrdiff_t>(filled));
            filled += n;
            values += n;
            count -= n;
            if (filled == piece.size())
                flush();
        }
    };
    for (const TIconImage& image : images) {
        const std::uint32_t size[] = {static_cast<std::uint32_t>(image.Width),
                                      static_cast<std::uint32_t>(image.Height)};
        put(size, 2);
        auto take = [&](const std::uint32_t* row) {
            put(row, static_cast<std::size_t>(image.Width));
        };
        DecodeRows(image, take);
    }
    if (filled || first)
        flush();
}

std::vector<std::uint32_t> IconProperty(std::string_view iconFile)
{
    std::vector<std::uint32_t> property;
    std::array<unsigned long, 4096> piece;
    StreamIconProperty(iconFile, piece, [&](std::span<const unsigned long> values, bool) {
        property.insert(property.end(), values.begin(), values.end());
    });
    return property;
}

// Decoding icon images to ARGB.
#include "platform/x11/icon.h"

#include "platform/linux/library.h"
#include "platform/littleendian.h"
#include "platform/x11/inflate.h"

#include <png.h>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

namespace {

// Of libpng, its row by row reading for the common images and its simplified reading for the
// rest; opened the first time a PNG image of another kind is decoded, which is after the first
// frame, so that the program does not map it (and the zlib it needs) at start-up.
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

FORM1_LIBRARY_DECLARATIONS(Png, TPngFunctions, FORM1_PNG_FUNCTIONS)
FORM1_LIBRARY_DEFINITIONS(Png, TPngFunctions, FORM1_PNG_FUNCTIONS, "libpng16.so.16", "")

const TPngFunctions& PngFunctions()
{
    if (!PngMissing().empty())
        throw EInvalidIcon(PngMissing());
    return Png();
}

using LittleEndian::U16;
using LittleEndian::U32;
using LittleEndian::U8;

constexpr std::size_t MaxWidth = 256; // ReadIconFile's limit

// Rows go to a `take(count, write)` of the caller's, which has `write(out, from, n)` put values
// `from` to `from + n` of the row at `out`, of the caller's type: straight where they are wanted.
template <typename TTake> void TakeRow(TTake& take, const std::uint32_t* row, std::size_t width)
{
    take(width, [row](auto* out, std::size_t from, std::size_t count) {
        std::copy_n(row + from, count, out);
    });
}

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
    auto* read = static_cast<TPngRead*>(Png().get_error_ptr(png));
    std::snprintf(read->Message, sizeof read->Message, "%s", message);
    std::longjmp(read->Jump, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngReadBytes(png_structp png, png_bytep out, std::size_t count)
{
    const TPngFunctions& f = Png();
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
        TakeRow(take, static_cast<const std::uint32_t*>(row), width);
    }
    f.read_end(png, nullptr);
    f.destroy_read_struct(&png, &info, nullptr);
    return TPngRows::Done;
}

// The common PNG image (8-bit RGB or RGBA, not interlaced, no colour-space chunks or
// transparent colour) is read here with no library at all: its chunks' CRCs and its deflate
// data are this file's and inflate.cpp's work, so that neither libpng, with the maths library it
// needs, nor zlib is mapped for it. libpng reads every other image, and any whose chunks are not
// sound, with its own messages.

// The CRC-32 of PNG chunks (polynomial 0xEDB88320, reflected), four bytes a step through four
// tables made when the program is compiled.
constexpr auto MakeCrcTables()
{
    std::array<std::array<std::uint32_t, 256>, 4> tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320 ^ c >> 1 : c >> 1;
        tables[0][n] = c;
    }
    for (std::uint32_t n = 0; n < 256; ++n)
        for (std::size_t t = 1; t < 4; ++t)
            tables[t][n] = tables[0][tables[t - 1][n] & 0xFF] ^ tables[t - 1][n] >> 8;
    return tables;
}

constexpr auto CrcTables = MakeCrcTables();

std::uint32_t Crc32(std::string_view bytes)
{
    std::uint32_t c = 0xFFFFFFFF;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    for (; n >= 4; n -= 4, p += 4) {
        c ^= static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
             static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        c = CrcTables[3][c & 0xFF] ^ CrcTables[2][c >> 8 & 0xFF] ^ CrcTables[1][c >> 16 & 0xFF] ^
            CrcTables[0][c >> 24];
    }
    for (; n; --n, ++p)
        c = CrcTables[0][(c ^ *p) & 0xFF] ^ c >> 8;
    return ~c;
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
std::vector<TPngChunk> PngChunks(std::string_view b)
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
        if (Crc32(typeAndData) != U32Big(b, at + 8 + length))
            return {};
        chunks.push_back({typeAndData.substr(0, 4), typeAndData.substr(4)});
        at += 12 + length;
        if (chunks.back().Type == "IEND")
            return chunks;
    }
}

// A row's pixels are read and written four bytes at a time, an RGB pixel's fourth byte (the next
// pixel's first) going back as it was: the row buffers have room for that after a row, and for
// the whole row a vector at a time.
void Load4(const unsigned char* from, std::uint32_t& bytes)
{
    std::memcpy(&bytes, from, 4);
}

#ifdef __SSE2__
__m128i Load4(const unsigned char* from)
{
    std::int32_t bytes;
    std::memcpy(&bytes, from, 4);
    return _mm_cvtsi32_si128(bytes);
}

void Store4(unsigned char* to, __m128i pixel)
{
    const std::int32_t bytes = _mm_cvtsi128_si32(pixel);
    std::memcpy(to, &bytes, 4);
}

// A pixel's own bytes, bytes 0 to 3 of a register: the fourth cleared for RGB, so that what is
// predicted for it is 0.
template <std::size_t Bpp> __m128i Own(__m128i pixel)
{
    if constexpr (Bpp == 3)
        return _mm_and_si128(pixel, _mm_cvtsi32_si128(0xFFFFFF));
    return pixel;
}

template <std::size_t Bpp>
void UnfilterSub(unsigned char* p, const unsigned char*, std::size_t width)
{
    __m128i left = _mm_setzero_si128();
    for (std::size_t x = 0; x < width; ++x) {
        const __m128i pixel = _mm_add_epi8(Load4(p + Bpp * x), left);
        Store4(p + Bpp * x, pixel);
        left = Own<Bpp>(pixel);
    }
}

template <std::size_t Bpp>
void UnfilterUp(unsigned char* p, const unsigned char* above, std::size_t width)
{
    for (std::size_t i = 0; i < Bpp * width; i += 16) {
        const __m128i sum =
            _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), sum);
    }
}

template <std::size_t Bpp>
void UnfilterAverage(unsigned char* p, const unsigned char* above, std::size_t width)
{
    const __m128i ones = _mm_set1_epi8(1);
    __m128i left = _mm_setzero_si128();
    for (std::size_t x = 0; x < width; ++x) {
        const __m128i up = Own<Bpp>(Load4(above + Bpp * x));
        // The mean rounded down: rounded up, less the bit it rounded.
        const __m128i mean =
            _mm_sub_epi8(_mm_avg_epu8(left, up), _mm_and_si128(_mm_xor_si128(left, up), ones));
        const __m128i pixel = _mm_add_epi8(Load4(p + Bpp * x), mean);
        Store4(p + Bpp * x, pixel);
        left = Own<Bpp>(pixel);
    }
}

// Paeth's predictor for the channels side by side in 16-bit lanes, chosen by masks rather than
// branches: the time goes in the chain from each pixel to the next, so that chain is kept short.
template <std::size_t Bpp>
void UnfilterPaeth(unsigned char* p, const unsigned char* above, std::size_t width)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi16(0xFF);
    const auto wide = [&](__m128i bytes) { return _mm_unpacklo_epi8(bytes, zero); };
    const auto abs = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    // Each lane of `ifSet` where the mask is set, of `ifClear` elsewhere.
    const auto select = [](__m128i mask, __m128i ifSet, __m128i ifClear) {
        return _mm_xor_si128(ifClear, _mm_and_si128(mask, _mm_xor_si128(ifSet, ifClear)));
    };
    __m128i left = zero, corner = zero;
    for (std::size_t x = 0; x < width; ++x) {
        const __m128i up = wide(Own<Bpp>(Load4(above + Bpp * x)));
        // The distances of left + up - corner from left, up and corner.
        const __m128i upLess = _mm_sub_epi16(up, corner);
        const __m128i leftLess = _mm_sub_epi16(left, corner);
        const __m128i toLeft = abs(upLess), toUp = abs(leftLess);
        const __m128i toCorner = abs(_mm_add_epi16(upLess, leftLess));
        const __m128i notLeft = _mm_cmpgt_epi16(toLeft, _mm_min_epi16(toUp, toCorner));
        const __m128i predicted =
            select(notLeft, select(_mm_cmpgt_epi16(toUp, toCorner), corner, up), left);
        const __m128i pixel =
            _mm_and_si128(_mm_add_epi16(wide(Load4(p + Bpp * x)), predicted), low);
        Store4(p + Bpp * x, _mm_packus_epi16(pixel, pixel));
        if constexpr (Bpp == 3)
            left = _mm_and_si128(pixel, _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1));
        else
            left = pixel;
        corner = up;
    }
}

#else
template <std::size_t Bpp>
void UnfilterSub(unsigned char* p, const unsigned char*, std::size_t width)
{
    for (std::size_t i = Bpp; i < Bpp * width; ++i)
        p[i] = static_cast<unsigned char>(p[i] + p[i - Bpp]);
}

template <std::size_t Bpp>
void UnfilterUp(unsigned char* p, const unsigned char* above, std::size_t width)
{
    for (std::size_t i = 0; i < Bpp * width; ++i)
        p[i] = static_cast<unsigned char>(p[i] + above[i]);
}

template <std::size_t Bpp>
void UnfilterAverage(unsigned char* p, const unsigned char* above, std::size_t width)
{
    for (std::size_t i = 0; i < Bpp * width; ++i)
        p[i] = static_cast<unsigned char>(p[i] + ((p[i - Bpp] + above[i]) >> 1));
}

template <std::size_t Bpp>
void UnfilterPaeth(unsigned char* p, const unsigned char* above, std::size_t width)
{
    for (std::size_t i = 0; i < Bpp * width; ++i) {
        const int left = p[i - Bpp], up = above[i], corner = above[i - Bpp];
        const int toLeft = std::abs(up - corner);
        const int toUp = std::abs(left - corner);
        const int toCorner = std::abs(left + up - 2 * corner);
        const int predicted = toLeft <= toUp && toLeft <= toCorner ? left
                              : toUp <= toCorner                   ? up
                                                                   : corner;
        p[i] = static_cast<unsigned char>(p[i] + predicted);
    }
}
#endif

// A row's filter undone, the bytes left of its first pixel and above the first row reading as 0;
// false for a filter PNG does not have.
template <std::size_t Bpp>
bool Unfilter(unsigned filter, unsigned char* p, const unsigned char* above, std::size_t width)
{
    switch (filter) {
    case 0:
        return true;
    case 1:
        UnfilterSub<Bpp>(p, above, width);
        return true;
    case 2:
        UnfilterUp<Bpp>(p, above, width);
        return true;
    case 3:
        UnfilterAverage<Bpp>(p, above, width);
        return true;
    case 4:
        UnfilterPaeth<Bpp>(p, above, width);
        return true;
    default:
        return false;
    }
}

// RGB or RGBA pixels as 0xAARRGGBB values: red and blue swapped in each four bytes, four pixels
// at a time where the compiler is given vectors, and widened to the caller's type.
template <std::size_t Channels, typename TValue>
void ToArgb(const unsigned char* p, TValue* out, std::size_t count)
{
    std::size_t x = 0;
#ifdef __SSE2__
    if constexpr (Channels == 4) {
        const __m128i greenAlpha = _mm_set1_epi32(static_cast<int>(0xFF00FF00));
        const __m128i low = _mm_set1_epi32(0xFF);
        for (; x + 4 <= count; x += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * x));
            const __m128i argb =
                _mm_or_si128(_mm_and_si128(v, greenAlpha),
                             _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                          _mm_slli_epi32(_mm_and_si128(v, low), 16)));
            if constexpr (sizeof(TValue) == 8) {
                const __m128i zero = _mm_setzero_si128();
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                                 _mm_unpacklo_epi32(argb, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 2),
                                 _mm_unpackhi_epi32(argb, zero));
            } else {
                static_assert(sizeof(TValue) == 4);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), argb);
            }
        }
    }
#endif
    for (; x < count; ++x) {
        std::uint32_t v;
        Load4(p + Channels * x, v);
        if constexpr (std::endian::native == std::endian::little) {
            v = (v & 0xFF00FF00) | (v >> 16 & 0xFF) | (v & 0xFF) << 16;
            if constexpr (Channels == 3)
                v |= 0xFF000000;
        } else {
            v = Channels == 4 ? std::rotr(v, 8) : v >> 8 | 0xFF000000;
        }
        out[x] = v;
    }
}

// The image's rows through `take` as the common image; false, before anything is handed on, when
// it is not one.
template <typename TTake> bool ReadCommonPng(const TIconImage& image, TTake& take)
{
    const std::vector<TPngChunk> chunks = PngChunks(image.Bytes);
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

    // The data is a zlib stream: a two-byte header, deflate data and the Adler-32 of what it
    // inflates to, all three checked by the inflater, fed the run of chunks as they lie.
    std::size_t chunk = first;
    // An empty piece ends the input, so empty chunks are passed over.
    const TInflateSource source = [&]() -> std::span<const std::uint8_t> {
        while (chunk <= last) {
            const std::string_view data = chunks[chunk++].Data;
            if (!data.empty())
                return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
        }
        return {};
    };

    static constexpr const char* EndsEarly =
        "Invalid icon file: a PNG image cannot be decoded: its data ends early or is damaged";
    // Each row with its filter byte, and the row above it unfiltered (zeros above the first),
    // the pixels at Pad; a row is gathered from the runs the inflater hands on, then undone.
    constexpr std::size_t Pad = 8;
    unsigned char rows[2][Pad + 4 * MaxWidth] = {};
    const auto inflateRows = [&]<std::size_t Channels>() {
        const std::size_t rowBytes = 1 + Channels * width;
        std::size_t filled = 0;
        std::uint32_t y = 0;
        const TInflateSink sink = [&](std::span<const std::uint8_t> run) {
            while (!run.empty()) {
                unsigned char* p = rows[y % 2] + Pad;
                const std::size_t n = std::min(run.size(), rowBytes - filled);
                std::memcpy(p - 1 + filled, run.data(), n);
                filled += n;
                run = run.subspan(n);
                if (filled < rowBytes)
                    return;
                filled = 0;
                const unsigned char* above = rows[(y + 1) % 2] + Pad;
                // The filter byte read as 0 from here on, as left of the first pixel.
                const unsigned filter = p[-1];
                p[-1] = 0;
                if (!Unfilter<Channels>(filter, p, above, width))
                    throw EInvalidIcon("Invalid icon file: a PNG image cannot be decoded: a row "
                                       "has an unknown filter");
                take(width, [p](auto* out, std::size_t from, std::size_t count) {
                    ToArgb<Channels>(p + Channels * from, out, count);
                });
                ++y;
            }
        };
        // No more than the rows: a stream that would make more is refused before it does.
        if (Inflate(source, sink, TDeflateWrapper::Zlib, rowBytes * height) != rowBytes * height)
            throw EInvalidIcon(EndsEarly);
    };
    try {
        if (colour == 6)
            inflateRows.template operator()<4>();
        else
            inflateRows.template operator()<3>();
    } catch (const EInvalidDeflate& e) {
        throw EInvalidIcon(e.Error() == TInflateError::OutputTooLong
                               ? "Invalid icon file: a PNG image cannot be decoded: its data is "
                                 "damaged"
                               : EndsEarly);
    }
    return true;
}

template <typename TTake> void DecodePngRows(const TIconImage& image, TTake& take)
{
    if (ReadCommonPng(image, take))
        return;
    std::uint32_t row[MaxWidth];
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
    const auto width = static_cast<std::size_t>(image.Width);
    for (std::size_t y = 0; y < static_cast<std::size_t>(image.Height); ++y)
        TakeRow(take, pixels.data() + y * width, width);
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
        TakeRow(take, static_cast<const std::uint32_t*>(out), width);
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
    auto take = [&](std::size_t count, const auto& write) {
        const std::size_t at = argb.Pixels.size();
        argb.Pixels.resize(at + count);
        write(argb.Pixels.data() + at, 0, count);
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
    // Each row written straight into the piece, in two goes where it crosses the piece's end.
    auto take = [&](std::size_t count, const auto& write) {
        for (std::size_t from = 0; from < count;) {
            const std::size_t n = std::min(count - from, piece.size() - filled);
            write(piece.data() + filled, from, n);
            filled += n;
            from += n;
            if (filled == piece.size())
                flush();
        }
    };
    for (const TIconImage& image : images) {
        const std::uint32_t size[] = {static_cast<std::uint32_t>(image.Width),
                                      static_cast<std::uint32_t>(image.Height)};
        TakeRow(take, size, 2);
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

// The application icon: two nested bevelled buttons, the outer one raised and the inner one
// sunken, with a pointer over the inner one at the larger sizes.
#include "iconart.h"

#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <stdexcept>

namespace iconart {
namespace {

struct TColour {
    double R, G, B;
};

constexpr TColour Rgb(std::uint32_t rgb)
{
    return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0};
}

// The bevel colours are the program's own: white light edges and clGray dark edges.
constexpr TColour Outline = Rgb(0x2B2B2B);
constexpr TColour Light = Rgb(0xFFFFFF);
constexpr TColour Dark = Rgb(0x808080);
constexpr TColour FaceTop = Rgb(0xE6E6E6);
constexpr TColour FaceBottom = Rgb(0xC8C8C8);
constexpr TColour InnerTop = Rgb(0x2F6DC4);
constexpr TColour InnerBottom = Rgb(0x5C9BEA);
constexpr TColour PointerEdge = Rgb(0x000000);

// The art is laid out on a 256-pixel grid whose rectangle edges are multiples of 16, so every
// size the file carries puts them on whole pixels and the flat edges stay sharp.
struct TRect {
    int Left, Top, Right, Bottom;
};

constexpr TRect OuterArt{16, 32, 240, 224};
constexpr TRect InnerArt{64, 80, 192, 176};

TRect Scale(TRect art, int size)
{
    auto at = [size](int v) { return v * size / 256; };
    return {at(art.Left), at(art.Top), at(art.Right), at(art.Bottom)};
}

TRect Shrink(TRect r, int by)
{
    return {r.Left + by, r.Top + by, r.Right - by, r.Bottom - by};
}

void SetColour(cairo_t* cr, TColour c)
{
    cairo_set_source_rgb(cr, c.R, c.G, c.B);
}

void FillRect(cairo_t* cr, TRect r)
{
    cairo_rectangle(cr, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
    cairo_fill(cr);
}

// A vertical blend from top to bottom; below 48 pixels it would only blur the bevel, so the
// small sizes get the middle colour flat.
void FillFace(cairo_t* cr, TRect r, TColour top, TColour bottom, int size)
{
    if (size < 48) {
        SetColour(cr, {(top.R + bottom.R) / 2, (top.G + bottom.G) / 2, (top.B + bottom.B) / 2});
        FillRect(cr, r);
        return;
    }
    cairo_pattern_t* blend = cairo_pattern_create_linear(0, r.Top, 0, r.Bottom);
    cairo_pattern_add_color_stop_rgb(blend, 0, top.R, top.G, top.B);
    cairo_pattern_add_color_stop_rgb(blend, 1, bottom.R, bottom.G, bottom.B);
    cairo_set_source(cr, blend);
    FillRect(cr, r);
    cairo_pattern_destroy(blend);
}

// A button: a bevel of the given width inside r, its corners mitred, around a face. The dark
// edges go down as one rectangle under the light ones, so that a corner pixel the mitre cuts
// mixes the two edge colours only, never the face or what lies behind.
void DrawButton(cairo_t* cr, TRect r, int bevel, TColour topLeft, TColour bottomRight,
                TColour faceTop, TColour faceBottom, int size)
{
    const TRect in = Shrink(r, bevel);
    SetColour(cr, bottomRight);
    FillRect(cr, r);
    SetColour(cr, topLeft);
    cairo_move_to(cr, r.Left, r.Bottom);
    cairo_line_to(cr, r.Left, r.Top);
    cairo_line_to(cr, r.Right, r.Top);
    cairo_line_to(cr, in.Right, in.Top);
    cairo_line_to(cr, in.Left, in.Top);
    cairo_line_to(cr, in.Left, in.Bottom);
    cairo_close_path(cr);
    cairo_fill(cr);
    FillFace(cr, in, faceTop, faceBottom, size);
}

// The classic arrow pointer with its tip on the inner button, on a 16-unit-high outline.
void DrawPointer(cairo_t* cr, int size)
{
    static constexpr double Shape[][2] = {{0, 0},    {0, 14},   {3.4, 10.8}, {5.9, 16.2},
                                          {8, 15.3}, {5.6, 10}, {10, 10}};
    const double unit = size * 0.42 / 16;
    const double tipX = size * 136 / 256.0;
    const double tipY = size * 120 / 256.0;
    cairo_new_path(cr);
    for (const auto& p : Shape)
        cairo_line_to(cr, tipX + p[0] * unit, tipY + p[1] * unit);
    cairo_close_path(cr);
    SetColour(cr, Light);
    cairo_fill_preserve(cr);
    SetColour(cr, PointerEdge);
    cairo_set_line_width(cr, std::max(1.0, size / 96.0));
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_stroke(cr);
}

// Three passes of a box blur approach a Gaussian; integer arithmetic keeps it the same on
// every machine.
void BoxBlur(std::vector<int>& alpha, int size, int radius)
{
    std::vector<int> pass(alpha.size());
    const int span = 2 * radius + 1;
    for (int round = 0; round < 3; ++round) {
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                int sum = 0;
                for (int k = -radius; k <= radius; ++k)
                    sum += alpha[y * size + std::clamp(x + k, 0, size - 1)];
                pass[y * size + x] = (sum + span / 2) / span;
            }
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                int sum = 0;
                for (int k = -radius; k <= radius; ++k)
                    sum += pass[std::clamp(y + k, 0, size - 1) * size + x];
                alpha[y * size + x] = (sum + span / 2) / span;
            }
    }
}

// A soft shadow of the outer button, down and to the right, written straight into the surface
// as premultiplied black.
void DrawShadow(cairo_surface_t* surface, TRect outer, int size)
{
    const int offset = std::max(1, size / 64);
    std::vector<int> alpha(static_cast<std::size_t>(size) * size, 0);
    for (int y = outer.Top + offset; y < std::min(size, outer.Bottom + offset); ++y)
        for (int x = outer.Left + offset; x < std::min(size, outer.Right + offset); ++x)
            alpha[y * size + x] = 255;
    BoxBlur(alpha, size, std::max(1, size / 64));

    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < size; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
        for (int x = 0; x < size; ++x)
            row[x] = static_cast<std::uint32_t>(alpha[y * size + x] * 0x60 / 255) << 24;
    }
    cairo_surface_mark_dirty(surface);
}

std::uint8_t Unpremultiply(std::uint32_t channel, std::uint32_t alpha)
{
    return static_cast<std::uint8_t>(
        std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha));
}

void Put16(std::string& out, unsigned v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string& out, std::uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

struct TPngOutput {
    std::string Bytes;
    std::string Error;
};

void PngWrite(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<TPngOutput*>(png_get_io_ptr(png))
        ->Bytes.append(reinterpret_cast<char*>(data), length);
}

void PngFlush(png_structp) {}

[[noreturn]] void PngError(png_structp png, png_const_charp message)
{
    static_cast<TPngOutput*>(png_get_io_ptr(png))->Error = message;
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// Writes the image with libpng at a fixed zlib level and filter choice, which makes the output
// a function of the pixels alone; `padding` bytes of zeros go in a private ancillary chunk
// "paDd" after the image data, which every reader skips. Kept free of C++ objects with
// destructors, since libpng reports errors by longjmp.
bool WritePng(const TImage& image, std::size_t padding, const std::uint8_t* zeros,
              TPngOutput* output)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, output, PngWrite, PngFlush);
    png_set_compression_level(png, 9);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, image.Size, image.Size, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int y = 0; y < image.Size; ++y)
        png_write_row(png, image.Rgba.data() + static_cast<std::size_t>(y) * image.Size * 4);
    if (padding > 0) {
        static const png_byte name[5] = "paDd";
        png_write_chunk(png, name, zeros, padding);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::string PngOf(const TImage& image, std::size_t padding)
{
    const std::vector<std::uint8_t> zeros(padding);
    TPngOutput output;
    if (!WritePng(image, padding, zeros.data(), &output))
        throw std::runtime_error("cannot encode the PNG image: " + output.Error);
    return std::move(output.Bytes);
}

} // namespace

TImage Draw(int size)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    const TRect outer = Scale(OuterArt, size);
    const TRect inner = Scale(InnerArt, size);
    const int outline = std::max(1, static_cast<int>(std::lround(size / 128.0)));
    const int bevel = std::max(1, static_cast<int>(std::lround(size * 3 / 64.0)));

    if (size >= 48)
        DrawShadow(surface, outer, size);

    cairo_t* cr = cairo_create(surface);
    SetColour(cr, Outline);
    FillRect(cr, outer);
    DrawButton(cr, Shrink(outer, outline), bevel, Light, Dark, FaceTop, FaceBottom, size);
    DrawButton(cr, inner, bevel, Dark, Light, InnerTop, InnerBottom, size);

    if (size >= 48)
        DrawPointer(cr, size);
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    TImage image{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < size; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < size; ++x) {
            const std::uint32_t p = row[x];
            const std::uint32_t a = p >> 24;
            std::uint8_t* out = &image.Rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            if (a == 0)
                continue;
            out[0] = Unpremultiply((p >> 16) & 0xFF, a);
            out[1] = Unpremultiply((p >> 8) & 0xFF, a);
            out[2] = Unpremultiply(p & 0xFF, a);
            out[3] = static_cast<std::uint8_t>(a);
        }
    }
    cairo_surface_destroy(surface);
    return image;
}

// The layout fixes the PNG's size to the byte, and no art compresses to an exact figure, so
// the image is compressed once to learn its size and then again with a padding chunk that
// makes up the difference. A chunk costs 12 bytes besides its data.
std::string EncodePng(const TImage& image)
{
    const std::size_t bare = PngOf(image, 0).size();
    if (bare + 12 > LargePngBytes)
        throw std::runtime_error("the 256-pixel image compresses to " + std::to_string(bare) +
                                 " bytes, more than the icon file has room for");
    std::string png = PngOf(image, LargePngBytes - bare - 12);
    if (png.size() != LargePngBytes)
        throw std::runtime_error("the padded PNG image came out at " + std::to_string(png.size()) +
                                 " bytes");
    return png;
}

std::string EncodeBitmap(const TImage& image)
{
    const int size = image.Size;
    const std::size_t maskStride = ((size + 31) / 32) * 4;
    const std::size_t colourBytes = static_cast<std::size_t>(size) * size * 4;
    const std::size_t maskBytes = maskStride * size;

    std::string out;
    Put32(out, 40);
    Put32(out, size);
    Put32(out, 2 * size); // the colour pixels and the mask, one above the other
    Put16(out, 1);
    Put16(out, 32);
    Put32(out, 0); // uncompressed
    Put32(out, static_cast<std::uint32_t>(colourBytes + maskBytes));
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);

    for (int y = size - 1; y >= 0; --y)
        for (int x = 0; x < size; ++x) {
            const std::uint8_t* p = &image.Rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            out.push_back(static_cast<char>(p[2]));
            out.push_back(static_cast<char>(p[1]));
            out.push_back(static_cast<char>(p[0]));
            out.push_back(static_cast<char>(p[3]));
        }

    // The mask marks the fully transparent pixels, for readers that ignore alpha.
    for (int y = size - 1; y >= 0; --y) {
        std::string row(maskStride, '\0');
        for (int x = 0; x < size; ++x)
            if (image.Rgba[(static_cast<std::size_t>(y) * size + x) * 4 + 3] == 0)
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        out += row;
    }
    return out;
}

std::string BuildIconFile()
{
    std::vector<std::string> images;
    for (int size : Sizes) {
        const TImage image = Draw(size);
        images.push_back(size == 256 ? EncodePng(image) : EncodeBitmap(image));
    }

    std::string file;
    Put16(file, 0);
    Put16(file, 1); // an icon, not a cursor
    Put16(file, static_cast<unsigned>(images.size()));
    std::size_t offset = 6 + 16 * images.size();
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int size = Sizes[i];
        file.push_back(static_cast<char>(size == 256 ? 0 : size)); // 0 stands for 256
        file.push_back(static_cast<char>(size == 256 ? 0 : size));
        file.push_back(0); // no palette
        file.push_back(0);
        Put16(file, 1);
        Put16(file, 32);
        Put32(file, static_cast<std::uint32_t>(images[i].size()));
        Put32(file, static_cast<std::uint32_t>(offset));
        offset += images[i].size();
    }
    for (const std::string& image : images)
        file += image;
    return file;
}

} // namespace iconart

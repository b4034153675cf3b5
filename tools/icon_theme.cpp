// Writes an icon file's images into an icon theme's tree, as a Linux desktop finds a program's
// icon: icon_theme <file.ico> <theme folder> <name> writes <theme>/<n>x<n>/apps/<name>.png.
#include "platform/x11/icon.h"

#include <png.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

// Splits an icon file into its images and writes each one as a PNG in a folder named after its
// size, creating folders as needed. Images stored as PNG are copied byte for byte; the others are
// decoded to ARGB words, which WritePng reorders into bytes for libpng. Failures are thrown as
// exceptions, which main turns into a message and exit code 1; images written before the failure
// stay on disk.
void WritePng(const TArgbImage& image, const std::filesystem::path& file)
{
    std::vector<png_byte> rgba;
    rgba.reserve(image.Pixels.size() * 4);
    // The shifts pick red, green, blue, then alpha, whatever the machine's byte order: 0x80FF0010
    // becomes FF 00 10 80.
    for (const std::uint32_t argb : image.Pixels)
        for (const int shift : {16, 8, 0, 24})
            rgba.push_back(static_cast<png_byte>(argb >> shift));
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.Width);
    png.height = static_cast<png_uint_32>(image.Height);
    png.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&png, file.c_str(), 0, rgba.data(), 0, nullptr))
        throw Exception("cannot write " + file.string() + ": " + png.message);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: icon_theme <file.ico> <theme folder> <name>\n";
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in)
            throw Exception(std::string("cannot read ") + argv[1]);
        // Stream buffer iterators copy every byte, where formatted reading would skip whitespace.
        const std::string file{std::istreambuf_iterator<char>(in), {}};
        for (const TIconImage& image : ReadIconFile(file)) {
            const std::string size =
                std::to_string(image.Width) + "x" + std::to_string(image.Height);
            const std::filesystem::path folder = std::filesystem::path(argv[2]) / size / "apps";
            std::filesystem::create_directories(folder);
            const std::filesystem::path png = folder / (std::string(argv[3]) + ".png");
            if (image.Png) {
                // Already what the theme wants: the file's own bytes.
                std::ofstream out(png, std::ios::binary);
                out.write(image.Bytes.data(), static_cast<std::streamsize>(image.Bytes.size()));
                // The stream buffers its output, so a full disk may show only when the buffer is
                // flushed.
                if (!out.flush())
                    throw Exception("cannot write " + png.string());
            } else {
                WritePng(DecodeIconImage(image), png);
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "icon_theme: " << argv[1] << ": " << e.what() << '\n';
        return 1;
    }
    return 0;
}

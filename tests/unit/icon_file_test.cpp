// The committed application icon: drawn by the generator, and laid out as the file format and
// the program's resources expect.
#include "iconart.h"

#include "tests/support/bytes.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// PNG numbers have the high byte first, unlike the directory and bitmap fields: 00 00 01 00 is
// 256. The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended over the
// bits already gathered. The caller must make sure that four bytes exist from the given position.
std::uint32_t Be32(const std::string& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The directory has one byte for a side, which cannot hold 256, so that size is stored as 0; the
// two fields differ only for the largest image.
struct TEntry {
    int Size;
    int StoredSize;
    std::uint32_t Bytes;
    std::uint32_t Offset;
};

// The images follow the directory without gaps: the first starts at 6 + 6 * 16 = 102, the next at
// 102 + 37346 = 37448. A bitmap's length is its 40-byte header, four bytes a pixel and the mask:
// for 16 pixels, 40 + 1024 + 64 = 1128. A change to one length moves the offsets after it.
constexpr std::array<TEntry, 6> Layout{{
    {256, 0, 37346, 102},
    {128, 128, 67624, 37448},
    {64, 64, 16936, 105072},
    {48, 48, 9640, 122008},
    {32, 32, 4264, 131648},
    {16, 16, 1128, 135912},
}};

TEST(IconFile, CommittedIconIsWhatTheGeneratorDraws)
{
    const std::string committed = ReadFileBytes(FORM1_APP_ICON);
    const std::string drawn = iconart::BuildIconFile();
    // The sizes must agree first, because the comparison below stops at the end of the shorter
    // range and would take a bare prefix for a match.
    ASSERT_EQ(committed.size(), drawn.size())
        << "app/app.ico is out of date: cmake --build <dir> --target update-icon";
    // Finding the first difference gives a short message with its position instead of a dump of
    // two binary strings.
    const auto diff = std::ranges::mismatch(committed, drawn);
    EXPECT_TRUE(diff.in1 == committed.end())
        << "app/app.ico differs from the drawn icon at byte " << (diff.in1 - committed.begin())
        << ": cmake --build <dir> --target update-icon";
}

TEST(IconFile, HeaderAndDirectoryFollowTheLayout)
{
    const std::string file = ReadFileBytes(FORM1_APP_ICON);
    // The last image's offset plus its length; once this holds, the directory reads below stay
    // inside the file.
    ASSERT_EQ(file.size(), 135912u + 1128u);
    EXPECT_EQ(LittleEndianAt(file, 0, 2), 0u);
    EXPECT_EQ(LittleEndianAt(file, 2, 2), 1u);
    EXPECT_EQ(LittleEndianAt(file, 4, 2), 6u);
    for (std::size_t i = 0; i < Layout.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i + 1));
        // Entries of 16 bytes follow the 6-byte header, so the third one starts at byte 38.
        const std::size_t e = 6 + 16 * i;
        EXPECT_EQ(LittleEndianAt(file, e, 1), static_cast<std::uint32_t>(Layout[i].StoredSize));
        EXPECT_EQ(LittleEndianAt(file, e + 1, 1), static_cast<std::uint32_t>(Layout[i].StoredSize));
        EXPECT_EQ(LittleEndianAt(file, e + 2, 1), 0u); // colour count
        EXPECT_EQ(LittleEndianAt(file, e + 3, 1), 0u); // reserved
        EXPECT_EQ(LittleEndianAt(file, e + 4, 2), 1u); // planes
        EXPECT_EQ(LittleEndianAt(file, e + 6, 2), 32u);
        EXPECT_EQ(LittleEndianAt(file, e + 8, 4), Layout[i].Bytes);
        EXPECT_EQ(LittleEndianAt(file, e + 12, 4), Layout[i].Offset);
    }
}

TEST(IconFile, LargestImageIsAnRgbaPngOfTheDrawnPixels)
{
    const std::string file = ReadFileBytes(FORM1_APP_ICON);
    const std::string png = file.substr(Layout[0].Offset, Layout[0].Bytes);
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The IHDR chunk follows the 8-byte signature: its data length, 13, its name at byte 12, then
    // the data from byte 16.
    EXPECT_EQ(Be32(png, 8), 13u);
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(Be32(png, 16), 256u);
    EXPECT_EQ(Be32(png, 20), 256u);
    EXPECT_EQ(png[24], 8); // bit depth
    EXPECT_EQ(png[25], 6); // red, green, blue and alpha
    EXPECT_EQ(png[28], 0); // not interlaced
    // The closing chunk has no data, so it is a zero length, its name and its checksum. The
    // explicit count of 12 is needed because the text begins with zero bytes.
    EXPECT_EQ(png.substr(png.size() - 12), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));

    // A full decode checks every chunk's CRC and the compressed stream, padding included.
    png_image image{};
    // libpng refuses the structure unless its version is set, with the other fields zero, before
    // the first call.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
    // The first call fills in the file's own format, so the wanted one is set after it and before
    // the buffer is sized: 256 * 256 * 4 bytes here.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
    EXPECT_EQ(pixels, iconart::Draw(256).Rgba);
}

TEST(IconFile, SmallerImagesAreBitmapsWithColourPixelsAndMask)
{
    const std::string file = ReadFileBytes(FORM1_APP_ICON);
    for (std::size_t i = 1; i < Layout.size(); ++i) {
        const int size = Layout[i].Size;
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string bmp = file.substr(Layout[i].Offset, Layout[i].Bytes);
        EXPECT_EQ(LittleEndianAt(bmp, 0, 4), 40u);
        EXPECT_EQ(LittleEndianAt(bmp, 4, 4), static_cast<std::uint32_t>(size));
        // The height field counts the colour rows and the mask rows together, so a 16-pixel image
        // stores 32.
        EXPECT_EQ(LittleEndianAt(bmp, 8, 4), static_cast<std::uint32_t>(2 * size));
        EXPECT_EQ(LittleEndianAt(bmp, 12, 2), 1u);
        EXPECT_EQ(LittleEndianAt(bmp, 14, 2), 32u);
        EXPECT_EQ(LittleEndianAt(bmp, 16, 4), 0u); // uncompressed

        // Bottom-up rows of blue, green, red, alpha; then the mask, whose set bits are
        // exactly the fully transparent pixels.
        const iconart::TImage drawn = iconart::Draw(size);
        const std::size_t maskStart = 40 + static_cast<std::size_t>(size) * size * 4;
        // Mask rows hold one bit a pixel and are padded to four bytes: 16 pixels take 4 bytes, 48
        // take 8.
        const std::size_t maskStride = (size + 31) / 32 * 4;
        // Mismatches are counted and checked once, since a wrong 128-pixel image could otherwise
        // report 16384 failures.
        int wrongPixels = 0;
        int wrongMaskBits = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // The drawing has its top row first and the file its bottom row, hence the flipped
                // y: at size 16 the top-left pixel is at 40 + 15 * 16 * 4 = 1000.
                const std::size_t stored =
                    40 + (static_cast<std::size_t>(size - 1 - y) * size + x) * 4;
                const std::uint8_t* rgba =
                    &drawn.Rgba[(static_cast<std::size_t>(y) * size + x) * 4];
                // Four bytes in the order blue, green, red, alpha read as one little-endian number
                // with alpha on top. Alpha is widened before its shift because 255 << 24 does not
                // fit an int.
                if (LittleEndianAt(bmp, stored, 4) != (static_cast<std::uint32_t>(rgba[3]) << 24 |
                                                       rgba[0] << 16 | rgba[1] << 8 | rgba[2]))
                    ++wrongPixels;
                // The leftmost pixel is the highest bit of its byte: x = 10 is bit 0x20 of the
                // row's second byte.
                const std::size_t maskByte = maskStart + (size - 1 - y) * maskStride + x / 8;
                const bool masked =
                    (static_cast<unsigned char>(bmp[maskByte]) & (0x80 >> (x % 8))) != 0;
                if (masked != (rgba[3] == 0))
                    ++wrongMaskBits;
            }
        EXPECT_EQ(wrongPixels, 0);
        EXPECT_EQ(wrongMaskBits, 0);
        // Together with the centre check below, this shows that the drawing has both clear and
        // solid pixels; a blank image could otherwise satisfy the comparisons above.
        EXPECT_EQ(drawn.Rgba[3], 0) << "the top-left corner is transparent";
        EXPECT_EQ(drawn.Rgba[(static_cast<std::size_t>(size / 2) * size + size / 2) * 4 + 3], 255);
    }
}

} // namespace

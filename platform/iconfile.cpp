// Icon files: the directory, the image headers and the choice of an image by size.
#include "iconfile.h"

#include "littleendian.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace {

using LittleEndian::U16;
using LittleEndian::U32;
using LittleEndian::U8;

// A file starts with the 6-byte header, followed by one 16-byte entry per image. With two images
// the directory ends at 6 + 2 * 16 = 38, the lowest offset at which image data may start.
constexpr std::size_t HeaderBytes = 6;
constexpr std::size_t EntryBytes = 16;
constexpr int MaxSize = 256;
constexpr std::string_view PngSignature{"\x89PNG\r\n\x1a\n", 8};

// Never returns, so the code after each check can rely on the condition it tested.
[[noreturn]] void Fail(const std::string& why)
{
    throw EInvalidIcon("Invalid icon file: " + why);
}

// Indexes count from 0 in the code but from 1 in messages.
std::string ImageName(std::size_t index)
{
    return "image " + std::to_string(index + 1);
}

// PNG stores its integers with the high byte first, unlike the rest of an icon file: the bytes 00
// 00 01 00 give 256. The caller must have checked that four bytes exist at the offset.
std::uint32_t Be32(std::string_view b, std::size_t at)
{
    return U8(b, at) << 24 | U8(b, at + 1) << 16 | U8(b, at + 2) << 8 | U8(b, at + 3);
}

// Bits per pixel of a PNG colour type and bit depth, or 0 for a combination PNG does not allow.
int PngBitsPerPixel(std::uint32_t colourType, std::uint32_t depth)
{
    // Depth counts the bits of one sample, so each case multiplies it by the samples per pixel:
    // colour type 6 at depth 8 gives 4 * 8 = 32.
    auto among = [depth](std::initializer_list<std::uint32_t> allowed) {
        return std::find(allowed.begin(), allowed.end(), depth) != allowed.end();
    };
    const int bits = static_cast<int>(depth);
    switch (colourType) {
    case 0: // grey
        return among({1, 2, 4, 8, 16}) ? bits : 0;
    case 2: // red, green, blue
        return among({8, 16}) ? 3 * bits : 0;
    case 3: // palette
        return among({1, 2, 4, 8}) ? bits : 0;
    case 4: // grey and alpha
        return among({8, 16}) ? 2 * bits : 0;
    case 6: // red, green, blue and alpha
        return among({8, 16}) ? 4 * bits : 0;
    default:
        return 0;
    }
}

// Checks only the signature's length and the IHDR fields; the compressed pixels and the checksums
// are not examined. The length test covers 29 bytes, which keeps every fixed offset below inside
// the data.
TIconImage ReadPng(std::string_view bytes, std::size_t index)
{
    // Signature, then the IHDR chunk's length and type, then its 13 bytes of data.
    if (bytes.size() < PngSignature.size() + 8 + 13)
        Fail(ImageName(index) + " is a PNG too short to hold its header");
    if (Be32(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR")
        Fail(ImageName(index) + " is a PNG that does not begin with its IHDR header");
    const std::uint32_t width = Be32(bytes, 16);
    const std::uint32_t height = Be32(bytes, 20);
    if (width < 1 || width > MaxSize || height < 1 || height > MaxSize)
        Fail(ImageName(index) + " is a PNG of " + std::to_string(width) + " by " +
             std::to_string(height) + " pixels; an icon image has 1 to 256");
    // The depth byte at 24 comes before the colour type at 25, the reverse of the parameter order.
    const int bits = PngBitsPerPixel(U8(bytes, 25), U8(bytes, 24));
    if (bits == 0)
        Fail(ImageName(index) + " is a PNG with colour type " + std::to_string(U8(bytes, 25)) +
             " at bit depth " + std::to_string(U8(bytes, 24)));
    return {static_cast<int>(width), static_cast<int>(height), bits, true, bytes};
}

// Validates the header fields first, then works out how many bytes the image must occupy. Fewer
// than four bytes count as a header size of 0, which the first check rejects.
TIconImage ReadBitmap(std::string_view bytes, std::size_t index)
{
    const std::string name = ImageName(index);
    // The header sizes of the three bitmap header versions an icon may carry.
    const std::uint32_t headerBytes = bytes.size() >= 4 ? U32(bytes, 0) : 0;
    if (headerBytes != 40 && headerBytes != 108 && headerBytes != 124)
        Fail(name + " is neither a PNG nor a bitmap");
    if (headerBytes > bytes.size())
        Fail(name + " is cut off inside its bitmap header");

    // Past the size checks at least 40 bytes exist, so these fixed offsets are in range. Width and
    // height are read as signed, so a negative value, such as the height of a top-down bitmap,
    // fails the range checks.
    const auto width = static_cast<std::int32_t>(U32(bytes, 4));
    const auto doubleHeight = static_cast<std::int32_t>(U32(bytes, 8));
    const std::uint32_t planes = U16(bytes, 12);
    const std::uint32_t bits = U16(bytes, 14);
    const std::uint32_t compression = U32(bytes, 16);
    const std::uint32_t coloursUsed = U32(bytes, 32);

    if (width < 1 || width > MaxSize)
        Fail(name + " is a bitmap " + std::to_string(width) +
             " pixels wide; an icon image has 1 to 256");
    // The height counts the colour pixels and the mask below them.
    if (doubleHeight < 2 || doubleHeight > 2 * MaxSize || doubleHeight % 2 != 0)
        Fail(name + " is a bitmap whose height field " + std::to_string(doubleHeight) +
             " is not twice a height of 1 to 256");
    if (planes != 1)
        Fail(name + " is a bitmap with " + std::to_string(planes) + " planes");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        Fail(name + " is a bitmap with " + std::to_string(bits) + " bits per pixel");
    // Compression 3 means that bit masks describe the colour channels, which makes sense only at
    // 16 or 32 bits per pixel.
    const bool bitFields = compression == 3 && (bits == 16 || bits == 32);
    if (compression != 0 && !bitFields)
        Fail(name + " is a bitmap with compression " + std::to_string(compression));
    // Testing the depth first limits the shift to 8, and so the palette to 256 colours.
    if (bits <= 8 && coloursUsed > (1u << bits))
        Fail(name + " is a bitmap with " + std::to_string(coloursUsed) + " palette colours for " +
             std::to_string(bits) + " bits per pixel");

    const std::uint64_t height = static_cast<std::uint64_t>(doubleHeight) / 2;
    // A colour count of 0 stands for the full palette, so 4 bits per pixel means 16 entries of 4
    // bytes each.
    const std::uint64_t palette = bits <= 8 ? (coloursUsed ? coloursUsed : 1u << bits) : 0;
    // With a 40-byte header the three 4-byte masks follow it; the longer headers already contain
    // them.
    const std::uint64_t masks = bitFields && headerBytes == 40 ? 12 : 0;
    // Rows are padded to whole 4-byte units: 33 pixels at 1 bit take (33 + 31) / 32 * 4 = 8 bytes.
    // A 32 by 32 image at 32 bits has colour rows of 128 bytes and mask rows of 4, so it needs 40
    // + 132 * 32 = 4264 bytes.
    const std::uint64_t colourRow = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    const std::uint64_t maskRow = (static_cast<std::uint64_t>(width) + 31) / 32 * 4;
    const std::uint64_t needed = headerBytes + masks + 4 * palette + (colourRow + maskRow) * height;
    // Only a shortage is an error; surplus bytes after the mask are accepted.
    if (needed > bytes.size())
        Fail(name + " is a bitmap that needs " + std::to_string(needed) +
             " bytes with its mask; its entry gives " + std::to_string(bytes.size()));
    return {width, static_cast<int>(height), static_cast<int>(bits), false, bytes};
}

// The byte range of one image, with End just outside it. Index keeps the directory position, which
// sorting would otherwise lose.
struct TSpan {
    std::uint64_t Begin;
    std::uint64_t End;
    std::size_t Index;
};

} // namespace

// Returns the images in directory order, or throws at the first fault, so a caller never receives
// a partial list. Each check makes the reads after it possible: the file size first, then the
// directory, then each image's range.
std::vector<TIconImage> ReadIconFile(std::string_view file)
{
    if (file.size() < HeaderBytes)
        Fail("the file has " + std::to_string(file.size()) + " bytes, fewer than its header");
    if (U16(file, 0) != 0)
        Fail("the header's reserved field is " + std::to_string(U16(file, 0)) + ", not 0");
    if (const std::uint32_t type = U16(file, 2); type != 1)
        Fail(type == 2 ? std::string("it is a cursor, not an icon")
                       : "the header gives type " + std::to_string(type) + ", not 1 for an icon");
    const std::size_t count = U16(file, 4);
    if (count == 0)
        Fail("the header counts no images");
    const std::size_t directoryEnd = HeaderBytes + count * EntryBytes;
    if (directoryEnd > file.size())
        Fail("the directory of " + std::to_string(count) + " images needs " +
             std::to_string(directoryEnd) + " bytes; the file has " + std::to_string(file.size()));

    std::vector<TIconImage> images;
    std::vector<TSpan> spans;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = HeaderBytes + i * EntryBytes;
        // Held in 64 bits so that offset plus length, both up to 32 bits, cannot wrap round and
        // slip past the end-of-file check.
        const std::uint64_t bytes = U32(file, entry + 8);
        const std::uint64_t offset = U32(file, entry + 12);
        if (bytes == 0)
            Fail(ImageName(i) + " is empty");
        if (offset < directoryEnd)
            Fail(ImageName(i) + " starts at offset " + std::to_string(offset) +
                 ", inside the header and directory");
        if (offset + bytes > file.size())
            Fail(ImageName(i) + " (" + std::to_string(bytes) + " bytes at offset " +
                 std::to_string(offset) + ") runs past the end of the file at " +
                 std::to_string(file.size()));
        spans.push_back({offset, offset + bytes, i});

        const std::string_view data = file.substr(offset, bytes);
        TIconImage image = data.starts_with(PngSignature) ? ReadPng(data, i) : ReadBitmap(data, i);
        // The directory stores 0 for 256, the one size its byte cannot hold.
        const int listedWidth = U8(file, entry) ? static_cast<int>(U8(file, entry)) : MaxSize;
        const int listedHeight =
            U8(file, entry + 1) ? static_cast<int>(U8(file, entry + 1)) : MaxSize;
        // The directory and the image header state the size separately, and a file in which they
        // disagree is rejected.
        if (listedWidth != image.Width || listedHeight != image.Height)
            Fail(ImageName(i) + " is listed as " + std::to_string(listedWidth) + " by " +
                 std::to_string(listedHeight) + " pixels but is " + std::to_string(image.Width) +
                 " by " + std::to_string(image.Height));
        images.push_back(image);
    }

    // Once sorted by start, comparing neighbours is enough: if each range ends before or where the
    // next begins, no two can overlap. A range of 38 to 100 may be followed by one starting at
    // 100, but not at 90.
    std::sort(spans.begin(), spans.end(),
              [](const TSpan& a, const TSpan& b) { return a.Begin < b.Begin; });
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].Begin < spans[i - 1].End)
            Fail(ImageName(std::min(spans[i - 1].Index, spans[i].Index)) + " and " +
                 ImageName(std::max(spans[i - 1].Index, spans[i].Index)) + " overlap");
    return images;
}

bool IsUsableIconFile(std::string_view file)
{
    // An empty file is accepted without parsing, although ReadIconFile would reject it; an empty
    // ApplicationIcon stands for the default icon.
    if (file.empty())
        return true;
    try {
        // Run only for its checks; the images are discarded. Exceptions other than EInvalidIcon
        // still reach the caller.
        ReadIconFile(file);
    } catch (const EInvalidIcon&) {
        return false;
    }
    return true;
}

// Compares widths only. The result refers to an element of the caller's images, so they must
// outlive its use.
const TIconImage& ClosestIconImage(std::span<const TIconImage> images, int size)
{
    if (images.empty())
        throw EInvalidIcon("Invalid icon file: there is no image to choose from");
    const TIconImage* best = &images.front();
    for (const TIconImage& image : images.subspan(1)) {
        const int distance = std::abs(image.Width - size);
        const int bestDistance = std::abs(best->Width - size);
        // The nearest width wins, then the larger width, then the greater colour depth; on a full
        // tie the earlier image stays. For size 24, widths 16 and 32 are both 8 away, so 32 is
        // chosen.
        if (distance != bestDistance) {
            if (distance < bestDistance)
                best = &image;
        } else if (image.Width != best->Width) {
            if (image.Width > best->Width)
                best = &image;
        } else if (image.BitsPerPixel > best->BitsPerPixel) {
            best = &image;
        }
    }
    return *best;
}

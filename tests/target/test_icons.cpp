// Icon files made for the tests, and icons read back.
#include "test_icons.h"

#include <cstdint>

namespace {

// Appends the low count bytes of v, least significant first, as icon files store numbers: Put(b,
// 40, 4) adds 28 00 00 00 in hex.
void Put(std::string& b, std::uint32_t v, int count)
{
    for (int i = 0; i < count; ++i)
        b.push_back(static_cast<char>(v >> (8 * i)));
}

} // namespace

std::string IconFile(const std::vector<std::pair<int, COLORREF>>& images)
{
    std::string directory;
    std::string data;
    Put(directory, 0, 2);
    Put(directory, 1, 2);
    Put(directory, static_cast<std::uint32_t>(images.size()), 2);
    for (const auto& [size, colour] : images) {
        std::string bmp;
        // The header's height is twice the image's, because it counts the colour rows and the mask
        // rows below them.
        for (std::uint32_t field : {40, size, 2 * size})
            Put(bmp, field, 4);
        Put(bmp, 1, 2);
        Put(bmp, 32, 2);
        bmp.append(24, '\0');
        for (int i = 0; i < size * size; ++i)
            Put(bmp,
                0xFF000000 | GetRValue(colour) << 16 | GetGValue(colour) << 8 | GetBValue(colour),
                4);
        // The mask has one bit per pixel and rows padded to four bytes: for size 48, 8 bytes a row
        // and 384 in all. Its zero bits mask nothing out.
        bmp.append(static_cast<std::size_t>((size + 31) / 32 * 4 * size), '\0');

        // The field is one byte, so 256 is stored as 0, which the format reads as 256.
        directory.push_back(static_cast<char>(size));
        directory.push_back(static_cast<char>(size));
        Put(directory, 0, 2);
        Put(directory, 1, 2);
        Put(directory, 32, 2);
        Put(directory, static_cast<std::uint32_t>(bmp.size()), 4);
        // The image's offset from the start of the file: with two images the first lies at 6 + 32
        // = 38, the second after the first's bytes.
        Put(directory, static_cast<std::uint32_t>(6 + 16 * images.size() + data.size()), 4);
        data += bmp;
    }
    return directory + data;
}

TIconLook LookAt(HICON icon)
{
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info))
        return {0, CLR_INVALID};
    BITMAP bitmap{};
    GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    const HDC dc = CreateCompatibleDC(nullptr);
    const HGDIOBJ old = SelectObject(dc, info.hbmColor);
    const COLORREF centre = GetPixel(dc, bitmap.bmWidth / 2, bitmap.bmHeight / 2);
    // A bitmap still selected into a DC cannot be deleted, so the old one goes back first.
    // GetIconInfo made both bitmaps for the caller, who must delete them.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return {bitmap.bmWidth, centre};
}

// Cursor files as the format lays them out, written by the tests: a header, the table of
// contents, then the image chunks in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TImageChunk {
    std::uint32_t Nominal, Width, Height, HotspotX, HotspotY;
    std::uint32_t Fill; // every pixel
};

inline void Put(std::string& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>(value >> (8 * i) & 0xFF);
}

inline void Set(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// The file of the images in that order. With one image, the table's count is at 12, the entry's
// position at 24, and the chunk starts at 28 (its width at 28 + 16).
inline std::string CursorFile(const std::vector<TImageChunk>& images)
{
    std::string bytes = "Xcur";
    Put(bytes, 16);
    Put(bytes, 0x10000);
    Put(bytes, static_cast<std::uint32_t>(images.size()));
    std::uint32_t at = 16 + 12 * static_cast<std::uint32_t>(images.size());
    for (const TImageChunk& image : images) {
        Put(bytes, 0xfffd0002);
        Put(bytes, image.Nominal);
        Put(bytes, at);
        at += 36 + 4 * image.Width * image.Height;
    }
    for (const TImageChunk& image : images) {
        for (std::uint32_t field : {36u, 0xfffd0002u, image.Nominal, 1u, image.Width, image.Height,
                                    image.HotspotX, image.HotspotY, 50u})
            Put(bytes, field);
        for (std::uint32_t i = 0; i < image.Width * image.Height; ++i)
            Put(bytes, image.Fill);
    }
    return bytes;
}

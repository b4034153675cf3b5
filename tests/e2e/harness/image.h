// Pixel images of the harness, 0x00BBGGRR like the raster, and how two of them differ.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct TImage {
    int Width{0};
    int Height{0};
    std::vector<std::uint32_t> Pixels; // row by row

    std::uint32_t Pixel(int x, int y) const
    {
        return Pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(Width) +
                      static_cast<std::size_t>(x)];
    }
    bool operator==(const TImage&) const = default;
};

// A logical picture at a screen scale by the back ends' rule: logical column x covers device
// columns round(x s) .. round((x + 1) s) - 1, rows alike, round(v) = floor(v + 0.5).
TImage ScaledImage(const TImage& logical, double scale);

// Empty when the images are equal; otherwise how many pixels differ, where, and the first few.
std::string DescribeDifference(const TImage& expected, const TImage& actual);

// Writes a binary PPM, which every image viewer reads.
void WritePpm(const TImage& image, const std::filesystem::path& file);

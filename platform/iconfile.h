// Icon files: reading the directory of an icon file, checking each image's header, and
// choosing the image that suits a size.
#pragma once

#include "classes.h"

#include <span>
#include <string_view>
#include <vector>

// An icon file that cannot be used: truncated, not an icon, or with images that make no sense.
class EInvalidIcon : public Exception {
public:
    using Exception::Exception;
};

struct TIconImage {
    int Width{0};
    int Height{0};
    int BitsPerPixel{0};
    bool Png{false};        // a PNG stream; otherwise a bitmap with its colour pixels and mask
    std::string_view Bytes; // the image as the file stores it
};

// The images of an icon file in directory order, their sizes and depths taken from the images
// themselves. They view the file's bytes, which must outlive them. Throws EInvalidIcon.
std::vector<TIconImage> ReadIconFile(std::string_view file);

// Whether ReadIconFile takes the file, or the file is empty (no icon): what a widget set that
// decodes the images later checks when it is given them.
bool IsUsableIconFile(std::string_view file);

// The image whose width is closest to size; of two equally close, the larger, then the one with
// more bits per pixel, then the earlier. Throws EInvalidIcon when there is none.
const TIconImage& ClosestIconImage(std::span<const TIconImage> images, int size);

// The images of an icon file as a window's icon property carries them, read by the harness itself
// rather than by the program's icon code, so that the program is compared with the file.
#pragma once

#include "image.h"

#include <filesystem>
#include <map>

// The file's images by width, as 0xAARRGGBB rows from the top, not premultiplied: for a 32-bit
// bitmap the colour and alpha of the stored pixels, or the alpha of the 1-bit mask when no pixel
// has any; a PNG image decoded by libpng. Throws std::runtime_error when the file cannot be read,
// is not an icon file, or holds an image of another kind.
std::map<int, TImage> ReadIconImages(const std::filesystem::path& file);

// The same without the PNG images.
std::map<int, TImage> ReadIconBitmaps(const std::filesystem::path& file);

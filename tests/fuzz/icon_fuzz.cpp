// Fuzzes the icon-file reader: any input is either refused with EInvalidIcon or read into images
// that lie inside the input, have a size an icon can have, and offer a closest one.
#include "platform/iconfile.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<TIconImage> images;
    try {
        images = ReadIconFile(input);
    } catch (const EInvalidIcon&) {
        return 0;
    }
    if (images.empty())
        std::abort();
    for (const TIconImage& image : images) {
        const bool inside = image.Bytes.data() >= input.data() &&
                            image.Bytes.data() + image.Bytes.size() <= input.data() + input.size();
        if (!inside || image.Bytes.empty() || image.Width < 1 || image.Width > 256 ||
            image.Height < 1 || image.Height > 256 || image.BitsPerPixel < 1)
            std::abort();
    }
    for (int wanted : {0, 16, 32, 48, 256, 1000}) {
        const TIconImage& chosen = ClosestIconImage(images, wanted);
        if (&chosen < images.data() || &chosen >= images.data() + images.size())
            std::abort();
    }
    return 0;
}

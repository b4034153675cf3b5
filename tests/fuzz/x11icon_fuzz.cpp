// Fuzzes the X11 back end's icon decoding, its own PNG reader with it: any input is either refused
// with EInvalidIcon or becomes a _NET_WM_ICON value made of whole images, each a width and a
// height an icon can have followed by exactly that many pixels.
#include "platform/x11/icon.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::uint32_t> property;
    try {
        property = IconProperty(input);
    } catch (const EInvalidIcon&) {
        return 0;
    }
    std::size_t at = 0;
    while (at < property.size()) {
        if (property.size() - at < 2)
            std::abort();
        const std::uint32_t width = property[at], height = property[at + 1];
        if (width < 1 || width > 256 || height < 1 || height > 256)
            std::abort();
        const std::size_t pixels = std::size_t{width} * height;
        if (property.size() - at - 2 < pixels)
            std::abort();
        at += 2 + pixels;
    }
    if (property.empty())
        std::abort();
    return 0;
}

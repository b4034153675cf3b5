// Configured sizes, buffer limits and pointer pixels of the Wayland back end.
#include "platform/wayland/geometry.h"

#include <cmath>
#include <cstdint>
#include <limits>

TClientSize ConfiguredSize(int configuredWidth, int configuredHeight, TClientSize current)
{
    const TClientSize size{configuredWidth > 0 ? configuredWidth : current.Width,
                           configuredHeight > 0 ? configuredHeight : current.Height};
    return BufferFits(size.Width, size.Height) ? size : current;
}

bool BufferFits(long long width, long long height)
{
    constexpr long long limit = std::numeric_limits<std::int32_t>::max();
    if (width > limit || height > limit)
        return false;
    const long long stride = width * 4;
    return width > 0 && height > 0 && stride <= limit && stride * height <= limit;
}

int SurfacePixel(int fixed)
{
    // wl_fixed_to_int truncates towards zero; the pixel is the floor.
    return static_cast<int>(std::floor(fixed / 256.0));
}

// Rectangle union.
#include "platform/linux/rects.h"

#include <algorithm>

// Empty inputs are handled first, as their coordinates would otherwise stretch the minimum and
// maximum taken below.
TRect Union(const TRect& a, const TRect& b)
{
    if (IsEmpty(a))
        return IsEmpty(b) ? TRect{} : b;
    if (IsEmpty(b))
        return a;
    return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
            std::max(a.Bottom, b.Bottom)};
}

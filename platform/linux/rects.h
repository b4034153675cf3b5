// The changed-rectangle arithmetic both Linux back ends gather their damage with.
#pragma once

#include "platform/graphics.h"

inline bool IsEmpty(const TRect& r)
{
    return r.Right <= r.Left || r.Bottom <= r.Top;
}

// The smallest rectangle holding both; an empty one adds nothing, and two empty ones give the
// empty rectangle (all zero).
TRect Union(const TRect& a, const TRect& b);

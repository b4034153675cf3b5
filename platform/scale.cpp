// The logical-to-device rule of platform/scale.h.
#include "scale.h"

#include <algorithm>
#include <cmath>

namespace {

// Well inside int, and far beyond any screen.
constexpr double Limit = 1 << 30;

int FloorClamped(double value)
{
    return static_cast<int>(std::floor(std::clamp(value, -Limit, Limit)));
}

int RoundClamped(double value)
{
    return FloorClamped(value + 0.5);
}

} // namespace

TScale::TScale(double factor) : m_factor(std::isfinite(factor) && factor > 0 ? factor : 1.0) {}

TScale TScale::FromDpi(int dpi)
{
    return TScale(dpi / 96.0);
}

int TScale::ToDevice(int logical) const
{
    return IsOne() ? logical : RoundClamped(logical * m_factor);
}

TRect TScale::ToDevice(const TRect& logical) const
{
    return {ToDevice(logical.Left), ToDevice(logical.Top), ToDevice(logical.Right),
            ToDevice(logical.Bottom)};
}

// The logical pixel holding the device pixel's centre, checked against ToDevice itself, so the
// answer agrees with the picture whatever the division rounds to. This is floor(device / factor)
// wherever the factor's multiples fall on whole or half device pixels (1, 1.5, 2, 3); at 1.25
// that division would send a release on a pixel the picture gives to logical 101 to logical 100.
int TScale::ToLogical(int device) const
{
    if (IsOne())
        return device;
    int logical = FloorClamped((device + 0.5) / m_factor);
    for (int step = 0; step < 2 && ToDevice(logical) > device; ++step)
        --logical;
    for (int step = 0; step < 2 && ToDevice(logical + 1) <= device; ++step)
        ++logical;
    return logical;
}

int TScale::LogicalLength(int device) const
{
    return IsOne() ? device : RoundClamped(device / m_factor);
}

// A canvas surface in logical pixels over one in device pixels, by the scale rule of
// platform/scale.h: what a back end paints through when its screen is scaled.
//
// Implements:
// - fills mapped to the device rectangle their logical pixels cover
// - lines as the device rectangles of their logical pixels' runs, so a one-pixel line is as wide as
//   a logical pixel and no pixel of the picture is ever blended
//
// At scale 1 every call goes to the device surface unchanged.
#pragma once

#include "platform/graphics.h"
#include "platform/scale.h"

class TScaledSurface : public TCanvasSurface {
public:
    TScaledSurface(TCanvasSurface& device, TScale scale) : m_device(device), m_scale(scale) {}

    void FillRect(const TRect& rect, TColor color) override;
    void Line(TPoint from, TPoint to, TColor color) override;

private:
    TCanvasSurface& m_device;
    TScale m_scale;
};

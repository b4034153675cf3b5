// The one rule between a form's logical pixels and a screen's device pixels at a scale, for
// every back end: what a logical rectangle covers, and which logical pixel a device point is.
#pragma once

#include "graphics.h"

// A screen's scale: device pixels per logical pixel. A logical coordinate v lies at device
// coordinate round(v * factor), with round(v) = floor(v + 0.5), so logical column x covers
// device columns ToDevice(x) .. ToDevice(x + 1) - 1 and every device pixel belongs to exactly one
// logical pixel: no device pixel is ever shared, so none needs a blended colour.
class TScale {
public:
    TScale() = default;
    // A factor that is not a positive, finite number counts as 1.
    explicit TScale(double factor);
    // Windows and X11 give a scale as dots per inch; 96 is 1.
    static TScale FromDpi(int dpi);

    double Factor() const { return m_factor; }
    bool IsOne() const { return m_factor == 1.0; }

    // Clamped to a range where no int overflows: nothing that far out is on any screen.
    int ToDevice(int logical) const;
    // Right and bottom by the same rule, so adjacent rectangles stay adjacent.
    TRect ToDevice(const TRect& logical) const;
    // The logical pixel whose device pixels include this one: a release there is a release on
    // what that device pixel shows.
    int ToLogical(int device) const;
    // A device length (a client area's width as the system gives it) in logical pixels, the
    // inverse of ToDevice on lengths: round(device / factor).
    int LogicalLength(int device) const;

    bool operator==(const TScale&) const = default;

private:
    double m_factor{1.0};
};

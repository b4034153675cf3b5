// The drawn widgets: plain objects with a rectangle on the form's canvas, no windows of their own.
#pragma once

#include "platform/accessibility.h"
#include "platform/classes.h"
#include "platform/graphics.h"

#include <string>

// Also a TDrawnWidget, so that the form's hit test finds it and assistive technology sees it.
// That base comes first, so that the core's calls reach the widget without adjusting `this`.
class TGWidget : public TDrawnWidget, public TObject {
public:
    explicit TGWidget(TCanvas& ACanvas);

    // Draws the widget on Canvas. Called by the host during a paint, in list order.
    virtual void Paint() = 0;
    // A mouse button was released at (X, Y). Called by the host only for a point strictly
    // inside the widget's rectangle, and only for the topmost widget there.
    virtual void MouseUp(int X, int Y) = 0;

    int Top{0};
    int Left{0};
    int Width{0};
    int Height{0};
    TCanvas& Canvas;
    TNotifyEvent OnClick;
    // What assistive technology calls the widget; the host names it.
    std::string AccessibleName;

    // Final: the widgets' own calls of it need no virtual dispatch.
    TRect BoundsRect() const final { return {Left, Top, Left + Width, Top + Height}; }
};

// A toggle button: a button-face rectangle framed by a one-pixel bevel that each click turns
// over. It does not repaint itself; whoever handles OnClick has the window repainted.
class TGClickButton : public TGWidget {
public:
    TGClickButton(TCanvas& ACanvas, int ATop, int ALeft, int AWidth, int AHeight);

    void Paint() override;
    void MouseUp(int X, int Y) override;
    // A toggle button, pressed while sunken; its default action is a click.
    TAccessibleDescription Describe() const override;
    void DoDefaultAction() override;

    bool Raised{true};
};

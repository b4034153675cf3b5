// The toggle button's bevel and click.
#include "gwidgets.h"

TGWidget::TGWidget(TCanvas& ACanvas) : Canvas(ACanvas) {}

TGClickButton::TGClickButton(TCanvas& ACanvas, int ATop, int ALeft, int AWidth, int AHeight)
    : TGWidget(ACanvas)
{
    Top = ATop;
    Left = ALeft;
    Width = AWidth;
    Height = AHeight;
}

void TGClickButton::Paint()
{
    const int L = Left, T = Top, R = Left + Width, B = Top + Height;

    Canvas.Brush.Color = clBtnFace;
    Canvas.FillRect(L, T, R, B);

    // Light edges at top left read as raised; swapping the two colours makes the same frame look
    // sunken.
    const TColor topLeft = Raised ? clWhite : clGray;
    const TColor bottomRight = Raised ? clGray : clWhite;

    Canvas.Pen.Color = topLeft;
    Canvas.MoveTo(L, T);
    Canvas.LineTo(L, B);
    Canvas.MoveTo(L, T);
    Canvas.LineTo(R, T);

    Canvas.Pen.Color = bottomRight;
    Canvas.MoveTo(R, T);
    Canvas.LineTo(R, B);
    Canvas.MoveTo(L, B);
    Canvas.LineTo(R, B);
}

void TGClickButton::MouseUp(int, int)
{
    // Flipped first, so that the announcement and the handler both see the new state. The
    // coordinates are ignored.
    Raised = !Raised;
    StateChanged(); // before OnClick, so that a handler that fails leaves the change announced
    if (OnClick)
        OnClick(this);
}

TAccessibleDescription TGClickButton::Describe() const
{
    return {TAccessibleRole::ToggleButton, AccessibleName, !Raised, BoundsRect(), "Press"};
}

void TGClickButton::DoDefaultAction()
{
    // Goes through MouseUp so that this toggles, announces and notifies just as a click does. The
    // point is the centre: Left 10 and Width 75 give x = 47.
    MouseUp(Left + Width / 2, Top + Height / 2);
}

// The expected picture of Form1, painted by the program's own widgets on the raster.
#include "form1_model.h"

#include "platform/raster/raster.h"
#include "widgets/gwidgets.h"

// Works out where the client area lies in a framed window, and separately paints the pixels
// expected there for a given toggle state. Both use the same client size constants, so the
// rectangle found and the image painted have equal dimensions. Neither keeps state between calls.
std::optional<TScreenRect> Form1ClientArea(const TScreenRect& window)
{
    const int sides = window.Width - Form1ClientWidth;
    if (sides <= 0 || sides % 2 != 0)
        return std::nullopt;
    const int border = sides / 2;
    const int caption = window.Height - Form1ClientHeight - border;
    // The caption must be thicker than the borders: a 406x328 window gives border 3 and caption
    // 25, while 406x306 gives 3 and 3 and is refused.
    if (caption <= border)
        return std::nullopt;
    return TScreenRect{window.X + border, window.Y + caption, Form1ClientWidth, Form1ClientHeight};
}

TImage RenderForm1Client(const TForm1State& state, std::uint32_t buttonFace)
{
    TSystemColors colors = DefaultSystemColors();
    // The low byte of a system colour constant is its index in the colour table.
    colors[clBtnFace & 0xFF] = buttonFace;
    TRaster raster(Form1ClientWidth, Form1ClientHeight, colors);
    raster.FillRect({0, 0, Form1ClientWidth, Form1ClientHeight}, clBtnFace);

    TCanvas canvas;
    canvas.Attach(&raster);
    TGClickButton big(canvas, 100, 100, 200, 50);
    TGClickButton small(canvas, 120, 160, 50, 20);
    big.Raised = state.BigRaised;
    small.Raised = state.SmallRaised;
    big.Paint();
    small.Paint();
    canvas.Attach(nullptr);

    return {raster.Width(), raster.Height(), raster.Pixels()};
}

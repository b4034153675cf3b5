// The canvas: keeps brush, pen and pen position, and hands drawing to the attached surface.
#include "graphics.h"

void TCanvas::FillRect(const TRect& rect)
{
    if (m_surface)
        m_surface->FillRect(rect, Brush.Color);
}

void TCanvas::FillRect(int left, int top, int right, int bottom)
{
    FillRect(TRect{left, top, right, bottom});
}

void TCanvas::MoveTo(int x, int y)
{
    m_penPos = {x, y};
}

void TCanvas::LineTo(int x, int y)
{
    const TPoint to{x, y};
    if (m_surface)
        m_surface->Line(m_penPos, to, Pen.Color);
    m_penPos = to;
}

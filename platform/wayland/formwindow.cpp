// A form's window under Wayland: its size, its paint and its pointer and keys.
#include "platform/wayland/formwindow.h"

#include "platform/forms.h"
#include "platform/wayland/connection.h"

#include <linux/input-event-codes.h>

TWaylandFormWindow::TWaylandFormWindow(TLinuxWidgetSet& loop, TWaylandConnection& connection,
                                       TForm& form, bool isMain)
    : TLinuxFormWindow(loop, form), m_loop(loop), m_connection(connection), m_isMain(isMain),
      m_window(connection, *this, form.Caption)
{
}

TWaylandFormWindow::~TWaylandFormWindow()
{
    if (TAccessibilityBridge* bridge = m_loop.Bridge())
        bridge->WindowGone(*this);
    m_loop.FormWindowGone(*this);
}

std::optional<TAccessibleWindow::TPlace> TWaylandFormWindow::ClientPlace() const
{
    if (!Visible())
        return std::nullopt;
    return TPlace{0, 0, m_form.Width, m_form.Height};
}

TClientSize TWaylandFormWindow::Configured(int width, int height)
{
    // As on X11's ConfigureNotify, the form's size is its client area's.
    const TClientSize size = ConfiguredSize(width, height, {m_form.Width, m_form.Height});
    m_form.Width = size.Width;
    m_form.Height = size.Height;
    return size;
}

void TWaylandFormWindow::CloseRequested()
{
    // As on Windows, where a window under a modal box cannot be closed.
    if (!m_loop.Modal())
        m_closed = true;
}

// A paint whose handler fails runs the failure box's loop inside it, which paints too: this
// window waits until its own paint is over. What the failed paint left is no frame, nor is one of
// a size the window no longer has: it paints again at once, whole.
bool TWaylandFormWindow::Paint(TWaylandSurface& surface)
{
    for (;;) {
        if (!Begin(surface))
            return false;
        const int width = m_form.Width, height = m_form.Height;
        const unsigned failures = m_connection.FailuresShown();
        m_form.PaintWindow(surface);
        if (m_closed || m_loop.Terminated())
            return false;
        if (m_connection.FailuresShown() == failures && m_form.Width == width &&
            m_form.Height == height)
            break;
    }
    m_shownSize = TClientSize{m_form.Width, m_form.Height};
    return true;
}

// The buffer of a new size may be more than memory allows: the window keeps the size it last
// showed, with one line, and takes the compositor's next size.
bool TWaylandFormWindow::Begin(TWaylandSurface& surface)
{
    const TSystemColors& colors = m_connection.SystemColors();
    const TWaylandScale scale = m_window.Scale();
    const auto begin = [&] {
        const double factor = scale.Scale.Factor();
        if (!BufferFits(scale.Scale.ToDevice(m_form.Width), scale.Scale.ToDevice(m_form.Height)))
            throw Exception("Cannot make a frame buffer of " + std::to_string(m_form.Width) +
                            " by " + std::to_string(m_form.Height) + " pixels at scale " +
                            std::to_string(factor));
        return surface.Begin(m_form.Width, m_form.Height, scale, colors);
    };
    try {
        return begin();
    } catch (const std::exception& e) {
        if (!m_shownSize || *m_shownSize == TClientSize{m_form.Width, m_form.Height})
            throw;
        m_loop.WriteDiagnostic(std::string(e.what()) + "; the window stays at " +
                               std::to_string(m_shownSize->Width) + " by " +
                               std::to_string(m_shownSize->Height));
    }
    m_form.Width = m_shownSize->Width;
    m_form.Height = m_shownSize->Height;
    return begin();
}

// As a map on X11: the window is known to the bridge once it shows something, and the main
// window's first frame lets the bridge start.
void TWaylandFormWindow::FirstFrame()
{
    if (TAccessibilityBridge* bridge = m_loop.Bridge())
        bridge->WindowShown(*this);
    if (m_isMain)
        m_loop.MainFrameShown();
}

void TWaylandFormWindow::PointerLeft()
{
    // The compositor ended the implicit grab: no release of that press will come here.
    m_capture.Lost();
}

void TWaylandFormWindow::Button(std::uint32_t button, bool pressed, std::int32_t x, std::int32_t y,
                                unsigned shift)
{
    TMouseButton which;
    switch (button) {
    case BTN_LEFT:
        which = TMouseButton::mbLeft;
        break;
    case BTN_MIDDLE:
        which = TMouseButton::mbMiddle;
        break;
    case BTN_RIGHT:
        which = TMouseButton::mbRight;
        break;
    default:
        return; // the side and extra buttons
    }
    const int px = SurfacePixel(x), py = SurfacePixel(y);
    const bool inside = InsideClient(px, py, m_form.Width, m_form.Height);
    if (pressed)
        m_capture.Press(which, inside, m_loop.Modal());
    else if (m_capture.Release(which, inside, m_loop.Modal()))
        m_form.MouseUp(which, static_cast<TShiftState>(shift), px, py);
}

// The form itself takes no keys; the accessibility bridge gets them with xkbcommon's keysym and
// text, as X11's do.
void TWaylandFormWindow::Key(const TAccessibleKey& key, unsigned)
{
    if (TAccessibilityBridge* bridge = m_loop.Bridge())
        bridge->KeyEvent(*this, key);
}

// A form's window under Wayland: its toplevel, its configures, its frames and its pointer input.
#include "platform/wayland/formwindow.h"

#include "platform/forms.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

namespace {

void FrameDone(void* data, wl_callback*, std::uint32_t)
{
    static_cast<TWaylandFormWindow*>(data)->FrameDone();
}

const wl_callback_listener FrameListener{FrameDone};

} // namespace

TWaylandFormWindow::TWaylandFormWindow(TWaylandWidgetSet& widgetSet, TForm& form, bool isMain)
    : m_widgetSet(widgetSet), m_form(form), m_isMain(isMain),
      m_toplevel(widgetSet, *this, form.Caption), m_paint(widgetSet.Shm(), widgetSet.Xbgr())
{
}

TWaylandFormWindow::~TWaylandFormWindow()
{
    if (TAccessibilityBridge* bridge = m_widgetSet.Bridge())
        bridge->WindowGone(*this);
    m_widgetSet.FormWindowGone(*this);
    if (m_frameCallback)
        wl_callback_destroy(m_frameCallback);
}

void TWaylandFormWindow::Show()
{
    if (m_shown || m_closed)
        return;
    m_shown = true;
    m_toplevel.Map();
}

void TWaylandFormWindow::Invalidate()
{
    m_due = true;
}

void TWaylandFormWindow::WidgetStateChanged(std::size_t index)
{
    if (TAccessibilityBridge* bridge = m_widgetSet.Bridge())
        bridge->WidgetStateChanged(*this, index);
}

std::string TWaylandFormWindow::Title() const
{
    return m_form.Caption;
}

std::optional<TAccessibleWindow::TPlace> TWaylandFormWindow::ClientPlace() const
{
    if (!Visible())
        return std::nullopt;
    return TPlace{0, 0, m_form.Width, m_form.Height};
}

void TWaylandFormWindow::Focus(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (TAccessibilityBridge* bridge = m_widgetSet.Bridge())
        bridge->ActiveChanged(*this, active);
}

TClientSize TWaylandFormWindow::Configured(int width, int height)
{
    // As on X11's ConfigureNotify, the form's size is its client area's.
    const TClientSize size = ConfiguredSize(width, height, {m_form.Width, m_form.Height});
    m_form.Width = size.Width;
    m_form.Height = size.Height;
    m_configured = true;
    m_commitDue = true;
    m_due = true;
    return size;
}

void TWaylandFormWindow::CloseRequested()
{
    // As on Windows, where a window under a modal box cannot be closed.
    if (!m_widgetSet.Modal())
        m_closed = true;
}

void TWaylandFormWindow::FrameDone()
{
    wl_callback_destroy(m_frameCallback);
    m_frameCallback = nullptr;
}

void TWaylandFormWindow::PaintIfDue()
{
    // One paint per frame of the compositor's: until the last frame is shown, invalidations
    // only gather.
    if (m_painting || !m_shown || !m_configured || m_closed || m_frameCallback ||
        (!m_due && !m_commitDue))
        return;
    TWaylandSurface::TPut put = TWaylandSurface::TPut::Unchanged;
    if (m_due) {
        // A paint whose handler fails runs the failure box's loop inside it, which paints too:
        // this window waits until its own paint is over. What the failed paint left is no frame,
        // nor is one of a size the window no longer has: it paints again at once, whole.
        for (;;) {
            if (!Begin())
                return; // painted once the compositor gives a buffer back
            const int width = m_form.Width, height = m_form.Height;
            const unsigned failures = m_widgetSet.FailuresShown();
            m_painting = true;
            try {
                m_form.PaintWindow(m_paint);
            } catch (...) {
                m_painting = false;
                throw;
            }
            m_painting = false;
            if (m_closed || m_frameCallback || m_widgetSet.Terminated())
                return;
            if (m_widgetSet.FailuresShown() == failures && m_form.Width == width &&
                m_form.Height == height)
                break;
        }
        put = m_paint.Put(Surface());
        m_due = false;
        m_shownSize = TClientSize{m_form.Width, m_form.Height};
    }
    if (put == TWaylandSurface::TPut::Attached) {
        m_frameCallback = wl_surface_frame(Surface());
        wl_callback_add_listener(m_frameCallback, &FrameListener, this);
    } else if (!m_commitDue) {
        return;
    }
    m_commitDue = false;
    wl_surface_commit(Surface());
    if (put == TWaylandSurface::TPut::Attached && !m_framesShown)
        FirstFrame();
}

// The buffer of a new size may be more than memory allows: the window keeps the size it last
// showed, with one line, and takes the compositor's next size.
bool TWaylandFormWindow::Begin()
{
    const TSystemColors& colors = m_widgetSet.SystemColors();
    try {
        return m_paint.Begin(m_form.Width, m_form.Height, colors);
    } catch (const std::exception& e) {
        if (!m_shownSize || *m_shownSize == TClientSize{m_form.Width, m_form.Height})
            throw;
        m_widgetSet.WriteDiagnostic(std::string(e.what()) + "; the window stays at " +
                                    std::to_string(m_shownSize->Width) + " by " +
                                    std::to_string(m_shownSize->Height));
    }
    m_form.Width = m_shownSize->Width;
    m_form.Height = m_shownSize->Height;
    return m_paint.Begin(m_form.Width, m_form.Height, colors);
}

// As a map on X11: the window is known to the bridge once it shows something, and the main
// window's first frame lets the bridge start.
void TWaylandFormWindow::FirstFrame()
{
    m_framesShown = true;
    TAccessibilityBridge* bridge = m_widgetSet.Bridge();
    if (!bridge)
        return;
    bridge->WindowShown(*this);
    if (m_isMain) {
        wl_display_flush(m_widgetSet.Display());
        bridge->FirstFrameShown();
    }
}

void TWaylandFormWindow::PointerLeft()
{
    // The compositor ended the implicit grab: no release of that press will come here.
    m_leftHeld = false;
}

void TWaylandFormWindow::PointerButton(std::uint32_t button, bool pressed, std::int32_t x,
                                       std::int32_t y, unsigned shift)
{
    if (m_widgetSet.Modal()) {
        // While a modal box is up the window takes no clicks, and a press ends no capture.
        if (button == BTN_LEFT && !pressed)
            m_leftHeld = false;
        return;
    }
    const int px = SurfacePixel(x), py = SurfacePixel(y);
    const bool inside = px >= 0 && py >= 0 && px < m_form.Width && py < m_form.Height;
    if (pressed) {
        if (button == BTN_LEFT && inside)
            m_leftHeld = true;
        return;
    }
    const bool captured = m_leftHeld;
    if (button == BTN_LEFT)
        m_leftHeld = false;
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
    // The compositor's implicit grab sends the release of a press that began inside here even
    // outside the window; Windows sends one from outside only to the window that captured the
    // mouse at a left press.
    if (inside || captured)
        m_form.MouseUp(which, static_cast<TShiftState>(shift), px, py);
}

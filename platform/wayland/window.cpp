// A window of the Wayland back end: its configures, its frames and its commits.
#include "platform/wayland/window.h"

#include "platform/wayland/connection.h"

#include "platform/wayland/client.h"

#include <algorithm>

namespace {

// Wayland events arrive here through C callbacks that cast the data pointer back to the window,
// and they draw nothing themselves: they only record state such as a new scale, a waiting
// configure or a finished frame. PaintIfDue later reads those flags, lets the role paint, puts the
// result on the surface and commits it. An attached buffer also requests a frame callback, which
// holds back further paints until FrameDone clears it.
void FrameDone(void* data, wl_callback*, std::uint32_t)
{
    static_cast<TWaylandWindow*>(data)->FrameDone();
}

const wl_callback_listener FrameListener{FrameDone};

void SurfaceEnter(void* data, wl_surface*, wl_output* output)
{
    static_cast<TWaylandWindow*>(data)->OutputEntered(output);
}

void SurfaceLeave(void* data, wl_surface*, wl_output* output)
{
    static_cast<TWaylandWindow*>(data)->OutputLeft(output);
}

void PreferredScale(void* data, wp_fractional_scale_v1*, std::uint32_t scale)
{
    static_cast<TWaylandWindow*>(data)->PreferredScale(scale);
}

const wp_fractional_scale_v1_listener FractionalScaleListener{PreferredScale};

const wl_surface_listener SurfaceListener{
    .enter = SurfaceEnter,
    .leave = SurfaceLeave,
};

} // namespace

TWaylandWindow::TWaylandWindow(TWaylandConnection& connection, TRole& role,
                               const std::string& title)
    : m_connection(connection), m_role(role), m_toplevel(connection, *this, title),
      m_surface(connection.Shm(), connection.Xbgr())
{
    wl_surface_add_listener(Surface(), &SurfaceListener, this);
    // Both globals are needed; with either missing, m_preferred stays 0 and Scale() falls back to
    // the whole-number output scale.
    if (m_connection.FractionalScaleManager() && m_connection.Viewporter()) {
        m_viewport = wp_viewporter_get_viewport(m_connection.Viewporter(), Surface());
        m_fractionalScale = wp_fractional_scale_manager_v1_get_fractional_scale(
            m_connection.FractionalScaleManager(), Surface());
        wp_fractional_scale_v1_add_listener(m_fractionalScale, &FractionalScaleListener, this);
    }
    // Comes last, so a constructor that throws earlier leaves no half-made window in the
    // connection's list.
    m_connection.WindowMade(*this);
}

TWaylandWindow::~TWaylandWindow()
{
    // Leaves the list first, while the window is still whole; m_toplevel, a member, outlives this
    // body and the objects destroyed in it.
    m_connection.WindowGone(*this);
    if (m_frameCallback)
        wl_callback_destroy(m_frameCallback);
    if (m_fractionalScale)
        wp_fractional_scale_v1_destroy(m_fractionalScale);
    if (m_viewport)
        wp_viewport_destroy(m_viewport);
}

void TWaylandWindow::Show()
{
    if (m_shown || m_role.Closed())
        return;
    m_shown = true;
    m_toplevel.Map();
}

TClientSize TWaylandWindow::Configured(int width, int height)
{
    // The role is asked before any flag is set, so if it throws, no paint or commit becomes due.
    const TClientSize size = m_role.Configured(width, height);
    m_configured = true;
    m_commitDue = true;
    m_due = true;
    return size;
}

void TWaylandWindow::OutputEntered(wl_output* output)
{
    // A repeated enter adds no second entry.
    if (std::ranges::find(m_outputs, output) == m_outputs.end())
        m_outputs.push_back(output);
    OutputsChanged();
}

void TWaylandWindow::OutputLeft(wl_output* output)
{
    std::erase(m_outputs, output);
    OutputsChanged();
}

void TWaylandWindow::OutputsChanged(wl_output* gone)
{
    if (gone)
        std::erase(m_outputs, gone);
    // Recomputed from scratch, so a scale can fall too: leaving the 2 of outputs scaled 1 and 2
    // gives 1.
    int scale = 1;
    for (wl_output* output : m_outputs)
        scale = std::max(scale, m_connection.OutputScale(output));
    if (scale == m_outputScale)
        return;
    m_outputScale = scale;
    // With a preferred scale known, Scale() ignores this value, so it is stored without a repaint.
    if (!m_preferred)
        m_due = true;
}

void TWaylandWindow::PreferredScale(std::uint32_t scale)
{
    if (scale == m_preferred || scale == 0)
        return;
    m_preferred = scale;
    m_due = true;
}

TWaylandScale TWaylandWindow::Scale() const
{
    if (m_preferred)
        return {TScale(m_preferred / 120.0), true};
    return {TScale(m_outputScale), false};
}

void TWaylandWindow::FrameDone()
{
    // The callback fires once; clearing the pointer lets PaintIfDue run again and keeps the
    // destructor from destroying it twice.
    wl_callback_destroy(m_frameCallback);
    m_frameCallback = nullptr;
}

void TWaylandWindow::PaintIfDue()
{
    // One paint per frame of the compositor's: until the last frame is shown, invalidations
    // only gather.
    if (m_painting || !m_shown || !m_configured || m_role.Closed() || m_frameCallback ||
        (!m_due && !m_commitDue))
        return;
    TWaylandSurface::TPut put = TWaylandSurface::TPut::Unchanged;
    if (m_due) {
        m_painting = true;
        bool painted = false;
        try {
            painted = m_role.Paint(m_surface);
        } catch (...) {
            // m_due is still set, so a later call tries the paint again.
            m_painting = false;
            throw;
        }
        m_painting = false;
        // Returning here keeps both m_due and m_commitDue, so a waiting configure is not committed
        // without its picture.
        if (!painted || m_role.Closed() || m_frameCallback)
            return; // painted once the compositor gives a buffer back, or not at all
        put = m_surface.Put(Surface(), m_viewport);
        m_due = false;
    }
    if (put == TWaylandSurface::TPut::Attached) {
        // A frame request takes effect with the next commit, so it must precede the one below.
        m_frameCallback = wl_surface_frame(Surface());
        wl_callback_add_listener(m_frameCallback, &FrameListener, this);
    } else if (!m_commitDue) {
        return;
    }
    m_commitDue = false;
    wl_surface_commit(Surface());
    if (put == TWaylandSurface::TPut::Attached && !m_framesShown) {
        // Set before the call, so FramesShown() is already true inside FirstFrame, which runs once
        // per window.
        m_framesShown = true;
        m_role.FirstFrame();
    }
}

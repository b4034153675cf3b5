// A form's window under Wayland: its toplevel, its configures, its frames and its pointer input.
#include "platform/wayland/formwindow.h"

#include "platform/forms.h"
#include "xdg-decoration-client.h"
#include "xdg-shell-client.h"

#include <libdecor.h>
#include <linux/input-event-codes.h>
#include <wayland-client.h>

namespace {

TWaylandFormWindow& Window(void* data)
{
    return *static_cast<TWaylandFormWindow*>(data);
}

void SurfaceConfigure(void* data, xdg_surface*, std::uint32_t serial)
{
    Window(data).SurfaceConfigure(serial);
}

const xdg_surface_listener SurfaceListener{SurfaceConfigure};

void ToplevelConfigure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height,
                       wl_array*)
{
    Window(data).ToplevelConfigure(width, height);
}

void ToplevelClose(void* data, xdg_toplevel*)
{
    Window(data).CloseRequested();
}

void ToplevelBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void ToplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}

const xdg_toplevel_listener ToplevelListener{ToplevelConfigure, ToplevelClose, ToplevelBounds,
                                             ToplevelCapabilities};

void FrameDone(void* data, wl_callback*, std::uint32_t)
{
    Window(data).FrameDone();
}

const wl_callback_listener FrameListener{FrameDone};

void DecoratorConfigure(libdecor_frame* frame, libdecor_configuration* configuration, void* data)
{
    Window(data).DecoratorConfigure(frame, configuration);
}

void DecoratorClose(libdecor_frame*, void* data)
{
    Window(data).CloseRequested();
}

void DecoratorCommit(libdecor_frame*, void* data)
{
    wl_surface_commit(Window(data).Surface());
}

void DecoratorDismissPopup(libdecor_frame*, const char*, void*) {}

libdecor_frame_interface DecoratorFrameInterface = [] {
    libdecor_frame_interface interface {
    };
    interface.configure = DecoratorConfigure;
    interface.close = DecoratorClose;
    interface.commit = DecoratorCommit;
    interface.dismiss_popup = DecoratorDismissPopup;
    return interface;
}();

} // namespace

TWaylandFormWindow::TWaylandFormWindow(TWaylandWidgetSet& widgetSet, TForm& form, bool isMain)
    : m_widgetSet(widgetSet), m_form(form), m_isMain(isMain),
      m_paint(widgetSet.Shm(), widgetSet.Xbgr())
{
    m_surface = wl_compositor_create_surface(widgetSet.Compositor());
    if (!m_surface)
        throw Exception("Cannot create a window");
    if (!widgetSet.DecorationManager()) {
        // No server-side decorations: libdecor makes the toplevel and draws its frame.
        m_frame =
            libdecor_decorate(widgetSet.Decorator(), m_surface, &DecoratorFrameInterface, this);
        if (!m_frame) {
            wl_surface_destroy(m_surface);
            throw Exception("Cannot create a window: libdecor made no frame for it");
        }
        libdecor_frame_set_title(m_frame, form.Caption.c_str());
        libdecor_frame_set_app_id(m_frame, "form1");
        return;
    }
    m_xdgSurface = xdg_wm_base_get_xdg_surface(widgetSet.WmBase(), m_surface);
    xdg_surface_add_listener(m_xdgSurface, &SurfaceListener, this);
    m_toplevel = xdg_surface_get_toplevel(m_xdgSurface);
    xdg_toplevel_add_listener(m_toplevel, &ToplevelListener, this);
    xdg_toplevel_set_title(m_toplevel, form.Caption.c_str());
    xdg_toplevel_set_app_id(m_toplevel, "form1");
    m_decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(widgetSet.DecorationManager(),
                                                                      m_toplevel);
    zxdg_toplevel_decoration_v1_set_mode(m_decoration,
                                         ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
}

TWaylandFormWindow::~TWaylandFormWindow()
{
    m_widgetSet.FormWindowGone(*this);
    if (m_frameCallback)
        wl_callback_destroy(m_frameCallback);
    if (m_frame)
        libdecor_frame_unref(m_frame);
    if (m_decoration)
        zxdg_toplevel_decoration_v1_destroy(m_decoration);
    if (m_toplevel)
        xdg_toplevel_destroy(m_toplevel);
    if (m_xdgSurface)
        xdg_surface_destroy(m_xdgSurface);
    wl_surface_destroy(m_surface);
    wl_display_flush(m_widgetSet.Display());
}

void TWaylandFormWindow::Show()
{
    if (m_shown || m_closed)
        return;
    m_shown = true;
    // The first commit carries no buffer: the compositor answers with the first configure.
    if (m_frame)
        libdecor_frame_map(m_frame);
    else
        wl_surface_commit(m_surface);
}

void TWaylandFormWindow::Invalidate()
{
    m_due = true;
}

void TWaylandFormWindow::ToplevelConfigure(std::int32_t width, std::int32_t height)
{
    m_pendingWidth = width;
    m_pendingHeight = height;
}

void TWaylandFormWindow::ApplySize(std::int32_t width, std::int32_t height)
{
    // As on X11's ConfigureNotify, the form's size is its client area's.
    const TClientSize size = ConfiguredSize(width, height, {m_form.Width, m_form.Height});
    m_form.Width = size.Width;
    m_form.Height = size.Height;
    m_configured = true;
    m_commitDue = true;
    m_due = true;
}

void TWaylandFormWindow::SurfaceConfigure(std::uint32_t serial)
{
    xdg_surface_ack_configure(m_xdgSurface, serial);
    ApplySize(m_pendingWidth, m_pendingHeight);
}

void TWaylandFormWindow::DecoratorConfigure(libdecor_frame* frame,
                                            libdecor_configuration* configuration)
{
    int width = 0, height = 0;
    if (!libdecor_configuration_get_content_size(configuration, frame, &width, &height))
        width = height = 0;
    ApplySize(width, height);
    libdecor_state* state = libdecor_state_new(m_form.Width, m_form.Height);
    libdecor_frame_commit(frame, state, configuration);
    libdecor_state_free(state);
}

void TWaylandFormWindow::CloseRequested()
{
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
    if (!m_shown || !m_configured || m_closed || m_frameCallback || (!m_due && !m_commitDue))
        return;
    TWaylandSurface::TPut put = TWaylandSurface::TPut::Unchanged;
    if (m_due) {
        if (!m_paint.Begin(m_form.Width, m_form.Height, m_widgetSet.SystemColors()))
            return; // painted once the compositor gives a buffer back
        m_form.PaintWindow(m_paint);
        put = m_paint.Put(m_surface);
        m_due = false;
    }
    if (put == TWaylandSurface::TPut::Attached) {
        m_frameCallback = wl_surface_frame(m_surface);
        wl_callback_add_listener(m_frameCallback, &FrameListener, this);
    } else if (!m_commitDue) {
        return;
    }
    m_commitDue = false;
    wl_surface_commit(m_surface);
}

void TWaylandFormWindow::PointerLeft()
{
    // The compositor ended the implicit grab: no release of that press will come here.
    m_leftHeld = false;
}

void TWaylandFormWindow::PointerButton(std::uint32_t button, bool pressed, std::int32_t x,
                                       std::int32_t y, unsigned shift)
{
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

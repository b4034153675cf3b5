// A toplevel of the Wayland back end: its surface, its shell role, its decorations and configures.
#include "platform/wayland/toplevel.h"

#include "platform/classes.h"
#include "platform/wayland/connection.h"

#include "platform/wayland/client.h"

namespace {

// Makes one Wayland window's surface and gives it a role in one of two ways, fixed in the
// constructor: an xdg_toplevel when the compositor has a decoration manager, else a libdecor
// frame. After that, a set m_frame tells the other methods which path to take. The C callbacks get
// the object back from their data pointer and forward to it, so the object must stay at one
// address while events can arrive. Parent and fixed size come first, then Map; each configure then
// goes to the owner.
TWaylandToplevel& Toplevel(void* data)
{
    return *static_cast<TWaylandToplevel*>(data);
}

void SurfaceConfigure(void* data, xdg_surface*, std::uint32_t serial)
{
    Toplevel(data).SurfaceConfigure(serial);
}

const xdg_surface_listener SurfaceListener{SurfaceConfigure};

void ToplevelConfigure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height,
                       wl_array*)
{
    Toplevel(data).ToplevelConfigure(width, height);
}

void ToplevelClose(void* data, xdg_toplevel*)
{
    Toplevel(data).CloseRequested();
}

// These two events came with later versions of xdg_toplevel. The xdg_wm_base is bound at version
// 1, which its toplevels inherit, so the entries only complete the listener.
void ToplevelBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void ToplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}

const xdg_toplevel_listener ToplevelListener{ToplevelConfigure, ToplevelClose, ToplevelBounds,
                                             ToplevelCapabilities};

void DecoratorConfigure(libdecor_frame* frame, libdecor_configuration* configuration, void* data)
{
    Toplevel(data).DecoratorConfigure(frame, configuration);
}

void DecoratorClose(libdecor_frame*, void* data)
{
    Toplevel(data).CloseRequested();
}

// libdecor asks for this when a change of its own, such as a redrawn frame, takes effect only with
// the next commit of the content surface.
void DecoratorCommit(libdecor_frame*, void* data)
{
    wl_surface_commit(Toplevel(data).Surface());
}

void DecoratorDismissPopup(libdecor_frame*, const char*, void*) {}

libdecor_frame_interface DecoratorFrameInterface = [] {
    // The empty braces zero the whole struct, so the reserved slots that libdecor keeps for later
    // callbacks are null.
    libdecor_frame_interface interface {
    };
    interface.configure = DecoratorConfigure;
    interface.close = DecoratorClose;
    interface.commit = DecoratorCommit;
    interface.dismiss_popup = DecoratorDismissPopup;
    return interface;
}();

} // namespace

TWaylandToplevel::TWaylandToplevel(TWaylandConnection& connection, TOwner& owner,
                                   const std::string& title)
    : m_connection(connection), m_owner(owner)
{
    m_surface = wl_compositor_create_surface(connection.Compositor());
    if (!m_surface)
        throw Exception("Cannot create a window");
    if (!connection.DecorationManager()) {
        // No server-side decorations: libdecor makes the toplevel and draws its frame.
        m_frame = Decor().decor_decorate(connection.Decorator(), m_surface,
                                         &DecoratorFrameInterface, this);
        if (!m_frame) {
            // The destructor does not run for an object whose constructor throws, so the surface
            // is released here.
            wl_surface_destroy(m_surface);
            throw Exception("Cannot create a window: libdecor made no frame for it");
        }
        Decor().decor_frame_set_title(m_frame, title.c_str());
        Decor().decor_frame_set_app_id(m_frame, "form1");
        return;
    }
    m_xdgSurface = xdg_wm_base_get_xdg_surface(connection.WmBase(), m_surface);
    xdg_surface_add_listener(m_xdgSurface, &SurfaceListener, this);
    m_toplevel = xdg_surface_get_toplevel(m_xdgSurface);
    xdg_toplevel_add_listener(m_toplevel, &ToplevelListener, this);
    xdg_toplevel_set_title(m_toplevel, title.c_str());
    xdg_toplevel_set_app_id(m_toplevel, "form1");
    // xdg-decoration wants this object before the toplevel has a buffer. That holds here, as the
    // constructor commits nothing.
    m_decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(
        connection.DecorationManager(), m_toplevel);
    zxdg_toplevel_decoration_v1_set_mode(m_decoration,
                                         ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
}

TWaylandToplevel::~TWaylandToplevel()
{
    // Roles go before what they were made from: the decoration before its toplevel, the toplevel
    // before its xdg_surface, the wl_surface last. Another order is a protocol error, which would
    // end the whole connection.
    if (m_frame)
        Decor().decor_frame_unref(m_frame);
    if (m_decoration)
        zxdg_toplevel_decoration_v1_destroy(m_decoration);
    if (m_toplevel)
        xdg_toplevel_destroy(m_toplevel);
    if (m_xdgSurface)
        xdg_surface_destroy(m_xdgSurface);
    wl_surface_destroy(m_surface);
    // Requests only gather in libwayland's buffer; the flush makes the window vanish now and not
    // at the loop's next wait.
    wl_display_flush(m_connection.Display());
}

// Both windows must have the same kind of role. A mixed pair is left without a parent.
void TWaylandToplevel::SetParent(const TWaylandToplevel& parent)
{
    if (m_frame && parent.m_frame)
        Decor().decor_frame_set_parent(m_frame, parent.m_frame);
    else if (m_toplevel && parent.m_toplevel)
        xdg_toplevel_set_parent(m_toplevel, parent.m_toplevel);
}

void TWaylandToplevel::SetFixedSize(int width, int height)
{
    // Equal minimum and maximum fix the size: 400 by 300 for both leaves nothing to drag. On the
    // xdg path the limits take effect at the next commit, which Map makes.
    if (m_frame) {
        Decor().decor_frame_set_min_content_size(m_frame, width, height);
        Decor().decor_frame_set_max_content_size(m_frame, width, height);
        Decor().decor_frame_unset_capabilities(
            m_frame, static_cast<libdecor_capabilities>(LIBDECOR_ACTION_RESIZE |
                                                        LIBDECOR_ACTION_FULLSCREEN));
    } else {
        xdg_toplevel_set_min_size(m_toplevel, width, height);
        xdg_toplevel_set_max_size(m_toplevel, width, height);
    }
}

void TWaylandToplevel::Map()
{
    if (m_frame)
        Decor().decor_frame_map(m_frame);
    else
        wl_surface_commit(m_surface);
}

// Only stores the size. xdg-shell ends the sequence with an xdg_surface configure, and
// SurfaceConfigure acts on it then: 800 by 600 followed by serial 7 acknowledges 7 and hands 800
// by 600 to the owner.
void TWaylandToplevel::ToplevelConfigure(std::int32_t width, std::int32_t height)
{
    m_pendingWidth = width;
    m_pendingHeight = height;
}

void TWaylandToplevel::SurfaceConfigure(std::uint32_t serial)
{
    // The acknowledgement must precede the commit that answers it, and the owner may commit from
    // within Configured.
    xdg_surface_ack_configure(m_xdgSurface, serial);
    m_owner.Configured(m_pendingWidth, m_pendingHeight);
}

void TWaylandToplevel::DecoratorConfigure(libdecor_frame* frame,
                                          libdecor_configuration* configuration)
{
    int width = 0, height = 0;
    // Without a size in the configuration, as is usual for the first one, both sides are 0 and the
    // owner chooses.
    if (!Decor().decor_configuration_get_content_size(configuration, frame, &width, &height))
        width = height = 0;
    const TClientSize size = m_owner.Configured(width, height);
    libdecor_state* state = Decor().decor_state_new(size.Width, size.Height);
    // This acknowledges the configure and lays the frame around the size the owner answered, which
    // may differ from the one asked for. The state is needed only for this call.
    Decor().decor_frame_commit(frame, state, configuration);
    Decor().decor_state_free(state);
}

// The shell role of a Wayland window (window.h): its surface, its toplevel and its decorations.
//
// Implements:
// - the surface and its xdg_toplevel with a title and app_id "form1";
// - decorations by the compositor through xdg-decoration where it offers them, else drawn by the
//   program through libdecor;
// - each configure acknowledged and its content size handed to the window, which answers the
//   size it takes; the close request passed on;
// - a parent, and a fixed size (no resizing), for a dialog.
#pragma once

#include "platform/wayland/geometry.h"

#include <cstdint>
#include <string>

struct libdecor_configuration;
struct libdecor_frame;
struct wl_surface;
struct xdg_surface;
struct xdg_toplevel;
struct zxdg_toplevel_decoration_v1;

class TWaylandConnection;

class TWaylandToplevel {
public:
    // What the toplevel tells the window that owns it.
    class TOwner {
    public:
        // A configure: the content size the compositor asks for, 0 for a side it leaves to the
        // client. Answers the size the window takes; its next commit acknowledges the configure.
        virtual TClientSize Configured(int width, int height) = 0;
        virtual void CloseRequested() = 0;

    protected:
        ~TOwner() = default;
    };

    // Throws Exception when the window cannot be made.
    TWaylandToplevel(TWaylandConnection& connection, TOwner& owner, const std::string& title);
    ~TWaylandToplevel();
    TWaylandToplevel(const TWaylandToplevel&) = delete;
    TWaylandToplevel& operator=(const TWaylandToplevel&) = delete;

    wl_surface* Surface() const { return m_surface; }
    // Before Map: shown above the parent, which the compositor may keep it with.
    void SetParent(const TWaylandToplevel& parent);
    // Before Map: the content size the window always has; the user cannot resize it.
    void SetFixedSize(int width, int height);
    // The first commit, which carries no buffer: the compositor answers with the first configure.
    void Map();

    // Called by the listeners.
    void ToplevelConfigure(std::int32_t width, std::int32_t height);
    void SurfaceConfigure(std::uint32_t serial);
    void DecoratorConfigure(libdecor_frame* frame, libdecor_configuration* configuration);
    void CloseRequested() { m_owner.CloseRequested(); }

private:
    TWaylandConnection& m_connection;
    TOwner& m_owner;
    wl_surface* m_surface{nullptr};
    xdg_surface* m_xdgSurface{nullptr};
    xdg_toplevel* m_toplevel{nullptr};
    zxdg_toplevel_decoration_v1* m_decoration{nullptr};
    libdecor_frame* m_frame{nullptr};
    std::int32_t m_pendingWidth{0};
    std::int32_t m_pendingHeight{0};
};

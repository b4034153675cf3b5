// What a window of the Wayland back end needs of the connection to the compositor: the bound
// globals, the frame drawer, the colours to paint with, and the one list the seat finds windows in.
#pragma once

#include "platform/raster/raster.h"

struct libdecor;
struct wl_compositor;
struct wl_display;
struct wl_output;
struct wl_shm;
struct wp_fractional_scale_manager_v1;
struct wp_viewporter;
struct xdg_wm_base;
struct zxdg_decoration_manager_v1;

class TWaylandWindow;

class TWaylandConnection {
public:
    virtual wl_display* Display() const = 0;
    virtual wl_compositor* Compositor() const = 0;
    virtual wl_shm* Shm() const = 0;
    virtual xdg_wm_base* WmBase() const = 0;
    // Null when the compositor draws no frames: the program draws them through Decorator().
    virtual zxdg_decoration_manager_v1* DecorationManager() const = 0;
    // The frame drawer for a compositor without server-side decorations, made on first use;
    // throws Exception when it cannot start.
    virtual libdecor* Decorator() = 0;
    // Both, or both null: a fractional scale needs the viewport to show its buffers.
    virtual wp_fractional_scale_manager_v1* FractionalScaleManager() const = 0;
    virtual wp_viewporter* Viewporter() const = 0;
    // The compositor takes the raster's own pixel layout.
    virtual bool Xbgr() const = 0;
    virtual const TSystemColors& SystemColors() const = 0;
    // The output's integer scale as it last told it (wl_output.scale); 1 for one not known.
    virtual int OutputScale(wl_output* output) const = 0;
    // How many failures have been shown so far: a paint that failed is told by the count.
    virtual unsigned FailuresShown() const = 0;
    // Called by each window as it is made and as it goes: the seat's input finds it by its surface
    // and the loop paints it.
    virtual void WindowMade(TWaylandWindow& window) = 0;
    virtual void WindowGone(TWaylandWindow& window) = 0;

protected:
    ~TWaylandConnection() = default;
};

// The Wayland back end's libraries, libwayland-client and libdecor, opened when the back end
// first connects rather than at start-up, so that a run on another back end maps neither; every
// Wayland file includes this instead of <wayland-client.h>.
//
// The request wrappers of the core protocol's header and of the scanner's client headers are
// static inline functions that call libwayland-client's proxy functions by name. Those names are
// defined here, after the core header has declared them and before the protocol headers use
// them, as calls through the table: so the program names no function of the library's, and the
// interfaces (wl_*_interface) are the program's own, made by wayland-scanner from the core
// protocol's description, so that it names no data of the library's either.
#pragma once

#include "platform/linux/library.h"

#include <wayland-client-core.h>

#include <string>

// What the back end and the protocol headers call of libwayland-client, by the names without
// their leading wl_.
#define FORM1_WAYLAND_CLIENT_FUNCTIONS(ENTRY)                                                      \
    ENTRY(wl_, display_cancel_read)                                                                \
    ENTRY(wl_, display_connect)                                                                    \
    ENTRY(wl_, display_disconnect)                                                                 \
    ENTRY(wl_, display_dispatch_pending)                                                           \
    ENTRY(wl_, display_flush)                                                                      \
    ENTRY(wl_, display_get_error)                                                                  \
    ENTRY(wl_, display_get_fd)                                                                     \
    ENTRY(wl_, display_get_protocol_error)                                                         \
    ENTRY(wl_, display_prepare_read)                                                               \
    ENTRY(wl_, display_read_events)                                                                \
    ENTRY(wl_, display_roundtrip)                                                                  \
    ENTRY(wl_, log_set_handler_client)                                                             \
    ENTRY(wl_, proxy_add_listener)                                                                 \
    ENTRY(wl_, proxy_destroy)                                                                      \
    ENTRY(wl_, proxy_get_user_data)                                                                \
    ENTRY(wl_, proxy_get_version)                                                                  \
    ENTRY(wl_, proxy_marshal_flags)                                                                \
    ENTRY(wl_, proxy_set_user_data)

// WaylandClientMissing() and WaylandClient(); the back end asks the first before its first call.
FORM1_LIBRARY_DECLARATIONS(WaylandClient, TWaylandClientFunctions, FORM1_WAYLAND_CLIENT_FUNCTIONS)

#define wl_display_cancel_read (WaylandClient().display_cancel_read)
#define wl_display_connect (WaylandClient().display_connect)
#define wl_display_disconnect (WaylandClient().display_disconnect)
#define wl_display_dispatch_pending (WaylandClient().display_dispatch_pending)
#define wl_display_flush (WaylandClient().display_flush)
#define wl_display_get_error (WaylandClient().display_get_error)
#define wl_display_get_fd (WaylandClient().display_get_fd)
#define wl_display_get_protocol_error (WaylandClient().display_get_protocol_error)
#define wl_display_prepare_read (WaylandClient().display_prepare_read)
#define wl_display_read_events (WaylandClient().display_read_events)
#define wl_display_roundtrip (WaylandClient().display_roundtrip)
#define wl_log_set_handler_client (WaylandClient().log_set_handler_client)
#define wl_proxy_add_listener (WaylandClient().proxy_add_listener)
#define wl_proxy_destroy (WaylandClient().proxy_destroy)
#define wl_proxy_get_user_data (WaylandClient().proxy_get_user_data)
#define wl_proxy_get_version (WaylandClient().proxy_get_version)
#define wl_proxy_marshal_flags (WaylandClient().proxy_marshal_flags)
#define wl_proxy_set_user_data (WaylandClient().proxy_set_user_data)

// The protocols' headers, after the names above; each includes the core protocol's.
#include "fractional-scale-v1-client.h"
#include "viewporter-client.h"
#include "xdg-decoration-client.h"
#include "xdg-shell-client.h"
#include <libdecor.h>
#include <wayland-client-protocol.h>

// What the back end calls of libdecor, which draws the window frames of a compositor that draws
// none, by the names without their leading lib (not libdecor_: the member for libdecor_new cannot
// be called new).
#define FORM1_LIBDECOR_FUNCTIONS(ENTRY)                                                            \
    ENTRY(lib, decor_configuration_get_content_size)                                               \
    ENTRY(lib, decor_decorate)                                                                     \
    ENTRY(lib, decor_frame_commit)                                                                 \
    ENTRY(lib, decor_frame_map)                                                                    \
    ENTRY(lib, decor_frame_set_app_id)                                                             \
    ENTRY(lib, decor_frame_set_max_content_size)                                                   \
    ENTRY(lib, decor_frame_set_min_content_size)                                                   \
    ENTRY(lib, decor_frame_set_parent)                                                             \
    ENTRY(lib, decor_frame_set_title)                                                              \
    ENTRY(lib, decor_frame_unref)                                                                  \
    ENTRY(lib, decor_frame_unset_capabilities)                                                     \
    ENTRY(lib, decor_new)                                                                          \
    ENTRY(lib, decor_state_free)                                                                   \
    ENTRY(lib, decor_state_new)                                                                    \
    ENTRY(lib, decor_unref)

// DecorMissing() and Decor(), which the back end asks for only for a compositor that draws no
// frames.
FORM1_LIBRARY_DECLARATIONS(Decor, TDecorFunctions, FORM1_LIBDECOR_FUNCTIONS)

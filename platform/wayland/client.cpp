// libwayland-client and libdecor opened through the program's one loader, once.
#include "platform/wayland/client.h"

// wl_proxy_marshal_flags, which the protocol headers call, came with 1.20.
FORM1_LIBRARY_DEFINITIONS(WaylandClient, TWaylandClientFunctions, FORM1_WAYLAND_CLIENT_FUNCTIONS,
                          "libwayland-client.so.0", "version 1.20 or later")

FORM1_LIBRARY_DEFINITIONS(Decor, TDecorFunctions, FORM1_LIBDECOR_FUNCTIONS, "libdecor-0.so.0", "")

// libwayland-client and libdecor opened through the program's one loader, once.
#include "platform/wayland/client.h"

namespace {

const TLoadedLibrary<TWaylandClientFunctions>& LoadedWaylandClient()
{
    // wl_proxy_marshal_flags, which the protocol headers call, came with 1.20.
    static const auto library = LoadLibrary<TWaylandClientFunctions>(
        "libwayland-client.so.0", "version 1.20 or later",
        [](TSharedLibrary& library, TWaylandClientFunctions& table) {
            FORM1_WAYLAND_CLIENT_FUNCTIONS(FORM1_LIBRARY_RESOLVE)
        });
    return library;
}

const TLoadedLibrary<TDecorFunctions>& LoadedDecor()
{
    static const auto library = LoadLibrary<TDecorFunctions>(
        "libdecor-0.so.0", "", [](TSharedLibrary& library, TDecorFunctions& table) {
            FORM1_LIBDECOR_FUNCTIONS(FORM1_LIBRARY_RESOLVE)
        });
    return library;
}

} // namespace

const std::string& WaylandClientMissing()
{
    return LoadedWaylandClient().Error;
}

const TWaylandClientFunctions& WaylandClient()
{
    return LoadedWaylandClient().Functions;
}

const std::string& DecorMissing()
{
    return LoadedDecor().Error;
}

const TDecorFunctions& Decor()
{
    return LoadedDecor().Functions;
}

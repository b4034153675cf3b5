// Xlib and its extension library opened through the program's one loader, once.
#include "platform/x11/xlib.h"

namespace {

const TLoadedLibrary<TXlibFunctions>& LoadedXlib()
{
    static const auto library = LoadLibrary<TXlibFunctions>(
        "libX11.so.6", "", [](TSharedLibrary& library, TXlibFunctions& table) {
            FORM1_XLIB_FUNCTIONS(FORM1_LIBRARY_RESOLVE)
        });
    return library;
}

const TLoadedLibrary<TXextFunctions>& LoadedXext()
{
    static const auto library = LoadLibrary<TXextFunctions>(
        "libXext.so.6", "", [](TSharedLibrary& library, TXextFunctions& table) {
            FORM1_XEXT_FUNCTIONS(FORM1_LIBRARY_RESOLVE)
        });
    return library;
}

} // namespace

const std::string& X11LibrariesMissing()
{
    // Xlib first: the extension library needs it, and its own failure would only repeat Xlib's.
    static const std::string missing =
        !LoadedXlib().Error.empty() ? LoadedXlib().Error : LoadedXext().Error;
    return missing;
}

const TXlibFunctions& Xlib()
{
    return LoadedXlib().Functions;
}

const TXextFunctions& Xext()
{
    return LoadedXext().Functions;
}

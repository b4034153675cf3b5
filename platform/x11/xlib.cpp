// Xlib opened through the program's one loader, once.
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

} // namespace

const std::string& XlibMissing()
{
    return LoadedXlib().Error;
}

const TXlibFunctions& Xlib()
{
    return LoadedXlib().Functions;
}

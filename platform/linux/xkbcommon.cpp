// xkbcommon opened through the program's one loader, once.
#include "platform/linux/xkbcommon.h"

namespace {

const TLoadedLibrary<TXkbCommonFunctions>& LoadedXkbCommon()
{
    static const auto library = LoadLibrary<TXkbCommonFunctions>(
        "libxkbcommon.so.0", "", [](TSharedLibrary& library, TXkbCommonFunctions& table) {
            FORM1_XKBCOMMON_FUNCTIONS(FORM1_LIBRARY_RESOLVE)
        });
    return library;
}

} // namespace

const std::string& XkbCommonMissing()
{
    return LoadedXkbCommon().Error;
}

const TXkbCommonFunctions& XkbCommon()
{
    return LoadedXkbCommon().Functions;
}

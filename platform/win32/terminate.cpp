// The Windows executables' terminate handler, linked in place of the static C++ runtime's default
// one: that one names the exception's type on standard error, which a program without a console
// does not have, and brings a symbol demangler of some 45 KB to do it.
#include "win32.h"

#include <cstdlib>
#include <exception>

// The runtime's default handler is this function; an executable that defines it itself keeps the
// runtime's copy, and the demangler with it, out of the link.
namespace __gnu_cxx {
void __verbose_terminate_handler()
{
    std::wstring line = L"terminate called";
    if (const std::exception_ptr failure = std::current_exception()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            line += L" after an exception: " + Utf8ToWide(e.what());
        } catch (...) {
            line += L" after an exception of unknown type";
        }
    }
    OutputDebugStringW((line + L'\n').c_str());
    std::abort();
}
} // namespace __gnu_cxx

// The Windows executables' terminate handler, linked in place of the static C++ runtime's default
// one: that one names the exception's type on standard error, which a program without a console
// does not have, and brings a symbol demangler of some 45 KB to do it.
#include "win32.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>

namespace {

// Appends to a fixed buffer, cutting what does not fit: the handler must not allocate, since
// the failure it reports may be that memory ran out.
class TReportLine {
public:
    void Add(const wchar_t* text)
    {
        const std::size_t room = Capacity - 2 - m_length; // the line end and the terminator
        const std::size_t length = std::min(std::wcslen(text), room);
        std::wmemcpy(m_text + m_length, text, length);
        m_length += length;
    }
    // Every UTF-8 byte gives at most one UTF-16 unit, so converting no more bytes than there is
    // room for always fits; a sequence cut in two ends in U+FFFD.
    void AddUtf8(const char* text)
    {
        const std::size_t room = Capacity - 2 - m_length;
        const int bytes = static_cast<int>(std::min(std::strlen(text), room));
        if (bytes > 0)
            m_length += static_cast<std::size_t>(MultiByteToWideChar(
                CP_UTF8, 0, text, bytes, m_text + m_length, static_cast<int>(room)));
    }
    const wchar_t* Finish()
    {
        m_text[m_length] = L'\n';
        m_text[m_length + 1] = L'\0';
        return m_text;
    }

private:
    static constexpr std::size_t Capacity = 512;
    wchar_t m_text[Capacity]{};
    std::size_t m_length{0};
};

} // namespace

// The runtime's default handler is this function; an executable that defines it itself keeps the
// runtime's copy, and the demangler with it, out of the link.
namespace __gnu_cxx {
void __verbose_terminate_handler()
{
    TReportLine line;
    line.Add(L"terminate called");
    if (const std::exception_ptr failure = std::current_exception()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            line.Add(L" after an exception: ");
            line.AddUtf8(e.what());
        } catch (...) {
            line.Add(L" after an exception of unknown type");
        }
    }
    OutputDebugStringW(line.Finish());
    std::abort();
}
} // namespace __gnu_cxx

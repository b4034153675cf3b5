// UTF-8 to the wide strings of the Windows API.
#include "text.h"

#include <windows.h>

#include <algorithm>
#include <climits>

// Converts in one pass: a buffer with one UTF-16 unit per input byte is always enough, and is then
// trimmed to what was written.
std::wstring Utf8ToWide(std::string_view text)
{
    const int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX / 2));
    // MultiByteToWideChar treats a length of zero as an error.
    if (length == 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    const int converted = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), length);
    // Two bytes of "é" become one unit, so the tail is cut; a failed call returns 0 and leaves an
    // empty string.
    wide.resize(static_cast<std::size_t>(std::max(converted, 0)));
    return wide;
}

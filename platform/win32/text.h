// Text as the Windows API takes it: the class library's UTF-8 strings made wide.
#pragma once

#include <string>
#include <string_view>

// UTF-8 as the Windows API takes it; malformed bytes become U+FFFD rather than vanish.
std::wstring Utf8ToWide(std::string_view text);

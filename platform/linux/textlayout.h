// Text layout for what the Linux back ends draw themselves: UTF-8 read leniently, and lines
// broken to a width.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

// The text's code points; each malformed sequence becomes one U+FFFD.
std::u32string DecodeUtf8(std::string_view text);

// The message's lines as a box shows them: broken at line feeds, then wherever a line is wider
// than maxWidth by `width`, at a space where there is one. Malformed UTF-8 becomes U+FFFD. Stops
// after maxLines lines, so that a huge text costs no more than what can be shown of it.
std::vector<std::string> WrapText(std::string_view text, int maxWidth,
                                  const std::function<int(const std::string&)>& width,
                                  std::size_t maxLines = std::numeric_limits<std::size_t>::max());

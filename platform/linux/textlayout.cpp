// Reading UTF-8 and breaking text into lines.
#include "platform/linux/textlayout.h"

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";

// The UTF-8 sequence that starts the text: its length, and whether it is well formed. A
// malformed one is as long as its longest start that could have begun a character, at least
// one byte, and stands for one U+FFFD.
std::pair<std::size_t, bool> Sequence(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {1, true};
    const std::size_t length = lead >= 0xC2 && lead < 0xE0   ? 2
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xF0 && lead < 0xF5 ? 4
                                                             : 0;
    if (length == 0)
        return {1, false};
    // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
    const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    std::size_t i = 1;
    while (i < length && i < text.size() &&
           (i == 1 ? byte(1) >= low && byte(1) <= high : (byte(i) & 0xC0) == 0x80))
        ++i;
    return {i, i == length};
}

// The next character of the text, as valid UTF-8, taken off its front.
std::string_view NextCharacter(std::string_view& text)
{
    const auto [length, valid] = Sequence(text);
    const std::string_view character = valid ? text.substr(0, length) : Replacement;
    text.remove_prefix(length);
    return character;
}

// Breaks one paragraph (no line feed in it); false once maxLines are reached.
bool WrapParagraph(std::string_view paragraph, int maxWidth,
                   const std::function<int(const std::string&)>& width, std::size_t maxLines,
                   std::vector<std::string>& lines)
{
    while (!paragraph.empty()) {
        if (lines.size() >= maxLines)
            return false;
        std::string line;
        std::string_view rest = paragraph;
        // Where the line would break at a space: the line up to it and the text after it.
        std::size_t spaceLength = 0;
        std::string_view afterSpace;
        while (!rest.empty()) {
            std::string_view next = rest;
            const std::string_view character = NextCharacter(next);
            const std::string longer = line + std::string(character);
            if (!line.empty() && width(longer) > maxWidth)
                break;
            line = longer;
            rest = next;
            if (character == " ") {
                spaceLength = line.size();
                afterSpace = rest;
            }
        }
        if (!rest.empty() && spaceLength > 0) {
            line.resize(spaceLength);
            rest = afterSpace;
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        lines.push_back(line);
        // The spaces where a line breaks belong to neither line.
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        paragraph = rest;
    }
    return true;
}

} // namespace

std::u32string DecodeUtf8(std::string_view text)
{
    std::u32string codePoints;
    while (!text.empty()) {
        const auto [length, valid] = Sequence(text);
        if (!valid) {
            codePoints.push_back(U'\uFFFD');
        } else {
            const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
            char32_t c = length == 1   ? byte(0)
                         : length == 2 ? byte(0) & 0x1Fu
                         : length == 3 ? byte(0) & 0x0Fu
                                       : byte(0) & 0x07u;
            for (std::size_t i = 1; i < length; ++i)
                c = c << 6 | (byte(i) & 0x3Fu);
            codePoints.push_back(c);
        }
        text.remove_prefix(length);
    }
    return codePoints;
}

std::vector<std::string> WrapText(std::string_view text, int maxWidth,
                                  const std::function<int(const std::string&)>& width,
                                  std::size_t maxLines)
{
    std::vector<std::string> lines;
    for (;;) {
        if (lines.size() >= maxLines)
            break;
        const std::size_t feed = text.find('\n');
        std::string_view paragraph = text.substr(0, feed);
        if (!paragraph.empty() && paragraph.back() == '\r')
            paragraph.remove_suffix(1);
        if (paragraph.empty())
            lines.emplace_back();
        else if (!WrapParagraph(paragraph, maxWidth, width, maxLines, lines))
            break;
        if (feed == std::string_view::npos)
            break;
        text.remove_prefix(feed + 1);
    }
    return lines;
}

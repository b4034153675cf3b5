// The cursor theme's file of a cursor, found and read.
#include "platform/wayland/cursorfile.h"

#include "platform/littleendian.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using LittleEndian::U32;

constexpr std::uint32_t ImageType = 0xfffd0002;
constexpr std::size_t FileHeaderSize = 16;
constexpr std::size_t TocEntrySize = 12;
constexpr std::size_t ImageHeaderSize = 36;
// The format's own limit on a side.
constexpr std::uint32_t MaxSide = 0x7fff;
// A chain of themes longer than this is taken for a loop the visited list did not see.
constexpr int MaxThemes = 32;

std::string Trimmed(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// The themes that index.theme's Inherits= names, in its order.
std::vector<std::string> Inherited(const std::string& theme, const std::vector<std::string>& path)
{
    std::vector<std::string> themes;
    for (const std::string& dir : path) {
        std::ifstream index(std::filesystem::path(dir) / theme / "index.theme");
        std::string line;
        while (index && std::getline(index, line)) {
            const std::string key = Trimmed(line.substr(0, line.find('=')));
            if (key != "Inherits" || line.find('=') == std::string::npos)
                continue;
            std::string value = line.substr(line.find('=') + 1);
            std::replace(value.begin(), value.end(), ';', ',');
            std::istringstream names(value);
            for (std::string name; std::getline(names, name, ',');)
                if (const std::string trimmed = Trimmed(name); !trimmed.empty())
                    themes.push_back(trimmed);
            return themes;
        }
    }
    return themes;
}

} // namespace

std::optional<TCursorImage> ReadCursorFile(std::string_view bytes, int size, std::string& error)
{
    if (bytes.size() < FileHeaderSize || bytes.substr(0, 4) != "Xcur") {
        error = "not a cursor file";
        return std::nullopt;
    }
    const std::uint64_t headerSize = U32(bytes, 4);
    const std::uint64_t entries = U32(bytes, 12);
    if (headerSize < FileHeaderSize || headerSize + entries * TocEntrySize > bytes.size()) {
        error = "its table of contents runs past its end";
        return std::nullopt;
    }
    // The nearest size first seen.
    std::optional<std::uint64_t> chosen;
    std::uint64_t distance = 0;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::size_t entry = static_cast<std::size_t>(headerSize + i * TocEntrySize);
        if (U32(bytes, entry) != ImageType)
            continue;
        const std::uint32_t nominal = U32(bytes, entry + 4);
        const std::uint64_t away = nominal > static_cast<std::uint32_t>(size)
                                       ? nominal - static_cast<std::uint32_t>(size)
                                       : static_cast<std::uint32_t>(size) - nominal;
        if (!chosen || away < distance) {
            chosen = U32(bytes, entry + 8);
            distance = away;
        }
    }
    if (!chosen) {
        error = "it holds no image";
        return std::nullopt;
    }
    const std::uint64_t at = *chosen;
    if (at + ImageHeaderSize > bytes.size()) {
        error = "an image's header lies past its end";
        return std::nullopt;
    }
    const auto field = [&](std::uint64_t offset) {
        return U32(bytes, static_cast<std::size_t>(at + offset));
    };
    const std::uint64_t chunkHeader = field(0);
    const std::uint32_t width = field(16), height = field(20), x = field(24), y = field(28);
    if (field(4) != ImageType || chunkHeader < ImageHeaderSize) {
        error = "an image's header is not one";
        return std::nullopt;
    }
    if (width == 0 || height == 0 || width > MaxSide || height > MaxSide || x > width ||
        y > height) {
        error = "an image is " + std::to_string(width) + "x" + std::to_string(height) +
                " with its hotspot at " + std::to_string(x) + "," + std::to_string(y);
        return std::nullopt;
    }
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
    if (at + chunkHeader + pixels * 4 > bytes.size()) {
        error = "an image's pixels run past its end";
        return std::nullopt;
    }
    TCursorImage image;
    image.Width = static_cast<int>(width);
    image.Height = static_cast<int>(height);
    image.HotspotX = static_cast<int>(x);
    image.HotspotY = static_cast<int>(y);
    image.Pixels.resize(static_cast<std::size_t>(pixels));
    for (std::size_t i = 0; i < image.Pixels.size(); ++i)
        image.Pixels[i] = U32(bytes, static_cast<std::size_t>(at + chunkHeader) + i * 4);
    return image;
}

std::vector<std::string> CursorSearchPath(const char* xcursorPath, const char* home)
{
    const std::string list =
        xcursorPath && *xcursorPath ? xcursorPath : "~/.icons:/usr/share/icons:/usr/share/pixmaps";
    std::vector<std::string> dirs;
    std::istringstream entries(list);
    for (std::string dir; std::getline(entries, dir, ':');) {
        if (dir.starts_with("~")) {
            // Without a home, a directory under it is none.
            if (!home || !*home)
                continue;
            dir = home + dir.substr(1);
        }
        if (!dir.empty())
            dirs.push_back(dir);
    }
    return dirs;
}

std::optional<std::string> FindCursorFile(const std::string& theme,
                                          std::span<const char* const> names,
                                          const std::vector<std::string>& searchPath)
{
    for (const char* name : names) {
        std::vector<std::string> visited;
        std::vector<std::string> pending{theme};
        while (!pending.empty() && visited.size() < MaxThemes) {
            const std::string current = pending.front();
            pending.erase(pending.begin());
            if (current.empty() || current == "." || current == ".." ||
                current.find('/') != std::string::npos ||
                std::ranges::find(visited, current) != visited.end())
                continue;
            visited.push_back(current);
            for (const std::string& dir : searchPath) {
                const std::filesystem::path file =
                    std::filesystem::path(dir) / current / "cursors" / name;
                std::error_code failed;
                if (std::filesystem::is_regular_file(file, failed))
                    return file.string();
            }
            // Depth first, as a theme's own parents come before its siblings'.
            const std::vector<std::string> parents = Inherited(current, searchPath);
            pending.insert(pending.begin(), parents.begin(), parents.end());
        }
    }
    return std::nullopt;
}

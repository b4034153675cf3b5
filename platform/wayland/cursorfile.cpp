// The cursor theme's file of a cursor, found and read.
#include "platform/wayland/cursorfile.h"

#include "platform/littleendian.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

using LittleEndian::U32;

constexpr std::uint32_t ImageType = 0xfffd0002;
constexpr std::size_t FileHeaderSize = 16;
constexpr std::size_t TocEntrySize = 12;
constexpr std::size_t ImageHeaderSize = 36;
// The format's own limit on a side.
constexpr std::uint32_t MaxSide = 0x7fff;
// No more themes than this are searched, nor more of one theme's parents taken.
constexpr std::size_t MaxThemes = 32;
// A theme's index is some lines; a cursor file some kilobytes. Larger ones are not read.
constexpr std::size_t MaxIndex = 64 << 10;
constexpr std::size_t MaxCursorFile = 16 << 20;

// The file's bytes, read with the system's calls alone (the program has no stream library);
// nothing and why not when it cannot be read whole or is larger than `limit`.
std::optional<std::string> ReadFile(const std::string& path, std::size_t limit, std::string& error)
{
    // Not blocking, so that a pipe or a device by that name cannot hold the program on open.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat file {};
    if (fd < 0 || fstat(fd, &file) != 0) {
        error = std::string("it cannot be opened: ") + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return std::nullopt;
    }
    if (!S_ISREG(file.st_mode)) {
        error = "it is not a file";
        close(fd);
        return std::nullopt;
    }
    if (file.st_size < 0 || static_cast<std::uint64_t>(file.st_size) > limit) {
        error = "it is too large";
        close(fd);
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(file.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    close(fd);
    // A file cut short meanwhile is read as far as it goes.
    bytes.resize(done);
    return bytes;
}

bool IsFile(const std::string& path)
{
    struct stat file {};
    return stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode);
}

// The parts of `text` between the separators, empty ones too.
std::vector<std::string_view> Split(std::string_view text, std::string_view separators)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t end = text.find_first_of(separators);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            return parts;
        text.remove_prefix(end + 1);
    }
}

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
        std::string unread;
        const std::optional<std::string> index =
            ReadFile(dir + "/" + theme + "/index.theme", MaxIndex, unread);
        if (!index)
            continue;
        for (const std::string_view line : Split(*index, "\n")) {
            const std::size_t equals = line.find('=');
            if (equals == std::string_view::npos || Trimmed(line.substr(0, equals)) != "Inherits")
                continue;
            for (const std::string_view name : Split(line.substr(equals + 1), ",;"))
                if (std::string trimmed = Trimmed(name); !trimmed.empty())
                    themes.push_back(std::move(trimmed));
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
    for (const std::string_view entry : Split(list, ":")) {
        std::string dir(entry);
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
    // The theme and those it inherits from, read once for every name. Depth first, as a theme's
    // own parents come before its siblings'; a name already met is not taken again, so that an
    // index that names one theme many times costs no more than naming it once.
    std::vector<std::string> chain;
    std::vector<std::string> pending{theme};
    const auto met = [&](const std::string& name) {
        return std::ranges::find(chain, name) != chain.end() ||
               std::ranges::find(pending, name) != pending.end();
    };
    while (!pending.empty() && chain.size() < MaxThemes) {
        std::string current = std::move(pending.back());
        pending.pop_back();
        if (current.empty() || current == "." || current == ".." ||
            current.find('/') != std::string::npos)
            continue;
        std::vector<std::string> parents = Inherited(current, searchPath);
        parents.resize(std::min(parents.size(), MaxThemes));
        chain.push_back(std::move(current));
        // Onto the back in reverse, so that the first parent is taken next.
        for (auto parent = parents.rbegin(); parent != parents.rend(); ++parent)
            if (!met(*parent))
                pending.push_back(*parent);
    }
    for (const char* name : names)
        for (const std::string& current : chain)
            for (const std::string& dir : searchPath)
                if (const std::string file = dir + "/" + current + "/cursors/" + name; IsFile(file))
                    return file;
    return std::nullopt;
}

std::optional<TCursorImage> LoadCursorFile(const std::string& path, int size, std::string& error)
{
    const std::optional<std::string> bytes = ReadFile(path, MaxCursorFile, error);
    return bytes ? ReadCursorFile(*bytes, size, error) : std::nullopt;
}

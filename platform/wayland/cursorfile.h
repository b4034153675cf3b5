// The pointer's arrow from the user's cursor theme: one image of one size, read from the theme's
// file of the cursor, with no Wayland in it, so that its tests need no compositor.
//
// Implements:
// - the search path of cursor themes (XCURSOR_PATH, else ~/.icons, /usr/share/icons,
//   /usr/share/pixmaps) and a cursor's file in a theme or in the themes it inherits (Inherits= of
//   its index.theme);
// - the cursor file format: a header ("Xcur"), a table of contents, image chunks of nominal
//   sizes; the image of the size nearest the one asked for, its pixels premultiplied ARGB as the
//   compositor's ARGB8888 takes them. Every field is checked against the file: a damaged file is
//   one line of why, never a read past its end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct TCursorImage {
    int Width{0};
    int Height{0};
    int HotspotX{0};
    int HotspotY{0};
    std::vector<std::uint32_t> Pixels; // row by row, premultiplied ARGB
};

// The image whose nominal size is nearest `size` (the first of that size: an animation's first
// frame); nothing and why not in `error` when the file is damaged or holds no image.
std::optional<TCursorImage> ReadCursorFile(std::string_view bytes, int size, std::string& error);

// The same read from the file at `path` (no larger than 16 MiB); why not also when it cannot be
// read.
std::optional<TCursorImage> LoadCursorFile(const std::string& path, int size, std::string& error);

// The directories that hold cursor themes: XCURSOR_PATH's (colon-separated, ~ for home) when it is
// set, else the usual ones.
std::vector<std::string> CursorSearchPath(const char* xcursorPath, const char* home);

// The first file of the names given (each through the whole chain of themes before the next),
// in `theme` or in the themes it inherits, each theme looked in once; nothing when none has one.
std::optional<std::string> FindCursorFile(const std::string& theme,
                                          std::span<const char* const> names,
                                          const std::vector<std::string>& searchPath);

// The application icon as the registry entry "MAINICON" takes it.
#pragma once

#include <array>
#include <string_view>

// The icon file app.ico cut into pieces that, joined in order, give it byte for byte. The build
// generates them from the file.
extern const std::array<std::string_view, 82> MainIconPieces;

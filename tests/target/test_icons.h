// Test helpers for icons: icon files of plain coloured squares, and what an icon looks like.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

// An icon file of opaque squares, one colour per size, as 32-bit bitmaps.
std::string IconFile(const std::vector<std::pair<int, COLORREF>>& images);

struct TIconLook {
    int Width;
    COLORREF Centre;
};

// The width and centre pixel of an icon's colour bitmap; {0, CLR_INVALID} for no icon.
TIconLook LookAt(HICON icon);

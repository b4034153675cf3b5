/* The icon file embedded in the yardstick and decoded at start-up, for the build that takes the
 * native program's icon step too. */
#pragma once

/* Every image of the icon file as one _NET_WM_ICON list (width, height, then 0xAARRGGBB pixels
 * from the top, in longs as Xlib takes 32-bit items), its length in *count. NULL when the file
 * cannot be decoded; free() it. */
unsigned long* DecodeIcon(unsigned long* count);

# Wine's loader for each Windows build, named outright: once 32-bit Wine is installed, Debian's
# `wine` wrapper hands every program to the 32-bit loader, and 64-bit programs no longer start.
# Also the font Wine draws caption buttons with, which every prefix gets a copy of: Wine does not
# find it where the package installs it.
set(FORM1_WINE64_LOADER /usr/lib/wine/wine64 CACHE FILEPATH "Wine's loader for 64-bit programs")
set(FORM1_WINE32_LOADER /usr/lib/wine/wine CACHE FILEPATH "Wine's loader for 32-bit programs")
set(FORM1_WINE_MARLETT /usr/share/wine/fonts/marlett.ttf CACHE FILEPATH
    "Wine's Marlett font (Debian: fonts-wine)")

# Wine's loader for each Windows build, named outright: once 32-bit Wine is installed, Debian's
# `wine` wrapper hands every program to the 32-bit loader, and 64-bit programs no longer start.
set(FORM1_WINE64_LOADER /usr/lib/wine/wine64 CACHE FILEPATH "Wine's loader for 64-bit programs")
set(FORM1_WINE32_LOADER /usr/lib/wine/wine CACHE FILEPATH "Wine's loader for 32-bit programs")

# Cross-compiling for 32-bit Windows, the shipped target; the test programs run here under Wine's
# 32-bit loader, in a 32-bit prefix (through qemu where the kernel runs no i386 code).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(FORM1_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MinGWToolchain.cmake)

include(${CMAKE_CURRENT_LIST_DIR}/WineLoaders.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${FORM1_WINE32_LOADER})
set(FORM1_WINEARCH win32)

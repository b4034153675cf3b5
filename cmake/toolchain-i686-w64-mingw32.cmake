# Cross-compiling for 32-bit Windows, the shipped target. No emulator: this machine's Wine runs
# 64-bit programs only, so the 32-bit build is checked as a file, not run.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(FORM1_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MinGWToolchain.cmake)

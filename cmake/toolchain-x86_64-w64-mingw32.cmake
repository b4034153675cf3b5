# Cross-compiling for 64-bit Windows; the test programs run here under Wine's 64-bit loader.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(FORM1_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MinGWToolchain.cmake)

include(${CMAKE_CURRENT_LIST_DIR}/WineLoaders.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${FORM1_WINE64_LOADER})
set(FORM1_WINEARCH win64)

# Cross-compiling for 32-bit Windows, the shipped target. No emulator: this machine's Wine runs
# 64-bit programs only, so the 32-bit build is checked as a file, not run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(FORM1_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${FORM1_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FORM1_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${FORM1_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${FORM1_TRIPLET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${FORM1_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

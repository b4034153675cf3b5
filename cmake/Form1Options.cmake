# Project-wide compiler settings: warnings as errors everywhere, sanitizers on request.
option(FORM1_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(FORM1_FUZZ "Build the fuzz targets only, everything instrumented for libFuzzer (clang)" OFF)

add_compile_options(-Wall -Wextra -Werror)

if(FORM1_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

if(FORM1_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# Reproducible output: no build paths in objects.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)

# Windows executables import nothing but system DLLs (the C++ runtime is linked in), load at a
# random address with a non-executable stack and heap, carry no link timestamp, so that two
# builds of one commit give the same bytes, and ship stripped.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    add_link_options(-static -Wl,--dynamicbase -Wl,--nxcompat -Wl,--no-insert-timestamp
                     $<$<CONFIG:Release>:-s>)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        add_link_options(-Wl,--high-entropy-va)
    endif()

    # Release builds for size: the program does little work, so its bytes are what is left to
    # save. Each function and datum in its own section lets the linker drop what nothing calls,
    # and link-time optimisation drops and folds across files. The objects carry ordinary code
    # as well ("fat"), so that the target tests can link the same libraries without it.
    set(release_size_options -Os -ffunction-sections -fdata-sections -flto=auto
                             -ffat-lto-objects)
    add_compile_options("$<$<CONFIG:Release>:${release_size_options}>")
    # One link-time partition: split into several, this compiler's x86_64 optimiser stops with an
    # internal error on the program's objects (binds_to_current_def_p) as soon as the windows
    # paint through the scaled surface.
    add_link_options("$<$<CONFIG:Release>:-Os;-flto=auto;-flto-partition=one;-Wl,--gc-sections>")
endif()

# The browser build: C++ exceptions caught (the toolchain's default is to abort at a throw), and
# the module made for size, as the Windows executables are.
if(CMAKE_SYSTEM_NAME STREQUAL "Emscripten")
    add_compile_options(-fexceptions "$<$<CONFIG:Release>:-Os>")
    add_link_options(-fexceptions "$<$<CONFIG:Release>:-Os>")
endif()

# The native program's executables (not the tests, whose libraries share the C++ runtime with
# them): its start-up is mostly the dynamic loader's. The C++ runtime linked in, with the sections
# nothing calls left out, is two objects fewer to map and about a third of the symbol relocations;
# relative relocations packed (DT_RELR) are fewer pages written at start. Binding at once (-z now)
# only added relocations, and the hash style and --as-needed were already what the toolchain does.
set(FORM1_NATIVE_PROGRAM_LINK_OPTIONS)
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows" AND NOT FORM1_SANITIZE AND NOT FORM1_FUZZ)
    set(FORM1_NATIVE_PROGRAM_LINK_OPTIONS
        "$<$<CONFIG:Release>:-static-libstdc++;-static-libgcc;-Wl,-O1,--as-needed,--gc-sections,-z,pack-relative-relocs>")
endif()

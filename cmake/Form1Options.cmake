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

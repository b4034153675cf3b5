# Fails when the native program loads a library at start-up that only one of its parts uses:
# libsystemd is opened when the accessibility bridge first starts, so that a run without assistive
# technology neither loads it nor pays for it, Xlib when the X11 back end connects, so that a
# Wayland run does not map it, libwayland-client and libdecor when the
# Wayland back end connects (libwayland-cursor not at all), libpng (with the zlib it needs)
# only when the X11 back end decodes a PNG image of a kind its own reader does not take, and
# xkbcommon when a key first needs it. Needs PROGRAM, READELF and ATSPI (whether the program has the bridge).
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${READELF} --dynamic ${PROGRAM} OUTPUT_VARIABLE dynamic
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${READELF} cannot read ${PROGRAM}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
if(NOT needed)
    message(FATAL_ERROR "${PROGRAM} names no shared library: not a dynamic executable?")
endif()
# Each library that must not be named, and when the program opens it instead.
set(rules
    "libwayland-client\\.|libwayland-cursor\\.|libdecor-0\\." "the Wayland back end should open it when it connects"
    "libX11\\." "the X11 back end should open it when it connects"
    "libxkbcommon\\." "it should be opened when a key first needs it"
    "libpng|libz\\." "the X11 back end should open libpng when it decodes a PNG image of an unusual kind")
if(ATSPI)
    list(APPEND rules "libsystemd" "the accessibility bridge should open it when it starts")
endif()
list(LENGTH rules count)
math(EXPR last "${count} - 1")
foreach(library IN LISTS needed)
    foreach(i RANGE 0 ${last} 2)
        math(EXPR j "${i} + 1")
        list(GET rules ${i} pattern)
        list(GET rules ${j} when)
        if(library MATCHES "${pattern}")
            message(FATAL_ERROR "${PROGRAM} loads ${library} at start-up; ${when} (${needed})")
        endif()
    endforeach()
endforeach()
message(STATUS "${PROGRAM} loads at start-up: ${needed}")

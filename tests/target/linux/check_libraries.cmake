# Fails when the native program loads a library at start-up that only one of its parts uses:
# libsystemd is opened when the accessibility bridge first starts, so that a run without assistive
# technology neither loads it nor pays for it, Xlib when the X11 back end connects, so that a
# Wayland run does not map it, libwayland-client and libdecor when the
# Wayland back end connects (libwayland-cursor not at all), and libpng (with the zlib it needs)
# when the X11 back end decodes the icon after its first frame, and xkbcommon when a key first
# needs it. Needs PROGRAM, READELF and ATSPI (whether the program has the bridge).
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
foreach(library IN LISTS needed)
    if(ATSPI AND library MATCHES "libsystemd")
        message(FATAL_ERROR "${PROGRAM} loads libsystemd at start-up; the accessibility bridge "
                            "should open it when it starts (${needed})")
    endif()
    if(library MATCHES "libwayland-client\\.|libwayland-cursor\\.|libdecor-0\\.")
        message(FATAL_ERROR "${PROGRAM} loads ${library} at start-up; the Wayland back end should "
                            "open it when it connects (${needed})")
    endif()
    if(library MATCHES "libX11\\.")
        message(FATAL_ERROR "${PROGRAM} loads ${library} at start-up; the X11 back end should "
                            "open it when it connects (${needed})")
    endif()
    if(library MATCHES "libxkbcommon\\.")
        message(FATAL_ERROR "${PROGRAM} loads ${library} at start-up; it should be opened when a "
                            "key first needs it (${needed})")
    endif()
    if(library MATCHES "libpng|libz\\.")
        message(FATAL_ERROR "${PROGRAM} loads ${library} at start-up; the X11 back end should "
                            "open libpng when it decodes the icon (${needed})")
    endif()
endforeach()
message(STATUS "${PROGRAM} loads at start-up: ${needed}")

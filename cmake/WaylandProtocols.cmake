# Wayland protocol code made by wayland-scanner at build time from a protocol's description.
#
#   form1_wayland_protocol(<target> <xml> CLIENT|SERVER [NAME <name>])
#
# Makes <name>-client.h or <name>-server.h and the protocol's interface code, compiles the code
# into <target> and puts the header on its include path. <name> is the file's stem unless given.
# Each target gets a directory of its own, so that two targets may use one description.
# FORM1_WAYLAND_PROTOCOLS_DIR is where the installed descriptions are (wayland-protocols).
find_package(PkgConfig REQUIRED)
pkg_check_modules(FORM1_WAYLAND_PROTOCOLS REQUIRED wayland-protocols)
pkg_get_variable(FORM1_WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
pkg_get_variable(FORM1_WAYLAND_SCANNER wayland-scanner wayland_scanner)
if(NOT FORM1_WAYLAND_SCANNER)
    message(FATAL_ERROR "No wayland-scanner found (Debian: libwayland-bin)")
endif()

function(form1_wayland_protocol target xml side)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "NAME" "")
    if(side STREQUAL "CLIENT")
        set(header_kind client-header)
        set(suffix client)
    elseif(side STREQUAL "SERVER")
        set(header_kind server-header)
        set(suffix server)
    else()
        message(FATAL_ERROR "form1_wayland_protocol: CLIENT or SERVER, not \"${side}\"")
    endif()
    if(arg_NAME)
        set(name ${arg_NAME})
    else()
        cmake_path(GET xml STEM name)
    endif()
    set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}-protocols)
    set(header ${generated}/${name}-${suffix}.h)
    set(code ${generated}/${name}-protocol.c)
    add_custom_command(
        OUTPUT ${header} ${code}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}
        COMMAND ${FORM1_WAYLAND_SCANNER} ${header_kind} ${xml} ${header}
        COMMAND ${FORM1_WAYLAND_SCANNER} private-code ${xml} ${code}
        DEPENDS ${xml}
        COMMENT "Generating the ${name} protocol's ${suffix} code for ${target}"
        VERBATIM)
    target_sources(${target} PRIVATE ${header} ${code})
    target_include_directories(${target} PRIVATE ${generated})
endfunction()

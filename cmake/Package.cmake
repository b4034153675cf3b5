# The Debian package of the native Linux program, made by CPack's DEB generator:
# `cmake --build --preset linux --target package` writes
# build/linux/form1_<version>_<architecture>.deb (amd64 here). It holds what `cmake --install`
# puts under /usr, with the manual page, copyright and changelog a Debian package carries; its
# library dependencies come from the binary (dpkg-shlibdeps).

find_program(GZIP gzip REQUIRED)

# The changelog's newest entry is the package's version: a version raised here without an entry
# there would ship a changelog that contradicts the package.
set(package_dir ${PROJECT_SOURCE_DIR}/package)
file(STRINGS ${package_dir}/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^form1 \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "package/changelog begins with \"${newest}\"; the project's version is "
                        "${PROJECT_VERSION}: add an entry for it")
endif()

# Compressed as Debian wants them: gzip -9 without a name or time stamp, so that the same sources
# give the same bytes.
set(compressed)
foreach(file changelog form1.1)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/package/${file}.gz)
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/package
        COMMAND ${GZIP} -9 -n -c ${package_dir}/${file} > ${output}
        DEPENDS ${package_dir}/${file}
        COMMENT "Compressing ${file} for the package"
        VERBATIM)
    list(APPEND compressed ${output})
endforeach()
add_custom_target(form1_package_docs ALL DEPENDS ${compressed})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/form1.1.gz DESTINATION share/man/man1)
install(FILES ${package_dir}/copyright ${CMAKE_CURRENT_BINARY_DIR}/package/changelog.gz
        DESTINATION share/doc/form1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME form1)
set(CPACK_PACKAGE_VENDOR "Form1 developers")
set(CPACK_PACKAGE_CONTACT "Form1 developers <form1@form1.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "window with two toggle buttons
Form1 opens one window, 400 by 300 pixels inside, with two bevelled toggle
buttons, the smaller inside the larger. Releasing a mouse button over a
button turns its bevel over. It runs on Wayland and on X11, chosen at
start-up, and offers its buttons to screen readers through AT-SPI2.")
set(CPACK_STRIP_FILES ON)
# Directories as Debian wants them whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The libraries the program links come from the binary. What it finds only at run time does not
# show there: Xlib, which the X11 back end opens when it connects,
# libwayland-client and libdecor, which the Wayland back end opens when it connects (libdecor only
# for a compositor that draws no frames), xkbcommon, opened when a key first needs the keymap,
# libpng, which the X11 back end opens to decode the icon's PNG image after the first frame,
# fontconfig's and FreeType's libraries, which the failure box opens when it is first shown, the
# box's face, DejaVu Sans (fontconfig would put another font in its place, and the box would not
# look as designed), fontconfig's cache, which spares the box a scan of every font, libdecor's
# frame plugin (without one, a compositor that leaves the frame to its clients shows the window
# without one) and libsystemd, which the accessibility bridge opens when a screen reader listens;
# the accessibility bus itself comes with the desktop.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Packed relative relocations (the native link's -z pack-relative-relocs) need a loader of glibc
# 2.36, which the binary's symbols do not tell dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libx11-6, libwayland-client0, libxkbcommon0, libdecor-0-0, libpng16-16, zlib1g, \
fonts-dejavu-core, libfontconfig1, libfreetype6, libc6 (>= 2.36)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS 
    "fontconfig, libdecor-0-plugin-1-cairo | libdecor-0-plugin-1, libsystemd0")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "at-spi2-core")

include(CPack)

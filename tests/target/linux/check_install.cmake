# Installs the native Linux build to a fresh prefix and checks what a desktop finds there: the
# program, a desktop entry that desktop-file-validate passes, and the icon in the hicolor theme at
# every size the icon file holds.
#   cmake -DBINARY_DIR=<build> -DPREFIX=<dir> -DICON=<app.ico> -DVALIDATE=<desktop-file-validate>
#         -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${errors}")
endif()

if(NOT EXISTS "${PREFIX}/bin/form1" OR IS_DIRECTORY "${PREFIX}/bin/form1")
    message(FATAL_ERROR "no program at ${PREFIX}/bin/form1")
endif()
execute_process(COMMAND test -x "${PREFIX}/bin/form1" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PREFIX}/bin/form1 is not executable")
endif()

set(entry "${PREFIX}/share/applications/form1.desktop")
execute_process(COMMAND "${VALIDATE}" "${entry}" RESULT_VARIABLE result
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate ${entry} (exit ${result}):\n${output}")
endif()
file(STRINGS "${entry}" icon_line REGEX "^Icon=")
if(NOT icon_line STREQUAL "Icon=form1")
    message(FATAL_ERROR "the desktop entry names the icon \"${icon_line}\", not Icon=form1")
endif()

# The sizes from the icon file's own directory, where 0 stands for 256.
file(READ "${ICON}" directory HEX LIMIT 1000)
string(SUBSTRING "${directory}" 8 4 count_hex)
string(SUBSTRING "${count_hex}" 0 2 low)
math(EXPR count "0x${low}")
set(sizes "")
foreach(i RANGE 1 ${count})
    math(EXPR at "(6 + 16 * (${i} - 1)) * 2")
    string(SUBSTRING "${directory}" ${at} 2 width)
    math(EXPR width "0x${width}")
    if(width EQUAL 0)
        set(width 256)
    endif()
    list(APPEND sizes ${width})
endforeach()

file(GLOB_RECURSE installed RELATIVE "${PREFIX}/share/icons" "${PREFIX}/share/icons/*")
list(LENGTH sizes expected_count)
list(LENGTH installed installed_count)
if(NOT installed_count EQUAL expected_count)
    message(FATAL_ERROR "the icon theme holds ${installed}; the icon file has sizes ${sizes}")
endif()
foreach(size ${sizes})
    set(png "${PREFIX}/share/icons/hicolor/${size}x${size}/apps/form1.png")
    if(NOT EXISTS "${png}")
        message(FATAL_ERROR "no ${size}-pixel icon at ${png}")
    endif()
    # The PNG signature, then IHDR's width and height, big-endian.
    file(READ "${png}" header HEX LIMIT 24)
    string(SUBSTRING "${header}" 0 16 signature)
    string(SUBSTRING "${header}" 32 8 width)
    string(SUBSTRING "${header}" 40 8 height)
    math(EXPR width "0x${width}")
    math(EXPR height "0x${height}")
    if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT width EQUAL size OR
       NOT height EQUAL size)
        message(FATAL_ERROR "${png} is not a ${size} by ${size} PNG (${width} by ${height})")
    endif()
endforeach()
message(STATUS "Installed: form1, its desktop entry and icons of ${sizes} pixels")

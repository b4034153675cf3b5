# Creates the Wine prefix that the target tests run in, once per build tree.
# Needs WINE (the build's Wine loader), MARLETT (Wine's caption-button font), and WINEPREFIX and
# WINEARCH in the environment; LOGPIXELS, when given, is the screen's DPI in the prefix.
cmake_minimum_required(VERSION 3.25)

set(prefix "$ENV{WINEPREFIX}")
if(NOT prefix)
    message(FATAL_ERROR "WINEPREFIX is not set")
endif()
if(EXISTS "${prefix}/form1-prefix-ready")
    return()
endif()

execute_process(COMMAND ${WINE} wineboot --init RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "wineboot failed (${status}) for the prefix ${prefix}")
endif()

function(set_wine_setting key name type value)
    execute_process(COMMAND ${WINE} reg add "HKCU\\Software\\Wine\\${key}" /v ${name} /t ${type}
                            /d ${value} /f
                    OUTPUT_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "Cannot set ${key}\\${name} in the prefix $ENV{WINEPREFIX}")
    endif()
endfunction()

# The test displays have no window manager. Wine then places and frames the windows itself;
# left to a window manager, every show and hide would wait for one in vain.
set_wine_setting("X11 Driver" Managed REG_SZ N)
# A test program that crashes must fail at once, not wait behind a crash dialog.
set_wine_setting(WineDbg ShowCrashDialog REG_DWORD 0)

if(LOGPIXELS)
    execute_process(COMMAND ${WINE} reg add "HKCU\\Control Panel\\Desktop" /v LogPixels
                            /t REG_DWORD /d ${LOGPIXELS} /f
                    OUTPUT_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "Cannot set LogPixels in the prefix ${prefix}")
    endif()
endif()

# Wine draws the caption buttons with Marlett, and looks for it only in the prefix.
file(COPY "${MARLETT}" DESTINATION "${prefix}/drive_c/windows/Fonts")

execute_process(COMMAND wineserver --wait)
file(TOUCH "${prefix}/form1-prefix-ready")

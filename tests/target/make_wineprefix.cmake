# Creates the Wine prefix that the target tests run in, once per build tree.
# Needs WINE (the emulator) and WINEPREFIX in the environment.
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
# The test displays have no window manager. Wine then places and frames the windows itself;
# left to a window manager, every show and hide would wait for one in vain.
execute_process(COMMAND ${WINE} reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /t REG_SZ
                        /d N /f
                OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "Cannot set up the prefix ${prefix} for displays without a window manager")
endif()
execute_process(COMMAND wineserver --wait)
file(TOUCH "${prefix}/form1-prefix-ready")

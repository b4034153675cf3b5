# Checks the shipped executable as a file, from objdump's view of its PE headers: machine,
# Windows GUI subsystem, ASLR and NX, only system DLLs imported, no link timestamp, stripped
# in Release, no build paths. Needs OBJDUMP, EXECUTABLE, PROCESSOR (i686 or x86_64), BUILD_TYPE,
# SOURCE_DIR and BINARY_DIR.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${OBJDUMP} -p ${EXECUTABLE}
                OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${EXECUTABLE}")
endif()

set(failures "")
function(expect pattern what)
    if(NOT headers MATCHES "${pattern}")
        set(failures "${failures}\n  ${what}" PARENT_SCOPE)
    endif()
endfunction()

if(PROCESSOR STREQUAL "x86_64")
    expect("file format pei-x86-64" "machine x86-64")
    expect("Magic[ \t]+020b" "PE32+ optional header")
    expect("DllCharacteristics[^\n]*\n([ \t]+[A-Z_]+\n)*[ \t]+HIGH_ENTROPY_VA\n" "high-entropy ASLR")
else()
    expect("file format pei-i386" "machine i386")
    expect("Magic[ \t]+010b" "PE32 optional header")
endif()
expect("Subsystem[ \t]+00000002[ \t]+\\(Windows GUI\\)" "Windows GUI subsystem")
expect("DllCharacteristics[^\n]*\n([ \t]+[A-Z_]+\n)*[ \t]+DYNAMIC_BASE\n" "ASLR (dynamic base)")
expect("DllCharacteristics[^\n]*\n([ \t]+[A-Z_]+\n)*[ \t]+NX_COMPAT\n" "NX compatibility")
# ASLR moves the image, which needs its relocations.
expect("Entry 5 [0-9a-f]+ [0-9a-f]*[1-9a-f][0-9a-f]* Base Relocation Directory" "relocations")
expect("Time/Date[ \t]+Thu Jan  1 00:00:00 1970" "no link timestamp")
if(BUILD_TYPE STREQUAL "Release")
    expect("symbols stripped" "stripped")
endif()

# Two builds in different places must give the same bytes, so no path of this build is kept.
file(STRINGS ${EXECUTABLE} texts)
foreach(path IN ITEMS ${SOURCE_DIR} ${BINARY_DIR})
    string(FIND "${texts}" "${path}" at)
    if(NOT at EQUAL -1)
        set(failures "${failures}\n  freedom from the build path ${path}")
    endif()
endforeach()

# Imports: system DLLs only; the C and C++ runtimes of the compiler are linked in.
set(system_dlls advapi32 comctl32 comdlg32 gdi32 kernel32 msvcrt ole32 oleacc oleaut32 shell32
    user32 uxtheme)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
if(NOT imports)
    set(failures "${failures}\n  an import table")
endif()
foreach(import IN LISTS imports)
    string(REGEX REPLACE "DLL Name: ([^\n]+)\\.[dD][lL][lL]" "\\1" dll "${import}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll IN_LIST system_dlls)
        set(failures "${failures}\n  imports ${import}, which is no system DLL")
    endif()
endforeach()

if(failures)
    message(FATAL_ERROR "${EXECUTABLE} lacks:${failures}")
endif()
message(STATUS "${EXECUTABLE}: ${PROCESSOR}, Windows GUI, ASLR, NX, no timestamp; imports "
               "${imports}")

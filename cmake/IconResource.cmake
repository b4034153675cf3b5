# Turns an icon file into a C++ source holding it as the registry entry's list of byte strings:
#   cmake -DICON=<file.ico> -DOUTPUT=<source.cpp> [-DCUT_AT=<bytes>] -P IconResource.cmake
# CUT_AT keeps only the file's first bytes: a damaged entry, for a test build that shows how the
# program starts without a usable icon.
# A script rather than a program, so that the cross builds need nothing built for the host.
if(NOT ICON OR NOT OUTPUT)
    message(FATAL_ERROR "usage: cmake -DICON=<file.ico> -DOUTPUT=<source.cpp> [-DCUT_AT=<bytes>] -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

# The registry joins the pieces in order; where the file is cut carries no meaning, so it is cut
# evenly, the first pieces taking one byte more when the division leaves a rest.
set(pieces 82)

file(READ "${ICON}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR bytes "${digits} / 2")
if(DEFINED CUT_AT)
    if(NOT CUT_AT MATCHES "^[0-9]+$" OR NOT CUT_AT LESS bytes)
        message(FATAL_ERROR "CUT_AT=${CUT_AT} does not cut ${ICON}, which has ${bytes} bytes")
    endif()
    math(EXPR digits "${CUT_AT} * 2")
    string(SUBSTRING "${hex}" 0 ${digits} hex)
    set(bytes ${CUT_AT})
endif()
if(bytes LESS pieces)
    message(FATAL_ERROR "${ICON} has ${bytes} bytes, too few to cut into ${pieces} pieces")
endif()
math(EXPR base "${bytes} / ${pieces}")
math(EXPR rest "${bytes} % ${pieces}")

set(body "")
set(bytes_body "")
set(start 0)
math(EXPR last "${pieces} - 1")
foreach(i RANGE ${last})
    set(length ${base})
    if(i LESS rest)
        math(EXPR length "${length} + 1")
    endif()
    math(EXPR hexStart "${start} * 2")
    math(EXPR hexLength "${length} * 2")
    string(SUBSTRING "${hex}" ${hexStart} ${hexLength} piece)
    # Every byte as a hex escape: a backslash ends each one, so no escape swallows a digit.
    string(REGEX REPLACE "(..)" "\\\\x\\1" piece "${piece}")
    string(APPEND bytes_body "    \"${piece}\"\n")
    string(APPEND body "    std::string_view(Bytes + ${start}, ${length}),\n")
    math(EXPR start "${start} + ${length}")
endforeach()

cmake_path(GET ICON FILENAME name)
if(DEFINED CUT_AT)
    string(APPEND name ", cut short after ${CUT_AT} bytes,")
endif()
file(WRITE "${OUTPUT}" "// The icon file ${name} as the registry entry's pieces; generated at build time.
#include \"app/mainicon.h\"

namespace {

// The whole file in one array, which the pieces cut one after another.
constexpr char Bytes[] =
${bytes_body}    ;

} // namespace

const TStaticPieces<${pieces}> MainIconPieces{{
${body}}};
")

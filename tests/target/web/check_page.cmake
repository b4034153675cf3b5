# Fails when a page needs anything from outside the build directory, or grows past its budget,
# which lives here and nowhere else. Needs DIR and PAGE (a page's name without .html).
cmake_minimum_required(VERSION 3.25)

# In KiB, compressed with gzip as a server would send them: the page, its script and its module
# (not the favicon). Last checked at 55 KiB (the module 44, of which the icon file is about 9).
set(budget 70)

file(READ ${DIR}/${PAGE}.html html)
string(REGEX MATCHALL "(src|href)=\"[^\"]*\"" references "${html}")
set(files ${PAGE}.html)
foreach(reference IN LISTS references)
    string(REGEX REPLACE "^[a-z]+=\"(.*)\"$" "\\1" file "${reference}")
    if(file MATCHES "^[a-zA-Z][a-zA-Z0-9+.-]*:|^//|^/")
        message(FATAL_ERROR "${PAGE}.html refers to ${file}, outside its directory")
    endif()
    if(NOT EXISTS ${DIR}/${file})
        message(FATAL_ERROR "${PAGE}.html refers to ${file}, which the build did not make")
    endif()
    if(file MATCHES "\\.js$")
        list(APPEND files ${file})
        string(REGEX REPLACE "\\.js$" ".wasm" module "${file}")
        list(APPEND files ${module})
    endif()
endforeach()
foreach(file IN LISTS files)
    file(READ ${DIR}/${file} text LIMIT 1000000)
    if(NOT file MATCHES "\\.wasm$" AND text MATCHES "https?://")
        message(FATAL_ERROR "${file} names an address elsewhere")
    endif()
endforeach()

set(archive ${DIR}/${PAGE}-size-check.gz)
set(total 0)
foreach(file IN LISTS files)
    file(ARCHIVE_CREATE OUTPUT ${archive} PATHS ${DIR}/${file} FORMAT raw COMPRESSION GZip
         COMPRESSION_LEVEL 9)
    file(SIZE ${archive} bytes)
    math(EXPR total "${total} + ${bytes}")
endforeach()
file(REMOVE ${archive})
math(EXPR limit "${budget} * 1024")
if(total GREATER limit)
    message(FATAL_ERROR "${PAGE}: ${files} are ${total} bytes compressed, over the budget of "
                        "${budget} KiB set in ${CMAKE_CURRENT_LIST_FILE}")
endif()
message(STATUS "${PAGE}: ${files} are ${total} bytes compressed, under ${budget} KiB")

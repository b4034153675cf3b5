# Fails when the shipped executable grows past its budget; the budgets of both builds live here
# and nowhere else. A toolchain gives the same bytes for the same sources, so this is a check and
# not a timing. Needs EXECUTABLE, PROCESSOR (i686 or x86_64) and BUILD_TYPE.
cmake_minimum_required(VERSION 3.25)

# In KiB, for Release builds. The floor is about 320 KiB: the icon carried twice (134 KiB each:
# the group icon's resources, and the registry entry's bytes, which the registry takes as they
# lie in the executable rather than copying them at start-up, and which are therefore one array,
# with no piece shared with an identical one), the manifest and the bare code. Each budget leaves
# some 30 KiB over the build it was last checked on (i686 482 KiB, x86_64 430 KiB, accessibility
# support included).
set(budget_i686 510)
set(budget_x86_64 460)

if(NOT BUILD_TYPE STREQUAL "Release")
    message(STATUS "Skipped: the size budgets apply to Release builds only")
    return()
endif()

if(NOT DEFINED budget_${PROCESSOR})
    message(FATAL_ERROR "No size budget for ${PROCESSOR}")
endif()
file(SIZE ${EXECUTABLE} bytes)
math(EXPR budget "${budget_${PROCESSOR}} * 1024")
math(EXPR kib "(${bytes} + 1023) / 1024")
if(bytes GREATER budget)
    math(EXPR over "${bytes} - ${budget}")
    message(FATAL_ERROR "${EXECUTABLE} has ${bytes} bytes (${kib} KiB), ${over} over its budget "
                        "of ${budget_${PROCESSOR}} KiB set in ${CMAKE_CURRENT_LIST_FILE}")
endif()
math(EXPR left "${budget} - ${bytes}")
message(STATUS "${EXECUTABLE}: ${bytes} bytes (${kib} KiB), ${left} under the budget of "
               "${budget_${PROCESSOR}} KiB")

# Runs PROBE under WINE: it ends through std::terminate after an exception, and our handler must
# name the exception's message in the debug output (which WINEDEBUG=warn+seh puts on standard
# error) and end the program as abort does, with exit code 3; also when memory has run out, where
# the handler cannot allocate. Needs WINE and PROBE.
cmake_minimum_required(VERSION 3.25)

foreach(case "failure|the probe's failure" "memory|std::bad_alloc")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 argument)
    list(GET case 1 message)
    execute_process(COMMAND ${WINE} ${PROBE} ${argument} OUTPUT_VARIABLE output
                    ERROR_VARIABLE log RESULT_VARIABLE status)
    set(expected "terminate called after an exception: ${message}")
    string(FIND "${log}" "${expected}" at)
    if(at EQUAL -1 OR NOT status EQUAL 3)
        message(FATAL_ERROR "Expected \"${expected}\" in the debug output and exit code 3; the "
                            "probe (${argument}) ended with ${status} and wrote:\n${output}${log}")
    endif()
endforeach()

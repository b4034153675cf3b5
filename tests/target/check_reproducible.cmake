# Builds the program a second time, clean and in another directory, and compares the bytes.
# Needs SOURCE_DIR, BINARY_DIR, GENERATOR, TOOLCHAIN, BUILD_TYPE and EXECUTABLE.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${BINARY_DIR}")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR}
                        -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
                OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "Configuring the second build in ${BINARY_DIR} failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target form1
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "The second build failed:\n${output}")
endif()

set(second "${BINARY_DIR}/app/form1.exe")
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${EXECUTABLE} ${second}
                RESULT_VARIABLE different)
if(different)
    message(FATAL_ERROR "Two builds of the same sources differ: ${EXECUTABLE} and ${second}")
endif()
file(REMOVE_RECURSE "${BINARY_DIR}")

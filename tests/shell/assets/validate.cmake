# Runs a desktop-file validator (TOOL, a full path) on FILE and fails on any error or warning.
# Usage: cmake -DTOOL=<validator> -DFILE=<file> -P validate.cmake
get_filename_component(tool_name "${TOOL}" NAME)
if(tool_name STREQUAL "appstreamcli")
    execute_process(COMMAND "${TOOL}" validate --no-net --pedantic "${FILE}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    message("${out}")
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "appstreamcli rejected ${FILE} (exit ${rc})")
    endif()
    return()
endif()

# desktop-file-validate exits 0 on warnings and hints, so its lines are read one by one. Hints
# count too: one of them is the entry listed under two main categories of the menu.
execute_process(COMMAND "${TOOL}" "${FILE}" OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
string(REPLACE "\n" ";" lines "${out}")
foreach(line IN LISTS lines)
    if(line MATCHES ": (error|warning|hint): ")
        message(FATAL_ERROR "desktop-file-validate rejected ${FILE}: ${line}")
    endif()
endforeach()

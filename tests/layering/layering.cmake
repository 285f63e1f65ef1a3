# Which folder may include which: a program's folder under tools/ includes no other program's
# headers (what two programs share lives below them, in link/ or record/); nothing outside
# tests/ includes tests/; harness/, what the tests, the bench, the soak and the fuzzers share,
# is included by those alone.
#
#   cmake -DSOURCE_DIR=<tree> -P layering.cmake
if(NOT SOURCE_DIR)
    message(FATAL_ERROR "give -DSOURCE_DIR")
endif()

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
set(faults "")
foreach(source IN LISTS sources)
    if(source MATCHES "^build" OR source MATCHES "/build/" OR source MATCHES "_autogen/")
        continue()
    endif()
    string(REGEX MATCH "^[^/]+" top "${source}")
    set(program "")
    if(source MATCHES "^tools/([^/]+)/")
        set(program ${CMAKE_MATCH_1})
    endif()
    file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
        if(program AND header MATCHES "^tools/([^/]+)/" AND NOT CMAKE_MATCH_1 STREQUAL program)
            string(APPEND faults "\n  ${source} includes ${header} (another program's folder)")
        endif()
        if(NOT top STREQUAL "tests" AND header MATCHES "^tests/")
            string(APPEND faults "\n  ${source} includes ${header} (the tests' folder)")
        endif()
        if(header MATCHES "^harness/" AND NOT top MATCHES "^(tests|harness|fuzz)$"
           AND NOT program MATCHES "^(bench|soak)$")
            string(APPEND faults "\n  ${source} includes ${header} (test support)")
        endif()
    endforeach()
endforeach()

if(faults)
    message(FATAL_ERROR "includes across the layers:${faults}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files, no include across the layers")

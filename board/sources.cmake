# sources of board, added to tessamo_core
# The link codec lives beside the window but is listed here, with the simulated module
# that speaks it.
target_sources(tessamo_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../form/linkframe.h
    ${CMAKE_CURRENT_LIST_DIR}/../form/linkframe.cpp)

# The simulated module serves pseudo-terminals.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_sources(tessamo_core PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/simboard.h
        ${CMAKE_CURRENT_LIST_DIR}/simboard.cpp
        ${CMAKE_CURRENT_LIST_DIR}/packmodel.h
        ${CMAKE_CURRENT_LIST_DIR}/packmodel.cpp)
endif()

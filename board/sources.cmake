# sources of board, added to tessamo_core
# The link codec lives beside the window but is listed here, with the simulated module
# that speaks it.
target_sources(tessamo_core PRIVATE
    ${CMAKE_SOURCE_DIR}/form/linkframe.h
    ${CMAKE_SOURCE_DIR}/form/linkframe.cpp)

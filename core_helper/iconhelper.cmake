# the icon font helper
target_sources(tessamo_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/iconhelper.h
    ${CMAKE_CURRENT_LIST_DIR}/iconhelper.cpp)

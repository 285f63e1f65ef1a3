target_sources(tessamo_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/qthelper.h
    ${CMAKE_CURRENT_LIST_DIR}/qthelper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/appinit.h
    ${CMAKE_CURRENT_LIST_DIR}/appinit.cpp)

# sources of core_helper, added to tessamo_core
include(${CMAKE_CURRENT_LIST_DIR}/qthelper.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/iconhelper.cmake OPTIONAL)

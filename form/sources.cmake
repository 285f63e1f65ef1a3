# sources of form, added to tessamo_core
target_sources(tessamo_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/frmmain.h
    ${CMAKE_CURRENT_LIST_DIR}/frmmain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frmmain.ui
    ${CMAKE_CURRENT_LIST_DIR}/portsource.h
    ${CMAKE_CURRENT_LIST_DIR}/portsource.cpp)

# The gathering of received bytes, which the window calls and the fuzzer drives.
target_sources(tessamo_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/burstgatherer.h
    ${CMAKE_CURRENT_LIST_DIR}/burstgatherer.cpp)

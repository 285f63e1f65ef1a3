# tests of the icon font helper
tessamo_add_test(tst_iconhelper ${CMAKE_CURRENT_LIST_DIR}/tst_iconhelper.cpp)
tessamo_add_test(tst_iconhelper_style ${CMAKE_CURRENT_LIST_DIR}/tst_iconhelper_style.cpp)

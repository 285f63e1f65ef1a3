tessamo_add_test(tst_qthelper ${CMAKE_CURRENT_LIST_DIR}/tst_qthelper.cpp)
tessamo_add_test(tst_qthelper_dpi ${CMAKE_CURRENT_LIST_DIR}/tst_qthelper_dpi.cpp)
# the same test with 96 DPI mode off
add_test(NAME tst_qthelper_dpi_plain COMMAND tst_qthelper_dpi --plain)
set_tests_properties(tst_qthelper_dpi_plain PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false" TIMEOUT 60)
tessamo_add_test(tst_appinit ${CMAKE_CURRENT_LIST_DIR}/tst_appinit.cpp)
tessamo_add_test(tst_qthelper_text ${CMAKE_CURRENT_LIST_DIR}/tst_qthelper_text.cpp)
tessamo_add_test(tst_qthelper_files ${CMAKE_CURRENT_LIST_DIR}/tst_qthelper_files.cpp)
tessamo_add_test(tst_qthelper_dialogs ${CMAKE_CURRENT_LIST_DIR}/tst_qthelper_dialogs.cpp TIMEOUT 60)
tessamo_add_test(tst_qthelper_system ${CMAKE_CURRENT_LIST_DIR}/tst_qthelper_system.cpp TIMEOUT 90)

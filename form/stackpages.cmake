# Writes uic's code for the window's form (IN) to OUT with one change: each page of the page
# stack is made as a child of the stack, where it ends up, instead of as a window of its own
# that the stack adopts once the page is built. Adopting a built page restyles every widget
# on it that has a style sheet of its own, work that showing the window does again anyway.
# The tree, its creation order and every property stay as uic makes them.
file(READ "${IN}" code)
# (without the semicolon, which would split the list)
string(REGEX MATCHALL "[A-Za-z0-9_]+ = new QWidget\\(\\)" parentless "${code}")
set(pages 0)
foreach(line IN LISTS parentless)
    string(REGEX REPLACE " = new QWidget\\(\\)" "" page "${line}")
    string(FIND "${code}" "stackedWidget->addWidget(${page});" added)
    string(FIND "${code}" "stackedWidget = new QStackedWidget(" stack)
    string(FIND "${code}" "${line}" made)
    if(added EQUAL -1 OR stack EQUAL -1 OR stack GREATER made)
        message(FATAL_ERROR "stackpages: ${page} is not a page of stackedWidget made after it")
    endif()
    string(REPLACE "${line};" "${page} = new QWidget(stackedWidget);" code "${code}")
    math(EXPR pages "${pages} + 1")
endforeach()
if(NOT pages EQUAL 3)
    message(FATAL_ERROR "stackpages: expected the 3 pages of stackedWidget, found ${pages}")
endif()
file(WRITE "${OUT}" "${code}")

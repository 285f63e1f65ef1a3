# Compiled-in resources of the window: pictures, style sheet, icon fonts and translation
# catalogues. Pictures, the sheet and the two own icon fonts live in this directory (the
# pictures and fonts are drawn by tools/artgen); FontAwesome and the Qt catalogue come from
# Debian packages found here at configure time.
#
# Included by the top-level build file rather than added as a directory: the catalogues are
# made by custom commands, and those, like the rcc options, only reach a target of the same
# directory.

set(TESSAMO_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(_res_gen ${CMAKE_CURRENT_BINARY_DIR}/resources)
set(TESSAMO_QM_DIR ${_res_gen}/qm)
file(MAKE_DIRECTORY ${TESSAMO_QM_DIR})

# ---- FontAwesome 4.7 (fonts-font-awesome) ----
find_file(TESSAMO_FONTAWESOME_TTF fontawesome-webfont.ttf
    PATHS /usr/share/fonts/truetype/font-awesome /usr/share/fonts-font-awesome/fonts
    NO_DEFAULT_PATH
    DOC "FontAwesome 4.7.0 TrueType file compiled in as :/font/fontawesome-webfont.ttf")
if(NOT TESSAMO_FONTAWESOME_TTF)
    message(FATAL_ERROR "fontawesome-webfont.ttf (FontAwesome 4.7.0) not found: install "
        "Debian's fonts-font-awesome or set TESSAMO_FONTAWESOME_TTF")
endif()

# ---- Qt's Chinese catalogue (qttranslations5-l10n) ----
# Debian's qt_zh_CN.qm only names the module catalogues; merging them gives one catalogue that
# loads from a resource without its dependencies.
get_target_property(_res_qmake Qt5::qmake IMPORTED_LOCATION)
get_filename_component(_res_qtbin ${_res_qmake} DIRECTORY)
execute_process(COMMAND ${_res_qmake} -query QT_INSTALL_TRANSLATIONS
    OUTPUT_VARIABLE _res_qt_tr OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
find_path(TESSAMO_QT_TRANSLATIONS_DIR qtbase_zh_CN.qm
    PATHS ${_res_qt_tr} /usr/share/qt5/translations NO_DEFAULT_PATH
    DOC "Directory with Qt's *_zh_CN.qm catalogues")
if(NOT TESSAMO_QT_TRANSLATIONS_DIR)
    message(FATAL_ERROR "qtbase_zh_CN.qm not found: install Debian's qttranslations5-l10n or "
        "set TESSAMO_QT_TRANSLATIONS_DIR")
endif()
set(TESSAMO_QT_CATALOGUES qtbase qtscript qtmultimedia qtxmlpatterns CACHE STRING
    "Qt module catalogues merged into :/qm/qt_zh_CN.qm (qtbase is required)")

find_program(TESSAMO_LCONVERT NAMES lconvert lconvert-qt5 HINTS ${_res_qtbin})
find_program(TESSAMO_LRELEASE NAMES lrelease lrelease-qt5 HINTS ${_res_qtbin})
if(NOT TESSAMO_LCONVERT OR NOT TESSAMO_LRELEASE)
    message(FATAL_ERROR "lconvert/lrelease not found: install Debian's qttools5-dev-tools")
endif()

set(_res_catalogues)
foreach(_res_module IN LISTS TESSAMO_QT_CATALOGUES)
    set(_res_file ${TESSAMO_QT_TRANSLATIONS_DIR}/${_res_module}_zh_CN.qm)
    if(EXISTS ${_res_file})
        list(APPEND _res_catalogues ${_res_file})
    elseif(_res_module STREQUAL "qtbase")
        message(FATAL_ERROR "${_res_file} not found")
    else()
        message(STATUS "Qt catalogue ${_res_module}_zh_CN.qm not found, left out")
    endif()
endforeach()

add_custom_command(OUTPUT ${TESSAMO_QM_DIR}/qt_zh_CN.qm
    COMMAND ${TESSAMO_LCONVERT} -target-language zh_CN -i ${_res_catalogues}
            -o ${TESSAMO_QM_DIR}/qt_zh_CN.qm
    DEPENDS ${_res_catalogues}
    COMMENT "Merging Qt's Chinese catalogues into qt_zh_CN.qm"
    VERBATIM)
add_custom_command(OUTPUT ${TESSAMO_QM_DIR}/widgets.qm
    COMMAND ${TESSAMO_LRELEASE} -silent ${TESSAMO_RESOURCE_DIR}/qm/widgets.ts
            -qm ${TESSAMO_QM_DIR}/widgets.qm
    DEPENDS ${TESSAMO_RESOURCE_DIR}/qm/widgets.ts
    COMMENT "Compiling widgets.qm"
    VERBATIM)

configure_file(${TESSAMO_RESOURCE_DIR}/font.qrc.in ${_res_gen}/font.qrc @ONLY)
configure_file(${TESSAMO_RESOURCE_DIR}/qm.qrc.in ${_res_gen}/qm.qrc @ONLY)

set(_res_qrc
    ${TESSAMO_RESOURCE_DIR}/image.qrc
    ${TESSAMO_RESOURCE_DIR}/mypic.qrc
    ${TESSAMO_RESOURCE_DIR}/qss.qrc
    ${TESSAMO_RESOURCE_DIR}/novideo.qrc
    ${_res_gen}/qm.qrc
    ${_res_gen}/font.qrc)
# format 1 carries no time stamps, so the generated code only changes with the files
set_source_files_properties(${_res_qrc} PROPERTIES AUTORCC_OPTIONS "--format-version;1")
target_sources(tessamo_window PRIVATE ${_res_qrc}
    ${TESSAMO_QM_DIR}/qt_zh_CN.qm ${TESSAMO_QM_DIR}/widgets.qm)

# Install rules and the Debian package (cpack -G DEB from the build directory).
#
# The programs go to <prefix>/bin, the desktop entry and its icons under <prefix>/share.
# The udev rule goes where udev looks for packaged rules whatever the prefix, since a rule
# under /usr/local is never read; DESTDIR still applies to it.

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

include(GNUInstallDirs)

set(TESSAMO_UDEV_RULES_DIR /lib/udev/rules.d CACHE STRING
    "Where the udev rule for the board is installed (relative: under the prefix)")

set(_pkg_dir ${CMAKE_CURRENT_LIST_DIR})
set(_pkg_gen ${CMAKE_BINARY_DIR}/packaging)

# One Debian package per component, each named as its component. A new package calls
# tessamo_package_programs() for its programs and appends its component here.
set(TESSAMO_PACKAGE_COMPONENTS tessamo)

# The programs the tessamo package installs, each with its manual page packaging/man/<program>.1:
# a new program goes on this list and brings its page.
set(TESSAMO_PACKAGED_PROGRAMS tessamo tessamo-cli tessamo-board tessamo-demo tessamo-station)
# The AppStream id: the project's domain, reversed.
set(TESSAMO_APPSTREAM_ID invalid.tessamo.tessamo)

# Manual pages and the changelog go compressed, as Debian wants them: gzip -9, without
# the name and time that would make every build differ.
find_program(TESSAMO_GZIP gzip)
if(NOT TESSAMO_GZIP)
    message(FATAL_ERROR "gzip not found")
endif()
function(_pkg_compress source output)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${output}.plain
        COMMAND ${TESSAMO_GZIP} -9nf ${output}.plain
        COMMAND ${CMAKE_COMMAND} -E rename ${output}.plain.gz ${output}
        DEPENDS ${source} VERBATIM)
    set_property(GLOBAL APPEND PROPERTY TESSAMO_COMPRESSED ${output})
endfunction()

# tessamo_package_programs(<component> <program>...): the programs to <prefix>/bin in that
# component, stripped as Debian's own tools strip (the compiler's .comment and .note
# sections go too), each with its compressed manual page; and the component's copyright
# and changelog in its documentation folder.
function(tessamo_package_programs component)
    set(programs ${ARGN})
    install(TARGETS ${programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
    string(JOIN " " text ${programs})
    install(CODE "set(_tessamo_programs ${text})
        set(_tessamo_strip \"${CMAKE_STRIP}\")
        set(_tessamo_bindir \"${CMAKE_INSTALL_BINDIR}\")" COMPONENT ${component})
    install(CODE [[
        if(CMAKE_INSTALL_DO_STRIP AND _tessamo_strip)
            foreach(_tessamo_program IN LISTS _tessamo_programs)
                execute_process(COMMAND ${_tessamo_strip} --remove-section=.comment
                    --remove-section=.note
                    "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${_tessamo_bindir}/${_tessamo_program}")
            endforeach()
        endif()]] COMPONENT ${component})
    foreach(program IN LISTS programs)
        _pkg_compress(${_pkg_dir}/man/${program}.1 ${_pkg_gen}/man/${program}.1.gz)
        install(FILES ${_pkg_gen}/man/${program}.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
    endforeach()
    install(FILES ${_pkg_gen}/copyright ${_pkg_gen}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${component} COMPONENT ${component})
endfunction()

install(FILES ${_pkg_dir}/tessamo.desktop ${_pkg_dir}/tessamo-station.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tessamo)
install(FILES ${_pkg_dir}/${TESSAMO_APPSTREAM_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT tessamo)
foreach(_pkg_size 48 256)
    install(FILES ${_pkg_dir}/tessamo-${_pkg_size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_pkg_size}x${_pkg_size}/apps
        RENAME tessamo.png COMPONENT tessamo)
endforeach()
install(FILES ${_pkg_dir}/70-tessamo.rules
    DESTINATION ${TESSAMO_UDEV_RULES_DIR} COMPONENT tessamo)

_pkg_compress(${_pkg_dir}/changelog ${_pkg_gen}/changelog.gz)

# The copyright file takes the licence texts from the files that hold them in the tree, in
# the copyright format: every line indented by one space, an empty line a lone dot.
function(_pkg_license_text file first_words variable)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(READ ${file} text)
    string(FIND "${text}" "${first_words}" start)
    if(start LESS 0)
        message(FATAL_ERROR "\"${first_words}\" not found in ${file}")
    endif()
    string(SUBSTRING "${text}" ${start} -1 text)
    string(STRIP "${text}" text)
    # Twice: of two empty lines in a row, the first match takes the newline the second needs.
    string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" text "${text}")
    string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" text "${text}")
    string(REPLACE "\n" "\n " text " ${text}")
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()
_pkg_license_text(${CMAKE_SOURCE_DIR}/LICENSE "Permission is hereby granted" TESSAMO_EXPAT_TEXT)
_pkg_license_text(${CMAKE_SOURCE_DIR}/resources/font/FONTAWESOME-LICENSE.txt "PREAMBLE"
    TESSAMO_OFL_TEXT)
configure_file(${_pkg_dir}/copyright.in ${_pkg_gen}/copyright @ONLY)

tessamo_package_programs(tessamo ${TESSAMO_PACKAGED_PROGRAMS})

# ---- tessamo-bridge: the bridge, its unit, its settings ----
set(TESSAMO_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE STRING
    "Where the bridge's systemd unit is installed")
if(TARGET tessamo-bridge)
    list(APPEND TESSAMO_PACKAGE_COMPONENTS tessamo-bridge)
    tessamo_package_programs(tessamo-bridge tessamo-bridge)
    install(FILES ${_pkg_dir}/bridge/tessamo-bridge.service
        DESTINATION ${TESSAMO_SYSTEMD_UNIT_DIR} COMPONENT tessamo-bridge)
    install(FILES ${_pkg_dir}/bridge/tessamo-bridge.default DESTINATION /etc/default
        RENAME tessamo-bridge COMPONENT tessamo-bridge)
    # Alert rules and a dashboard for the series it serves, to copy or point at.
    install(FILES ${_pkg_dir}/bridge/prometheus/tessamo.rules.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tessamo-bridge/prometheus COMPONENT tessamo-bridge)
    install(FILES ${_pkg_dir}/bridge/grafana/tessamo-fleet.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tessamo-bridge/grafana COMPONENT tessamo-bridge)
endif()

# ---- tessamo-plot: the plotter, the one program that needs Qwt ----
if(TARGET tessamo-plot)
    list(APPEND TESSAMO_PACKAGE_COMPONENTS tessamo-plot)
    tessamo_package_programs(tessamo-plot tessamo-plot)
endif()

get_property(_pkg_compressed GLOBAL PROPERTY TESSAMO_COMPRESSED)
add_custom_target(tessamo_packaging_files ALL DEPENDS ${_pkg_compressed})

if(BUILD_TESTING)
    string(JOIN "," _pkg_programs_arg ${TESSAMO_PACKAGED_PROGRAMS})
    string(JOIN "," _pkg_components_arg ${TESSAMO_PACKAGE_COMPONENTS})
    add_test(NAME packaging_install
        COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                -DSTAGE=${CMAKE_BINARY_DIR}/packaging-stage -DPROGRAMS=${_pkg_programs_arg}
                -DCOMPONENTS=${_pkg_components_arg}
                -DAPPSTREAM_ID=${TESSAMO_APPSTREAM_ID} -DVERSION=${PROJECT_VERSION}
                -DCHANGELOG=${_pkg_dir}/changelog -P ${_pkg_dir}/check-install.cmake)
    set_tests_properties(packaging_install PROPERTIES LABELS packaging TIMEOUT 300)
endif()

# ---- Debian package ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessamo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tessamo maintainers")
# A project address that reaches no one by accident: .invalid is reserved for that.
set(CPACK_PACKAGE_CONTACT "Tessamo maintainers <maintainers@tessamo.invalid>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# Each package's description starts with its own synopsis line, so the common summary is
# left to CPack's default, which CPackDeb does not prepend.
set(TESSAMO_SUMMARY "maintenance tool for a rechargeable battery module")
# Lines of at most 80 characters, as Debian's policy wants them.
set(CPACK_PACKAGE_DESCRIPTION
    "tessamo finds the battery module's management board on USB (2E88:4603),\n"
    "shows the pack's live status and reads and writes its configuration\n"
    "parameters.\n"
    ".\n"
    "tessamo-cli does the same from the command line, without a display: status\n"
    "reads, logs to CSV or JSON lines, parameter sets checked, written, verified,\n"
    "saved and loaded.\n"
    ".\n"
    "The package also carries tessamo-board, a simulated module on a\n"
    "pseudo-terminal, and tessamo-demo, the window connected to it, and a udev\n"
    "rule that lets the user at the seat open the board's port and keeps\n"
    "ModemManager from probing it.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${TESSAMO_PACKAGE_COMPONENTS})
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_TESSAMO_PACKAGE_NAME tessamo)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The Qt libraries come from dpkg-shlibdeps; the Chinese text needs a font with its glyphs.
find_program(TESSAMO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TESSAMO_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei")
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS
        "libc6, libstdc++6, libgcc-s1, libqt5core5a (>= 5.15), libqt5gui5 (>= 5.15), "
        "libqt5widgets5 (>= 5.15), libqt5serialport5 (>= 5.15), libqt5network5 (>= 5.15), "
        "fonts-wqy-microhei")
    string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}")
endif()
set(CPACK_DEBIAN_TESSAMO_PACKAGE_CONTROL_EXTRA ${_pkg_dir}/postinst ${_pkg_dir}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_DEBIAN_TESSAMO-BRIDGE_PACKAGE_NAME tessamo-bridge)
set(CPACK_DEBIAN_TESSAMO-BRIDGE_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TESSAMO-BRIDGE_DESCRIPTION
    "battery module boards to MQTT, Home Assistant and Prometheus\n"
    "tessamo-bridge runs beside a group of battery modules and serves every\n"
    "attached board: its status on an MQTT broker with Home Assistant's\n"
    "discovery, Prometheus metrics, and alarms from the board's own limits that\n"
    "name the cell that is out.\n"
    ".\n"
    "A systemd unit, installed and not enabled, runs it as an unprivileged user\n"
    "in the dialout group.")
string(REPLACE ";" "" CPACK_DEBIAN_TESSAMO-BRIDGE_DESCRIPTION
    "${CPACK_DEBIAN_TESSAMO-BRIDGE_DESCRIPTION}")
set(CPACK_DEBIAN_TESSAMO_DESCRIPTION "${TESSAMO_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
# dpkg-shlibdeps adds the libraries; the maintainer script needs adduser.
set(CPACK_DEBIAN_TESSAMO-BRIDGE_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_TESSAMO-BRIDGE_PACKAGE_CONTROL_EXTRA ${_pkg_dir}/bridge/postinst
    ${_pkg_dir}/bridge/postrm ${_pkg_dir}/bridge/conffiles)

set(CPACK_DEBIAN_TESSAMO-PLOT_PACKAGE_NAME tessamo-plot)
set(CPACK_DEBIAN_TESSAMO-PLOT_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_TESSAMO-PLOT_DESCRIPTION
    "pictures of a battery pack's life from tessamo-cli's logs\n"
    "tessamo-plot draws the logs of tessamo-cli watch (CSV or JSON lines) as one\n"
    "picture in PNG, SVG or PDF: every cell's voltage and the spread between the\n"
    "cells, current and state of charge, temperature, on one time axis, with the\n"
    "holes of the log shaded and the board's thresholds as labelled lines. It\n"
    "also draws a station's report as passes, failures and a histogram per check.\n"
    "It needs no display.")
string(REPLACE ";" "" CPACK_DEBIAN_TESSAMO-PLOT_DESCRIPTION
    "${CPACK_DEBIAN_TESSAMO-PLOT_DESCRIPTION}")
# dpkg-shlibdeps adds Qt and Qwt; the text needs a font, and this one embeds in a PDF.
set(CPACK_DEBIAN_TESSAMO-PLOT_PACKAGE_DEPENDS "fonts-dejavu-core")

include(CPack)

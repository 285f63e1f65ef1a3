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

install(TARGETS tessamo tessamo-board tessamo-demo tessamo-cli
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tessamo)
install(FILES ${_pkg_dir}/man/tessamo-cli.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tessamo)
install(FILES ${_pkg_dir}/tessamo.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tessamo)
foreach(_pkg_size 48 256)
    install(FILES ${_pkg_dir}/tessamo-${_pkg_size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_pkg_size}x${_pkg_size}/apps
        RENAME tessamo.png COMPONENT tessamo)
endforeach()
install(FILES ${_pkg_dir}/70-tessamo.rules
    DESTINATION ${TESSAMO_UDEV_RULES_DIR} COMPONENT tessamo)
install(FILES ${_pkg_dir}/copyright ${CMAKE_SOURCE_DIR}/resources/font/FONTAWESOME-LICENSE.txt
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tessamo)

if(BUILD_TESTING)
    add_test(NAME packaging_install
        COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                -DSTAGE=${CMAKE_BINARY_DIR}/packaging-stage -P ${_pkg_dir}/check-install.cmake)
    set_tests_properties(packaging_install PROPERTIES LABELS packaging TIMEOUT 60)
endif()

# ---- Debian package ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessamo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "tessamo developers")
set(CPACK_PACKAGE_CONTACT "tessamo developers <tessamo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "maintenance tool for a rechargeable battery module")
set(CPACK_PACKAGE_DESCRIPTION
    "tessamo finds the battery module's management board on USB (2E88:4603), shows the\n"
    "pack's live status and reads and writes its configuration parameters. The package\n"
    "also carries tessamo-cli, the same link and checks from the command line (status,\n"
    "logging to CSV, parameter sets saved and loaded), tessamo-board, a simulated module on\n"
    "a pseudo-terminal, and tessamo-demo, the window connected to it, and a udev rule that\n"
    "lets the logged-in user open the board's port and keeps ModemManager from probing it.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};tessamo;/")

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
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_pkg_dir}/postinst ${_pkg_dir}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)

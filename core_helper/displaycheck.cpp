/*
 * Settles, from the command line, the environment and a trial X connection, whether a window could
 * be shown. findDisplay() lets the command line's platform override the environment's and leaves
 * one that does not start with "xcb" to Qt. With no platform named and DISPLAY empty, a Wayland
 * session passes if the plugin file exists; everything else depends on the X connection. Nothing
 * is kept between calls.
 */
#include "core_helper/displaycheck.h"

#include <QByteArray>
#include <QFileInfo>
#include <QLibraryInfo>

#include <cstdio>
#include <cstring>
#include <xcb/xcb.h>

namespace WindowStartup {

bool asksOnlyForText(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        for (const char *flag : {"-h", "-?", "--help", "--help-all", "-v", "--version"}) {
            if (std::strcmp(argv[i], flag) == 0)
                return true;
        }
    }
    return false;
}

namespace {

// Qt's own option, which it takes with one dash or two.
QByteArray platformArgument(int argc, char *argv[])
{
    // The loop stops one short of the end, so a trailing -platform without a value counts as not
    // given.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return argv[i + 1];
    }
    return QByteArray();
}

bool connectsToX(const QByteArray &display)
{
    // xcb_connect() returns an object even when it fails, so the error is asked for separately and
    // the object is released either way.
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    const bool connected = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return connected;
}

bool hasWaylandPlatform()
{
    return QFileInfo::exists(QLibraryInfo::location(QLibraryInfo::PluginsPath)
                             + "/platforms/libqwayland-generic.so");
}

} // namespace

bool findDisplay(const char *program, int argc, char *argv[])
{
    QByteArray platform = platformArgument(argc, argv);
    if (platform.isEmpty())
        platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return true;
    const QByteArray display = qgetenv("DISPLAY");
    const bool wayland = !qgetenv("WAYLAND_DISPLAY").isEmpty();
    // A Wayland session without X is Qt's to take, when its Wayland platform is there.
    if (platform.isEmpty() && display.isEmpty() && wayland && hasWaylandPlatform())
        return true;
    // The text ends in xvfb-run because both messages print the program's name right after it.
    const char *todo = "start it from a desktop session, over ssh -X, or as xvfb-run";
    if (display.isEmpty()) {
        std::fprintf(
            stderr, "%s: no display to show the window on (DISPLAY is not set%s): %s %s\n", program,
            wayland && platform.isEmpty() ? "; for Wayland, Qt needs the package qtwayland5" : "",
            todo, program);
        return false;
    }
    if (!connectsToX(display)) {
        std::fprintf(stderr, "%s: cannot connect to the X display %s: %s %s\n", program,
                     display.constData(), todo, program);
        return false;
    }
    return true;
}

} // namespace WindowStartup

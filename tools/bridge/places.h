#pragma once

// Where the boards are: the USB boards the system lists, or the given paths followed anew.

#include "tools/bridge/boardid.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace Bridge {

struct FoundPort
{
    BoardPlace place;
    QString device; // the device the port resolves to: what is opened and compared
    bool heldElsewhere = false; // another process holds it
};

// The device a path names after every link is followed, or empty when there is none; a
// bare name ("ttyUSB0") is one under /dev.
QString resolvedDevice(const QString &path);

// With `paths`: each path that resolves to a device now, with its USB serial number and
// path where the system lists it; a path leading to a device an earlier one leads to is
// left out, with a line in `warnings`. Without: every port carrying the board's USB
// identifiers. Ports resolving to one of `excludes` are left out either way.
QList<FoundPort> findPorts(const QStringList &paths, const QStringList &excludes,
                           QStringList *warnings = nullptr);

} // namespace Bridge

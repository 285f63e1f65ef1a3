#pragma once

// Port sources for the demo, the tools and the tests: pseudo-terminals listed under the
// board's USB identifiers.

#include "link/ports/portsource.h"

#include <QStringList>

// Lists ports under the board's identifiers; `portNames` is asked anew on every call, so
// a port that comes back under a new name is found again. Empty names are left out.
PortSource boardLikePortSource(std::function<QStringList()> portNames);
PortSource boardLikePortSource(std::function<QString()> portName);

// The board at `path`: a device, or a symbolic link to one (such as tessamo-board --link
// keeps, or /dev/serial/by-id/...), listed under the board's identifiers. The path is
// resolved anew on every call, so a board that comes back on another pseudo-terminal
// behind the same link is found again; while it leads nowhere, nothing is listed.
PortSource boardAtPath(const QString &path);

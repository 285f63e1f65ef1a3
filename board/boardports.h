#pragma once

// Port sources for the demo, the tools and the tests: pseudo-terminals listed under the
// board's USB identifiers.

#include "form/portsource.h"

#include <QStringList>

// Lists ports under the board's identifiers; `portNames` is asked anew on every call, so
// a port that comes back under a new name is found again. Empty names are left out.
PortSource boardLikePortSource(std::function<QStringList()> portNames);
PortSource boardLikePortSource(std::function<QString()> portName);

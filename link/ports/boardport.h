#pragma once

// Opening and letting go of a board's port, the one way the command line, the station and
// the bridge do it: the device behind the name, the board's line settings given before the
// open (one change of the line, however many ports open at once) and applied again after
// it, and the reason from the error when the port cannot be used.

// Its callers name the port by devicePath() in what they say.
#include "link/ports/devicepath.h"
#include "link/ports/openfailure.h"

#include <QString>

class LinkExchange;
class QObject;
class QSerialPort;

namespace BoardPort {

// An open port set up for the board, a child of `parent`; null with `failure` (if given)
// saying why.
QSerialPort *open(const QString &portName, QObject *parent, OpenFailure *failure,
                  const QString &udevRule = QLatin1String(DefaultUdevRule));

// Closes `port` and drops `exchange` (either may be null), both disconnected from `owner`
// and deleted later, since this may run inside one of their own signals. Both are null
// afterwards.
void release(QObject *owner, QSerialPort *&port, LinkExchange *&exchange);

} // namespace BoardPort

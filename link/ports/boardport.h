#pragma once

// Opening a board's port the one way (BoardLink does it for every program that talks to a
// board): the device behind the name, the board's line settings given before the open (one
// change of the line, however many ports open at once) and applied again after it, and the
// reason from the error when the port cannot be used.

#include "link/ports/openfailure.h"

#include <QString>

class QObject;
class QSerialPort;

namespace BoardPort {

// An open port set up for the board, a child of `parent`; null with `failure` (if given)
// saying why.
QSerialPort *open(const QString &portName, QObject *parent, OpenFailure *failure,
                  const QString &udevRule = QLatin1String(DefaultUdevRule));

// Bytes the kernel holds for the open `port` that the port has not read yet: the line was
// not quiet, though the gap since the last byte read may be over (a loaded machine reads
// late). False for a null or closed port.
bool bytesWaiting(QSerialPort *port);

} // namespace BoardPort

#pragma once

// The device file a port name stands for, as the serial port itself reads a name.

#include <QString>

// "/dev/ttyACM0" for "ttyACM0"; an absolute path stays as it is, and one from the current
// folder ("./link", "../link") becomes absolute.
QString devicePath(const QString &portName);

#pragma once

// Where the window looks for the board. The default lists the system's serial ports;
// the demo program and the tests list pseudo-terminals under the board's identifiers,
// which QSerialPortInfo can neither enumerate nor be made to report.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

struct PortCandidate
{
    QString portName; // what QSerialPort::setPortName() takes: "ttyACM0" or "/dev/pts/7"
    bool hasVendorIdentifier = false;
    quint16 vendorIdentifier = 0;
    bool hasProductIdentifier = false;
    quint16 productIdentifier = 0;
    bool busy = false; // held by another process (its lock file names a live process)
};

using PortSource = std::function<QList<PortCandidate>()>;

// QSerialPortInfo::availablePorts(), in the platform's order.
QList<PortCandidate> systemPorts();

// A source that lists ports under the board's USB identifiers; `portNames` is asked anew
// on every call, so a port that comes back under a new name is found again. Empty names
// are left out.
PortSource boardLikePortSource(std::function<QStringList()> portNames);
PortSource boardLikePortSource(std::function<QString()> portName);

// The board at `path`: a device, or a symbolic link to one (such as tessamo-board --link
// keeps, or /dev/serial/by-id/...), listed under the board's identifiers. The path is
// resolved anew on every call, so a board that comes back on another pseudo-terminal
// behind the same link is found again; while it leads nowhere, nothing is listed.
PortSource boardAtPath(const QString &path);

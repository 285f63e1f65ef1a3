#pragma once

// Where the tool looks for the board. The default lists the system's serial ports; the
// demo program and the tests list pseudo-terminals under the board's identifiers, which
// QSerialPortInfo can neither enumerate nor be made to report.

#include <QList>
#include <QString>

#include <functional>

struct PortCandidate
{
    QString portName; // what QSerialPort::setPortName() takes: "ttyACM0" or "/dev/pts/7"
    bool hasVendorIdentifier = false;
    quint16 vendorIdentifier = 0;
    bool hasProductIdentifier = false;
    quint16 productIdentifier = 0;
    bool busy = false; // held by another process (its lock file names a live process)
    QString serialNumber; // the USB serial number, empty when the device has none
};

using PortSource = std::function<QList<PortCandidate>()>;

// The USB identity of the module's management board.
constexpr quint16 BoardVendorId = 0x2E88;
constexpr quint16 BoardProductId = 0x4603;

// Carries the board's identifiers; whether it is free is a question of its own.
bool isBoard(const PortCandidate &candidate);

// QSerialPortInfo::availablePorts(), in the platform's order; listed anew only when sysfs
// shows that a serial device may have changed (see PortListing), busy asked every time.
QList<PortCandidate> systemPorts();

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
    // Where the USB device is plugged ("1-2.3": bus 1, hub port 2, its port 3) and its number
    // on the bus, which changes on every plugging; empty and 0 off USB or unknown.
    QString usbPath;
    int usbDevnum = 0;
};

using PortSource = std::function<QList<PortCandidate>()>;

// The USB identity of the module's management board.
constexpr quint16 BoardVendorId = 0x2E88;
constexpr quint16 BoardProductId = 0x4603;

// Where a board is: the same text while it stays plugged in, another one when it is
// unplugged and plugged in again. A USB place is its path and its number on the bus
// ("usb:1-2.3#7"); otherwise the device the port resolves to ("dev:/dev/pts/4").
QString boardPlace(const PortCandidate &candidate);
// For a path given by a user, followed anew each time; empty while it leads nowhere.
QString pathPlace(const QString &path);

// Carries the board's identifiers; whether it is free is a question of its own.
bool isBoard(const PortCandidate &candidate);

// QSerialPortInfo::availablePorts(), in the platform's order; listed anew only when sysfs
// shows that a serial device may have changed (see PortListing), busy asked every time.
QList<PortCandidate> systemPorts();

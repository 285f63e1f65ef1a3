#pragma once

// How every program opens the board's port: by the device its name resolves to, and with
// the board's line settings, applied right after open(); help texts name the settings
// through settingsText().

#include <QSerialPort>
#include <QString>

namespace PortSetup {

constexpr qint32 BaudRate = 115200;
constexpr QSerialPort::DataBits DataBits = QSerialPort::Data8;
constexpr QSerialPort::Parity Parity = QSerialPort::NoParity;
constexpr QSerialPort::StopBits StopBits = QSerialPort::OneStop;
constexpr QSerialPort::FlowControl FlowControl = QSerialPort::NoFlowControl;

// The device behind a port name, for QSerialPort::setPortName(): symbolic links followed
// (/dev/serial/by-id/..., a board program's --link), so that every program opens and locks
// one name for one device, and a second one is told who holds it. A name that leads nowhere
// or to itself stays as given ("ttyACM0" stays "ttyACM0").
QString resolvePortName(const QString &portName);

// Sets a port to the settings above, in both directions: an open port at once, a closed one
// as its open() applies them (true then). False when the device refused one of them; the
// port's errorString() then says why.
bool apply(QSerialPort &port);

// "115200 8N1", spelled from the constants.
QString settingsText();

} // namespace PortSetup

#pragma once

// The board's line settings, applied in one place: every program that opens the board's
// port calls apply() right after open(), and help texts name them through settingsText().

#include <QSerialPort>
#include <QString>

namespace PortSetup {

constexpr qint32 BaudRate = 115200;
constexpr QSerialPort::DataBits DataBits = QSerialPort::Data8;
constexpr QSerialPort::Parity Parity = QSerialPort::NoParity;
constexpr QSerialPort::StopBits StopBits = QSerialPort::OneStop;
constexpr QSerialPort::FlowControl FlowControl = QSerialPort::NoFlowControl;

// Sets an open port to the settings above, in both directions. False when the device
// refused one of them; the port's errorString() then says why.
bool apply(QSerialPort &port);

// "115200 8N1", spelled from the constants.
QString settingsText();

} // namespace PortSetup

/*
 * Copies what QSerialPortInfo reports about each serial port into a PortCandidate, keeping Qt's
 * order, and decides by USB identifiers whether a candidate is the board.
 */
#include "form/portsource.h"

#include <QSerialPortInfo>

QList<PortCandidate> systemPorts()
{
    QList<PortCandidate> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        PortCandidate candidate;
        candidate.portName = info.portName();
        candidate.hasVendorIdentifier = info.hasVendorIdentifier();
        candidate.vendorIdentifier = info.vendorIdentifier();
        candidate.hasProductIdentifier = info.hasProductIdentifier();
        candidate.productIdentifier = info.productIdentifier();
        candidate.busy = info.isBusy();
        ports.append(candidate);
    }
    return ports;
}

// An identifier counts only when its flag says it is present; busy plays no part in the match.
bool isBoard(const PortCandidate &candidate)
{
    return candidate.hasVendorIdentifier && candidate.vendorIdentifier == BoardVendorId
        && candidate.hasProductIdentifier && candidate.productIdentifier == BoardProductId;
}

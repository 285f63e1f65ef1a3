#include "form/portsource.h"

#include <QFileInfo>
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

PortSource boardLikePortSource(std::function<QStringList()> portNames)
{
    return [portNames = std::move(portNames)]() {
        QList<PortCandidate> ports;
        const QStringList names = portNames();
        for (const QString &name : names) {
            if (name.isEmpty())
                continue;
            PortCandidate candidate;
            candidate.portName = name;
            candidate.hasVendorIdentifier = true;
            candidate.vendorIdentifier = 0x2E88;
            candidate.hasProductIdentifier = true;
            candidate.productIdentifier = 0x4603;
            ports.append(candidate);
        }
        return ports;
    };
}

PortSource boardLikePortSource(std::function<QString()> portName)
{
    return boardLikePortSource(std::function<QStringList()>(
        [portName = std::move(portName)] { return QStringList {portName()}; }));
}

PortSource boardAtPath(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    return boardLikePortSource(std::function<QString()>([absolute] {
        // The device itself: its lock file and the port's name follow what is behind the
        // link now, not the link.
        return QFileInfo(absolute).canonicalFilePath();
    }));
}

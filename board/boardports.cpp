#include "board/boardports.h"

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
            candidate.vendorIdentifier = BoardVendorId;
            candidate.hasProductIdentifier = true;
            candidate.productIdentifier = BoardProductId;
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

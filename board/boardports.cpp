/*
 * Wraps a function that gives port names, or a device path, as a port source that lists each name
 * under the board's USB identifiers. The versions for a single name and for a path both end in the
 * list version, so empty names are dropped in one place.
 */
#include "board/boardports.h"

#include <QFileInfo>

PortSource boardLikePortSource(std::function<QStringList()> portNames)
{
    return [portNames = std::move(portNames)]() {
        QList<PortCandidate> ports;
        const QStringList names = portNames();
        for (const QString &name : names) {
            // An unresolvable path gives an empty canonical path, which is how such a board drops
            // out of the list.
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

PortSource boardAtPath(const QString &path)
{
    // Made absolute once, so a later change of working directory does not redirect a relative
    // path.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    return boardLikePortSource(std::function<QString()>([absolute] {
        // The device itself: its lock file and the port's name follow what is behind the
        // link now, not the link.
        return QFileInfo(absolute).canonicalFilePath();
    }));
}

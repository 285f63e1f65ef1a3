#include "tools/bridge/places.h"

#include "link/portholder.h"
#include "link/portsource.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <unistd.h>

namespace Bridge {

QString usbPathOf(const QString &device, const QString &sysfsRoot)
{
    const QString name = QFileInfo(device).fileName();
    QString at
        = QFileInfo(sysfsRoot + QStringLiteral("/class/tty/") + name + QStringLiteral("/device"))
              .canonicalFilePath();
    // From the interface (or the tty below it) up to the USB device: "1-2.3".
    static const QRegularExpression usbDevice(QStringLiteral("^\\d+-\\d+(\\.\\d+)*$"));
    while (!at.isEmpty() && at != QLatin1String("/") && at.startsWith(sysfsRoot)) {
        const QString base = QFileInfo(at).fileName();
        if (usbDevice.match(base).hasMatch())
            return base;
        at = QFileInfo(at).path();
    }
    return QString();
}

QString resolvedDevice(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

QList<FoundPort> findPorts(const QStringList &paths, const QStringList &excludes)
{
    QStringList excluded;
    for (const QString &e : excludes) {
        const QString device = resolvedDevice(e);
        excluded << (device.isEmpty() ? e : device);
    }
    QList<FoundPort> found;
    if (!paths.isEmpty()) {
        for (const QString &path : paths) {
            const QString device = resolvedDevice(path);
            if (device.isEmpty() || excluded.contains(device))
                continue;
            FoundPort f;
            f.device = device;
            f.place.portPath = path;
            f.place.usbPath = usbPathOf(device);
            found << f;
        }
        return found;
    }
    for (const PortCandidate &c : systemPorts()) {
        if (!isBoard(c))
            continue;
        const QString path = devicePath(c.portName);
        const QString device = resolvedDevice(path);
        if (device.isEmpty() || excluded.contains(device))
            continue;
        FoundPort f;
        f.device = device;
        f.place.portPath = path;
        f.place.serialNumber = c.serialNumber;
        f.place.usbPath = usbPathOf(device);
        if (c.busy) {
            const QList<PortHolder> holders = lockHolders(c.portName);
            f.heldElsewhere = holders.isEmpty() || holders.first().pid != ::getpid();
        }
        found << f;
    }
    return found;
}

} // namespace Bridge

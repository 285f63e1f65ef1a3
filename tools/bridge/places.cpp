#include "tools/bridge/places.h"

#include "link/ports/devicepath.h"
#include "link/ports/portholder.h"
#include "link/ports/portsource.h"

#include <QFileInfo>

#include <unistd.h>

namespace Bridge {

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
    const QList<PortCandidate> system = systemPorts();
    if (!paths.isEmpty()) {
        for (const QString &path : paths) {
            const QString device = resolvedDevice(path);
            if (device.isEmpty() || excluded.contains(device))
                continue;
            FoundPort f;
            f.device = device;
            f.place.portPath = path;
            for (const PortCandidate &c : system) {
                if (resolvedDevice(devicePath(c.portName)) == device) {
                    f.place.serialNumber = c.serialNumber;
                    f.place.usbPath = c.usbPath;
                }
            }
            found << f;
        }
        return found;
    }
    for (const PortCandidate &c : system) {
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
        f.place.usbPath = c.usbPath;
        if (c.busy) {
            const QList<PortHolder> holders = lockHolders(c.portName);
            f.heldElsewhere = holders.isEmpty() || holders.first().pid != ::getpid();
        }
        found << f;
    }
    return found;
}

} // namespace Bridge

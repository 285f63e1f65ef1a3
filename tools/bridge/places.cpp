/*
 * Turns user paths or the system's port list into the ports to serve. Both the exclusions and the
 * candidates go through resolvedDevice() first, so links and bare names are compared by the device
 * they end at. With paths given, the system list only adds USB details to them; without, it is the
 * source and is filtered by isBoard().
 */
#include "tools/bridge/places.h"

#include "link/ports/devicepath.h"
#include "link/ports/portholder.h"
#include "link/ports/portsource.h"

#include <QFileInfo>

#include <algorithm>

#include <unistd.h>

namespace Bridge {

QString resolvedDevice(const QString &path)
{
    // A bare name is one under /dev, as every other program of the house reads it.
    return QFileInfo(devicePath(path)).canonicalFilePath();
}

QList<FoundPort> findPorts(const QStringList &paths, const QStringList &excludes,
                           QStringList *warnings)
{
    QStringList excluded;
    for (const QString &e : excludes) {
        const QString device = resolvedDevice(e);
        // A name that leads nowhere now is kept as written, so it still excludes a device whose
        // resolved path is spelled exactly so.
        excluded << (device.isEmpty() ? e : device);
    }
    QList<FoundPort> found;
    const QList<PortCandidate> system = systemPorts();
    if (!paths.isEmpty()) {
        for (const QString &path : paths) {
            const QString device = resolvedDevice(path);
            if (device.isEmpty() || excluded.contains(device))
                continue;
            // One device under two names is one board: served once, by its first name.
            const auto same = std::find_if(found.cbegin(), found.cend(),
                                           [&](const FoundPort &f) { return f.device == device; });
            if (same != found.cend()) {
                if (warnings)
                    *warnings << QStringLiteral("%1 leads to %2 as %3 does: served once, as %3")
                                     .arg(path, device, same->place.portPath);
                continue;
            }
            FoundPort f;
            f.device = device;
            f.place.portPath = path;
            // Listed names are resolved as well, so a path given through a link still finds its
            // entry. A device the system does not list is served all the same, without serial
            // number or USB path.
            for (const PortCandidate &c : system) {
                if (resolvedDevice(devicePath(c.portName)) == device) {
                    f.place.serialNumber = c.serialNumber;
                    f.place.usbPath = c.usbPath;
                }
            }
            found << f;
        }
        // On this route isBoard() is not asked and heldElsewhere stays false, even for a busy
        // port.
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
            // Busy may mean held by this very process, which does not count. A busy port with no
            // holder found counts as held elsewhere; of several holders only the first is
            // compared.
            const QList<PortHolder> holders = lockHolders(c.portName);
            f.heldElsewhere = holders.isEmpty() || holders.first().pid != ::getpid();
        }
        found << f;
    }
    return found;
}

} // namespace Bridge

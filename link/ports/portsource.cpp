/*
 * Lists the system's serial ports as candidates, tells the board by its USB identifiers and names
 * the place a port is at. systemPorts() asks one lasting PortListing, which calls
 * listSystemPorts() when it needs a new listing; each entry carries a callback for its busy state.
 */
#include "link/ports/portsource.h"
#include "link/ports/devicepath.h"
#include "link/ports/portlisting.h"

#include <QFileInfo>

#include <QSerialPortInfo>

#include <functional>

namespace {

QList<PortListing::Entry> listSystemPorts()
{
    QList<PortListing::Entry> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        PortCandidate candidate;
        candidate.portName = info.portName();
        candidate.hasVendorIdentifier = info.hasVendorIdentifier();
        candidate.vendorIdentifier = info.vendorIdentifier();
        candidate.hasProductIdentifier = info.hasProductIdentifier();
        candidate.productIdentifier = info.productIdentifier();
        candidate.serialNumber = info.serialNumber();
        // Busy is asked by the listing on every pass, this one included.
        ports.append({candidate, std::bind(&QSerialPortInfo::isBusy, info)});
    }
    return ports;
}

} // namespace

QList<PortCandidate> systemPorts()
{
    // Static because reuse rests on the listing and fingerprint kept between calls. ports()
    // changes both without a lock, so calls must not overlap.
    static PortListing listing(QStringLiteral("/sys"), listSystemPorts);
    return listing.ports();
}

bool isBoard(const PortCandidate &candidate)
{
    return candidate.hasVendorIdentifier && candidate.vendorIdentifier == BoardVendorId
        && candidate.hasProductIdentifier && candidate.productIdentifier == BoardProductId;
}

QString pathPlace(const QString &path)
{
    const QString device = QFileInfo(devicePath(path)).canonicalFilePath();
    return device.isEmpty() ? QString() : QStringLiteral("dev:") + device;
}

QString boardPlace(const PortCandidate &candidate)
{
    // A candidate with a USB path gets the "usb:" form, while pathPlace() gives "dev:" for the
    // same device, so the two texts cannot be compared with each other.
    if (!candidate.usbPath.isEmpty())
        return QStringLiteral("usb:%1#%2").arg(candidate.usbPath).arg(candidate.usbDevnum);
    return pathPlace(candidate.portName);
}

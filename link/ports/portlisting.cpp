#include "link/ports/portlisting.h"

#include <QFile>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// A sysfs attribute below `dirFd`, trimmed; null if it cannot be read.
QByteArray attribute(int dirFd, const QByteArray &path)
{
    const int fd = ::openat(dirFd, path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    char buffer[128];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n < 0 ? QByteArray() : QByteArray(buffer, int(n)).trimmed();
}

// The USB device a tty belongs to is its device (a ttyACM's interface) or one or two levels
// above it (a ttyUSB's port, then its interface); sysfs resolves ".." after the links.
// Its device number changes on every plug-in, so a board replugged at the same place
// changes the fingerprint too.
// The name of the directory `up` levels above the tty's device, from the place its
// class/tty entry links to (DEVICE/tty/NAME): no walk through sysfs.
QString usbDeviceName(const QByteArray &place, const QByteArray &name, int up)
{
    QByteArray device = place;
    const QByteArray tail = "/tty/" + name;
    if (device.endsWith(tail))
        device.chop(tail.size());
    QList<QByteArray> parts = device.split('/');
    if (parts.size() <= up)
        return QString();
    return QString::fromLocal8Bit(parts.at(parts.size() - 1 - up));
}

bool appendUsbIdentity(int ttyDirFd, const QByteArray &name, const QByteArray &place,
                       PortListing::Fingerprint &print)
{
    static const char *const levels[] = {"/device/", "/device/../", "/device/../../"};
    for (int up = 0; up < 3; ++up) {
        const char *level = levels[up];
        const QByteArray base = name + level;
        const QByteArray vendor = attribute(ttyDirFd, base + "idVendor");
        if (vendor.isEmpty())
            continue;
        const QByteArray product = attribute(ttyDirFd, base + "idProduct");
        const QByteArray devnum = attribute(ttyDirFd, base + "devnum");
        for (const QByteArray &part : {vendor, product, attribute(ttyDirFd, base + "serial"),
                                       attribute(ttyDirFd, base + "busnum"), devnum})
            print.bytes += part + ':';
        print.usb.insert(QString::fromLocal8Bit(name),
                         {quint16(vendor.toUInt(nullptr, 16)), quint16(product.toUInt(nullptr, 16)),
                          usbDeviceName(place, name, up), devnum.toInt()});
        return true;
    }
    return false;
}

// The kernel's virtual consoles and terminals (tty, tty0 ... tty63, console, ptmx) are
// always there, always virtual, and never a serial port: their names are enough.
bool isVirtualTerminal(const QByteArray &name)
{
    if (name == "tty" || name == "console" || name == "ptmx")
        return true;
    if (!name.startsWith("tty") || name.size() == 3)
        return false;
    for (int i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return false;
    }
    return true;
}

} // namespace

// An entry of class/tty is a link to the tty's place among the devices; reading it costs
// one step, where following it costs a walk through sysfs for every tty of the machine. Only
// the ttys on USB are followed, for their USB identity.
PortListing::Fingerprint PortListing::fingerprint(const QString &sysfsRoot)
{
    Fingerprint print;
    DIR *dir = ::opendir(QFile::encodeName(sysfsRoot + "/class/tty").constData());
    if (!dir)
        return print;
    std::vector<QByteArray> names;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end());

    const int dirFd = ::dirfd(dir);
    bool linked = true;
    for (const QByteArray &name : names) {
        print.bytes += name + '\0';
        if (isVirtualTerminal(name))
            continue;
        char target[512];
        const ssize_t n = ::readlinkat(dirFd, name.constData(), target, sizeof target);
        // Not a link: a sysfs laid out otherwise, whose changes this cannot see.
        if (n <= 0) {
            linked = false;
            break;
        }
        const QByteArray place(target, int(n));
        print.bytes += place + '\0';
        if (place.contains("/usb"))
            appendUsbIdentity(dirFd, name, place, print);
        print.bytes += '\n';
    }
    ::closedir(dir);
    print.readable = linked;
    return print;
}

PortListing::PortListing(QString sysfsRoot, Lister lister)
    : m_root(std::move(sysfsRoot)), m_lister(std::move(lister))
{ }

QList<PortCandidate> PortListing::ports()
{
    // Read before listing: a change in between shows as a difference on the next pass.
    Fingerprint print = fingerprint(m_root);
    if (!m_reusable || !print.readable || print.bytes != m_lastPrint.bytes) {
        m_last = m_lister();
        ++m_listingCount;
        m_lastPrint = std::move(print);
        m_reusable = m_lastPrint.readable && agreesWithSysfs(m_last);
    }
    QList<PortCandidate> result;
    for (const Entry &entry : qAsConst(m_last)) {
        PortCandidate port = entry.port;
        if (entry.busy)
            port.busy = entry.busy();
        // The place as sysfs has it on this pass: a fingerprint kept is the same as read.
        const auto ids = m_lastPrint.usb.constFind(port.portName);
        if (ids != m_lastPrint.usb.constEnd()) {
            port.usbPath = ids->path;
            port.usbDevnum = ids->devnum;
        }
        result.append(port);
    }
    return result;
}

// A listing made while udev was still taking a new device in lacks its USB identity, or the
// device altogether; it is not kept, so the next pass lists again as it always did.
bool PortListing::agreesWithSysfs(const QList<Entry> &entries) const
{
    int usbListed = 0;
    for (const Entry &entry : entries) {
        const auto ids = m_lastPrint.usb.constFind(entry.port.portName);
        if (ids == m_lastPrint.usb.constEnd())
            continue;
        ++usbListed;
        const PortCandidate &port = entry.port;
        if (!port.hasVendorIdentifier || port.vendorIdentifier != ids->vendor
            || !port.hasProductIdentifier || port.productIdentifier != ids->product)
            return false;
    }
    return usbListed == m_lastPrint.usb.size();
}

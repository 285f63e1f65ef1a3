#pragma once

// The serial ports as discovery walks them, without enumerating the whole tty subsystem on
// every pass. QSerialPortInfo::availablePorts() asks udev about every tty of the machine
// (thousands of system calls); a fingerprint of the serial devices read from sysfs costs a
// small fraction of that and changes whenever a port appears, disappears or changes its
// USB identity. The last listing is reused only while the fingerprint stays the same and
// the listing agreed with sysfs. Whether a port is busy changes without any device
// changing, so it is asked afresh on every pass for every entry. Linux only.

#include "link/ports/portsource.h"

#include <QByteArray>
#include <QHash>

#include <functional>

class PortListing
{
public:
    // One port of a listing, and how to ask again whether another process holds it.
    struct Entry
    {
        PortCandidate port;
        std::function<bool()> busy; // asked on every pass; without it, port.busy stands
    };
    using Lister = std::function<QList<Entry>()>;

    // `sysfsRoot` is where sysfs is mounted ("/sys"); tests point it at a tree of their own.
    PortListing(QString sysfsRoot, Lister lister);

    // The ports in the lister's order, from a new listing when anything may have changed.
    QList<PortCandidate> ports();

    int listings() const { return m_listingCount; } // how often the lister ran

    // USB vendor and product of a tty as sysfs has them, and where the device is plugged.
    struct UsbIds
    {
        quint16 vendor = 0;
        quint16 product = 0;
        QString path; // the USB device's name among the devices: "1-2.3"
        int devnum = 0;
    };
    struct Fingerprint
    {
        bool readable = false; // false: sysfs gives no answer, so nothing can be reused
        QByteArray bytes; // names, places among the devices and USB identities of all ttys
        QHash<QString, UsbIds> usb; // by tty name, for the ttys on USB
    };
    static Fingerprint fingerprint(const QString &sysfsRoot);

private:
    bool agreesWithSysfs(const QList<Entry> &entries) const;

    QString m_root;
    Lister m_lister;
    QList<Entry> m_last;
    Fingerprint m_lastPrint;
    bool m_reusable = false;
    int m_listingCount = 0;
};

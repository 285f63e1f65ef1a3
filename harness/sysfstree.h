#pragma once

// A small sysfs of the test's own, laid out as the kernel lays it out: each class/tty entry
// is a link to the tty's directory among the devices, which has a device link to its
// device; USB devices carry idVendor, idProduct, serial, busnum and devnum. A ttyACM's
// device is the USB interface; a ttyUSB's device is the usb-serial port below the
// interface. Virtual ttys live under devices/virtual and have no device.

#include "harness/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

class SysfsTree
{
public:
    SysfsTree()
    {
        if (!m_dir.isValid() || !QDir(m_dir.path()).mkpath("class/tty"))
            qFatal("SysfsTree: no temporary directory");
    }

    QString root() const { return m_dir.path(); }

    // `usbPort` names the USB device's place ("1-2"); `viaSerialPort` makes it a ttyUSB.
    void addUsbTty(const QString &name, const QString &usbPort, quint16 vendor, quint16 product,
                   const QString &serial = "0001", bool viaSerialPort = false)
    {
        const QString usb = "devices/usb1/" + usbPort;
        write(usb + "/idVendor", QString::asprintf("%04x", vendor));
        write(usb + "/idProduct", QString::asprintf("%04x", product));
        write(usb + "/serial", serial);
        write(usb + "/busnum", "1");
        write(usb + "/devnum", QString::number(++m_devices));
        QString device = usb + "/" + usbPort + ":1.0";
        if (viaSerialPort)
            device += "/" + name;
        place(name, device);
    }

    void addPlatformTty(const QString &name) { place(name, "devices/platform/serial8250"); }

    void addVirtualTty(const QString &name)
    {
        mkdir("devices/virtual/tty/" + name);
        link("class/tty/" + name, "../../devices/virtual/tty/" + name);
    }

    // An entry that is a directory of its own, as no kernel of this tool's time lays it out.
    void addUnlinkedTty(const QString &name) { mkdir("class/tty/" + name); }

    void remove(const QString &name) { QFile::remove(m_dir.filePath("class/tty/" + name)); }

    // The same tty name for a device at another place, as a board moved to another socket.
    void move(const QString &name, const QString &device)
    {
        remove(name);
        place(name, device);
    }

    // Unplugged and plugged in again at the same place: a new number on the bus.
    void replug(const QString &usbPort)
    {
        write("devices/usb1/" + usbPort + "/devnum", QString::number(++m_devices));
    }

    // Rewrite one attribute of the USB device at `usbPort`.
    void setUsbAttribute(const QString &usbPort, const QString &attribute, const QString &value)
    {
        write("devices/usb1/" + usbPort + "/" + attribute, value);
    }

private:
    void mkdir(const QString &path)
    {
        if (!QDir(m_dir.path()).mkpath(path))
            qFatal("SysfsTree: cannot make %s", qPrintable(path));
    }

    void write(const QString &path, const QString &value)
    {
        writeTestFile(m_dir, path, value.toUtf8() + '\n');
    }

    void link(const QString &path, const QString &target)
    {
        const QByteArray at = QFile::encodeName(m_dir.filePath(path));
        if (::symlink(QFile::encodeName(target).constData(), at.constData()) != 0)
            qFatal("SysfsTree: cannot link %s", at.constData());
    }

    // DEVICE/tty/NAME with its device link, and class/tty/NAME pointing at it.
    void place(const QString &name, const QString &device)
    {
        const QString ttyDir = device + "/tty/" + name;
        mkdir(ttyDir);
        if (!QFileInfo::exists(m_dir.filePath(ttyDir + "/device")))
            link(ttyDir + "/device", "../..");
        link("class/tty/" + name, "../../" + ttyDir);
    }

    QTemporaryDir m_dir;
    int m_devices = 0;
};

#pragma once

// A small sysfs of the test's own: class/tty entries whose device links point into a
// devices/ tree, with USB devices carrying idVendor, idProduct, serial, busnum and devnum
// as the kernel lays them out. A ttyACM's device is the USB interface; a ttyUSB's device is
// the usb-serial port below the interface.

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
        if (!dir.isValid() || !QDir(dir.path()).mkpath("class/tty"))
            qFatal("SysfsTree: no temporary directory");
    }

    QString root() const { return dir.path(); }

    // `usbPort` names the USB device's place ("1-2"); `viaSerialPort` makes it a ttyUSB.
    void addUsbTty(const QString &name, const QString &usbPort, quint16 vendor, quint16 product,
                   const QString &serial = "0001", bool viaSerialPort = false)
    {
        const QString usb = "devices/usb1/" + usbPort;
        write(usb + "/idVendor", QString::asprintf("%04x", vendor));
        write(usb + "/idProduct", QString::asprintf("%04x", product));
        write(usb + "/serial", serial);
        write(usb + "/busnum", "1");
        write(usb + "/devnum", QString::number(++devices));
        QString device = usb + "/" + usbPort + ":1.0";
        if (viaSerialPort)
            device += "/" + name;
        mkdir(device);
        linkDevice(name, device);
    }

    void addPlatformTty(const QString &name)
    {
        mkdir("devices/platform/serial8250");
        linkDevice(name, "devices/platform/serial8250");
    }

    void addVirtualTty(const QString &name) { mkdir("class/tty/" + name); }

    void remove(const QString &name)
    {
        QDir(dir.filePath("class/tty/" + name)).removeRecursively();
    }

    // Point an existing tty at another place, as a board moved to another USB socket.
    void relink(const QString &name, const QString &device)
    {
        QFile::remove(dir.filePath("class/tty/" + name + "/device"));
        mkdir(device);
        linkDevice(name, device);
    }

    // Rewrite one attribute of the USB device at `usbPort`.
    void setUsbAttribute(const QString &usbPort, const QString &attribute, const QString &value)
    {
        write("devices/usb1/" + usbPort + "/" + attribute, value);
    }

private:
    void mkdir(const QString &path)
    {
        if (!QDir(dir.path()).mkpath(path))
            qFatal("SysfsTree: cannot make %s", qPrintable(path));
    }

    void write(const QString &path, const QString &value)
    {
        mkdir(QFileInfo(dir.filePath(path)).path());
        QFile file(dir.filePath(path));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("SysfsTree: cannot write %s", qPrintable(path));
        file.write(value.toUtf8() + '\n');
    }

    // Relative, like the kernel's: class/tty/NAME/device -> ../../../devices/...
    void linkDevice(const QString &name, const QString &device)
    {
        mkdir("class/tty/" + name);
        const QByteArray link = QFile::encodeName(dir.filePath("class/tty/" + name + "/device"));
        const QByteArray target = QFile::encodeName("../../../" + device);
        if (::symlink(target.constData(), link.constData()) != 0)
            qFatal("SysfsTree: cannot link %s", link.constData());
    }

    QTemporaryDir dir;
    int devices = 0;
};

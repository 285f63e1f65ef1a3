/*
 * Opens a serial port with the board's settings, or returns null with the reason and nothing left
 * to free, and asks the kernel about bytes not yet read.
 */
#include "link/ports/boardport.h"

#include "link/ports/portsetup.h"

#include <QSerialPort>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#endif

namespace BoardPort {

QSerialPort *open(const QString &portName, QObject *parent, OpenFailure *failure,
                  const QString &udevRule)
{
    auto *port = new QSerialPort(parent);
    port->setPortName(PortSetup::resolvePortName(portName));
    // Given before the open, which applies them as it opens: the line changes once.
    PortSetup::apply(*port);
    if (!port->open(QIODevice::ReadWrite)) {
        if (failure)
            *failure = diagnoseOpenFailure(portName, port->error(), port->errorString(), udevRule);
        delete port;
        return nullptr;
    }
    if (!PortSetup::apply(*port)) {
        if (failure)
            *failure = setupFailure(portName, port->errorString());
        // The error text is already copied into `failure`, since the port goes away here.
        port->close();
        delete port;
        return nullptr;
    }
    return port;
}

bool bytesWaiting(QSerialPort *port)
{
#ifdef Q_OS_UNIX
    int waiting = 0;
    // The order matters: a null or closed port never reaches handle(). FIONREAD counts the bytes
    // without consuming them.
    return port && port->isOpen() && ::ioctl(port->handle(), FIONREAD, &waiting) == 0
        && waiting > 0;
#else
    Q_UNUSED(port);
    return false;
#endif
}

} // namespace BoardPort

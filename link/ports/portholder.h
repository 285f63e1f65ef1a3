#pragma once

// Who holds a serial port: the process its lock file names, as QSerialPort and the uucp
// convention write it, and the processes that have the device open. Only what this user
// may see is found. Linux only.

#include <QList>
#include <QString>
#include <QStringList>

struct PortHolder
{
    qint64 pid = 0;
    QString command; // as /proc/<pid>/comm gives it; empty if the process is gone
    QString lockFile; // the lock file that names it, or empty when it was found by its descriptor
};

// The live process a lock file names first, then the other processes with the device open;
// each process once.
QList<PortHolder> portHolders(const QString &portName);

// Only the live processes the port's lock files name (those of the device a link leads to): what
// makes QSerialPortInfo call a port busy. Cheap enough for every discovery pass, unlike the walk
// through every process.
QList<PortHolder> lockHolders(const QString &portName);

// The lock files there are of the port, whoever made them and whether or not the process
// they name still runs.
QStringList lockFiles(const QString &portName);

// The process id a lock file's first bytes name ("pid\nname\nhost\n" of a QLockFile, a
// uucp lock's ASCII or 4-byte binary id); 0 when they name none.
qint64 parseLockPid(const QByteArray &bytes);

// "process 1234 (minicom)", with ", lock file /run/lock/LCK..ttyACM0" when one names it.
QString describeHolder(const PortHolder &holder);

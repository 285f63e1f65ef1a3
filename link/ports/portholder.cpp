/*
 * Finds who holds a serial port by two routes: the lock files that may exist for it and the
 * descriptors listed under /proc. A port name becomes one candidate lock path per directory;
 * lockHolders() reads a pid from each and drops those without a /proc entry, while lockFiles()
 * reports the files without looking at their pids. portHolders() starts from lockHolders() and
 * adds the processes with a descriptor on the same device. Nothing is cached, so an answer
 * describes only the moment it was gathered.
 */
#include "link/ports/portholder.h"

#include "link/ports/devicepath.h"
#include "link/ports/portsetup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstring>

#include <unistd.h>

namespace {

// Where QSerialPort looks for a writable lock directory, in its order, and where uucp
// tools put theirs.
QStringList lockDirectories()
{
    return {QStringLiteral("/var/lock"),       QStringLiteral("/run/lock"),
            QStringLiteral("/etc/locks"),      QStringLiteral("/var/spool/locks"),
            QStringLiteral("/var/spool/uucp"), QDir::tempPath()};
}

QString commandOf(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    // The kernel ends the name with a newline, which trimmed() removes.
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

bool contains(const QList<PortHolder> &holders, qint64 pid)
{
    for (const PortHolder &h : holders) {
        if (h.pid == pid)
            return true;
    }
    return false;
}

// Gives 0 both for a file that cannot be opened and for one that names no process, so callers need
// a single test.
qint64 lockPid(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return parseLockPid(file.read(64));
}

} // namespace

qint64 parseLockPid(const QByteArray &bytes)
{
    bool ok = false;
    // Text is tried first: "1234\nminicom\nhost\n" gives 1234, and a pid padded with spaces is
    // trimmed to the same. Four digits without a newline therefore count as text, not as a binary
    // id.
    const qint64 pid = bytes.split('\n').value(0).trimmed().toLongLong(&ok);
    if (ok)
        return pid > 0 ? pid : 0;
    if (bytes.size() == 4) {
        qint32 binary = 0;
        // Copied rather than cast, as the bytes need not be aligned for a qint32. The host's byte
        // order applies: D2 04 00 00 is 1234 on a little-endian machine.
        std::memcpy(&binary, bytes.constData(), sizeof binary);
        return binary > 0 ? binary : 0;
    }
    return 0;
}

namespace {

// /dev/ttyACM0 locks as LCK..ttyACM0, /dev/pts/3 as LCK..pts_3; a link as what it leads
// to, since that is the name every program opens.
QStringList lockPaths(const QString &portName)
{
    QString relative = devicePath(PortSetup::resolvePortName(portName));
    if (relative.startsWith(QLatin1String("/dev/")))
        relative.remove(0, 5);
    const QString lockName = QStringLiteral("LCK..") + relative.replace('/', '_');
    QStringList paths;
    for (const QString &dir : lockDirectories())
        paths << dir + '/' + lockName;
    return paths;
}

} // namespace

QList<PortHolder> lockHolders(const QString &portName)
{
    QList<PortHolder> holders;
    for (const QString &path : lockPaths(portName)) {
        // A pid without a /proc entry comes from a stale lock. Where /var/lock links to /run/lock,
        // one file is met twice; the first path met is the one kept.
        const qint64 pid = lockPid(path);
        if (pid <= 0 || contains(holders, pid)
            || !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)))
            continue;
        holders.append({pid, commandOf(pid), path});
    }
    return holders;
}

QStringList lockFiles(const QString &portName)
{
    QStringList files;
    for (const QString &path : lockPaths(portName)) {
        // Compared by canonical path, so a file reached through two linked directories is listed
        // once.
        if (QFileInfo(path).isFile() && !files.contains(QFileInfo(path).canonicalFilePath()))
            files << QFileInfo(path).canonicalFilePath();
    }
    return files;
}

QList<PortHolder> portHolders(const QString &portName)
{
    // Lock holders go in first: a process found both ways then keeps its lock file path, as the
    // walk below skips pids already listed.
    QList<PortHolder> holders = lockHolders(portName);

    // This process's own descriptors say nothing about who else holds the port. A device
    // that is not there is open nowhere; its empty path would match every unreadable link.
    const qint64 ownPid = ::getpid();
    const QString target = QFileInfo(devicePath(portName)).canonicalFilePath();
    if (target.isEmpty())
        return holders;
    const QStringList processes
        = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : processes) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        // /proc also holds entries that are no process, such as "sys"; they fail the number test.
        if (!numeric || pid == ownPid || contains(holders, pid))
            continue;
        const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
        // QDir::System is needed because the links lead to a character device, which QDir::Files
        // alone leaves out. A folder this user may not read yields an empty list, and its process
        // is passed over.
        const QStringList fds
            = QDir(fdDir).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &fd : fds) {
            if (QFileInfo(fdDir + '/' + fd).symLinkTarget() == target) {
                holders.append({pid, commandOf(pid), QString()});
                break;
            }
        }
    }
    return holders;
}

QString describeHolder(const PortHolder &holder)
{
    QString text = QStringLiteral("process %1").arg(holder.pid);
    if (!holder.command.isEmpty())
        text += QStringLiteral(" (%1)").arg(holder.command);
    if (!holder.lockFile.isEmpty())
        text += QStringLiteral(", lock file %1").arg(holder.lockFile);
    return text;
}

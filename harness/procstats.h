#pragma once

// What this process holds: descriptors, resident memory, heap and CPU time, read from
// /proc and glibc; memory and CPU time of other processes too. Linux only.

#include <QFile>
#include <QStringList>
#include <QtGlobal>

#include <cstdlib>
#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace procstats {

// Open descriptors, not counting the one that lists them.
inline int openFds()
{
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return count - 1;
}

// What each open descriptor refers to, sorted: "/dev/pts/3", "socket:[123]", ...
inline QStringList fdTargets()
{
    QStringList targets;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return targets;
    const int own = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
            continue;
        char target[512] = {};
        const QByteArray path = QByteArray("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
        targets << (n > 0 ? QString::fromLocal8Bit(target, int(n)) : QString("?"));
    }
    ::closedir(dir);
    targets.sort();
    return targets;
}

// A number of /proc/<pid>/status, e.g. "VmRSS" or "VmHWM" (kB) or "Threads"; -1 if missing.
inline qint64 statusKb(const QString &pid, const char *key)
{
    QFile file("/proc/" + pid + "/status");
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The same of this process.
inline qint64 statusKb(const char *key)
{
    return statusKb(QStringLiteral("self"), key);
}

inline int threads()
{
    return int(statusKb("Threads"));
}

// Bytes handed out by malloc and not yet freed, mapped chunks included.
inline qint64 heapInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return qint64(info.uordblks) + qint64(info.hblkhd);
}

// User plus system CPU time of this process so far.
inline double cpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU time that the threads of another process have had so far, from the scheduler's own
// account in ns (finer than the clock ticks of /proc/<pid>/stat); threads that ended are
// not counted. -1 if the process is gone.
inline double cpuSeconds(qint64 pid)
{
    const QString tasks = QString("/proc/%1/task").arg(pid);
    DIR *dir = ::opendir(QFile::encodeName(tasks).constData());
    if (!dir)
        return -1;
    qint64 ns = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        QFile stat(tasks + '/' + entry->d_name + "/schedstat");
        if (stat.open(QIODevice::ReadOnly))
            ns += stat.readAll().split(' ').value(0).toLongLong();
    }
    ::closedir(dir);
    return double(ns) / 1e9;
}

} // namespace procstats

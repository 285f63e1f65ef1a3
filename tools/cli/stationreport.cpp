#include "tools/cli/stationreport.h"

#include <QFile>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Cli {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Where the last line ends: the size up to and with the last newline, read backwards in
// small pieces so that a long file costs no memory.
off_t wholeLinesEnd(int fd, off_t size, bool *ok)
{
    char chunk[4096];
    off_t end = size;
    *ok = true;
    while (end > 0) {
        const off_t start = end > off_t(sizeof chunk) ? end - off_t(sizeof chunk) : 0;
        const ssize_t n = ::pread(fd, chunk, size_t(end - start), start);
        if (n != end - start) {
            *ok = false;
            return size;
        }
        for (ssize_t i = n - 1; i >= 0; --i) {
            if (chunk[i] == '\n')
                return start + i + 1;
        }
        end = start;
    }
    return 0;
}

} // namespace

StationReport::~StationReport()
{
    close();
}

bool StationReport::open(const QString &path, QString *error, QString *note)
{
    close();
    m_path = path;
    const QByteArray name = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *error = QStringLiteral("report %1 is not a regular file").arg(path);
        return false;
    }
    const int fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = QStringLiteral("cannot write the report %1: %2").arg(path, systemError(errno));
        return false;
    }
    // Between the check and the open, a FIFO or a device may have taken its place.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("report %1 is not a regular file").arg(path);
        return false;
    }
    bool ok = true;
    const off_t whole = wholeLinesEnd(fd, st.st_size, &ok);
    if (!ok) {
        const int e = errno;
        ::close(fd);
        *error = QStringLiteral("cannot read the report %1: %2").arg(path, systemError(e));
        return false;
    }
    if (whole < st.st_size) {
        if (::ftruncate(fd, whole) != 0 || ::fsync(fd) != 0) {
            const int e = errno;
            ::close(fd);
            *error = QStringLiteral("cannot cut back the report %1: %2").arg(path, systemError(e));
            return false;
        }
        *note = QStringLiteral("the report %1 ended in an incomplete line of %2 bytes, cut back")
                    .arg(path)
                    .arg(qint64(st.st_size - whole));
    }
    m_fd = fd;
    return true;
}

bool StationReport::append(const QJsonObject &record, QString *error)
{
    if (m_fd < 0) {
        *error = QStringLiteral("the report %1 is not open").arg(m_path);
        return false;
    }
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    qint64 done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(m_fd, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int e = n < 0 ? errno : ENOSPC;
            // What was written of the line goes, so the next run finds whole lines.
            struct stat st
            {
            };
            if (done > 0 && ::fstat(m_fd, &st) == 0 && ::ftruncate(m_fd, st.st_size - done) != 0)
                done = 0; // the next opening cuts it back
            *error = QStringLiteral("cannot write the report %1: %2").arg(m_path, systemError(e));
            return false;
        }
        done += n;
    }
    if (::fsync(m_fd) != 0) {
        *error = QStringLiteral("cannot write the report %1 to disk: %2")
                     .arg(m_path, systemError(errno));
        return false;
    }
    return true;
}

void StationReport::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace Cli

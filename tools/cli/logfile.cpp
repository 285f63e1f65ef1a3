#include "tools/cli/logfile.h"

#include "link/process/systemerror.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Cli {

namespace {

// Reads at `offset` until `size` bytes or the end; fewer on an error.
QByteArray readAt(int fd, qint64 offset, qint64 size)
{
    QByteArray bytes(int(size), '\0');
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes.data() + done, size_t(size - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    bytes.truncate(int(done));
    return bytes;
}

} // namespace

LogStart judgeLogStart(const QByteArray &head, qint64 size, char lastByte, const QByteArray &header)
{
    if (size <= 0)
        return LogStart::Empty;
    const int newline = head.indexOf('\n');
    QByteArray first = newline < 0 ? head : head.left(newline);
    if (first.endsWith('\r'))
        first.chop(1);
    // Without a newline in the head the first line is longer than the head, unless the
    // file ends there.
    if (first != header || (newline < 0 && size > head.size()))
        return LogStart::Foreign;
    return lastByte == '\n' ? LogStart::Continue : LogStart::ContinueAfterCut;
}

LogFile::~LogFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

LogFile::Opened LogFile::open(const QString &path, const QByteArray &header,
                              const StopCheck &stopped, QString &error)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    {
    };
    const bool exists = ::stat(name.constData(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        error = systemError(EISDIR);
        return Opened::Failed;
    }
    const bool regular = !exists || S_ISREG(info.st_mode);
    for (;;) {
        // Read and write: only a regular file is read, to judge how it starts. Nothing
        // else is read, and opening a FIFO does not wait for its reader here.
        m_fd = regular
            ? ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666)
            : ::open(name.constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (m_fd >= 0)
            break;
        if (errno != ENXIO && errno != EINTR) {
            error = systemError(errno);
            return Opened::Failed;
        }
        // A FIFO without a reader: wait for one.
        if (isStopped(stopped))
            return Opened::Stopped;
        ::poll(nullptr, 0, StopPollMs);
    }
    if (::fstat(m_fd, &info) != 0) {
        error = systemError(errno);
        return Opened::Failed;
    }
    m_regular = S_ISREG(info.st_mode);
    LogStart start = LogStart::Empty;
    if (m_regular && info.st_size > 0) {
        const QByteArray head = readAt(m_fd, 0, std::min<qint64>(info.st_size, header.size() + 2));
        const QByteArray last = readAt(m_fd, info.st_size - 1, 1);
        start = judgeLogStart(head, info.st_size, last.isEmpty() ? '\0' : last.at(0), header);
    }
    if (start == LogStart::Foreign) {
        ::close(m_fd);
        m_fd = -1;
        return Opened::Foreign;
    }
    if (start == LogStart::Continue)
        return Opened::Ok;
    // A cut last line stays on its own; the new rows start on a line of theirs.
    const IoOutcome o
        = writeRow(start == LogStart::ContinueAfterCut ? QByteArray("\n") : header + '\n', stopped);
    if (o.stopped)
        return Opened::Stopped;
    if (!o.ok) {
        error = o.error;
        return Opened::WriteFailed;
    }
    return Opened::Ok;
}

IoOutcome LogFile::writeRow(const QByteArray &row, const StopCheck &stopped)
{
    struct stat info
    {
    };
    const bool sized = m_regular && ::fstat(m_fd, &info) == 0;
    const IoOutcome o = writeAll(m_fd, row, stopped);
    if (!o.ok && sized && ::ftruncate(m_fd, info.st_size) != 0) {
        // The error of the write is the one to say; the cut row stays on its own line
        // because the next run starts a new one.
    }
    return o;
}

} // namespace Cli

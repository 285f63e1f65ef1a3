#include "tools/cli/userio.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

namespace Cli {

namespace {

void onAlarm(int)
{ }

// While a write may block (a full pipe, a FIFO whose reader stopped reading), SIGALRM comes
// every StopPollMs and ends the call with EINTR, so the loop looks at the stop request
// again: a signal that came just before the call blocked is seen all the same. Polling for
// room first would not do: a pipe with one partly filled page never reports room, though
// a write still fits.
class WriteAlarm
{
public:
    WriteAlarm()
    {
        struct sigaction action
        {
        };
        action.sa_handler = onAlarm;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART
        ::sigaction(SIGALRM, &action, &m_oldAction);
        const itimerval every {{0, StopPollMs * 1000}, {0, StopPollMs * 1000}};
        ::setitimer(ITIMER_REAL, &every, &m_oldTimer);
    }
    ~WriteAlarm()
    {
        ::setitimer(ITIMER_REAL, &m_oldTimer, nullptr);
        ::sigaction(SIGALRM, &m_oldAction, nullptr);
    }
    WriteAlarm(const WriteAlarm &) = delete;
    WriteAlarm &operator=(const WriteAlarm &) = delete;

private:
    struct sigaction m_oldAction
    {
    };
    itimerval m_oldTimer {};
};

IoOutcome failure(int error)
{
    IoOutcome o;
    o.ok = false;
    o.error = systemError(error);
    return o;
}

IoOutcome stoppedOutcome()
{
    IoOutcome o;
    o.ok = false;
    o.stopped = true;
    return o;
}

bool isStopped(const StopCheck &stopped)
{
    return stopped && stopped();
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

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

mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

IoOutcome writeAll(int fd, const QByteArray &bytes, const StopCheck &stopped)
{
    std::optional<WriteAlarm> alarm;
    if (stopped)
        alarm.emplace();
    qint64 done = 0;
    while (done < bytes.size()) {
        if (isStopped(stopped))
            return stoppedOutcome();
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A descriptor someone made non-blocking: wait for room, looking at the stop.
            if (errno == EAGAIN) {
                pollfd p {fd, POLLOUT, 0};
                ::poll(&p, 1, StopPollMs);
                continue;
            }
            return failure(errno);
        }
        done += n;
    }
    return IoOutcome();
}

ReadOutcome readBounded(const QString &path, qint64 limit, const StopCheck &stopped)
{
    ReadOutcome r;
    const bool standardInput = path == QLatin1String("-");
    // Not waiting for a FIFO's writer here: that wait is the poll's, which sees a stop.
    const int fd = standardInput
        ? STDIN_FILENO
        : ::open(encoded(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        static_cast<IoOutcome &>(r) = failure(errno);
        return r;
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0) {
        static_cast<IoOutcome &>(r) = failure(errno);
    } else if (S_ISDIR(info.st_mode)) {
        static_cast<IoOutcome &>(r) = failure(EISDIR);
    } else if (S_ISREG(info.st_mode) && info.st_size > limit) {
        r.ok = false;
        r.tooLarge = true;
    } else {
        char buffer[16384];
        for (;;) {
            if (isStopped(stopped)) {
                static_cast<IoOutcome &>(r) = stoppedOutcome();
                break;
            }
            pollfd p {fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, StopPollMs);
            if (ready < 0 && errno != EINTR) {
                static_cast<IoOutcome &>(r) = failure(errno);
                break;
            }
            // A FIFO that no writer has opened yet shows nothing: keep waiting.
            if (ready <= 0)
                continue;
            const qint64 room = limit + 1 - r.bytes.size();
            const ssize_t n = ::read(fd, buffer, size_t(std::min<qint64>(room, sizeof buffer)));
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                static_cast<IoOutcome &>(r) = failure(errno);
                break;
            }
            if (n == 0)
                break;
            r.bytes.append(buffer, int(n));
            if (r.bytes.size() > limit) {
                r.ok = false;
                r.tooLarge = true;
                break;
            }
        }
    }
    if (!standardInput)
        ::close(fd);
    if (!r.ok)
        r.bytes.clear();
    return r;
}

SaveTarget checkSaveTarget(const QString &path, bool force)
{
    SaveTarget t;
    t.path = path;
    t.realPath = path;
    const QByteArray name = encoded(path);
    struct stat link
    {
    };
    if (::lstat(name.constData(), &link) != 0) {
        if (errno != ENOENT)
            t.error = QStringLiteral("cannot save to %1: %2").arg(path, systemError(errno));
        return t; // absent: a new file
    }
    if (::stat(name.constData(), &t.info) != 0) {
        t.error = errno == ENOENT
            ? QStringLiteral("%1 is a link to nothing; give the file it should name").arg(path)
            : QStringLiteral("cannot save to %1: %2").arg(path, systemError(errno));
        return t;
    }
    t.exists = true;
    if (!S_ISREG(t.info.st_mode)) {
        t.error = QStringLiteral("%1 is %2; config files are saved only as regular files")
                      .arg(path, kindOf(t.info.st_mode));
        return t;
    }
    if (S_ISLNK(link.st_mode)) {
        char *real = ::realpath(name.constData(), nullptr);
        if (!real) {
            t.error = QStringLiteral("cannot follow %1: %2").arg(path, systemError(errno));
            return t;
        }
        t.realPath = QFile::decodeName(real);
        std::free(real);
    }
    // As the mode shows it, for root too: root could replace anything, but a file made
    // read-only is kept so on purpose.
    const bool writable = ::geteuid() == 0
        ? (t.info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0
        : ::faccessat(AT_FDCWD, encoded(t.realPath).constData(), W_OK, AT_EACCESS) == 0;
    if (!writable && !force)
        t.error = QStringLiteral("%1 is not writable (mode %2); give --force to replace it")
                      .arg(path)
                      .arg(t.info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return t;
}

AtomicSave::~AtomicSave()
{
    discard();
}

void AtomicSave::discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_tempPath.isEmpty())
        ::unlink(encoded(m_tempPath).constData());
    m_tempPath.clear();
}

bool AtomicSave::begin(const SaveTarget &target, QString &error)
{
    discard();
    m_target = target;
    const QFileInfo real(target.realPath);
    QByteArray name
        = encoded(real.path() + QStringLiteral("/.") + real.fileName() + QStringLiteral(".XXXXXX"));
    m_fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (m_fd < 0) {
        error = QStringLiteral("cannot make a file in %1: %2").arg(real.path(), systemError(errno));
        return false;
    }
    m_tempPath = QFile::decodeName(name);
    const mode_t mode = target.exists ? (target.info.st_mode & 07777) : (0666 & ~currentUmask());
    if (::fchmod(m_fd, mode) != 0) {
        error = QStringLiteral("cannot set the mode of %1: %2").arg(m_tempPath, systemError(errno));
        discard();
        return false;
    }
    // The owner where this user may set it, else at least the group.
    if (target.exists && (target.info.st_uid != ::geteuid() || target.info.st_gid != ::getegid())
        && ::fchown(m_fd, target.info.st_uid, target.info.st_gid) != 0
        && ::fchown(m_fd, uid_t(-1), target.info.st_gid) != 0) {
        // Not this user's to give: the new file is this user's, as any new file would be.
    }
    return true;
}

bool AtomicSave::commit(const QByteArray &bytes, const StopCheck &stopped, QString &error)
{
    if (m_fd < 0) {
        error = QStringLiteral("nothing to commit");
        return false;
    }
    const auto fail = [&](const QString &step, int code) {
        error = QStringLiteral("%1: %2").arg(step, systemError(code));
        discard();
        return false;
    };
    const IoOutcome written = writeAll(m_fd, bytes, stopped);
    if (written.stopped) {
        error = QStringLiteral("stopped");
        discard();
        return false;
    }
    if (!written.ok) {
        error = written.error;
        discard();
        return false;
    }
    if (::fsync(m_fd) != 0)
        return fail(QStringLiteral("cannot sync"), errno);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        return fail(QStringLiteral("cannot close"), errno);
    if (::rename(encoded(m_tempPath).constData(), encoded(m_target.realPath).constData()) != 0)
        return fail(QStringLiteral("cannot rename"), errno);
    m_tempPath.clear();
    // The rename itself on disk.
    const int dir = ::open(encoded(QFileInfo(m_target.realPath).path()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) {
        const int code = errno;
        if (dir >= 0)
            ::close(dir);
        error = QStringLiteral("saved, but its folder could not be synced: %1")
                    .arg(systemError(code));
        return false;
    }
    ::close(dir);
    return true;
}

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
    const QByteArray name = encoded(path);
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

FdDevice::FdDevice(int fd, StopCheck stopped) : m_fd(fd), m_stop(std::move(stopped))
{
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 FdDevice::readData(char *, qint64)
{
    return -1;
}

qint64 FdDevice::writeData(const char *data, qint64 size)
{
    const IoOutcome o = writeAll(m_fd, QByteArray::fromRawData(data, int(size)), m_stop);
    if (o.ok)
        return size;
    m_stopped = o.stopped;
    setErrorString(o.stopped ? QStringLiteral("stopped") : o.error);
    return -1;
}

} // namespace Cli

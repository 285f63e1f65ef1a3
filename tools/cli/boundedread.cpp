/*
 * Reads a file, a FIFO or standard input into memory up to a limit, while staying able to stop.
 * Directories and oversized regular files are refused by fstat before any read; the rest goes
 * through a loop of stop check, poll and read.
 */
#include "tools/cli/boundedread.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Cli {

ReadOutcome readBounded(const QString &path, qint64 limit, const StopCheck &stopped)
{
    ReadOutcome r;
    const bool standardInput = path == QLatin1String("-");
    // Not waiting for a FIFO's writer here: that wait is the poll's, which sees a stop.
    const int fd = standardInput
        ? STDIN_FILENO
        : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        static_cast<IoOutcome &>(r) = IoOutcome::failure(errno);
        return r;
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0) {
        static_cast<IoOutcome &>(r) = IoOutcome::failure(errno);
    } else if (S_ISDIR(info.st_mode)) {
        // Opening a directory for reading succeeds, so it has to be turned away here.
        static_cast<IoOutcome &>(r) = IoOutcome::failure(EISDIR);
    } else if (S_ISREG(info.st_mode) && info.st_size > limit) {
        r.ok = false;
        r.tooLarge = true;
    } else {
        char buffer[16384];
        for (;;) {
            if (isStopped(stopped)) {
                static_cast<IoOutcome &>(r) = IoOutcome::stop();
                break;
            }
            pollfd p {fd, POLLIN, 0};
            // The time limit brings the loop back to the stop check even when no data comes.
            const int ready = ::poll(&p, 1, StopPollMs);
            if (ready < 0 && errno != EINTR) {
                static_cast<IoOutcome &>(r) = IoOutcome::failure(errno);
                break;
            }
            // A FIFO that no writer has opened yet shows nothing: keep waiting.
            if (ready <= 0)
                continue;
            // One byte over the limit is asked for, to tell a full input from one too large: with
            // a limit of 65536, byte 65537 proves the excess. Room is at least 1 here, so a read
            // of 0 means the end.
            const qint64 room = limit + 1 - r.bytes.size();
            const ssize_t n = ::read(fd, buffer, size_t(std::min<qint64>(room, sizeof buffer)));
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                static_cast<IoOutcome &>(r) = IoOutcome::failure(errno);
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
    // A failed read hands over no partial data.
    if (!r.ok)
        r.bytes.clear();
    return r;
}

} // namespace Cli

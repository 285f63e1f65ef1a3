#pragma once

// The user's files and streams, read and written with the care of a tool that is trusted
// with backups and logs: every write checked, a short or failed one said with its reason;
// reads bounded; no call that can wait (a FIFO without a peer, a pipe that never ends, a
// full pipe) waits past a stop request; a saved file replaced whole or not at all.

#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/stat.h>

namespace Cli {

// True once the caller wants the wait given up.
using StopCheck = std::function<bool()>;

// How long a wait goes before it looks at the stop request again.
constexpr int StopPollMs = 100;
// A configuration file larger than this is no configuration.
constexpr qint64 MaxConfigBytes = 64 * 1024;

struct IoOutcome
{
    bool ok = true;
    bool stopped = false; // given up for a stop request
    QString error; // the system's reason when not ok and not stopped
};

// Writes all of `bytes` to `fd`, waiting for room (a full pipe, a slow FIFO) but never past
// a stop request (with one: a periodic SIGALRM interrupts a write that blocks). EPIPE is a
// failure: the process gets it only when SIGPIPE is ignored.
IoOutcome writeAll(int fd, const QByteArray &bytes, const StopCheck &stopped);

struct ReadOutcome : IoOutcome
{
    QByteArray bytes;
    bool tooLarge = false; // more than the limit; nothing past it was read
};

// At most `limit` bytes of `path` ("-": standard input). A regular file larger than the
// limit is refused before reading; a stream is read until its end or one byte past the
// limit. Opening a FIFO does not wait for a writer; waiting for its data ends on a stop.
ReadOutcome readBounded(const QString &path, qint64 limit, const StopCheck &stopped);

// The checks of a file before it is replaced, made before the board is asked.
struct SaveTarget
{
    QString path; // as given
    QString realPath; // after following links; where the new file goes
    bool exists = false;
    struct stat info
    {
    }; // of the file replaced
    QString error; // not empty: refuse (exit 2)
};

// `force`: replace a regular file whose mode denies writing.
SaveTarget checkSaveTarget(const QString &path, bool force);

// A file written beside its target and renamed over it once its bytes are on disk: a failure
// at any step leaves the old file exactly as it was.
class AtomicSave
{
public:
    AtomicSave() = default;
    AtomicSave(const AtomicSave &) = delete;
    AtomicSave &operator=(const AtomicSave &) = delete;
    ~AtomicSave(); // removes a temporary that was not committed

    // Creates the temporary in the target's folder; false with `error` set.
    bool begin(const SaveTarget &target, QString &error);
    // Writes, syncs and renames; false with `error` set and the temporary removed.
    bool commit(const QByteArray &bytes, const StopCheck &stopped, QString &error);
    void discard();

private:
    SaveTarget m_target;
    QString m_tempPath;
    int m_fd = -1;
};

// What the start of a log to be continued says.
enum class LogStart {
    Empty, // nothing yet: write the header
    Continue, // the header and whole rows
    ContinueAfterCut, // the header, but the last line is not complete: start on a new line
    Foreign, // something else: leave it alone
};

// `head`: the first bytes of the file (at least the header's length and one byte more when
// the file has them); `lastByte`: its last byte (0 when empty).
LogStart judgeLogStart(const QByteArray &head, qint64 size, char lastByte,
                       const QByteArray &header);

// A log file opened for appending rows. Only a regular file is read (to judge its start);
// a FIFO is waited for until a reader comes or a stop, a device is written as it is.
class LogFile
{
public:
    LogFile() = default;
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;
    ~LogFile();

    enum class Opened {
        Ok,
        Foreign, // not a log of these columns: left alone
        Failed, // cannot be opened
        WriteFailed, // opened, but the header or the line break did not go in
        Stopped,
    };
    // Opens `path` and writes the header when the log is new; `error` says why not.
    Opened open(const QString &path, const QByteArray &header, const StopCheck &stopped,
                QString &error);
    bool isOpen() const { return m_fd >= 0; }
    // One row, whole or not at all: a regular file cut by a failed write is truncated back
    // to its last whole row.
    IoOutcome writeRow(const QByteArray &row, const StopCheck &stopped);

private:
    int m_fd = -1;
    bool m_regular = false;
};

// The system's text for an errno value.
QString systemError(int error);

} // namespace Cli

#include <QIODevice>

namespace Cli {

// A descriptor (standard output or error) as a device for QTextStream: each write goes out
// whole through writeAll, or fails with the system's reason, or gives up on a stop.
class FdDevice : public QIODevice
{
public:
    FdDevice(int fd, StopCheck stopped);
    bool isSequential() const override { return true; }
    bool wasStopped() const { return m_stopped; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    int m_fd;
    StopCheck m_stop;
    bool m_stopped = false;
};

} // namespace Cli

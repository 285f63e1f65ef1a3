#pragma once

// A log that rows are appended to, continued only when it starts as a log of these columns.

#include "tools/cli/fdwrite.h"

#include <QByteArray>
#include <QString>

namespace Cli {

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

} // namespace Cli

#pragma once

// The station's report: one JSON object per line, appended, each on disk (fsync) before the
// board's line is said. A line cut by a kill in the middle of a write is cut back when the
// file is opened again, so the file holds whole lines only; a file that does not read as a
// report is never opened for writing. The file is named again before each line: one moved
// away (rotated) is left to whoever took it, and the line goes to a new file of that name.

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <sys/types.h>

namespace Cli {

class StationReport
{
public:
    StationReport() = default;
    ~StationReport();
    StationReport(const StationReport &) = delete;
    StationReport &operator=(const StationReport &) = delete;

    // Looked at, nothing changed: a regular file (after following a link) whose lines read
    // as a report's, or no file yet in a folder that can take one. false: `error` says why.
    bool check(const QString &path, QString *error);
    // After check: made if absent; `note` is set when an incomplete last line was cut back.
    bool open(QString *error, QString *note);
    bool isOpen() const { return m_fd >= 0; }
    // The file the name gives now, opened (and cut back, and counted) if it is another one
    // than the open one; `note` as for open.
    bool follow(QString *error, QString *note);
    // 1 + the lines of the open file from this station for this board (its serial number,
    // else its scanned one), as the report tally tells boards apart.
    int attemptFor(const QString &station, const QString &board) const;
    // One line, whole, and on disk; false with `error` when it could not be.
    bool append(const QJsonObject &record, QString *error);
    void close();

private:
    bool cutBack(QString *error, QString *note);
    bool countAttempts(QString *error);
    void countLine(const QByteArray &line);

    int m_fd = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    QString m_path;
    QHash<QString, int> m_lines; // by station and board
};

} // namespace Cli

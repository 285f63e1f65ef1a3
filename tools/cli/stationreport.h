#pragma once

// The station's report: one JSON object per line, appended, each on disk (fsync) before the
// board's line is said. A line cut by a kill in the middle of a write is cut back when the
// file is opened again, so the file holds whole lines only; a file that does not read as a
// report is never opened for writing.

#include <QJsonObject>
#include <QString>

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
    // One line, whole, and on disk; false with `error` when it could not be.
    bool append(const QJsonObject &record, QString *error);
    void close();

private:
    int m_fd = -1;
    QString m_path;
};

} // namespace Cli

#pragma once

// The station's record: one JSON object per line, appended, each on disk (fsync) before the
// next board is counted as done. A line cut by a kill in the middle of a write is cut back
// when the file is opened again, so the file holds whole lines only.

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

    // A regular file (after following a link) or nothing yet; made if absent. `note` is
    // set when an incomplete last line was cut back. false: `error` says why.
    bool open(const QString &path, QString *error, QString *note);
    bool isOpen() const { return m_fd >= 0; }
    // One line, whole, and on disk; false with `error` when it could not be.
    bool append(const QJsonObject &record, QString *error);
    void close();

private:
    int m_fd = -1;
    QString m_path;
};

} // namespace Cli

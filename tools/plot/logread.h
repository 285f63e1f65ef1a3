#pragma once

// Status rows read back from the logs of `tessamo-cli watch`: CSV and JSON lines in any
// mix, a header wherever it stands. Pure functions: text in, rows and complaints out.

#include "link/wire/linkframe.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <array>
#include <memory>
#include <optional>

namespace Plot {

struct Row
{
    qint64 ms = 0; // since the epoch, UTC
    int cells = 0;
    std::array<double, LinkFrame::MaxCells> cellV {};
    double currentA = 0;
    double stateOfCharge = 0; // %
    double temperatureC = 0;
};

// A line that is not a row; its file and 1-based line number.
struct Skipped
{
    QString file;
    int line = 0;
    QString reason;
};

struct LogRows
{
    QVector<Row> rows;
    QVector<Skipped> skipped;
};

// ISO 8601 with or without milliseconds; without an offset it is local time.
std::optional<qint64> parseTime(const QString &text);

// One log read a line at a time, so that a log of any length costs no more than its
// longest line: the header in force and the line's number go from one line to the next.
class LogReader
{
public:
    explicit LogReader(const QString &file);
    // A line without its end; `cut`: it was longer than the caller reads and is only its
    // start. True with `row` filled for a row; false for a blank line or a header, or with
    // `skipped` filled (its reason not empty) for a line that is neither.
    bool read(const QByteArray &line, bool cut, Row &row, Skipped &skipped);

    struct Columns; // where the header in force has each quantity

private:
    QString m_file;
    int m_number = 0;
    std::shared_ptr<Columns> m_columns;
};

// Adds the rows of one log's text, in the order they stand.
void readLog(const QByteArray &text, const QString &file, LogRows &into);

// Whether `ms` lies from `from` to `to`, both included; an empty bound does not limit.
bool within(qint64 ms, std::optional<qint64> from, std::optional<qint64> to);

// "FILE:LINE: reason".
QString describe(const Skipped &skipped);

} // namespace Plot

/*
 * Writes a status record as labelled text, as a JSON object or as a CSV row. All three walk the
 * rows of the status table, so a field added there shows up in each without a change here, and the
 * order of rows sets the order of text lines and CSV values. Cell voltage is the one field with
 * several values, and each form spreads it in its own way. Logged forms carry a local time stamp
 * with its UTC offset.
 */
#include "record/statusformat.h"

#include "link/wire/statustable.h"

#include <QJsonArray>

#include <cstdlib>

namespace Record {

using Status = StatusTable::Field;

namespace {

// The colon is joined on before padding, so it stays next to the label: "port:" is filled up to 20
// characters and the value starts after one more space. A longer label isn't cut; it pushes its
// value to the right.
QString labelLine(const QString &label, const QString &value)
{
    return QStringLiteral("%1 %2\n").arg(label + QLatin1Char(':'), -20).arg(value);
}

} // namespace

QString utcOffset(const QDateTime &when)
{
    // The offset is the one in force at that moment, so times in summer and winter can differ. The
    // sign is taken from the offset itself and the digits from its absolute value: -12600 seconds
    // are 210 minutes, written "-03:30".
    const int offset = when.toLocalTime().offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString isoTime(const QDateTime &when)
{
    // Qt writes "Z" for an offset of zero and nothing for local time: the offset is ours.
    return when.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + utcOffset(when);
}

QString statusText(const LinkFrame::StatusRecord &s, const QString &port)
{
    QString text = port.isEmpty() ? QString() : labelLine(QStringLiteral("port"), port);
    for (const StatusTable::Row &r : StatusTable::rows()) {
        // A carried cell has a line of its own; with none carried, the field has no line at all.
        const int count = r.field == Status::CellVoltage ? StatusTable::carriedCells(s) : 1;
        for (int cell = 0; cell < count; ++cell)
            text += labelLine(
                StatusTable::title(r.field, cell),
                StatusTable::displayText(r.field, StatusTable::wireValue(s, r.field, cell)));
    }
    return text;
}

QJsonObject statusJson(const LinkFrame::StatusRecord &s)
{
    QJsonObject object;
    for (const StatusTable::Row &r : StatusTable::rows()) {
        const QString key = QString::fromUtf8(r.jsonKey);
        if (r.field != Status::CellVoltage) {
            object.insert(key,
                          StatusTable::loggedValue(r.field, StatusTable::wireValue(s, r.field)));
            continue;
        }
        // Holds the carried cells alone, so its length varies with the board; with none, the key
        // is still there with an empty array.
        QJsonArray cells;
        for (int cell = 0; cell < StatusTable::carriedCells(s); ++cell)
            cells.append(
                StatusTable::loggedValue(r.field, StatusTable::wireValue(s, r.field, cell)));
        object.insert(key, cells);
    }
    return object;
}

QJsonObject statusJson(const QDateTime &when, const LinkFrame::StatusRecord &status)
{
    QJsonObject object = statusJson(status);
    object.insert(timeKey(), isoTime(when));
    return object;
}

// Shared by the JSON line and the CSV header, so both logs name the time alike.
QString timeKey()
{
    return QStringLiteral("time");
}

// Has to match csvRow column for column: the time first, then the table's fields.
QStringList csvHeader()
{
    return QStringList {timeKey()} + StatusTable::csvKeys();
}

QString csvRow(const QDateTime &when, const LinkFrame::StatusRecord &s)
{
    // Numbers and a time stamp only: nothing that would need quoting. Cells that do not
    // travel leave their columns empty.
    QStringList row {isoTime(when)};
    for (const StatusTable::Row &r : StatusTable::rows()) {
        // The column count is fixed whatever the board carries, so rows of different boards fit
        // one header: with six columns and four cells carried, the last two are empty.
        const int columns = r.field == Status::CellVoltage ? LinkFrame::MaxCells : 1;
        for (int cell = 0; cell < columns; ++cell) {
            const bool carried
                = r.field != Status::CellVoltage || cell < StatusTable::carriedCells(s);
            row << (carried
                        ? StatusTable::loggedText(r.field, StatusTable::wireValue(s, r.field, cell))
                        : QString());
        }
    }
    // No line ending is added, unlike the lines of statusText.
    return row.join(QLatin1Char(','));
}

} // namespace Record

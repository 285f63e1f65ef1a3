/*
 * Turns log lines, CSV or JSON, into checked rows. A line goes through LogReader::read, which
 * picks the format from its first character. Both formats end in the same intermediate Fields,
 * which makeRow checks and scales into a Row. Failure travels as text: an empty string means
 * success, anything else becomes the reason in Skipped. The reader keeps the header in force and
 * the line count between calls, so the lines of one log must reach one reader in file order.
 */
#include "tools/plot/logread.h"

#include "link/process/jsonkeys.h"
#include "link/wire/statustable.h"
#include "record/statusformat.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace Plot {

namespace {

using StatusTable::Field;

// What a board can report at all: the values the record's members hold, the current and the
// temperature either way from zero.
const double HighestMv = StatusTable::wireRange(Field::CellVoltage).high;
// The low end is the negative one; its sign is turned because makeRow compares absolute values
// with it.
const double LargestMa = -double(StatusTable::wireRange(Field::Current).low);
const double LargestDegC
    = StatusTable::baseValue(Field::Temperature, -StatusTable::wireRange(Field::Temperature).low);

QString jsonKeyOf(Field field)
{
    return QLatin1String(StatusTable::row(field).jsonKey);
}

// The numbers of one row by quantity, before their checks; either format fills it.
struct Fields
{
    QString time;
    // Kept as a double so that a count such as 12.5 can be refused rather than cut to 12.
    std::optional<double> cells;
    std::array<std::optional<double>, LinkFrame::MaxCells> cellMv {};
    std::optional<double> currentMa;
    std::optional<double> stateOfCharge;
    std::optional<double> temperatureC;
};

// Empty when the row is valid, else why not.
QString makeRow(const Fields &f, Row &row)
{
    const auto when = parseTime(f.time);
    if (!when)
        return QStringLiteral("time \"%1\" is not ISO 8601").arg(f.time);
    // The row is filled as the checks pass, so after a refusal it may be half written and must not
    // be used.
    row.ms = *when;
    // The upper bound also keeps the loops below inside the cell arrays.
    if (!f.cells || *f.cells != std::floor(*f.cells) || *f.cells < 1
        || *f.cells > LinkFrame::MaxCells)
        return QStringLiteral("%1 is not a cell count from 1 to %2")
            .arg(StatusTable::csvKey(Field::Cells))
            .arg(LinkFrame::MaxCells);
    row.cells = int(*f.cells);
    // Only the first `cells` voltages are needed: with a count of 4, an empty fifth column does no
    // harm.
    for (int i = 0; i < row.cells; ++i) {
        const auto &mv = f.cellMv[size_t(i)];
        if (!mv || *mv < 0 || *mv > HighestMv)
            return QStringLiteral("no voltage for cell %1").arg(i + 1);
        row.cellV[size_t(i)] = *mv * StatusTable::loggedToBase(Field::CellVoltage);
    }
    if (!f.currentMa || std::abs(*f.currentMa) > LargestMa)
        return QStringLiteral("no valid %1").arg(StatusTable::csvKey(Field::Current));
    row.currentA = *f.currentMa * StatusTable::loggedToBase(Field::Current);
    if (!f.stateOfCharge || *f.stateOfCharge < 0 || *f.stateOfCharge > 100)
        return QStringLiteral("no %1 from 0 to 100").arg(StatusTable::csvKey(Field::StateOfCharge));
    row.stateOfCharge = *f.stateOfCharge * StatusTable::loggedToBase(Field::StateOfCharge);
    if (!f.temperatureC || std::abs(*f.temperatureC) > LargestDegC)
        return QStringLiteral("no valid %1").arg(StatusTable::csvKey(Field::Temperature));
    row.temperatureC = *f.temperatureC * StatusTable::loggedToBase(Field::Temperature);
    return QString();
}

std::optional<double> number(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A missing key, a null or a number in quotes gives no value.
std::optional<double> number(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

} // namespace

// The column of each quantity under the header in force; -1 where it has none.
struct LogReader::Columns
{
    int count = 0;
    int time = -1;
    int cells = -1;
    std::array<int, LinkFrame::MaxCells> cellMv {};
    int current = -1;
    int stateOfCharge = -1;
    int temperature = -1;
    QString missing; // the first key a header lacks; empty when it is usable
};

namespace {

using Columns = LogReader::Columns;

// Keys must match exactly, but their order is free.
Columns columnsOf(const QStringList &header)
{
    Columns c;
    c.count = header.size();
    const auto find = [&](const QString &key) {
        const int at = header.indexOf(key);
        // Only the first missing key is kept, so the order of the calls below decides which one a
        // complaint names.
        if (at < 0 && c.missing.isEmpty())
            c.missing = key;
        return at;
    };
    c.time = find(Record::timeKey());
    c.cells = find(StatusTable::csvKey(Field::Cells));
    c.current = find(StatusTable::csvKey(Field::Current));
    c.stateOfCharge = find(StatusTable::csvKey(Field::StateOfCharge));
    c.temperature = find(StatusTable::csvKey(Field::Temperature));
    // Looked up without `find`: a header with fewer cell columns stays usable, and makeRow refuses
    // a row that counts more cells than it has voltages.
    for (int i = 0; i < LinkFrame::MaxCells; ++i)
        c.cellMv[size_t(i)] = header.indexOf(StatusTable::csvKey(Field::CellVoltage, i));
    return c;
}

// A plain split without quoting rules. Empty fields stay, so the count can be compared with the
// header's.
QStringList csvFields(const QString &line)
{
    QStringList fields = line.split(QLatin1Char(','));
    for (QString &field : fields)
        field = field.trimmed();
    return fields;
}

QString readCsv(const QStringList &fields, const Columns &c, Row &row)
{
    // Must come first: a missing key leaves its column at -1, which is no index for `at`.
    if (!c.missing.isEmpty())
        return QStringLiteral("the header above has no %1").arg(c.missing);
    // Equal counts put every column found in the header within this line's fields.
    if (fields.size() != c.count)
        return QStringLiteral("%1 fields where the header has %2").arg(fields.size()).arg(c.count);
    Fields f;
    f.time = fields.at(c.time);
    f.cells = number(fields.at(c.cells));
    for (int i = 0; i < LinkFrame::MaxCells; ++i)
        if (c.cellMv[size_t(i)] >= 0)
            f.cellMv[size_t(i)] = number(fields.at(c.cellMv[size_t(i)]));
    f.currentMa = number(fields.at(c.current));
    f.stateOfCharge = number(fields.at(c.stateOfCharge));
    f.temperatureC = number(fields.at(c.temperature));
    return makeRow(f, row);
}

QString readJson(const QByteArray &line, Row &row)
{
    QJsonObject o;
    if (const QString why = JsonKeys::readObjectLine(line, o); !why.isEmpty())
        return why;
    Fields f;
    // A value that is not a string becomes an empty one, which parseTime refuses.
    f.time = o.value(Record::timeKey()).toString();
    f.cells = number(o.value(jsonKeyOf(Field::Cells)));
    const QJsonArray cells = o.value(jsonKeyOf(Field::CellVoltage)).toArray();
    // Entries past MaxCells are ignored, as the array has no room for them.
    for (int i = 0; i < std::min<int>(cells.size(), LinkFrame::MaxCells); ++i)
        f.cellMv[size_t(i)] = number(cells.at(i));
    f.currentMa = number(o.value(jsonKeyOf(Field::Current)));
    f.stateOfCharge = number(o.value(jsonKeyOf(Field::StateOfCharge)));
    f.temperatureC = number(o.value(jsonKeyOf(Field::Temperature)));
    return makeRow(f, row);
}

} // namespace

std::optional<qint64> parseTime(const QString &text)
{
    const QDateTime when = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!when.isValid())
        return std::nullopt;
    // An offset is taken into account: 14:03+02:00 gives the same number as 12:03Z.
    return when.toMSecsSinceEpoch();
}

LogReader::LogReader(const QString &file)
    : m_file(file)
    ,
    // A CSV log cut from the middle of a longer one has no header: watch's own columns.
    m_columns(std::make_shared<Columns>(columnsOf(Record::csvHeader())))
{ }

bool LogReader::read(const QByteArray &text, bool cut, Row &row, Skipped &skipped)
{
    // Blank, cut and header lines count too, so the number matches the line in the file.
    ++m_number;
    skipped = Skipped {m_file, m_number, QString()};
    const QByteArray line = text.trimmed();
    if (cut) {
        // The untrimmed size is the caller's limit: 65536 when main cuts the line.
        skipped.reason = QStringLiteral("longer than %1 bytes").arg(text.size());
        return false;
    }
    if (line.isEmpty())
        return false;
    if (line.startsWith('{')) {
        skipped.reason = readJson(line, row);
    } else {
        const QStringList fields = csvFields(QString::fromUtf8(line));
        // A header is known by its first field alone. It replaces the columns even when unusable,
        // so the CSV rows below it are refused until the next header; JSON rows are not affected.
        if (fields.first() == Record::timeKey()) {
            *m_columns = columnsOf(fields);
            if (m_columns->missing.isEmpty())
                return false;
            skipped.reason = QStringLiteral("a header without %1").arg(m_columns->missing);
        } else {
            skipped.reason = readCsv(fields, *m_columns, row);
        }
    }
    return skipped.reason.isEmpty();
}

void readLog(const QByteArray &text, const QString &file, LogRows &into)
{
    LogReader reader(file);
    int start = 0;
    while (start < text.size()) {
        int end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        Row row;
        Skipped skipped;
        if (reader.read(text.mid(start, end - start), false, row, skipped))
            into.rows.append(row);
        else if (!skipped.reason.isEmpty())
            into.skipped.append(skipped);
        // Steps over the newline. Text ending in one yields no extra blank line: for "a\n" the
        // start becomes 2, the size, and the loop ends.
        start = end + 1;
    }
}

bool within(qint64 ms, std::optional<qint64> from, std::optional<qint64> to)
{
    return (!from || ms >= *from) && (!to || ms <= *to);
}

QString describe(const Skipped &skipped)
{
    return QStringLiteral("%1:%2: %3").arg(skipped.file).arg(skipped.line).arg(skipped.reason);
}

} // namespace Plot

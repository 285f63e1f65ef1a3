/*
 * Turns a JSON text into a status record and a configuration record, starting from copies of the
 * base records and overwriting what the given keys name. parse() checks the text in stages
 * (repeated keys, syntax, top-level shape), then reads the config part and last the status part;
 * the first problem ends the work with a message and leaves ok false. Both parts send their
 * numbers through scaledNumber(), which accepts a figure only if it becomes the wire's integer
 * without loss. After a failure the records may already hold some of the new values, so they count
 * only when ok is true.
 */
#include "board/figures.h"

#include "link/process/jsonkeys.h"
#include "link/wire/paramtable.h"
#include "link/wire/statustable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <limits>
#include <numeric>

namespace Figures {

namespace {

using Status = StatusTable::Field;

// Inclusive bounds, compared with a number after scaling.
struct Range
{
    int low;
    int high;
};

constexpr Range u8Range {0, 0xFF};
constexpr Range u16Range {0, 0xFFFF};
constexpr Range s16Range {-0x8000, 0x7FFF};

// A number that is a whole multiple of 1/scale and whose scaled value fits the range.
bool scaledNumber(const QJsonValue &value, int scale, Range range, int *out)
{
    if (!value.isDouble())
        return false;
    // With scale 10, 25.3 becomes 253 give or take a rounding error and passes, while 25.35
    // becomes 253.5 and is refused. The small tolerance is needed because most tenths have no
    // exact binary form. On refusal `out` stays as it was.
    const double scaled = value.toDouble() * scale;
    const double rounded = std::round(scaled);
    if (std::abs(scaled - rounded) > 1e-6 || rounded < range.low || rounded > range.high)
        return false;
    *out = int(rounded);
    return true;
}

QString rangeWords(int scale, Range range)
{
    if (scale == 1)
        return QStringLiteral("a whole number from %1 to %2").arg(range.low).arg(range.high);
    // The bounds are divided back to what a user types: -32768 to 32767 at scale 10 reads as
    // -3276.8 to 3276.7.
    return QStringLiteral("a number in tenths from %1 to %2")
        .arg(range.low / double(scale))
        .arg(range.high / double(scale));
}

// Applies a status object to the record it was given. It holds references, so the object, the
// record and the error text must outlive it.
class StatusReader
{
public:
    StatusReader(const QJsonObject &object, LinkFrame::StatusRecord &record, QString &error)
        : m_object(object), m_record(record), m_error(error)
    { }

    bool read()
    {
        // Every key is checked before any value is stored, so an unknown key leaves the record
        // untouched.
        for (auto it = m_object.begin(); it != m_object.end(); ++it) {
            if (!StatusTable::findJsonKey(it.key()))
                return fail(QStringLiteral("status: unknown key \"%1\"").arg(it.key()));
        }
        int cells = m_record.cellCount;
        // The count has to be known first, since it decides how long a list of voltages must be.
        // The cells come before the other fields because readCells() overwrites the totals, and a
        // total given in the object must win over the sum.
        if (!field(Status::Cells, &cells) || !readCells(cells))
            return false;
        // The fixed fields after the cells, in the table's order.
        for (const StatusTable::Row &row : StatusTable::rows()) {
            if (row.field == Status::Cells || row.field == Status::CellVoltage)
                continue;
            // Starts from the present value, so a key left out writes back what was there.
            int wire = StatusTable::wireValue(m_record, row.field);
            if (!field(row.field, &wire))
                return false;
            StatusTable::setWireValue(m_record, row.field, wire);
        }
        return true;
    }

private:
    bool fail(const QString &text)
    {
        m_error = text;
        return false;
    }

    // The value under the field's key, as the JSON outputs carry it, into `wire`; a key
    // left out leaves it as it is.
    bool field(Status field, int *wire)
    {
        const StatusTable::Row &row = StatusTable::row(field);
        const QString key = QString::fromUtf8(row.jsonKey);
        if (!m_object.contains(key))
            return true;
        const int scale = StatusTable::wirePerLogged(field);
        const StatusTable::WireRange wires = StatusTable::wireRange(field);
        const Range range {wires.low, wires.high};
        if (!scaledNumber(m_object.value(key), scale, range, wire))
            return fail(QStringLiteral("status: %1 wants %2").arg(key, rangeWords(scale, range)));
        return true;
    }

    // Settles the cell count and the voltages together. With neither key given nothing changes,
    // the totals included; with only a count the voltages are kept or extended; with only a list
    // its length becomes the count; with both they must agree.
    bool readCells(int cells)
    {
        const QString key = QString::fromUtf8(StatusTable::row(Status::CellVoltage).jsonKey);
        const bool countGiven
            = m_object.contains(QString::fromUtf8(StatusTable::row(Status::Cells).jsonKey));
        if (!m_object.contains(key)) {
            if (!countGiven)
                return true;
            // More cells than the base had: the new ones read as its last.
            const int had = std::min<int>(m_record.cellCount, LinkFrame::MaxCells);
            // A base of 4 cells and a count of 6 give the two new cells the voltage of the fourth.
            // A base without cells gives 0.
            const quint16 last = had > 0 ? m_record.cellMv[size_t(had - 1)] : 0;
            for (int i = had; i < std::min(cells, LinkFrame::MaxCells); ++i)
                m_record.cellMv[size_t(i)] = last;
            m_record.cellCount = quint8(cells);
            followTotals();
            return true;
        }
        const QJsonValue value = m_object.value(key);
        if (!value.isArray())
            return fail(QStringLiteral("status: %1 wants a list of millivolts").arg(key));
        const QJsonArray list = value.toArray();
        // Should the count exceed MaxCells, the list must have exactly MaxCells values, as the
        // record has room for no more.
        const int shown = countGiven ? std::min(cells, LinkFrame::MaxCells) : list.size();
        if (list.size() > LinkFrame::MaxCells || list.size() != shown)
            return fail(QStringLiteral("status: %1 has %2 values for %3 cells")
                            .arg(key)
                            .arg(list.size())
                            .arg(countGiven ? cells : list.size()));
        // Cleared first, so that no voltage of the base lingers behind the end of a shorter list.
        m_record.cellMv.fill(0);
        for (int i = 0; i < list.size(); ++i) {
            int mv = 0;
            if (!scaledNumber(list.at(i), 1, u16Range, &mv))
                return fail(QStringLiteral("status: %1[%2] wants %3")
                                .arg(key)
                                .arg(i)
                                .arg(rangeWords(1, u16Range)));
            m_record.cellMv[size_t(i)] = quint16(mv);
        }
        m_record.cellCount = quint8(countGiven ? cells : list.size());
        followTotals();
        return true;
    }

    // Given figures stand; the totals are what a board would add up from the cells.
    void followTotals()
    {
        const int shown = std::min<int>(m_record.cellCount, LinkFrame::MaxCells);
        const int sum
            = std::accumulate(m_record.cellMv.begin(), m_record.cellMv.begin() + shown, 0);
        // Capped to what 16 bits hold: six cells of 12000 mV add up to 72000 and read as 65535.
        const quint16 total = quint16(std::min(sum, 0xFFFF));
        m_record.totalMv = total;
        m_record.packMv = total;
    }

    const QJsonObject &m_object;
    LinkFrame::StatusRecord &m_record;
    QString &m_error;
};

bool readConfig(const QJsonObject &object, ParamTable::ConfigRecord &record, QString &error)
{
    // Each key is stored as soon as it passes, so an error in a later key leaves the earlier ones
    // already in the record.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const ParamTable::Parameter *p = ParamTable::findKey(it.key());
        if (!p) {
            error = QStringLiteral("config: unknown key \"%1\"").arg(it.key());
            return false;
        }
        const bool tenths = p->scale == ParamTable::Scale::Tenths;
        const bool isSigned = tenths; // the temperature limits are the record's signed fields
        // One-byte fields are taken as unsigned. Of the wider ones, those in tenths run from
        // -32768 to 32767 and the others from 0 to 65535.
        const Range wireRange = p->width == 1 ? u8Range : isSigned ? s16Range : u16Range;
        int wire = 0;
        bool ok = false;
        if (tenths) {
            ok = scaledNumber(it.value(), 10, wireRange, &wire);
        } else {
            // These wide bounds only keep the typed number well inside an int; the field's real
            // limits are applied to the wire value below.
            int typed = 0;
            ok = scaledNumber(
                it.value(), 1,
                {std::numeric_limits<int>::min() / 4, std::numeric_limits<int>::max() / 4}, &typed);
            if (ok) {
                // Converting back must give the typed number again, so a figure that the wire form
                // would alter is refused instead of being rounded. That is why a field carried in
                // halves takes even numbers only.
                wire = ParamTable::toWire(p->field, typed);
                ok = wire >= wireRange.low && wire <= wireRange.high
                    && ParamTable::fromWire(p->field, wire) == typed;
            }
        }
        if (!ok) {
            error = QStringLiteral("config: %1 wants a value the board can carry (%2)")
                        .arg(it.key(),
                             tenths ? rangeWords(10, wireRange)
                                 : p->scale == ParamTable::Scale::Halves
                                 ? QStringLiteral("an even number from 0 to %1")
                                       .arg(ParamTable::fromWire(p->field, wireRange.high))
                                 : rangeWords(1, wireRange));
            return false;
        }
        ParamTable::setWireValue(record, p->field, wire);
    }
    return true;
}

} // namespace

Result parse(const QByteArray &json, const LinkFrame::StatusRecord &baseStatus,
             const ParamTable::ConfigRecord &baseConfig)
{
    Result result;
    result.status = baseStatus;
    result.config = baseConfig;
    // Before the parser, which would keep one of the two values.
    if (const auto twice = JsonKeys::firstRepeated(json)) {
        result.error = QStringLiteral("the key \"%1\" is given twice").arg(*twice);
        return result;
    }
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        result.error = QStringLiteral("not JSON: %1 at byte %2")
                           .arg(parseError.errorString())
                           .arg(parseError.offset);
        return result;
    }
    if (!document.isObject()) {
        result.error = QStringLiteral("wants an object {\"status\": {...}, \"config\": {...}}");
        return result;
    }
    const QJsonObject top = document.object();
    for (auto it = top.begin(); it != top.end(); ++it) {
        if (it.key() != QLatin1String("status") && it.key() != QLatin1String("config")) {
            result.error = QStringLiteral("unknown key \"%1\"").arg(it.key());
            return result;
        }
        if (!it.value().isObject()) {
            result.error = QStringLiteral("%1 wants an object").arg(it.key());
            return result;
        }
    }
    result.hasStatus = top.contains(QStringLiteral("status"));
    result.hasConfig = top.contains(QStringLiteral("config"));
    // A part that was not given turns into an empty object here; it has no keys to apply, so the
    // base record passes through unchanged.
    if (!readConfig(top.value(QStringLiteral("config")).toObject(), result.config, result.error))
        return result;
    const QJsonObject status = top.value(QStringLiteral("status")).toObject();
    // Goes by the presence of the key, so a count equal to the base's still counts as given.
    result.givesCycles = status.contains(QStringLiteral("cycles"));
    if (!StatusReader(status, result.status, result.error).read())
        return result;
    result.ok = true;
    return result;
}

} // namespace Figures

/*
 * Answers questions about status fields from one table and reads or writes a field in a record
 * without the caller knowing its member. Both the table and the switch in withMember grow out of
 * the list in statusfields.h. wireValue, setWireValue and wireRange each pass withMember a small
 * visitor, which receives the member in its own type. The unit and text functions need no record:
 * they take a plain wire number and look up the field's row.
 */
#include "link/wire/statustable.h"

#include <algorithm>
#include <limits>
#include <type_traits>

namespace StatusTable {

namespace {

// clang-format off
#define TESSAMO_STATUS_ROW(name, member, type, travel, jsonKey, csvKey, title, label, wireUnit, \
                           unit, wirePerUnit, precision, logged) \
    {Field::name, jsonKey, csvKey, title, label, wireUnit, unit, wirePerUnit, precision, \
     Logged::logged},
// clang-format on
const std::array<Row, FieldCount> Rows {{TESSAMO_STATUS_FIELDS(TESSAMO_STATUS_ROW)}};
#undef TESSAMO_STATUS_ROW

// A member as it is; of the cell voltages the one cell, if there is such a cell.
template<class Member, class Visit>
void visitMember(Member &member, int, Visit visit)
{
    // The cell number has no name here because a plain member has only one value to visit.
    visit(member);
}

// This overload is more specialised than the one above, so the array goes cell by cell rather than
// as a whole.
template<class Visit>
void visitMember(LinkFrame::CellVoltages &cells, int cell, Visit visit)
{
    if (cell >= 0 && cell < LinkFrame::MaxCells)
        visit(cells[size_t(cell)]);
}

// The const twin is needed for read-only records: without it the general template would take the
// whole array, which a visitor for numbers cannot use.
template<class Visit>
void visitMember(const LinkFrame::CellVoltages &cells, int cell, Visit visit)
{
    if (cell >= 0 && cell < LinkFrame::MaxCells)
        visit(cells[size_t(cell)]);
}

// Hands the record's member of a field to `visit`; a cell that is not there is not visited.
template<class Record, class Visit>
void withMember(Record &r, Field field, int cell, Visit visit)
{
    // Each case is compiled with the same visitor, so a visitor has to accept every member type;
    // that is why the callers pass lambdas with an auto parameter.
    switch (field) {
#define TESSAMO_STATUS_CASE(name, member, ...) \
    case Field::name: \
        return visitMember(r.member, cell, visit);
        TESSAMO_STATUS_FIELDS(TESSAMO_STATUS_CASE)
#undef TESSAMO_STATUS_CASE
    }
}

// Fills the cell's number into a pattern; other names come back as they are.
QString named(const char *pattern, Field field, int cell)
{
    // Only the cell voltages have a %1 to fill, and QString::arg warns when there is none. Cell 0
    // turns "cell%1_mv" into "cell1_mv".
    const QString text = QString::fromUtf8(pattern);
    return field == Field::CellVoltage ? text.arg(cell + 1) : text;
}

// printf's rounding, as the window has always shown its labels.
QString fixed(double value, int precision)
{
    return QString::asprintf("%.*f", precision, value);
}

} // namespace

const std::array<Row, FieldCount> &rows()
{
    return Rows;
}

const Row &row(Field field)
{
    // The enum value serves as the index, which holds because the enum and Rows are expanded from
    // the same list in the same order.
    return Rows[size_t(field)];
}

const Row *findJsonKey(const QString &key)
{
    for (const Row &r : Rows) {
        if (key == QLatin1String(r.jsonKey))
            return &r;
    }
    return nullptr;
}

int carriedCells(const LinkFrame::StatusRecord &record)
{
    return std::min<int>(record.cellCount, LinkFrame::MaxCells);
}

int wireValue(const LinkFrame::StatusRecord &r, Field field, int cell)
{
    // Stays 0 when the cell lies outside the array. A cell inside the array but past the record's
    // count is still read, so callers that want only travelled cells go by carriedCells.
    int value = 0;
    withMember(r, field, cell, [&value](const auto &member) { value = member; });
    return value;
}

// A number outside wireRange(field) does not survive the cast: 70000 written to totalMv is stored
// as 4464. A cell outside the array leaves the record as it was.
void setWireValue(LinkFrame::StatusRecord &r, Field field, int wire, int cell)
{
    // Cast to the member's own type, as the record carries it.
    withMember(r, field, cell,
               [wire](auto &member) { member = std::remove_reference_t<decltype(member)>(wire); });
}

WireRange wireRange(Field field)
{
    WireRange range {0, 0};
    // Only the member types of this record matter, its values are not read. Cell 0 is asked for so
    // that the cell voltages are visited too; a qint16 member such as currentMa gives -32768 to
    // 32767.
    const LinkFrame::StatusRecord types;
    withMember(types, field, 0, [&range](const auto &member) {
        using T = std::decay_t<decltype(member)>;
        range = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max()};
    });
    return range;
}

double baseValue(Field field, int wire)
{
    // A division, not a multiplication by the scale: 255 / 10.0 is 25.5 exactly.
    return wire / double(row(field).wirePerUnit);
}

double scale(Field field)
{
    return 1.0 / row(field).wirePerUnit;
}

QString displayText(Field field, int wire)
{
    const Row &r = row(field);
    return fixed(baseValue(field, wire), r.precision) + QString::fromUtf8(r.unit);
}

QString quantityText(Field field, double wire)
{
    const Row &r = row(field);
    const QString number = fixed(wire / r.wirePerUnit, r.precision);
    // An empty unit is tested by its first character, so counts get no trailing space.
    return *r.unit ? number + QLatin1Char(' ') + QString::fromUtf8(r.unit) : number;
}

QString loggedText(Field field, int wire)
{
    if (row(field).logged == Logged::WireValue)
        return QString::number(wire);
    return fixed(baseValue(field, wire), row(field).precision);
}

QJsonValue loggedValue(Field field, int wire)
{
    // Carried as a number, so a temperature of -20 on the wire becomes -2 here, while loggedText
    // keeps the decimal and gives "-2.0".
    return loggedNumber(field, wire);
}

double loggedNumber(Field field, int wire)
{
    return row(field).logged == Logged::WireValue ? wire : baseValue(field, wire);
}

QString loggedUnit(Field field)
{
    const Row &r = row(field);
    return QString::fromUtf8(r.logged == Logged::WireValue ? r.wireUnit : r.unit);
}

int wirePerLogged(Field field)
{
    const Row &r = row(field);
    return r.logged == Logged::WireValue ? 1 : r.wirePerUnit;
}

double loggedToBase(Field field)
{
    // For a voltage this is 1 / 1000, as millivolts are logged; for the temperature it is 10 / 10,
    // as degrees are logged already.
    return double(wirePerLogged(field)) / row(field).wirePerUnit;
}

QString csvKey(Field field, int cell)
{
    return named(row(field).csvKey, field, cell);
}

QString title(Field field, int cell)
{
    return named(row(field).title, field, cell);
}

QString label(Field field, int cell)
{
    return named(row(field).label, field, cell);
}

QStringList csvKeys()
{
    QStringList keys;
    for (const Row &r : Rows) {
        // The cells take MaxCells columns whatever a record carries, so the columns do not shift
        // between boards with different cell counts.
        const int count = r.field == Field::CellVoltage ? LinkFrame::MaxCells : 1;
        for (int cell = 0; cell < count; ++cell)
            keys << csvKey(r.field, cell);
    }
    return keys;
}

} // namespace StatusTable

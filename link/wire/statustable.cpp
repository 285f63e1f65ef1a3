#include "link/wire/statustable.h"

#include <algorithm>
#include <limits>
#include <type_traits>

namespace StatusTable {

namespace {

// clang-format off
const std::array<Row, FieldCount> Rows {{
    // field                     JSON key                  CSV key / pattern         text title / pattern    window label            wire    base  per   dec  keyed
    {Field::Cells,             "cells",                  "cells",                  "cells",                "cellNumlabel",         "",     "",   1,    0, Keyed::Wire},
    {Field::CellVoltage,       "cell_voltages_mv",       "cell%1_mv",              "cell %1",              "cellVol%1label",       "mV",   "V",  1000, 3, Keyed::Wire},
    {Field::TotalVoltage,      "total_voltage_mv",       "total_voltage_mv",       "total voltage",        "totalVollabel",        "mV",   "V",  1000, 3, Keyed::Wire},
    {Field::PackVoltage,       "pack_voltage_mv",        "pack_voltage_mv",        "pack voltage",         "packVollabel",         "mV",   "V",  1000, 3, Keyed::Wire},
    {Field::Current,           "current_ma",             "current_ma",             "current",              "realCurlabel",         "mA",   "A",  1000, 3, Keyed::Wire},
    {Field::ActualCapacity,    "actual_capacity_mah",    "actual_capacity_mah",    "actual capacity",      "realCapcitylabel",     "mAh",  "Ah", 1000, 3, Keyed::Wire},
    {Field::RemainingCapacity, "remaining_capacity_mah", "remaining_capacity_mah", "remaining capacity",   "remainCapcitylabel",   "mAh",  "Ah", 1000, 3, Keyed::Wire},
    {Field::Cycles,            "cycles",                 "cycles",                 "cycles",               "cycleCntlabel",        "",     "",   1,    0, Keyed::Wire},
    {Field::StateOfCharge,     "state_of_charge_percent","state_of_charge_percent","state of charge",      "powerPercentlabel",    "%",    "%",  1,    0, Keyed::Wire},
    {Field::Temperature,       "temperature_c",          "temperature_c",          "temperature",          "batTemplabel",         "0.1 °C", "°C", 10, 1, Keyed::Base},
}};
// clang-format on

// Hands the record's member of a field to `visit`; a cell that is not there is not visited.
template<class Record, class Visit>
void withMember(Record &r, Field field, int cell, Visit visit)
{
    switch (field) {
    case Field::Cells:
        return visit(r.cellCount);
    case Field::CellVoltage:
        if (cell >= 0 && cell < LinkFrame::MaxCells)
            visit(r.cellMv[size_t(cell)]);
        return;
    case Field::TotalVoltage:
        return visit(r.totalMv);
    case Field::PackVoltage:
        return visit(r.packMv);
    case Field::Current:
        return visit(r.currentMa);
    case Field::ActualCapacity:
        return visit(r.actualCapacityMah);
    case Field::RemainingCapacity:
        return visit(r.remainingCapacityMah);
    case Field::Cycles:
        return visit(r.cycleCount);
    case Field::StateOfCharge:
        return visit(r.stateOfCharge);
    case Field::Temperature:
        return visit(r.temperatureDeci);
    }
}

// Fills the cell's number into a pattern; other names come back as they are.
QString named(const char *pattern, Field field, int cell)
{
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
    int value = 0;
    withMember(r, field, cell, [&value](const auto &member) { value = member; });
    return value;
}

void setWireValue(LinkFrame::StatusRecord &r, Field field, int wire, int cell)
{
    // Cast to the member's own type, as the record carries it.
    withMember(r, field, cell,
               [wire](auto &member) { member = std::remove_reference_t<decltype(member)>(wire); });
}

WireRange wireRange(Field field)
{
    WireRange range {0, 0};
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
    return *r.unit ? number + QLatin1Char(' ') + QString::fromUtf8(r.unit) : number;
}

QString keyedText(Field field, int wire)
{
    if (row(field).keyed == Keyed::Wire)
        return QString::number(wire);
    return fixed(baseValue(field, wire), row(field).precision);
}

QJsonValue keyedValue(Field field, int wire)
{
    if (row(field).keyed == Keyed::Wire)
        return wire;
    return baseValue(field, wire);
}

QString keyedUnit(Field field)
{
    const Row &r = row(field);
    return QString::fromUtf8(r.keyed == Keyed::Wire ? r.wireUnit : r.unit);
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
        const int count = r.field == Field::CellVoltage ? LinkFrame::MaxCells : 1;
        for (int cell = 0; cell < count; ++cell)
            keys << csvKey(r.field, cell);
    }
    return keys;
}

} // namespace StatusTable

/*
 * Each step goes through one table whose rows sit in checking order, so an enum value serves as
 * the index into both the rows and the fixed limits. judge() takes typed values, checks them in
 * typed units, scales them and stores them in a record. acceptsWire() goes the other way, scaling
 * the limits to wire units and testing a finished record against them. Both get their ranges from
 * limit(), which needs a battery type for the over-voltage threshold, so the battery-type row has
 * to come before that one.
 */
#include "link/paramtable.h"

namespace ParamTable {

namespace {

// clang-format off
constexpr std::array<Parameter, FieldCount> table = {{
    {Field::BatteryType,    "battery_type",        "batTypeBox",         6,  1, Scale::Same},
    {Field::Cells,          "cells",               "cellNumBox",         7,  1, Scale::Same},
    {Field::Cycles,         "cycles",              "cycleCntEdit",       8,  2, Scale::Same},
    {Field::TempUpper,      "temp_upper_c",        "tempUpEdit",         10, 2, Scale::Tenths},
    {Field::TempLower,      "temp_lower_c",        "tempDownEdit",       12, 2, Scale::Tenths},
    {Field::DesignCapacity, "design_capacity_mah", "designCapEdit",      14, 2, Scale::Halves},
    {Field::ChargeMax,      "charge_max_ma",       "chargeMaxEdit",      16, 2, Scale::Halves},
    {Field::DischargeMax,   "discharge_max_ma",    "disChargeMaxEdit",   18, 2, Scale::Halves},
    {Field::ChargeCutoff,   "charge_cutoff_ma",    "chargeShutdownEdit", 20, 2, Scale::Halves},
    {Field::UnderVoltage,   "under_voltage_mv",    "lowVoltageEdit",     22, 2, Scale::Same},
    {Field::OverVoltage,    "over_voltage_mv",     "OverVoltageEdit",    24, 2, Scale::Same},
}};

// Typed units; the over-voltage threshold has one range per battery type.
constexpr std::array<Limit, FieldCount - 1> fixedLimits = {{
    {1,    2,     "错误：电池类型未知"},
    {1,    6,     "错误：串数设置超限"},
    {0,    5000,  "错误：循环次数设置超限"},
    {55,   75,    "错误：温度上限设置超限"},
    {-40,  0,     "错误：温度下限设置超限"},
    {0,    62000, "错误：设计容量范围设置超限"},
    {100,  50000, "错误：充电最大电流设置超限"},
    {100,  50000, "错误：放电最大电流设置超限"},
    {0,    5000,  "错误：充电截止电流设置超限"},
    {2000, 3200,  "错误：欠压保护值设置超限"},
}};
constexpr Limit ternaryOverVoltage {4000, 4450, "错误：三元锂过压保护值设置超限"};
constexpr Limit ironPhosphateOverVoltage {3500, 3750, "错误：磷酸铁锂过压保护值设置超限"};
// clang-format on

constexpr int index(Field field)
{
    return int(field);
}

// Checks the last row only. The rows of the fixed limits carry no field name, so a change of order
// has to be made alike in the enum, the table and those limits.
static_assert(table[index(Field::OverVoltage)].field == Field::OverVoltage,
              "the table is indexed by field");

} // namespace

const std::array<Parameter, FieldCount> &parameters()
{
    return table;
}

const Parameter &parameter(Field field)
{
    return table[size_t(index(field))];
}

// An exact, case-sensitive match. The pointer leads into the constant table, so it stays valid and
// the caller does not own it.
const Parameter *findKey(const QString &key)
{
    for (const Parameter &p : table) {
        if (key == QLatin1String(p.key))
            return &p;
    }
    return nullptr;
}

std::optional<Limit> limit(Field field, quint8 batteryType)
{
    if (field != Field::OverVoltage)
        return fixedLimits[size_t(index(field))];
    if (batteryType == 1)
        return ternaryOverVoltage;
    if (batteryType == 2)
        return ironPhosphateOverVoltage;
    return std::nullopt;
}

// Halving drops an odd unit: 101 mA travels as 50 and comes back from fromWire() as 100. Tenths
// survive the round trip: -40 travels as -400 and comes back as -40.
int toWire(Field field, int typed)
{
    switch (parameter(field).scale) {
    case Scale::Same:
        return typed;
    case Scale::Tenths:
        return typed * 10;
    case Scale::Halves:
        return typed / 2;
    }
    return typed;
}

int fromWire(Field field, int wire)
{
    switch (parameter(field).scale) {
    case Scale::Same:
        return wire;
    case Scale::Tenths:
        return wire / 10;
    case Scale::Halves:
        return wire * 2;
    }
    return wire;
}

int wireValue(const LinkFrame::ConfigRecord &r, Field field)
{
    switch (field) {
    case Field::BatteryType:
        return r.batteryType;
    case Field::Cells:
        return r.cellCount;
    case Field::Cycles:
        return r.cycleCount;
    case Field::TempUpper:
        return r.tempUpperDeci;
    case Field::TempLower:
        return r.tempLowerDeci;
    case Field::DesignCapacity:
        return r.designCapacity2mAh;
    case Field::ChargeMax:
        return r.chargeMax2mA;
    case Field::DischargeMax:
        return r.dischargeMax2mA;
    case Field::ChargeCutoff:
        return r.chargeCutoff2mA;
    case Field::UnderVoltage:
        return r.underVoltageMv;
    case Field::OverVoltage:
        return r.overVoltageMv;
    }
    // Reached only by a value outside the enum. With no default in the switch, a compiler that
    // warns about unhandled enum values can point here when a field is added.
    return 0;
}

void setWireValue(LinkFrame::ConfigRecord &r, Field field, int wire)
{
    // The tool's integer arithmetic: the low bits of the value, two's complement.
    const auto u8 = quint8(wire);
    // Too large a value wraps: 70000 cycles are stored as 4464. judge() tests the typed number
    // instead, so the wrapped one cannot slip through as valid.
    const auto u16 = quint16(wire);
    // Brings back the sign of the temperatures: -400 becomes 65136 as unsigned and -400 again
    // here.
    const auto s16 = qint16(u16);
    switch (field) {
    case Field::BatteryType:
        r.batteryType = u8;
        break;
    case Field::Cells:
        r.cellCount = u8;
        break;
    case Field::Cycles:
        r.cycleCount = u16;
        break;
    case Field::TempUpper:
        r.tempUpperDeci = s16;
        break;
    case Field::TempLower:
        r.tempLowerDeci = s16;
        break;
    case Field::DesignCapacity:
        r.designCapacity2mAh = u16;
        break;
    case Field::ChargeMax:
        r.chargeMax2mA = u16;
        break;
    case Field::DischargeMax:
        r.dischargeMax2mA = u16;
        break;
    case Field::ChargeCutoff:
        r.chargeCutoff2mA = u16;
        break;
    case Field::UnderVoltage:
        r.underVoltageMv = u16;
        break;
    case Field::OverVoltage:
        r.overVoltageMv = u16;
        break;
    }
}

// `batteryType` is the type in force before this input. With type 1 in force and 3 typed, the
// battery-type check fails, the type stays 1 and the over-voltage value is held to 4000 to 4450,
// while the record still stores the typed 3.
Judgement judge(const std::array<Input, FieldCount> &inputs, quint8 batteryType)
{
    Judgement j;
    j.batteryType = batteryType;
    for (const Parameter &p : table) {
        const Input &input = inputs[size_t(index(p.field))];
        const std::optional<Limit> range = limit(p.field, j.batteryType);
        // No range counts as a pass, even for text that is not a number. With a range, such text
        // fails whatever `value` holds.
        const bool passed
            = !range || (input.isNumber && input.value >= range->low && input.value <= range->high);
        if (!passed)
            j.failed.append(p.field);
        else if (p.field == Field::BatteryType)
            j.batteryType = quint8(input.value);
        setWireValue(j.record, p.field, toWire(p.field, input.value));
    }
    return j;
}

// Scaling keeps order, so scaled ends bound the scaled values: 100 to 50000 mA becomes 50 to
// 25000. It is slightly wider than judge(): a typed 50001 fails there, but its wire value 25000
// passes here.
bool acceptsWire(const LinkFrame::ConfigRecord &record)
{
    for (const Parameter &p : table) {
        const std::optional<Limit> range = limit(p.field, record.batteryType);
        // Unlike judge(), a missing range refuses the record: a battery type other than 1 or 2 has
        // no place on the wire.
        if (!range)
            return false;
        const int wire = wireValue(record, p.field);
        if (wire < toWire(p.field, range->low) || wire > toWire(p.field, range->high))
            return false;
    }
    return true;
}

} // namespace ParamTable

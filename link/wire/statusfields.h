#pragma once

// The fields of a status answer, one row each, in the order they travel: the codec builds
// the record's members, its equality and its walk over the wire from these rows, the status
// table its names, units and precisions. A new field is one row here.

// How a field travels.
//   Count: one byte, the cells in series as the board says
//   Cells: two bytes for each of min(count, 6) cells
//   Word:  two bytes, big-endian; signedness follows the member
//
// A row gives: the field, its record member and that member's type, how it travels, the JSON
// key (the cell voltages share one array), the CSV key and the text output's title (for the
// cells a pattern: %1 is the cell's number from 1), the object name of the window's value
// label (a pattern for the cells), the wire unit ("" for counts), the base unit shown after
// the value, the wire units in one base unit, the decimals shown in the base unit and whether
// the JSON and CSV outputs carry the wire value or the base value.
// clang-format off
#define TESSAMO_STATUS_FIELDS(ROW) \
    ROW(Cells,             cellCount,            quint8,       Count, "cells",                   "cells",                   "cells",              "cellNumlabel",       "",       "",   1,    0, WireValue) \
    ROW(CellVoltage,       cellMv,               CellVoltages, Cells, "cell_voltages_mv",        "cell%1_mv",               "cell %1",            "cellVol%1label",     "mV",     "V",  1000, 3, WireValue) \
    ROW(TotalVoltage,      totalMv,              quint16,      Word,  "total_voltage_mv",        "total_voltage_mv",        "total voltage",      "totalVollabel",      "mV",     "V",  1000, 3, WireValue) \
    ROW(PackVoltage,       packMv,               quint16,      Word,  "pack_voltage_mv",         "pack_voltage_mv",         "pack voltage",       "packVollabel",       "mV",     "V",  1000, 3, WireValue) \
    ROW(Current,           currentMa,            qint16,       Word,  "current_ma",              "current_ma",              "current",            "realCurlabel",       "mA",     "A",  1000, 3, WireValue) \
    ROW(ActualCapacity,    actualCapacityMah,    quint16,      Word,  "actual_capacity_mah",     "actual_capacity_mah",     "actual capacity",    "realCapcitylabel",   "mAh",    "Ah", 1000, 3, WireValue) \
    ROW(RemainingCapacity, remainingCapacityMah, quint16,      Word,  "remaining_capacity_mah",  "remaining_capacity_mah",  "remaining capacity", "remainCapcitylabel", "mAh",    "Ah", 1000, 3, WireValue) \
    ROW(Cycles,            cycleCount,           quint16,      Word,  "cycles",                  "cycles",                  "cycles",             "cycleCntlabel",      "",       "",   1,    0, WireValue) \
    ROW(StateOfCharge,     stateOfCharge,        quint16,      Word,  "state_of_charge_percent", "state_of_charge_percent", "state of charge",    "powerPercentlabel",  "%",      "%",  1,    0, WireValue) \
    ROW(Temperature,       temperatureDeci,      qint16,       Word,  "temperature_c",           "temperature_c",           "temperature",        "batTemplabel",       "0.1 °C", "°C", 10,   1, BaseValue)
// clang-format on

namespace StatusTable {

#define TESSAMO_STATUS_NAME(name, ...) name,
enum class Field { TESSAMO_STATUS_FIELDS(TESSAMO_STATUS_NAME) };
#undef TESSAMO_STATUS_NAME

#define TESSAMO_STATUS_ONE(...) +1
constexpr int FieldCount = 0 TESSAMO_STATUS_FIELDS(TESSAMO_STATUS_ONE);
#undef TESSAMO_STATUS_ONE

enum class Travel { Count, Cells, Word };

// What the JSON and CSV outputs carry for a field.
enum class Logged {
    WireValue, // a whole number in the wire unit
    BaseValue, // the base value, with the display precision
};

} // namespace StatusTable

#pragma once

// The eleven configuration parameters of the module: the record that carries them, where
// each travels in it, how the value a person types becomes the value on the wire, the
// range the tool accepts and the message when it does not. The window, the command-line
// companion and the simulated module all judge a configuration through this table, so a
// range lives here only. The codec frames the record's bytes; it includes this table, never
// the other way round.

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

#include <array>
#include <optional>

namespace ParamTable {

// The battery chemistries the module knows, as their code travels.
enum class BatteryType : quint8 {
    Unknown = 0,
    TernaryLithium = 1,
    IronPhosphate = 2,
};

constexpr quint8 code(BatteryType type)
{
    return quint8(type);
}

// Any code other than 1 or 2 is a chemistry the module does not know.
constexpr BatteryType batteryTypeOf(quint8 code)
{
    return code == quint8(BatteryType::TernaryLithium) ? BatteryType::TernaryLithium
        : code == quint8(BatteryType::IronPhosphate)   ? BatteryType::IronPhosphate
                                                       : BatteryType::Unknown;
}

// Configuration record in wire units: the bytes after the frame's header of ConfigWrite
// and ConfigResponse.
struct ConfigRecord
{
    quint8 batteryType = 0; // a BatteryType code
    quint8 cellCount = 0; // cells in series
    quint16 cycleCount = 0;
    qint16 tempUpperDeci = 0; // 0.1 degC
    qint16 tempLowerDeci = 0; // 0.1 degC
    quint16 designCapacity2mAh = 0; // units of 2 mAh
    quint16 chargeMax2mA = 0; // units of 2 mA
    quint16 dischargeMax2mA = 0;
    quint16 chargeCutoff2mA = 0;
    quint16 underVoltageMv = 0;
    quint16 overVoltageMv = 0;

    bool operator==(const ConfigRecord &o) const;
    bool operator!=(const ConfigRecord &o) const { return !(*this == o); }
};

// How a typed value becomes the wire value.
enum class Scale {
    Same, // as typed
    Tenths, // typed in whole units, travels in tenths (x 10)
    Halves, // typed in units, travels in units of 2 (halved, truncated toward zero)
};

struct Limit
{
    int low; // both ends accepted, in typed units
    int high;
    const char *message; // what the window logs when a value is outside
};

// A parameter's accepted range: fixed, or the one of the battery type in force.
struct Range
{
    constexpr Range(int low, int high, const char *message) : fixed {low, high, message} { }
    static constexpr Range ofBatteryType()
    {
        Range r(0, 0, nullptr);
        r.byBatteryType = true;
        return r;
    }

    Limit fixed;
    bool byBatteryType = false;
};

// The parameters, one row each, in the order the checks run and the fields travel. A row
// gives: the field's name, its record member, the command-line and file key, the object
// name of the window's editor, its first byte within the record, its width in bytes
// (big-endian; signedness follows the member), its scale and its range in typed units.
// A new parameter is one row here and its member in ConfigRecord.
// clang-format off
#define TESSAMO_CONFIG_PARAMETERS(ROW) \
    ROW(BatteryType,    batteryType,        "battery_type",        "batTypeBox",          0, 1, Same, \
        Range(code(BatteryType::TernaryLithium), code(BatteryType::IronPhosphate), "错误：电池类型未知")) \
    ROW(Cells,          cellCount,          "cells",               "cellNumBox",          1, 1, Same, \
        Range(1,    6,     "错误：串数设置超限")) \
    ROW(Cycles,         cycleCount,         "cycles",              "cycleCntEdit",        2, 2, Same, \
        Range(0,    5000,  "错误：循环次数设置超限")) \
    ROW(TempUpper,      tempUpperDeci,      "temp_upper_c",        "tempUpEdit",          4, 2, Tenths, \
        Range(55,   75,    "错误：温度上限设置超限")) \
    ROW(TempLower,      tempLowerDeci,      "temp_lower_c",        "tempDownEdit",        6, 2, Tenths, \
        Range(-40,  0,     "错误：温度下限设置超限")) \
    ROW(DesignCapacity, designCapacity2mAh, "design_capacity_mah", "designCapEdit",       8, 2, Halves, \
        Range(0,    62000, "错误：设计容量范围设置超限")) \
    ROW(ChargeMax,      chargeMax2mA,       "charge_max_ma",       "chargeMaxEdit",      10, 2, Halves, \
        Range(100,  50000, "错误：充电最大电流设置超限")) \
    ROW(DischargeMax,   dischargeMax2mA,    "discharge_max_ma",    "disChargeMaxEdit",   12, 2, Halves, \
        Range(100,  50000, "错误：放电最大电流设置超限")) \
    ROW(ChargeCutoff,   chargeCutoff2mA,    "charge_cutoff_ma",    "chargeShutdownEdit", 14, 2, Halves, \
        Range(0,    5000,  "错误：充电截止电流设置超限")) \
    ROW(UnderVoltage,   underVoltageMv,     "under_voltage_mv",    "lowVoltageEdit",     16, 2, Same, \
        Range(2000, 3200,  "错误：欠压保护值设置超限")) \
    ROW(OverVoltage,    overVoltageMv,      "over_voltage_mv",     "OverVoltageEdit",    18, 2, Same, \
        Range::ofBatteryType())
// clang-format on

#define TESSAMO_PARAMETER_NAME(name, ...) name,
enum class Field { TESSAMO_CONFIG_PARAMETERS(TESSAMO_PARAMETER_NAME) };
#undef TESSAMO_PARAMETER_NAME

#define TESSAMO_PARAMETER_ONE(...) +1
constexpr int FieldCount = 0 TESSAMO_CONFIG_PARAMETERS(TESSAMO_PARAMETER_ONE);
#undef TESSAMO_PARAMETER_ONE

// Bytes of the record, from its first byte to the end of its last field.
constexpr int RecordLength = 20;

struct Parameter
{
    Field field;
    const char *key; // command-line and file key
    const char *editor; // object name of the window's editor
    int offset; // first byte within the record
    int width; // bytes, big-endian; the signed fields are the record's qint16 ones
    Scale scale;
    Range range;
};

const std::array<Parameter, FieldCount> &parameters();
const Parameter &parameter(Field field);
const Parameter *findKey(const QString &key);

// The over-voltage range of a chemistry; none for an unknown one.
std::optional<Limit> overVoltageLimit(BatteryType type);

// The accepted range of a field. Only the over-voltage threshold depends on the battery
// type: for a type the module does not know it is not checked at all.
std::optional<Limit> limit(Field field, quint8 batteryType);

// Typed value to wire value and back, with the tool's integer arithmetic. Wire values are
// returned before the cast to the field's width, so a caller can see one that overflows.
int toWire(Field field, int typed);
int fromWire(Field field, int wire);

int wireValue(const ConfigRecord &record, Field field);
void setWireValue(ConfigRecord &record, Field field, int wire);

// The record's bytes as they travel, and back. Bytes missing from `bytes` read as zero.
QByteArray encodeRecord(const ConfigRecord &record);
ConfigRecord decodeRecord(const QByteArray &bytes);

// One typed value: a number, or text that is not one.
struct Input
{
    bool isNumber = true;
    int value = 0;
};

struct Judgement
{
    ConfigRecord record; // every value stored, whether it passed or not
    QList<Field> failed; // in checking order
    quint8 batteryType = 0; // after the battery-type check
    bool passed() const { return failed.isEmpty(); }
};

// The eleven checks in order; all of them run. A passing battery-type check changes the
// battery type, and the over-voltage check uses the type as it is after that.
Judgement judge(const std::array<Input, FieldCount> &inputs, quint8 batteryType);

// A wire value inside its field's range with `batteryType` in force; true where no range
// applies (the over-voltage of an unknown chemistry).
bool wireWithin(Field field, int wire, quint8 batteryType);

// Would the tool have sent this record? The simulated module refuses what this refuses.
bool acceptsWire(const ConfigRecord &record);

} // namespace ParamTable

// For signals and test tables that carry it.
Q_DECLARE_METATYPE(ParamTable::ConfigRecord)

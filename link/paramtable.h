#pragma once

// The eleven configuration parameters of the module: where each travels in the frame, how
// the value a person types becomes the value on the wire, the range the tool accepts and
// the message when it does not. The window, the command-line companion and the simulated
// module all judge a configuration through this table, so a range lives here only.

#include "link/linkframe.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace ParamTable {

// In the order the checks run and the fields travel.
enum class Field {
    BatteryType,
    Cells,
    Cycles,
    TempUpper,
    TempLower,
    DesignCapacity,
    ChargeMax,
    DischargeMax,
    ChargeCutoff,
    UnderVoltage,
    OverVoltage,
};
constexpr int FieldCount = 11;

// How a typed value becomes the wire value.
enum class Scale {
    Same, // as typed
    Tenths, // typed in whole units, travels in tenths (x 10)
    Halves, // typed in units, travels in units of 2 (halved, truncated toward zero)
};

struct Parameter
{
    Field field;
    const char *key; // command-line and file key
    const char *editor; // object name of the window's editor
    int offset; // first byte in ConfigWrite and ConfigResponse
    int width; // bytes, big-endian; the signed fields are the record's qint16 ones
    Scale scale;
};

const std::array<Parameter, FieldCount> &parameters();
const Parameter &parameter(Field field);
const Parameter *findKey(const QString &key);

struct Limit
{
    int low; // both ends accepted, in typed units
    int high;
    const char *message; // what the window logs when a value is outside
};

// The accepted range of a field. Only the over-voltage threshold depends on the battery
// type: for a type other than 1 or 2 it is not checked at all.
std::optional<Limit> limit(Field field, quint8 batteryType);

// Typed value to wire value and back, with the tool's integer arithmetic. Wire values are
// returned before the cast to the field's width, so a caller can see one that overflows.
int toWire(Field field, int typed);
int fromWire(Field field, int wire);

int wireValue(const LinkFrame::ConfigRecord &record, Field field);
void setWireValue(LinkFrame::ConfigRecord &record, Field field, int wire);

// One typed value: a number, or text that is not one.
struct Input
{
    bool isNumber = true;
    int value = 0;
};

struct Judgement
{
    LinkFrame::ConfigRecord record; // every value stored, whether it passed or not
    QList<Field> failed; // in checking order
    quint8 batteryType = 0; // after the battery-type check
    bool passed() const { return failed.isEmpty(); }
};

// The eleven checks in order; all of them run. A passing battery-type check changes the
// battery type, and the over-voltage check uses the type as it is after that.
Judgement judge(const std::array<Input, FieldCount> &inputs, quint8 batteryType);

// Would the tool have sent this record? The simulated module refuses what this refuses.
bool acceptsWire(const LinkFrame::ConfigRecord &record);

} // namespace ParamTable

/*
 * Expands the parameter rows into one constant table, indexed by Field and checked at compile
 * time, and drives every range check and conversion from it. Typed values go through judge(),
 * which scales them with toWire() and stores them in a record; encodeRecord() lays that record out
 * as bytes and decodeRecord() reads it back. Limits are kept in typed units, so checks on wire
 * values convert the limits first.
 */
#include "link/wire/paramtable.h"

#include <type_traits>

namespace ParamTable {

namespace {

#define TESSAMO_PARAMETER_ROW(name, member, key, editor, offset, width, scale, range) \
    {Field::name, key, editor, offset, width, Scale::scale, range},
constexpr std::array<Parameter, FieldCount> table
    = {{TESSAMO_CONFIG_PARAMETERS(TESSAMO_PARAMETER_ROW)}};
#undef TESSAMO_PARAMETER_ROW

// A row's width must be its member's size, and the rows must fill the record in order.
#define TESSAMO_PARAMETER_CHECK(name, member, key, editor, offset, width, scale, range) \
    static_assert(sizeof(ConfigRecord::member) == width, \
                  #member " does not have its row's width"); \
    static_assert(table[size_t(Field::name)].field == Field::name, "the table is indexed by field");
TESSAMO_CONFIG_PARAMETERS(TESSAMO_PARAMETER_CHECK)
#undef TESSAMO_PARAMETER_CHECK

constexpr bool rowsFillRecord()
{
    // Each row must start where the one before ended: two single bytes and nine words give 2 + 18
    // = 20.
    int next = 0;
    for (const Parameter &p : table) {
        if (p.offset != next)
            return false;
        next += p.width;
    }
    return next == RecordLength;
}
static_assert(rowsFillRecord(), "the rows leave a gap, overlap or miss the record's length");

// A chemistry with no entry here has no over-voltage range, which is how an unknown type comes to
// be unchecked.
struct Chemistry
{
    BatteryType type;
    Limit overVoltage; // typed units
};

// clang-format off
constexpr std::array<Chemistry, 2> chemistries = {{
    {BatteryType::TernaryLithium, {4000, 4450, "错误：三元锂过压保护值设置超限"}},
    {BatteryType::IronPhosphate,  {3500, 3750, "错误：磷酸铁锂过压保护值设置超限"}},
}};
// clang-format on

void putU16(QByteArray &bytes, int offset, quint16 value)
{
    bytes[offset] = char(value >> 8);
    bytes[offset + 1] = char(value & 0xFF);
}

int byteAt(const QByteArray &bytes, int offset)
{
    // The cast to quint8 matters: a plain char may be signed, and a byte such as 0xFF would then
    // become -1 and overwrite the high byte it is joined with.
    return offset < bytes.size() ? quint8(bytes.at(offset)) : 0;
}

// Signals and queued calls find argument types by the name they are declared with, and the
// record is still declared under the codec's name in many of them.
void registerRecordNames()
{
    qRegisterMetaType<ConfigRecord>();
    qRegisterMetaType<ConfigRecord>("ParamTable::ConfigRecord");
}
// Runs during static initialization, so no caller has to register the names.
Q_CONSTRUCTOR_FUNCTION(registerRecordNames)

} // namespace

bool ConfigRecord::operator==(const ConfigRecord &o) const
{
#define TESSAMO_PARAMETER_EQUAL(name, member, ...) &&member == o.member
    return true TESSAMO_CONFIG_PARAMETERS(TESSAMO_PARAMETER_EQUAL);
#undef TESSAMO_PARAMETER_EQUAL
}

const std::array<Parameter, FieldCount> &parameters()
{
    return table;
}

const Parameter &parameter(Field field)
{
    return table[size_t(field)];
}

const Parameter *findKey(const QString &key)
{
    // The match is exact, case included; a key in no row gives a null pointer.
    for (const Parameter &p : table) {
        if (key == QLatin1String(p.key))
            return &p;
    }
    return nullptr;
}

std::optional<Limit> overVoltageLimit(BatteryType type)
{
    for (const Chemistry &c : chemistries) {
        if (c.type == type)
            return c.overVoltage;
    }
    return std::nullopt;
}

std::optional<Limit> limit(Field field, quint8 batteryType)
{
    // A range that follows the battery type holds only a 0 to 0 placeholder with a null message in
    // `fixed`, so the flag has to be tested before that is returned.
    const Range &range = parameter(field).range;
    if (range.byBatteryType)
        return overVoltageLimit(batteryTypeOf(batteryType));
    return range.fixed;
}

int toWire(Field field, int typed)
{
    switch (parameter(field).scale) {
    case Scale::Same:
        return typed;
    case Scale::Tenths:
        return typed * 10;
    case Scale::Halves:
        // An odd value loses its last unit: 101 travels as 50 and comes back as 100.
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
        // Tenths are cut off toward zero: 555 reads as 55.
        return wire / 10;
    case Scale::Halves:
        return wire * 2;
    }
    return wire;
}

int wireValue(const ConfigRecord &r, Field field)
{
    switch (field) {
#define TESSAMO_PARAMETER_GET(name, member, ...) \
    case Field::name: \
        return r.member;
        TESSAMO_CONFIG_PARAMETERS(TESSAMO_PARAMETER_GET)
#undef TESSAMO_PARAMETER_GET
    }
    return 0;
}

void setWireValue(ConfigRecord &r, Field field, int wire)
{
    // The tool's integer arithmetic: the low bits of the value, two's complement.
    switch (field) {
// A value too wide for its member wraps: 70000 in a 16-bit unsigned one is stored as 4464.
#define TESSAMO_PARAMETER_SET(name, member, ...) \
    case Field::name: \
        r.member = std::remove_reference_t<decltype(r.member)>(wire); \
        break;
        TESSAMO_CONFIG_PARAMETERS(TESSAMO_PARAMETER_SET)
#undef TESSAMO_PARAMETER_SET
    }
}

QByteArray encodeRecord(const ConfigRecord &record)
{
    QByteArray bytes(RecordLength, '\0');
    for (const Parameter &p : table) {
        // Negative temperatures become their two's complement word: -40 degrees is -400 on the
        // wire, 0xFE70, sent as FE 70.
        const auto wire = quint16(wireValue(record, p.field));
        if (p.width == 1)
            bytes[p.offset] = char(wire);
        else
            putU16(bytes, p.offset, wire);
    }
    return bytes;
}

ConfigRecord decodeRecord(const QByteArray &bytes)
{
    ConfigRecord r;
    for (const Parameter &p : table) {
        const int raw = p.width == 1 ? byteAt(bytes, p.offset)
                                     : byteAt(bytes, p.offset) << 8 | byteAt(bytes, p.offset + 1);
        // The raw word is unsigned here; the cast to the member's type restores the sign, so
        // 0xFE70 (65136) becomes -400 in a temperature.
        setWireValue(r, p.field, raw);
    }
    return r;
}

Judgement judge(const std::array<Input, FieldCount> &inputs, quint8 batteryType)
{
    Judgement j;
    j.batteryType = batteryType;
    for (const Parameter &p : table) {
        const Input &input = inputs[size_t(p.field)];
        // Looked up anew for each row, since the battery type may have changed in the first one.
        // If the caller passes 1 and the input says 2, the over-voltage is held to 3500 to 3750. A
        // failed type leaves the caller's in force, although the record stores the failed one.
        const std::optional<Limit> range = limit(p.field, j.batteryType);
        // Without a range even text that is no number passes.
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

bool wireWithin(Field field, int wire, quint8 batteryType)
{
    const std::optional<Limit> range = limit(field, batteryType);
    // The limits are scaled up, not the wire value down: an upper temperature of 755 lies outside
    // 550 to 750, while fromWire() would cut it to an acceptable 75.
    return !range || (wire >= toWire(field, range->low) && wire <= toWire(field, range->high));
}

bool acceptsWire(const ConfigRecord &record)
{
    for (const Parameter &p : table) {
        // A field with no range refuses the record here, whereas wireWithin() alone would let it
        // pass. The record is judged by the battery type it carries itself.
        if (!limit(p.field, record.batteryType)
            || !wireWithin(p.field, wireValue(record, p.field), record.batteryType))
            return false;
    }
    return true;
}

} // namespace ParamTable

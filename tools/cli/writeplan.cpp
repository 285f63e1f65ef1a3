/*
 * Turns named values and the configuration a board reported into a record to write, with the
 * reasons that stop it and the changes it makes. decideWrite is the entry: input errors end it
 * early, otherwise planWrite judges the values through judgeGiven and fills the record in wire
 * units. A passed plan can then be worded by changeLines, and compareReadBack holds a later
 * reading against the expected record. failingGiven runs the same judgement with no board at hand.
 * No state is kept between calls.
 */
#include "tools/cli/writeplan.h"

#include "record/configformat.h"
#include "tools/cli/format.h"

namespace Cli {

using ParamTable::Field;

namespace {

// The battery type is a choice between values, so its text is a list such as "1 (name) or 2
// (name)"; other fields give a range for the type in force, and over-voltage also names that type.
QString acceptedText(Field field, quint8 batteryType)
{
    if (field == Field::BatteryType) {
        QStringList types;
        for (quint8 type : Record::batteryTypes())
            types << QStringLiteral("%1 (%2)").arg(type).arg(Record::batteryTypeName(type));
        return types.join(QStringLiteral(" or "));
    }
    QString text = Record::rangeText(field, batteryType);
    if (field == Field::OverVoltage)
        text += QStringLiteral(" for %1").arg(Record::batteryTypeName(batteryType));
    return text;
}

// The loop runs to the end, so the last of several assignments to one field wins; null means the
// field was not named. The pointer reaches into `given`, which must outlive it unchanged.
const Assignment *findGiven(const QList<Assignment> &given, Field field)
{
    const Assignment *found = nullptr;
    for (const Assignment &a : given) {
        if (a.field == field)
            found = &a;
    }
    return found;
}

// The table's checks on the named values; a field not named is judged as `unnamed` gives
// it, and its verdict is the caller's to take or leave.
ParamTable::Judgement judgeGiven(const QList<Assignment> &given, quint8 batteryType,
                                 const std::function<int(Field)> &unnamed)
{
    // Indexed by the field's number, so each field in the table must be below FieldCount.
    std::array<ParamTable::Input, ParamTable::FieldCount> inputs {};
    for (const ParamTable::Parameter &p : ParamTable::parameters()) {
        const Assignment *a = findGiven(given, p.field);
        inputs[size_t(p.field)] = {true, a ? a->value : unnamed(p.field)};
    }
    return ParamTable::judge(inputs, batteryType);
}

} // namespace

WritePlan planWrite(const ParamTable::ConfigRecord &current, const QList<Assignment> &given)
{
    // As the window after a read: a reported type in range is the type the checks start from.
    const quint8 reportedType
        = Record::batteryTypes().contains(current.batteryType) ? current.batteryType : quint8(0);
    // Fields not named enter the judgement converted from wire units. That conversion serves the
    // checks only: the loop below takes no unnamed field from the judged record.
    const ParamTable::Judgement judgement
        = judgeGiven(given, reportedType, [&current](Field field) {
              return ParamTable::fromWire(field, ParamTable::wireValue(current, field));
          });

    WritePlan plan;
    plan.given = given;
    // Starting from a copy of the board's record is what keeps unnamed fields at their exact wire
    // values.
    plan.record = current;
    for (const ParamTable::Parameter &p : ParamTable::parameters()) {
        const Assignment *a = findGiven(given, p.field);
        if (a)
            ParamTable::setWireValue(plan.record, p.field,
                                     ParamTable::wireValue(judgement.record, p.field));
        // A field not named travels as read: it is checked as it travels, tenths included.
        const int wire = ParamTable::wireValue(plan.record, p.field);
        // A named field takes the judge's verdict, an unnamed one is tested by its raw wire value.
        // Both use the type the judgement settled on, so naming another battery type can fail a
        // field that nobody named.
        const bool failed = a ? judgement.failed.contains(p.field)
                              : !ParamTable::wireWithin(p.field, wire, judgement.batteryType);
        if (failed) {
            plan.failed << p.field;
            plan.failures << QStringLiteral("%1: %2 is out of range (accepted: %3)%4")
                                 .arg(QLatin1String(p.key),
                                      a ? a->text : Record::typedText(p.field, wire),
                                      acceptedText(p.field, judgement.batteryType),
                                      a ? QString()
                                        : QStringLiteral("; this is the board's value"));
        }
        // A named value that lands on the wire value already there is no change. Failing fields
        // are listed here too, so the changes describe a real write only when the plan passed.
        const int oldWire = ParamTable::wireValue(current, p.field);
        if (oldWire != wire)
            plan.changes << Change {p.field, oldWire, wire};
    }
    return plan;
}

// Passes 0 as the reported type, as planWrite does when the board's type is not a known one.
QList<Field> failingGiven(const QList<Assignment> &given)
{
    // Fields not named take no part: their verdicts are dropped.
    const ParamTable::Judgement judgement = judgeGiven(given, 0, [](Field) { return 0; });
    QList<Field> failed;
    for (Field field : judgement.failed) {
        if (findGiven(given, field))
            failed << field;
    }
    return failed;
}

// The result holds either a plan or at least one error: refused input returns before any planning,
// and a failed plan has one reason for each failed field.
WriteDecision decideWrite(const ParamTable::ConfigRecord &current, const Assignments &input)
{
    WriteDecision decision;
    if (!input.errors.isEmpty()) {
        decision.errors = input.errors;
        return decision;
    }
    WritePlan plan = planWrite(current, input.items);
    if (plan.passed())
        decision.plan = std::move(plan);
    else
        decision.errors = plan.failures;
    return decision;
}

QStringList changeLines(const WritePlan &plan)
{
    QStringList lines;
    for (const Change &c : plan.changes)
        lines << QStringLiteral("%1: %2 -> %3")
                     .arg(QLatin1String(ParamTable::parameter(c.field).key),
                          Record::typedText(c.field, c.oldWire),
                          Record::typedText(c.field, c.newWire));
    // Converting the wire value back and comparing it with the given number finds values that the
    // wire's coarser steps have altered.
    for (const Assignment &a : plan.given) {
        const int wire = ParamTable::wireValue(plan.record, a.field);
        if (ParamTable::fromWire(a.field, wire) == a.value)
            continue;
        // The space belongs to the unit, so a field without one leaves no gap before "travels".
        const QString unit = Record::unitOf(a.field).isEmpty()
            ? QString()
            : QLatin1Char(' ') + Record::unitOf(a.field);
        lines << QStringLiteral("%1: %2%3 travels as %4%3")
                     .arg(QLatin1String(ParamTable::parameter(a.field).key), a.text, unit,
                          Record::typedText(a.field, wire));
    }
    return lines;
}

QStringList compareReadBack(const ParamTable::ConfigRecord &expected,
                            const ParamTable::ConfigRecord &readBack, ReadBackOf of)
{
    const QString was
        = of == ReadBackOf::Write ? QStringLiteral("sent") : QStringLiteral("read before");
    QStringList lines;
    for (const ParamTable::Parameter &p : ParamTable::parameters()) {
        // Compared as wire integers, so no rounding for display can hide a difference or invent
        // one.
        const int s = ParamTable::wireValue(expected, p.field);
        const int r = ParamTable::wireValue(readBack, p.field);
        if (s != r)
            lines << QStringLiteral("%1: %2 %3, read back %4 (wire values %5 and %6)")
                         .arg(QLatin1String(p.key), was, Record::typedText(p.field, s),
                              Record::typedText(p.field, r))
                         .arg(s)
                         .arg(r);
    }
    return lines;
}

} // namespace Cli

#include "tools/cli/configedit.h"

#include "link/process/jsonkeys.h"
#include "record/configformat.h"
#include "tools/cli/format.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>

namespace Cli {

using ParamTable::Field;

namespace {

// Past every range in the table; keeps the wire arithmetic of a far-out value in bounds.
constexpr int FarOut = 1000000;

QString keyList()
{
    QStringList keys;
    for (const ParamTable::Parameter &p : ParamTable::parameters())
        keys << QLatin1String(p.key);
    return keys.join(QStringLiteral(", "));
}

QString unknownKey(const QString &key)
{
    return QStringLiteral("unknown key \"%1\"; the keys are %2").arg(key, keyList());
}

QString notWhole(const ParamTable::Parameter &p, const QString &what)
{
    return QStringLiteral("%1: %2 is not a whole base-10 number (accepted: %3)")
        .arg(QLatin1String(p.key), what, Record::rangeText(p.field, std::nullopt));
}

// Whole base-10 numbers only: no blanks (a trailing newline included), no fraction, no
// exponent, no hex.
bool wholeNumber(const QString &text, int &value)
{
    const int start
        = text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (text.size() == start)
        return false;
    for (int i = start; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok, 10);
    value = !ok ? (text.startsWith(QLatin1Char('-')) ? -FarOut : FarOut)
                : int(qBound<qlonglong>(-FarOut, v, FarOut));
    return true;
}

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

const Assignment *findGiven(const QList<Assignment> &given, Field field)
{
    const Assignment *found = nullptr;
    for (const Assignment &a : given) {
        if (a.field == field)
            found = &a;
    }
    return found;
}

} // namespace

Assignments parseAssignments(const QStringList &words)
{
    Assignments result;
    QSet<QString> seen;
    for (const QString &word : words) {
        const int eq = word.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            result.errors << QStringLiteral("\"%1\" is not KEY=VALUE").arg(word);
            continue;
        }
        const QString key = word.left(eq);
        const QString text = word.mid(eq + 1);
        const ParamTable::Parameter *p = ParamTable::findKey(key);
        if (!p) {
            result.errors << unknownKey(key);
            continue;
        }
        if (seen.contains(key)) {
            result.errors << QStringLiteral("%1 is given twice").arg(key);
            continue;
        }
        seen.insert(key);
        int value = 0;
        if (!wholeNumber(text, value)) {
            result.errors << notWhole(*p,
                                      text.isEmpty() ? QStringLiteral("an empty value")
                                                     : QStringLiteral("\"%1\"").arg(text));
            continue;
        }
        result.items << Assignment {p->field, value, text};
    }
    return result;
}

Assignments parseConfigFile(const QByteArray &bytes, const QString &fileName)
{
    Assignments result;
    // Before the parser, which would keep one of the two values.
    if (const auto twice = JsonKeys::firstRepeated(bytes)) {
        result.errors << QStringLiteral("%1 is given twice in %2").arg(*twice, fileName);
        return result;
    }
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        result.errors << QStringLiteral("%1 is not valid JSON: %2 at byte %3")
                             .arg(fileName, error.errorString())
                             .arg(error.offset);
        return result;
    }
    if (!doc.isObject()) {
        result.errors << QStringLiteral("%1 holds no JSON object of configuration keys (as a "
                                        "saved configuration does)")
                             .arg(fileName);
        return result;
    }
    const QJsonObject object = doc.object();
    if (object.isEmpty()) {
        result.errors << QStringLiteral("%1 has no configuration keys").arg(fileName);
        return result;
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        const ParamTable::Parameter *p = ParamTable::findKey(it.key());
        if (!p) {
            result.errors << unknownKey(it.key());
            continue;
        }
        const QJsonValue v = it.value();
        const double d = v.toDouble();
        if (!v.isDouble() || !std::isfinite(d) || std::floor(d) != d) {
            result.errors << notWhole(*p, v.isDouble() ? QString::number(d) : jsonTypeName(v));
            continue;
        }
        const int value = int(qBound<double>(-FarOut, d, FarOut));
        result.items << Assignment {p->field, value, QString::number(d, 'f', 0)};
    }
    return result;
}

WritePlan planWrite(const ParamTable::ConfigRecord &current, const QList<Assignment> &given)
{
    std::array<ParamTable::Input, ParamTable::FieldCount> inputs {};
    for (const ParamTable::Parameter &p : ParamTable::parameters()) {
        const Assignment *a = findGiven(given, p.field);
        const int typed
            = a ? a->value : ParamTable::fromWire(p.field, ParamTable::wireValue(current, p.field));
        inputs[size_t(p.field)] = {true, typed};
    }
    // As the window after a read: a reported type in range is the type the checks start from.
    const quint8 reportedType
        = Record::batteryTypes().contains(current.batteryType) ? current.batteryType : quint8(0);

    WritePlan plan;
    plan.given = given;
    plan.judgement = ParamTable::judge(inputs, reportedType);
    for (Field field : plan.judgement.failed) {
        const Assignment *a = findGiven(given, field);
        plan.failures << QStringLiteral("%1: %2 is out of range (accepted: %3)%4")
                             .arg(QLatin1String(ParamTable::parameter(field).key),
                                  a ? a->text : QString::number(inputs[size_t(field)].value),
                                  acceptedText(field, plan.judgement.batteryType),
                                  a ? QString() : QStringLiteral("; this is the board's value"));
    }
    for (const ParamTable::Parameter &p : ParamTable::parameters()) {
        const int oldWire = ParamTable::wireValue(current, p.field);
        const int newWire = ParamTable::wireValue(plan.judgement.record, p.field);
        if (oldWire != newWire)
            plan.changes << Change {p.field, oldWire, newWire,
                                    findGiven(given, p.field) != nullptr};
    }
    return plan;
}

WriteDecision decideWrite(const ParamTable::ConfigRecord &current, const Assignments &input)
{
    WriteDecision decision;
    if (!input.errors.isEmpty()) {
        decision.errors = input.errors;
        return decision;
    }
    WritePlan plan = planWrite(current, input.items);
    if (plan.judgement.passed())
        decision.plan = std::move(plan);
    else
        decision.errors = plan.failures;
    return decision;
}

QStringList changeLines(const WritePlan &plan)
{
    QStringList lines;
    for (const Change &c : plan.changes) {
        QString line = QStringLiteral("%1: %2 -> %3")
                           .arg(QLatin1String(ParamTable::parameter(c.field).key),
                                Record::typedText(c.field, c.oldWire),
                                Record::typedText(c.field, c.newWire));
        if (!c.given)
            line += QStringLiteral(" (not given; the write carries whole units)");
        lines << line;
    }
    for (const Assignment &a : plan.given) {
        const int wire = ParamTable::wireValue(plan.judgement.record, a.field);
        if (ParamTable::fromWire(a.field, wire) == a.value)
            continue;
        const QString unit = Record::unitOf(a.field).isEmpty()
            ? QString()
            : QLatin1Char(' ') + Record::unitOf(a.field);
        lines << QStringLiteral("%1: %2%3 travels as %4%3")
                     .arg(QLatin1String(ParamTable::parameter(a.field).key), a.text, unit,
                          Record::typedText(a.field, wire));
    }
    return lines;
}

QStringList compareReadBack(const ParamTable::ConfigRecord &sent,
                            const ParamTable::ConfigRecord &readBack)
{
    QStringList lines;
    for (const ParamTable::Parameter &p : ParamTable::parameters()) {
        const int s = ParamTable::wireValue(sent, p.field);
        const int r = ParamTable::wireValue(readBack, p.field);
        if (s != r)
            lines << QStringLiteral("%1: sent %2, read back %3 (wire values %4 and %5)")
                         .arg(QLatin1String(p.key), Record::typedText(p.field, s),
                              Record::typedText(p.field, r))
                         .arg(s)
                         .arg(r);
    }
    return lines;
}

} // namespace Cli

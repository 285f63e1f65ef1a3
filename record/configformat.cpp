/*
 * Turns configuration parameters into text and JSON, and supplies the units and ranges that
 * messages quote. Both record writers walk the parameter table and convert each wire value with
 * ParamTable::fromWire, so they show the same numbers. Units come from the ending of a parameter's
 * key, and limits from the parameter table.
 */
#include "record/configformat.h"

#include <QStringList>

namespace Record {

using ParamTable::Field;

QString unitOf(Field field)
{
    // A new parameter gets its unit by the ending of its key; one with another ending is shown as
    // a bare number.
    const QString key = QLatin1String(ParamTable::parameter(field).key);
    if (key.endsWith(QLatin1String("_mv")))
        return QStringLiteral("mV");
    if (key.endsWith(QLatin1String("_mah")))
        return QStringLiteral("mAh");
    if (key.endsWith(QLatin1String("_ma")))
        return QStringLiteral("mA");
    if (key.endsWith(QLatin1String("_c")))
        return QStringLiteral("°C");
    return QString();
}

QString batteryTypeName(int type)
{
    switch (type) {
    case 1:
        return QStringLiteral("ternary lithium");
    case 2:
        return QStringLiteral("lithium iron phosphate");
    default:
        return QStringLiteral("unknown");
    }
}

QString typedText(Field field, int wire)
{
    // The remainder keeps the sign but is nonzero for negative tenths too: -405 leaves -5 and is
    // written "-40.5", while -400 takes the whole-number path below.
    if (ParamTable::parameter(field).scale == ParamTable::Scale::Tenths && wire % 10 != 0)
        return QString::number(wire / 10.0, 'f', 1);
    return QString::number(ParamTable::fromWire(field, wire));
}

QList<quint8> batteryTypes()
{
    const ParamTable::Limit range = *ParamTable::limit(Field::BatteryType, 0);
    QList<quint8> types;
    // Counting in int lets the loop end even if the highest type were 255, where a quint8 would
    // wrap to 0.
    for (int type = range.low; type <= range.high; ++type)
        types << quint8(type);
    return types;
}

QString rangeText(Field field, std::optional<quint8> batteryType)
{
    const QString unit = unitOf(field).isEmpty() ? QString() : QLatin1Char(' ') + unitOf(field);
    const auto one = [&](const ParamTable::Limit &l) {
        return QStringLiteral("%1 to %2%3").arg(l.low).arg(l.high).arg(unit);
    };
    // Only the over-voltage range waits for a battery type; for other fields an unknown type is
    // passed as 0.
    if (field != Field::OverVoltage || batteryType) {
        if (const auto l = ParamTable::limit(field, batteryType.value_or(0)))
            return one(*l);
    }
    if (batteryType)
        return QStringLiteral("not checked while the battery type is unknown");
    QStringList ranges;
    // Relies on the table having a limit for each battery type it accepts, since the result is
    // dereferenced unchecked.
    for (quint8 type : batteryTypes())
        ranges << QStringLiteral("%1 for %2")
                      .arg(one(*ParamTable::limit(field, type)), batteryTypeName(type));
    return ranges.join(QStringLiteral(", "));
}

QString configText(const ParamTable::ConfigRecord &config)
{
    QString text;
    for (const ParamTable::Parameter &p : ParamTable::parameters()) {
        const int typed = ParamTable::fromWire(p.field, ParamTable::wireValue(config, p.field));
        QString value = QString::number(typed);
        if (p.field == Field::BatteryType)
            value += QStringLiteral(" (%1)").arg(batteryTypeName(typed));
        else if (!unitOf(p.field).isEmpty())
            value += QLatin1Char(' ') + unitOf(p.field);
        // The negative width pads the key on the right to 20 characters, which lines the values
        // up.
        text += QStringLiteral("%1 %2\n").arg(QLatin1String(p.key), -20).arg(value);
    }
    return text;
}

QJsonObject configJson(const ParamTable::ConfigRecord &config)
{
    // QJsonObject sorts by key, so the table's order shows in configText but not here.
    QJsonObject object;
    for (const ParamTable::Parameter &p : ParamTable::parameters())
        object.insert(QLatin1String(p.key),
                      ParamTable::fromWire(p.field, ParamTable::wireValue(config, p.field)));
    return object;
}

} // namespace Record

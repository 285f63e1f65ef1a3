/*
 * Reads the voltage and temperature thresholds from a saved configuration and converts them to the
 * picture's units. Absent thresholds simply stay unset, and the first problem met is worded in
 * `error`.
 */
#include "tools/plot/limits.h"

#include "link/wire/paramtable.h"
#include "link/wire/statustable.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace Plot {

// `error` must be empty on entry, because it is tested here but not cleared. It can be set while
// some limits are filled, so check it before using them.
Limits parseLimits(const QByteArray &text, QString &error)
{
    using ParamTable::Field;
    Limits limits;
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        error = QStringLiteral("not a saved configuration (a JSON object)");
        return limits;
    }
    const QJsonObject o = document.object();
    const auto value = [&](Field field, double factor) -> std::optional<double> {
        const QString key = QLatin1String(ParamTable::parameter(field).key);
        if (!o.contains(key))
            return std::nullopt;
        // A number in quotes is a string in JSON and is refused. Only the first such key is
        // reported.
        if (!o.value(key).isDouble()) {
            if (error.isEmpty())
                error = QStringLiteral("%1 is not a number").arg(key);
            return std::nullopt;
        }
        // For a voltage, 4200 saved in mV becomes 4.2 V.
        return o.value(key).toDouble() * factor;
    };
    // Saved in the units a person types: mV and °C.
    limits.underV
        = value(Field::UnderVoltage, StatusTable::loggedToBase(StatusTable::Field::CellVoltage));
    limits.overV
        = value(Field::OverVoltage, StatusTable::loggedToBase(StatusTable::Field::CellVoltage));
    limits.lowC = value(Field::TempLower, 1.0);
    limits.highC = value(Field::TempUpper, 1.0);
    if (error.isEmpty() && !limits.underV && !limits.overV && !limits.lowC && !limits.highC)
        error = QStringLiteral("no voltage or temperature threshold in it");
    return limits;
}

} // namespace Plot

#include "tools/cli/format.h"

#include "link/ports/devicepath.h"

#include <algorithm>
#include <cstdlib>

namespace Cli {

using ParamTable::Field;
using Status = StatusTable::Field;

namespace {

QString labelLine(const QString &label, const QString &value)
{
    return QStringLiteral("%1 %2\n").arg(label + QLatin1Char(':'), -20).arg(value);
}

QString usbId(const PortCandidate &c)
{
    if (!c.hasVendorIdentifier || !c.hasProductIdentifier)
        return QString();
    return QStringLiteral("%1:%2")
        .arg(c.vendorIdentifier, 4, 16, QLatin1Char('0'))
        .arg(c.productIdentifier, 4, 16, QLatin1Char('0'));
}

QString problemName(OpenProblem problem)
{
    switch (problem) {
    case OpenProblem::PermissionDenied:
        return QStringLiteral("permission-denied");
    case OpenProblem::Busy:
        return QStringLiteral("busy");
    case OpenProblem::Missing:
        return QStringLiteral("missing");
    case OpenProblem::NotSerial:
        return QStringLiteral("not-serial");
    case OpenProblem::Other:
    case OpenProblem::None:
        break;
    }
    return QStringLiteral("other");
}

} // namespace

QString isoTime(const QDateTime &when)
{
    // Qt writes "Z" for an offset of zero and nothing for local time: the offset is ours.
    const QDateTime local = when.toLocalTime();
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
        + QStringLiteral("%1%2:%3")
              .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString statusText(const LinkFrame::StatusRecord &s, const QString &port)
{
    QString text = port.isEmpty() ? QString() : labelLine(QStringLiteral("port"), port);
    for (const StatusTable::Row &r : StatusTable::rows()) {
        const int count = r.field == Status::CellVoltage ? StatusTable::carriedCells(s) : 1;
        for (int cell = 0; cell < count; ++cell)
            text += labelLine(
                StatusTable::title(r.field, cell),
                StatusTable::displayText(r.field, StatusTable::wireValue(s, r.field, cell)));
    }
    return text;
}

QJsonObject statusJson(const LinkFrame::StatusRecord &s)
{
    QJsonObject object;
    for (const StatusTable::Row &r : StatusTable::rows()) {
        const QString key = QString::fromUtf8(r.jsonKey);
        if (r.field != Status::CellVoltage) {
            object.insert(key,
                          StatusTable::keyedValue(r.field, StatusTable::wireValue(s, r.field)));
            continue;
        }
        QJsonArray cells;
        for (int cell = 0; cell < StatusTable::carriedCells(s); ++cell)
            cells.append(
                StatusTable::keyedValue(r.field, StatusTable::wireValue(s, r.field, cell)));
        object.insert(key, cells);
    }
    return object;
}

QStringList csvHeader()
{
    return QStringList {QStringLiteral("time")} + StatusTable::csvKeys();
}

QString csvRow(const QDateTime &when, const LinkFrame::StatusRecord &s)
{
    // Numbers and a time stamp only: nothing that would need quoting. Cells that do not
    // travel leave their columns empty.
    QStringList row {isoTime(when)};
    for (const StatusTable::Row &r : StatusTable::rows()) {
        const int columns = r.field == Status::CellVoltage ? LinkFrame::MaxCells : 1;
        for (int cell = 0; cell < columns; ++cell) {
            const bool carried
                = r.field != Status::CellVoltage || cell < StatusTable::carriedCells(s);
            row << (carried
                        ? StatusTable::keyedText(r.field, StatusTable::wireValue(s, r.field, cell))
                        : QString());
        }
    }
    return row.join(QLatin1Char(','));
}

QString unitOf(Field field)
{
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
    if (ParamTable::parameter(field).scale == ParamTable::Scale::Tenths && wire % 10 != 0)
        return QString::number(wire / 10.0, 'f', 1);
    return QString::number(ParamTable::fromWire(field, wire));
}

QList<quint8> batteryTypes()
{
    const ParamTable::Limit range = *ParamTable::limit(Field::BatteryType, 0);
    QList<quint8> types;
    for (int type = range.low; type <= range.high; ++type)
        types << quint8(type);
    return types;
}

QString jsonTypeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Bool:
        return QStringLiteral("true or false");
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Array:
        return QStringLiteral("a list");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    default:
        return QStringLiteral("a number");
    }
}

QString rangeText(Field field, std::optional<quint8> batteryType)
{
    const QString unit = unitOf(field).isEmpty() ? QString() : QLatin1Char(' ') + unitOf(field);
    const auto one = [&](const ParamTable::Limit &l) {
        return QStringLiteral("%1 to %2%3").arg(l.low).arg(l.high).arg(unit);
    };
    if (field != Field::OverVoltage || batteryType) {
        if (const auto l = ParamTable::limit(field, batteryType.value_or(0)))
            return one(*l);
    }
    if (batteryType)
        return QStringLiteral("not checked while the battery type is unknown");
    QStringList ranges;
    for (quint8 type : batteryTypes())
        ranges << QStringLiteral("%1 for %2")
                      .arg(one(*ParamTable::limit(field, type)), batteryTypeName(type));
    return ranges.join(QStringLiteral(", "));
}

QString configText(const LinkFrame::ConfigRecord &config)
{
    QString text;
    for (const ParamTable::Parameter &p : ParamTable::parameters()) {
        const int typed = ParamTable::fromWire(p.field, ParamTable::wireValue(config, p.field));
        QString value = QString::number(typed);
        if (p.field == Field::BatteryType)
            value += QStringLiteral(" (%1)").arg(batteryTypeName(typed));
        else if (!unitOf(p.field).isEmpty())
            value += QLatin1Char(' ') + unitOf(p.field);
        text += QStringLiteral("%1 %2\n").arg(QLatin1String(p.key), -20).arg(value);
    }
    return text;
}

QJsonObject configJson(const LinkFrame::ConfigRecord &config)
{
    QJsonObject object;
    for (const ParamTable::Parameter &p : ParamTable::parameters())
        object.insert(QLatin1String(p.key),
                      ParamTable::fromWire(p.field, ParamTable::wireValue(config, p.field)));
    return object;
}

QString portsText(const QList<PortReport> &reports, const QString &udevRule)
{
    QString text;
    for (const PortReport &r : reports) {
        const QString id = usbId(r.candidate);
        QString line = QStringLiteral("%1  %2")
                           .arg(devicePath(r.candidate.portName), -16)
                           .arg(id.isEmpty() ? QStringLiteral("-") : id, -9);
        if (!r.candidate.serialNumber.isEmpty())
            line += QStringLiteral("  serial %1").arg(r.candidate.serialNumber);
        if (!r.board)
            line += QStringLiteral("  not a board");
        else if (r.openable)
            line += QStringLiteral("  board, can be opened");
        else
            line += QStringLiteral("  board, cannot be opened: %1")
                        .arg(describeOpenFailure(r.failure, udevRule));
        text += line + QLatin1Char('\n');
    }
    return text;
}

QJsonArray portsJson(const QList<PortReport> &reports, const QString &udevRule)
{
    QJsonArray array;
    for (const PortReport &r : reports) {
        const QString id = usbId(r.candidate);
        QJsonObject o {
            {QStringLiteral("path"), devicePath(r.candidate.portName)},
            {QStringLiteral("usb_id"), id.isEmpty() ? QJsonValue() : QJsonValue(id)},
            {QStringLiteral("serial_number"),
             r.candidate.serialNumber.isEmpty() ? QJsonValue()
                                                : QJsonValue(r.candidate.serialNumber)},
            {QStringLiteral("board"), r.board},
        };
        if (r.board)
            o.insert(QStringLiteral("openable"), r.openable);
        if (r.board && !r.openable) {
            o.insert(QStringLiteral("problem"), problemName(r.failure.problem));
            o.insert(QStringLiteral("reason"), describeOpenFailure(r.failure, udevRule));
            QJsonArray holders;
            for (const PortHolder &h : r.failure.holders)
                holders.append(QJsonObject {{QStringLiteral("pid"), h.pid},
                                            {QStringLiteral("command"), h.command},
                                            {QStringLiteral("lock_file"), h.lockFile}});
            o.insert(QStringLiteral("holders"), holders);
        }
        array.append(o);
    }
    return array;
}

} // namespace Cli

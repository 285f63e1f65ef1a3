#include "tools/cli/format.h"

#include <algorithm>
#include <cstdlib>

namespace Cli {

using ParamTable::Field;

namespace {

int cellsShown(const LinkFrame::StatusRecord &s)
{
    return std::min<int>(s.cellCount, LinkFrame::MaxCells);
}

double celsius(qint16 deci)
{
    return deci / 10.0;
}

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
    text += labelLine(QStringLiteral("cells"), QString::number(s.cellCount));
    for (int i = 0; i < cellsShown(s); ++i)
        text += labelLine(QStringLiteral("cell %1").arg(i + 1),
                          QString::asprintf("%.3fV", s.cellMv[size_t(i)] / 1000.0));
    text += labelLine(QStringLiteral("total voltage"),
                      QString::asprintf("%.3fV", s.totalMv / 1000.0));
    text
        += labelLine(QStringLiteral("pack voltage"), QString::asprintf("%.3fV", s.packMv / 1000.0));
    text += labelLine(QStringLiteral("current"), QString::asprintf("%.3fA", s.currentMa / 1000.0));
    text += labelLine(QStringLiteral("actual capacity"),
                      QString::asprintf("%.3fAh", s.actualCapacityMah / 1000.0));
    text += labelLine(QStringLiteral("remaining capacity"),
                      QString::asprintf("%.3fAh", s.remainingCapacityMah / 1000.0));
    text += labelLine(QStringLiteral("cycles"), QString::number(s.cycleCount));
    text
        += labelLine(QStringLiteral("state of charge"), QStringLiteral("%1%").arg(s.stateOfCharge));
    text += labelLine(QStringLiteral("temperature"),
                      QString::asprintf("%.1f", celsius(s.temperatureDeci)) + QStringLiteral("°C"));
    return text;
}

QJsonObject statusJson(const LinkFrame::StatusRecord &s)
{
    QJsonArray cells;
    for (int i = 0; i < cellsShown(s); ++i)
        cells.append(int(s.cellMv[size_t(i)]));
    return {
        {QStringLiteral("cells"), int(s.cellCount)},
        {QStringLiteral("cell_voltages_mv"), cells},
        {QStringLiteral("total_voltage_mv"), int(s.totalMv)},
        {QStringLiteral("pack_voltage_mv"), int(s.packMv)},
        {QStringLiteral("current_ma"), int(s.currentMa)},
        {QStringLiteral("actual_capacity_mah"), int(s.actualCapacityMah)},
        {QStringLiteral("remaining_capacity_mah"), int(s.remainingCapacityMah)},
        {QStringLiteral("cycles"), int(s.cycleCount)},
        {QStringLiteral("state_of_charge_percent"), int(s.stateOfCharge)},
        {QStringLiteral("temperature_c"), celsius(s.temperatureDeci)},
    };
}

QStringList csvHeader()
{
    QStringList header {QStringLiteral("time"), QStringLiteral("cells")};
    for (int i = 1; i <= LinkFrame::MaxCells; ++i)
        header << QStringLiteral("cell%1_mv").arg(i);
    header << QStringLiteral("total_voltage_mv") << QStringLiteral("pack_voltage_mv")
           << QStringLiteral("current_ma") << QStringLiteral("actual_capacity_mah")
           << QStringLiteral("remaining_capacity_mah") << QStringLiteral("cycles")
           << QStringLiteral("state_of_charge_percent") << QStringLiteral("temperature_c");
    return header;
}

QString csvRow(const QDateTime &when, const LinkFrame::StatusRecord &s)
{
    // Numbers and a time stamp only: nothing that would need quoting.
    QStringList row {isoTime(when), QString::number(s.cellCount)};
    for (int i = 0; i < LinkFrame::MaxCells; ++i)
        row << (i < cellsShown(s) ? QString::number(s.cellMv[size_t(i)]) : QString());
    row << QString::number(s.totalMv) << QString::number(s.packMv) << QString::number(s.currentMa)
        << QString::number(s.actualCapacityMah) << QString::number(s.remainingCapacityMah)
        << QString::number(s.cycleCount) << QString::number(s.stateOfCharge)
        << QString::asprintf("%.1f", celsius(s.temperatureDeci));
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

/*
 * Renders port reports as aligned text for people or as a JSON array for scripts, and names JSON
 * value types for error messages. Both port renderings take the same reports and share the USB id
 * and the open-failure description, so they agree on the facts. They differ in how they show what
 * is absent: the text prints a dash or leaves the part out, while the JSON uses null or omits keys
 * that do not apply.
 */
#include "tools/cli/format.h"

#include "link/ports/devicepath.h"

#include <QJsonObject>

namespace Cli {

namespace {

QString usbId(const PortCandidate &c)
{
    // Half an id is treated as none. The empty string tells both callers so, and each shows it in
    // its own way.
    if (!c.hasVendorIdentifier || !c.hasProductIdentifier)
        return QString();
    // Four hex digits each, padded with zeros: vendor 0x403 and product 0x6001 give "0403:6001".
    return QStringLiteral("%1:%2")
        .arg(c.vendorIdentifier, 4, 16, QLatin1Char('0'))
        .arg(c.productIdentifier, 4, 16, QLatin1Char('0'));
}

QString problemName(OpenProblem problem)
{
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a new problem is added. These names go into the JSON output, where scripts may match on
    // them.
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

QString portsText(const QList<PortReport> &reports, const QString &udevRule)
{
    QString text;
    for (const PortReport &r : reports) {
        const QString id = usbId(r.candidate);
        // Negative widths pad on the right. Nine is the length of a full id (4 + 1 + 4), so a dash
        // fills the same column. A path longer than 16 characters is not cut; it pushes the rest
        // of its line along.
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
        // These four keys are present for every port, with null for an unknown id or serial
        // number, so a reader need not test whether they exist.
        QJsonObject o {
            {QStringLiteral("path"), devicePath(r.candidate.portName)},
            {QStringLiteral("usb_id"), id.isEmpty() ? QJsonValue() : QJsonValue(id)},
            {QStringLiteral("serial_number"),
             r.candidate.serialNumber.isEmpty() ? QJsonValue()
                                                : QJsonValue(r.candidate.serialNumber)},
            {QStringLiteral("board"), r.board},
        };
        // For a port that is not a board the key is left out, since false would read as a board
        // that failed to open.
        if (r.board)
            o.insert(QStringLiteral("openable"), r.openable);
        if (r.board && !r.openable) {
            o.insert(QStringLiteral("problem"), problemName(r.failure.problem));
            o.insert(QStringLiteral("reason"), describeOpenFailure(r.failure, udevRule));
            // Inserted even when empty, so every board that cannot be opened has a holders list to
            // loop over.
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

/*
 * Turns one board's result into the JSON object of a report line. toJson walks a table that pairs
 * each key with a function reading its value from the Board, so the table alone decides which keys
 * a line has. Optional texts that are empty become null rather than being left out, which keeps
 * the set of keys the same from line to line. The verdict and failure are taken from the Board as
 * given; nothing here works them out from the checks.
 */
#include "record/stationrecord.h"

#include <QJsonArray>

namespace StationRecord {

namespace {

// The value is a plain function pointer, so a lambda in the table can't capture anything and has
// to take all it needs from the Board.
struct Key
{
    const char *key;
    QJsonValue (*value)(const Board &);
};

// A default QJsonValue is null, not undefined. The difference matters in toJson, because
// QJsonObject::insert removes a key whose value is undefined.
QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// Keyed by parameter, with both values converted from their wire form. No changes give an empty
// object, not null; a second change to the same field would replace the first.
QJsonValue writtenJson(const Board &b)
{
    QJsonObject written;
    for (const Change &c : b.written)
        written.insert(
            QLatin1String(ParamTable::parameter(c.field).key),
            QJsonObject {{QStringLiteral("old"), ParamTable::fromWire(c.field, c.oldWire)},
                         {QStringLiteral("new"), ParamTable::fromWire(c.field, c.newWire)}});
    return written;
}

} // namespace

// The failure text of a check is not written, so it can't be had from the list when a report is
// read back.
QJsonArray checksJson(const QList<Record::Check> &list)
{
    QJsonArray checks;
    for (const Record::Check &c : list) {
        QJsonObject o {{QStringLiteral("check"), c.check},
                       {QStringLiteral("value"), c.value},
                       {QStringLiteral("limit"), c.limit},
                       {QStringLiteral("passed"), c.passed}};
        // The key is present for per-cell checks alone; its absence tells a reader that the check
        // is on the whole board.
        if (c.cell > 0)
            o.insert(QStringLiteral("cell"), c.cell);
        checks.append(o);
    }
    return checks;
}

namespace {

// A new key needs one more entry here and nothing in toJson. The order of entries doesn't reach
// the output, since QJsonObject keeps its keys sorted. Keys have to be unique, or the later entry
// overwrites the earlier one.
const Key keyTable[] = {
    {"report_version",
     [](const Board &) {
         return QJsonValue(ReportVersion);
     }},
    {"id",
     [](const Board &b) {
         return QJsonValue(b.id);
     }},
    {"time",
     [](const Board &b) {
         return QJsonValue(b.time);
     }},
    {"station",
     [](const Board &b) {
         return QJsonValue(b.station);
     }},
    {"host",
     [](const Board &b) {
         return QJsonValue(b.host);
     }},
    {"operator",
     [](const Board &b) {
         return textOrNull(b.operatorName);
     }},
    {"port",
     [](const Board &b) {
         return QJsonValue(b.port);
     }},
    {"usb_path",
     [](const Board &b) {
         return textOrNull(b.usbPath);
     }},
    {"serial_number",
     [](const Board &b) {
         return textOrNull(b.serialNumber);
     }},
    {"attempt",
     [](const Board &b) {
         return QJsonValue(b.attempt);
     }},
    {"reference",
     [](const Board &b) {
         return QJsonValue(b.reference);
     }},
    {"part_number",
     [](const Board &b) {
         return textOrNull(b.partNumber);
     }},
    {"batch",
     [](const Board &b) {
         return textOrNull(b.batch);
     }},
    {"board_revision",
     [](const Board &b) {
         return textOrNull(b.boardRevision);
     }},
    {"profile_sha256",
     [](const Board &b) {
         return QJsonValue(b.profileSha256);
     }},
    {"golden_sha256",
     [](const Board &b) {
         return textOrNull(b.goldenSha256);
     }},
    {"config_read",
     [](const Board &b) {
         // Passed on as the Board holds it, like read_back and status below: a value left at its
         // default is written as null.
         return b.configRead;
     }},
    {"written", writtenJson},
    {"write",
     [](const Board &b) {
         return QJsonValue(writeName(b.write));
     }},
    {"read_back",
     [](const Board &b) {
         return b.readBack;
     }},
    {"status",
     [](const Board &b) {
         return b.status;
     }},
    {"checks",
     [](const Board &b) {
         return QJsonValue(checksJson(b.checks));
     }},
    {"verdict",
     [](const Board &b) {
         return QJsonValue(b.passed ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
     }},
    {"failure",
     [](const Board &b) {
         return textOrNull(b.failure);
     }},
    {"duration_ms",
     [](const Board &b) {
         return QJsonValue(b.durationMs);
     }},
    {"version",
     [](const Board &b) {
         return QJsonValue(b.version);
     }},
};

} // namespace

// These words go into the report under "write", so changing one changes what readers of reports
// have to match. The switch has no default, which lets a compiler warn when an enumerator is added
// without a name; Confirmed leaves it for the return at the end.
QString writeName(Write write)
{
    switch (write) {
    case Write::None:
        return QStringLiteral("none");
    case Write::NotSent:
        return QStringLiteral("not_sent");
    case Write::Refused:
        return QStringLiteral("refused");
    case Write::Unanswered:
        return QStringLiteral("unanswered");
    case Write::BadAnswer:
        return QStringLiteral("bad_answer");
    case Write::Confirmed:
        break;
    }
    return QStringLiteral("confirmed");
}

QJsonObject toJson(const Board &board)
{
    QJsonObject object;
    // The keys are read as Latin-1, so they should stay plain ASCII.
    for (const Key &k : keyTable)
        object.insert(QLatin1String(k.key), k.value(board));
    return object;
}

} // namespace StationRecord

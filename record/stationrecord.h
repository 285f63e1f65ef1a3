#pragma once

// One board's line of a station report: its keys, in one place for the station that
// writes them and for whoever reads a report back.

#include "link/wire/paramtable.h"
#include "record/stationchecks.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

namespace StationRecord {

// What came of the write to a board.
enum class Write {
    None, // nothing differed, or the run ended before the comparison
    NotSent, // a write was due and did not go out
    Refused, // the board answered with a result other than 0
    Unanswered, // it went out and no answer came
    BadAnswer, // it went out and what came back was no write result
    Confirmed, // the board answered 0
};
QString writeName(Write write);

struct Change
{
    ParamTable::Field field;
    int oldWire;
    int newWire;
};

// Lines without report_version are of the first format: no traceability keys.
constexpr int ReportVersion = 2;

struct Board
{
    QString id; // unique per line, so a receiver can drop a copy
    QString time; // ISO 8601 with milliseconds and the UTC offset
    QString station;
    QString host;
    QString operatorName; // empty: none given
    QString port;
    QString usbPath; // empty: none
    QString serialNumber; // empty: none
    int attempt = 1;
    bool reference = false;
    QString partNumber; // empty: none
    QString batch;
    QString boardRevision;
    QString profileSha256;
    QString goldenSha256;
    QJsonValue configRead; // null when it was not read
    QList<Change> written;
    Write write = Write::None;
    QJsonValue readBack;
    QJsonValue status;
    QList<Record::Check> checks;
    bool passed = false;
    QString failure; // empty when passed
    qint64 durationMs = 0;
    QString version;
};

QJsonObject toJson(const Board &board);
// The "checks" list of a record.
QJsonArray checksJson(const QList<Record::Check> &checks);

} // namespace StationRecord

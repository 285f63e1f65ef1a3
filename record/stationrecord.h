#pragma once

// One board's line of a station report: its keys, in one place for the station that
// writes them and for whoever reads a report back.

#include "link/wire/paramtable.h"
#include "record/stationchecks.h"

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

struct Board
{
    QString time; // ISO 8601 with milliseconds and the UTC offset
    QString station;
    QString port;
    QString usbPath; // empty: none
    QString serialNumber; // empty: none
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

// The keys of a record, in the order of the manual.
QStringList keys();

} // namespace StationRecord

#pragma once

// How a status record is written: text with the units of the window's labels, a JSON object
// with the documented keys, a CSV row under its header, and the time stamp of a row. The
// names, units and precisions are the status table's.

#include "link/wire/linkframe.h"

#include <QDateTime>
#include <QJsonObject>
#include <QStringList>

namespace Record {

// ISO 8601 local time with milliseconds and the UTC offset: 2024-05-01T14:03:27.512+02:00.
QString isoTime(const QDateTime &when);
// The local time's offset from UTC at that moment: "+02:00", "-05:00", "+00:00".
QString utcOffset(const QDateTime &when);

// The key of a row's time in the JSON and CSV logs; not a status field.
QString timeKey();

// With a port, a first line names it.
QString statusText(const LinkFrame::StatusRecord &status, const QString &port = QString());
QJsonObject statusJson(const LinkFrame::StatusRecord &status);
// A log's JSON line: the status with the time it was taken.
QJsonObject statusJson(const QDateTime &when, const LinkFrame::StatusRecord &status);
// "time", then every status column, the cells spread over six.
QStringList csvHeader();
QString csvRow(const QDateTime &when, const LinkFrame::StatusRecord &status);

} // namespace Record

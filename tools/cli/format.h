#pragma once

// How records are written: text with the units of the window's labels, JSON objects with
// the documented keys, CSV rows, and the time stamp of a row.

#include "link/wire/linkframe.h"
#include "link/wire/paramtable.h"
#include "link/wire/statustable.h"
#include "tools/cli/portcheck.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

namespace Cli {

// ISO 8601 local time with milliseconds and the UTC offset: 2024-05-01T14:03:27.512+02:00.
QString isoTime(const QDateTime &when);

// With a port, a first line names it.
QString statusText(const LinkFrame::StatusRecord &status, const QString &port = QString());
QJsonObject statusJson(const LinkFrame::StatusRecord &status);
QStringList csvHeader();
QString csvRow(const QDateTime &when, const LinkFrame::StatusRecord &status);

// The configuration in the window's editor units.
QString configText(const LinkFrame::ConfigRecord &config);
QJsonObject configJson(const LinkFrame::ConfigRecord &config);

// A wire value as the person typing it would write it: whole units, except tenths that do
// not make a whole degree ("-40.5").
QString typedText(ParamTable::Field field, int wire);
// "mV", "°C", ...; empty for counts.
QString unitOf(ParamTable::Field field);
// "4000 to 4450 mV", or every range when the battery type is not known yet.
QString rangeText(ParamTable::Field field, std::optional<quint8> batteryType);
QString batteryTypeName(int type);
// The battery types the parameter table accepts, lowest first.
QList<quint8> batteryTypes();
// What a JSON value is, in the words of a refusal: "a string", "a list", "null", ...
QString jsonTypeName(const QJsonValue &value);

QString portsText(const QList<PortReport> &reports, const QString &udevRule);
QJsonArray portsJson(const QList<PortReport> &reports, const QString &udevRule);

} // namespace Cli

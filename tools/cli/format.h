#pragma once

// How the CLI's own findings are written: the ports it found, and what a JSON value is in
// the words of a refusal. Records are written by the record layer (record/).

#include "tools/cli/portcheck.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QString>

namespace Cli {

// What a JSON value is, in the words of a refusal: "a string", "a list", "null", ...
QString jsonTypeName(const QJsonValue &value);

QString portsText(const QList<PortReport> &reports, const QString &udevRule);
QJsonArray portsJson(const QList<PortReport> &reports, const QString &udevRule);

} // namespace Cli

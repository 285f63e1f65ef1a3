#pragma once

// The station's own command line: the words after "station".

#include "tools/cli/options.h"

#include <QString>
#include <QStringList>

namespace Cli {

struct StationArgs
{
    QString profile;
    QString report; // empty: no report
    QString operatorName; // empty: none given
    bool once = false;
    QStringList ports; // empty: boards by their USB identifiers
    int timeoutMs = DefaultTimeoutMs;
};

OwnParse<StationArgs> parseStationArguments(const QStringList &words);
// An operator's name as given: empty when it is fine, else what is wrong with it.
QString operatorOption(const QString &value);
QString stationUsage();

} // namespace Cli

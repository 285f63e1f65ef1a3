#pragma once

// What an end-of-line station does to every board: the golden configuration it writes and
// the checks a board's status must pass, read from a JSON profile and checked completely
// before any port is opened (the checks themselves are the record layer's). Pure: no file,
// no port.

#include "link/wire/linkframe.h"
#include "record/stationchecks.h"
#include "tools/cli/configedit.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace Cli {

// The checks' limits, and what is written first.
struct StationProfile : Record::CheckLimits
{
    QString station; // a name for the report
    QList<Assignment> golden; // typed units, each within its range
    // What each line carries to trace a board back to what it was given.
    QString partNumber; // empty: not given
    QString batch;
    QString boardRevision;
    QStringList referenceSerials; // golden samples, kept out of the yields
    QString profileSha256; // of the file's bytes
    QString goldenSha256; // of the golden object, compact with sorted keys; empty: none
};

struct ProfileParse
{
    StationProfile profile;
    QStringList errors; // every problem found; not empty: refuse, exit 2
};

// `hostName` names the station when the profile does not.
ProfileParse parseProfile(const QByteArray &json, const QString &hostName);

// The keys of a profile's checks, in the order they run.
QStringList checkKeys();

} // namespace Cli

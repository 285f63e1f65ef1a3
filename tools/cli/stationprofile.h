#pragma once

// What an end-of-line station does to every board: the golden configuration it writes and
// the checks a board's status must pass, read from a JSON profile and checked completely
// before any port is opened. Then the checks themselves, on one board's figures. Pure: no
// file, no port.

#include "link/wire/linkframe.h"
#include "tools/cli/configedit.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace Cli {

struct StationProfile
{
    QString station; // a name for the report
    QList<Assignment> golden; // typed units, each within its range
    std::optional<int> cells; // the count the board must report; unset: its configured one
    std::optional<int> cellMinMv; // unset: the board's under-voltage threshold
    std::optional<int> cellMaxMv; // unset: its over-voltage threshold
    int maxCellSpreadMv = 50;
    std::optional<double> tempMinC; // unset: the board's lower temperature limit
    std::optional<double> tempMaxC; // unset: its upper one
    int maxRestCurrentMa = 100;
    int totalMatchesCellsMv = 50;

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

struct CheckResult
{
    QString check; // the profile's key
    int cell = 0; // 1..6 for a per-cell check, else 0
    double value = 0; // in the key's unit
    double limit = 0;
    bool passed = false;
    QString failure; // in plain words when not passed
};

// Every check on a board's status, with the limits the board holds (`held`: the
// configuration read back) where the profile sets none.
QList<CheckResult> runChecks(const StationProfile &profile, const LinkFrame::StatusRecord &status,
                             const LinkFrame::ConfigRecord &held);

// The keys of a profile's checks, in the order they run.
QStringList checkKeys();

} // namespace Cli

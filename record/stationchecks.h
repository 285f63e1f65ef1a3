#pragma once

// The checks an end-of-line station runs on one board's figures, with the limits a profile
// sets and the board's own configured ones where it sets none. Pure: no file, no port.

#include "link/wire/linkframe.h"

#include <QList>
#include <QString>

#include <optional>

namespace Record {

struct CheckLimits
{
    std::optional<int> cells; // the count the board must report; unset: its configured one
    std::optional<int> cellMinMv; // unset: the board's under-voltage threshold
    std::optional<int> cellMaxMv; // unset: its over-voltage threshold
    int maxCellSpreadMv = 50;
    std::optional<double> tempMinC; // unset: the board's lower temperature limit
    std::optional<double> tempMaxC; // unset: its upper one
    int maxRestCurrentMa = 100;
    int totalMatchesCellsMv = 50;
};

struct Check
{
    QString check; // the profile's key
    int cell = 0; // 1..6 for a per-cell check, else 0
    double value = 0; // in the key's unit
    double limit = 0;
    bool passed = false;
    QString failure; // in plain words when not passed (a report read back keeps none)
};

// A check's figures as its failures say them: "2.710 V", "25.3 °C".
QString voltsText(double mv);
QString degreesText(double c);

// Every check on a board's status, with the limits the board holds (`held`: the
// configuration read back) where the limits set none.
QList<Check> runChecks(const CheckLimits &limits, const LinkFrame::StatusRecord &status,
                       const ParamTable::ConfigRecord &held);

} // namespace Record

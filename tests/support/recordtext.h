/*
 * Each overload flattens one record into a single line and returns a heap copy, which Qt Test
 * prints on a mismatch and frees with delete[]. The overloads must stay in the namespace of the
 * record types, or the lookup misses them.
 */
#pragma once

// How a failed QCOMPARE shows the codec's records: every field, by name. Qt Test finds
// these by argument-dependent lookup.

#include "form/linkframe.h"

#include <QString>
#include <QStringList>

namespace LinkFrame {

inline char *toString(const ConfigRecord &c)
{
    // Each arg() fills the lowest-numbered marker left, so the calls must keep the order of the
    // text.
    const QString text = QString("type %1 cells %2 cycles %3 upper %4 lower %5 capacity %6 "
                                 "charge %7 discharge %8 cut-off %9 under %10 over %11")
                             .arg(c.batteryType)
                             .arg(c.cellCount)
                             .arg(c.cycleCount)
                             .arg(c.tempUpperDeci)
                             .arg(c.tempLowerDeci)
                             .arg(c.designCapacity2mAh)
                             .arg(c.chargeMax2mA)
                             .arg(c.dischargeMax2mA)
                             .arg(c.chargeCutoff2mA)
                             .arg(c.underVoltageMv)
                             .arg(c.overVoltageMv);
    return qstrdup(text.toUtf8().constData());
}

inline char *toString(const StatusRecord &s)
{
    // Lists every stored voltage regardless of cellCount, so a disagreement shows, as in "cells 4
    // [3701 3702 3703]".
    QStringList cells;
    for (quint16 mv : s.cellMv)
        cells << QString::number(mv);
    // The joined voltages hold only digits and spaces, so later arg() calls find no stray marker
    // in them.
    const QString text = QString("cells %1 [%2] total %3 pack %4 current %5 actual %6 "
                                 "remaining %7 cycles %8 charge %9 temperature %10")
                             .arg(s.cellCount)
                             .arg(cells.join(' '))
                             .arg(s.totalMv)
                             .arg(s.packMv)
                             .arg(s.currentMa)
                             .arg(s.actualCapacityMah)
                             .arg(s.remainingCapacityMah)
                             .arg(s.cycleCount)
                             .arg(s.stateOfCharge)
                             .arg(s.temperatureDeci);
    // The UTF-8 bytes are a temporary, hence the copy.
    return qstrdup(text.toUtf8().constData());
}

} // namespace LinkFrame

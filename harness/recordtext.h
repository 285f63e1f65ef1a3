#pragma once

// The codec's records as text naming every field, and QCOMPARE of records through that
// text: what differs shows by name, and the comparison does not lean on the records' own
// operator==, which is code under test.

#include "link/wire/linkframe.h"

#include <QString>
#include <QStringList>
#include <QTest>

namespace LinkFrame {

inline QString describe(const ParamTable::ConfigRecord &c)
{
    return QString("type %1 cells %2 cycles %3 upper %4 lower %5 capacity %6 charge %7 "
                   "discharge %8 cut-off %9 under %10 over %11")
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
}

inline QString describe(const StatusRecord &s)
{
    QStringList cells;
    for (quint16 mv : s.cellMv)
        cells << QString::number(mv);
    return QString("cells %1 [%2] total %3 pack %4 current %5 actual %6 remaining %7 "
                   "cycles %8 charge %9 temperature %10")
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
}

} // namespace LinkFrame

namespace QTest {

inline bool qCompare(const ParamTable::ConfigRecord &actual,
                     const ParamTable::ConfigRecord &expected, const char *actualText,
                     const char *expectedText, const char *file, int line)
{
    return qCompare(LinkFrame::describe(actual), LinkFrame::describe(expected), actualText,
                    expectedText, file, line);
}

inline bool qCompare(const LinkFrame::StatusRecord &actual, const LinkFrame::StatusRecord &expected,
                     const char *actualText, const char *expectedText, const char *file, int line)
{
    return qCompare(LinkFrame::describe(actual), LinkFrame::describe(expected), actualText,
                    expectedText, file, line);
}

} // namespace QTest

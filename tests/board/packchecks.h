#pragma once

// What every status answer of the live pack holds to, whatever its load: each cell near its
// chemistry's resting voltage for the pack's state of charge, and the total the sum of the
// cells.

#include "board/packmodel.h"

#include <QString>

#include <algorithm>
#include <cstdlib>

// How far a cell may sit from its chemistry's resting curve: the drop across its internal
// resistance (under 350 mV at 1 C for a cell in good health), its own state of charge a
// little off the pack's, and the converter's noise.
inline int cellToleranceMv(const LinkFrame::StatusRecord &s)
{
    return 25 + int(350.0 * std::abs(s.currentMa) / s.actualCapacityMah);
}

// What in the answer breaks the two, in words; empty when it holds to both. worstOffMv, if
// given, is raised to the distance of its farthest cell from the curve.
inline QString packFault(const LinkFrame::StatusRecord &s, quint8 batteryType,
                         int *worstOffMv = nullptr)
{
    const double soc = double(s.remainingCapacityMah) / s.actualCapacityMah;
    const int curveMv = PackModel::openCircuitMv(batteryType, soc);
    QString fault;
    int sum = 0;
    for (int i = 0; i < s.cellCount; ++i) {
        const int mv = s.cellMv[size_t(i)];
        sum += mv;
        const int off = std::abs(mv - curveMv);
        if (worstOffMv)
            *worstOffMv = std::max(*worstOffMv, off);
        if (off > cellToleranceMv(s) && fault.isEmpty())
            fault = QStringLiteral("cell %1: %2 mV, %3 mV off the curve (%4 mV allowed) at %5 % "
                                   "and %6 mA")
                        .arg(i + 1)
                        .arg(mv)
                        .arg(off)
                        .arg(cellToleranceMv(s))
                        .arg(100 * soc)
                        .arg(s.currentMa);
    }
    if (fault.isEmpty() && s.totalMv != sum)
        fault = QStringLiteral("total %1 mV, the cells add up to %2 mV").arg(s.totalMv).arg(sum);
    return fault;
}

#pragma once

// Logs as `tessamo-cli watch` writes them, made from status records through the record
// layer's row writers, for the plotter's tests and the bench.

#include "link/wire/linkframe.h"
#include "record/statusformat.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QVector>

#include <array>
#include <cmath>

struct LoggedRow
{
    QDateTime when;
    LinkFrame::StatusRecord status;
};

// A status of `cells` cells at the given millivolts; totals follow the cells.
inline LinkFrame::StatusRecord loggedStatus(int cells, const std::array<int, 6> &mv, int currentMa,
                                            int stateOfCharge, double temperatureC)
{
    LinkFrame::StatusRecord s;
    s.cellCount = quint8(cells);
    int total = 0;
    for (int i = 0; i < cells && i < LinkFrame::MaxCells; ++i) {
        s.cellMv[size_t(i)] = quint16(mv[size_t(i)]);
        total += mv[size_t(i)];
    }
    s.totalMv = quint16(total);
    s.packMv = quint16(std::max(total - 12, 0));
    s.currentMa = qint16(currentMa);
    s.actualCapacityMah = 9600;
    s.remainingCapacityMah = quint16(96 * stateOfCharge);
    s.cycleCount = 12;
    s.stateOfCharge = quint16(stateOfCharge);
    s.temperatureDeci = qint16(std::lround(temperatureC * 10));
    return s;
}

inline QByteArray csvLog(const QVector<LoggedRow> &rows, bool header = true)
{
    QByteArray text;
    if (header)
        text += Record::csvHeader().join(QLatin1Char(',')).toUtf8() + '\n';
    for (const LoggedRow &row : rows)
        text += Record::csvRow(row.when, row.status).toUtf8() + '\n';
    return text;
}

inline QByteArray jsonLog(const QVector<LoggedRow> &rows)
{
    QByteArray text;
    for (const LoggedRow &row : rows) {
        text += QJsonDocument(Record::statusJson(row.when, row.status))
                    .toJson(QJsonDocument::Compact)
            + '\n';
    }
    return text;
}

// A day of six cells at a 2 s interval through three charges and discharges, with one
// row where cell 3 jumps 300 mV (a spike that thinning must keep): 43,200 rows.
inline QVector<LoggedRow> dayOfRows(const QDateTime &start, int *spikeRow = nullptr)
{
    constexpr int Rows = 43200;
    constexpr int Spike = 20011;
    if (spikeRow)
        *spikeRow = Spike;
    QVector<LoggedRow> rows;
    rows.reserve(Rows);
    quint32 noise = 12345;
    for (int i = 0; i < Rows; ++i) {
        const double phase = std::sin(i * 2 * M_PI * 3 / Rows);
        std::array<int, 6> mv {};
        for (int c = 0; c < 6; ++c) {
            noise = noise * 1103515245u + 12345u;
            mv[size_t(c)] = int(3700 + 400 * phase) + c * 3 + int((noise >> 16) % 9) - 4;
        }
        if (i == Spike)
            mv[2] += 300;
        rows.append({start.addSecs(2 * i),
                     loggedStatus(6, mv, int(-3000 * phase), int(50 + 45 * phase),
                                  25 + 5 * std::abs(phase))});
    }
    return rows;
}

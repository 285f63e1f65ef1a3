#pragma once

// The programs measured, run as processes the way a user starts them, and watched from
// outside: the first painted window as Qt's own painting log tells it (the category
// qt.widgets.painting, switched on through the environment, reports each flush of a
// window to the screen), the peak resident memory and the CPU time from /proc. Nothing in
// the programs is changed or added for it.

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace bench {

struct Platform
{
    QString name; // "Xvfb" or "headless"
    QProcessEnvironment env; // what every child started on it gets
};

struct Startup
{
    bool ok = false;
    double firstFrameMs = 0; // from the spawn to the first flush of a window
    double peakMb = 0; // VmHWM, a second after that
};

// Messages the children wrote, without the painting log, and how often; printed once.
using Messages = QMap<QString, int>;

// Starts `program`, waits for its first painted window and a second more, and ends it.
Startup startOnce(const QString &program, const Platform &platform, Messages &messages,
                  const QStringList &arguments = QStringList());

struct CpuRun
{
    bool ok = false;
    double cpuSeconds = 0;
    double wallSeconds = 0;
    QVector<double> slicesPerMinute; // the same, slice by slice of the run
    double perMinute() const { return wallSeconds > 0 ? cpuSeconds / wallSeconds * 60 : 0; }
};

// Starts `program`, lets `settleMs` pass and measures its CPU time over `seconds`, in
// slices of about five seconds.
CpuRun cpuOf(const QString &program, const Platform &platform, int settleMs, int seconds,
             Messages &messages);

} // namespace bench

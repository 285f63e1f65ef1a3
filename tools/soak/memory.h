#pragma once

// What the run holds on to: descriptors, resident memory and heap, sampled through the run,
// set against a baseline taken after the warm-up, and what the log boxes account for.

#include "tools/soak/context.h"

#include <QStringList>
#include <QVector>

namespace soak {

struct Sample
{
    qint64 atMs;
    int fds;
    qint64 rssKb;
    qint64 heap;
    int readLines;
    int writeLines;
};

class MemoryWatch
{
public:
    explicit MemoryWatch(Context &ctx);

    Sample sample() const;
    // The heap without Qt's pixmap cache, which fills with the pictures drawn lately and is
    // trimmed by a timer of its own: what is left is what the window holds on to.
    static qint64 settledHeap();
    // Qt's pooled threads gone, with the event descriptors they hold.
    bool waitQuiet();
    void tick(qint64 t);
    void takeBaseline();
    void takeEnd();
    // The lines added during the run in two fresh boxes, then the window's boxes emptied.
    void accountForLogs();

    Sample atStart {};
    Sample atBaseline {};
    Sample atEnd {};
    qint64 baselineSettledHeap = 0;
    qint64 endSettledHeap = 0;
    int baselineTimers = 0;
    int baselinePorts = 0;
    int endTimers = 0;
    int endPorts = 0;
    QStringList baselineFdTargets;
    int linesAdded[2] = {0, 0};
    qint64 logCopyBytes = 0;
    qint64 freedByClear = 0;
    QVector<Sample> heapSamples; // every 30 s, heap without the pixmap cache

private:
    Context &m_ctx;
    qint64 m_nextSampleAt = 0;
    qint64 m_nextHeapSampleAt = 0;
};

} // namespace soak

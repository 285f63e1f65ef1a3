/*
 * Measures what the process holds in descriptors, memory and log lines, and keeps two marks,
 * baseline and end, for the report to compare. Between them tick(), given the run's clock, raises
 * the descriptor peak in the shared findings and adds to the heap series. accountForLogs() empties
 * the log boxes and counts from the baseline's line numbers, so it has to follow both
 * takeBaseline() and takeEnd().
 */
#include "tools/soak/memory.h"

#include "form/frmmain.h"
#include "harness/procstats.h"

#include <QCoreApplication>
#include <QPixmapCache>
#include <QSerialPort>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

namespace soak {

MemoryWatch::MemoryWatch(Context &context) : m_ctx(context)
{
    atStart = sample();
}

Sample MemoryWatch::sample() const
{
    const SoakWindow *view = m_ctx.view.get();
    // Without a window the line counts are 0.
    return {m_ctx.now(),
            procstats::openFds(),
            procstats::statusKb("VmRSS"),
            procstats::heapInUse(),
            view ? view->readLog->document()->blockCount() : 0,
            view ? view->writeLog->document()->blockCount() : 0};
}

qint64 MemoryWatch::settledHeap()
{
    QPixmapCache::clear();
    return procstats::heapInUse();
}

// Qt scales and converts larger pictures on its pooled threads, each with an event
// descriptor of its own, and lets them go after 30 s of idleness: descriptors are compared
// without them.
bool MemoryWatch::waitQuiet()
{
    // One thread left is the main one; 40 s leaves 10 s beyond the pool's idle time.
    return m_ctx.waitFor([] { return procstats::threads() == 1; }, 40000);
}

void MemoryWatch::tick(qint64 t)
{
    if (t >= m_nextSampleAt) {
        // Counted from this tick, so a late tick delays the next sample instead of causing a
        // burst.
        m_nextSampleAt = t + 1000;
        m_ctx.found.peakFds = std::max(m_ctx.found.peakFds, procstats::openFds());
    }
    if (m_ctx.loopStartAt > 0 && t >= m_nextHeapSampleAt) {
        m_nextHeapSampleAt = t + 30000;
        Sample s = sample();
        s.heap = settledHeap();
        heapSamples << s;
    }
}

void MemoryWatch::takeBaseline()
{
    // Sampled before settledHeap(), which empties the pixmap cache that this heap figure still
    // includes.
    atBaseline = sample();
    baselineSettledHeap = settledHeap();
    baselineFdTargets = procstats::fdTargets();
    baselineTimers = m_ctx.view->window()->findChildren<QTimer *>().size();
    baselinePorts = m_ctx.view->window()->findChildren<QSerialPort *>().size();
}

void MemoryWatch::takeEnd()
{
    atEnd = sample();
    endSettledHeap = settledHeap();
    endTimers = m_ctx.view->window()->findChildren<QTimer *>().size();
    endPorts = m_ctx.view->window()->findChildren<QSerialPort *>().size();
}

void MemoryWatch::accountForLogs()
{
    QTextBrowser *logs[2] = {m_ctx.view->readLog, m_ctx.view->writeLog};
    const int before[2] = {atBaseline.readLines, atBaseline.writeLines};
    QStringList added[2];
    for (int i = 0; i < 2; ++i) {
        added[i] = m_ctx.view->lines(logs[i], before[i]);
        linesAdded[i] = added[i].size();
    }
    {
        QTextBrowser copies[2];
        for (int i = 0; i < 2; ++i) {
            // Same font and size, so that the copies lay out their text as the originals do.
            copies[i].setFont(logs[i]->font());
            copies[i].resize(logs[i]->size());
            copies[i].show();
        }
        // Showing the empty boxes is paid for before the heap is read, and so stays out of the
        // cost of the lines.
        QCoreApplication::processEvents();
        const qint64 heap = procstats::heapInUse();
        for (int i = 0; i < 2; ++i) {
            for (const QString &line : added[i])
                copies[i].append(line);
        }
        QCoreApplication::processEvents();
        logCopyBytes = procstats::heapInUse() - heap;
    }
    // Read again after the copies are destroyed, so that their release does not count as given
    // back by the clearing.
    const qint64 heap = procstats::heapInUse();
    m_ctx.view->emptyLogs();
    freedByClear = heap - procstats::heapInUse();
}

} // namespace soak

#pragma once

// What every part of a soak run reaches: its clock, the simulated board, the window, the
// findings, and waiting inside the event loop until something happens.

#include "board/simboard.h"
#include "tools/soak/findings.h"
#include "tools/soak/soakwindow.h"

#include <QElapsedTimer>

#include <functional>
#include <memory>

namespace soak {

struct Context
{
    explicit Context(const Options &options);

    qint64 now() const { return clock.elapsed(); }
    bool linked() const { return view->linked(); }
    bool timeUp() const { return stopRequested || aborted || now() >= deadlineMs; }
    // Counted, printed at once, and the first 50 kept for the report.
    void error(const QString &what);
    // Runs the event loop until `condition` holds, the time is up or a stop is asked for.
    bool waitFor(const std::function<bool()> &condition, int timeoutMs);
    void pause(int ms);

    Options options;
    QElapsedTimer clock;
    SimBoard board;
    std::unique_ptr<SoakWindow> view;
    Findings found;
    qint64 loopStartAt = 0; // the end of the warm-up
    qint64 deadlineMs = 0;
    bool stopRequested = false;
    bool aborted = false;
};

void printLine(const QString &line);

} // namespace soak

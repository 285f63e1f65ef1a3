/*
 * Catches stop signals before the window exists, then has them delivered to a handler that closes
 * it; both calls share one signal list.
 */
#include "core_helper/stopsignals.h"

#include "link/process/stopsignals.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <csignal>

namespace {

constexpr std::initializer_list<int> WindowStopSignals {SIGTERM, SIGINT, SIGHUP};

} // namespace

bool catchStopSignalsForWindow()
{
    return catchStopSignals(WindowStopSignals, SecondSignal::EndsProcess);
}

bool closeOnStopSignals(QWidget *window)
{
    // QPointer turns null once the window is destroyed, so a later signal skips close() and still
    // quits.
    QPointer<QWidget> target(window);
    return deliverStopSignals(
        QCoreApplication::instance(),
        [target] {
            if (target)
                target->close();
            // Also leaves a modal box's loop, which would otherwise hold the window open.
            QCoreApplication::quit();
        },
        WindowStopSignals, SecondSignal::EndsProcess);
}

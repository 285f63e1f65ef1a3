/*
 * Keeps a soak run's time and errors, and waits without blocking the event loop. The clock starts
 * with the Context, and times such as deadlineMs are milliseconds on it.
 */
#include "tools/soak/context.h"

#include <QEventLoop>
#include <QTimer>

#include <cstdio>

namespace soak {

void printLine(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

Context::Context(const Options &opts) : options(opts)
{
    clock.start();
}

void Context::error(const QString &what)
{
    ++found.errorCount;
    const QString line = QString("[%1 s] ERROR %2").arg(now() / 1000.0, 0, 'f', 1).arg(what);
    if (found.errors.size() < 50)
        found.errors << line;
    printLine(line);
}

bool Context::waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    if (condition())
        return true;
    QElapsedTimer waited;
    waited.start();
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition() || waited.elapsed() >= timeoutMs || stopRequested)
            loop.quit();
    });
    check.start();
    loop.exec();
    // Asked once more, because the loop also ends on a timeout or a stop, and the condition may
    // have come true by then.
    return condition();
}

void Context::pause(int ms)
{
    waitFor([] { return false; }, ms);
}

} // namespace soak

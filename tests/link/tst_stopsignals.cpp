// The stop signals of a process: caught and counted before any event loop, a signal blocked
// by the starter let through, each one handed to the loop once, and a blocking call that
// one interrupts returning rather than going on. Signals are caught once per process, so
// the cases run in order on one setting.

#include "link/process/stopsignals.h"

#include <QtTest>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

class tst_StopSignals : public QObject
{
    Q_OBJECT

private slots:
    void caughtBeforeTheLoopAndDeliveredOnce();
    void interruptedCallReturns();
};

void tst_StopSignals::caughtBeforeTheLoopAndDeliveredOnce()
{
    // Blocked, as a starter may leave it, and sent before it is caught: it waits.
    sigset_t usr;
    sigemptyset(&usr);
    sigaddset(&usr, SIGUSR1);
    QCOMPARE(::sigprocmask(SIG_BLOCK, &usr, nullptr), 0);
    QCOMPARE(::raise(SIGUSR1), 0);
    QCOMPARE(stopSignalsReceived(), 0);

    QVERIFY(catchStopSignals({SIGUSR1}, SecondSignal::Delivered, InterruptedCall::Returns));
    QCOMPARE(stopSignalsReceived(), 1);
    QCOMPARE(::raise(SIGUSR1), 0);
    QCOMPARE(stopSignalsReceived(), 2);
    // Caught already: a second setting changes nothing.
    QVERIFY(catchStopSignals({SIGUSR2}, SecondSignal::EndsProcess));

    int stops = 0;
    QObject context;
    QVERIFY(deliverStopSignals(
        &context, [&] { ++stops; }, {SIGUSR1}, SecondSignal::Delivered));
    QVERIFY(!deliverStopSignals(
        &context, [] {}, {SIGUSR1}, SecondSignal::Delivered));
    // Those caught before come as the loop turns, together.
    QTRY_COMPARE(stops, 1);
    QCoreApplication::processEvents();
    QCOMPARE(stops, 1);

    QCOMPARE(::raise(SIGUSR1), 0);
    QTRY_COMPARE(stops, 2);
    QCOMPARE(stopSignalsReceived(), 3);
}

// Another thread signals this one while it waits in read() on a pipe nobody writes to; if
// the read went on, the other thread ends it with a byte after a while.
void tst_StopSignals::interruptedCallReturns()
{
    int pipeFds[2];
    QCOMPARE(::pipe(pipeFds), 0);
    const pthread_t reader = ::pthread_self();
    std::atomic<bool> done {false};
    std::thread signaller([&] {
        for (int i = 0; i < 200 && !done; ++i) {
            ::pthread_kill(reader, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!done) [[maybe_unused]]
            const ssize_t n = ::write(pipeFds[1], "x", 1);
    });
    char byte = 0;
    const ssize_t n = ::read(pipeFds[0], &byte, 1);
    const int error = errno;
    done = true;
    signaller.join();
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    QCOMPARE(n, ssize_t(-1));
    QCOMPARE(error, EINTR);
}

QTEST_GUILESS_MAIN(tst_StopSignals)
#include "tst_stopsignals.moc"

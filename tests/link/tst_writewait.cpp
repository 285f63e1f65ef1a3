// The write wait on a clock the test drives: which write a result answers, when a silent
// write counts as refused, and what a loss of the link ends. One case runs on the real
// timer, to see that the wait arms it.

#include "link/exchange/writewait.h"

#include <QElapsedTimer>
#include <QtTest>

namespace {
constexpr qint64 Ms = 1000 * 1000;
}

class tst_WriteWait : public QObject
{
    Q_OBJECT

private slots:
    void followsTheScript_data();
    void followsTheScript();
    void timerReportsTheNextWriteAfterAResult();
};

void tst_WriteWait::followsTheScript_data()
{
    // Steps "what at-ms": a write goes out, a result comes, the link is lost, or the timer
    // looks at the deadlines. `happened` is what the wait did, in order: A a result answered
    // a write, D a result found none waiting, T a write timed out.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("happened");
    QTest::addColumn<int>("outstanding");
    QTest::addColumn<int>("remainingMs");

    QTest::newRow("write then result")
        << QStringList {"write 0", "result 400", "expire 5000"} << "A" << 0 << -1;
    QTest::newRow("result with none outstanding") << QStringList {"result 0"} << "D" << 0 << -1;
    QTest::newRow("two writes and one result")
        << QStringList {"write 0", "write 1000", "result 1500", "expire 3500"} << "A" << 1 << 500;
    QTest::newRow("the second wait then ends")
        << QStringList {"write 0", "write 1000", "result 1500", "expire 4000"} << "AT" << 0 << -1;
    QTest::newRow("a microsecond before the deadline")
        << QStringList {"write 0", "expire 2999.999"} << "" << 1 << 1;
    QTest::newRow("deadline reached") << QStringList {"write 0", "expire 3000"} << "T" << 0 << -1;
    QTest::newRow("a result after the deadline answers nothing")
        << QStringList {"write 0", "expire 3000", "result 3100"} << "TD" << 0 << -1;
    QTest::newRow("the oldest deadline first")
        << QStringList {"write 0", "write 2000", "expire 3000"} << "T" << 1 << 2000;
    QTest::newRow("two deadlines passed at once")
        << QStringList {"write 0", "write 10", "expire 4000"} << "TT" << 0 << -1;
    QTest::newRow("a later write waits from its own send")
        << QStringList {"write 0", "result 2900", "write 2900", "expire 5000"} << "A" << 1 << 900;
    QTest::newRow("loss ends every wait unreported")
        << QStringList {"write 0", "write 100", "lost 200", "expire 5000", "result 5100"} << "D"
        << 0 << -1;
    QTest::newRow("a write after a loss waits afresh")
        << QStringList {"write 0", "lost 100", "write 200", "result 300"} << "A" << 0 << -1;
}

void tst_WriteWait::followsTheScript()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, happened);
    QFETCH(int, outstanding);
    QFETCH(int, remainingMs);

    qint64 nowNs = 0;
    QString seen;
    WriteWait wait([&] { seen += 'T'; }, [&] { return nowNs; });
    for (const QString &step : steps) {
        const QStringList words = step.split(' ');
        QCOMPARE(words.size(), 2);
        nowNs = qint64(words.at(1).toDouble() * Ms);
        const QString &what = words.at(0);
        if (what == "write")
            wait.sent();
        else if (what == "result")
            seen += wait.answered() ? 'A' : 'D';
        else if (what == "lost")
            wait.lost();
        else if (what == "expire")
            wait.expire();
        else
            QFAIL(qPrintable("unknown step " + step));
    }
    QCOMPARE(seen, happened);
    QCOMPARE(wait.outstanding(), outstanding);
    QCOMPARE(wait.remainingMs(), remainingMs);
}

void tst_WriteWait::timerReportsTheNextWriteAfterAResult()
{
    constexpr int WaitMs = 150;
    int timedOut = 0;
    qint64 timedOutAtMs = -1;
    QElapsedTimer clock;
    clock.start();
    WriteWait wait(
        [&] {
            ++timedOut;
            timedOutAtMs = clock.elapsed();
        },
        {}, WaitMs);

    wait.sent();
    const qint64 secondSentAtMs = clock.elapsed();
    wait.sent();
    QVERIFY(wait.answered());

    // The first write was answered; its deadline passes unreported and the second's is kept.
    QTRY_COMPARE_WITH_TIMEOUT(timedOut, 1, 5000);
    QVERIFY2(
        timedOutAtMs >= secondSentAtMs + WaitMs,
        qPrintable(
            QString("timed out at %1 ms, sent at %2 ms").arg(timedOutAtMs).arg(secondSentAtMs)));
    QCOMPARE(wait.outstanding(), 0);
    QCOMPARE(wait.remainingMs(), -1);
}

QTEST_GUILESS_MAIN(tst_WriteWait)
#include "tst_writewait.moc"

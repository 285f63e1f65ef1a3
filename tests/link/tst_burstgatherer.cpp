// Gathering received bytes on a clock the test drives: the quiet-gap decision to the
// nanosecond, the bound on what is kept, and the hand-over.

#include "link/exchange/burstgatherer.h"

#include <QtTest>

namespace {
// The rows give times in milliseconds and the gatherer's clock counts nanoseconds, so 99.999 in a
// row becomes 99 999 000.
constexpr qint64 Ms = 1000 * 1000;
}

class tst_BurstGatherer : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before every test function and again before every data row. The gatherer
    // writes into this shared buffer, so without the clearing one row's bytes would be counted in
    // the next.
    void init()
    {
        buffer.clear();
        nowNs = 0;
    }
    void quietGapCountsFromTheLastByte_data();
    void quietGapCountsFromTheLastByte();
    void keepsAtMostTheLongestBurst_data();
    void keepsAtMostTheLongestBurst();
    void takeHandsOverAndStartsAfresh();

private:
    QByteArray buffer;
    qint64 nowNs = 0;
};

void tst_BurstGatherer::quietGapCountsFromTheLastByte_data()
{
    // Pieces arrive at the given times (ms, several bytes each; an empty read is marked
    // with a minus sign); the question is asked at `askAt`.
    QTest::addColumn<QList<double>>("arrivals");
    QTest::addColumn<double>("askAt");
    QTest::addColumn<int>("remainingMs");

    QTest::newRow("nothing came yet") << QList<double> {} << 0.0 << 0;
    QTest::newRow("right after a byte") << QList<double> {0} << 0.0 << 100;
    // What is left is rounded up: 100 - 95.2 = 4.8 ms gives 5. Rounded down, a timer set to the
    // answer would fire before the gap is over.
    QTest::newRow("a coarse timer's early tick") << QList<double> {0} << 95.2 << 5;
    // One microsecond left still gives 1, so that 0 means the gap has fully passed.
    QTest::newRow("a microsecond short") << QList<double> {0} << 99.999 << 1;
    QTest::newRow("exactly the gap") << QList<double> {0} << 100.0 << 0;
    QTest::newRow("well past it") << QList<double> {0} << 250.0 << 0;
    // The last piece came at 60, so the gap runs to 160 and 60 ms are left at 100.
    QTest::newRow("a later piece restarts it") << QList<double> {0, 60} << 100.0 << 60;
    QTest::newRow("an empty read is no arrival") << QList<double> {0, -60} << 100.0 << 0;
}

void tst_BurstGatherer::quietGapCountsFromTheLastByte()
{
    QFETCH(QList<double>, arrivals);
    QFETCH(double, askAt);
    QFETCH(int, remainingMs);

    // The clock is a callback that reads the member, so assigning nowNs is all it takes to move
    // time.
    BurstGatherer gatherer(buffer, [this] { return nowNs; });
    for (double at : arrivals) {
        // The sign is a mark and no part of the time. An empty read at time 0 cannot be written
        // this way, since -0.0 is not below 0.
        nowNs = qint64(qAbs(at) * Ms);
        gatherer.append(at < 0 ? QByteArray() : QByteArray("\xFE\xEF\x03", 3));
    }
    nowNs = qint64(askAt * Ms);
    QCOMPARE(gatherer.remainingQuietMs(), remainingMs);
}

void tst_BurstGatherer::keepsAtMostTheLongestBurst_data()
{
    QTest::addColumn<QList<int>>("pieces");
    QTest::addColumn<int>("kept");
    QTest::addColumn<bool>("overflowed");

    QTest::newRow("one short piece") << QList<int> {27} << 27 << false;
    QTest::newRow("exactly the bound in pieces") << QList<int> {50, 40, 9} << 99 << false;
    QTest::newRow("one byte past it") << QList<int> {99, 1} << 99 << true;
    QTest::newRow("past it in one piece") << QList<int> {100} << 99 << true;
    // Eight pieces of 64 offer 512 bytes, and the first 99 stay.
    QTest::newRow("a babbling line") << QList<int> {64, 64, 64, 64, 64, 64, 64, 64} << 99 << true;
}

void tst_BurstGatherer::keepsAtMostTheLongestBurst()
{
    QFETCH(QList<int>, pieces);
    QFETCH(int, kept);
    QFETCH(bool, overflowed);

    BurstGatherer gatherer(buffer, [this] { return nowNs; });
    QByteArray sent;
    for (int size : pieces) {
        QByteArray piece(size, '\0');
        // A byte's value is its offset in the whole stream, modulo 256, because sent grows after
        // this loop. A lost or misplaced piece therefore shows in the comparison with sent.
        for (int i = 0; i < size; ++i)
            piece[i] = char(sent.size() + i);
        sent += piece;
        gatherer.append(piece);
        QVERIFY(buffer.size() <= BurstGatherer::MaxKept);
    }
    // The first bytes are kept, in order.
    QCOMPARE(buffer, sent.left(kept));
    QCOMPARE(gatherer.overflowed(), overflowed);
}

void tst_BurstGatherer::takeHandsOverAndStartsAfresh()
{
    BurstGatherer gatherer(buffer, [this] { return nowNs; });
    // 21 bytes more than are kept, so the first burst carries the overflow mark.
    gatherer.append(QByteArray(120, 'x'));
    BurstGatherer::Burst burst = gatherer.take();
    QCOMPARE(burst.bytes, QByteArray(99, 'x'));
    QVERIFY(burst.overflowed);
    QVERIFY(buffer.isEmpty());

    // The mark goes with the burst it belonged to.
    gatherer.append(QByteArray(9, 'y'));
    burst = gatherer.take();
    QCOMPARE(burst.bytes, QByteArray(9, 'y'));
    QVERIFY(!burst.overflowed);
    QVERIFY(gatherer.take().bytes.isEmpty());
}

QTEST_GUILESS_MAIN(tst_BurstGatherer)
#include "tst_burstgatherer.moc"

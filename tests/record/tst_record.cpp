// The record layer: a status as text, JSON and CSV, the time stamp of a row, and the cell
// summary every program names its extreme cells by.

#include "record/cellsummary.h"
#include "record/statusformat.h"

#include <QJsonArray>
#include <QtTest>

#include <ctime>

using LinkFrame::StatusRecord;

namespace {

// Builds a record whose figures the tests below expect literally. Only the cell count varies.
StatusRecord statusOf(int cells)
{
    StatusRecord s;
    s.cellCount = quint8(cells);
    // Fills every slot whatever the count, so a formatter that ignored the count would print
    // voltages for cells that are not there. Cell 3 gets 3401 + 2 = 3403.
    for (int i = 0; i < LinkFrame::MaxCells; ++i)
        s.cellMv[size_t(i)] = quint16(3401 + i);
    // Total and pack differ by 50 mV, so swapping the two columns would show in the CSV
    // comparison.
    s.totalMv = 13650;
    s.packMv = 13600;
    s.currentMa = -100;
    s.actualCapacityMah = 9600;
    s.remainingCapacityMah = 6240;
    s.cycleCount = 12;
    s.stateOfCharge = 85;
    // Tenths of a degree: -20 is expected as -2.0 in text, JSON and CSV, which also covers the
    // sign.
    s.temperatureDeci = -20;
    return s;
}

// A status of the given cell voltages.
StatusRecord cellsAt(const QList<int> &mv)
{
    // The count is taken from the whole list, while voltages beyond MaxCells are not stored.
    StatusRecord s;
    s.cellCount = quint8(mv.size());
    for (int i = 0; i < mv.size() && i < LinkFrame::MaxCells; ++i)
        s.cellMv[size_t(i)] = quint16(mv[i]);
    return s;
}

} // namespace

// Qt Test runs each _data slot before the test it is named after, then runs that test once per
// row.
class tst_Record : public QObject
{
    Q_OBJECT

private slots:
    void statusFormats_data();
    void statusFormats();
    void timedJsonAndHeader();
    void isoTime_data();
    void isoTime();
    void cellSummary_data();
    void cellSummary();
    void summaryOfValues();
};

void tst_Record::statusFormats_data()
{
    QTest::addColumn<int>("cells");
    QTest::addColumn<QString>("csvCells"); // cell1_mv .. cell6_mv

    // Six cell columns always make five commas, so the later columns keep their place however few
    // cells there are.
    QTest::newRow("none") << 0 << ",,,,,";
    QTest::newRow("three") << 3 << "3401,3402,3403,,,";
    QTest::newRow("eight: six travel") << 8 << "3401,3402,3403,3404,3405,3406";
}

void tst_Record::statusFormats()
{
    QFETCH(int, cells);
    QFETCH(QString, csvCells);

    const StatusRecord s = statusOf(cells);
    const QString text = Record::statusText(s, "/dev/ttyACM0");
    QVERIFY(text.startsWith("port:                /dev/ttyACM0\ncells:               "
                            + QString::number(cells) + "\n"));
    // The multiline option lets ^ match at each line start. The "cells:" line is not counted,
    // since the pattern needs a space after "cell".
    QCOMPARE(text.count(QRegularExpression("^cell \\d:", QRegularExpression::MultilineOption)),
             std::min(cells, 6));
    if (cells >= 3)
        QVERIFY(text.contains("cell 3:              3.403V\n"));
    for (const char *line : {"total voltage:       13.650V\n", "current:             -0.100A\n",
                             "remaining capacity:  6.240Ah\n", "state of charge:     85%\n",
                             "temperature:         -2.0°C\n"})
        QVERIFY2(text.contains(line), line);

    const QJsonObject json = Record::statusJson(s);
    QCOMPARE(json.value("cells").toInt(), cells);
    QCOMPARE(json.value("cell_voltages_mv").toArray().size(), std::min(cells, 6));
    QCOMPARE(json.value("current_ma").toInt(), -100);
    QCOMPARE(json.value("temperature_c").toDouble(), -2.0);

    // The time is the current one and cannot be predicted, so only the fields after the first
    // comma are compared.
    const QString row = Record::csvRow(QDateTime::currentDateTime(), s);
    QCOMPARE(row.section(',', 1),
             QString("%1,%2,13650,13600,-100,9600,6240,12,85,-2.0").arg(cells).arg(csvCells));
}

void tst_Record::isoTime_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("expected"); // of 2024-05-01 12:34:56.007 UTC

    // POSIX zone strings count hours west of UTC as positive, so CST-8 lies eight hours ahead:
    // 12:34 becomes 20:34.
    QTest::newRow("east") << QByteArray("CST-8") << "2024-05-01T20:34:56.007+08:00";
    QTest::newRow("west") << QByteArray("EST+5") << "2024-05-01T07:34:56.007-05:00";
    QTest::newRow("half hours") << QByteArray("IST-5:30") << "2024-05-01T18:04:56.007+05:30";
    // Zero is written as a numeric offset, not as Z, so the last six characters are the offset in
    // every row.
    QTest::newRow("zero offset") << QByteArray("UTC0") << "2024-05-01T12:34:56.007+00:00";
}

void tst_Record::isoTime()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, expected);

    const QByteArray saved = qgetenv("TZ");
    // TZ belongs to the whole process, and the C library takes up the new value on tzset.
    qputenv("TZ", zone);
    ::tzset();
    const QDateTime when(QDate(2024, 5, 1), QTime(12, 34, 56, 7), Qt::UTC);
    const QString text = Record::isoTime(when);
    const QString offset = Record::utcOffset(when);
    // The zone is put back before the comparisons, because a failing QCOMPARE returns at once and
    // would leave it set for later tests.
    qputenv("TZ", saved);
    ::tzset();
    QCOMPARE(text, expected);
    QCOMPARE(offset, expected.right(6));
}

void tst_Record::timedJsonAndHeader()
{
    const StatusRecord s = statusOf(4);
    const QDateTime when(QDate(2024, 5, 1), QTime(12, 34, 56, 7), Qt::UTC);
    QJsonObject timed = Record::statusJson(when, s);
    QCOMPARE(timed.value(Record::timeKey()).toString(), Record::isoTime(when));
    // Without its time, the timed object must equal the plain one, so the two overloads cannot
    // drift apart.
    timed.remove(Record::timeKey());
    QCOMPARE(timed, Record::statusJson(s));

    // The header names every column of a row, the time first.
    const QStringList header = Record::csvHeader();
    QCOMPARE(header.first(), Record::timeKey());
    // Four cells leave two empty columns. They still count, as split keeps empty parts by default.
    QCOMPARE(header.size(), Record::csvRow(when, s).split(',').size());
    QCOMPARE(header.at(1), QString("cells"));
    QCOMPARE(header.at(2), QString("cell1_mv"));
    QCOMPARE(header.last(), QString("temperature_c"));
}

void tst_Record::cellSummary_data()
{
    QTest::addColumn<QList<int>>("mv");
    QTest::addColumn<int>("lowest");
    QTest::addColumn<int>("lowestCell");
    QTest::addColumn<int>("highest");
    QTest::addColumn<int>("highestCell");
    QTest::addColumn<int>("spread");

    // Cells are numbered from 1, so cell 0 means there is none.
    QTest::newRow("no cells") << QList<int> {} << 0 << 0 << 0 << 0 << 0;
    QTest::newRow("one cell") << QList<int> {3700} << 3700 << 1 << 3700 << 1 << 0;
    QTest::newRow("lowest in the middle")
        << QList<int> {3712, 3705, 2710, 4190, 3709} << 2710 << 3 << 4190 << 4 << 1480;
    QTest::newRow("extremes at the ends")
        << QList<int> {3000, 3500, 3600, 4000} << 3000 << 1 << 4000 << 4 << 1000;
    // 3500 stands at cells 2 and 4, and 3700 at 3 and 5. The earlier cell is named each time.
    QTest::newRow("equals: the first of them")
        << QList<int> {3600, 3500, 3700, 3500, 3700} << 3500 << 2 << 3700 << 3 << 200;
    QTest::newRow("all equal") << QList<int> {3650, 3650, 3650} << 3650 << 1 << 3650 << 1 << 0;
    // 65535 would turn negative in a signed 16-bit value and then pass for the lowest.
    QTest::newRow("the wire's whole range")
        << QList<int> {65535, 0} << 0 << 2 << 65535 << 1 << 65535;
}

void tst_Record::cellSummary()
{
    QFETCH(QList<int>, mv);
    QFETCH(int, lowest);
    QFETCH(int, lowestCell);
    QFETCH(int, highest);
    QFETCH(int, highestCell);
    QFETCH(int, spread);

    const Record::CellSummary<int> s = Record::cellSummary(cellsAt(mv));
    QCOMPARE(s.lowest, lowest);
    QCOMPARE(s.lowestCell, lowestCell);
    QCOMPARE(s.highest, highest);
    QCOMPARE(s.highestCell, highestCell);
    QCOMPARE(s.spread, spread);
}

void tst_Record::summaryOfValues()
{
    // Only the cells that travel count: a count past six sums up six, and the voltages a
    // record holds beyond its count are not cells.
    StatusRecord eight = cellsAt({3600, 3601, 3602, 3603, 3604, 3605});
    eight.cellCount = 8;
    QCOMPARE(Record::cellSummary(eight).highestCell, 6);
    StatusRecord two = cellsAt({3600, 3610, 2000, 4000});
    // Cells 3 and 4 hold 2000 and 4000, which would become both extremes if the count were
    // ignored.
    two.cellCount = 2;
    const Record::CellSummary<int> s = Record::cellSummary(two);
    QCOMPARE(s.lowest, 3600);
    QCOMPARE(s.highest, 3610);

    // Any values, as the plotter has them in volts.
    const double volts[] {3.712, 3.705, 2.71};
    const Record::CellSummary<double> v = Record::summariseCells(volts, 3);
    QCOMPARE(v.lowestCell, 3);
    QCOMPARE(v.highestCell, 1);
    QCOMPARE(v.spread, 3.712 - 2.71);
}

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(tst_Record)
#include "tst_record.moc"

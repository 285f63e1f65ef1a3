// The plotter's pure parts: reading watch logs, the holes and pieces of a line, thinning to
// pixel columns, the limits file and the command line.

#include "harness/plotlogs.h"
#include "tools/plot/limits.h"
#include "tools/plot/logread.h"
#include "tools/plot/options.h"
#include "tools/plot/series.h"
#include "tools/plot/station.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace Plot;

namespace {

// Sixteen names, and tests below rely on the exact text: one swaps out current_ma to break the
// header, and two expected reasons quote the count of 16. A column added here changes those
// strings and needs one more field in each csv() line.
const QByteArray Header = "time,cells,cell1_mv,cell2_mv,cell3_mv,cell4_mv,cell5_mv,cell6_mv,"
                          "total_voltage_mv,pack_voltage_mv,current_ma,actual_capacity_mah,"
                          "remaining_capacity_mah,cycles,state_of_charge_percent,temperature_c";

// `rest` has to carry the fifteen fields after the time, empty ones included: the cell count, six
// cell voltages, then eight more. The default is a two-cell row, so 3700 and 3710 are followed by
// four empty fields. With a comma missing, a row would be turned down for its field count before
// it reached the check a test is after.
QByteArray csv(const char *time,
               const char *rest = "2,3700,3710,,,,,7410,7398,-1250,9600,"
                                  "6000,12,62,25.3")
{
    return QByteArray(time) + ',' + rest;
}

// Sets just what the tests of holes and pieces look at: a time, given in seconds and stored in
// milliseconds, and one cell at 3.7 V.
Row at(qint64 seconds)
{
    Row row;
    row.ms = seconds * 1000;
    row.cells = 1;
    row.cellV[0] = 3.7;
    return row;
}

QVector<Row> rowsAt(const QVector<qint64> &seconds)
{
    QVector<Row> rows;
    for (qint64 s : seconds)
        rows.append(at(s));
    return rows;
}

// Rows 2 s apart with a value of their own on every line; `gapAfter` rows, then a stretch
// of `gapSeconds` without rows, over and over.
QVector<Row> rowsWithGaps(int count, int gapAfter, int gapSeconds)
{
    QVector<Row> rows;
    // Milliseconds since the epoch. Points carry times as doubles, and a number of this size is
    // far below 2^53, so the conversion keeps each millisecond exact.
    qint64 ms = 1'700'000'000'000;
    quint32 noise = 7;
    for (int i = 0; i < count; ++i) {
        Row row;
        row.ms = ms;
        row.cells = 2;
        // A fixed seed and unsigned arithmetic, which wraps at 32 bits by definition, give the
        // same rows on each run. The upper half is used below because the low bits of such a
        // generator repeat after short cycles.
        noise = noise * 1103515245u + 12345u;
        // The remainder is taken as an integer before the division, so cell 1 lies between 3.600
        // and 3.699 V. Cell 2 lies between 3.700 and 3.716 V and is therefore the higher one in
        // each row.
        row.cellV[0] = 3.6 + (noise >> 16) % 100 / 1000.0;
        row.cellV[1] = 3.7 + i % 17 / 1000.0;
        row.currentA = (i % 29) - 14;
        row.stateOfCharge = i % 101;
        row.temperatureC = 20 + i % 13;
        rows.append(row);
        ms += 2000;
        // The gap comes on top of the ordinary 2 s: with gapAfter 3 and gapSeconds 10 the steps
        // run 2, 2, 12, 2, 2, 12 s. Testing gapAfter first also keeps a zero from reaching the
        // modulo, which would divide by it.
        if (gapAfter > 0 && (i + 1) % gapAfter == 0)
            ms += gapSeconds * 1000;
    }
    return rows;
}

QVector<qint64> timesOf(const QVector<Row> &rows)
{
    QVector<qint64> times;
    for (const Row &row : rows)
        times << row.ms;
    return times;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// is not a test: it fills the table from which the slot of the same name without the suffix
// fetches one row per run. Because Q_OBJECT stands in a .cpp file, the generated .moc has to be
// included at the end.
class tst_PlotRead : public QObject
{
    Q_OBJECT

private slots:
    void readsLines_data();
    void readsLines();
    void readsWhatWatchWrites_data();
    void readsWhatWatchWrites();
    void sortsLogsTogether();
    void findsHoles_data();
    void findsHoles();
    void cutsPiecesAtHolesAndMissingValues();
    void thinsKeepingEveryColumnsExtremes();
    void readsLimits_data();
    void readsLimits();
    void parsesArguments_data();
    void parsesArguments();
    void linesOfLongLogAreItsColumnsExtremes();
    void linesAcrossFrequentHoles();
    void linesTakeEachTimeOnce_data();
    void linesTakeEachTimeOnce();
    void binsAnyNumbers_data();
    void binsAnyNumbers();
    void readsReportsFiniteValuesOnly();
};

void tst_PlotRead::readsLines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<int>>("skippedLines");
    QTest::addColumn<QString>("firstReason");

    const QByteArray good = csv("2024-05-01T10:00:00.000+02:00");
    // Holds no total or pack voltage, capacity or cycle count and is still expected to be read, so
    // those keys are not required in a JSON line. It ends without a newline; each user adds one
    // where another line follows.
    const QByteArray json = R"({"time":"2024-05-01T10:00:04.000+02:00","cells":1,)"
                            R"("cell_voltages_mv":[3650],"current_ma":500,)"
                            R"("state_of_charge_percent":40,"temperature_c":24.5})";
    QTest::newRow("header and rows") << Header + "\n" + good + "\n" + good + "\n"
                                     << 2 << QList<int>() << QString();
    QTest::newRow("header repeated by a continued log") << Header + "\n" + good + "\n" + Header
            + "\n" + good + "\n" << 2 << QList<int>() << QString();
    // With no header seen yet, the reader falls back on the standard columns, so a log cut off at
    // its start can still be read.
    QTest::newRow("rows without a header take watch's columns") << good + "\n" + good + "\n"
                                                                << 2 << QList<int>() << QString();
    QTest::newRow("JSON lines among CSV") << Header + "\n" + good + "\n" + json + "\n"
                                          << 2 << QList<int>() << QString();
    // Blank lines, with or without a carriage return, are passed over silently: they give neither
    // a row nor an entry among the skipped.
    QTest::newRow("CRLF and blank lines") << Header + "\r\n\r\n" + good + "\r\n\n"
                                          << 1 << QList<int>() << QString();
    // One bad line costs only itself. The good row after it is read although the text ends without
    // a newline.
    QTest::newRow("time not ISO 8601") << Header + "\n" + csv("yesterday") + "\n" + good << 1
                                       << QList<int> {2} << "time \"yesterday\" is not ISO 8601";
    // The six voltages are left empty but their commas stay, so the line has its 16 fields and it
    // is the cell count of 0 that turns it down.
    QTest::newRow("no cells") << Header + "\n"
            + csv("2024-05-01T10:00:00", "0,,,,,,,0,0,0,0,0,0,0,25")
                              << 0 << QList<int> {2} << "cells is not a cell count from 1 to 6";
    QTest::newRow("seven cells") << Header + "\n"
            + csv("2024-05-01T10:00:00", "7,1,1,1,1,1,1,6,0,0,0,0,0,0,25")
                                 << 0 << QList<int> {2} << "cells is not a cell count from 1 to 6";
    QTest::newRow("a cell without its voltage")
        << Header + "\n" + csv("2024-05-01T10:00:00", "3,3700,3700,,,,,7400,7388,0,0,0,0,50,25")
        << 0 << QList<int> {2} << "no voltage for cell 3";
    // Cutting at the last comma drops the temperature together with its separator. That leaves 15
    // fields, which is different from a sixteenth field that is there but empty.
    QTest::newRow("a field short") << Header + "\n" + good.left(good.lastIndexOf(',')) << 0
                                   << QList<int> {2} << "15 fields where the header has 16";
    QTest::newRow("state of charge above 100")
        << Header + "\n" + csv("2024-05-01T10:00:00", "1,3700,,,,,,3700,3688,0,0,0,0,101,25") << 0
        << QList<int> {2} << "no state_of_charge_percent from 0 to 100";
    // What the record's members can hold is a row; one past it is no board's.
    QTest::newRow("the wire's edges") << Header + "\n"
            + csv("2024-05-01T10:00:00", "1,65535,,,,,,3700,3688,-32768,0,0,0,50,-3276.8") + "\n"
            + csv("2024-05-01T10:00:02", "1,0,,,,,,3700,3688,32768,0,0,0,50,3276.8")
                                      << 2 << QList<int>() << QString();
    QTest::newRow("a cell past 16 bits")
        << Header + "\n" + csv("2024-05-01T10:00:00", "1,65536,,,,,,3700,3688,0,0,0,0,50,25") << 0
        << QList<int> {2} << "no voltage for cell 1";
    QTest::newRow("a current past 16 bits")
        << Header + "\n" + csv("2024-05-01T10:00:00", "1,3700,,,,,,3700,3688,-32769,0,0,0,50,25")
        << 0 << QList<int> {2} << "no valid current_ma";
    // The temperature is held to 16 bits in tenths of a degree: 3276.9 is 32769 tenths, one step
    // past the 3276.8 accepted above.
    QTest::newRow("a temperature past 16 bits of tenths")
        << Header + "\n" + csv("2024-05-01T10:00:00", "1,3700,,,,,,3700,3688,0,0,0,0,50,3276.9")
        << 0 << QList<int> {2} << "no valid temperature_c";
    QTest::newRow("current not a number")
        << Header + "\n" + csv("2024-05-01T10:00:00", "1,3700,,,,,,3700,3688,x,0,0,0,50,25") << 0
        << QList<int> {2} << "no valid current_ma";
    // The second line is read even though no CSV header came before it, as JSON lines name their
    // own values.
    QTest::newRow("broken JSON") << QByteArray("{\"time\":") + "\n" + json << 1 << QList<int> {1}
                                 << "not a JSON object";
    QTest::newRow("JSON with fewer voltages than cells")
        << QByteArray(json).replace("\"cells\":1", "\"cells\":2") << 0 << QList<int> {1}
        << "no voltage for cell 2";
    QTest::newRow("a header without current: its rows are skipped, the next header mends")
        << QByteArray(Header).replace("current_ma", "amps") + "\n" + good + "\n" + Header + "\n"
            + good
        << 1 << QList<int> {1, 2} << "a header without current_ma";
    // Neither line contains a comma, so each counts as a single field against the 16 standard
    // columns.
    QTest::newRow("rubbish") << QByteArray("\x01\x02garbage\n\xff\xfe") << 0 << QList<int> {1, 2}
                             << "1 fields where the header has 16";
    // Taking either value would be a guess: with cells 1 the line is a good row, with cells 6 it
    // lacks five voltages. The whole line is refused instead.
    QTest::newRow("JSON giving a key twice")
        << QByteArray(json).replace("\"current_ma\":500", "\"current_ma\":500,\"cells\":6") << 0
        << QList<int> {1} << "the key \"cells\" is given twice";
}

void tst_PlotRead::readsLines()
{
    QFETCH(QByteArray, text);
    QFETCH(int, rows);
    QFETCH(QList<int>, skippedLines);
    QFETCH(QString, firstReason);

    LogRows read;
    // The name passed here is what each skipped line is reported under; the reader gets the text
    // itself and opens no file.
    readLog(text, "log.csv", read);
    QCOMPARE(read.rows.size(), rows);
    QList<int> lines;
    for (const Skipped &s : read.skipped) {
        QCOMPARE(s.file, QString("log.csv"));
        lines << s.line;
    }
    // Has to come before the calls to first() below. A failed QCOMPARE leaves the function, so
    // once it has passed, a table row that expects a reason is known to have at least one skipped
    // line.
    QCOMPARE(lines, skippedLines);
    if (!firstReason.isEmpty())
        QCOMPARE(read.skipped.first().reason, firstReason);
    if (!read.skipped.isEmpty())
        QCOMPARE(describe(read.skipped.first()),
                 QString("log.csv:%1: %2").arg(skippedLines.first()).arg(firstReason));
}

void tst_PlotRead::readsWhatWatchWrites_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("CSV") << false;
    QTest::newRow("JSON lines") << true;
}

// Through the CLI's own writers: the values come back in the picture's units.
void tst_PlotRead::readsWhatWatchWrites()
{
    QFETCH(bool, json);
    // The quarter second and the offset are there to be lost: a writer or reader that dropped
    // either would shift the time compared below.
    const QDateTime when
        = QDateTime::fromString("2024-05-01T10:00:00.250+02:00", Qt::ISODateWithMs);
    const QVector<LoggedRow> written {
        {when, loggedStatus(3, {3701, 3655, 4012}, -1234, 77, -5.5)},
        {when.addSecs(2), loggedStatus(6, {3000, 3100, 3200, 3300, 3400, 3500}, 2500, 100, 41.0)},
    };
    LogRows read;
    readLog(json ? jsonLog(written) : csvLog(written), "w", read);
    QVERIFY(read.skipped.isEmpty());
    // Checked before the two references are taken, since indexing past the end of the list would
    // stop the whole run and not just fail this test.
    QCOMPARE(read.rows.size(), 2);
    const Row &a = read.rows[0];
    QCOMPARE(a.ms, when.toMSecsSinceEpoch());
    QCOMPARE(a.cells, 3);
    // The logs hold millivolts and milliamperes, the rows volts and amperes: 3701 becomes 3.701
    // and -1234 becomes -1.234. QCOMPARE allows doubles a tiny relative difference, so the
    // division need not be exact to the last bit.
    QCOMPARE(a.cellV[0], 3.701);
    QCOMPARE(a.cellV[1], 3.655);
    QCOMPARE(a.cellV[2], 4.012);
    QCOMPARE(a.currentA, -1.234);
    QCOMPARE(a.stateOfCharge, 77.0);
    QCOMPARE(a.temperatureC, -5.5);
    const Row &b = read.rows[1];
    QCOMPARE(b.ms - a.ms, qint64(2000));
    QCOMPARE(b.cells, 6);
    QCOMPARE(b.cellV[5], 3.5);
    QCOMPARE(b.currentA, 2.5);
    QCOMPARE(b.temperatureC, 41.0);
}

void tst_PlotRead::sortsLogsTogether()
{
    // Two logs of one board, the later read first, one row at the same time in both.
    LogRows read;
    // Both calls add to the same LogRows, and neither file is in step with the other. b.csv gives
    // its rows backwards at +02:00, a.csv gives UTC, so 10:00:02+02:00 and 08:00:02Z are one
    // instant with two voltages, 3333 and 3444 mV.
    readLog(Header + "\n" + csv("2024-05-01T10:00:04+02:00") + "\n"
                + csv("2024-05-01T10:00:02+02:00", "1,3333,,,,,,3333,3321,0,0,0,0,50,25"),
            "b.csv", read);
    readLog(Header + "\n" + csv("2024-05-01T08:00:00Z") + "\n"
                + csv("2024-05-01T08:00:02Z", "1,3444,,,,,,3444,3432,0,0,0,0,50,25"),
            "a.csv", read);
    QVector<qint64> all;
    for (const Row &r : read.rows)
        all << r.ms;
    // The rows stay in the order they were read, here 4, 2, 0 and 2 s; distinct() returns sorted
    // times with the repeated one removed. The builder is given these times up front, which is how
    // it can place rows that arrive out of order.
    const QVector<qint64> times = distinct(all);
    QVector<qint64> seconds;
    for (qint64 ms : times)
        seconds << (ms - times.first()) / 1000;
    // The time both logs hold is one row.
    QCOMPARE(seconds, (QVector<qint64> {0, 2, 4}));
    LineBuilder lines(times, times.first(), times.last(), 100);
    for (const Row &r : read.rows)
        lines.add(r);
    // In time order, and of two rows at one time the first read.
    const QVector<Pieces> drawn = lines.lines();
    QCOMPARE(drawn[FirstCell].size(), 1);
    QVector<double> cell1;
    for (const QPointF &p : drawn[FirstCell].first())
        cell1 << p.y();
    // The middle value is 3.333 and not 3.444 because b.csv was read first and its row is the
    // first one added for that time.
    QCOMPARE(cell1, (QVector<double> {3.7, 3.333, 3.7}));

    const qint64 first = times.first();
    // Both bounds are inclusive and either may be left out. Counted over four rows at 0, 2, 2 and
    // 4 s, from 2 s on gives three, up to 2 s gives three, and between 1 ms and 3999 ms just the
    // two in the middle.
    const auto count = [&](std::optional<qint64> from, std::optional<qint64> to) {
        return std::count_if(all.begin(), all.end(),
                             [&](qint64 ms) { return within(ms, from, to); });
    };
    QCOMPARE(count(first + 2000, std::nullopt), 3);
    QCOMPARE(count(std::nullopt, first + 2000), 3);
    QCOMPARE(count(first + 1, first + 3999), 2);
}

// A hole is a stretch longer than three times the median interval. Steps of 2, 2, 6, 2, 2 s have a
// median of 2 s, and 6 s is exactly three times that, so it is no hole; with 7 s in its place it
// is one. The median keeps the usual step even when one step lasts an hour.
void tst_PlotRead::findsHoles_data()
{
    QTest::addColumn<QVector<qint64>>("seconds");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<qint64>("interval");
    QTest::addColumn<QVector<qint64>>("holes"); // from, to pairs in seconds

    QTest::newRow("steady") << QVector<qint64> {0, 2, 4, 6, 8} << qint64(0) << qint64(8)
                            << qint64(2000) << QVector<qint64>();
    QTest::newRow("three intervals is not yet a hole")
        << QVector<qint64> {0, 2, 4, 10, 12, 14} << qint64(0) << qint64(14) << qint64(2000)
        << QVector<qint64>();
    QTest::newRow("more than three is") << QVector<qint64> {0, 2, 4, 11, 13, 15} << qint64(0)
                                        << qint64(15) << qint64(2000) << QVector<qint64> {4, 11};
    QTest::newRow("an hour") << QVector<qint64> {0, 10, 20, 30, 3630, 3640, 3650} << qint64(0)
                             << qint64(3650) << qint64(10) * 1000 << QVector<qint64> {30, 3630};
    // The ends of the asked range count as well: nothing is known from 0 to 100 s or from 106 to
    // 200 s, so both stretches are holes although no row lies beyond them.
    QTest::newRow("before the first and after the last row of the range")
        << QVector<qint64> {100, 102, 104, 106} << qint64(0) << qint64(200) << qint64(2000)
        << QVector<qint64> {0, 100, 106, 200};
    QTest::newRow("a lost poll now and then is no hole")
        << QVector<qint64> {0, 2, 4, 8, 10, 12, 16, 18} << qint64(0) << qint64(18) << qint64(2000)
        << QVector<qint64>();
    // A single row has no step to measure, so the interval is 0. That must not be taken as a limit
    // of zero, or the 5 s on either side of the row would both be holes.
    QTest::newRow("one row") << QVector<qint64> {5} << qint64(0) << qint64(10) << qint64(0)
                             << QVector<qint64>();
}

void tst_PlotRead::findsHoles()
{
    QFETCH(QVector<qint64>, seconds);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(qint64, interval);
    QFETCH(QVector<qint64>, holes);

    QVector<qint64> times;
    for (qint64 s : seconds)
        times << s * 1000;
    QCOMPARE(medianInterval(times), interval);
    QVector<qint64> found;
    // The local variable `holes` hides the function of that name, so the call needs its namespace.
    // Dividing by 1000 loses nothing, as the times given are whole seconds.
    for (const Span &s : Plot::holes(times, from * 1000, to * 1000))
        found << s.from / 1000 << s.to / 1000;
    QCOMPARE(found, holes);
}

// Two different breaks are tried. The 94 s step from 6 to 100 is far over three times the 2 s
// median and is a hole. From 102 to 106 is just 4 s, which is not, so there the line breaks purely
// because the row at 104 has no value.
void tst_PlotRead::cutsPiecesAtHolesAndMissingValues()
{
    QVector<Row> rows = rowsAt({0, 2, 4, 6, 100, 102, 104, 106, 108});
    rows[6].cells = 0; // the value is missing here: the line stops and starts again
    const auto all = pieces(rows, [](const Row &r) -> std::optional<double> {
        if (r.cells < 1)
            return std::nullopt;
        return r.cellV[0];
    });
    QVector<QVector<double>> xs;
    for (const auto &piece : all) {
        QVector<double> x;
        for (const QPointF &p : piece)
            x << p.x() / 1000;
        xs << x;
    }
    QCOMPARE(xs, (QVector<QVector<double>> {{0, 2, 4, 6}, {100, 102}, {106, 108}}));
}

// Each column is 100 units wide and keeps its lowest and highest point, hence at most 200 of the
// 10,000. The last check covers the way around this: 150 points fit within those 200 and come back
// untouched, although they all crowd into the first two columns.
void tst_PlotRead::thinsKeepingEveryColumnsExtremes()
{
    // 10,000 points over 100 columns: a slow ramp, one spike up, one spike down.
    QVector<QPointF> points;
    for (int i = 0; i < 10000; ++i)
        points.append(QPointF(i, i / 10000.0));
    // Index 4321 lies in column 43 and 7777 in column 77, both well inside, so the spikes survive
    // only if extremes are kept; taking the first and last point of a column would lose them.
    points[4321].setY(9);
    points[7777].setY(-9);
    const QVector<QPointF> kept = thinned(points, 0, 10000, 100);
    QVERIFY2(kept.size() <= 200, qPrintable(QString::number(kept.size())));
    QVERIFY(kept.size() >= 100);
    QVERIFY(kept.contains(QPointF(4321, 9)));
    QVERIFY(kept.contains(QPointF(7777, -9)));
    // This follows from the ramp: point 0 is the lowest of the first column and point 9999 the
    // highest of the last, so both are extremes.
    QCOMPARE(kept.first(), points.first());
    QCOMPARE(kept.last(), points.last());
    for (int i = 1; i < kept.size(); ++i)
        QVERIFY(kept[i].x() > kept[i - 1].x()); // in the order they came
    // Each column's lowest and highest survive.
    for (int column = 0; column < 100; ++column) {
        double low = 1e9, high = -1e9, keptLow = 1e9, keptHigh = -1e9;
        for (int i = column * 100; i < column * 100 + 100; ++i) {
            low = std::min(low, points[i].y());
            high = std::max(high, points[i].y());
        }
        for (const QPointF &p : kept)
            if (p.x() >= column * 100 && p.x() < column * 100 + 100) {
                keptLow = std::min(keptLow, p.y());
                keptHigh = std::max(keptHigh, p.y());
            }
        QCOMPARE(keptLow, low);
        QCOMPARE(keptHigh, high);
    }
    // Fewer points than the columns hold: all of them.
    QCOMPARE(thinned(points.mid(0, 150), 0, 10000, 100), points.mid(0, 150));
}

// The last two columns use -1 for a threshold that the file doesn't give. In rows that expect an
// error they are mere fillers, because the test returns before it looks at them.
void tst_PlotRead::readsLimits_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QTest::addColumn<double>("underV");
    QTest::addColumn<double>("highC");

    // Keys that are no thresholds, such as battery_type and cells, are ignored. Voltages are
    // converted from millivolts, 2800 to 2.8, while temperatures are already in degrees.
    QTest::newRow("config save") << QByteArray(R"({"battery_type":1,"cells":4,)"
                                               R"("under_voltage_mv":2800,"over_voltage_mv":4200,)"
                                               R"("temp_upper_c":60,"temp_lower_c":-20})")
                                 << QString() << 2.8 << 60.0;
    QTest::newRow("only one threshold")
        << QByteArray(R"({"under_voltage_mv":3000})") << QString() << 3.0 << -1.0;
    QTest::newRow("none") << QByteArray(R"({"cells":4})")
                          << "no voltage or temperature threshold in it" << -1.0 << -1.0;
    // A quoted number is an error and is not converted, even though its text would read as 3000.
    QTest::newRow("text for a number") << QByteArray(R"({"under_voltage_mv":"3000"})")
                                       << "under_voltage_mv is not a number" << -1.0 << -1.0;
    QTest::newRow("not JSON") << QByteArray("under_voltage_mv=3000")
                              << "not a saved configuration (a JSON object)" << -1.0 << -1.0;
}

void tst_PlotRead::readsLimits()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QFETCH(double, underV);
    QFETCH(double, highC);
    QString problem;
    const Limits limits = parseLimits(text, problem);
    // An empty problem is how success is told, so this one comparison covers good files and bad
    // ones alike.
    QCOMPARE(problem, error);
    if (!error.isEmpty())
        return;
    QCOMPARE(limits.underV.value_or(-1), underV);
    QCOMPARE(limits.highC.value_or(-1), highC);
}

void tst_PlotRead::parsesArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    QTest::newRow("a log to PNG") << QStringList {"a.csv", "-o", "a.png"} << QString();
    // Also shows that the extension is matched without regard to case, that two logs may be given,
    // and that a time may leave out its seconds and offset.
    QTest::newRow("every option")
        << QStringList {"a.csv",    "b.jsonl",          "-o",      "a.PDF",
                        "--from",   "2024-05-01T10:00", "--to",    "2024-05-01T12:00:00+02:00",
                        "--limits", "c.json",           "--title", "pack 7",
                        "--size",   "800x600",          "--force"}
        << QString();
    QTest::newRow("no log") << QStringList {"-o", "a.png"} << "no log given";
    QTest::newRow("no output") << QStringList {"a.csv"} << "no picture to write: give -o FILE";
    QTest::newRow("unknown extension") << QStringList {"a.csv", "-o", "a.jpg"}
                                       << "a.jpg: the extension must be .png, .svg or .pdf";
    QTest::newRow("no extension") << QStringList {"a.csv", "-o", "picture"}
                                  << "picture: the extension must be .png, .svg or .pdf";
    QTest::newRow("time not ISO 8601")
        << QStringList {"a.csv", "-o", "a.svg", "--from", "10 o'clock"}
        << "--from wants an ISO 8601 time such as 2024-05-01T14:00, not \"10 o'clock\"";
    QTest::newRow("from after to")
        << QStringList {"a.csv", "-o", "a.svg", "--from", "2024-05-02", "--to", "2024-05-01"}
        << "--from must come before --to";
    QTest::newRow("size without height") << QStringList {"a.csv", "-o", "a.png", "--size", "800"}
                                         << "--size wants WIDTHxHEIGHT, each from 200 to 10000, "
                                            "not \"800\"";
    QTest::newRow("size too large") << QStringList {"a.csv", "-o", "a.png", "--size", "90000x10"}
                                    << "--size wants WIDTHxHEIGHT, each from 200 to 10000, not "
                                       "\"90000x10\"";
    // 8000 by 8000 is 64 million pixels. Each side is within 200 to 10000, so this is a separate
    // check on the product that applies to PNG; the next row passes with the same size as SVG.
    QTest::newRow("a PNG too large to draw in memory")
        << QStringList {"a.csv", "-o", "a.png", "--size", "8000x8000"}
        << "--size 8000x8000 is more than 25 million pixels for a PNG; an SVG or PDF has no "
           "such limit";
    QTest::newRow("the same as SVG")
        << QStringList {"a.csv", "-o", "a.svg", "--size", "8000x8000"} << QString();
    QTest::newRow("unknown option")
        << QStringList {"a.csv", "-o", "a.png", "--colour"} << "Unknown option 'colour'.";
    // The message names the long form --output although the short -o was typed.
    QTest::newRow("output twice") << QStringList {"a.csv", "-o", "a.png", "-o", "b.png"}
                                  << "--output given more than once";
    QTest::newRow("station") << QStringList {"--station", "r.jsonl", "-o", "r.svg"} << QString();
    QTest::newRow("station with a log")
        << QStringList {"--station", "r.jsonl", "a.csv", "-o", "r.svg"}
        << "--station draws a report, not logs";
    QTest::newRow("station with limits")
        << QStringList {"--station", "r.jsonl", "-o", "r.svg", "--limits", "c.json"}
        << "--limits is for logs, not --station";
}

// parseArguments returns its error text, empty on success, and fills `options`. After an error the
// test stops there, so nothing is promised about what the options then hold.
void tst_PlotRead::parsesArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    Options options;
    QCOMPARE(parseArguments(arguments, options), error);
    if (!error.isEmpty())
        return;
    QCOMPARE(options.force, arguments.contains("--force"));
    // This must be asked first, since the 8000x8000 row contains --size too and would otherwise be
    // expected to give 800 by 600. With no size given the default is 1600 by 1000.
    if (arguments.contains("8000x8000"))
        QCOMPARE(options.size, QSize(8000, 8000));
    else if (arguments.contains("--size"))
        QCOMPARE(options.size, QSize(800, 600));
    else
        QCOMPARE(options.size, QSize(1600, 1000));
    // Of the rows that get this far, only "every option" has --from, which is why the values below
    // can be written out for that one row.
    if (arguments.contains("--from")) {
        QCOMPARE(options.format, Format::Pdf);
        QCOMPARE(options.logs, (QStringList {"a.csv", "b.jsonl"}));
        // Without an offset it is local time: TZ is Europe/Berlin, +02:00 in May.
        QCOMPARE(*options.to - *options.from, qint64(2 * 3600 * 1000));
        QCOMPARE(options.title, QString("pack 7"));
    }
}

// A log without holes, longer than twice the columns: each line exactly as its one piece
// thinned, whatever order the rows come in.
void tst_PlotRead::linesOfLongLogAreItsColumnsExtremes()
{
    // 5000 rows against 300 columns is well over the 600 points that could be kept, so thinning
    // does take place.
    const QVector<Row> rows = rowsWithGaps(5000, 0, 0);
    const qint64 from = rows.first().ms;
    const qint64 to = rows.last().ms;
    const int columns = 300;
    LineBuilder builder(timesOf(rows), from, to, columns);
    // Backwards and in two halves: the order of the logs is not the order of time.
    for (int i = rows.size() / 2; i-- > 0;)
        builder.add(rows[i]);
    for (int i = rows.size(); i-- > rows.size() / 2;)
        builder.add(rows[i]);
    QCOMPARE(builder.cells(), 2);
    const QVector<Pieces> lines = builder.lines();
    QCOMPARE(lines.size(), LineCount);
    for (int line = 0; line < LineCount; ++line) {
        const Pieces expected = pieces(rows, [line](const Row &r) { return lineValue(r, line); });
        // The rows have two cells, so the lines from index 2 up to Spread have no values and must
        // stay empty, not be drawn at zero.
        if (line >= 2 && line < Spread) {
            QVERIFY(lines[line].isEmpty()); // cells the rows do not have
            continue;
        }
        QCOMPARE(expected.size(), 1);
        QCOMPARE(lines[line].size(), 1);
        QCOMPARE(lines[line].first(), thinned(expected.first(), from, to, columns));
    }
}

// A gap every three rows, and once a long one: the line is thinned across the holes (never
// more than two points a column) and never crosses a hole as wide as a column.
void tst_PlotRead::linesAcrossFrequentHoles()
{
    QVector<Row> rows = rowsWithGaps(6000, 3, 10);
    // Row 3000 follows a gap anyway, since gaps come after each third row. Shifting from here
    // widens that gap from 12 to 2012 s instead of opening another. A start that is not a multiple
    // of three would change the count of holes below.
    for (int i = 3000; i < rows.size(); ++i)
        rows[i].ms += 2000 * 1000;
    const QVector<qint64> times = timesOf(rows);
    const qint64 from = rows.first().ms;
    const qint64 to = rows.last().ms;
    const int columns = 200;
    const QVector<Span> spans = holes(times, from, to);
    // 6000 rows make 2000 groups of three with 1999 gaps between them. The widened one comes after
    // the thousandth group and so has index 999.
    QCOMPARE(spans.size(), 1999);
    QVERIFY(spans[999].to - spans[999].from > 2000 * 1000);
    LineBuilder builder(times, from, to, columns);
    for (const Row &row : rows)
        builder.add(row);
    // The range is 33,988 s, so a column is about 170 s wide. The usual 12 s holes fit inside one
    // many times over, and only the 2012 s hole is wide enough for holeBetween to report.
    const double perColumn = double(to - from) / columns;
    const auto column = [&](double x) {
        return int(std::floor((x - from) / perColumn));
    };
    // Narrower holes lie inside one column: they cannot show.
    const auto holeBetween = [&](double a, double b) {
        return std::any_of(spans.begin(), spans.end(), [&](const Span &s) {
            return s.from >= a && s.to <= b && double(s.to - s.from) >= perColumn;
        });
    };
    for (const Pieces &line : builder.lines()) {
        if (line.isEmpty())
            continue;
        int points = 0;
        // One entry more than there are columns, because the last row lies exactly on the end of
        // the range, where the quotient comes to 200 and not 199.
        QVector<int> perColumnCount(columns + 1, 0);
        for (const QVector<QPointF> &piece : line) {
            for (int i = 0; i < piece.size(); ++i) {
                ++points;
                ++perColumnCount[column(piece[i].x())];
                if (i > 0 && column(piece[i].x()) != column(piece[i - 1].x()))
                    QVERIFY2(!holeBetween(piece[i - 1].x(), piece[i].x()),
                             qPrintable(QString::number(piece[i].x())));
            }
        }
        QVERIFY2(points <= 2 * (columns + 1), qPrintable(QString::number(points)));
        QVERIFY(*std::max_element(perColumnCount.begin(), perColumnCount.end()) <= 2);
        QVERIFY(line.size() > 1); // the long hole breaks it
    }
    // Each column's lowest and highest of a line survive.
    const Pieces cell1 = builder.lines()[FirstCell];
    // The long hole spans more than eleven columns, so some columns have no rows at all. They keep
    // 1e9 and -1e9 on both sides and still compare equal.
    QVector<double> low(columns + 1, 1e9), high(columns + 1, -1e9);
    QVector<double> keptLow = low, keptHigh = high;
    for (const Row &row : rows) {
        const int c = column(double(row.ms));
        low[c] = std::min(low[c], row.cellV[0]);
        high[c] = std::max(high[c], row.cellV[0]);
    }
    for (const auto &piece : cell1)
        for (const QPointF &p : piece) {
            keptLow[column(p.x())] = std::min(keptLow[column(p.x())], p.y());
            keptHigh[column(p.x())] = std::max(keptHigh[column(p.x())], p.y());
        }
    QCOMPARE(keptLow, low);
    QCOMPARE(keptHigh, high);
    // Holes less than a column apart are shaded as one.
    QVERIFY(joined(spans, perColumn).size() < columns);
    // Joining must not trim the shaded stretch: the outer ends stay where the first hole starts
    // and the last one stops.
    QCOMPARE(joined(spans, perColumn).first().from, spans.first().from);
    QCOMPARE(joined(spans, perColumn).last().to, spans.last().to);
    // With a distance of 0 nothing is joined, since three rows, 4 s, lie between one hole and the
    // next.
    QCOMPARE(joined(spans, 0).size(), spans.size());
}

// At two points for each of 100 columns the limit is 200. 150 rows stay under it and 3000 go over
// it, so repeated times are tried on both ways of building a line.
void tst_PlotRead::linesTakeEachTimeOnce_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("drawn row by row") << 150;
    QTest::newRow("thinned to columns") << 3000;
}

// The same rows given twice (two logs that overlap) draw what they draw once; a row of a
// time already given is dropped even where its values differ.
void tst_PlotRead::linesTakeEachTimeOnce()
{
    QFETCH(int, count);
    const QVector<Row> rows = rowsWithGaps(count, 40, 100);
    QVector<qint64> times = timesOf(rows);
    const int columns = 100;
    LineBuilder once(times, rows.first().ms, rows.last().ms, columns);
    LineBuilder twice(times, rows.first().ms, rows.last().ms, columns);
    for (const Row &row : rows)
        once.add(row);
    for (const Row &row : rows)
        twice.add(row);
    // Taken by value on purpose, since each copy is raised by 1 V. If one of these were let in,
    // the highest value of its column would jump and the lines would differ.
    for (Row row : rows) {
        row.cellV[0] += 1;
        twice.add(row);
    }
    Row outside = rows.first();
    // One millisecond before the first row is a time the builder was never told of, and it also
    // lies before the range. Such a row has to leave no trace.
    outside.ms -= 1;
    twice.add(outside);
    QCOMPARE(twice.lines(), once.lines());
    // The comparison counts as 1 when the last row ends a group, as a gap after it has no row on
    // its far side. 150 rows give 3 holes; 3000 give 75 less 1, which is 74.
    QCOMPARE(holes(times, rows.first().ms, rows.last().ms).size(), count / 40 - (count % 40 == 0));
}

// A bin of -1 marks a value that must not be counted. The others are indices into 24 bins, 0 to
// 23.
void tst_PlotRead::binsAnyNumbers_data()
{
    QTest::addColumn<QVector<double>>("values"); // passed ones
    QTest::addColumn<QVector<double>>("limits");
    QTest::addColumn<QVector<int>>("bins"); // the bin each value must be counted in

    const double most = std::numeric_limits<double>::max();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("spread of a batch")
        << QVector<double> {10, 22, 30} << QVector<double> {30} << QVector<int> {1, 14, 22};
    // Value and limit coincide, so the spread is zero; the range has to be widened around it or
    // the bins would have no width.
    QTest::newRow("one value") << QVector<double> {5} << QVector<double> {5} << QVector<int> {12};
    // The distance between these two is 2e308, more than a double can hold. Working out the range
    // or a bin's width by plain subtraction would give infinity.
    QTest::newRow("±1e308") << QVector<double> {1e308, -1e308} << QVector<double> {0}
                            << QVector<int> {22, 1};
    QTest::newRow("the largest doubles")
        << QVector<double> {most, -most, 0} << QVector<double> {most} << QVector<int> {23, 0, 12};
    QTest::newRow("NaN counted nowhere")
        << QVector<double> {nan, 1} << QVector<double> {2} << QVector<int> {-1, 6};
}

// Every value in the bin that holds it, the bins finite and in order, whatever the values.
void tst_PlotRead::binsAnyNumbers()
{
    QFETCH(QVector<double>, values);
    QFETCH(QVector<double>, limits);
    QFETCH(QVector<int>, bins);

    CheckValues v;
    v.passed = values;
    v.limits = limits;
    const Range range = histogramRange(v);
    QVERIFY(std::isfinite(range.low) && std::isfinite(range.high) && range.low < range.high);
    const QVector<QwtIntervalSample> all = binned(values, range);
    QCOMPARE(all.size(), 24);
    // The outer edges must equal the range and, as checked below, each bin must start where the
    // one before it ends, so no value within the range can fall between two bins.
    QCOMPARE(all.first().interval.minValue(), range.low);
    QCOMPARE(all.last().interval.maxValue(), range.high);
    for (int i = 0; i < all.size(); ++i) {
        QVERIFY(all[i].interval.minValue() < all[i].interval.maxValue());
        if (i > 0)
            QCOMPARE(all[i].interval.minValue(), all[i - 1].interval.maxValue());
    }
    // Starts at zero for each bin, so the comparison also catches a value counted in a bin where
    // none is expected, or counted twice.
    QVector<int> expected(24, 0);
    for (int bin : bins)
        if (bin >= 0)
            ++expected[bin];
    QVector<int> counted;
    for (const QwtIntervalSample &bin : all)
        counted << int(bin.value);
    QCOMPARE(counted, expected);
    // Each value inside its bin's interval (the top edge belongs to the last bin).
    for (int k = 0; k < values.size(); ++k)
        if (bins[k] >= 0) {
            const QwtInterval in = all[bins[k]].interval;
            QVERIFY2(values[k] >= in.minValue() && values[k] <= in.maxValue(),
                     qPrintable(QString::number(values[k])));
        }
}

// Past the largest double the JSON reader gives no number: that line is skipped.
void tst_PlotRead::readsReportsFiniteValuesOnly()
{
    StationRun run;
    // The newlines are ordinary literals between the raw ones, because an escape inside a raw
    // string would stay a backslash and an n. Each record has to be on a line of its own.
    readStationReport(R"({"time":"2024-05-01T09:00:00Z","verdict":"PASS","checks":[)"
                      R"({"check":"a","value":1e308,"limit":-1e308,"passed":true}]})"
                      "\n"
                      R"({"time":"2024-05-01T09:01:00Z","verdict":"FAIL","checks":[)"
                      R"({"check":"a","value":1e309,"limit":0,"passed":false}]})"
                      "\n",
                      "r.jsonl", run);
    // The second record is dropped whole because of its one unreadable value; it doesn't become a
    // board with a check missing.
    QCOMPARE(run.boards.size(), 1);
    QCOMPARE(run.boards.first().checks.first().value, 1e308);
    QCOMPARE(run.skipped.size(), 1);
    QCOMPARE(run.skipped.first().line, 2);

    // A record saying a key twice says nothing.
    StationRun twice;
    // The two verdicts contradict each other, and keeping either could pass a failed board or fail
    // a good one. The reason is worded as it is for a log line that repeats a key.
    readStationReport(R"({"time":"2024-05-01T09:00:00Z","verdict":"PASS","verdict":"FAIL"})", "r",
                      twice);
    QVERIFY(twice.boards.isEmpty());
    QCOMPARE(twice.skipped.first().reason, QString("the key \"verdict\" is given twice"));
}

// This main creates no application object, so a test added here can't rely on an event loop, fonts
// or anything else that needs one.
QTEST_APPLESS_MAIN(tst_PlotRead)
#include "tst_plot_read.moc"

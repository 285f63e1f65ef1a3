// The tally of a station's report lines, fed through the same reading and attempt counting
// as the programs; every expected figure is worked out by hand in the rows.

#include "record/reporttally.h"

#include <QTest>

#include <cmath>

using namespace Record;

namespace {

// A board's line at minute `minute` of 1 May; `serial` empty: the line names none.
QByteArray line(const QString &serial, const char *verdict, const QString &more = QString(),
                int minute = 0, const QString &station = "s1")
{
    QString text = QString(R"({"time":"2024-05-01T09:%1:00.000+02:00","station":"%2",)")
                       .arg(minute, 2, 10, QChar('0'))
                       .arg(station);
    if (!serial.isEmpty())
        text += QString(R"("serial_number":"%1",)").arg(serial);
    if (!more.isEmpty())
        text += more + ',';
    return (text + QString(R"("verdict":"%1"})").arg(verdict)).toUtf8();
}

QString check(const char *key, double value, double limit, bool passed, int cell = 0)
{
    QString text = QString(R"({"check":"%1","value":%2,"limit":%3,"passed":%4)")
                       .arg(key)
                       .arg(value)
                       .arg(limit)
                       .arg(passed ? "true" : "false");
    if (cell > 0)
        text += QString(R"(,"cell":%1)").arg(cell);
    return text + '}';
}

QString checks(const QStringList &list)
{
    return QString(R"("checks":[%1])").arg(list.join(','));
}

// Cell checks of both sides for every value, cells numbered from 1.
QStringList cellChecks(const QList<double> &mv, double low, double high)
{
    QStringList list;
    for (int i = 0; i < mv.size(); ++i)
        list << check("cell_min_mv", mv[i], low, mv[i] >= low, i + 1);
    for (int i = 0; i < mv.size(); ++i)
        list << check("cell_max_mv", mv[i], high, mv[i] <= high, i + 1);
    return list;
}

Summary tallied(const QList<QByteArray> &lines)
{
    AttemptCounter attempts;
    ReportTally tally;
    for (const QByteArray &text : lines) {
        ReportLine l;
        const QString problem = readReportLine(text, l);
        if (!problem.isEmpty())
            qFatal("a fixture line is refused (%s): %s", qPrintable(problem), text.constData());
        tally.add(l, attempts.attempt(l));
    }
    return tally.summary();
}

const Capability *capabilityOf(const Summary &s, const QString &check)
{
    for (const Capability &c : s.capability) {
        if (c.check == check)
            return &c;
    }
    return nullptr;
}

// "lower upper cpk" per figure, "-" for a side not held and for no figure.
QString figuresText(const Capability &c)
{
    QStringList out;
    const auto n = [](std::optional<double> v) {
        return v ? QString::number(*v, 'f', 4) : QString("-");
    };
    for (const LimitFigure &f : c.figures)
        out << QString("%1 %2 %3%4").arg(n(f.lower), n(f.upper), n(f.cpk), f.marked() ? "*" : "");
    return out.join(", ");
}

} // namespace

class tst_ReportTally : public QObject
{
    Q_OBJECT

private slots:
    void yields_data();
    void yields();
    void pareto();
    void capability_data();
    void capability();
    void overflowingValues();
    void badLines_data();
    void badLines();
    void yieldOverTime();
};

void tst_ReportTally::yields_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<int>("boards");
    QTest::addColumn<int>("passed");
    QTest::addColumn<int>("firstPass");
    QTest::addColumn<int>("retests");
    QTest::addColumn<int>("reference");

    // A first time; B passes on its retest; C fails twice; R is a reference board; D's line
    // says it is attempt 2 though no earlier line is there.
    QTest::newRow("retests and a reference")
        << QList<QByteArray> {line("A", "PASS"),
                              line("B", "FAIL"),
                              line("B", "PASS"),
                              line("C", "FAIL"),
                              line("R", "PASS", R"("reference":true)"),
                              line("C", "FAIL"),
                              line("R", "FAIL", R"("reference":true)"),
                              line("D", "FAIL", R"("attempt":2)")}
        << 4 << 2 << 1 << 3 << 2;
    // The highest attempt decides, not the later line.
    QTest::newRow("attempts given out of order")
        << QList<QByteArray> {line("E", "PASS", R"("attempt":2)"),
                              line("E", "FAIL", R"("attempt":1)")}
        << 1 << 1 << 0 << 1 << 0;
    QTest::newRow("one serial at two stations is two boards")
        << QList<QByteArray> {line("X", "PASS", {}, 0, "s1"), line("X", "FAIL", {}, 1, "s2")} << 2
        << 1 << 1 << 0 << 0;
    QTest::newRow("lines without a serial are boards of their own")
        << QList<QByteArray> {line({}, "PASS"), line({}, "PASS"), line({}, "FAIL")} << 3 << 2 << 2
        << 0 << 0;
    // A retest in the operator's window counts up a board without a serial.
    QTest::newRow("a line without a serial with its attempt")
        << QList<QByteArray> {line({}, "FAIL"), line({}, "PASS", R"("attempt":2)")} << 2 << 1 << 0
        << 1 << 0;
    QTest::newRow("the scanned serial where the board has none")
        << QList<QByteArray> {line({}, "FAIL", R"("scanned_serial":"Q7")"),
                              line({}, "PASS", R"("scanned_serial":"Q7")")}
        << 1 << 1 << 0 << 1 << 0;
    QTest::newRow("only reference lines")
        << QList<QByteArray> {line("R", "PASS", R"("reference":true)")} << 0 << 0 << 0 << 0 << 1;
}

void tst_ReportTally::yields()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(int, boards);
    QFETCH(int, passed);
    QFETCH(int, firstPass);
    QFETCH(int, retests);
    QFETCH(int, reference);
    const Summary s = tallied(lines);
    QCOMPARE(s.boards, boards);
    QCOMPARE(s.passed, passed);
    QCOMPARE(s.failed, boards - passed);
    QCOMPARE(s.firstPass, firstPass);
    QCOMPARE(s.retests, retests);
    QCOMPARE(s.referenceLines, reference);
    if (boards == 0) {
        QVERIFY(!s.firstPassYield());
        QVERIFY(!s.finalYield());
    } else {
        QCOMPARE(*s.firstPassYield(), double(firstPass) / boards);
        QCOMPARE(*s.finalYield(), double(passed) / boards);
    }
}

void tst_ReportTally::pareto()
{
    // temp_max_c fails on three lines, max_rest_current_ma on two, cell_min_mv on one (two
    // of its cells, counted once), and one line failed before any check: 7 in all. The two
    // single ones keep the order in which they first failed. Passed checks and reference
    // lines count nothing.
    const QString tempHot = check("temp_max_c", 50, 45, false);
    const QString current = check("max_rest_current_ma", 150, 100, false);
    const Summary s = tallied({
        line("A", "FAIL",
             checks({check("cell_min_mv", 2900, 3000, false, 1),
                     check("cell_min_mv", 2950, 3000, false, 2), tempHot})),
        line("B", "FAIL", checks({tempHot})),
        line("C", "FAIL", checks({check("cell_min_mv", 3500, 3000, true, 1), tempHot, current})),
        line("D", "FAIL"),
        line("E", "FAIL", checks({current})),
        line("F", "PASS", checks({check("temp_max_c", 30, 45, true)})),
        line("G", "FAIL", R"("reference":true,)" + checks({check("cells", 3, 4, false)})),
    });
    QStringList got;
    for (const Failure &f : s.pareto)
        got << QString("%1 %2 %3").arg(f.check).arg(f.count).arg(f.share, 0, 'f', 4);
    QCOMPARE(got,
             QStringList({"temp_max_c 3 0.4286", "max_rest_current_ma 2 0.2857",
                          "cell_min_mv 1 0.1429", "(other) 1 0.1429"}));
}

void tst_ReportTally::capability_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QString>("check");
    QTest::addColumn<int>("n");
    QTest::addColumn<double>("mean");
    QTest::addColumn<double>("sd");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<QString>("figures");

    // Two boards of five cells, 3690 and 3710 in turn: n 10, mean 3700, every value 10 away,
    // so sd = sqrt(10 * 100 / 9) = 10.5409 and 3 sd = 10 * sqrt(10) = 31.6228.
    // Lower at 3600: 100 / 31.6228 = 3.1623; at 3650: 50 / 31.6228 = 1.5811.
    // Upper at 3720: 20 / 31.6228 = 0.6325 (under 1.33). Both: the smaller.
    // A reference board's far-off cells are left out.
    const QList<QByteArray> cells {
        line("A", "PASS", checks(cellChecks({3690, 3710, 3690, 3710, 3690}, 3600, 3720))),
        line("R", "PASS",
             R"("reference":true,)" + checks(cellChecks({4100, 2000, 4100, 2000, 4100}, 0, 9000))),
        line("B", "PASS", checks(cellChecks({3710, 3690, 3710, 3690, 3710}, 3650, 3720))),
    };
    const double sd = std::sqrt(1000.0 / 9);
    QTest::newRow("lower-sided, two limits")
        << cells << "cell_min_mv" << 10 << 3700.0 << sd << 3690.0 << 3710.0
        << "3600.0000 - 3.1623, 3650.0000 - 1.5811";
    QTest::newRow("upper-sided") << cells << "cell_max_mv" << 10 << 3700.0 << sd << 3690.0 << 3710.0
                                 << "- 3720.0000 0.6325*";
    QTest::newRow("two-sided pair")
        << cells << "cell_min_mv/cell_max_mv" << 10 << 3700.0 << sd << 3690.0 << 3710.0
        << "3600.0000 3720.0000 0.6325*, 3650.0000 3720.0000 0.6325*";

    // Ten boards at 24 and 26 °C in turn: mean 25, sd = sqrt(10 / 9) = 1.0541, 3 sd = 3.1623.
    // Lower at 0: 25 / 3.1623 = 7.9057; upper at 45: 20 / 3.1623 = 6.3246.
    QList<QByteArray> temps;
    for (int i = 0; i < 10; ++i) {
        const double t = i % 2 ? 26 : 24;
        temps << line(QString("T%1").arg(i), "PASS",
                      checks({check("temp_min_c", t, 0, true), check("temp_max_c", t, 45, true)}));
    }
    const double tsd = std::sqrt(10.0 / 9);
    QTest::newRow("temperature pair") << temps << "temp_min_c/temp_max_c" << 10 << 25.0 << tsd
                                      << 24.0 << 26.0 << "0.0000 45.0000 6.3246";
    QTest::newRow("temperature lower")
        << temps << "temp_min_c" << 10 << 25.0 << tsd << 24.0 << 26.0 << "0.0000 - 7.9057";

    // Upper-sided because of its name: 10 and 30 mA in turn, mean 20, sd 10.5409, limit 100:
    // 80 / 31.6228 = 2.5298; the difference of the total from the cells' sum likewise.
    QList<QByteArray> rest;
    for (int i = 0; i < 10; ++i)
        rest << line(QString("C%1").arg(i), "PASS",
                     checks({check("max_rest_current_ma", i % 2 ? 30 : 10, 100, true),
                             check("total_matches_cells_mv", i % 2 ? 30 : 10, 50, true),
                             check("cells", 4, 4, true)}));
    QTest::newRow("max_ check") << rest << "max_rest_current_ma" << 10 << 20.0 << sd << 10.0 << 30.0
                                << "- 100.0000 2.5298";
    // (50 - 20) / 31.6228 = 0.9487
    QTest::newRow("total against the cells") << rest << "total_matches_cells_mv" << 10 << 20.0 << sd
                                             << 10.0 << 30.0 << "- 50.0000 0.9487*";
    QTest::newRow("cells has no limit side")
        << rest << "cells" << 10 << 4.0 << 0.0 << 4.0 << 4.0 << "";

    // Five 10s and four 30s: mean 170 / 9; squares 5 * (80 / 9)^2 + 4 * (100 / 9)^2 =
    // 8000 / 9, over 8: sd 10.5409 again. Too few for a figure.
    QTest::newRow("nine values") << rest.mid(0, 9) << "max_rest_current_ma" << 9 << 170.0 / 9 << sd
                                 << 10.0 << 30.0 << "- 100.0000 -";

    // Five 10s, five 30s and a 20: mean 20, squares 10 * 100, sd sqrt(1000 / 10) = 10 and
    // 3 sd = 30: against 59.6, 39.6 / 30 = 1.32, marked; against 60, 40 / 30 = 1.3333, not.
    QList<QByteArray> edge;
    for (int i = 0; i < 11; ++i)
        edge << line(QString("E%1").arg(i), "PASS",
                     checks({check("max_cell_spread_mv",
                                   i == 10     ? 20
                                       : i % 2 ? 30
                                               : 10,
                                   i < 5 ? 59.6 : 60, true)}));
    QTest::newRow("either side of 1.33") << edge << "max_cell_spread_mv" << 11 << 20.0 << 10.0
                                         << 10.0 << 30.0 << "- 59.6000 1.3200*, - 60.0000 1.3333";

    QList<QByteArray> flat;
    for (int i = 0; i < 12; ++i)
        flat << line(QString("F%1").arg(i), "PASS",
                     checks({check("max_cell_spread_mv", 7, 50, true)}));
    QTest::newRow("no spread") << flat << "max_cell_spread_mv" << 12 << 7.0 << 0.0 << 7.0 << 7.0
                               << "- 50.0000 -";
}

void tst_ReportTally::capability()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QString, check);
    QFETCH(int, n);
    QFETCH(double, mean);
    QFETCH(double, sd);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(QString, figures);
    const Summary s = tallied(lines);
    const Capability *c = capabilityOf(s, check);
    QVERIFY2(c, qPrintable(check));
    QCOMPARE(c->n, n);
    QVERIFY2(std::abs(c->mean - mean) < 1e-9, qPrintable(QString::number(c->mean, 'g', 17)));
    QVERIFY2(std::abs(c->sd - sd) < 1e-9, qPrintable(QString::number(c->sd, 'g', 17)));
    QCOMPARE(c->min, min);
    QCOMPARE(c->max, max);
    QCOMPARE(figuresText(*c), figures);
}

void tst_ReportTally::overflowingValues()
{
    // Values at the ends of a double's range overflow the running sums: no figure, rather
    // than an infinite or undefined one.
    QList<QByteArray> lines;
    for (int i = 0; i < 10; ++i)
        lines << line(QString("X%1").arg(i), "PASS",
                      checks({check("max_rest_current_ma", i % 2 ? 1e308 : -1e308, 0, true)}));
    const Summary s = tallied(lines);
    const Capability *c = capabilityOf(s, "max_rest_current_ma");
    QVERIFY(c);
    QCOMPARE(c->n, 10);
    QCOMPARE(figuresText(*c), QString("- 0.0000 -"));
}

void tst_ReportTally::badLines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("problem");
    QTest::newRow("no JSON") << QByteArray("PASS") << "not a JSON object";
    QTest::newRow("a list") << QByteArray("[1]") << "not a JSON object";
    QTest::newRow("no time") << QByteArray(R"({"verdict":"PASS"})") << "no ISO 8601 time";
    QTest::newRow("verdict") << line("A", "MAYBE") << "verdict is neither PASS nor FAIL";
    QTest::newRow("checks not a list")
        << line("A", "PASS", R"("checks":{})") << "checks is not a list";
    QTest::newRow("a check without its limit")
        << line("A", "PASS", R"("checks":[{"check":"cells","value":4,"passed":true}])")
        << "a check without check, value, limit and passed";
    QTest::newRow("attempt 0") << line("A", "PASS", R"("attempt":0)")
                               << "attempt is not a whole number from 1";
    QTest::newRow("attempt 1.5") << line("A", "PASS", R"("attempt":1.5)")
                                 << "attempt is not a whole number from 1";
    QTest::newRow("attempt as text")
        << line("A", "PASS", R"("attempt":"2")") << "attempt is not a whole number from 1";
    QTest::newRow("reference as text")
        << line("A", "PASS", R"("reference":"yes")") << "reference is neither true nor false";
    QTest::newRow("a key twice") << line("A", "PASS", R"("checks":[],"checks":[])")
                                 << "the key \"checks\" is given twice";
    QTest::newRow("a key twice in a check") << line(
        "A", "PASS", R"("checks":[{"check":"cells","value":4,"value":3,"limit":4,"passed":true}])")
                                            << "the key \"value\" is given twice";
    // An older line: no attempt, no reference, the written keys as pairs.
    QTest::newRow("an older line")
        << line("A", "PASS", R"("written":{"cells":[3,4]},"failure":null)") << QString();
}

void tst_ReportTally::badLines()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, problem);
    ReportLine l;
    QCOMPARE(readReportLine(text, l), problem);
}

void tst_ReportTally::yieldOverTime()
{
    // By time, not by the order of the lines: A (9:00, passes), B (9:01, fails, passes at
    // 9:03 as attempt 2), C (9:02, passes); a reference board at 9:04 adds no point.
    const QList<QByteArray> text {line("C", "PASS", {}, 2), line("A", "PASS", {}, 0),
                                  line("B", "FAIL", {}, 1), line("B", "PASS", {}, 3),
                                  line("R", "PASS", R"("reference":true)", 4)};
    QVector<ReportLine> lines;
    QVector<int> attempts;
    AttemptCounter counter;
    for (const QByteArray &t : text) {
        ReportLine l;
        QVERIFY(readReportLine(t, l).isEmpty());
        lines << l;
        attempts << counter.attempt(l);
    }
    QStringList got;
    for (const YieldPoint &p : firstPassYieldOverTime(lines, attempts))
        got << QString("%1 %2")
                   .arg(QDateTime::fromMSecsSinceEpoch(p.ms, Qt::UTC).toString("HH:mm"))
                   .arg(p.yield, 0, 'f', 4);
    QCOMPARE(got, QStringList({"07:00 1.0000", "07:01 0.5000", "07:02 0.6667"}));
}

QTEST_GUILESS_MAIN(tst_ReportTally)
#include "tst_reporttally.moc"

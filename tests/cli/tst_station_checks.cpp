// The station's checks on one board's figures, each at its limit exactly, a step inside and
// a step outside, from both sides where a check has two; the limits the board holds where
// the profile sets none; and a board that reports no cells.

#include "tools/cli/stationprofile.h"

#include <QtTest>

#include <functional>

using Status = LinkFrame::StatusRecord;
using Change = std::function<void(Status &, int)>;

Q_DECLARE_METATYPE(Change)

namespace {

constexpr int CellMv = 3550; // the middle of the fixture's cell limits

// Four cells at rest, 25.0 degrees: every check passes with the fixture's limits.
Status restingBoard()
{
    Status s;
    s.cellCount = 4;
    for (int i = 0; i < 4; ++i)
        s.cellMv[size_t(i)] = CellMv;
    s.totalMv = 4 * CellMv;
    s.currentMa = 0;
    s.temperatureDeci = 250;
    return s;
}

ParamTable::ConfigRecord heldConfig()
{
    ParamTable::ConfigRecord c;
    c.batteryType = 1;
    c.cellCount = 4;
    c.underVoltageMv = 2800;
    c.overVoltageMv = 4150;
    c.tempLowerDeci = -200;
    c.tempUpperDeci = 600;
    return c;
}

Cli::StationProfile fixtureProfile()
{
    Cli::StationProfile p;
    p.cellMinMv = 3000;
    p.cellMaxMv = 4100;
    p.maxCellSpreadMv = 1000;
    p.tempMinC = 10.0;
    p.tempMaxC = 45.0;
    p.maxRestCurrentMa = 80;
    p.totalMatchesCellsMv = 30;
    return p;
}

// One cell at `mv`, the total following the cells so that only the cell's checks see it.
void setCell(Status &s, int cell, int mv)
{
    s.totalMv = quint16(s.totalMv - s.cellMv[size_t(cell - 1)] + mv);
    s.cellMv[size_t(cell - 1)] = quint16(mv);
}

} // namespace

class tst_StationChecks : public QObject
{
    Q_OBJECT

private slots:
    void edges_data();
    void edges();
    void cellCount_data();
    void cellCount();
};

void tst_StationChecks::edges_data()
{
    QTest::addColumn<bool>("profileLimits"); // false: the limits the board holds
    QTest::addColumn<QString>("check");
    QTest::addColumn<int>("cell");
    QTest::addColumn<Change>("change");
    QTest::addColumn<int>("value"); // what `change` is given
    QTest::addColumn<bool>("passes");

    // At `limit`, a step inside and a step outside; `outward` is the direction that fails.
    const auto edge = [](const char *name, bool profileLimits, const QString &check, int cell,
                         const Change &change, int limit, int outward) {
        QTest::addRow("%s at the limit", name)
            << profileLimits << check << cell << change << limit << true;
        QTest::addRow("%s a step inside", name)
            << profileLimits << check << cell << change << limit - outward << true;
        QTest::addRow("%s a step outside", name)
            << profileLimits << check << cell << change << limit + outward << false;
    };
    const auto cell = [](int n) {
        return Change([n](Status &s, int mv) { setCell(s, n, mv); });
    };
    const Change temperature = [](Status &s, int deci) {
        s.temperatureDeci = qint16(deci);
    };

    edge("cell low", true, "cell_min_mv", 2, cell(2), 3000, -1);
    edge("cell high", true, "cell_max_mv", 3, cell(3), 4100, +1);
    edge("cell low, held", false, "cell_min_mv", 1, cell(1), 2800, -1);
    edge("cell high, held", false, "cell_max_mv", 4, cell(4), 4150, +1);
    // Two cells pulled apart around the middle keep the others inside every other limit.
    edge(
        "spread", true, "max_cell_spread_mv", 0,
        [](Status &s, int spread) {
            setCell(s, 1, CellMv + spread / 2 + spread % 2);
            setCell(s, 2, CellMv - spread / 2);
        },
        1000, +1);
    edge("cold", true, "temp_min_c", 0, temperature, 100, -1);
    edge("hot", true, "temp_max_c", 0, temperature, 450, +1);
    edge("cold, held", false, "temp_min_c", 0, temperature, -200, -1);
    edge("hot, held", false, "temp_max_c", 0, temperature, 600, +1);
    edge(
        "charging", true, "max_rest_current_ma", 0,
        [](Status &s, int ma) { s.currentMa = qint16(ma); }, 80, +1);
    edge(
        "discharging", true, "max_rest_current_ma", 0,
        [](Status &s, int ma) { s.currentMa = qint16(-ma); }, 80, +1);
    edge(
        "total too high", true, "total_matches_cells_mv", 0,
        [](Status &s, int off) { s.totalMv = quint16(4 * CellMv + off); }, 30, +1);
    edge(
        "total too low", true, "total_matches_cells_mv", 0,
        [](Status &s, int off) { s.totalMv = quint16(4 * CellMv - off); }, 30, +1);
}

void tst_StationChecks::edges()
{
    QFETCH(bool, profileLimits);
    QFETCH(QString, check);
    QFETCH(int, cell);
    QFETCH(Change, change);
    QFETCH(int, value);
    QFETCH(bool, passes);

    Cli::StationProfile profile = fixtureProfile();
    if (!profileLimits) {
        profile.cellMinMv.reset();
        profile.cellMaxMv.reset();
        profile.tempMinC.reset();
        profile.tempMaxC.reset();
        profile.maxCellSpreadMv = 2000; // a cell at a held limit is far from the others
    }
    Status status = restingBoard();
    change(status, value);
    const QList<Record::Check> results = Record::runChecks(profile, status, heldConfig());
    int found = 0;
    for (const Record::Check &r : results) {
        const bool mine = r.check == check && r.cell == cell;
        found += mine ? 1 : 0;
        // Every other check passes: the change reaches that check alone.
        QVERIFY2(r.passed == (mine ? passes : true),
                 qPrintable(QString("%1 cell %2: value %3, limit %4, %5")
                                .arg(r.check)
                                .arg(r.cell)
                                .arg(r.value)
                                .arg(r.limit)
                                .arg(r.failure)));
        QCOMPARE(r.failure.isEmpty(), r.passed);
    }
    QCOMPARE(found, 1);
}

void tst_StationChecks::cellCount_data()
{
    QTest::addColumn<QVariant>("profileCells"); // null: not in the profile
    QTest::addColumn<int>("reported");
    QTest::addColumn<QString>("failure"); // empty: passes

    QTest::newRow("as the profile") << QVariant(4) << 4 << "";
    QTest::newRow("one fewer than the profile")
        << QVariant(4) << 3 << "3 cells reported, 4 expected";
    QTest::newRow("one more than the profile")
        << QVariant(4) << 5 << "5 cells reported, 4 expected";
    QTest::newRow("as configured") << QVariant() << 4 << "";
    QTest::newRow("one more than configured") << QVariant() << 5 << "5 cells reported, 4 expected";
    QTest::newRow("more than travel") << QVariant() << 9 << "9 cells reported, 4 expected";
    QTest::newRow("none at all") << QVariant() << 0 << "0 cells reported, 4 expected";
}

void tst_StationChecks::cellCount()
{
    QFETCH(QVariant, profileCells);
    QFETCH(int, reported);
    QFETCH(QString, failure);

    Cli::StationProfile profile;
    if (!profileCells.isNull())
        profile.cells = profileCells.toInt();
    Status status = restingBoard();
    status.cellCount = quint8(reported);
    for (int i = reported; i < LinkFrame::MaxCells; ++i)
        status.cellMv[size_t(i)] = i < 4 ? 0 : CellMv;
    const QList<Record::Check> results = Record::runChecks(profile, status, heldConfig());
    QVERIFY(!results.isEmpty());
    const Record::Check &cells = results.first();
    QCOMPARE(cells.check, QString("cells"));
    QCOMPARE(cells.failure, failure);
    QCOMPARE(cells.passed, failure.isEmpty());
    QCOMPARE(int(cells.limit), 4);
}

QTEST_GUILESS_MAIN(tst_StationChecks)
#include "tst_station_checks.moc"

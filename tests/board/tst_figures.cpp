// Figures for the simulated module from JSON: given keys replace the base exactly, the
// totals follow given cells, and every malformed figure is refused by name.

#include "board/figures.h"
#include "board/simboard.h"

#include <QtTest>

// Drives Figures::parse with small JSON texts laid over the simulated module's default status and
// config. Accepted texts are compared field by field or as whole records, so a value that should
// have stayed at its base shows up as well as one that should have changed. Refused texts must
// give a false ok and an error containing a given fragment. The _data slots fill the tables that
// the slots of the same name fetch row by row.
class tst_Figures : public QObject
{
    Q_OBJECT

private slots:
    void givenKeysReplaceTheBase();
    void totalsFollowCells_data();
    void totalsFollowCells();
    void configInTypedUnits();
    void refused_data();
    void refused();
};

// Starts from a copy of the base and alters just the three given fields, so the whole-record
// comparison also catches changes elsewhere. The given current of 0 must count as a value, not as
// an absent key. Temperatures are held in tenths: -12.5 becomes -125. With no config part,
// hasConfig stays false, yet the config returned still equals the base.
void tst_Figures::givenKeysReplaceTheBase()
{
    const LinkFrame::StatusRecord base = SimBoard::defaultStatus();
    const Figures::Result r = Figures::parse(
        R"({"status": {"current_ma": 0, "temperature_c": -12.5, "state_of_charge_percent": 99}})",
        base, SimBoard::defaultConfig());
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY(r.hasStatus);
    QVERIFY(!r.hasConfig);
    LinkFrame::StatusRecord expected = base;
    expected.currentMa = 0;
    expected.temperatureDeci = -125;
    expected.stateOfCharge = 99;
    QCOMPARE(r.status, expected);
    QCOMPARE(r.config, SimBoard::defaultConfig());
}

void tst_Figures::totalsFollowCells_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("cells");
    QTest::addColumn<QList<int>>("cellMv");
    QTest::addColumn<int>("totalMv");
    QTest::addColumn<int>("packMv");

    QTest::newRow("cells given, totals follow")
        << QByteArray(R"({"status": {"cell_voltages_mv": [3000, 3100, 3200]}})") << 3
        << QList<int> {3000, 3100, 3200} << 9300 << 9300;
    // A given total is kept even when it contradicts the cells, while the pack voltage still
    // follows their sum: 3000 + 3100 = 6100, not 7.
    QTest::newRow("total given stays")
        << QByteArray(R"({"status": {"cell_voltages_mv": [3000, 3100], "total_voltage_mv": 7}})")
        << 2 << QList<int> {3000, 3100} << 7 << 6100;
    // The four base cells stay and the new ones copy the last: 14824 + 2 × 3709 = 22242.
    QTest::newRow("count grows from the last cell")
        << QByteArray(R"({"status": {"cells": 6}})") << 6
        << QList<int> {3712, 3705, 3698, 3709, 3709, 3709} << 22242 << 22242;
    // Eight cells with six voltages are accepted, and the totals cover the six listed values.
    // Compare the refused rows, where three cells with two voltages, or seven voltages, fail.
    QTest::newRow("more cells than travel")
        << QByteArray(R"({"status": {"cells": 8, "cell_voltages_mv": [1,2,3,4,5,6]}})") << 8
        << QList<int> {1, 2, 3, 4, 5, 6} << 21 << 21;
}

void tst_Figures::totalsFollowCells()
{
    QFETCH(QByteArray, json);
    QFETCH(int, cells);
    QFETCH(QList<int>, cellMv);
    QFETCH(int, totalMv);
    QFETCH(int, packMv);

    const Figures::Result r
        = Figures::parse(json, SimBoard::defaultStatus(), SimBoard::defaultConfig());
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(int(r.status.cellCount), cells);
    // Compares as many cells as the row lists; slots beyond those go unchecked.
    for (int i = 0; i < cellMv.size(); ++i)
        QCOMPARE(int(r.status.cellMv[size_t(i)]), cellMv.at(i));
    QCOMPARE(int(r.status.totalMv), totalMv);
    QCOMPARE(int(r.status.packMv), packMv);
}

void tst_Figures::configInTypedUnits()
{
    const Figures::Result r = Figures::parse(
        R"({"config": {"temp_lower_c": -40.5, "design_capacity_mah": 9000, "over_voltage_mv": 4150}})",
        SimBoard::defaultStatus(), SimBoard::defaultConfig());
    QVERIFY2(r.ok, qPrintable(r.error));
    ParamTable::ConfigRecord expected = SimBoard::defaultConfig();
    expected.tempLowerDeci = -405;
    // Capacity is stored in steps of 2 mAh, so 9000 becomes 4500. This is also why the odd 9001 is
    // among the refused figures.
    expected.designCapacity2mAh = 4500;
    expected.overVoltageMv = 4150;
    QCOMPARE(r.config, expected);
    QCOMPARE(r.status, SimBoard::defaultStatus());
}

void tst_Figures::refused_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("named");

    // The JSON column needs the explicit QByteArray, since QTest turns a bare literal into a
    // QString, which suits the second column.
    QTest::newRow("not json") << QByteArray("{") << "not JSON";
    QTest::newRow("not an object") << QByteArray("[]") << "object";
    QTest::newRow("unknown part") << QByteArray(R"({"state": {}})") << "state";
    QTest::newRow("part not an object") << QByteArray(R"({"status": 3})") << "status";
    QTest::newRow("unknown status key") << QByteArray(R"({"status": {"volts": 3}})") << "volts";
    QTest::newRow("unknown config key") << QByteArray(R"({"config": {"cels": 3}})") << "cels";
    QTest::newRow("current out of width")
        << QByteArray(R"({"status": {"current_ma": 40000}})") << "current_ma";
    // The fragment includes the zero-based index, so the error must point at the -1 and not just
    // at the array.
    QTest::newRow("negative cell")
        << QByteArray(R"({"status": {"cell_voltages_mv": [3000, -1]}})") << "cell_voltages_mv[1]";
    QTest::newRow("cells and voltages disagree")
        << QByteArray(R"({"status": {"cells": 3, "cell_voltages_mv": [1, 2]}})") << "3 cells";
    QTest::newRow("seven voltages")
        << QByteArray(R"({"status": {"cell_voltages_mv": [1,2,3,4,5,6,7]}})") << "7 values";
    QTest::newRow("fraction of a mV")
        << QByteArray(R"({"status": {"total_voltage_mv": 1.5}})") << "total_voltage_mv";
    QTest::newRow("text for a number") << QByteArray(R"({"status": {"cycles": "9"}})") << "cycles";
    // 60.25 would be 602.5 tenths, which has no exact stored form, so it is refused rather than
    // rounded.
    QTest::newRow("hundredth of a degree")
        << QByteArray(R"({"config": {"temp_upper_c": 60.25}})") << "temp_upper_c";
    QTest::newRow("odd capacity") << QByteArray(R"({"config": {"design_capacity_mah": 9001}})")
                                  << "design_capacity_mah";
    QTest::newRow("cells past a byte") << QByteArray(R"({"config": {"cells": 256}})") << "cells";
    QTest::newRow("a key twice") << QByteArray(R"({"status": {"cycles": 9, "cycles": 10}})")
                                 << "\"cycles\" is given twice";
}

void tst_Figures::refused()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, named);

    const Figures::Result r
        = Figures::parse(json, SimBoard::defaultStatus(), SimBoard::defaultConfig());
    QVERIFY(!r.ok);
    // On a mismatch the actual error text is printed, which shows whether the input was refused
    // for another reason.
    QVERIFY2(r.error.contains(named), qPrintable(r.error));
}

QTEST_GUILESS_MAIN(tst_Figures)
#include "tst_figures.moc"

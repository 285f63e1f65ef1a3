// The status table: how each field's wire value is shown and logged, the names it gives the
// cells, and that every field of a record is read from its own member.

#include "link/wire/statustable.h"

#include <QSet>
#include <QtTest>

using StatusTable::Field;
// The data tables below hold Field in a column, and QTest looks a column's type up in Qt's
// metatype system, so addColumn<Field> would not compile without this declaration.
Q_DECLARE_METATYPE(Field)

class tst_StatusTable : public QObject
{
    Q_OBJECT

private slots:
    void display_data();
    void display();
    void logged_data();
    void logged();
    void rowsAreInFieldOrderWithDistinctKeys();
    void cellNames();
    void readsEachFieldFromItsMember();
    void writesEachFieldToItsMember();
    void equalityWeighsEveryField();
    void wireRangesAreTheMembersTypes();
    void findsJsonKeysOnly();
    void quantities_data();
    void quantities();
};

// Each row gives an integer as it travels, the text for the screen and the same quantity as a
// number in its base unit. Voltages, currents and capacities travel in thousandths and show three
// decimals. Temperature travels in tenths and shows one, so -20 becomes "-2.0°C". Counts and
// percent pass through undivided.
void tst_StatusTable::display_data()
{
    QTest::addColumn<Field>("field");
    QTest::addColumn<int>("wire");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<double>("base");

    QTest::newRow("cells") << Field::Cells << 4 << "4" << 4.0;
    QTest::newRow("cell voltage") << Field::CellVoltage << 3403 << "3.403V" << 3.403;
    // 65535 is the most an unsigned 16-bit member holds. Read as signed it would turn negative,
    // which this row would show.
    QTest::newRow("total, largest") << Field::TotalVoltage << 65535 << "65.535V" << 65.535;
    QTest::newRow("pack, none") << Field::PackVoltage << 0 << "0.000V" << 0.0;
    QTest::newRow("discharge current") << Field::Current << -100 << "-0.100A" << -0.1;
    // The lowest signed 16-bit value has no positive counterpart in 16 bits, so text made by
    // negating it in that width would go wrong here.
    QTest::newRow("current, most negative") << Field::Current << -32768 << "-32.768A" << -32.768;
    QTest::newRow("actual capacity") << Field::ActualCapacity << 9600 << "9.600Ah" << 9.6;
    QTest::newRow("remaining capacity") << Field::RemainingCapacity << 6240 << "6.240Ah" << 6.24;
    QTest::newRow("cycles") << Field::Cycles << 65535 << "65535" << 65535.0;
    QTest::newRow("state of charge") << Field::StateOfCharge << 85 << "85%" << 85.0;
    QTest::newRow("frost") << Field::Temperature << -20 << "-2.0°C" << -2.0;
    // Between -1 and 0 degrees the whole part is zero: -5 / 10 is 0 in integers and loses the
    // sign. The minus must still be shown.
    QTest::newRow("just below zero") << Field::Temperature << -5 << "-0.5°C" << -0.5;
    QTest::newRow("half degree") << Field::Temperature << 255 << "25.5°C" << 25.5;
    QTest::newRow("hottest") << Field::Temperature << 32767 << "3276.7°C" << 3276.7;
}

void tst_StatusTable::display()
{
    QFETCH(Field, field);
    QFETCH(int, wire);
    QFETCH(QString, shown);
    QFETCH(double, base);

    QCOMPARE(StatusTable::displayText(field, wire), shown);
    QCOMPARE(StatusTable::baseValue(field, wire), base);
    // The multiplier agrees with the division to the last shown digit.
    const double scaled = wire * StatusTable::scale(field);
    // Multiplying by a factor such as 0.001 and dividing by 1000 can differ in the last bits of a
    // double, so an absolute tolerance is used, far below the smallest shown step of 0.001. On
    // failure 17 digits are printed, enough to tell any two doubles apart.
    QVERIFY2(qAbs(scaled - base) < 1e-9, qPrintable(QString::number(scaled, 'g', 17)));
}

// Messages name values and limits with the unit apart, counts bare.
void tst_StatusTable::quantities_data()
{
    QTest::addColumn<Field>("field");
    // A double here, where display() takes an int, because a limit may fall between two wire
    // steps.
    QTest::addColumn<double>("wire");
    QTest::addColumn<QString>("text");

    QTest::newRow("cell") << Field::CellVoltage << 2710.0 << "2.710 V";
    QTest::newRow("discharge") << Field::Current << -1250.0 << "-1.250 A";
    QTest::newRow("temperature") << Field::Temperature << 253.0 << "25.3 °C";
    QTest::newRow("a limit in tenths of a degree") << Field::Temperature << -405.0 << "-40.5 °C";
    // 2800.4 mV is 2.8004 V, and the fraction of a millivolt is rounded away at three decimals.
    QTest::newRow("a limit between millivolts") << Field::CellVoltage << 2800.4 << "2.800 V";
    QTest::newRow("count") << Field::Cycles << 12.0 << "12";
}

void tst_StatusTable::quantities()
{
    QFETCH(Field, field);
    QFETCH(double, wire);
    QFETCH(QString, text);
    QCOMPARE(StatusTable::quantityText(field, wire), text);
}

// Logs keep the wire's own integers, with the unit given separately, except for temperature, which
// is logged in degrees. The last two columns tie a logged number to the others: wire /
// wirePerLogged is the logged number, and that times toBase is the base value. For -100 mA this is
// -100 / 1 * 0.001 = -0.1 A, for a temperature of -20 it is -20 / 10 * 1.0 = -2.0 °C.
void tst_StatusTable::logged_data()
{
    QTest::addColumn<Field>("field");
    QTest::addColumn<int>("wire");
    QTest::addColumn<QString>("text"); // the CSV cell
    QTest::addColumn<QJsonValue>("json");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<int>("wirePerLogged");
    QTest::addColumn<double>("toBase"); // a logged number times this is in the base unit

    QTest::newRow("cell voltage in mV")
        << Field::CellVoltage << 3403 << "3403" << QJsonValue(3403) << "mV" << 1 << 0.001;
    QTest::newRow("current in mA")
        << Field::Current << -100 << "-100" << QJsonValue(-100) << "mA" << 1 << 0.001;
    QTest::newRow("capacity in mAh")
        << Field::RemainingCapacity << 6240 << "6240" << QJsonValue(6240) << "mAh" << 1 << 0.001;
    QTest::newRow("count") << Field::Cycles << 12 << "12" << QJsonValue(12) << "" << 1 << 1.0;
    QTest::newRow("percent") << Field::StateOfCharge << 85 << "85" << QJsonValue(85) << "%" << 1
                             << 1.0;
    QTest::newRow("degrees, not tenths")
        << Field::Temperature << -20 << "-2.0" << QJsonValue(-2.0) << "°C" << 10 << 1.0;
    // Only the text can keep the ".0"; as JSON numbers 25.0 and 25 compare equal.
    QTest::newRow("a whole degree keeps its tenth")
        << Field::Temperature << 250 << "25.0" << QJsonValue(25.0) << "°C" << 10 << 1.0;
}

void tst_StatusTable::logged()
{
    QFETCH(Field, field);
    QFETCH(int, wire);
    QFETCH(QString, text);
    QFETCH(QJsonValue, json);
    QFETCH(QString, unit);
    QFETCH(int, wirePerLogged);
    QFETCH(double, toBase);

    QCOMPARE(StatusTable::loggedText(field, wire), text);
    QCOMPARE(StatusTable::loggedValue(field, wire), json);
    QCOMPARE(StatusTable::loggedUnit(field), unit);
    QCOMPARE(StatusTable::wirePerLogged(field), wirePerLogged);
    QCOMPARE(StatusTable::loggedToBase(field), toBase);
}

// A field's number is also its row's position, which other cases here rely on when they index a
// list by int(row.field).
void tst_StatusTable::rowsAreInFieldOrderWithDistinctKeys()
{
    QSet<QString> json, labels;
    int index = 0;
    for (const StatusTable::Row &row : StatusTable::rows()) {
        QCOMPARE(int(row.field), index++);
        // Addresses are compared, so row() must return the table's own entry and not an equal
        // copy.
        QCOMPARE(&StatusTable::row(row.field), &row);
        json << QString::fromUtf8(row.jsonKey);
        labels << StatusTable::label(row.field);
        QVERIFY2(row.wirePerUnit > 0, row.jsonKey);
    }
    // A set drops duplicates, so a key or label used twice leaves it smaller than FieldCount, as a
    // missing row would.
    QCOMPARE(json.size(), StatusTable::FieldCount);
    QCOMPARE(labels.size(), StatusTable::FieldCount);

    const QStringList csv = StatusTable::csvKeys();
    QCOMPARE(QSet<QString>(csv.begin(), csv.end()).size(), csv.size());
    // The single cell voltage field spreads into six columns, so the CSV has more columns than the
    // table has rows. Comparing lists checks the column order as well as the spelling.
    QCOMPARE(csv,
             QStringList({"cells", "cell1_mv", "cell2_mv", "cell3_mv", "cell4_mv", "cell5_mv",
                          "cell6_mv", "total_voltage_mv", "pack_voltage_mv", "current_ma",
                          "actual_capacity_mah", "remaining_capacity_mah", "cycles",
                          "state_of_charge_percent", "temperature_c"}));
}

void tst_StatusTable::cellNames()
{
    // Cell indexes count from 0 and the names from 1, so index 0 is cell1 and index 5 is cell 6.
    QCOMPARE(StatusTable::csvKey(Field::CellVoltage, 0), QString("cell1_mv"));
    QCOMPARE(StatusTable::title(Field::CellVoltage, 2), QString("cell 3"));
    QCOMPARE(StatusTable::label(Field::CellVoltage, 5), QString("cellVol6label"));
    // Only the cells take a number.
    QCOMPARE(StatusTable::label(Field::TotalVoltage, 3), QString("totalVollabel"));
    QCOMPARE(StatusTable::csvKey(Field::Temperature, 3), QString("temperature_c"));
}

// Each member gets a value that no other member has, so a row that reads the wrong one cannot pass
// by chance.
void tst_StatusTable::readsEachFieldFromItsMember()
{
    LinkFrame::StatusRecord r;
    r.cellCount = 9; // as sent: more than travel
    r.cellMv = {3401, 3402, 3403, 3404, 3405, 3406};
    r.totalMv = 20415;
    r.packMv = 20400;
    r.currentMa = -1250;
    r.actualCapacityMah = 9600;
    r.remainingCapacityMah = 6240;
    r.cycleCount = 128;
    r.stateOfCharge = 65;
    r.temperatureDeci = -253;

    // The count of 9 is capped to the cells the record has room for, while wireValue() below still
    // returns the 9 as sent.
    QCOMPARE(StatusTable::carriedCells(r), LinkFrame::MaxCells);
    // In the order of Field's numbers. The cell voltage entry is the first cell's 3401, since the
    // loop names no cell and index 0 is the default.
    const QList<int> expected {9, 3401, 20415, 20400, -1250, 9600, 6240, 128, 65, -253};
    for (const StatusTable::Row &row : StatusTable::rows())
        QCOMPARE(StatusTable::wireValue(r, row.field), expected[int(row.field)]);
    for (int cell = 0; cell < LinkFrame::MaxCells; ++cell)
        QCOMPARE(StatusTable::wireValue(r, Field::CellVoltage, cell), 3401 + cell);
    // One past the last cell reads as 0 and not as whatever lies behind the array.
    QCOMPARE(StatusTable::wireValue(r, Field::CellVoltage, LinkFrame::MaxCells), 0);

    r.cellCount = 3;
    QCOMPARE(StatusTable::carriedCells(r), 3);
}

void tst_StatusTable::writesEachFieldToItsMember()
{
    // Each field set alone on a blank record lands in its own member and nowhere else.
    for (const StatusTable::Row &row : StatusTable::rows()) {
        LinkFrame::StatusRecord r;
        // Different for each field, never the blank record's 0, and small enough for the one-byte
        // cell count to hold unchanged.
        const int wire = 100 + int(row.field);
        // Cell 2 rather than 0, so that a setter which ignored the index would be noticed. Fields
        // without cells take no notice of it.
        StatusTable::setWireValue(r, row.field, wire, 2);
        for (const StatusTable::Row &other : StatusTable::rows()) {
            for (int cell = 0; cell < LinkFrame::MaxCells; ++cell) {
                // A field without cells reads the same at each index, so its value is expected for
                // all of them; a cell voltage is expected at index 2 only.
                const bool same
                    = other.field == row.field && (row.field != Field::CellVoltage || cell == 2);
                QCOMPARE(StatusTable::wireValue(r, other.field, cell), same ? wire : 0);
            }
        }
    }
    // The member's own type: a cell count travels in one byte, a current is signed.
    LinkFrame::StatusRecord r;
    // The value wraps and is not clamped: 300 in one byte leaves 44.
    StatusTable::setWireValue(r, Field::Cells, 300);
    QCOMPARE(int(r.cellCount), 300 - 256);
    StatusTable::setWireValue(r, Field::Current, -1250);
    QCOMPARE(int(r.currentMa), -1250);
    // A cell that is not there changes nothing.
    StatusTable::setWireValue(r, Field::CellVoltage, 3300, LinkFrame::MaxCells);
    // Compared with an all-zero array, so a write that landed in a neighbouring cell would show
    // too.
    QCOMPARE(r.cellMv, (std::array<quint16, LinkFrame::MaxCells> {}));
}

void tst_StatusTable::equalityWeighsEveryField()
{
    // Records that differ in any one member, any one cell included, are not equal.
    LinkFrame::StatusRecord base;
    QVERIFY(base == LinkFrame::StatusRecord());
    for (const StatusTable::Row &row : StatusTable::rows()) {
        const int cells = row.field == Field::CellVoltage ? LinkFrame::MaxCells : 1;
        for (int cell = 0; cell < cells; ++cell) {
            LinkFrame::StatusRecord other = base;
            // Any value but 0 would do, since it only has to differ from the blank record.
            StatusTable::setWireValue(other, row.field, 7, cell);
            QVERIFY2(!(other == base), row.jsonKey);
            QVERIFY2(other != base, row.jsonKey);
            // Built separately with the same change, to show that equality goes by content and
            // holds for filled records as well as blank ones.
            LinkFrame::StatusRecord same = base;
            StatusTable::setWireValue(same, row.field, 7, cell);
            QVERIFY2(other == same, row.jsonKey);
        }
    }
}

void tst_StatusTable::wireRangesAreTheMembersTypes()
{
    // Turned into a pair so that one QCOMPARE checks both ends.
    const auto range = [](Field f) {
        const StatusTable::WireRange r = StatusTable::wireRange(f);
        return qMakePair(r.low, r.high);
    };
    QCOMPARE(range(Field::Cells), qMakePair(0, 255));
    QCOMPARE(range(Field::CellVoltage), qMakePair(0, 65535));
    QCOMPARE(range(Field::TotalVoltage), qMakePair(0, 65535));
    QCOMPARE(range(Field::Current), qMakePair(-32768, 32767));
    // The limit comes from the member's type and not from the meaning: a percentage above 100
    // still fits the wire.
    QCOMPARE(range(Field::StateOfCharge), qMakePair(0, 65535));
    QCOMPARE(range(Field::Temperature), qMakePair(-32768, 32767));
}

void tst_StatusTable::findsJsonKeysOnly()
{
    // The pointer must lead to the table's own row, so callers can compare it by address.
    for (const StatusTable::Row &row : StatusTable::rows())
        QCOMPARE(StatusTable::findJsonKey(QString::fromUtf8(row.jsonKey)), &row);
    QVERIFY(!StatusTable::findJsonKey("cell1_mv")); // a CSV column, not a JSON key
    QVERIFY(!StatusTable::findJsonKey("Cells"));
    QVERIFY(!StatusTable::findJsonKey(""));
}

// These cases call plain functions and need no event loop, so no application object is created.
QTEST_APPLESS_MAIN(tst_StatusTable)
#include "tst_statustable.moc"

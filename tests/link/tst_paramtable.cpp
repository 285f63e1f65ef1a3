// The parameter table's own facts: battery types and the range each gives the over-voltage
// threshold, and the record's byte layout, field by field, against the tests' independent
// frame builder.

#include "harness/frames.h"
#include "link/wire/paramtable.h"

#include <QtTest>

using ParamTable::BatteryType;
using ParamTable::ConfigRecord;
using ParamTable::Field;

class tst_ParamTable : public QObject
{
    Q_OBJECT

private slots:
    void batteryTypes_data();
    void batteryTypes();
    void eachFieldTravelsAtItsBytes_data();
    void eachFieldTravelsAtItsBytes();
    void missingBytesReadAsZero();
};

void tst_ParamTable::batteryTypes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("low"); // over-voltage range; 0 0: not checked
    QTest::addColumn<int>("high");

    QTest::newRow("0 unknown") << 0 << int(BatteryType::Unknown) << 0 << 0;
    QTest::newRow("1 ternary lithium") << 1 << int(BatteryType::TernaryLithium) << 4000 << 4450;
    QTest::newRow("2 lithium iron phosphate")
        << 2 << int(BatteryType::IronPhosphate) << 3500 << 3750;
    QTest::newRow("3 unknown") << 3 << int(BatteryType::Unknown) << 0 << 0;
    QTest::newRow("255 unknown") << 255 << int(BatteryType::Unknown) << 0 << 0;
}

void tst_ParamTable::batteryTypes()
{
    QFETCH(int, code);
    QFETCH(int, type);
    QFETCH(int, low);
    QFETCH(int, high);

    QCOMPARE(int(ParamTable::batteryTypeOf(quint8(code))), type);
    const std::optional<ParamTable::Limit> range
        = ParamTable::limit(Field::OverVoltage, quint8(code));
    QCOMPARE(bool(range), low != 0);
    if (range) {
        QCOMPARE(range->low, low);
        QCOMPARE(range->high, high);
        QVERIFY(range->message && *range->message);
    }
    // The battery-type check accepts exactly the known chemistries.
    const ParamTable::Limit types = *ParamTable::limit(Field::BatteryType, quint8(code));
    QCOMPARE(code >= types.low && code <= types.high, low != 0);
}

void tst_ParamTable::eachFieldTravelsAtItsBytes_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("wire");

    for (const ParamTable::Parameter &p : ParamTable::parameters()) {
        // High and low byte differ, and a signed field gets a negative value.
        const int wire = p.width == 1 ? 0xA5 : p.field == Field::TempLower ? -400 : 0x1234;
        QTest::newRow(p.key) << int(p.field) << wire;
    }
}

void tst_ParamTable::eachFieldTravelsAtItsBytes()
{
    QFETCH(int, field);
    QFETCH(int, wire);
    const auto f = Field(field);

    ConfigRecord record;
    ParamTable::setWireValue(record, f, wire);
    QCOMPARE(ParamTable::wireValue(record, f), wire);
    QVERIFY(record != ConfigRecord());

    const QByteArray bytes = ParamTable::encodeRecord(record);
    QCOMPARE(bytes.size(), ParamTable::RecordLength);
    QCOMPARE(bytes.toHex(' '), frames::configRecord(record).toHex(' '));
    QCOMPARE(ParamTable::decodeRecord(bytes), record);
}

void tst_ParamTable::missingBytesReadAsZero()
{
    ConfigRecord whole;
    whole.batteryType = 2;
    whole.cellCount = 5;
    whole.cycleCount = 0x1234;
    whole.overVoltageMv = 3650;
    const QByteArray bytes = ParamTable::encodeRecord(whole);

    // The cycle count's low byte and everything after it are missing.
    const ConfigRecord cut = ParamTable::decodeRecord(bytes.left(3));
    QCOMPARE(int(cut.batteryType), 2);
    QCOMPARE(int(cut.cellCount), 5);
    QCOMPARE(int(cut.cycleCount), 0x1200);
    QCOMPARE(int(cut.overVoltageMv), 0);
    QCOMPARE(ParamTable::decodeRecord(QByteArray()), ConfigRecord());
}

QTEST_GUILESS_MAIN(tst_ParamTable)
#include "tst_paramtable.moc"

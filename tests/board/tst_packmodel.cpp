// The live pack of the simulated module, run through simulated hours: what a management
// board's figures must satisfy whatever the load, and how the pack follows its
// configuration.

#include "board/packmodel.h"
#include "board/simboard.h"
#include "tests/board/packchecks.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>

using LinkFrame::StatusRecord;
using ParamTable::ConfigRecord;
using Phase = PackModel::Phase;

namespace {

// Checks PackModel in three ways: its resting voltage curves, an hour of simulated running under
// several configurations, and a change of configuration in mid-run. Time passes through explicit
// advance calls, so the hour needs no waiting. After each step of that hour, the status is checked
// against the configuration, the previous status and a separately kept charge integral. The step
// sizes vary by row, because the results must hold however finely time is cut.
constexpr qint64 hourMs = 3600 * 1000;

// The simulated module's configuration (10 Ah) for another chemistry and cell count.
ConfigRecord pack(quint8 type, quint8 cells)
{
    ConfigRecord c = SimBoard::defaultConfig(type);
    c.cellCount = cells;
    // The hour-long test wants cells strictly above this limit, and the curve test lets an empty
    // phosphate cell rest as low as 2500 mV, so type 2 gets the lower floor.
    c.underVoltageMv = type == 2 ? 2500 : 2800;
    return c;
}

enum class Steps { Polled, Fast, Irregular };

// Polled steps take 2 s, so an hour is 1800 of them; fast ones take 100 ms, giving 36000.
// Irregular steps run from 50 to 8999 ms, as bounded excludes its upper end.
qint64 nextStep(Steps steps, QRandomGenerator &random)
{
    switch (steps) {
    case Steps::Polled:
        return 2000;
    case Steps::Fast:
        return 100;
    case Steps::Irregular:
        return random.bounded(50, 9000);
    }
    return 2000;
}

} // namespace

// Lets QTest carry the enum in a table column. It has to stand outside any namespace, hence its
// place after the unnamed one closes.
Q_DECLARE_METATYPE(Steps)

class tst_PackModel : public QObject
{
    Q_OBJECT

private slots:
    void curves_data();
    void curves();
    void curvesRise();
    void invariantsOverAnHour_data();
    void invariantsOverAnHour();
    void followsTheConfiguration();
};

void tst_PackModel::curves_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("soc");
    QTest::addColumn<int>("lowMv");
    QTest::addColumn<int>("highMv");

    // Resting voltages of real cells, loosely.
    QTest::newRow("ternary empty") << 1 << 0.0 << 2900 << 3300;
    QTest::newRow("ternary half") << 1 << 0.5 << 3600 << 3800;
    QTest::newRow("ternary full") << 1 << 1.0 << 4100 << 4200;
    // A type outside the two tested chemistries must land in the same band as ternary.
    QTest::newRow("unknown type as ternary") << 0 << 0.5 << 3600 << 3800;
    QTest::newRow("phosphate empty") << 2 << 0.0 << 2500 << 3000;
    QTest::newRow("phosphate plateau low") << 2 << 0.3 << 3220 << 3330;
    QTest::newRow("phosphate plateau high") << 2 << 0.8 << 3220 << 3360;
    QTest::newRow("phosphate full") << 2 << 1.0 << 3350 << 3600;
    // Charges outside 0 to 1 are expected in the same bands as the nearest end, so the curve must
    // not run on past it.
    QTest::newRow("below empty") << 1 << -0.2 << 2900 << 3300;
    QTest::newRow("above full") << 2 << 1.3 << 3350 << 3600;
}

void tst_PackModel::curves()
{
    QFETCH(int, type);
    QFETCH(double, soc);
    QFETCH(int, lowMv);
    QFETCH(int, highMv);

    const int mv = PackModel::openCircuitMv(quint8(type), soc);
    QVERIFY2(mv >= lowMv && mv <= highMv, qPrintable(QString::number(mv)));
}

// Walks each curve in half-percent steps. Equal neighbours pass, which leaves room for a flat
// plateau; a fall of even 1 mV fails. Counting in whole permille keeps rounding errors from
// building up in the charge.
void tst_PackModel::curvesRise()
{
    for (const quint8 type : {quint8(1), quint8(2)}) {
        int previous = PackModel::openCircuitMv(type, 0.0);
        for (int permille = 5; permille <= 1000; permille += 5) {
            const int mv = PackModel::openCircuitMv(type, permille / 1000.0);
            QVERIFY2(mv >= previous,
                     qPrintable(QStringLiteral("type %1 at %2 permille: %3 < %4")
                                    .arg(type)
                                    .arg(permille)
                                    .arg(mv)
                                    .arg(previous)));
            previous = mv;
        }
    }
    // The chemistries are told apart anywhere the pack is used.
    for (double soc = PackModel::emptyEnough; soc <= PackModel::fullEnough; soc += 0.05)
        QVERIFY(PackModel::openCircuitMv(1, soc) - PackModel::openCircuitMv(2, soc) > 250);
}

void tst_PackModel::invariantsOverAnHour_data()
{
    QTest::addColumn<ConfigRecord>("config");
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<int>("warmsToDeci"); // the temperature reached at least once; 0: no check

    QTest::newRow("ternary 4 cells, polled") << pack(1, 4) << Steps::Polled << 280;
    QTest::newRow("phosphate 3 cells, irregular") << pack(2, 3) << Steps::Irregular << 280;
    ConfigRecord big = pack(1, 6);
    big.designCapacity2mAh = 31000; // 62 Ah: currents in the tens of amperes
    big.chargeMax2mA = 12000;
    big.dischargeMax2mA = 12000;
    QTest::newRow("ternary 6 cells, large, fast") << big << Steps::Fast << 280;
    ConfigRecord tight = pack(2, 1);
    tight.chargeMax2mA = 250; // 500 mA: the limits hold the currents down
    tight.dischargeMax2mA = 300;
    tight.chargeCutoff2mA = 0;
    QTest::newRow("phosphate 1 cell, tight limits") << tight << Steps::Polled << 0;
}

void tst_PackModel::invariantsOverAnHour()
{
    QFETCH(ConfigRecord, config);
    QFETCH(Steps, steps);
    QFETCH(int, warmsToDeci);

    PackModel model(config);
    // The fixed seed makes the irregular steps repeat from run to run, so a failure can be
    // reproduced.
    QRandomGenerator random(17);
    const StatusRecord first = model.status();
    double integralMah = 0;
    double worstIntegral = 0;
    double worstCharge = 0;
    int worstCell = 0;
    int peakDeci = first.temperatureDeci;
    bool charged = false;
    bool discharged = false;
    StatusRecord before = first;
    for (qint64 elapsed = 0; elapsed < hourMs;) {
        const qint64 step = nextStep(steps, random);
        // Read before the advance, so that it names the phase the step begins in. Read afterwards,
        // it could call a step that began under load a rest and wrongly demand cooling.
        const Phase phase = model.phase();
        model.advance(step);
        elapsed += step;
        // Uses the current reported before the step, which is taken to hold for the whole step.
        // For example, 3600 mA over 2000 ms adds 2 mAh. Using the new status instead would charge
        // a phase's current to the step before it.
        integralMah += before.currentMa * (step / 3600000.0);
        const StatusRecord s = model.status();
        const QString at = QStringLiteral(" at %1 s").arg(elapsed / 1000.0);

        QCOMPARE(int(s.cellCount), int(config.cellCount));
        // An empty string means the pack passed; otherwise the text says what is wrong.
        const QString fault = packFault(s, config.batteryType, &worstCell);
        QVERIFY2(fault.isEmpty(), qPrintable(fault + at));
        for (int i = 0; i < s.cellCount; ++i) {
            const int mv = s.cellMv[size_t(i)];
            QVERIFY(mv > config.underVoltageMv && mv < config.overVoltageMv);
        }
        const double soc = double(s.remainingCapacityMah) / s.actualCapacityMah;
        // The pack voltage must be strictly below the cell total, at rest as well as under load,
        // and by less than 400 mV.
        QVERIFY2(s.packMv < s.totalMv && s.totalMv - s.packMv < 400, qPrintable(at));

        // Compares the change in remaining capacity since the start with the integral, so small
        // errors that add up over the hour are caught, not just a bad single step.
        const double drift
            = std::abs(s.remainingCapacityMah - first.remainingCapacityMah - integralMah);
        worstIntegral = std::max(worstIntegral, drift);
        QVERIFY2(drift <= 1.0, qPrintable(QString::number(drift) + " mAh" + at));
        const double charge = std::abs(s.stateOfCharge - 100.0 * soc);
        worstCharge = std::max(worstCharge, charge);
        QVERIFY2(charge <= 1.0, qPrintable(QString::number(s.stateOfCharge) + " %" + at));

        // Limits are stored in units of 2 mA, and 2 % is allowed on top: a stored 250 permits up
        // to 510 mA. Discharge current is negative, hence the sign change in the next check.
        QVERIFY(s.currentMa <= config.chargeMax2mA * 2 * 1.02);
        QVERIFY(-s.currentMa <= config.dischargeMax2mA * 2 * 1.02);
        charged = charged || s.currentMa > 0;
        discharged = discharged || s.currentMa < 0;

        // Warmed by the load, cooling at rest, never below the room.
        QVERIFY(s.temperatureDeci >= PackModel::ambientDegC * 10);
        if (phase == Phase::RestAfterCharge || phase == Phase::RestAfterDischarge)
            QVERIFY2(s.temperatureDeci <= before.temperatureDeci, qPrintable(at));
        peakDeci = std::max<int>(peakDeci, s.temperatureDeci);
        QCOMPARE(s.cycleCount, config.cycleCount);
        // Must come last: the cooling check above and the integral in the next round both need the
        // previous status.
        before = s;
    }
    // Without this, a model that stayed at rest could meet the limits without ever being loaded.
    QVERIFY(charged && discharged);
    QVERIFY2(peakDeci >= warmsToDeci, qPrintable(QString::number(peakDeci)));
    QVERIFY(before.remainingCapacityMah != first.remainingCapacityMah);
    qInfo("%s: worst over the hour: integral %.3f mAh, state of charge %.3f %%, cell %d mV "
          "off the curve; peak %.1f degC",
          QTest::currentDataTag(), worstIntegral, worstCharge, worstCell, peakDeci / 10.0);
}

// Swaps chemistry, cell count and capacity on a running model and reads the status with no advance
// between, so the new configuration must show at once.
void tst_PackModel::followsTheConfiguration()
{
    PackModel model(pack(1, 4));
    model.advance(600000);
    const StatusRecord ternary = model.status();
    QCOMPARE(int(ternary.cellCount), 4);

    ConfigRecord changed = pack(2, 3);
    changed.designCapacity2mAh = 2500; // half the capacity, the same state of charge
    model.setConfig(changed);
    const StatusRecord phosphate = model.status();
    QCOMPARE(int(phosphate.cellCount), 3);
    // The design capacity is 2500 × 2 = 5000 mAh, and the actual capacity is expected at 96 % of
    // it.
    QCOMPARE(int(phosphate.actualCapacityMah), 4800);
    QVERIFY(std::abs(phosphate.stateOfCharge - ternary.stateOfCharge) <= 1);
    // Doubling the halved capacity also doubles its rounding error, so 2 mAh of difference is
    // allowed.
    QVERIFY(std::abs(phosphate.remainingCapacityMah * 2 - ternary.remainingCapacityMah) <= 2);
    const QString fault = packFault(phosphate, 2);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // The fourth slot was in use before the change and must be cleared, not left with its old
    // voltage.
    QCOMPARE(phosphate.cellMv[3], quint16(0));

    // A lower discharge limit holds the very next load down.
    changed.dischargeMax2mA = 100;
    model.setConfig(changed);
    // The phase at this moment depends on the run so far, so the immediate check applies just when
    // discharging. The loop then covers another 20 minutes. The bound is 100 × 2 mA plus 2 %, or
    // 204 mA.
    if (model.phase() == Phase::Discharge)
        QVERIFY(-model.status().currentMa <= 204);
    for (int i = 0; i < 600; ++i) {
        model.advance(2000);
        QVERIFY(-model.status().currentMa <= 204);
    }
}

// No application object is created, so code run from here cannot count on an event loop.
QTEST_APPLESS_MAIN(tst_PackModel)
#include "tst_packmodel.moc"

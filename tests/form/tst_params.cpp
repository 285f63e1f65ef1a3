// Parameter reading and writing through the window against the simulated module: the
// editors filled from a read, the eleven range checks, the frame a write sends, and how
// the module's answer is reported.

#include "harness/frames.h"
#include "harness/linkedwindow.h"
#include "harness/modalboxes.h"
#include "harness/recordtext.h"
#include "link/wire/paramtable.h"

#include <QSignalSpy>

using Access = FrmMainTestAccess;

namespace {

// The complete request is spelled out as a literal, last two bytes included, so the comparison
// does not lean on the helpers in harness/frames.h.
const QByteArray ConfigReadRequest = QByteArray::fromHex("FEEF03330304316A");
// One box with this text stands for any number of failed checks; which fields failed is told only
// in the log. The trailing line break belongs to the text compared.
const QString Summary = "存在参数设置超出范围，请重新设置\r\n";

using ParamTable::ConfigRecord;

// The simulated module's configuration, made sound for either chemistry.
ConfigRecord packOfType(int type)
{
    return SimBoard::defaultConfig(quint8(type));
}

// The order is that of the record's fields from the cycle count on. Two tests pair this array with
// a list of values by index, so a reordering here must be repeated in their lists. Battery type
// and cell count are missing because they are combo boxes.
const char *const Editors[] = {"cycleCntEdit",       "tempUpEdit",     "tempDownEdit",
                               "designCapEdit",      "chargeMaxEdit",  "disChargeMaxEdit",
                               "chargeShutdownEdit", "lowVoltageEdit", "OverVoltageEdit"};

} // namespace

// Qt Test runs init and cleanup around every test function and every data row, so each case gets a
// fresh window, board and box closer. Most tests first go through readConfiguration, because the
// set button stays disabled until a read succeeds; they then alter an editor, click the button and
// compare the log, the boxes and what reached the board.
class tst_Params : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readFillsTheEditors();
    void validWriteSendsTheFrameAndReportsAcceptance();
    void refusedWriteIsReported();
    void violationsAreListedInOrderAndNothingIsSent();
    void checks_data();
    void checks();
    void windowAndBoardAgreeOnEveryBoundary_data();
    void windowAndBoardAgreeOnEveryBoundary();
    void designCapacityTravelsHalved();
    void unknownTypeLeavesOverVoltageUnchecked();
    void implausibleConfigurationLeavesTheBoxes_data();
    void implausibleConfigurationLeavesTheBoxes();
    void writingNeedsAReadOnTheCurrentLink();
    void notLinkedOnlyWarns();

private:
    void readConfiguration(const ConfigRecord &config);
    // QLineEdit::setText emits textChanged but not textEdited, so a handler tied to real typing
    // would not run here.
    void setEditor(const char *name, const QString &text)
    {
        fixture->child<QLineEdit>(name)->setText(text);
    }
    // A read leaves two lines, the waiting notice and the success line, which is why the write
    // tests look at mid(2) or at the last line. An empty log still yields one empty string.
    QStringList logLines() const { return fixture->log("writeBrowser").split('\n'); }

    std::unique_ptr<LinkedWindow> fixture;
    // Borrowed from the fixture and never deleted here; each init sets it anew.
    SimBoard *board = nullptr;
    std::unique_ptr<ModalBoxCloser> boxes;
};

// The board must exist before linkNow can find it. The box closer comes last but before any test
// body: a message box runs its own event loop, so without a closer the click that opened it would
// not return.
void tst_Params::init()
{
    fixture = std::make_unique<LinkedWindow>();
    board = fixture->addBoard();
    QVERIFY(fixture->linkNow());
    fixture->showPage("btnConfig");
    boxes = std::make_unique<ModalBoxCloser>();
}

void tst_Params::cleanup()
{
    // Taken down in the reverse order of init, so the closer is gone before the window it serves.
    boxes.reset();
    fixture.reset();
}

// Gives the board a configuration and has the window read it through the real button. A failed
// wait returns from this helper only: the test is marked as failed, but its caller carries on with
// the next line.
void tst_Params::readConfiguration(const ConfigRecord &config)
{
    board->setConfig(config);
    // The log keeps the success lines of earlier reads, so waiting for the text alone could be
    // satisfied by an old one. Counting first and waiting for one more ties the wait to this
    // click.
    const int before = fixture->log("writeBrowser").count("配置读取成功");
    fixture->click("readParaButton");
    QTRY_COMPARE(fixture->log("writeBrowser").count("配置读取成功"), before + 1);
}

void tst_Params::readFillsTheEditors()
{
    // Type 2, five cells, then the fields in the editors' order, in wire units: -40.5 degC
    // shows as -40, the 2 mAh and 2 mA units double.
    board->setConfig(ConfigRecord {2, 5, 321, 650, -405, 5000, 2500, 7500, 150, 2600, 3650});

    // The spy has to be connected before the click, or the request could pass unrecorded. wait()
    // reports only a signal that arrives while it waits.
    QSignalSpy requests(board, &SimBoard::requestReceived);
    fixture->click("readParaButton");
    QVERIFY(requests.wait(10000));
    QCOMPARE(requests.first().first().toByteArray(), ConfigReadRequest);
    QTRY_VERIFY(fixture->log("writeBrowser").contains("配置读取成功"));
    QCOMPARE(logLines(), QStringList({"读取电池组参数中,请等待...", "配置读取成功"}));

    const QStringList expected {"321",   "65",  "-40",  "10000", "5000",
                                "15000", "300", "2600", "3650"};
    QStringList shown;
    for (const char *editor : Editors)
        shown << fixture->child<QLineEdit>(editor)->text();
    QCOMPARE(shown, expected);
    QCOMPARE(fixture->child<QComboBox>("batTypeBox")->currentIndex(), 2);
    // The type box's index is the type code itself, but the cell box's index is the count less
    // one: five cells give index 4.
    QCOMPARE(fixture->child<QComboBox>("cellNumBox")->currentIndex(), 4);
    QCOMPARE(Access::batteryType(*fixture->window), quint8(2));
    QVERIFY(fixture->child<QPushButton>("setParaButton")->isEnabled());
    QVERIFY(boxes->seen.isEmpty());
}

void tst_Params::validWriteSendsTheFrameAndReportsAcceptance()
{
    readConfiguration(packOfType(1));
    // Index 5 is six cells, the byte 06 in the expected frame.
    fixture->child<QComboBox>("cellNumBox")->setCurrentIndex(5);
    const QStringList typed {"4999",  "70",   "-35",  "20000", "10000",
                             "30000", "1000", "3000", "4350"};
    for (int i = 0; i < typed.size(); ++i)
        setEditor(Editors[i], typed[i]);

    QSignalSpy written(board, &SimBoard::configWritten);
    QSignalSpy requests(board, &SimBoard::requestReceived);
    fixture->click("setParaButton");
    QVERIFY(requests.wait(10000));

    // Assembled from the field table: type 1, 6 cells, 4999 cycles, 700 and -350 (0.1 degC),
    // then 10000, 5000, 15000, 500 in units of 2, then 3000 and 4350 mV.
    const QByteArray expected = frames::sealed(QByteArray::fromHex("FEEF17440506"
                                                                   "01"
                                                                   "06"
                                                                   "1387"
                                                                   "02BC"
                                                                   "FEA2"
                                                                   "2710"
                                                                   "1388"
                                                                   "3A98"
                                                                   "01F4"
                                                                   "0BB8"
                                                                   "10FE"));
    QCOMPARE(requests.first().first().toByteArray().toHex(' '), expected.toHex(' '));
    // Six leading bytes, one each for type and cells, nine fields of two bytes and the two bytes
    // added by sealed: 6 + 2 + 18 + 2 = 28.
    QCOMPARE(expected.size(), 28);

    // The request has reached the board, but its answer still has to travel back before the box
    // opens, so this has to be a waiting comparison.
    QTRY_COMPARE(boxes->seen.size(), 1);
    QCOMPARE(boxes->seen[0].title, QString("提示"));
    QCOMPARE(boxes->seen[0].text, QString("参数设置成功！\r\n"));
    QCOMPARE(boxes->seen[0].buttons, QStringList {"Ok"});
    QVERIFY(!boxes->seen[0].hasParent);
    QCOMPARE(logLines().mid(2), QStringList({"设置电池组参数中,请等待...", "参数设置成功"}));
    QCOMPARE(written.count(), 1);
    QCOMPARE(board->config().cycleCount, quint16(4999));
}

void tst_Params::refusedWriteIsReported()
{
    readConfiguration(packOfType(1));
    // Zero is the board's code for an accepted write; any refusal here is forced by the 1, since
    // the editors still hold the sound values just read and pass the window's own checks.
    board->setWriteResult(1);
    fixture->click("setParaButton");
    QTRY_COMPARE(boxes->seen.size(), 1);
    QCOMPARE(boxes->seen[0].title, QString("提示"));
    QCOMPARE(boxes->seen[0].text, QString("参数设置失败,请重新设置！\r\n"));
    QCOMPARE(logLines().last(), QString("参数设置失败"));
}

void tst_Params::violationsAreListedInOrderAndNothingIsSent()
{
    readConfiguration(packOfType(2));
    // The faults are entered out of order on purpose: over-voltage is set first and must be
    // reported last. 4400 is a fault only because the pack is type 2; the same value passes for
    // type 1.
    setEditor("OverVoltageEdit", "4400");
    setEditor("cycleCntEdit", "5001");
    setEditor("chargeShutdownEdit", "abc");
    setEditor("tempUpEdit", "");

    QSignalSpy requests(board, &SimBoard::requestReceived);
    fixture->click("setParaButton");
    QCOMPARE(logLines().mid(2),
             QStringList({"设置电池组参数中,请等待...", "错误：循环次数设置超限",
                          "错误：温度上限设置超限", "错误：充电截止电流设置超限",
                          "错误：磷酸铁锂过压保护值设置超限"}));
    // No waiting is needed: the checks run inside the click, and the box has been opened and
    // closed by the time it returns. Four faults still give a single box.
    QCOMPARE(boxes->seen.size(), 1);
    QCOMPARE(boxes->seen[0].text, Summary);
    QCOMPARE(boxes->seen[0].title, QString("提示"));
    QVERIFY(!requests.wait(300));
    // What the user typed stays for correcting.
    QCOMPARE(fixture->child<QLineEdit>("chargeShutdownEdit")->text(), QString("abc"));
}

// The offset column is the field's place in the 28-byte write frame. Type sits at 6 and cells at
// 7, so cycles start at 8 and each later field two bytes further, up to over-voltage at 24; the
// checksum follows at 26.
void tst_Params::checks_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("failure"); // empty: passes
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("field");

    auto pass = [](const char *row, int type, const char *editor, const QString &text, int offset,
                   const char *hex) {
        QTest::newRow(row) << type << editor << text << QString() << offset
                           << QByteArray::fromHex(hex);
    };
    // The zero offset and empty field are fillers, since checks() looks at neither when a failure
    // text is given.
    auto fail = [](const char *row, int type, const char *editor, const QString &text,
                   const char *message) {
        QTest::newRow(row) << type << editor << text << QString(message) << 0 << QByteArray();
    };

    pass("cycles 0", 1, "cycleCntEdit", "0", 8, "0000");
    fail("cycles empty", 1, "cycleCntEdit", "", "错误：循环次数设置超限");
    pass("cycles 5000", 1, "cycleCntEdit", "5000", 8, "1388");
    fail("cycles 5001", 1, "cycleCntEdit", "5001", "错误：循环次数设置超限");
    fail("cycles typo 5OOO", 1, "cycleCntEdit", "5OOO", "错误：循环次数设置超限");
    fail("cycles fraction", 1, "cycleCntEdit", "1.5", "错误：循环次数设置超限");
    // This is 2 to the power 32. A conversion that dropped the high bits would turn it into 0,
    // which is an allowed count.
    fail("cycles past 32 bits", 1, "cycleCntEdit", "4294967296", "错误：循环次数设置超限");
    pass("upper 75", 1, "tempUpEdit", "75", 10, "02EE");
    pass("upper 55", 1, "tempUpEdit", "55", 10, "0226");
    fail("upper 76", 1, "tempUpEdit", "76", "错误：温度上限设置超限");
    fail("upper 54", 1, "tempUpEdit", "54", "错误：温度上限设置超限");
    fail("upper empty", 1, "tempUpEdit", "", "错误：温度上限设置超限");
    // Negative temperatures travel as two's complement in tenths: -40 becomes -400, and 65536 -
    // 400 = 65136, which is FE70.
    pass("lower -40", 1, "tempDownEdit", "-40", 12, "FE70");
    pass("lower 0", 1, "tempDownEdit", "0", 12, "0000");
    fail("lower -41", 1, "tempDownEdit", "-41", "错误：温度下限设置超限");
    fail("lower 1", 1, "tempDownEdit", "1", "错误：温度下限设置超限");
    pass("capacity 10001 halves to 5000", 1, "designCapEdit", "10001", 14, "1388");
    pass("capacity 62000", 1, "designCapEdit", "62000", 14, "7918");
    fail("capacity 62001", 1, "designCapEdit", "62001", "错误：设计容量范围设置超限");
    fail("capacity letters", 1, "designCapEdit", "abc", "错误：设计容量范围设置超限");
    fail("capacity empty", 1, "designCapEdit", "", "错误：设计容量范围设置超限");
    fail("cut-off empty", 1, "chargeShutdownEdit", "", "错误：充电截止电流设置超限");
    pass("charge 100", 1, "chargeMaxEdit", "100", 16, "0032");
    pass("charge 50000", 1, "chargeMaxEdit", "50000", 16, "61A8");
    fail("charge 99", 1, "chargeMaxEdit", "99", "错误：充电最大电流设置超限");
    fail("charge 50001", 1, "chargeMaxEdit", "50001", "错误：充电最大电流设置超限");
    // Odd values lose their half: 101 / 2 gives 50, the same 0032 as for 100.
    pass("discharge 101", 1, "disChargeMaxEdit", "101", 18, "0032");
    fail("discharge 50001", 1, "disChargeMaxEdit", "50001", "错误：放电最大电流设置超限");
    pass("cut-off 5000", 1, "chargeShutdownEdit", "5000", 20, "09C4");
    fail("cut-off -1", 1, "chargeShutdownEdit", "-1", "错误：充电截止电流设置超限");
    pass("under-voltage 2000", 1, "lowVoltageEdit", "2000", 22, "07D0");
    pass("under-voltage 3200", 1, "lowVoltageEdit", "3200", 22, "0C80");
    fail("under-voltage 3201", 1, "lowVoltageEdit", "3201", "错误：欠压保护值设置超限");
    pass("over-voltage 4400, ternary", 1, "OverVoltageEdit", "4400", 24, "1130");
    fail("over-voltage 4451, ternary", 1, "OverVoltageEdit", "4451",
         "错误：三元锂过压保护值设置超限");
    fail("over-voltage 4400, phosphate", 2, "OverVoltageEdit", "4400",
         "错误：磷酸铁锂过压保护值设置超限");
    pass("over-voltage 3500, phosphate", 2, "OverVoltageEdit", "3500", 24, "0DAC");
}

void tst_Params::checks()
{
    QFETCH(int, type);
    QFETCH(QString, editor);
    QFETCH(QString, text);
    QFETCH(QString, failure);
    QFETCH(int, offset);
    QFETCH(QByteArray, field);

    // The type comes from the record read, which decides the over-voltage range that the window
    // applies.
    readConfiguration(packOfType(type));
    setEditor(editor.toLatin1(), text);
    QSignalSpy requests(board, &SimBoard::requestReceived);
    fixture->click("setParaButton");

    if (failure.isEmpty()) {
        QVERIFY(requests.wait(10000));
        const QByteArray frame = requests.first().first().toByteArray();
        QCOMPARE(frame.size(), 28);
        QCOMPARE(frame.mid(offset, 2).toHex(), field.toHex());
        // The checksum is recomputed over the first 26 bytes as received, so it is checked without
        // rebuilding the whole frame for each row.
        QCOMPARE(frame.right(2), frames::sealed(frame.left(26)).right(2));
        QTRY_COMPARE(boxes->seen.size(), 1);
        QCOMPARE(boxes->seen[0].text, QString("参数设置成功！\r\n"));
    } else {
        // The whole remainder of the log is compared, so a second rule failing along with the
        // intended one would show up.
        QCOMPARE(logLines().mid(2), QStringList({"设置电池组参数中,请等待...", failure}));
        QCOMPARE(boxes->seen.size(), 1);
        QCOMPARE(boxes->seen[0].text, Summary);
        QVERIFY(!requests.wait(300));
    }
}

void tst_Params::windowAndBoardAgreeOnEveryBoundary_data()
{
    using ParamTable::Field;
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("wire");

    // Each end of each range as it travels, and the next value that can travel past it: a
    // halved field steps by one on the wire, a field in tenths by ten.
    for (const ParamTable::Parameter &p : ParamTable::parameters()) {
        for (int type : {1, 2}) {
            // Only the over-voltage range is tried for both types; the other fields run once, with
            // type 1.
            if (type == 2 && p.field != Field::OverVoltage)
                continue;
            const ParamTable::Limit limit = *ParamTable::limit(p.field, quint8(type));
            // Editors take whole degrees. Past a lower limit of -400 the next value that can be
            // typed is -41, or -410 on the wire; -401 would be shown as -40 and so could not test
            // the far side.
            const int step = p.scale == ParamTable::Scale::Tenths ? 10 : 1;
            const int low = ParamTable::toWire(p.field, limit.low);
            const int high = ParamTable::toWire(p.field, limit.high);
            for (int wire : {low - step, low, high, high + step}) {
                // The combo boxes hold codes 0..2 and counts 1..6: nothing else can be chosen.
                if ((p.field == Field::BatteryType && wire > 2)
                    || (p.field == Field::Cells && wire > 6))
                    continue;
                QTest::addRow("%s %d, type %d", p.key, wire, type) << int(p.field) << type << wire;
            }
        }
    }
}

void tst_Params::windowAndBoardAgreeOnEveryBoundary()
{
    using ParamTable::Field;
    QFETCH(int, field);
    QFETCH(int, type);
    QFETCH(int, wire);
    const auto f = Field(field);
    const ParamTable::Parameter &p = ParamTable::parameter(f);

    const ConfigRecord sound = packOfType(type);
    readConfiguration(sound);
    ConfigRecord expected = sound;
    ParamTable::setWireValue(expected, f, wire);
    // Turns the wire value back into what a user would type: a halved 25001 becomes 50002, and
    // -410 tenths become -41.
    const int typed
        = p.scale == ParamTable::Scale::Halves ? wire * 2 : ParamTable::fromWire(f, wire);
    if (f == Field::BatteryType) {
        fixture->child<QComboBox>("batTypeBox")->setCurrentIndex(typed);
        // The type also selects the over-voltage range. Without a value that suits the new type,
        // the over-voltage check could fail and hide the result for the type itself. The expected
        // record gets the same value so that the two still match.
        setEditor("OverVoltageEdit", typed == 2 ? "3650" : "4200");
        ParamTable::setWireValue(expected, Field::OverVoltage, typed == 2 ? 3650 : 4200);
    } else if (f == Field::Cells) {
        // A count of 0 becomes index -1, which clears a QComboBox's selection.
        fixture->child<QComboBox>("cellNumBox")->setCurrentIndex(typed - 1);
    } else {
        setEditor(p.editor, QString::number(typed));
    }
    // The board's own verdict on the record decides which outcome the window must show, so a range
    // changed on one side only makes a row fail.
    const bool boardAccepts = SimBoard::judgeWrite(expected) == 0;

    QSignalSpy writes(board, &SimBoard::configWritten);
    fixture->click("setParaButton");
    if (boardAccepts) {
        QVERIFY(writes.wait(1000));
        // The whole record is compared, so a write that disturbed a neighbouring field fails too.
        QCOMPARE(writes.first().at(0).value<ConfigRecord>(), expected);
        QCOMPARE(writes.first().at(1).value<quint8>(), quint8(0));
    } else {
        QCOMPARE(boxes->seen.size(), 1);
        QCOMPARE(boxes->seen[0].text, Summary);
        QVERIFY(
            logLines().contains(QString::fromUtf8(ParamTable::limit(f, quint8(type))->message)));
        QVERIFY(!writes.wait(300));
    }
}

void tst_Params::designCapacityTravelsHalved()
{
    readConfiguration(packOfType(1));
    setEditor("designCapEdit", "10001");
    fixture->click("setParaButton");
    QTRY_COMPARE(boxes->seen.size(), 1);
    QCOMPARE(board->config().designCapacity2mAh, quint16(5000));

    // The second read is clicked directly because readConfiguration would first overwrite the
    // board's configuration, and with it the 5000 just written.
    const int before = fixture->log("writeBrowser").count("配置读取成功");
    fixture->click("readParaButton");
    QTRY_COMPARE(fixture->log("writeBrowser").count("配置读取成功"), before + 1);
    QCOMPARE(fixture->child<QLineEdit>("designCapEdit")->text(), QString("10000"));
}

void tst_Params::unknownTypeLeavesOverVoltageUnchecked()
{
    // The module reports no known chemistry: the type box stays on its first entry.
    readConfiguration(packOfType(0));
    QCOMPARE(fixture->child<QComboBox>("batTypeBox")->currentIndex(), 0);
    QCOMPARE(Access::batteryType(*fixture->window), quint8(0));
    QVERIFY(fixture->child<QPushButton>("setParaButton")->isEnabled());
    // 9999 lies above the limits of both chemistries, yet the log may name only the unknown type:
    // with no chemistry there is no range to hold it against.
    setEditor("OverVoltageEdit", "9999");

    QSignalSpy requests(board, &SimBoard::requestReceived);
    fixture->click("setParaButton");
    QCOMPARE(logLines().mid(2), QStringList({"设置电池组参数中,请等待...", "错误：电池类型未知"}));
    QCOMPARE(boxes->seen.size(), 1);
    QCOMPARE(boxes->seen[0].text, Summary);
    QVERIFY(!requests.wait(300));
}

void tst_Params::implausibleConfigurationLeavesTheBoxes_data()
{
    // Type and cell count are judged apart. With type 3 and five cells the type box keeps index 1
    // while the cell box moves to 4; with type 2 and no cells the type moves to 2 and the cell box
    // keeps 3.
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("cells");
    QTest::addColumn<int>("typeIndex");
    QTest::addColumn<int>("cellIndex");

    // After a first read of type 1 with 4 cells.
    QTest::newRow("type 0") << 0 << 5 << 1 << 4;
    QTest::newRow("type 3") << 3 << 5 << 1 << 4;
    QTest::newRow("no cells") << 2 << 0 << 2 << 3;
    QTest::newRow("seven cells") << 2 << 7 << 2 << 3;
}

void tst_Params::implausibleConfigurationLeavesTheBoxes()
{
    QFETCH(int, type);
    QFETCH(int, cells);
    QFETCH(int, typeIndex);
    QFETCH(int, cellIndex);

    readConfiguration(packOfType(1));
    ConfigRecord odd = packOfType(2);
    odd.batteryType = quint8(type);
    odd.cellCount = quint8(cells);
    // A marker that shows the record has arrived. The boxes may rightly stay as they were, so they
    // cannot serve as the sign to wait for.
    odd.cycleCount = 77;
    // Sent without a request from the window, which takes in a configuration answer all the same.
    board->sendRaw(frames::configResponse(odd));
    QTRY_COMPARE(fixture->child<QLineEdit>("cycleCntEdit")->text(), QString("77"));
    QCOMPARE(fixture->child<QComboBox>("batTypeBox")->currentIndex(), typeIndex);
    QCOMPARE(fixture->child<QComboBox>("cellNumBox")->currentIndex(), cellIndex);
    QCOMPARE(int(Access::batteryType(*fixture->window)), typeIndex);
}

void tst_Params::writingNeedsAReadOnTheCurrentLink()
{
    auto *set = fixture->child<QPushButton>("setParaButton");
    QVERIFY(!set->isEnabled());
    readConfiguration(packOfType(1));
    QVERIFY(set->isEnabled());

    board->vanish();
    QTRY_VERIFY(!fixture->linkUp());
    QVERIFY(!set->isEnabled());
    QVERIFY(board->reappear());
    QVERIFY(fixture->waitForLink(10000));
    // Being linked again is not enough: the button stays off until a configuration has been read
    // over the new link.
    QVERIFY(!set->isEnabled());
    // The chemistry last read survives the loss.
    QCOMPARE(Access::batteryType(*fixture->window), quint8(1));

    fixture->showPage("btnConfig");
    readConfiguration(packOfType(1));
    QVERIFY(set->isEnabled());
}

void tst_Params::notLinkedOnlyWarns()
{
    board->vanish();
    QTRY_VERIFY(!fixture->linkUp());
    const QString logBefore = fixture->log("writeBrowser");

    fixture->click("readParaButton");
    // The button is disabled by then; the slot is what a stale click would reach.
    QMetaObject::invokeMethod(fixture->window.get(), "on_setParaButton_clicked");
    // invokeMethod finds the slot by name at run time and its result is not looked at, so a
    // renamed slot would show up here as a missing second box.
    QCOMPARE(boxes->seen.size(), 2);
    QCOMPARE(boxes->seen[0].text, QString("串口未连接上，无法读取\r\n"));
    QCOMPARE(boxes->seen[1].text, QString("串口未连接上，无法设置\r\n"));
    for (const SeenBox &box : boxes->seen) {
        QCOMPARE(box.title, QString("提示"));
        QCOMPARE(box.buttons, QStringList {"Ok"});
        QVERIFY(!box.hasParent);
    }
    // A refusal for want of a link leaves no trace in the log, not even the waiting notice.
    QCOMPARE(fixture->log("writeBrowser"), logBefore);
}

// Supplies main() with an application object. The moc output is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_Params)
#include "tst_params.moc"

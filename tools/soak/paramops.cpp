// The fault script's parameter operations: reads, and writes that the board accepts,
// refuses or never answers, or that the window's range checks stop.

#include "tools/soak/script.h"

#include "tests/support/frmmain_access.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <iterator>

namespace soak {

void FaultScript::randomParameterOp()
{
    const int pick = int(rng.bounded(100));
    if (pick < 32)
        readParameters();
    else if (pick < 60)
        writeAccepted();
    else if (pick < 75)
        writeRefusedByBoard();
    else if (pick < 90)
        writeRefusedByWindow();
    else
        writeUnanswered();
}

// The write button is enabled by a configuration answer that got through.
bool FaultScript::ensureWritable()
{
    if (ctx.view->setParaButton->isEnabled())
        return true;
    if (judge.expectFor(Kind::Config, QByteArray(), judge.step()) != Expect::Shown) {
        ++found.writesSkipped;
        return false;
    }
    // An answer that met another in one quiet gap is lost; one the window should have
    // shown and did not is the judge's to report.
    readParameters();
    if (!ctx.view->setParaButton->isEnabled()) {
        ++found.writesSkipped;
        return false;
    }
    return true;
}

void FaultScript::readParameters()
{
    const int requestsBefore = ctx.board.requestsSeen();
    const int answersBefore = ctx.board.answersSent();
    ctx.view->readParaButton->click();
    awaitAnswer(Kind::Config, requestsBefore, answersBefore);
}

// Every write is pressed here, so that its wait for a result is timed from the press.
void FaultScript::pressWrite()
{
    judge.writePressed();
    ctx.view->setParaButton->click();
}

// A write is over when its result was shown, or its refusal after the wait.
bool FaultScript::awaitWrite(int requestsBefore)
{
    if (!ctx.waitFor([&] { return ctx.board.requestsSeen() > requestsBefore; }, 500)) {
        ctx.error("the window sent no write");
        return false;
    }
    if (!ctx.waitFor([&] { return !judge.writeWaiting(); }, WriteWaitMs + RefusalSlackMs + 500)) {
        ctx.error("a write still unjudged past its wait");
        return false;
    }
    return true;
}

void FaultScript::fillEditors(const LinkFrame::ConfigRecord &want)
{
    const auto setEditor = [&](const char *name, int value) {
        namedChild<QLineEdit>(ctx.view->window(), name)->setText(QString::number(value));
    };
    ctx.view->batTypeBox->setCurrentIndex(want.batteryType);
    ctx.view->cellNumBox->setCurrentIndex(want.cellCount - 1);
    setEditor("cycleCntEdit", want.cycleCount);
    setEditor("tempUpEdit", want.tempUpperDeci / 10);
    setEditor("tempDownEdit", want.tempLowerDeci / 10);
    setEditor("designCapEdit", want.designCapacity2mAh * 2);
    setEditor("chargeMaxEdit", want.chargeMax2mA * 2);
    setEditor("disChargeMaxEdit", want.dischargeMax2mA * 2);
    setEditor("chargeShutdownEdit", want.chargeCutoff2mA * 2);
    setEditor("lowVoltageEdit", want.underVoltageMv);
    setEditor("OverVoltageEdit", want.overVoltageMv);
}

void FaultScript::writeAccepted()
{
    if (!ensureWritable())
        return;
    const auto between = [&](int low, int high) {
        return int(rng.bounded(low, high + 1));
    };
    LinkFrame::ConfigRecord want;
    want.batteryType = quint8(between(1, 2));
    want.cellCount = quint8(between(1, 6));
    want.cycleCount = quint16(between(0, 5000));
    want.tempUpperDeci = qint16(between(55, 75) * 10);
    want.tempLowerDeci = qint16(between(-40, 0) * 10);
    want.designCapacity2mAh = quint16(between(0, 31000));
    want.chargeMax2mA = quint16(between(50, 25000));
    want.dischargeMax2mA = quint16(between(50, 25000));
    want.chargeCutoff2mA = quint16(between(0, 2500));
    want.underVoltageMv = quint16(between(2000, 3200));
    want.overVoltageMv = quint16(want.batteryType == 1 ? between(4000, 4450) : between(3500, 3750));
    fillEditors(want);

    // A silent board ignores requests altogether.
    const LinkFrame::ConfigRecord expected
        = ctx.board.fault() == SimBoard::Fault::Silent ? ctx.board.config() : want;
    ctx.board.setWriteResult(-1);
    judge.onWriteJudged(0);
    const int requestsBefore = ctx.board.requestsSeen();
    pressWrite();
    if (!awaitWrite(requestsBefore))
        return;
    if (ctx.board.config() != expected)
        ctx.error("the board holds other parameters than the editors said");
    else if (ctx.board.fault() != SimBoard::Fault::Silent)
        ++found.writesApplied;
}

void FaultScript::writeRefusedByBoard()
{
    if (!ensureWritable())
        return;
    const LinkFrame::ConfigRecord before = ctx.board.config();
    ctx.board.setWriteResult(1);
    judge.onWriteJudged(1);
    const int requestsBefore = ctx.board.requestsSeen();
    pressWrite();
    awaitWrite(requestsBefore);
    ctx.board.setWriteResult(-1);
    if (ctx.board.config() != before)
        ctx.error("a refused write changed the board's parameters");
}

// The board takes the write in and says nothing: the window must refuse it after its wait,
// while polling goes on.
void FaultScript::writeUnanswered()
{
    if (!ensureWritable())
        return;
    const LinkFrame::ConfigRecord before = ctx.board.config();
    ignoreWrites(true);
    const int requestsBefore = ctx.board.requestsSeen();
    pressWrite();
    awaitWrite(requestsBefore);
    ignoreWrites(false);
    if (ctx.board.config() != before)
        ctx.error("an unanswered write changed the board's parameters");
}

void FaultScript::ignoreWrites(bool ignored)
{
    ctx.board.setIgnoreWrites(ignored);
    judge.setWritesIgnored(ignored);
}

void FaultScript::writeRefusedByWindow()
{
    if (!ensureWritable())
        return;
    struct Case
    {
        const char *editor;
        const char *value;
        int type; // 0: either battery type
    };
    static const Case cases[] = {
        {"cycleCntEdit", "5001", 0},      {"cycleCntEdit", "12a", 0},
        {"tempUpEdit", "54", 0},          {"tempUpEdit", "76", 0},
        {"tempDownEdit", "1", 0},         {"tempDownEdit", "-41", 0},
        {"designCapEdit", "62001", 0},    {"chargeMaxEdit", "99", 0},
        {"disChargeMaxEdit", "50001", 0}, {"chargeShutdownEdit", "5001", 0},
        {"lowVoltageEdit", "1999", 0},    {"lowVoltageEdit", "3201", 0},
        {"OverVoltageEdit", "3999", 1},   {"OverVoltageEdit", "4451", 1},
        {"OverVoltageEdit", "3499", 2},   {"OverVoltageEdit", "3751", 2},
    };
    const int type = ctx.view->batTypeBox->currentIndex();
    const Case *c = nullptr;
    do {
        c = &cases[rng.bounded(int(std::size(cases)))];
    } while (c->type != 0 && c->type != type);

    auto *editor = namedChild<QLineEdit>(ctx.view->window(), c->editor);
    const QString kept = editor->text();
    editor->setText(QString::fromLatin1(c->value));
    const int requestsBefore = ctx.board.requestsSeen();
    const int linesBefore = found.rangeLines;
    const int boxesBefore = found.boxes.value(RangeBox);
    ctx.view->setParaButton->click(); // its box is closed by the observer; nothing is sent
    ctx.waitFor([&] { return found.boxes.value(RangeBox) > boxesBefore; }, 1000);
    ctx.pause(300);
    editor->setText(kept);

    ++found.writesRefusedByWindow;
    if (ctx.board.requestsSeen() != requestsBefore)
        ctx.error(QString("a write with %1=%2 reached the board").arg(c->editor, c->value));
    if (found.rangeLines == linesBefore)
        ctx.error(QString("no range message for %1=%2").arg(c->editor, c->value));
    if (found.boxes.value(RangeBox) == boxesBefore)
        ctx.error(QString("no range box for %1=%2").arg(c->editor, c->value));
}

} // namespace soak

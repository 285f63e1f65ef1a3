// The fault script's parameter operations: reads, and writes that the board accepts,
// refuses or never answers, or that the window's range checks stop.

#include "tools/soak/script.h"

#include "harness/frmmain_access.h"
#include "link/wire/paramtable.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <iterator>

namespace soak {

void FaultScript::randomParameterOp()
{
    const int pick = int(m_rng.bounded(100));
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
    if (m_ctx.view->setParaButton->isEnabled())
        return true;
    if (m_judge.expectFor(Kind::Config, QByteArray(), m_judge.step()) != Expect::Shown) {
        ++m_found.writesSkipped;
        return false;
    }
    // An answer that met another in one quiet gap is lost; one the window should have
    // shown and did not is the judge's to report.
    readParameters();
    if (!m_ctx.view->setParaButton->isEnabled()) {
        ++m_found.writesSkipped;
        return false;
    }
    return true;
}

void FaultScript::readParameters()
{
    const int requestsBefore = m_ctx.board.requestsSeen();
    const int answersBefore = m_ctx.board.answersSent();
    m_ctx.view->readParaButton->click();
    awaitAnswer(Kind::Config, requestsBefore, answersBefore);
}

// Every write is pressed here, so that its wait for a result is timed from the press.
void FaultScript::pressWrite()
{
    m_judge.writePressed();
    m_ctx.view->setParaButton->click();
}

// A write is over when its result was shown, or its refusal after the wait.
bool FaultScript::awaitWrite(int requestsBefore)
{
    if (!m_ctx.waitFor([&] { return m_ctx.board.requestsSeen() > requestsBefore; }, 500)) {
        m_ctx.error("the window sent no write");
        return false;
    }
    if (!m_ctx.waitFor([&] { return !m_judge.writeWaiting(); },
                       WriteWaitMs + RefusalSlackMs + 500)) {
        m_ctx.error("a write still unjudged past its wait");
        return false;
    }
    return true;
}

void FaultScript::fillEditors(const ParamTable::ConfigRecord &want)
{
    using ParamTable::Field;
    m_ctx.view->batTypeBox->setCurrentIndex(want.batteryType);
    m_ctx.view->cellNumBox->setCurrentIndex(want.cellCount - 1);
    for (const ParamTable::Parameter &p : ParamTable::parameters()) {
        if (p.field == Field::BatteryType || p.field == Field::Cells)
            continue; // the two boxes above
        const int typed = ParamTable::fromWire(p.field, ParamTable::wireValue(want, p.field));
        namedChild<QLineEdit>(m_ctx.view->window(), p.editor)->setText(QString::number(typed));
    }
}

void FaultScript::writeAccepted()
{
    if (!ensureWritable())
        return;
    // Any value the table accepts, in the order the checks run: the battery type drawn
    // first decides the over-voltage range.
    ParamTable::ConfigRecord want;
    for (const ParamTable::Parameter &p : ParamTable::parameters()) {
        const ParamTable::Limit range = *ParamTable::limit(p.field, want.batteryType);
        const int typed = int(m_rng.bounded(range.low, range.high + 1));
        ParamTable::setWireValue(want, p.field, ParamTable::toWire(p.field, typed));
    }
    fillEditors(want);

    // A silent board ignores requests altogether.
    const ParamTable::ConfigRecord expected
        = m_ctx.board.fault() == SimBoard::Fault::Silent ? m_ctx.board.config() : want;
    m_ctx.board.setWriteResult(-1);
    m_judge.onWriteJudged(0);
    const int requestsBefore = m_ctx.board.requestsSeen();
    pressWrite();
    if (!awaitWrite(requestsBefore))
        return;
    if (m_ctx.board.config() != expected)
        m_ctx.error("the board holds other parameters than the editors said");
    else if (m_ctx.board.fault() != SimBoard::Fault::Silent)
        ++m_found.writesApplied;
}

void FaultScript::writeRefusedByBoard()
{
    if (!ensureWritable())
        return;
    const ParamTable::ConfigRecord before = m_ctx.board.config();
    m_ctx.board.setWriteResult(1);
    m_judge.onWriteJudged(1);
    const int requestsBefore = m_ctx.board.requestsSeen();
    pressWrite();
    awaitWrite(requestsBefore);
    m_ctx.board.setWriteResult(-1);
    if (m_ctx.board.config() != before)
        m_ctx.error("a refused write changed the board's parameters");
}

// The board takes the write in and says nothing: the window must refuse it after its wait,
// while polling goes on.
void FaultScript::writeUnanswered()
{
    if (!ensureWritable())
        return;
    const ParamTable::ConfigRecord before = m_ctx.board.config();
    ignoreWrites(true);
    const int requestsBefore = m_ctx.board.requestsSeen();
    pressWrite();
    awaitWrite(requestsBefore);
    ignoreWrites(false);
    if (m_ctx.board.config() != before)
        m_ctx.error("an unanswered write changed the board's parameters");
}

void FaultScript::ignoreWrites(bool ignored)
{
    m_ctx.board.setIgnoreWrites(ignored);
    m_judge.setWritesIgnored(ignored);
}

void FaultScript::writeRefusedByWindow()
{
    if (!ensureWritable())
        return;
    using ParamTable::BatteryType;
    struct Case
    {
        const char *editor;
        const char *value;
        BatteryType type; // Unknown: out of range for either battery type
    };
    static const Case cases[] = {
        {"cycleCntEdit", "5001", BatteryType::Unknown},
        {"cycleCntEdit", "12a", BatteryType::Unknown},
        {"tempUpEdit", "54", BatteryType::Unknown},
        {"tempUpEdit", "76", BatteryType::Unknown},
        {"tempDownEdit", "1", BatteryType::Unknown},
        {"tempDownEdit", "-41", BatteryType::Unknown},
        {"designCapEdit", "62001", BatteryType::Unknown},
        {"chargeMaxEdit", "99", BatteryType::Unknown},
        {"disChargeMaxEdit", "50001", BatteryType::Unknown},
        {"chargeShutdownEdit", "5001", BatteryType::Unknown},
        {"lowVoltageEdit", "1999", BatteryType::Unknown},
        {"lowVoltageEdit", "3201", BatteryType::Unknown},
        {"OverVoltageEdit", "3999", BatteryType::TernaryLithium},
        {"OverVoltageEdit", "4451", BatteryType::TernaryLithium},
        {"OverVoltageEdit", "3499", BatteryType::IronPhosphate},
        {"OverVoltageEdit", "3751", BatteryType::IronPhosphate},
    };
    const BatteryType type
        = ParamTable::batteryTypeOf(quint8(m_ctx.view->batTypeBox->currentIndex()));
    const Case *c = nullptr;
    do {
        c = &cases[m_rng.bounded(int(std::size(cases)))];
    } while (c->type != BatteryType::Unknown && c->type != type);

    auto *editor = namedChild<QLineEdit>(m_ctx.view->window(), c->editor);
    const QString kept = editor->text();
    editor->setText(QString::fromLatin1(c->value));
    const int requestsBefore = m_ctx.board.requestsSeen();
    const int linesBefore = m_found.rangeLines;
    const int boxesBefore = m_found.boxes.value(RangeBox);
    m_ctx.view->setParaButton->click(); // its box is closed by the observer; nothing is sent
    m_ctx.waitFor([&] { return m_found.boxes.value(RangeBox) > boxesBefore; }, 1000);
    m_ctx.pause(300);
    editor->setText(kept);

    ++m_found.writesRefusedByWindow;
    if (m_ctx.board.requestsSeen() != requestsBefore)
        m_ctx.error(QString("a write with %1=%2 reached the board").arg(c->editor, c->value));
    if (m_found.rangeLines == linesBefore)
        m_ctx.error(QString("no range message for %1=%2").arg(c->editor, c->value));
    if (m_found.boxes.value(RangeBox) == boxesBefore)
        m_ctx.error(QString("no range box for %1=%2").arg(c->editor, c->value));
}

} // namespace soak

#include "tools/soak/soakrun.h"

#include "core_helper/qthelper.h"
#include "form/frmmain.h"
#include "board/boardports.h"
#include "procstats.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmapCache>
#include <QPushButton>
#include <QSerialPort>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <utility>

namespace {

const QString LinkedText = QStringLiteral("设备已经连接成功");
const QString StatusShownLine = QStringLiteral("读取成功");
const QString ConfigShownLine = QStringLiteral("配置读取成功");
const QString WriteOkLine = QStringLiteral("参数设置成功");
const QString WriteFailedLine = QStringLiteral("参数设置失败");
const QString WriteOkBox = QStringLiteral("参数设置成功！\r\n");
const QString WriteFailedBox = QStringLiteral("参数设置失败,请重新设置！\r\n");
const QString RangeBox = QStringLiteral("存在参数设置超出范围，请重新设置\r\n");

// Longest a judged answer may take from its last byte to its line in the log: the quiet gap
// is 100 ms, the rest is slack for a loaded machine.
constexpr int ShowDeadlineMs = 800;
constexpr int RecoveryLimitMs = 3000; // discovery runs once a second
constexpr int PollPeriodMs = 2000;

void printLine(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// CRC-16/MODBUS bit by bit, checksum low byte first: the receiver's rule for a status
// answer, which is checked over every byte of the burst.
bool wholeBurstChecks(const QByteArray &bytes)
{
    if (bytes.size() < 27 || bytes.size() > 99 || quint8(bytes[0]) != 0xFE
        || quint8(bytes[1]) != 0xEF)
        return false;
    quint16 crc = 0xFFFF;
    for (int i = 0; i < bytes.size() - 2; ++i) {
        crc ^= quint8(bytes[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return quint8(bytes[bytes.size() - 2]) == (crc & 0xFF)
        && quint8(bytes[bytes.size() - 1]) == (crc >> 8);
}

int be16(const QByteArray &bytes, int offset)
{
    return quint8(bytes[offset]) << 8 | quint8(bytes[offset + 1]);
}

int se16(const QByteArray &bytes, int offset)
{
    return qint16(quint16(be16(bytes, offset)));
}

QString statsOf(QVector<qint64> values)
{
    if (values.isEmpty())
        return QStringLiteral("none");
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        return values[int(q * (values.size() - 1) + 0.5)];
    };
    return QString("n=%1 min %2 median %3 p95 %4 max %5 ms")
        .arg(values.size())
        .arg(values.first())
        .arg(at(0.5))
        .arg(at(0.95))
        .arg(values.last());
}

template<class T>
T *widget(QWidget *root, const char *name)
{
    T *found = root->findChild<T *>(name);
    if (!found)
        qFatal("tessamo-soak: the window has no %s", name);
    return found;
}

} // namespace

QStringList SoakRun::LogWatch::fresh()
{
    QStringList lines;
    const int count = doc->blockCount();
    for (; next < count; ++next) {
        const QString text = doc->findBlockByNumber(next).text();
        if (next == count - 1 && text.isEmpty())
            break; // an empty document's only block is no line yet
        lines << text;
    }
    return lines;
}

SoakRun::SoakRun(const Options &opts, QObject *parent)
    : QObject(parent), options(opts), rng(opts.seed)
{
    steps = {{"none", SimBoard::Fault::None, 0},
             {"split 20 ms", SimBoard::Fault::Split, 20},
             {"split 350 ms", SimBoard::Fault::Split, 350},
             {"bad checksum", SimBoard::Fault::BadChecksum, 0},
             {"garbage", SimBoard::Fault::Garbage, 0},
             {"trailing bytes", SimBoard::Fault::Trailing, 0},
             {"twice", SimBoard::Fault::Twice, 0},
             {"silent", SimBoard::Fault::Silent, 0}};
    statusTally.resize(steps.size());
    configTally.resize(steps.size());
    ackTally.resize(steps.size());
}

SoakRun::~SoakRun() = default;

void SoakRun::buildWindow()
{
    window = std::make_unique<frmMain>();
    window->setPortSource(
        boardLikePortSource([this] { return board.isRunning() ? board.portName() : QString(); }));
    window->resize(800, 600);
    QtHelper::centerOnScreen(window.get());
    window->show();

    QWidget *w = window.get();
    connectWord = widget<QLabel>(w, "connect_word_label");
    pages = widget<QStackedWidget>(w, "stackedWidget");
    navConnection = widget<QToolButton>(w, "btnData");
    navStatus = widget<QToolButton>(w, "btnHelp");
    navParams = widget<QToolButton>(w, "btnConfig");
    readButton = widget<QPushButton>(w, "readButton");
    readParaButton = widget<QPushButton>(w, "readParaButton");
    setParaButton = widget<QPushButton>(w, "setParaButton");
    readLog = widget<QTextBrowser>(w, "readPageBrowser");
    writeLog = widget<QTextBrowser>(w, "writeBrowser");
    batTypeBox = widget<QComboBox>(w, "batTypeBox");
    cellNumBox = widget<QComboBox>(w, "cellNumBox");

    readWatch.doc = readLog->document();
    writeWatch.doc = writeLog->document();
    connect(readLog, &QTextEdit::textChanged, this,
            [this] { onLogChanged(readLog, readWatch, readQueue); });
    connect(writeLog, &QTextEdit::textChanged, this,
            [this] { onLogChanged(writeLog, writeWatch, writeQueue); });
}

// ---- the observer: runs every 10 ms, in whatever event loop is innermost ----

void SoakRun::tick()
{
    const qint64 t = now();
    if (lastTickAt >= 0) {
        longestTickGap = std::max(longestTickGap, t - lastTickAt);
        // Ticks come every 10 ms in whatever loop runs; a long silence is a hang.
        if (t - lastTickAt > 2000)
            error(QString("the event loop stalled for %1 ms").arg(t - lastTickAt));
    }
    lastTickAt = t;

    // Lines first: a box may take the board away, and what it reports was on the line.
    handleLines(t);
    resolveExpired(t);
    closeModalBox();
    for (const QByteArray &answer : std::exchange(statusChecks, {}))
        checkStatusWidgets(answer);
    for (const QByteArray &answer : std::exchange(configChecks, {}))
        checkConfigEditors(answer);

    if (t >= nextSampleAt) {
        nextSampleAt = t + 1000;
        peakFds = std::max(peakFds, procstats::openFds());
    }
    if (loopStartAt > 0 && t >= nextHeapSampleAt) {
        nextHeapSampleAt = t + 30000;
        Sample s = sample();
        s.heap = settledHeap();
        heapSamples << s;
    }
    if (t >= nextProgressAt && options.progressSeconds > 0) {
        nextProgressAt = t + options.progressSeconds * 1000;
        progress(t);
    }
}

void SoakRun::closeModalBox()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    const QString text = box->text();
    ++boxes[text];
    if (box->windowTitle() != QStringLiteral("提示") || box->parentWidget())
        error(QString("message box \"%1\" has title \"%2\" or a parent")
                  .arg(text.trimmed(), box->windowTitle()));
    if (text != WriteOkBox && text != WriteFailedBox && text != RangeBox)
        error(QString("unexpected message box: %1").arg(text.trimmed()));
    if (vanishOnNextBox) {
        vanishOnNextBox = false;
        boardVanishes(); // the loss is handled while the box is still open
    }
    if (QAbstractButton *ok = box->button(QMessageBox::Ok))
        ok->click();
    else
        box->reject();
}

void SoakRun::onRequest(const QByteArray &frame)
{
    const quint8 command = quint8(frame[3]);
    const int sub = be16(frame, 4);
    Kind kind = Kind::Status;
    if (command == 0x33 && sub == 0x0102) {
        kind = Kind::Status;
        ++statusRequests;
        const qint64 t = now();
        if (lastPollEpoch == pollEpoch && lastStatusRequestAt >= 0)
            pollPeriods << t - lastStatusRequestAt;
        lastStatusRequestAt = t;
        lastPollEpoch = pollEpoch;
    } else if (command == 0x33 && sub == 0x0304) {
        kind = Kind::Config;
    } else if (command == 0x44 && sub == 0x0506) {
        kind = Kind::Ack;
    } else {
        error(QString("unknown request %1").arg(QString(frame.toHex(' '))));
        return;
    }
    if (board.fault() != SimBoard::Fault::Silent)
        requests.push_back({kind, currentStep});
}

void SoakRun::onAnswer(const QByteArray &bytes)
{
    if (requests.empty()) {
        error("an answer without a request");
        return;
    }
    // The fault was applied when the request came in.
    const auto [kind, step] = requests.front();
    requests.pop_front();
    Pending p {kind, expectFor(kind, bytes, step), now(), bytes, step, lastWriteResult};
    if (!rxBuffer.isEmpty()) {
        ++answersWithOldBytes;
        p.expect = Expect::Either;
    }
    // Two answers within one quiet gap reach the window as one burst, which it drops; the
    // script keeps them apart, but a late poll can still meet a parameter answer.
    if (!pending.empty() && p.sentAt - pending.back().sentAt < 150) {
        ++answersSharingGap;
        p.expect = Expect::Either;
        pending.back().expect = Expect::Either;
    }
    if (QApplication::activeModalWidget()) {
        // Whether bytes that arrive under an open box survive its closing is the
        // receiver's business, not this run's.
        ++answersUnderBox;
        p.expect = Expect::Either;
    }
    Tally &tally = (kind == Kind::Status       ? statusTally
                        : kind == Kind::Config ? configTally
                                               : ackTally)[p.step];
    ++tally.sent;
    pending.push_back(p);
}

void SoakRun::onLogChanged(QTextBrowser *, LogWatch &watch, QVector<LogLine> &queue)
{
    const qint64 t = now();
    for (const QString &line : watch.fresh())
        queue.append({line, t});
}

void SoakRun::handleLines(qint64 t)
{
    const auto take = [&](Kind kind, const LogLine &line, int ackResult) {
        const auto it = std::find_if(pending.begin(), pending.end(),
                                     [&](const Pending &p) { return p.kind == kind; });
        if (it == pending.end()) {
            error(QString("\"%1\" logged with no answer on the line").arg(line.text));
            return;
        }
        if (kind == Kind::Ack && ackResult != (it->ackResult == 0 ? 0 : 1))
            error(QString("\"%1\" logged for a write answered with %2")
                      .arg(line.text)
                      .arg(it->ackResult));
        if (kind == Kind::Status)
            latencies << line.at - it->sentAt;
        resolve(*it, true, t);
        pending.erase(it);
    };

    for (const LogLine &line : std::exchange(readQueue, {})) {
        if (line.text == StatusShownLine)
            take(Kind::Status, line, 0);
        else if (line.text != QStringLiteral("开始读取电池组信息...")
                 && line.text != QStringLiteral("读取电池组信息中,请等待...")
                 && line.text != QStringLiteral("停止读取电池组信息..."))
            ++unexpectedLines[line.text];
    }
    for (const LogLine &line : std::exchange(writeQueue, {})) {
        if (line.text == ConfigShownLine)
            take(Kind::Config, line, 0);
        else if (line.text == WriteOkLine)
            take(Kind::Ack, line, 0);
        else if (line.text == WriteFailedLine)
            take(Kind::Ack, line, 1);
        else if (line.text.startsWith(QStringLiteral("错误：")))
            ++rangeLines;
        else if (line.text != QStringLiteral("读取电池组参数中,请等待...")
                 && line.text != QStringLiteral("设置电池组参数中,请等待..."))
            ++unexpectedLines[line.text];
    }
}

void SoakRun::resolveExpired(qint64 t)
{
    while (!pending.empty() && t - pending.front().sentAt > ShowDeadlineMs) {
        resolve(pending.front(), false, t);
        pending.pop_front();
    }
}

void SoakRun::resolve(Pending &p, bool shown, qint64)
{
    static const char *const kindNames[]
        = {"status answer", "configuration answer", "write result"};
    Tally &tally = (p.kind == Kind::Status       ? statusTally
                        : p.kind == Kind::Config ? configTally
                                                 : ackTally)[p.step];
    ++(shown ? tally.shown : tally.dropped);
    if (p.kind == Kind::Status) {
        ++statusResolved;
        if (shown) {
            ++statusShown;
            statusChecks << p.bytes;
        }
    } else if (p.kind == Kind::Config && shown) {
        ++configShown;
        configChecks << p.bytes;
    } else if (p.kind == Kind::Ack && shown) {
        ++acksShown;
        ++(p.ackResult == 0 ? writesConfirmed : writesRefusedByBoard);
    }
    if (p.expect == Expect::Either)
        return;
    if (shown != (p.expect == Expect::Shown))
        error(QString("%1 %2 under \"%3\": %4")
                  .arg(kindNames[int(p.kind)], shown ? "shown" : "not shown", steps[p.step].name,
                       QString(p.bytes.toHex(' '))));
}

void SoakRun::checkStatusWidgets(const QByteArray &answer)
{
    const int cells = quint8(answer[6]);
    const int carried = std::min(cells, 6);
    const auto label = [&](const char *name) {
        return widget<QLabel>(window.get(), name);
    };
    QStringList wrong;
    if (label("cellNumlabel")->text() != QString::number(cells))
        wrong << "cell count";
    const QString total = QString::asprintf("%.3fV", be16(answer, 7 + 2 * carried) / 1000.0);
    if (label("totalVollabel")->text() != total)
        wrong << QString("total voltage %1, not %2").arg(label("totalVollabel")->text(), total);
    const QString temp = QString::asprintf("%.1f°C", se16(answer, 7 + 2 * carried + 14) / 10.0);
    if (label("batTemplabel")->text() != temp)
        wrong << "temperature";
    for (int i = 1; i <= 6; ++i) {
        QLabel *value = label(QString("cellVol%1label").arg(i).toLatin1().constData());
        const bool shouldShow = i <= cells;
        if (value->isHidden() == shouldShow)
            wrong << QString("cell row %1 %2").arg(i).arg(shouldShow ? "hidden" : "shown");
        else if (shouldShow
                 && value->text()
                     != QString::asprintf("%.3fV", be16(answer, 7 + 2 * (i - 1)) / 1000.0))
            wrong << QString("cell %1 voltage").arg(i);
    }
    if (!wrong.isEmpty())
        error("status page disagrees with the answer shown: " + wrong.join(", "));
}

void SoakRun::checkConfigEditors(const QByteArray &answer)
{
    const auto text = [&](const char *name) {
        return widget<QLineEdit>(window.get(), name)->text();
    };
    QStringList wrong;
    if (text("cycleCntEdit") != QString::number(be16(answer, 8)))
        wrong << "cycle count";
    if (text("tempUpEdit") != QString::number(se16(answer, 10) / 10))
        wrong << "upper temperature";
    if (text("designCapEdit") != QString::number(be16(answer, 14) * 2))
        wrong << "design capacity";
    if (text("OverVoltageEdit") != QString::number(be16(answer, 24)))
        wrong << "over-voltage";
    if (cellNumBox->currentIndex() != quint8(answer[7]) - 1)
        wrong << "cells in series";
    if (batTypeBox->currentIndex() != quint8(answer[6]))
        wrong << "battery type";
    if (!setParaButton->isEnabled())
        wrong << "write button still disabled";
    if (!wrong.isEmpty())
        error("parameter page disagrees with the answer shown: " + wrong.join(", "));
}

// The heap without Qt's pixmap cache, which fills with the pictures drawn lately and is
// trimmed by a timer of its own: what is left is what the window holds on to.
qint64 SoakRun::settledHeap()
{
    QPixmapCache::clear();
    return procstats::heapInUse();
}

SoakRun::Sample SoakRun::sample() const
{
    return {clock.isValid() ? now() : 0,
            procstats::openFds(),
            procstats::statusKb("VmRSS"),
            procstats::heapInUse(),
            readLog ? readLog->document()->blockCount() : 0,
            writeLog ? writeLog->document()->blockCount() : 0};
}

void SoakRun::progress(qint64 t)
{
    const Sample s = sample();
    printLine(QString("[%1 s] cycles %2, answers %3, status shown %4, writes %5/%6/%7, "
                      "losses %8, recoveries %9, errors %10, fds %11, rss %12 kB, heap %13 kB, "
                      "log lines %14+%15")
                  .arg(t / 1000, 5)
                  .arg(cycles)
                  .arg(board.answersSent())
                  .arg(statusShown)
                  .arg(writesConfirmed)
                  .arg(writesRefusedByBoard)
                  .arg(writesRefusedByWindow)
                  .arg(losses)
                  .arg(recoveries)
                  .arg(errorCount)
                  .arg(s.fds)
                  .arg(s.rssKb)
                  .arg(s.heap / 1024)
                  .arg(s.readLines)
                  .arg(s.writeLines));
}

// ---- the script ----

bool SoakRun::waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    if (condition())
        return true;
    QElapsedTimer waited;
    waited.start();
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition() || waited.elapsed() >= timeoutMs || stopRequested)
            loop.quit();
    });
    check.start();
    loop.exec();
    return condition();
}

void SoakRun::pause(int ms)
{
    waitFor([] { return false; }, ms);
}

void SoakRun::error(const QString &what)
{
    ++errorCount;
    const QString line = QString("[%1 s] ERROR %2").arg(now() / 1000.0, 0, 'f', 1).arg(what);
    if (errors.size() < 50)
        errors << line;
    printLine(line);
}

bool SoakRun::timeUp() const
{
    return stopRequested || aborted || now() >= deadlineMs;
}

bool SoakRun::linked() const
{
    return connectWord->text() == LinkedText;
}

SoakRun::Expect SoakRun::expectFor(Kind kind, const QByteArray &bytes, int stepIndex) const
{
    const Step &step = steps[stepIndex];
    switch (step.fault) {
    case SimBoard::Fault::None:
        return Expect::Shown;
    case SimBoard::Fault::Split:
        return step.splitGapMs <= 30 ? Expect::Shown : Expect::Dropped;
    case SimBoard::Fault::BadChecksum:
    case SimBoard::Fault::Garbage:
    case SimBoard::Fault::Silent:
    case SimBoard::Fault::Babble:
        return Expect::Dropped;
    case SimBoard::Fault::Trailing:
    case SimBoard::Fault::Twice:
        // Configuration answers and write results are read from their fixed length; a
        // status answer is checked over the whole burst.
        if (kind != Kind::Status)
            return Expect::Shown;
        return wholeBurstChecks(bytes) ? Expect::Shown : Expect::Dropped;
    }
    return Expect::Either;
}

bool SoakRun::pendingOf(Kind kind) const
{
    return std::any_of(pending.begin(), pending.end(),
                       [&](const Pending &p) { return p.kind == kind; });
}

void SoakRun::applyStep(int step)
{
    currentStep = step;
    board.setFault(steps[step].fault);
    if (steps[step].fault == SimBoard::Fault::Split)
        board.setSplitGapMs(steps[step].splitGapMs);
}

// Whatever was on the line may or may not have been read before the hang-up.
void SoakRun::boardVanishes()
{
    board.vanish();
    requests.clear();
    for (Pending &p : pending) {
        if (p.expect != Expect::Either) {
            p.expect = Expect::Either;
            ++voided;
        }
    }
}

void SoakRun::goToStatusPage()
{
    ++pollEpoch;
    navStatus->click();
}

// Waits for the next status request and for the judgement of its answer.
void SoakRun::awaitStatus()
{
    const int requestsBefore = statusRequests;
    if (!waitFor([&] { return statusRequests > requestsBefore; }, PollPeriodMs + 1500)) {
        if (linked())
            error("no status request for 3.5 s while polling");
        return;
    }
    if (board.fault() == SimBoard::Fault::Silent) {
        pause(ShowDeadlineMs + 100);
        return;
    }
    if (!waitFor([&] { return !pendingOf(Kind::Status) && requests.empty(); },
                 steps[currentStep].splitGapMs + ShowDeadlineMs + 700))
        error("a status answer still unjudged 1.5 s after its request");
}

bool SoakRun::awaitAnswer(Kind kind, int requestsBefore, int answersBefore)
{
    if (!waitFor([&] { return board.requestsSeen() > requestsBefore; }, 500)) {
        error("the window sent no request for a parameter action");
        return false;
    }
    if (board.fault() == SimBoard::Fault::Silent) {
        pause(ShowDeadlineMs + 100);
        return true;
    }
    const int gap = steps[currentStep].splitGapMs;
    if (!waitFor([&] { return board.answersSent() > answersBefore; }, gap + 500)) {
        error("the board did not answer a parameter action");
        return false;
    }
    if (!waitFor([&] { return !pendingOf(kind); }, ShowDeadlineMs + 500)) {
        error("a parameter answer still unjudged 1.3 s after it was sent");
        return false;
    }
    return true;
}

void SoakRun::randomParameterOp()
{
    const int pick = int(rng.bounded(100));
    if (pick < 35)
        readParameters();
    else if (pick < 65)
        writeAccepted();
    else if (pick < 82)
        writeRefusedByBoard();
    else
        writeRefusedByWindow();
}

// The write button is enabled by a configuration answer that got through.
bool SoakRun::ensureWritable()
{
    if (setParaButton->isEnabled())
        return true;
    if (expectFor(Kind::Config, QByteArray(), currentStep) != Expect::Shown) {
        ++writesSkipped;
        return false;
    }
    readParameters();
    if (!setParaButton->isEnabled()) {
        error("the write button stays disabled after a configuration answer");
        return false;
    }
    return true;
}

void SoakRun::readParameters()
{
    const int requestsBefore = board.requestsSeen();
    const int answersBefore = board.answersSent();
    readParaButton->click();
    awaitAnswer(Kind::Config, requestsBefore, answersBefore);
}

void SoakRun::writeAccepted()
{
    if (!ensureWritable())
        return;
    const auto setEditor = [&](const char *name, int value) {
        widget<QLineEdit>(window.get(), name)->setText(QString::number(value));
    };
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

    batTypeBox->setCurrentIndex(want.batteryType);
    cellNumBox->setCurrentIndex(want.cellCount - 1);
    setEditor("cycleCntEdit", want.cycleCount);
    setEditor("tempUpEdit", want.tempUpperDeci / 10);
    setEditor("tempDownEdit", want.tempLowerDeci / 10);
    setEditor("designCapEdit", want.designCapacity2mAh * 2);
    setEditor("chargeMaxEdit", want.chargeMax2mA * 2);
    setEditor("disChargeMaxEdit", want.dischargeMax2mA * 2);
    setEditor("chargeShutdownEdit", want.chargeCutoff2mA * 2);
    setEditor("lowVoltageEdit", want.underVoltageMv);
    setEditor("OverVoltageEdit", want.overVoltageMv);

    // A silent board ignores requests altogether.
    const LinkFrame::ConfigRecord expected
        = board.fault() == SimBoard::Fault::Silent ? board.config() : want;
    board.setWriteResult(-1);
    lastWriteResult = 0;
    const int requestsBefore = board.requestsSeen();
    const int answersBefore = board.answersSent();
    setParaButton->click();
    if (!awaitAnswer(Kind::Ack, requestsBefore, answersBefore))
        return;
    if (board.config() != expected)
        error("the board holds other parameters than the editors said");
    else if (board.fault() != SimBoard::Fault::Silent)
        ++writesApplied;
}

void SoakRun::writeRefusedByBoard()
{
    if (!ensureWritable())
        return;
    const LinkFrame::ConfigRecord before = board.config();
    board.setWriteResult(1);
    lastWriteResult = 1;
    const int requestsBefore = board.requestsSeen();
    const int answersBefore = board.answersSent();
    setParaButton->click();
    awaitAnswer(Kind::Ack, requestsBefore, answersBefore);
    board.setWriteResult(-1);
    if (board.config() != before)
        error("a refused write changed the board's parameters");
}

void SoakRun::writeRefusedByWindow()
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
    const int type = batTypeBox->currentIndex();
    const Case *c = nullptr;
    do {
        c = &cases[rng.bounded(int(std::size(cases)))];
    } while (c->type != 0 && c->type != type);

    auto *editor = widget<QLineEdit>(window.get(), c->editor);
    const QString kept = editor->text();
    editor->setText(QString::fromLatin1(c->value));
    const int requestsBefore = board.requestsSeen();
    const int linesBefore = rangeLines;
    const int boxesBefore = boxes.value(RangeBox);
    setParaButton->click(); // its box is closed by the observer
    waitFor([&] { return boxes.value(RangeBox) > boxesBefore; }, 1000);
    pause(300);
    editor->setText(kept);

    ++writesRefusedByWindow;
    if (board.requestsSeen() != requestsBefore)
        error(QString("a write with %1=%2 reached the board").arg(c->editor, c->value));
    if (rangeLines == linesBefore)
        error(QString("no range message for %1=%2").arg(c->editor, c->value));
    if (boxes.value(RangeBox) == boxesBefore)
        error(QString("no range box for %1=%2").arg(c->editor, c->value));
}

// Off the status page the window stops polling; back on it, polling resumes.
void SoakRun::pageRoundTrip()
{
    applyStep(0);
    const qint64 leftAt = now();
    const int requestsBefore = statusRequests;
    navParams->click();
    readParameters();
    writeAccepted();
    pause(int(std::max<qint64>(0, PollPeriodMs + 500 - (now() - leftAt))));
    if (statusRequests != requestsBefore)
        error("status requests went out while the parameter page was shown");
    if (!linked())
        return;
    const int shownBefore = statusShown;
    goToStatusPage();
    if (!waitFor([&] { return statusShown > shownBefore; }, PollPeriodMs + 1500))
        error("polling did not resume on the status page");
}

void SoakRun::vanishAndReturn()
{
    static const char *const kinds[]
        = {"between polls", "answer in flight", "inside a split answer", "message box open",
           "status reading off"};
    const int kind = int(rng.bounded(int(std::size(kinds))));
    switch (kind) {
    case 0:
        break;
    case 1: {
        applyStep(0);
        const int before = statusRequests;
        waitFor([&] { return statusRequests > before; }, PollPeriodMs + 500);
        pause(int(rng.bounded(0, 120)));
        break;
    }
    case 2: {
        applyStep(2); // pieces 350 ms apart
        const int before = statusRequests;
        waitFor([&] { return statusRequests > before; }, PollPeriodMs + 500);
        pause(int(rng.bounded(20, 300)));
        break;
    }
    case 3:
        applyStep(0);
        // Right after a poll, so that the write result has the line to itself.
        awaitStatus();
        if (!ensureWritable())
            break;
        vanishOnNextBox = true;
        setParaButton->click();
        waitFor([&] { return !vanishOnNextBox; }, 1500);
        if (vanishOnNextBox) {
            vanishOnNextBox = false;
            error("no write result box to vanish under");
        }
        break;
    case 4:
        if (readButton->text() == QStringLiteral("停止"))
            readButton->click();
        pause(int(rng.bounded(100, 800)));
        break;
    }
    ++vanishKinds[kinds[kind]];

    const qint64 lostAt = now();
    if (board.isRunning())
        boardVanishes();
    ++losses;
    if (waitFor(
            [&] { return !linked() && pages->currentIndex() == 0 && !setParaButton->isEnabled(); },
            RecoveryLimitMs))
        noticeMs << now() - lostAt;
    else
        error("the window did not notice the board vanish within 3 s");

    pause(int(rng.bounded(200, 2500)));
    applyStep(0);
    if (!board.reappear()) {
        error("the simulated board could not come back");
        aborted = true;
        return;
    }
    const qint64 backAt = now();
    if (waitFor([&] { return linked(); }, RecoveryLimitMs)) {
        relinkMs << now() - backAt;
        ++recoveries;
    } else {
        ++missedRecoveries;
        error("no link within 3 s of the board's return");
        if (!waitFor([&] { return linked(); }, 30000)) {
            error("no link within 30 s either: giving up");
            aborted = true;
            return;
        }
        ++recoveries;
    }

    const qint64 linkedAt = now();
    const int shownBefore = statusShown;
    goToStatusPage();
    if (readButton->text() == QStringLiteral("读取"))
        readButton->click(); // sends at once and starts polling
    // Bytes left over from before the loss may cost the first answer.
    if (waitFor([&] { return statusShown > shownBefore; }, 2 * PollPeriodMs + 1500))
        resumeMs << now() - linkedAt;
    else
        error("no status shown within 5.5 s of the link's return");
}

bool SoakRun::warmUp()
{
    if (!board.start()) {
        error("cannot open a pseudo-terminal");
        return false;
    }
    if (!waitFor([&] { return linked(); }, RecoveryLimitMs)) {
        error("no link to the simulated board within 3 s of start");
        return false;
    }
    goToStatusPage();
    readButton->click();
    if (!waitFor([&] { return statusShown > 0; }, 1500)) {
        error("the first status answer was not shown");
        return false;
    }
    // Every path once before the baseline, so that what is loaded on first use (the
    // disconnected picture, each kind of message box) does not count as growth.
    readParameters();
    writeAccepted();
    writeRefusedByWindow();
    awaitStatus();
    writeRefusedByBoard();
    awaitStatus();
    vanishAndReturn();
    awaitStatus();
    return errorCount == 0;
}

void SoakRun::finish()
{
    applyStep(0);
    if (!linked())
        waitFor([&] { return linked(); }, RecoveryLimitMs);
    if (pages->currentIndex() != 1)
        goToStatusPage();
    if (readButton->text() == QStringLiteral("读取"))
        readButton->click();
    awaitStatus();
    waitFor([&] { return pending.empty(); }, ShowDeadlineMs + 200);
    // Ports and timers let go of during the run are deleted once control is back here.
    pause(200);
    waitQuiet();
}

// What the log boxes hold: the same lines in two fresh boxes of the same size, then what
// emptying the window's own boxes gives back.
void SoakRun::accountForLogs()
{
    QStringList added[2];
    QTextBrowser *logs[2] = {readLog, writeLog};
    const int before[2] = {int(baselineReadLines.size()), int(baselineWriteLines.size())};
    for (int i = 0; i < 2; ++i) {
        for (QTextBlock b = logs[i]->document()->findBlockByNumber(before[i]); b.isValid();
             b = b.next())
            added[i] << b.text();
        linesAdded[i] = added[i].size();
    }
    {
        QTextBrowser copies[2];
        for (int i = 0; i < 2; ++i) {
            copies[i].setFont(logs[i]->font());
            copies[i].resize(logs[i]->size());
            copies[i].show();
        }
        QCoreApplication::processEvents();
        const qint64 heap = procstats::heapInUse();
        for (int i = 0; i < 2; ++i) {
            for (const QString &line : added[i])
                copies[i].append(line);
        }
        QCoreApplication::processEvents();
        logCopyBytes = procstats::heapInUse() - heap;
    }
    const qint64 heap = procstats::heapInUse();
    emptyLogs();
    freedByClear = heap - procstats::heapInUse();
}

void SoakRun::emptyLogs()
{
    readLog->clear();
    writeLog->clear();
    QCoreApplication::processEvents();
    readWatch.next = writeWatch.next = 0;
    readQueue.clear();
    writeQueue.clear();
}

// Qt scales and converts larger pictures on its pooled threads, each with an event
// descriptor of its own, and lets them go after 30 s of idleness: descriptors are compared
// without them.
bool SoakRun::waitQuiet()
{
    return waitFor([] { return procstats::threads() == 1; }, 40000);
}

int SoakRun::run()
{
    clock.start();
    atStart = sample();
    buildWindow();
    connect(&board, &SimBoard::requestReceived, this, &SoakRun::onRequest);
    connect(&board, &SimBoard::answerSent, this, &SoakRun::onAnswer);
    connect(&board, &SimBoard::configWritten, this,
            [this](const LinkFrame::ConfigRecord &, quint8 result) { lastWriteResult = result; });
    observer.setInterval(10);
    connect(&observer, &QTimer::timeout, this, &SoakRun::tick);
    observer.start();

    printLine(QString("tessamo-soak: %1 min against a simulated module, seed %2, platform %3")
                  .arg(options.minutes)
                  .arg(options.seed)
                  .arg(QGuiApplication::platformName()));

    if (warmUp()) {
        if (!waitQuiet())
            printLine("Qt's pooled threads are still running: descriptors compared anyway");
        atBaseline = sample();
        baselineSettledHeap = settledHeap();
        baselineFdTargets = procstats::fdTargets();
        baselineTimers = window->findChildren<QTimer *>().size();
        baselinePorts = window->findChildren<QSerialPort *>().size();
        for (QTextBlock b = readLog->document()->begin(); b.isValid(); b = b.next())
            baselineReadLines << b.text();
        for (QTextBlock b = writeLog->document()->begin(); b.isValid(); b = b.next())
            baselineWriteLines << b.text();
        loopStartAt = now();
        deadlineMs = loopStartAt + qint64(options.minutes * 60000);
        nextVanishAt = now() + 4000;

        QVector<int> order(steps.size());
        std::iota(order.begin(), order.end(), 0);
        while (!timeUp()) {
            ++cycles;
            std::shuffle(order.begin(), order.end(), rng);
            for (int step : order) {
                if (timeUp())
                    break;
                applyStep(step);
                const int polls = 1 + int(rng.bounded(2));
                for (int i = 0; i < polls && !timeUp(); ++i) {
                    awaitStatus();
                    if (rng.bounded(100) < 45)
                        randomParameterOp();
                }
                if (!timeUp() && now() >= nextVanishAt) {
                    vanishAndReturn();
                    nextVanishAt = now() + 4000 + rng.bounded(6000);
                }
            }
            if (!timeUp())
                pageRoundTrip();
        }
        if (!aborted)
            finish();
    } else {
        aborted = true;
    }

    tick();
    // Every write result and range refusal opens exactly one box.
    if (boxes.value(WriteOkBox) != writesConfirmed
        || boxes.value(WriteFailedBox) != writesRefusedByBoard
        || boxes.value(RangeBox) != writesRefusedByWindow)
        error(QString("boxes (%1 confirmed, %2 refused, %3 out of range) do not match the log")
                  .arg(boxes.value(WriteOkBox))
                  .arg(boxes.value(WriteFailedBox))
                  .arg(boxes.value(RangeBox)));
    const Sample end = sample();
    endSettledHeap = settledHeap();
    reportRun(end);
    if (!aborted)
        accountForLogs();
    observer.stop();
    reportGrowth(end);
    const bool fdsBack = end.fds == atBaseline.fds;
    return (errorCount == 0 && missedRecoveries == 0 && fdsBack && !aborted) ? 0 : 1;
}

void SoakRun::reportRun(const Sample &end)
{
    QStringList out;
    const auto kb = [](qint64 bytes) {
        return QString::number(bytes / 1024);
    };
    const double minutesRun = loopStartAt > 0 ? (now() - loopStartAt) / 60000.0 : 0.0;
    out << "== tessamo-soak report";
    out << QString("ran %1 min of a planned %2 (seed %3, platform %4)%5")
               .arg(minutesRun, 0, 'f', 1)
               .arg(options.minutes)
               .arg(options.seed)
               .arg(QGuiApplication::platformName())
               .arg(stopRequested ? ", stopped early"
                        : aborted ? ", ABORTED"
                                  : "");
    out << QString("cycles through every fault: %1").arg(cycles);
    out << QString("board: requests seen %1, frames answered %2")
               .arg(board.requestsSeen())
               .arg(board.answersSent());

    out << "answers by fault (sent / shown / dropped):";
    out << QString("  %1 %2 %3 %4")
               .arg("fault", -16)
               .arg("status", 16)
               .arg("configuration", 16)
               .arg("write result", 16);
    Tally sum[3];
    for (int i = 0; i < steps.size(); ++i) {
        const auto cell = [](const Tally &t) {
            return QString("%1/%2/%3").arg(t.sent).arg(t.shown).arg(t.dropped);
        };
        out << QString("  %1 %2 %3 %4")
                   .arg(steps[i].name, -16)
                   .arg(cell(statusTally[i]), 16)
                   .arg(cell(configTally[i]), 16)
                   .arg(cell(ackTally[i]), 16);
        for (int k = 0; k < 3; ++k) {
            const Tally &t = (k == 0 ? statusTally : k == 1 ? configTally : ackTally)[i];
            sum[k].sent += t.sent;
            sum[k].shown += t.shown;
            sum[k].dropped += t.dropped;
        }
    }
    out << QString("  %1 %2 %3 %4")
               .arg("all", -16)
               .arg(QString("%1/%2/%3").arg(sum[0].sent).arg(sum[0].shown).arg(sum[0].dropped), 16)
               .arg(QString("%1/%2/%3").arg(sum[1].sent).arg(sum[1].shown).arg(sum[1].dropped), 16)
               .arg(QString("%1/%2/%3").arg(sum[2].sent).arg(sum[2].shown).arg(sum[2].dropped), 16);
    out << QString("status requests %1, answers shown on the page %2 (every one checked against "
                   "its bytes)")
               .arg(statusRequests)
               .arg(statusShown);
    out << QString("answers not judged: %1 on the line when the board vanished, %2 sent with "
                   "bytes from before a loss still buffered, %3 sent while a box was open, %4 "
                   "sharing a quiet gap with another")
               .arg(voided)
               .arg(answersWithOldBytes)
               .arg(answersUnderBox)
               .arg(answersSharingGap);
    out << QString("last byte on the line to the status line: %1").arg(statsOf(latencies));
    out << QString("poll period: %1").arg(statsOf(pollPeriods));
    out << QString("parameter writes: confirmed %1, refused by the board %2, refused by the "
                   "range checks %3 (%4 range lines), applied exactly on the board %5, skipped "
                   "for want of a configuration answer %6")
               .arg(writesConfirmed)
               .arg(writesRefusedByBoard)
               .arg(writesRefusedByWindow)
               .arg(rangeLines)
               .arg(writesApplied)
               .arg(writesSkipped);
    QStringList boxLines;
    for (auto it = boxes.cbegin(); it != boxes.cend(); ++it)
        boxLines << QString("\"%1\" %2").arg(it.key().trimmed()).arg(it.value());
    out << "message boxes closed: " + (boxLines.isEmpty() ? QString("none") : boxLines.join(", "));
    QStringList vanishLines;
    for (auto it = vanishKinds.cbegin(); it != vanishKinds.cend(); ++it)
        vanishLines << QString("%1 %2").arg(it.key()).arg(it.value());
    out << QString("link: losses %1 (%2), recoveries %3, missed recoveries %4")
               .arg(losses)
               .arg(vanishLines.join(", "))
               .arg(recoveries)
               .arg(missedRecoveries);
    out << QString("  loss noticed: %1").arg(statsOf(noticeMs));
    out << QString("  board back to linked: %1").arg(statsOf(relinkMs));
    out << QString("  linked to first status shown: %1").arg(statsOf(resumeMs));
    out << QString("event loop: longest gap between observer ticks %1 ms").arg(longestTickGap);
    out << QString("open fds (no pooled threads running): at process start %1, after warm-up "
                   "%2, at the end %3, peak %4")
               .arg(atStart.fds)
               .arg(atBaseline.fds)
               .arg(end.fds)
               .arg(std::max(peakFds, end.fds));
    out << QString("window children: timers %1 -> %2, serial ports %3 -> %4")
               .arg(baselineTimers)
               .arg(window->findChildren<QTimer *>().size())
               .arg(baselinePorts)
               .arg(window->findChildren<QSerialPort *>().size());
    out << QString("resident memory: at process start %1 kB, after warm-up %2 kB, at the end %3 "
                   "kB, peak (VmHWM) %4 kB")
               .arg(atStart.rssKb)
               .arg(atBaseline.rssKb)
               .arg(end.rssKb)
               .arg(procstats::statusKb("VmHWM"));
    out << QString("heap in use: after warm-up %1 kB, at the end %2 kB, growth %3 kB; without "
                   "Qt's pixmap cache %4 kB and %5 kB, growth %6 kB")
               .arg(kb(atBaseline.heap), kb(end.heap), kb(end.heap - atBaseline.heap),
                    kb(baselineSettledHeap), kb(endSettledHeap),
                    kb(endSettledHeap - baselineSettledHeap));

    for (const QString &line : out)
        printLine(line);
}

void SoakRun::reportGrowth(const Sample &end)
{
    QStringList out;
    const auto kb = [](qint64 bytes) {
        return QString::number(bytes / 1024);
    };
    const qint64 growth = endSettledHeap - baselineSettledHeap;
    const auto share = [&](qint64 bytes) {
        return growth > 0 ? QString::number(100.0 * bytes / growth, 'f', 0) + "%" : QString("-");
    };
    out << QString("log boxes: %1 + %2 lines added during the run; the same lines in two fresh "
                   "boxes take %3 kB of heap (%4 of the growth without the pixmap cache); "
                   "emptying the window's boxes gives back %5 kB (%6, their %7 lines from before "
                   "included)")
               .arg(linesAdded[0])
               .arg(linesAdded[1])
               .arg(kb(logCopyBytes), share(logCopyBytes), kb(freedByClear), share(freedByClear))
               .arg(baselineReadLines.size() + baselineWriteLines.size());
    // Past the first quarter of the run, the growth against what the added lines cost.
    const int totalLines
        = linesAdded[0] + linesAdded[1] + baselineReadLines.size() + baselineWriteLines.size();
    const double perLine = totalLines ? double(freedByClear) / totalLines : 0;
    const qint64 quarterAt = loopStartAt + (deadlineMs - loopStartAt) / 4;
    const auto from = std::find_if(heapSamples.cbegin(), heapSamples.cend(),
                                   [&](const Sample &s) { return s.atMs >= quarterAt; });
    if (from != heapSamples.cend()) {
        const qint64 heapGrowth = endSettledHeap - from->heap;
        const int lines = end.readLines + end.writeLines - from->readLines - from->writeLines;
        out << QString("from %1 s to the end: heap without the pixmap cache +%2 kB, log lines +%3 "
                       "at %4 bytes each = %5 kB, the rest %6 kB")
                   .arg(from->atMs / 1000)
                   .arg(kb(heapGrowth))
                   .arg(lines)
                   .arg(perLine, 0, 'f', 0)
                   .arg(lines * perLine / 1024, 0, 'f', 0)
                   .arg((heapGrowth - lines * perLine) / 1024, 0, 'f', 0);
    }
    out << "heap without the pixmap cache (kB) / log lines, every 30 s:";
    for (int i = 0; i < heapSamples.size(); i += 8) {
        QStringList row;
        for (const Sample &s : heapSamples.mid(i, 8))
            row << QString("%1s %2/%3")
                       .arg(s.atMs / 1000)
                       .arg(kb(s.heap))
                       .arg(s.readLines + s.writeLines);
        out << "  " + row.join(", ");
    }
    if (!unexpectedLines.isEmpty()) {
        QStringList lines;
        for (auto it = unexpectedLines.cbegin(); it != unexpectedLines.cend(); ++it)
            lines << QString("\"%1\" %2").arg(it.key()).arg(it.value());
        out << "other log lines: " + lines.join(", ");
    }
    const bool fdsBack = end.fds == atBaseline.fds;
    if (!fdsBack) {
        out << QString("open fds are not back where they were after warm-up (%1 -> %2)")
                   .arg(atBaseline.fds)
                   .arg(end.fds);
        out << "  after warm-up: " + baselineFdTargets.join(" ");
        out << "  at the end:    " + procstats::fdTargets().join(" ");
    }
    out << QString("errors: %1").arg(errorCount);
    for (const QString &e : errors)
        out << "  " + e;
    out << QString("result: %1")
               .arg(errorCount == 0 && missedRecoveries == 0 && fdsBack && !aborted ? "PASS"
                                                                                    : "FAIL");
    for (const QString &line : out)
        printLine(line);
}

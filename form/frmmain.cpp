#include "form/frmmain.h"
#include "ui_frmmain.h"

#include "core_helper/iconhelper.h"
#include "core_helper/qthelper.h"
#include "link/exchange/burstgatherer.h"
#include "link/ports/boardport.h"
#include "link/ports/openfailure.h"
#include "link/ports/porterror.h"
#include "link/ports/portholder.h"
#include "link/ports/portsetup.h"
#include "link/wire/paramtable.h"
#include "link/wire/statustable.h"

#include <QDebug>
#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>

#include <array>

QByteArray rxBuffer;

namespace {

constexpr int ScanIntervalMs = 1000;
constexpr int PollIntervalMs = 2000;

// Fills rxBuffer, bounded, and knows when its last byte came; one per process, like it.
BurstGatherer rxGatherer(rxBuffer);

// The value label the status table names for a field.
QLabel *statusLabel(const QObject *window, StatusTable::Field field, int cell = 0)
{
    return window->findChild<QLabel *>(StatusTable::label(field, cell));
}

void warn(const QString &text)
{
    QMessageBox::warning(nullptr, "提示", text);
}

// A whole base-10 number; an empty editor is not one, so nothing untyped is written.
ParamTable::Input editorInput(const QString &text)
{
    ParamTable::Input input;
    input.value = text.toInt(&input.isNumber, 10);
    return input;
}

// Discovery retries a port every second; why it can't be had is said once per port, and
// again only when the reason changes. The comparison takes the cheap facts of every pass
// (the error, the file, the lock file); who else holds the port is looked up only to say
// it. The window keeps counting its waiting text.
void warnUnusablePort(const QString &portName, const char *what, OpenFailure failure)
{
    struct Said
    {
        const char *what;
        OpenFailure failure;
    };
    static QHash<QString, Said> lastSaid;
    const auto known = lastSaid.constFind(portName);
    if (known != lastSaid.constEnd() && qstrcmp(known->what, what) == 0
        && sameReason(known->failure, failure))
        return;
    lastSaid.insert(portName, {what, failure});
    findHolders(failure);
    qWarning("tessamo: %s %s: %s", what, qPrintable(portName),
             qPrintable(describeOpenFailure(failure)));
}

// The window's own rules, on top of the application's sheet: the sizes of combo-box arrows,
// indicators and scroll bars.
QString windowStyleSheet()
{
    QStringList rules;
    rules << QString("QComboBox::drop-down,QDateEdit::drop-down,QTimeEdit::drop-down,"
                     "QDateTimeEdit::drop-down{width:%1px;}")
                 .arg(20);
    rules << QString("QComboBox::down-arrow,QDateEdit[calendarPopup=\"true\"]::down-arrow,"
                     "QTimeEdit[calendarPopup=\"true\"]::down-arrow,"
                     "QDateTimeEdit[calendarPopup=\"true\"]::down-arrow{width:%1px;height:%1px;"
                     "right:2px;}")
                 .arg(10);
    rules << QString("QRadioButton::indicator{width:%1px;height:%1px;}").arg(15);
    rules << QString("QCheckBox::indicator,QGroupBox::indicator,QTreeWidget::indicator,"
                     "QListWidget::indicator{width:%1px;height:%1px;}")
                 .arg(13);
    rules << QString("QScrollBar:horizontal{min-height:%1px;border-radius:%2px;}"
                     "QScrollBar::handle:horizontal{border-radius:%2px;}"
                     "QScrollBar:vertical{min-width:%1px;border-radius:%2px;}"
                     "QScrollBar::handle:vertical{border-radius:%2px;}")
                 .arg(12)
                 .arg(6);
    return rules.join("");
}

} // namespace

frmMain::frmMain(QWidget *parent) : QDialog(parent), ui(new Ui::frmMain), portSource(systemPorts)
{
    // The frameless set-up and the window's own sheet come before the tree: each flag change
    // re-creates the window and each sheet restyles every widget below it, so done after
    // setupUi they would restyle the whole finished tree three times. Neither depends on
    // the tree, and the tree ends the same.
    QtHelper::makeFrameless(this, false, false, true);
    setStyleSheet(windowStyleSheet());
    ui->setupUi(this);
    initForm();

    scanTimer = new QTimer(this);
    connect(scanTimer, SIGNAL(timeout()), this, SLOT(TimerUpdate()));
    scanTimer->start(ScanIntervalMs);

    // The layout's minimum (wider than 800 on the connection page) holds from here on, not
    // only from show(): a later resize and centring then see the size the window will have,
    // and show() resizes nothing. A resize after the window is placed would be centred for
    // the wrong width and, under openbox, leaves Qt believing the window sits at (0, 0).
    layout()->activate();
}

frmMain::~frmMain()
{
    if (serialPort) {
        // No slot of a half-destroyed window may run while the port shuts down.
        serialPort->disconnect(this);
        if (serialPort->isOpen())
            serialPort->close();
    }
    delete scanTimer;
    delete serialPort;
    delete ui;
}

void frmMain::setPortSource(PortSource source)
{
    portSource = std::move(source);
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonDblClick && watched == ui->widgetTitle) {
        on_btnMenu_Max_clicked();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// The title bar and the navigation on the finished tree; the frameless set-up and the
// window's own sheet were made by the constructor, before the tree.
void frmMain::initForm()
{
    IconHelper::setGlyph(ui->labIco, 0xf240, 35);
    IconHelper::setGlyph(ui->btnMenu_Min, 0xf068, 12);
    IconHelper::setGlyph(ui->btnMenu_Close, 0xf00d, 12);

    ui->widgetTitle->installEventFilter(this);
    ui->widgetTitle->setProperty("form", "title");
    ui->widgetTop->setProperty("nav", "top");

    QFont titleFont;
    titleFont.setPixelSize(25);
    ui->labTitle->setFont(titleFont);
    ui->labTitle->setText("TessamoV1.2");
    setWindowTitle(ui->labTitle->text());

    const QList<QToolButton *> navButtons = ui->widgetTop->findChildren<QToolButton *>();
    for (QToolButton *button : navButtons) {
        button->setIconSize(QSize(32, 32));
        button->setMinimumWidth(85);
        button->setCheckable(true);
        connect(button, SIGNAL(clicked()), this, SLOT(buttonClick()));
    }

    ui->btnData->click();
}

void frmMain::buttonClick()
{
    auto *clicked = qobject_cast<QToolButton *>(sender());
    if (!clicked)
        return;
    const QString name = clicked->text();

    const QList<QToolButton *> navButtons = ui->widgetTop->findChildren<QToolButton *>();
    for (QToolButton *button : navButtons)
        button->setChecked(button == clicked);

    const bool polling = statusReading && linkUp;
    if (name == "串口信息") {
        ui->stackedWidget->setCurrentIndex(0);
        if (polling)
            pollTimer->stop();
    } else if (name == "状态信息") {
        ui->stackedWidget->setCurrentIndex(1);
        if (polling)
            pollTimer->start(PollIntervalMs);
    } else if (name == "参数设置") {
        ui->stackedWidget->setCurrentIndex(2);
        if (polling)
            pollTimer->stop();
    }
}

void frmMain::on_btnMenu_Min_clicked()
{
    showMinimized();
}

void frmMain::on_btnMenu_Max_clicked()
{
    static bool windowMaximized = false;
    static QRect savedGeometry = geometry();

    if (windowMaximized) {
        // metacity and marco take an undecorated window that covers a whole monitor for a
        // fullscreen one and hold it at that size: it must leave that state to be restored.
        if (windowState() & Qt::WindowFullScreen)
            setWindowState(windowState() & ~Qt::WindowFullScreen);
        setGeometry(savedGeometry);
    } else {
        savedGeometry = geometry();
        setGeometry(QtHelper::cursorScreenRect(true, false));
    }
    setProperty("canMove", windowMaximized);
    windowMaximized = !windowMaximized;
}

void frmMain::on_btnMenu_Close_clicked()
{
    close();
}

// ---- discovery and the serial link ----

void frmMain::TimerUpdate()
{
    scanSerialPort();
}

void frmMain::scanSerialPort()
{
    bool openedInThisPass = false;
    const QList<PortCandidate> candidates = portSource ? portSource() : QList<PortCandidate>();
    for (const PortCandidate &candidate : candidates) {
        ++scanCount;
        if (!isBoard(candidate))
            continue;
        if (candidate.busy) {
            warnUnusablePort(candidate.portName, "passing over board port",
                             busyFailure(candidate.portName));
            continue;
        }

        auto *port = new QSerialPort(this);
        port->setPortName(PortSetup::resolvePortName(candidate.portName));
        if (!port->open(QIODevice::ReadWrite)) {
            // Retried on the next pass; the link, if this pass made one, stays as it is.
            warnUnusablePort(
                candidate.portName, "cannot open board port",
                classifyOpenFailure(candidate.portName, port->error(), port->errorString()));
            delete port;
            continue;
        }
        if (!PortSetup::apply(*port)) {
            warnUnusablePort(candidate.portName, "cannot open board port",
                             setupFailure(candidate.portName, port->errorString()));
            delete port;
            continue;
        }

        // A second board in the same pass takes over; only one port may feed rxBuffer.
        if (openedInThisPass)
            releasePort(serialPort, rxIdleTimer);
        serialPort = port;

        linkUp = true;
        scanCount = 0;
        scanTimer->stop();
        ui->connect_icon_label->setStyleSheet("background-image:url(:/mypic/connect.png)");
        ui->connect_word_label->setText("设备已经连接成功");

        rxIdleTimer = new QTimer(this);
        // A coarse timer may fire up to 5 % early, before the gap is over.
        rxIdleTimer->setTimerType(Qt::PreciseTimer);
        connect(serialPort, SIGNAL(readyRead()), this, SLOT(Usart_Read_Data()));
        connect(rxIdleTimer, SIGNAL(timeout()), this, SLOT(Usart_TimerUpdate()));
        connect(serialPort, SIGNAL(errorOccurred(QSerialPort::SerialPortError)), this,
                SLOT(mySerialPortError(QSerialPort::SerialPortError)));

        // The poll timer of an earlier link goes with it; the new one waits to be started.
        delete pollTimer;
        pollTimer = new QTimer(this);
        connect(pollTimer, SIGNAL(timeout()), this, SLOT(autoTaskTimerUpdate()));

        openedInThisPass = true;
    }

    if (!openedInThisPass && !linkUp)
        ui->connect_word_label->setText(QString::asprintf("等待连接...%d", scanCount));
}

void frmMain::releasePort(QSerialPort *port, QTimer *idleTimer)
{
    if (port) {
        port->disconnect(this);
        if (port->isOpen())
            port->close();
        // May be inside one of the port's own signals.
        port->deleteLater();
    }
    if (idleTimer) {
        idleTimer->stop();
        idleTimer->deleteLater();
    }
}

void frmMain::mySerialPortError(QSerialPort::SerialPortError error)
{
    // Judged as every program judges it; the window says the loss in its own words.
    if (!judgePortError(error, QString(), QString()).lost)
        return;

    scanCount = 0;
    if (statusReading && linkUp) {
        pollTimer->stop();
        delete pollTimer;
        pollTimer = nullptr;
    }
    linkUp = false;
    // The loss says what became of a write still waiting; its result can't come any more.
    endWriteWaits();

    // Closed at once: a port held open after a hang-up stays locked by us, shows as busy
    // to our own next pass, and could report errors into a later link.
    const bool bytesPending = rxIdleTimer && rxIdleTimer->isActive();
    releasePort(serialPort, rxIdleTimer);
    serialPort = nullptr;
    rxIdleTimer = nullptr;
    // The idle timer that would have judged what the lost port gathered is gone; judge it
    // now, outside the port's signal, so it neither vanishes nor spoils the next link's
    // first answer.
    if (bytesPending)
        QTimer::singleShot(0, this, &frmMain::Usart_TimerUpdate);

    ui->connect_icon_label->setStyleSheet("background-image:url(:/mypic/disconnect.png)");
    ui->connect_word_label->setText("连接断开...");
    ui->setParaButton->setEnabled(false);
    ui->btnData->click();
    scanTimer->start(ScanIntervalMs);
}

// ---- receive path ----

void frmMain::Usart_Read_Data()
{
    // Only the current port is connected here.
    if (!serialPort)
        return;
    // The arrival is stamped before the timer starts, so the timer is never due before a
    // full gap has passed since it.
    rxGatherer.append(serialPort->readAll());
    rxIdleTimer->start(BurstGatherer::QuietGapMs);
}

void frmMain::Usart_TimerUpdate()
{
    if (rxIdleTimer) {
        rxIdleTimer->stop();
        // The frame ends only after a full gap of silence: a timer that fired early, or
        // bytes still unread, wait for the rest of it. Without the timer (a lost port)
        // what was gathered is judged at once.
        const int remainingMs = rxGatherer.remainingQuietMs();
        if (remainingMs > 0 || BoardPort::bytesWaiting(serialPort)) {
            rxIdleTimer->start(remainingMs > 0 ? remainingMs : BurstGatherer::QuietGapMs);
            return;
        }
    }

    // Taken out first: a message box opened by a hand-off runs a nested event loop, and
    // what arrives meanwhile belongs to the next evaluation.
    const BurstGatherer::Burst burst = rxGatherer.take();
    if (burst.overflowed)
        return;

    const LinkFrame::Evaluation evaluation = LinkFrame::evaluateBurst(burst.bytes);
    if (evaluation.configChecksumTested)
        qDebug() << evaluation.receivedChecksum << evaluation.computedChecksum;

    switch (evaluation.message) {
    case LinkFrame::Message::StatusResponse:
        showStatus(evaluation.status);
        break;
    case LinkFrame::Message::ConfigResponse:
        showConfig(evaluation.config);
        break;
    case LinkFrame::Message::WriteAck:
        reportWriteResult(evaluation.writeResult);
        break;
    case LinkFrame::Message::None:
        break;
    }
}

// ---- status reading ----

void frmMain::on_readButton_clicked()
{
    if (!linkUp) {
        warn("串口未连接上，无法读取\r\n");
        return;
    }
    if (ui->readButton->text() == tr("读取")) {
        ui->readPageBrowser->append("读取电池组信息中,请等待...");
        sendStatusRequest();
        pollTimer->start(PollIntervalMs);
        ui->readButton->setText("停止");
        statusReading = true;
    } else if (ui->readButton->text() == tr("停止")) {
        ui->readPageBrowser->append("停止读取电池组信息...");
        pollTimer->stop();
        ui->readButton->setText("读取");
        statusReading = false;
    }
}

void frmMain::autoTaskTimerUpdate()
{
    sendStatusRequest();
}

void frmMain::sendStatusRequest()
{
    if (!linkUp)
        return;
    ui->readPageBrowser->append("开始读取电池组信息...");
    serialPort->write(LinkFrame::statusRequest());
}

void frmMain::showCellVoltage(quint16 voltage, quint8 index, bool shown)
{
    if (index < 1 || index > LinkFrame::MaxCells)
        return;
    const std::array<QLabel *, LinkFrame::MaxCells> icons {ui->cell1iconlabel, ui->cell2iconlabel,
                                                           ui->cell3iconlabel, ui->cell4iconlabel,
                                                           ui->cell5iconlabel, ui->cell6iconlabel};
    const std::array<QLabel *, LinkFrame::MaxCells> captions {
        ui->cell1wordlabel, ui->cell2wordlabel, ui->cell3wordlabel,
        ui->cell4wordlabel, ui->cell5wordlabel, ui->cell6wordlabel};
    QLabel *icon = icons[index - 1];
    QLabel *caption = captions[index - 1];
    QLabel *value = statusLabel(this, StatusTable::Field::CellVoltage, index - 1);
    if (shown) {
        icon->setVisible(true);
        caption->setVisible(true);
        value->setText(StatusTable::displayText(StatusTable::Field::CellVoltage, voltage));
        value->setVisible(true);
    } else {
        icon->setVisible(false);
        caption->setVisible(false);
        value->setVisible(false);
    }
}

void frmMain::showStatus(const LinkFrame::StatusRecord &status)
{
    ui->readPageBrowser->append("读取成功");
    for (int i = 1; i <= LinkFrame::MaxCells; ++i) {
        const bool shown = status.cellCount >= i;
        showCellVoltage(shown ? status.cellMv[size_t(i - 1)] : 0, quint8(i), shown);
    }
    for (const StatusTable::Row &row : StatusTable::rows()) {
        if (row.field != StatusTable::Field::CellVoltage)
            statusLabel(this, row.field)
                ->setText(
                    StatusTable::displayText(row.field, StatusTable::wireValue(status, row.field)));
    }
}

// ---- parameter reading and writing ----

void frmMain::on_readParaButton_clicked()
{
    if (!linkUp) {
        warn("串口未连接上，无法读取\r\n");
        return;
    }
    ui->writeBrowser->append("读取电池组参数中,请等待...");
    sendConfigReadRequest();
}

void frmMain::on_setParaButton_clicked()
{
    if (!linkUp) {
        warn("串口未连接上，无法设置\r\n");
        return;
    }
    ui->writeBrowser->append("设置电池组参数中,请等待...");
    sendConfigWrite();
}

void frmMain::sendConfigReadRequest()
{
    if (linkUp)
        serialPort->write(LinkFrame::configReadRequest());
}

void frmMain::sendConfigWrite()
{
    using ParamTable::Field;
    std::array<ParamTable::Input, ParamTable::FieldCount> inputs;
    for (const ParamTable::Parameter &p : ParamTable::parameters()) {
        ParamTable::Input &input = inputs[size_t(p.field)];
        if (p.field == Field::BatteryType)
            input.value = ui->batTypeBox->currentIndex();
        else if (p.field == Field::Cells)
            input.value = ui->cellNumBox->currentIndex() + 1;
        else
            input = editorInput(findChild<QLineEdit *>(p.editor)->text());
    }

    const ParamTable::Judgement judgement = ParamTable::judge(inputs, batteryType);
    batteryType = judgement.batteryType;
    for (Field field : judgement.failed)
        ui->writeBrowser->append(QString::fromUtf8(ParamTable::limit(field, batteryType)->message));

    if (!judgement.passed()) {
        warn("存在参数设置超出范围，请重新设置\r\n");
        return;
    }
    if (linkUp) {
        const QByteArray frame = LinkFrame::configWrite(judgement.record);
        if (serialPort->write(frame) == frame.size())
            awaitWriteResult();
    }
}

void frmMain::showConfig(const ParamTable::ConfigRecord &config)
{
    using ParamTable::Field;
    ui->writeBrowser->append("配置读取成功");

    const ParamTable::Limit types = *ParamTable::limit(Field::BatteryType, batteryType);
    if (config.batteryType >= types.low && config.batteryType <= types.high) {
        ui->batTypeBox->setCurrentIndex(config.batteryType);
        batteryType = config.batteryType;
    }
    const ParamTable::Limit cells = *ParamTable::limit(Field::Cells, batteryType);
    if (config.cellCount >= cells.low && config.cellCount <= cells.high)
        ui->cellNumBox->setCurrentIndex(config.cellCount - 1);

    for (const ParamTable::Parameter &p : ParamTable::parameters()) {
        if (p.field == Field::BatteryType || p.field == Field::Cells)
            continue;
        const int shown = ParamTable::fromWire(p.field, ParamTable::wireValue(config, p.field));
        findChild<QLineEdit *>(p.editor)->setText(QString::asprintf("%d", shown));
    }

    ui->setParaButton->setEnabled(true);
}

void frmMain::reportWriteResult(quint8 result)
{
    // Taken off before the box opens: a copy arriving under the box finds nothing to answer.
    if (!writeWait.answered()) {
        qDebug("write result %d with no write outstanding: dropped", result);
        return;
    }
    showWriteResult(result == 0);
}

void frmMain::showWriteResult(bool accepted)
{
    if (accepted) {
        ui->writeBrowser->append("参数设置成功");
        warn("参数设置成功！\r\n");
    } else {
        ui->writeBrowser->append("参数设置失败");
        warn("参数设置失败,请重新设置！\r\n");
    }
}

// A write just went out: it waits for its own result, behind those sent before it.
void frmMain::awaitWriteResult()
{
    writeWait.sent();
}

void frmMain::endWriteWaits()
{
    writeWait.lost();
}

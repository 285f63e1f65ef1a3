#pragma once

#include "link/exchange/writewait.h"
#include "link/ports/portsource.h"
#include "link/wire/linkframe.h"

#include <QByteArray>
#include <QDialog>
#include <QSerialPort>

class QTimer;

namespace Ui {
class frmMain;
}

// Bytes received since the last evaluation of the line; one per process, like the link.
extern QByteArray rxBuffer;

// The tool's only window: a frameless dialog with its own title bar and three pages
// (connection, status, parameters), and the home of the link to the module's board.
class frmMain : public QDialog
{
    Q_OBJECT

public:
    explicit frmMain(QWidget *parent = nullptr);
    ~frmMain() override;

    // Where discovery looks for the board; the system's serial ports unless replaced.
    // Takes effect from the next discovery pass.
    void setPortSource(PortSource source);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void initForm();
    void buttonClick();
    void TimerUpdate();
    void autoTaskTimerUpdate();
    void Usart_Read_Data();
    void Usart_TimerUpdate();
    void mySerialPortError(QSerialPort::SerialPortError error);
    void on_btnMenu_Min_clicked();
    void on_btnMenu_Close_clicked();
    void on_readButton_clicked();
    void on_setParaButton_clicked();
    void on_readParaButton_clicked();

private:
    // A double-click on the title bar calls it; the form has no maximise button, so it is no
    // slot, which the form's connect-by-name would try to pair with a button.
    void on_btnMenu_Max_clicked();
    void scanSerialPort();
    void releasePort(QSerialPort *port, QTimer *idleTimer);
    void sendStatusRequest();
    void sendConfigReadRequest();
    void sendConfigWrite();
    void showCellVoltage(quint16 voltage, quint8 index, bool shown);
    void showStatus(const LinkFrame::StatusRecord &status);
    void showConfig(const ParamTable::ConfigRecord &config);
    void reportWriteResult(quint8 result);
    void showWriteResult(bool accepted);
    void awaitWriteResult();
    void endWriteWaits();

    Ui::frmMain *ui;
    QSerialPort *serialPort = nullptr;
    bool linkUp = false;
    int scanCount = 0;
    quint8 batteryType = 0;
    bool statusReading = false;
    QTimer *scanTimer = nullptr;
    QTimer *rxIdleTimer = nullptr;
    QTimer *pollTimer = nullptr;

    PortSource portSource;

    // Writes that went out on this link and wait for their result; silence past the wait is
    // reported as the board's own refusal would be.
    WriteWait writeWait {[this] {
        showWriteResult(false);
    }};

    friend struct FrmMainTestAccess;
};

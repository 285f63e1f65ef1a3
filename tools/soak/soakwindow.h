#pragma once

// The real window as the soak drives and reads it: the widgets it presses and looks at,
// and the lines its two log boxes gain, each with the time it appeared.

#include <QObject>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTextBrowser;
class QTextDocument;
class QToolButton;
class SimBoard;
class frmMain;

namespace soak {

// The lines the window logs for a write's result, and the box that stops a write out of
// range.
inline const QString WriteOkLine = QStringLiteral("参数设置成功");
inline const QString WriteFailedLine = QStringLiteral("参数设置失败");
inline const QString RangeBox = QStringLiteral("存在参数设置超出范围，请重新设置\r\n");

struct LogLine
{
    QString text;
    qint64 at;
};

class SoakWindow : public QObject
{
public:
    // Discovery finds `board` whenever it serves; `now` stamps the log lines.
    SoakWindow(SimBoard &board, std::function<qint64()> now);
    ~SoakWindow() override;

    frmMain *window() const { return m_w.get(); }
    bool linked() const;
    int page() const;

    // Lines added to a log box since the last call.
    QVector<LogLine> takeReadLines() { return std::exchange(m_readQueue, {}); }
    QVector<LogLine> takeWriteLines() { return std::exchange(m_writeQueue, {}); }
    // Both log boxes emptied; nothing is queued from before.
    void emptyLogs();
    QStringList lines(QTextBrowser *log, int from = 0) const;
    // Called once, with the next write result the window logs: its box opens right after,
    // so what this does is handled while the box is open.
    std::function<void()> onNextResultLine;

    QLabel *connectWord = nullptr;
    QStackedWidget *pages = nullptr;
    QToolButton *navStatus = nullptr;
    QToolButton *navParams = nullptr;
    QPushButton *readButton = nullptr;
    QPushButton *readParaButton = nullptr;
    QPushButton *setParaButton = nullptr;
    QTextBrowser *readLog = nullptr;
    QTextBrowser *writeLog = nullptr;
    QComboBox *batTypeBox = nullptr;
    QComboBox *cellNumBox = nullptr;

private:
    // New complete lines of a log box since the last look.
    struct LogWatch
    {
        QTextDocument *doc = nullptr;
        int next = 0;
        QStringList fresh();
    };
    void watch(QTextBrowser *log, LogWatch &logWatch, QVector<LogLine> &queue);

    std::unique_ptr<frmMain> m_w;
    std::function<qint64()> m_now;
    LogWatch m_readWatch;
    LogWatch m_writeWatch;
    QVector<LogLine> m_readQueue;
    QVector<LogLine> m_writeQueue;
};

} // namespace soak

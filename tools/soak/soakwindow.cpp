/*
 * Opens the real main window on a port source that offers only the simulated board, and looks up
 * the widgets the soak needs. Each change to a log box is turned into time-stamped lines in a
 * queue, which the take functions empty. Link state and page are read from the widgets themselves.
 */
#include "tools/soak/soakwindow.h"

#include "board/boardports.h"
#include "board/simboard.h"
#include "form/frmmain.h"
#include "form/windowstartup.h"
#include "harness/frmmain_access.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>

namespace soak {

// An empty name while the board is stopped is what takes its port away from discovery. The board
// is held by reference and has to outlive the window.
SoakWindow::SoakWindow(SimBoard &board, std::function<qint64()> clock)
    : m_w(WindowStartup::showWindow(
        boardLikePortSource([&board] { return board.isRunning() ? board.portName() : QString(); })))
    , m_now(std::move(clock))
{

    frmMain *f = m_w.get();
    connectWord = namedChild<QLabel>(f, "connect_word_label");
    pages = namedChild<QStackedWidget>(f, "stackedWidget");
    navStatus = namedChild<QToolButton>(f, "btnHelp");
    navParams = namedChild<QToolButton>(f, "btnConfig");
    readButton = namedChild<QPushButton>(f, "readButton");
    readParaButton = namedChild<QPushButton>(f, "readParaButton");
    setParaButton = namedChild<QPushButton>(f, "setParaButton");
    readLog = namedChild<QTextBrowser>(f, "readPageBrowser");
    writeLog = namedChild<QTextBrowser>(f, "writeBrowser");
    batTypeBox = namedChild<QComboBox>(f, "batTypeBox");
    cellNumBox = namedChild<QComboBox>(f, "cellNumBox");
    watch(readLog, m_readWatch, m_readQueue);
    watch(writeLog, m_writeWatch, m_writeQueue);
}

// Defined here because the header only forward-declares frmMain, and unique_ptr needs the full
// type to delete it.
SoakWindow::~SoakWindow() = default;

void SoakWindow::watch(QTextBrowser *log, LogWatch &logWatch, QVector<LogLine> &queue)
{
    logWatch.doc = log->document();
    connect(log, &QTextEdit::textChanged, this, [this, &logWatch, &queue] {
        const qint64 t = m_now();
        bool result = false;
        for (const QString &line : logWatch.fresh()) {
            queue.append({line, t});
            result = result || line == WriteOkLine || line == WriteFailedLine;
        }
        // The callback is taken out before it is called, so it runs once and may set a new one.
        if (result && onNextResultLine)
            std::exchange(onNextResultLine, nullptr)();
    });
}

// Takes the blocks from `next` to the end: with `next` at 1 and three filled blocks it returns
// blocks 1 and 2 and leaves `next` at 3. An empty last block is not passed over, so it is read
// once it has text.
QStringList SoakWindow::LogWatch::fresh()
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

bool SoakWindow::linked() const
{
    return connectWord->text() == QStringLiteral("设备已经连接成功");
}

int SoakWindow::page() const
{
    return pages->currentIndex();
}

QStringList SoakWindow::lines(QTextBrowser *log, int from) const
{
    QStringList out;
    for (QTextBlock b = log->document()->findBlockByNumber(from); b.isValid(); b = b.next())
        out << b.text();
    return out;
}

void SoakWindow::emptyLogs()
{
    readLog->clear();
    writeLog->clear();
    QCoreApplication::processEvents();
    // Block numbers start again at 0 in an emptied log. With `next` left at 40, the first 40 new
    // lines would go unseen.
    m_readWatch.next = m_writeWatch.next = 0;
    m_readQueue.clear();
    m_writeQueue.clear();
}

} // namespace soak

// The child of the link figures: the window searching, linking and polling; it prints what
// it saw with the times on CLOCK_MONOTONIC when it is done.

#include "form/frmmain.h"
#include "form/windowstartup.h"
#include "harness/frmmain_access.h"
#include "harness/procstats.h"
#include "link/ports/portlisting.h"
#include "link/wire/statustable.h"
#include "tools/bench/linkrun.h"
#include "tools/bench/stats.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>

#include <cstdio>

namespace bench {

namespace {

void out(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
}

// The machine as the bench's sysfs tree has it: a built-in serial port, and the board once
// the parent has plugged it in (ttyS1 appeared, board-port names its pseudo-terminal).
QList<PortListing::Entry> listFixture(const QString &root)
{
    PortCandidate serial;
    serial.portName = "ttyS0";
    QList<PortListing::Entry> entries {{serial, [] {
                                            return false;
                                        }}};
    QFile port(root + "/board-port");
    if (QFileInfo::exists(root + "/class/tty/ttyS1") && port.open(QIODevice::ReadOnly)) {
        PortCandidate board;
        board.portName = QString::fromUtf8(port.readAll().trimmed());
        board.hasVendorIdentifier = board.hasProductIdentifier = true;
        board.vendorIdentifier = BoardVendorId;
        board.productIdentifier = BoardProductId;
        entries.append({board, [] {
                            return false;
                        }});
    }
    return entries;
}

// Every text the label is painted with, and when.
class PaintLog : public QObject
{
public:
    explicit PaintLog(QLabel *watched) : QObject(watched), m_label(watched)
    {
        m_label->installEventFilter(this);
    }
    QStringList lines;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_label->text() != m_lastText) {
            m_lastText = m_label->text();
            lines << QString("paint %1 %2").arg(monotonicNs()).arg(m_lastText);
        }
        return false;
    }

private:
    QLabel *m_label;
    QString m_lastText;
};

// Once linked: status reading on the status page, CPU measured after the start settles.
void startPolling(QApplication &app, frmMain &window, int seconds, QStringList &lines)
{
    namedChild<QToolButton>(&window, "btnHelp")->click();
    namedChild<QPushButton>(&window, "readButton")->click();
    QTimer::singleShot(2000, &app, [&app, &lines, seconds] {
        const double cpu0 = procstats::cpuSeconds();
        const qint64 wall0 = monotonicNs();
        QTimer::singleShot(seconds * 1000, &app, [&app, &lines, cpu0, wall0] {
            lines << QString("cpu_s=%1").arg(procstats::cpuSeconds() - cpu0, 0, 'f', 4);
            lines << QString("wall_s=%1").arg((monotonicNs() - wall0) / 1e9, 0, 'f', 4);
            app.quit();
        });
    });
}

} // namespace

int linkChild(int argc, char *argv[])
{
    WindowStartup::prepareApplication();
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption childOption("child", "", "mode");
    const QCommandLineOption sysfsOption("sysfs", "", "root");
    const QCommandLineOption secondsOption("seconds", "", "s", "40");
    parser.addOptions({childOption, sysfsOption, secondsOption});
    parser.process(app);
    const QString root = parser.value(sysfsOption);
    const int seconds = parser.value(secondsOption).toInt();

    // As tessamo sets the application up, so that the window paints as it does there.
    WindowStartup::configureApplication();
    PortListing listing(root, [root] { return listFixture(root); });
    // Shown before the watches below are set up: it paints only once the loop runs.
    const std::unique_ptr<frmMain> shown
        = WindowStartup::showWindow([&listing] { return listing.ports(); });
    frmMain &window = *shown;

    QStringList lines;
    auto *paints = new PaintLog(namedChild<QLabel>(
        &window, StatusTable::label(StatusTable::Field::TotalVoltage).toLatin1().constData()));
    auto *log = namedChild<QTextBrowser>(&window, "readPageBrowser");
    QObject::connect(log, &QTextEdit::textChanged, [&] {
        if (log->document()->lastBlock().text() == QStringLiteral("读取成功"))
            lines << QString("decoded %1").arg(monotonicNs());
    });
    // After the window's own slot: the pass has run when this is told.
    QObject::connect(FrmMainTestAccess::scanTimer(window), &QTimer::timeout, [&] {
        lines << QString("pass %1").arg(monotonicNs());
        if (!FrmMainTestAccess::linkUp(window))
            return;
        lines << QString("linked %1").arg(monotonicNs());
        startPolling(app, window, seconds, lines);
    });
    QTimer::singleShot(20000, &app, [&] {
        if (!FrmMainTestAccess::linkUp(window)) {
            lines << "error=no link within 20 s";
            app.exit(1);
        }
    });
    const int result = app.exec();
    lines << QString("listings=%1").arg(listing.listings());
    for (const QString &line : lines + paints->lines)
        out(line);
    return result;
}

} // namespace bench

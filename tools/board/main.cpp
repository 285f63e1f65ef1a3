// tessamo-board: a simulated battery module on a pseudo-terminal (or a serial device), for
// working on the tool without a board. Every path it serves goes to stdout, one line each.

#include "board/simboard.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QMap>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so the board closes its descriptors itself.
void quitOnSignals(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void printLine(FILE *stream, const QString &line)
{
    std::fprintf(stream, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stream);
}

[[noreturn]] void die(const QString &message)
{
    printLine(stderr, QStringLiteral("tessamo-board: ") + message);
    std::exit(2);
}

QString describe(const QByteArray &frame)
{
    const quint8 command = quint8(frame[3]);
    const quint16 sub = quint16(quint8(frame[4]) << 8 | quint8(frame[5]));
    if (command == LinkFrame::CommandRead && sub == LinkFrame::SubStatus)
        return QStringLiteral("status request");
    if (command == LinkFrame::CommandRead && sub == LinkFrame::SubConfig)
        return QStringLiteral("config read");
    if (command == LinkFrame::CommandWrite && sub == LinkFrame::SubConfigWrite)
        return QStringLiteral("config write");
    return QStringLiteral("unknown request");
}

int intOption(const QCommandLineParser &parser, const QString &name, int low, int high)
{
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < low || value > high)
        die(QStringLiteral("--%1 wants a whole number from %2 to %3").arg(name).arg(low).arg(high));
    return value;
}

int secondsOption(const QCommandLineParser &parser, const QString &name)
{
    bool ok = false;
    const double value = parser.value(name).toDouble(&ok);
    if (!ok || value <= 0 || value > 86400)
        die(QStringLiteral("--%1 wants a number of seconds above 0").arg(name));
    return int(value * 1000);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessamo-board"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION_TEXT));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated battery module. Serves a new pseudo-terminal and prints its path, or "
        "serves the serial device given with --port."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("port"), QStringLiteral("Serve this serial device instead of a new pty."),
         QStringLiteral("path")},
        {QStringLiteral("cells"), QStringLiteral("Cells in series, 1 to 6 (default 4)."),
         QStringLiteral("n"), QStringLiteral("4")},
        {QStringLiteral("type"),
         QStringLiteral("Battery type: 1 ternary lithium (default), 2 lithium iron phosphate."),
         QStringLiteral("n"), QStringLiteral("1")},
        {QStringLiteral("fault"),
         QStringLiteral(
             "Misbehave: none, silent, badcrc, split, trailing, garbage, twice or babble "
             "(bytes without a pause after the first request)."),
         QStringLiteral("kind"), QStringLiteral("none")},
        {QStringLiteral("split-gap"),
         QStringLiteral("With --fault split: ms between the two pieces (default 50)."),
         QStringLiteral("ms"), QStringLiteral("50")},
        {QStringLiteral("trailing"),
         QStringLiteral("With --fault trailing: bytes appended to every answer, in hex."),
         QStringLiteral("hex"), QStringLiteral("00112233")},
        {QStringLiteral("write-result"),
         QStringLiteral("Answer every parameter write with this result, 0 to 255 (default: "
                        "refuse values out of range with 1)."),
         QStringLiteral("n")},
        {QStringLiteral("no-drift"), QStringLiteral("Keep the cell voltages steady.")},
        {QStringLiteral("vanish-after"),
         QStringLiteral("Hang up this many seconds after serving starts."), QStringLiteral("s")},
        {QStringLiteral("return-after"),
         QStringLiteral("With --vanish-after: come back this many seconds after hanging up, "
                        "under a new name, and repeat."),
         QStringLiteral("s")},
        {QStringLiteral("verbose"), QStringLiteral("A line per request on stderr.")},
    });
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        die(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    SimBoard board;
    const int cells = intOption(parser, QStringLiteral("cells"), 1, LinkFrame::MaxCells);
    LinkFrame::ConfigRecord config = board.config();
    config.batteryType = quint8(intOption(parser, QStringLiteral("type"), 1, 2));
    if (config.batteryType == 2)
        config.overVoltageMv = 3650;
    board.setConfig(config);
    board.setCellCount(cells);

    static const QMap<QString, SimBoard::Fault> faults = {
        {QStringLiteral("none"), SimBoard::Fault::None},
        {QStringLiteral("silent"), SimBoard::Fault::Silent},
        {QStringLiteral("badcrc"), SimBoard::Fault::BadChecksum},
        {QStringLiteral("split"), SimBoard::Fault::Split},
        {QStringLiteral("trailing"), SimBoard::Fault::Trailing},
        {QStringLiteral("garbage"), SimBoard::Fault::Garbage},
        {QStringLiteral("twice"), SimBoard::Fault::Twice},
        {QStringLiteral("babble"), SimBoard::Fault::Babble},
    };
    const QString faultName = parser.value(QStringLiteral("fault")).toLower();
    if (!faults.contains(faultName))
        die(QStringLiteral("unknown fault %1").arg(faultName));
    board.setFault(faults.value(faultName));
    board.setSplitGapMs(intOption(parser, QStringLiteral("split-gap"), 0, 60000));

    QString hex = parser.value(QStringLiteral("trailing"));
    hex.remove(QRegularExpression(QStringLiteral("[\\s:]")));
    if (hex.isEmpty() || hex.size() % 2 != 0
        || !QRegularExpression(QStringLiteral("^[0-9A-Fa-f]+$")).match(hex).hasMatch())
        die(QStringLiteral("--trailing wants an even number of hex digits"));
    board.setTrailingBytes(QByteArray::fromHex(hex.toLatin1()));
    if (parser.isSet(QStringLiteral("write-result")))
        board.setWriteResult(intOption(parser, QStringLiteral("write-result"), 0, 255));
    board.setDrift(!parser.isSet(QStringLiteral("no-drift")));

    const int vanishMs = parser.isSet(QStringLiteral("vanish-after"))
        ? secondsOption(parser, QStringLiteral("vanish-after"))
        : 0;
    const int returnMs = parser.isSet(QStringLiteral("return-after"))
        ? secondsOption(parser, QStringLiteral("return-after"))
        : 0;
    if (returnMs > 0 && vanishMs == 0)
        die(QStringLiteral("--return-after needs --vanish-after"));

    if (parser.isSet(QStringLiteral("verbose"))) {
        const auto stamp = [] {
            return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
        };
        QObject::connect(&board, &SimBoard::requestReceived, [&](const QByteArray &frame) {
            printLine(stderr,
                      QStringLiteral("%1 %2: %3")
                          .arg(stamp(), describe(frame), QString::fromLatin1(frame.toHex(' '))));
        });
        QObject::connect(
            &board, &SimBoard::configWritten, [&](const LinkFrame::ConfigRecord &, quint8 result) {
                printLine(stderr, QStringLiteral("%1 write result %2").arg(stamp()).arg(result));
            });
    }

    const QString devicePath = parser.value(QStringLiteral("port"));
    QObject::connect(&board, &SimBoard::deviceLost, [&] {
        printLine(stderr, QStringLiteral("tessamo-board: %1 hung up").arg(board.portName()));
        app.exit(1);
    });

    QTimer vanishTimer;
    QTimer returnTimer;
    vanishTimer.setSingleShot(true);
    returnTimer.setSingleShot(true);
    const auto served = [&] {
        printLine(stdout, board.portName());
        if (vanishMs > 0)
            vanishTimer.start(vanishMs);
    };
    QObject::connect(&vanishTimer, &QTimer::timeout, [&] {
        board.vanish();
        if (parser.isSet(QStringLiteral("verbose")))
            printLine(stderr, QStringLiteral("vanished"));
        if (returnMs > 0)
            returnTimer.start(returnMs);
    });
    QObject::connect(&returnTimer, &QTimer::timeout, [&] {
        if (!board.reappear()) {
            printLine(stderr, QStringLiteral("tessamo-board: cannot serve again"));
            app.exit(1);
            return;
        }
        served();
    });

    const bool ok = devicePath.isEmpty() ? board.start() : board.attach(devicePath);
    if (!ok) {
        printLine(stderr,
                  devicePath.isEmpty()
                      ? QStringLiteral("tessamo-board: cannot open a pty")
                      : QStringLiteral("tessamo-board: cannot open %1").arg(devicePath));
        return 1;
    }
    quitOnSignals(app);
    served();
    return app.exec();
}

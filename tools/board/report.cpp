/*
 * Writes single lines to stdout or stderr and flushes each one, so that a reader on a pipe gets it
 * at once. complain() and die() go through printLine(), and logRequests() ties two signals of the
 * board to lambdas that print a time-stamped line.
 */
#include "tools/board/report.h"

#include "board/simboard.h"

#include <QTime>

#include <cstdlib>

namespace {

// The frame must be long enough to hold the command byte and the sub-command.
QString describe(const QByteArray &frame)
{
    const quint8 command = quint8(frame[LinkFrame::CommandAt]);
    const quint16 sub = LinkFrame::subCommandOf(frame);
    if (command == LinkFrame::CommandRead && sub == LinkFrame::SubStatus)
        return QStringLiteral("status request");
    if (command == LinkFrame::CommandRead && sub == LinkFrame::SubConfig)
        return QStringLiteral("config read");
    if (command == LinkFrame::CommandWrite && sub == LinkFrame::SubConfigWrite)
        return QStringLiteral("config write");
    return QStringLiteral("unknown request");
}

QString stamp()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

} // namespace

void printLine(FILE *stream, const QString &line)
{
    std::fprintf(stream, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stream);
}

void complain(const QString &message)
{
    printLine(stderr, QStringLiteral("tessamo-board: ") + message);
}

void die(const QString &message)
{
    complain(message);
    // std::exit() does not unwind the stack: destructors of local objects in the callers do not
    // run.
    std::exit(2);
}

void logRequests(SimBoard &board)
{
    // Without a context object the connection lasts as long as the board does.
    QObject::connect(&board, &SimBoard::requestReceived, [](const QByteArray &frame) {
        printLine(stderr,
                  QStringLiteral("%1 %2: %3")
                      .arg(stamp(), describe(frame), QString::fromLatin1(frame.toHex(' '))));
    });
    QObject::connect(
        &board, &SimBoard::configWritten, [](const ParamTable::ConfigRecord &, quint8 result) {
            printLine(stderr, QStringLiteral("%1 write result %2").arg(stamp()).arg(result));
        });
}

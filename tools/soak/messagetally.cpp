/*
 * Installs a Qt message handler that sorts every message into one tally, created on first use and
 * shared through messages().
 */
#include "tools/soak/messagetally.h"

#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>

namespace soak {

namespace {

void count(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Two numbers and nothing else: "12 345" matches, "12 345 ok" counts as other debug.
    static const QRegularExpression checksums(QStringLiteral("^\\d+ \\d+$"));
    MessageTally &tally = messages();
    if (type == QtDebugMsg) {
        if (message.contains(QLatin1String("no write outstanding")))
            ++tally.droppedResults;
        else if (checksums.match(message).hasMatch())
            ++tally.checksumLines;
        else
            ++tally.otherDebug;
        return;
    }
    // The old count is 0 just for a new text, so repeats are not printed.
    if (tally.others[message]++ == 0)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

MessageTally &messages()
{
    static MessageTally tally;
    return tally;
}

void installMessageTally()
{
    qInstallMessageHandler(count);
}

} // namespace soak

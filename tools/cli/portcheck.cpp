/*
 * Tells boards from other serial devices, finds out which of them open, and words the reason when
 * none can be taken. examinePorts opens each board that is not busy for a moment, while
 * chooseBoard goes by the busy flag of the candidates and opens none itself. Failures are worked
 * out by the link library's functions.
 */
#include "tools/cli/portcheck.h"

#include "tools/cli/options.h"

#include "link/ports/devicepath.h"
#include "link/ports/portsetup.h"

#include <QSerialPort>
#include <QStringList>

namespace Cli {

namespace {

// A board the system lists as busy: its lock file names a live process, so an open would
// only be refused, and who holds it is all there is to say.
OpenFailure heldFailure(const QString &portName)
{
    OpenFailure f = busyFailure(portName);
    findHolders(f);
    return f;
}

} // namespace

// `failure` may be null when only the answer counts, and it is written only when the open fails.
// The diagnosis gets the name as the caller gave it, not the resolved one.
bool tryOpen(const QString &portName, OpenFailure *failure, const QString &udevRule)
{
    QSerialPort port;
    port.setPortName(PortSetup::resolvePortName(portName));
    if (port.open(QIODevice::ReadWrite)) {
        port.close();
        return true;
    }
    if (failure)
        *failure = diagnoseOpenFailure(portName, port.error(), port.errorString(), udevRule);
    return false;
}

QList<PortReport> examinePorts(const QList<PortCandidate> &candidates, const QString &udevRule)
{
    QList<PortReport> reports;
    for (const PortCandidate &c : candidates) {
        PortReport r;
        r.candidate = c;
        r.board = isBoard(c);
        // A busy board is not opened, so `openable` stays false and the failure names its holders.
        // Other devices keep both defaults.
        if (r.board && c.busy)
            r.failure = heldFailure(c.portName);
        else if (r.board)
            r.openable = tryOpen(c.portName, &r.failure, udevRule);
        reports << r;
    }
    return reports;
}

QList<PortCandidate> boardsOf(const QList<PortCandidate> &candidates)
{
    QList<PortCandidate> boards;
    for (const PortCandidate &c : candidates) {
        if (isBoard(c))
            boards << c;
    }
    return boards;
}

QString noBoardText()
{
    return QStringLiteral("no board found (USB %1:%2); tessamo-cli ports lists the serial ports")
        .arg(BoardVendorId, 4, 16, QLatin1Char('0'))
        .arg(BoardProductId, 4, 16, QLatin1Char('0'));
}

BoardChoice chooseBoard(const QList<PortCandidate> &candidates, bool offerAll)
{
    QStringList free;
    QStringList busy;
    for (const PortCandidate &c : boardsOf(candidates))
        (c.busy ? busy : free) << devicePath(c.portName);
    BoardChoice choice;
    // Busy boards do not count here: one free board beside two busy ones is taken without a
    // message.
    if (free.size() == 1) {
        choice.port = free.first();
        return choice;
    }
    if (free.size() > 1) {
        choice.error
            = QStringLiteral("%1 boards found: %2; choose one with --port PATH%3")
                  .arg(free.size())
                  .arg(free.join(QStringLiteral(", ")),
                       offerAll ? QStringLiteral(" or take them all with --all") : QString());
        // Naming a port settles this, so it counts as a usage error; having no free board at all
        // is a link problem.
        choice.exitCode = ExitUsage;
        return choice;
    }
    choice.exitCode = ExitLink;
    if (!busy.isEmpty()) {
        QStringList reasons;
        for (const QString &path : busy)
            reasons << QStringLiteral("%1 is %2").arg(path, describeOpenFailure(heldFailure(path)));
        choice.error = QStringLiteral("no free board: %1").arg(reasons.join(QLatin1Char(' ')));
        return choice;
    }
    choice.error = noBoardText();
    return choice;
}

} // namespace Cli

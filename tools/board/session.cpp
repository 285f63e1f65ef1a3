/*
 * Drives the board through a cycle with two timers: serving() publishes the port name and starts
 * the vanish timer, hangUp() takes the line away and starts the return timer, and comeBack() goes
 * through serving() again. With a delay of 0 the timer concerned is not started and the cycle
 * stops there.
 */
#include "tools/board/session.h"

#include "board/simboard.h"
#include "tools/board/report.h"

#include <QCoreApplication>

BoardSession::BoardSession(SimBoard &board, const BoardOptions &options, QObject *parent)
    : QObject(parent), m_board(board), m_options(options), m_link(options.link)
{
    // Each round starts the timers anew; a repeating one would call hangUp() or comeBack() out of
    // turn.
    m_vanishTimer.setSingleShot(true);
    m_returnTimer.setSingleShot(true);
    connect(&m_vanishTimer, &QTimer::timeout, this, &BoardSession::hangUp);
    connect(&m_returnTimer, &QTimer::timeout, this, &BoardSession::comeBack);
    connect(&m_board, &SimBoard::deviceLost, this, &BoardSession::deviceLost);
}

bool BoardSession::start()
{
    const bool ok = m_options.port.isEmpty() ? m_board.start() : m_board.attach(m_options.port);
    if (!ok) {
        complain(m_options.port.isEmpty() ? QStringLiteral("cannot open a pty")
                                          : QStringLiteral("cannot open %1").arg(m_options.port));
        return false;
    }
    return serving();
}

bool BoardSession::serving()
{
    // The link first: whoever reads the printed path may go looking for it.
    QString error;
    if (!m_link.pointAt(m_board.portName(), &error)) {
        complain(error);
        // A board whose link could not be made is not left serving.
        m_board.vanish();
        return false;
    }
    printLine(stdout, m_board.portName());
    if (m_options.vanishMs > 0)
        m_vanishTimer.start(m_options.vanishMs);
    return true;
}

void BoardSession::hangUp()
{
    // The link goes before the line does, so no one follows it to a dead end.
    m_link.remove();
    m_board.vanish();
    if (m_options.verbose)
        printLine(stderr, QStringLiteral("vanished"));
    if (m_options.returnMs > 0)
        m_returnTimer.start(m_options.returnMs);
}

void BoardSession::comeBack()
{
    if (!m_board.reappear()) {
        complain(QStringLiteral("cannot serve again"));
        // A timer brought us here, so the event loop is running and exit() can end it; start()
        // reports its failure by its result instead.
        QCoreApplication::exit(1);
        return;
    }
    if (!serving())
        QCoreApplication::exit(1);
}

void BoardSession::deviceLost()
{
    complain(QStringLiteral("%1 hung up").arg(m_board.portName()));
    m_link.remove();
    QCoreApplication::exit(1);
}

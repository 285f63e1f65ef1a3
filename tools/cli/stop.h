#pragma once

// A request to stop, from SIGINT or SIGTERM or from a caller in the same process. The
// signals come through the link's stop signals: counted in the handler, which every wait of
// the program checks (a blocking read of a user's file included, so no stop waits for the
// event loop), and handed to the event loop, where the `urgent` signal cancels the exchange
// under way.
//
// A command may opt in to letting the work under way finish: then the first request only
// marks the stop (the command ends at its next safe point), and a second one is urgent.

#include <QObject>

namespace Cli {

class StopRequest : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // A request came: the command ends at its next safe point.
    bool isRequested() const;
    // The work under way is to end now.
    bool isUrgent() const;
    // For a command that finishes what it has begun (boards in progress) before stopping.
    void letWorkFinish(bool finish);

public slots:
    void request();

signals:
    void requested();
    void urgent();

private:
    friend bool installStopSignals(StopRequest *stop);
    int count() const;
    void announce();

    int m_calls = 0; // requests by call
    bool m_bySignals = false; // the signals' requests count too
    int m_announced = 0; // requests signalled so far
    bool m_letFinish = false;
};

// SIGINT and SIGTERM are caught from here on and counted (and unblocked, should the
// starter have blocked them): main() does this right after the standard streams, before
// any library is set up, so that no stop sent right after the start kills the program.
bool catchStopSignals();
// SIGINT and SIGTERM request a stop of `stop`, without restarting the call they interrupt;
// those caught before count too. Once per process.
bool installStopSignals(StopRequest *stop);

} // namespace Cli

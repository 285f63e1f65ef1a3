#pragma once

// A request to stop, from SIGINT or SIGTERM or from a caller in the same process. Signals
// arrive through a socketpair that a notifier watches, so the handler itself only writes a
// byte and everything else happens in the event loop.

#include <QObject>

namespace Cli {

class StopRequest : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    bool isRequested() const { return m_requested; }

public slots:
    void request();

signals:
    void requested();

private:
    bool m_requested = false;
};

// SIGINT and SIGTERM call stop->request() from the event loop. Once per process.
bool installStopSignals(StopRequest *stop);

} // namespace Cli

#pragma once

// One board's port: requests out one at a time through the link's asynchronous exchange,
// never blocking the event loop. A port that cannot be opened or fails is reported and
// closed; the next poll tries again.

#include "link/exchange/boardlink.h"
#include "link/exchange/exchange.h"
#include "link/wire/linkframe.h"

#include <QObject>

#include <memory>

namespace Bridge {

class PortPoller : public QObject
{
    Q_OBJECT
public:
    enum class Outcome { Answer, NoAnswer, PortError };

    explicit PortPoller(QObject *parent = nullptr);
    ~PortPoller() override;

    // The device to serve; a different one than before closes the old.
    void setDevice(const QString &devicePath);
    QString device() const { return m_device; }

    // Asks for the configuration first while `wantConfig`, then the status. Ignored while
    // a poll is under way.
    void poll(bool wantConfig);
    bool busy() const { return m_step != Step::Idle; }
    bool isOpen() const { return m_link.isOpen(); }
    void close();

signals:
    void configRead(const ParamTable::ConfigRecord &config);
    // The end of one poll: the status with Answer, else what went wrong.
    void finished(Outcome outcome, const LinkFrame::StatusRecord &status, const QString &problem);

private:
    enum class Step { Idle, Config, Status };
    bool ensureOpen(QString *problem);
    void send(Step step);
    void onExchanged(const ExchangeResult &result);
    void onLost(const QString &problem);
    void finish(Outcome outcome, const LinkFrame::StatusRecord &status, const QString &problem);

    BoardLink m_link;
    QString m_device;
    Step m_step = Step::Idle;
};

} // namespace Bridge

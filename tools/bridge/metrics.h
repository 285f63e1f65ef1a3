#pragma once

// The Prometheus series, served by prometheus-cpp's pull exposer. A board's value series
// exist only while it is available; its up series and its poll counters stay.

#include "link/wire/linkframe.h"
#include "tools/bridge/alarms.h"
#include "tools/bridge/bank.h"

#include <QString>

#include <memory>

namespace prometheus {
class Exposer;
class Registry;
class Gauge;
class Counter;
template<typename T>
class Family;
} // namespace prometheus

namespace Bridge {

class Metrics
{
public:
    Metrics();
    ~Metrics();

    // "[ADDRESS:]PORT", loopback without an address. False with `error` set when it
    // cannot be bound.
    bool listen(const QString &where, QString *error);
    // Whether the text is one listen() could take.
    static bool validAddress(const QString &where);
    // Whether the address is an IPv6 one, and whether the web server underneath can serve
    // such (Debian's civetweb is built without IPv6).
    static bool isIpv6(const QString &where);
    static bool servesIpv6();

    void setUp(const QString &board, bool up);
    void setValues(const QString &board, const LinkFrame::StatusRecord &status,
                   const AlarmTracker &alarms);
    void removeValues(const QString &board);
    enum class Poll { Answer, NoAnswer, PortError };
    void countPoll(const QString &board, Poll outcome);
    void setBrokerConnected(bool connected);

    // The board's configured limits (and the bridge's spread limit), from the configuration
    // read at the start of each link; they go with the board's values.
    void setLimits(const QString &board, const ParamTable::ConfigRecord &config, int maxSpreadMv);
    // The alarms that name a cell, one series per present cell and kind.
    void setCellAlarms(const QString &board, const LinkFrame::StatusRecord &status,
                       const AlarmTracker &alarms);

    // A bank's series: the counts always, the figures while the bank has them; an extreme
    // carries the pack and cell it is on.
    void setBank(const QString &bank, const BankFigures &figures);

private:
    void removeLimitsAndCellAlarms(const std::string &board);

    std::shared_ptr<prometheus::Registry> m_registry;
    std::unique_ptr<prometheus::Exposer> m_exposer;
    struct Families;
    std::unique_ptr<Families> m_f;
};

} // namespace Bridge

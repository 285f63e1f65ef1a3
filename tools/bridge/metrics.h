#pragma once

// The Prometheus series, served by prometheus-cpp's pull exposer. A board's value series
// exist only while it is available; its up series and its poll counters stay.

#include "link/wire/linkframe.h"
#include "tools/bridge/alarms.h"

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

private:
    std::shared_ptr<prometheus::Registry> m_registry;
    std::unique_ptr<prometheus::Exposer> m_exposer;
    struct Families;
    std::unique_ptr<Families> m_f;
};

} // namespace Bridge

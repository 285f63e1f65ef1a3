#include "tools/bridge/metrics.h"

#include "tools/bridge/quantities.h"

#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <QRegularExpression>

#include <stdexcept>
#include <utility>
#include <vector>

namespace Bridge {

using prometheus::Counter;
using prometheus::Family;
using prometheus::Gauge;

struct Metrics::Families
{
    Family<Gauge> *up = nullptr;
    Family<Gauge> *cell = nullptr;
    Family<Gauge> *alarm = nullptr;
    Family<Counter> *polls = nullptr;
    Family<Gauge> *broker = nullptr;
    std::vector<std::pair<const PublishedValue *, Family<Gauge> *>> values;
};

Metrics::Metrics()
    : m_registry(std::make_shared<prometheus::Registry>()), m_f(std::make_unique<Families>())
{
    auto &r = *m_registry;
    m_f->up = &prometheus::BuildGauge()
                   .Name("tessamo_up")
                   .Help("1 while the board answers, 0 while it is unavailable")
                   .Register(r);
    for (const PublishedValue &q : boardValues()) {
        m_f->values.emplace_back(&q,
                                 &prometheus::BuildGauge().Name(q.metric).Help(q.help).Register(r));
    }
    m_f->cell
        = &prometheus::BuildGauge().Name(cellValue().metric).Help(cellValue().help).Register(r);
    m_f->alarm = &prometheus::BuildGauge()
                      .Name("tessamo_alarm")
                      .Help("1 while an alarm of this kind is active on the board")
                      .Register(r);
    m_f->polls = &prometheus::BuildCounter()
                      .Name("tessamo_polls_total")
                      .Help("Status polls by outcome: answer, no_answer, port_error")
                      .Register(r);
    m_f->broker = &prometheus::BuildGauge()
                       .Name("tessamo_bridge_broker_connected")
                       .Help("1 while the bridge is connected to its MQTT broker")
                       .Register(r);
}

Metrics::~Metrics() = default;

namespace {

const QRegularExpression &addressPattern()
{
    static const QRegularExpression re(QStringLiteral("^(?:(.+):)?(\\d{1,5})$"));
    return re;
}

} // namespace

bool Metrics::validAddress(const QString &where)
{
    const auto m = addressPattern().match(where);
    if (!m.hasMatch())
        return false;
    const int port = m.captured(2).toInt();
    return port > 0 && port < 65536;
}

bool Metrics::listen(const QString &where, QString *error)
{
    const auto m = addressPattern().match(where);
    const QString host = m.captured(1).isEmpty() ? QStringLiteral("127.0.0.1") : m.captured(1);
    const QString bind = host + QLatin1Char(':') + m.captured(2);
    try {
        m_exposer = std::make_unique<prometheus::Exposer>(bind.toStdString(), 2);
    } catch (const std::exception &e) {
        *error = QStringLiteral("cannot serve metrics on %1: %2")
                     .arg(bind, QString::fromLocal8Bit(e.what()));
        return false;
    }
    m_exposer->RegisterCollectable(m_registry);
    return true;
}

void Metrics::setUp(const QString &board, bool up)
{
    const std::string b = board.toStdString();
    m_f->up->Add({{"board", b}}).Set(up ? 1 : 0);
    // Every outcome from the start, so that a rate over the first failure is not lost.
    for (const char *outcome : {"answer", "no_answer", "port_error"})
        m_f->polls->Add({{"board", b}, {"outcome", outcome}});
}

void Metrics::setValues(const QString &board, const LinkFrame::StatusRecord &status,
                        const AlarmTracker &alarms)
{
    const std::string b = board.toStdString();
    for (const auto &[q, family] : m_f->values) {
        const std::optional<double> value = valueIn(*q, status);
        if (!value) {
            if (family->Has({{"board", b}}))
                family->Remove(&family->Add({{"board", b}}));
            continue;
        }
        family->Add({{"board", b}}).Set(*value * q->metricPerUnit);
    }
    const int cells = StatusTable::carriedCells(status);
    const PublishedValue &cell = cellValue();
    const StatusTable::Field field = *cell.field;
    for (int i = 0; i < LinkFrame::MaxCells; ++i) {
        const prometheus::Labels labels {{"board", b}, {"cell", std::to_string(i + 1)}};
        if (i < cells)
            m_f->cell->Add(labels).Set(
                StatusTable::loggedNumber(field, StatusTable::wireValue(status, field, i))
                * stateToUnit(cell) * cell.metricPerUnit);
        else if (m_f->cell->Has(labels))
            m_f->cell->Remove(&m_f->cell->Add(labels));
    }
    for (const AlarmKindInfo &k : alarmKinds())
        m_f->alarm->Add({{"board", b}, {"kind", k.key}}).Set(alarms.isActive(k.kind) ? 1 : 0);
}

void Metrics::removeValues(const QString &board)
{
    const std::string b = board.toStdString();
    const auto drop = [](Family<Gauge> *family, const prometheus::Labels &labels) {
        if (family->Has(labels))
            family->Remove(&family->Add(labels));
    };
    for (const auto &entry : m_f->values)
        drop(entry.second, {{"board", b}});
    for (int i = 0; i < LinkFrame::MaxCells; ++i)
        drop(m_f->cell, {{"board", b}, {"cell", std::to_string(i + 1)}});
    for (const AlarmKindInfo &k : alarmKinds())
        drop(m_f->alarm, {{"board", b}, {"kind", k.key}});
}

void Metrics::countPoll(const QString &board, Poll outcome)
{
    const char *name = outcome == Poll::Answer ? "answer"
        : outcome == Poll::NoAnswer            ? "no_answer"
                                               : "port_error";
    auto &counter = m_f->polls->Add({{"board", board.toStdString()}, {"outcome", name}});
    counter.Increment();
}

void Metrics::setBrokerConnected(bool connected)
{
    m_f->broker->Add({}).Set(connected ? 1 : 0);
}

} // namespace Bridge

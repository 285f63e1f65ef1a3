/*
 * Keeps the Prometheus series of boards, banks and the bridge, and serves them over HTTP. The
 * constructor registers each metric family once; the setters then add, update or remove the
 * labelled series in them, and listen() hands the registry to a web server that reads it at each
 * scrape. A figure that no longer exists is removed, not left at its last number, so a scrape does
 * not show old data as current. Several vectors of families are matched by index with the tables
 * they were built from, so the order of both must agree.
 */
#include "tools/bridge/metrics.h"

#include "tools/bridge/bank.h"
#include "tools/bridge/quantities.h"

#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <civetweb.h>

#include <QRegularExpression>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Bridge {

using prometheus::Counter;
using prometheus::Family;
using prometheus::Gauge;

// Pointers to the families, which the registry owns; they are valid only while the registry lives.
struct Metrics::Families
{
    Family<Gauge> *up = nullptr;
    Family<Gauge> *cell = nullptr;
    Family<Gauge> *alarm = nullptr;
    Family<Counter> *polls = nullptr;
    Family<Gauge> *broker = nullptr;
    // Points at the rows of boardValues(), so these must stay in place as long as this object
    // does.
    std::vector<std::pair<const PublishedValue *, Family<Gauge> *>> values;
    Family<Gauge> *cellAlarm = nullptr;
    // One longer than limitSeries(): the bridge's spread limit comes last.
    std::vector<Family<Gauge> *> limits; // in the order of limitSeries()
    Family<Gauge> *bankPacks = nullptr;
    Family<Gauge> *bankComplete = nullptr;
    std::vector<Family<Gauge> *> bank; // in the order of bankValues()
    // The labels each bank's series carry now, by bank and quantity: where an extreme is
    // moves, and its old series goes.
    std::map<std::pair<std::string, size_t>, prometheus::Labels> bankLabels;
};

namespace {

// A limit as a series: its configuration field and the status field whose wire unit it
// travels in (after the halving of the current fields is undone), for the base unit.
struct LimitSeries
{
    ParamTable::Field parameter;
    StatusTable::Field unitOf;
    const char *metric;
    const char *help;
};

// A row's position is its index into Families::limits, so setLimits() depends on this order.
const std::vector<LimitSeries> &limitSeries()
{
    using P = ParamTable::Field;
    using S = StatusTable::Field;
    static const std::vector<LimitSeries> rows {
        {P::OverVoltage, S::CellVoltage, "tessamo_cell_over_voltage_limit_volts",
         "The board's over-voltage limit for a cell"},
        {P::UnderVoltage, S::CellVoltage, "tessamo_cell_under_voltage_limit_volts",
         "The board's under-voltage cut-off for a cell"},
        {P::TempUpper, S::Temperature, "tessamo_temperature_upper_limit_celsius",
         "The board's upper temperature limit"},
        {P::TempLower, S::Temperature, "tessamo_temperature_lower_limit_celsius",
         "The board's lower temperature limit"},
        {P::ChargeMax, S::Current, "tessamo_charge_current_limit_amperes",
         "The board's charge current limit"},
        {P::DischargeMax, S::Current, "tessamo_discharge_current_limit_amperes",
         "The board's discharge current limit, as a positive current"},
    };
    return rows;
}

// The bridge's own spread limit goes with the board's.
constexpr const char *SpreadLimitMetric = "tessamo_cell_voltage_spread_limit_volts";

// Brings a configured limit to the base unit by way of the status field's wire unit. For a halved
// parameter, wire 500 is first doubled to 1000; at a status scale of 0.01 that makes 10. Other
// parameters skip the doubling.
double limitValue(const LimitSeries &l, const ParamTable::ConfigRecord &config)
{
    const int wire = ParamTable::wireValue(config, l.parameter);
    const int statusWire
        = ParamTable::parameter(l.parameter).scale == ParamTable::Scale::Halves ? wire * 2 : wire;
    return statusWire * StatusTable::scale(l.unitOf);
}

} // namespace

// Only the families are made here. Series appear with the first Add() for their labels, so boards
// and banks need not be known yet.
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
    m_f->cellAlarm = &prometheus::BuildGauge()
                          .Name("tessamo_cell_alarm")
                          .Help("1 while an alarm of this kind is active on this cell")
                          .Register(r);
    for (const LimitSeries &l : limitSeries())
        m_f->limits.push_back(&prometheus::BuildGauge().Name(l.metric).Help(l.help).Register(r));
    // Has to be pushed after the rows above, because setLimits() finds it with back().
    m_f->limits.push_back(&prometheus::BuildGauge()
                               .Name(SpreadLimitMetric)
                               .Help("The bridge's cell spread alarm threshold")
                               .Register(r));
    m_f->bankPacks = &prometheus::BuildGauge()
                          .Name("tessamo_bank_packs")
                          .Help("Packs the bank is made of")
                          .Register(r);
    m_f->bankComplete = &prometheus::BuildGauge()
                             .Name("tessamo_bank_complete")
                             .Help("1 while every pack of the bank answers, else 0")
                             .Register(r);
    // Pushed in the order of bankValues(), which setBank() relies on when it picks a family by row
    // number.
    for (const BankValue &b : bankValues())
        m_f->bank.push_back(&prometheus::BuildGauge().Name(b.q.metric).Help(b.q.help).Register(r));
}

// Defined here because the unique_ptr needs the complete Families to delete it.
Metrics::~Metrics() = default;

namespace {

constexpr int ServerThreads = 12;
constexpr int RequestTimeoutMs = 2000;

// The host part is greedy, so the last colon separates the port: "::1:9100" gives "::1" and
// "9100". A bare "9100" leaves the host empty.
const QRegularExpression &addressPattern()
{
    static const QRegularExpression re(QStringLiteral("^(?:(.+):)?(\\d{1,5})$"));
    return re;
}

} // namespace

// Checks the form and the port only; whether the host exists shows in listen().
bool Metrics::validAddress(const QString &where)
{
    const auto m = addressPattern().match(where);
    if (!m.hasMatch())
        return false;
    const int port = m.captured(2).toInt();
    // Five digits can still spell 0 or 99999, which are no usable ports.
    return port > 0 && port < 65536;
}

// Asks the linked civetweb library, since IPv6 is a build option there.
bool Metrics::servesIpv6()
{
    return mg_check_feature(MG_FEATURES_IPV6) != 0;
}

// A host name or an IPv4 address holds no colon, so one in the host part means IPv6. Text that
// does not match gives an empty capture and thus false.
bool Metrics::isIpv6(const QString &where)
{
    return addressPattern().match(where).captured(1).contains(QLatin1Char(':'));
}

bool Metrics::listen(const QString &where, QString *error)
{
    const auto m = addressPattern().match(where);
    // Without a host the metrics are served on loopback only; other machines need an address given
    // explicitly.
    QString host = m.captured(1).isEmpty() ? QStringLiteral("127.0.0.1") : m.captured(1);
    // Brackets set the address apart from the port; a host that already has them is left as it is.
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const QString bind = host + QLatin1Char(':') + m.captured(2);
    // A client that connects and sends nothing, or half a request, holds a worker until the
    // request times out: enough workers for a few of them, and a short time-out, so that
    // Prometheus still gets its scrape.
    const std::vector<std::string> options {"listening_ports",    bind.toStdString(),
                                            "num_threads",        std::to_string(ServerThreads),
                                            "request_timeout_ms", std::to_string(RequestTimeoutMs)};
    // The exposer opens the port in its constructor and reports failure, such as a port in use, by
    // throwing. m_exposer is then left as it was.
    try {
        m_exposer = std::make_unique<prometheus::Exposer>(options);
    } catch (const std::exception &e) {
        *error = QStringLiteral("cannot serve metrics on %1: %2")
                     .arg(bind, QString::fromLocal8Bit(e.what()));
        return false;
    }
    // The exposer keeps only a weak pointer, so it is m_registry that keeps the series alive.
    m_exposer->RegisterCollectable(m_registry);
    return true;
}

// May be called again at each change: Add() returns the existing series for known labels, so the
// poll counters keep their counts.
void Metrics::setUp(const QString &board, bool up)
{
    const std::string b = board.toStdString();
    m_f->up->Add({{"board", b}}).Set(up ? 1 : 0);
    // Every outcome from the start, so that a rate over the first failure is not lost.
    for (const char *outcome : {"answer", "no_answer", "port_error"})
        m_f->polls->Add({{"board", b}, {"outcome", outcome}});
}

// Brings the board's values, cells and alarm kinds in line with one answer, removing what this
// answer does not carry.
void Metrics::setValues(const QString &board, const LinkFrame::StatusRecord &status,
                        const AlarmTracker &alarms)
{
    const std::string b = board.toStdString();
    for (const auto &[q, family] : m_f->values) {
        const std::optional<double> value = valueIn(*q, status);
        if (!value) {
            // Remove() needs the series' pointer, and Add() is the way to get it; without Has()
            // first, a series would be created just to be removed.
            if (family->Has({{"board", b}}))
                family->Remove(&family->Add({{"board", b}}));
            continue;
        }
        // The value is in the unit of its entity; the factor takes it to the base unit of the
        // metric.
        family->Add({{"board", b}}).Set(*value * q->metricPerUnit);
    }
    const int cells = StatusTable::carriedCells(status);
    const PublishedValue &cell = cellValue();
    // Dereferenced without a check, so the cell value must be one that has a status field.
    const StatusTable::Field field = *cell.field;
    // Goes past the carried cells so that a count falling from 4 to 3 removes the series of cell
    // 4.
    for (int i = 0; i < LinkFrame::MaxCells; ++i) {
        const prometheus::Labels labels {{"board", b}, {"cell", std::to_string(i + 1)}};
        if (i < cells)
            m_f->cell->Add(labels).Set(
                StatusTable::loggedNumber(field, StatusTable::wireValue(status, field, i))
                * stateToUnit(cell) * cell.metricPerUnit);
        else if (m_f->cell->Has(labels))
            m_f->cell->Remove(&m_f->cell->Add(labels));
    }
    // Sets each kind to 0 or 1, so an inactive alarm reads 0 and is not absent.
    for (const AlarmKindInfo &k : alarmKinds())
        m_f->alarm->Add({{"board", b}, {"kind", k.key}}).Set(alarms.isActive(k.kind) ? 1 : 0);
}

// Leaves the up gauge and the poll counters in place: a board without values must still be able to
// show 0 and go on counting failures.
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
    removeLimitsAndCellAlarms(b);
}

// The names must be the ones setUp() creates, or the outcome would start a series of its own.
void Metrics::countPoll(const QString &board, Poll outcome)
{
    const char *name = outcome == Poll::Answer ? "answer"
        : outcome == Poll::NoAnswer            ? "no_answer"
                                               : "port_error";
    auto &counter = m_f->polls->Add({{"board", board.toStdString()}, {"outcome", name}});
    counter.Increment();
}

// No labels, so there is a single series, which first appears with the first call.
void Metrics::setBrokerConnected(bool connected)
{
    m_f->broker->Add({}).Set(connected ? 1 : 0);
}

void Metrics::setLimits(const QString &board, const ParamTable::ConfigRecord &config,
                        int maxSpreadMv)
{
    const prometheus::Labels labels {{"board", board.toStdString()}};
    const std::vector<LimitSeries> &rows = limitSeries();
    // Covers the board's own limits only; the extra last family is set below.
    for (size_t i = 0; i < rows.size(); ++i)
        m_f->limits[i]->Add(labels).Set(limitValue(rows[i], config));
    // Millivolts go through the scale of the cell voltage field: at 0.001, a spread of 50 becomes
    // 0.05 V.
    m_f->limits.back()->Add(labels).Set(maxSpreadMv
                                        * StatusTable::scale(StatusTable::Field::CellVoltage));
}

void Metrics::setCellAlarms(const QString &board, const LinkFrame::StatusRecord &status,
                            const AlarmTracker &alarms)
{
    const std::string b = board.toStdString();
    const int cells = StatusTable::carriedCells(status);
    for (const AlarmKindInfo &k : alarmKinds()) {
        // Kinds that belong to the whole board are covered by the alarm series in setValues().
        if (!k.perCell)
            continue;
        for (int i = 0; i < LinkFrame::MaxCells; ++i) {
            const prometheus::Labels labels {
                {"board", b}, {"cell", std::to_string(i + 1)}, {"kind", k.key}};
            // isActive() takes the cell number from 1, like the label. Carried cells get an
            // explicit 0 or 1; series beyond them are removed.
            if (i < cells)
                m_f->cellAlarm->Add(labels).Set(alarms.isActive(k.kind, i + 1) ? 1 : 0);
            else if (m_f->cellAlarm->Has(labels))
                m_f->cellAlarm->Remove(&m_f->cellAlarm->Add(labels));
        }
    }
}

void Metrics::removeLimitsAndCellAlarms(const std::string &board)
{
    const prometheus::Labels labels {{"board", board}};
    for (Family<Gauge> *family : m_f->limits) {
        if (family->Has(labels))
            family->Remove(&family->Add(labels));
    }
    // Goes through all kinds, not only those per cell; Has() passes over the ones that never had a
    // series.
    for (const AlarmKindInfo &k : alarmKinds()) {
        for (int i = 0; i < LinkFrame::MaxCells; ++i) {
            const prometheus::Labels cell {
                {"board", board}, {"cell", std::to_string(i + 1)}, {"kind", k.key}};
            if (m_f->cellAlarm->Has(cell))
                m_f->cellAlarm->Remove(&m_f->cellAlarm->Add(cell));
        }
    }
}

// The pack count and the complete flag are set in any case, so a bank with no pack available still
// shows 0 for complete while its figures go.
void Metrics::setBank(const QString &bank, const BankFigures &figures)
{
    const std::string name = bank.toStdString();
    m_f->bankPacks->Add({{"bank", name}}).Set(figures.packs);
    m_f->bankComplete->Add({{"bank", name}}).Set(figures.complete() ? 1 : 0);
    const QList<BankValue> &rows = bankValues();
    for (int i = 0; i < rows.size(); ++i) {
        const BankValue &b = rows[i];
        Family<Gauge> *family = m_f->bank[size_t(i)];
        const std::optional<BankReading> r = bankReading(b, figures);
        // Labels are a series' identity, so a new pack or cell for an extreme means another series
        // and not an update.
        prometheus::Labels labels {{"bank", name}};
        if (r && b.boardKey)
            labels.emplace("board", r->board.toStdString());
        if (r && b.cellKey)
            labels.emplace("cell", std::to_string(r->cell));
        const auto key = std::make_pair(name, size_t(i));
        const auto had = m_f->bankLabels.find(key);
        // If the lowest cell moves from pack a, cell 3 to pack b, cell 1, the labels differ and
        // the old series goes; otherwise both would be scraped as the minimum. With the place
        // unchanged nothing is removed. Without a reading the old series goes and none follows.
        if (had != m_f->bankLabels.end() && (!r || had->second != labels)) {
            if (family->Has(had->second))
                family->Remove(&family->Add(had->second));
            // Comes last because the removal above still reads the labels through `had`.
            m_f->bankLabels.erase(had);
        }
        if (!r)
            continue;
        family->Add(labels).Set(r->value * stateToUnit(b.q) * b.q.metricPerUnit);
        // Remembered for the next call, which could not otherwise tell which series to remove.
        m_f->bankLabels[key] = labels;
    }
}

} // namespace Bridge

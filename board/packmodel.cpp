/*
 * Simulates a battery pack as a loop of discharge, rest, charge and rest. advance() applies the
 * present current to the time that passed, updates charge and temperature, changes the phase if a
 * limit is reached, and then picks the current and converter noise for the next step. status()
 * turns that state into a record without changing it, so repeated calls give the same figures. The
 * random draws come from one seeded generator, so the same seed, configuration and sequence of
 * calls give the same readings.
 */
#include "board/packmodel.h"

#include "link/wire/paramtable.h"

#include <algorithm>
#include <cmath>

namespace {

// One point of a curve. The points of a curve must rise in state of charge with no two equal,
// because openCircuitMv() divides by the distance between neighbours.
struct CurvePoint
{
    double stateOfCharge;
    int mv;
};

// Resting cell voltages by state of charge: ternary lithium rises steadily; lithium iron
// phosphate sits on a flat plateau and only bends at either end.
constexpr std::array<CurvePoint, 12> ternaryCurve = {{{0.00, 3000},
                                                      {0.05, 3300},
                                                      {0.10, 3450},
                                                      {0.20, 3560},
                                                      {0.30, 3630},
                                                      {0.40, 3680},
                                                      {0.50, 3730},
                                                      {0.60, 3790},
                                                      {0.70, 3870},
                                                      {0.80, 3960},
                                                      {0.90, 4070},
                                                      {1.00, 4180}}};
constexpr std::array<CurvePoint, 12> phosphateCurve = {{{0.00, 2800},
                                                        {0.05, 3050},
                                                        {0.10, 3180},
                                                        {0.20, 3240},
                                                        {0.30, 3270},
                                                        {0.40, 3290},
                                                        {0.50, 3300},
                                                        {0.60, 3310},
                                                        {0.70, 3320},
                                                        {0.80, 3335},
                                                        {0.90, 3350},
                                                        {1.00, 3450}}};

// No two cells of a pack are alike: each sits a little off the pack's state of charge and
// has its own internal resistance (in ohms for a 9.6 Ah cell; larger cells have less).
constexpr std::array<double, LinkFrame::MaxCells> cellChargeOffset
    = {0.006, -0.003, 0.002, -0.007, 0.004, -0.001};
// Milliamperes times ohms give millivolts: at 1250 mA the first cell of the reference pack sags by
// 30 mV.
constexpr std::array<double, LinkFrame::MaxCells> cellResistanceOhm
    = {0.024, 0.026, 0.023, 0.025, 0.024, 0.027};
constexpr int noiseMv = 2; // the board's converter, either way
constexpr int switchDropAtRestMv = 12; // across the protection switches, at no current
constexpr double switchResistanceOhm = 0.008; // sized with the cells, like them

constexpr double health = 0.96; // actual capacity against the design capacity
// Keeps the actual capacity above zero, since the model divides by it.
constexpr double smallestPackMah = 100;
constexpr double lightestLoadC = 0.05;
constexpr double heaviestLoadC = 0.30;
constexpr double chargeC = 0.30;
constexpr double taperFrom = 0.85; // the charger's constant current ends here
constexpr double rippleShare = 0.01;
constexpr qint64 shortestLoadMs = 15000;
constexpr qint64 longestLoadMs = 60000;
// Self-heating at 1 C and how quickly the pack settles towards it.
constexpr double riseAtOneCDegC = 60.0;
constexpr double thermalTimeS = 600.0;

double actualCapacityMah(const ParamTable::ConfigRecord &config)
{
    // The record counts in steps of 2 mAh: a stored 5000 is 10000 mAh by design and 9600 mAh at
    // this health.
    return std::max(config.designCapacity2mAh * 2.0 * health, smallestPackMah);
}

// The board reports mA in 16 bits; a limit of 0 would stop the pack altogether.
double limitMa(quint16 limit2mA)
{
    // Even with 1 % of ripple on top, 32000 mA becomes 32320 and still fits the signed 16-bit
    // field.
    return std::clamp(limit2mA * 2.0, 100.0, 32000.0);
}

} // namespace

PackModel::PackModel(const ParamTable::ConfigRecord &config, quint32 seed)
    : m_config(config), m_random(seed)
{
    m_actualMah = actualCapacityMah(config);
    m_remainingMah = startStateOfCharge / 100.0 * m_actualMah;
    // The starting load is scaled to the pack: 4800 mAh start at 625 mA, half of the reference
    // load, unless the discharge limit is lower.
    m_loadMa = std::min(double(startLoadMa) * m_actualMah / referenceMah,
                        limitMa(config.dischargeMax2mA));
    m_currentMa = -int(std::lround(m_loadMa));
    m_loadMs = longestLoadMs;
    // The noise is drawn here too, so status() has complete figures before the first advance().
    sampleCells();
}

void PackModel::setConfig(const ParamTable::ConfigRecord &config)
{
    // The fraction must be taken before the capacity changes: 6240 of 9600 mAh is 65 %, which
    // becomes 3120 mAh in a pack of 4800. The phase and the time spent in it carry on.
    const double stateOfCharge = m_remainingMah / m_actualMah;
    m_config = config;
    m_actualMah = actualCapacityMah(config);
    m_remainingMah = stateOfCharge * m_actualMah;
    m_loadMs = 0; // the load may be over the new limits
    chooseCurrent();
    sampleCells();
}

ParamTable::ConfigRecord PackModel::config() const
{
    return m_config;
}

// The whole span runs at one current and can end one phase at most, so a long stretch of time
// should be passed in small steps.
void PackModel::advance(qint64 ms)
{
    if (ms <= 0)
        return;
    const double hours = ms / 3600000.0;
    // For example, 2000 ms at -1250 mA take about 0.69 mAh out of the pack.
    m_remainingMah = std::clamp(m_remainingMah + m_currentMa * hours, 0.0, m_actualMah);

    // Heating grows with the square of the rate, in charge and discharge alike: at 0.30 C the pack
    // heads for 25 + 60 * 0.09 = 30.4 degC. The exponential share stays below 1, so even a long
    // step does not overshoot that temperature.
    const double cRate = m_currentMa / cRateMa();
    const double settled = ambientDegC + riseAtOneCDegC * cRate * cRate;
    m_temperatureDegC
        += (settled - m_temperatureDegC) * (1.0 - std::exp(-ms / 1000.0 / thermalTimeS));

    m_phaseMs += ms;
    m_loadMs -= ms;
    const double stateOfCharge = m_remainingMah / m_actualMah;
    switch (m_phase) {
    case Phase::Discharge:
        // At the heaviest load, 0.30 C, twenty minutes take about 10 % of the capacity. Advanced
        // in small steps, a pack starting at 65 % therefore reaches the time limit long before it
        // is empty enough.
        if (stateOfCharge <= emptyEnough || m_phaseMs >= longestPhaseMs)
            enter(Phase::RestAfterDischarge);
        break;
    case Phase::RestAfterDischarge:
        if (m_phaseMs >= restMs)
            enter(Phase::Charge);
        break;
    case Phase::Charge:
        if (stateOfCharge >= fullEnough || m_phaseMs >= longestPhaseMs)
            enter(Phase::RestAfterCharge);
        break;
    case Phase::RestAfterCharge:
        if (m_phaseMs >= restMs)
            enter(Phase::Discharge);
        break;
    }
    // Comes after the phase switch, so a rest that has just begun reads 0 mA at once.
    chooseCurrent();
    sampleCells();
}

LinkFrame::StatusRecord PackModel::status() const
{
    LinkFrame::StatusRecord record;
    // The stored count may be 0 or more than the arrays hold, so it is brought into range before
    // it is used as a bound.
    const int cells = std::clamp<int>(m_config.cellCount, 1, LinkFrame::MaxCells);
    record.cellCount = quint8(cells);
    const double stateOfCharge = m_remainingMah / m_actualMah;
    // Resistance goes against size: a pack of 4800 mAh gets twice the reference resistances, so
    // the same C rate causes the same drop.
    const double scale = referenceMah / m_actualMah;
    int total = 0;
    for (int i = 0; i < cells; ++i) {
        const size_t cell = size_t(i);
        const double own = std::clamp(stateOfCharge + cellChargeOffset[cell], 0.0, 1.0);
        // The current is negative in discharge, so the same term lowers the voltage under load and
        // raises it while charging.
        const double mv = openCircuitMv(m_config.batteryType, own)
            + m_currentMa * cellResistanceOhm[cell] * scale + m_noiseMv[cell];
        record.cellMv[cell] = quint16(std::lround(mv));
        // Adds the rounded cells, so the reported total matches the reported voltages.
        total += record.cellMv[cell];
    }
    record.totalMv = quint16(std::clamp(total, 0, 0xFFFF));
    // In the reference pack at 1250 mA this is 12 + 10 = 22 mV.
    const long drop
        = switchDropAtRestMv + std::lround(std::abs(m_currentMa) * switchResistanceOhm * scale);
    record.packMv = quint16(std::clamp<long>(total - drop, 0, 0xFFFF));
    record.currentMa = qint16(m_currentMa);
    record.actualCapacityMah = quint16(std::lround(m_actualMah));
    record.remainingCapacityMah = quint16(std::lround(m_remainingMah));
    record.cycleCount = m_config.cycleCount;
    record.stateOfCharge = quint16(std::lround(100.0 * stateOfCharge));
    record.temperatureDeci = qint16(std::lround(m_temperatureDegC * 10.0));
    return record;
}

PackModel::Phase PackModel::phase() const
{
    return m_phase;
}

int PackModel::openCircuitMv(quint8 batteryType, double stateOfCharge)
{
    const bool phosphate
        = ParamTable::batteryTypeOf(batteryType) == ParamTable::BatteryType::IronPhosphate;
    const auto &curve = phosphate ? phosphateCurve : ternaryCurve;
    const double soc = std::clamp(stateOfCharge, 0.0, 1.0);
    // The search leaves out the first and the last point, so there is a neighbour on both sides
    // even at 0 and 1. For ternary cells at 0.65 it finds 0.60 and 0.70, and half way between 3790
    // and 3870 gives 3830 mV.
    const auto above = std::find_if(curve.cbegin() + 1, curve.cend() - 1,
                                    [soc](const CurvePoint &p) { return p.stateOfCharge >= soc; });
    const CurvePoint &low = *(above - 1);
    const CurvePoint &high = *above;
    const double share = (soc - low.stateOfCharge) / (high.stateOfCharge - low.stateOfCharge);
    return int(std::lround(low.mv + share * (high.mv - low.mv)));
}

void PackModel::enter(Phase phase)
{
    m_phase = phase;
    m_phaseMs = 0;
    m_loadMs = 0; // a discharge starts with a load of its own
}

void PackModel::chooseCurrent()
{
    // A factor around 1, from 0.99 to 1.01, drawn on every call. It is applied to the current and
    // not to m_loadMa, so it does not build up from step to step.
    const double ripple = 1.0 + rippleShare * (m_random.generateDouble() * 2.0 - 1.0);
    switch (m_phase) {
    case Phase::Discharge: {
        if (m_loadMs <= 0) {
            const double c
                = lightestLoadC + (heaviestLoadC - lightestLoadC) * m_random.generateDouble();
            // For 9600 mAh the drawn rate means 480 to 2880 mA, before the limit is applied.
            m_loadMa = std::min(c * cRateMa(), limitMa(m_config.dischargeMax2mA));
            // The upper bound of bounded() is exclusive, hence the one added.
            m_loadMs = m_random.bounded(int(shortestLoadMs), int(longestLoadMs) + 1);
        }
        m_currentMa = -int(std::lround(m_loadMa * ripple));
        break;
    }
    case Phase::Charge: {
        // Constant current, then tapering towards the cut-off as the pack fills.
        const double full = std::min(chargeC * cRateMa(), limitMa(m_config.chargeMax2mA));
        // The cut-off may not exceed the full current, so a low charge limit wins over a high
        // cut-off.
        const double cutoff = std::min(m_config.chargeCutoff2mA * 2.0, full);
        const double soc = m_remainingMah / m_actualMah;
        // The share is 1 up to 85 % and falls in a straight line to 0 at 95 %. At 90 % it is one
        // half, so a full current of 2880 mA has come down to 1440.
        const double share = std::clamp((fullEnough - soc) / (fullEnough - taperFrom), 0.0, 1.0);
        m_currentMa = int(std::lround(std::max(full * share, cutoff) * ripple));
        break;
    }
    case Phase::RestAfterDischarge:
    case Phase::RestAfterCharge:
        m_currentMa = 0;
        break;
    }
}

double PackModel::cRateMa() const
{
    return m_actualMah;
}

void PackModel::sampleCells()
{
    for (int &mv : m_noiseMv)
        mv = m_random.bounded(-noiseMv, noiseMv + 1);
}

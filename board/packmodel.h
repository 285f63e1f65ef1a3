#pragma once

// A battery pack as its management board reports it, for the simulated module: a discharge
// under a changing load, a rest, a charge that tapers towards full, a rest, and again;
// remaining capacity and state of charge that follow the current; cell voltages on the
// open-circuit curve of the chemistry with a little spread between cells; a temperature
// that follows the load. It has no clock of its own: time passes only through advance(),
// so a test can run through an hour at once.

#include "link/wire/linkframe.h"

#include <QRandomGenerator>

class PackModel
{
public:
    enum class Phase { Discharge, RestAfterDischarge, Charge, RestAfterCharge };

    // Where a pack starts, the simulated module's fixed answers and this model alike: the
    // reference pack of 9.6 Ah discharging at 1.25 A from 65 % and 25.3 degC. A pack of
    // another size starts at the same rate for its size.
    static constexpr int referenceMah = 9600;
    static constexpr int startLoadMa = 1250; // for the reference pack
    static constexpr int startStateOfCharge = 65; // percent
    static constexpr int startTemperatureDeci = 253;
    static constexpr quint32 defaultSeed = 0x7e55a40u;

    explicit PackModel(const ParamTable::ConfigRecord &config, quint32 seed = defaultSeed);

    // Chemistry, cell count, design capacity and current limits come from the stored
    // configuration; the state of charge stays what it was.
    void setConfig(const ParamTable::ConfigRecord &config);
    ParamTable::ConfigRecord config() const;

    // `ms` of simulated time at the current now in effect; then the load moves on.
    void advance(qint64 ms);

    LinkFrame::StatusRecord status() const;
    Phase phase() const;

    // Resting voltage of one cell at a state of charge from 0 to 1: lithium iron phosphate,
    // or else ternary lithium.
    static int openCircuitMv(quint8 batteryType, double stateOfCharge);

    static constexpr double ambientDegC = 25.0;
    // Phases are kept short, so that a demonstration sees both within the hour.
    static constexpr qint64 longestPhaseMs = 20 * 60 * 1000;
    static constexpr qint64 restMs = 2 * 60 * 1000;
    static constexpr double emptyEnough = 0.15; // discharge stops here
    static constexpr double fullEnough = 0.95; // charge stops here

private:
    void enter(Phase phase);
    void chooseCurrent();
    double cRateMa() const; // 1 C for the actual capacity, in mA
    void sampleCells();

    ParamTable::ConfigRecord m_config;
    QRandomGenerator m_random;
    Phase m_phase = Phase::Discharge;
    qint64 m_phaseMs = 0; // time spent in the phase
    qint64 m_loadMs = 0; // time left at the present discharge load
    double m_loadMa = startLoadMa; // discharge load, before ripple
    int m_currentMa = -startLoadMa; // charging positive
    double m_actualMah = referenceMah;
    double m_remainingMah = referenceMah * startStateOfCharge / 100.0;
    double m_temperatureDegC = startTemperatureDeci / 10.0;
    std::array<int, LinkFrame::MaxCells> m_noiseMv {};
};

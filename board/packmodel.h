#pragma once

// A battery pack as its management board reports it, for the simulated module: a discharge
// under a changing load, a rest, a charge that tapers towards full, a rest, and again;
// remaining capacity and state of charge that follow the current; cell voltages on the
// open-circuit curve of the chemistry with a little spread between cells; a temperature
// that follows the load. It has no clock of its own: time passes only through advance(),
// so a test can run through an hour at once.

#include "link/linkframe.h"

#include <QRandomGenerator>

class PackModel
{
public:
    enum class Phase { Discharge, RestAfterDischarge, Charge, RestAfterCharge };

    // Starts discharging at 1.25 A from 65 % and 25.3 degC.
    explicit PackModel(const LinkFrame::ConfigRecord &config, quint32 seed = 0x7e55a40u);

    // Chemistry, cell count, design capacity and current limits come from the stored
    // configuration; the state of charge stays what it was.
    void setConfig(const LinkFrame::ConfigRecord &config);
    LinkFrame::ConfigRecord config() const;

    // `ms` of simulated time at the current now in effect; then the load moves on.
    void advance(qint64 ms);

    LinkFrame::StatusRecord status() const;
    Phase phase() const;

    // Resting voltage of one cell at a state of charge from 0 to 1: type 2 is lithium iron
    // phosphate, anything else is taken as ternary lithium.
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

    LinkFrame::ConfigRecord m_config;
    QRandomGenerator m_random;
    Phase m_phase = Phase::Discharge;
    qint64 m_phaseMs = 0; // time spent in the phase
    qint64 m_loadMs = 0; // time left at the present discharge load
    double m_loadMa = 1250; // discharge load, before ripple
    int m_currentMa = -1250; // charging positive
    double m_actualMah = 9600;
    double m_remainingMah = 6240;
    double m_temperatureDegC = 25.3;
    std::array<int, LinkFrame::MaxCells> m_noiseMv {};
};

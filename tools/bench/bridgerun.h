#pragma once

// The bridge's cost beside the window's: tessamo-bridge as a process serving one simulated
// module (in this process) at the window's poll interval, with MQTT to a local mosquitto,
// Home Assistant discovery and the metrics on; the CPU its threads had while it served.

#include <QString>

namespace bench {

struct BridgeRun
{
    bool ok = false;
    QString error;
    double cpuPerMinute = 0; // CPU seconds per minute serving the one board
    int states = 0; // status answers the module gave while measured
    int seconds = 0;
};

// `bridge` is the program; `mosquitto` is looked up on PATH.
BridgeRun runBridge(const QString &bridge, int seconds);

} // namespace bench

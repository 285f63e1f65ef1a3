#pragma once

// tessamo-cli station: every board that appears is read, written with the profile's golden
// configuration where it differs, read back, checked and recorded, many at once, each on
// its own asynchronous exchanges (a BoardRun each). A board is done once while it stays
// where it is plugged.

#include "tools/cli/stationoptions.h"

namespace Cli {

struct Context;
class StationReport;
struct StationProfile;

// Until stopped (or its one board with --once); returns the exit code.
int station(Context &context, const StationArgs &args);

// The profile read and the report opened (when one is asked for), or every reason why not,
// before any port is opened; `note` is set when the report's cut last line was cut back.
QStringList prepareStation(const StationArgs &args, StationProfile *profile, StationReport *report,
                           QString *note);

// How often the ports and the --port paths are looked at.
constexpr int StationPassMs = 1000;

// Text from a profile or a board, fit for a terminal: control characters as escapes.
QString printable(const QString &text);

} // namespace Cli

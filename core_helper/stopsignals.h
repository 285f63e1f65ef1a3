#pragma once

// SIGTERM, SIGINT and SIGHUP close the window and end the event loop, as the close button
// would, so that the port and its lock file are let go on the way out instead of being left
// behind for the next user. A second signal ends the process at once. POSIX only.

class QWidget;

// First thing in main(): from here on a stop is caught and kept for the window, so one sent
// while the window is being built or shown closes it instead of killing the process.
bool catchStopSignalsForWindow();

// Once per process, after the window exists. Returns false if the signals stay as they were.
bool closeOnStopSignals(QWidget *window);

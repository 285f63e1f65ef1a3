#pragma once

// SIGTERM, SIGINT and SIGHUP close the window and end the event loop, as the close button
// would, so that the port and its lock file are let go on the way out instead of being left
// behind for the next user. A second signal ends the process at once. POSIX only.

class QWidget;

// Once per process, after the window exists. Returns false if the signals stay as they were.
bool closeOnStopSignals(QWidget *window);

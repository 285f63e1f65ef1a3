#pragma once

// SIGINT, SIGTERM and SIGHUP end the event loop instead of the process, so that what the
// program holds (descriptors, the link) is given back on the way out.

class QCoreApplication;

void quitOnSignals(QCoreApplication &app);

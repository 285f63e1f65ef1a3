#pragma once

// Stop signals handed to the event loop, so that a program lets go of what it holds (ports
// and their lock files, a broker's session) on the way out instead of dying with it: the
// handler writes one byte into a socket pair, a notifier calls `onStop` in the loop.
// POSIX only.

#include <functional>
#include <initializer_list>

class QObject;

enum class SecondSignal {
    Delivered, // each signal calls onStop again
    EndsProcess, // the first one is delivered, a second of the same kind ends the process
};

// Once per process; `context` owns the notifier. False if the signals stay as they were.
bool deliverStopSignals(QObject *context, std::function<void()> onStop,
                        std::initializer_list<int> which, SecondSignal second);

#pragma once

// Stop signals handed to the event loop, so that a program lets go of what it holds (ports
// and their lock files, a broker's session) on the way out instead of dying with it: the
// handler counts the signal and writes one byte into a socket pair, a notifier calls
// `onStop` in the loop. POSIX only.

#include <functional>
#include <initializer_list>

class QObject;

enum class SecondSignal {
    Delivered, // each signal calls onStop again
    EndsProcess, // the first one is delivered, a second of the same kind ends the process
};

// What becomes of a blocking call (a read, a sleep) that a stop signal interrupts.
enum class InterruptedCall {
    Restarted, // it goes on; the stop is seen when the event loop runs
    Returns, // it fails with EINTR, so a wait outside the event loop sees the stop at once
};

// Catches and counts `which` from now on, and unblocks them should the starter have blocked
// them, before any event loop exists: a program that must not die of a stop sent right after
// its start calls this first thing. Needs no Qt. Once per process; a later call changes
// nothing and says whether the first one worked.
bool catchStopSignals(std::initializer_list<int> which, SecondSignal second,
                      InterruptedCall interrupted = InterruptedCall::Restarted);

// Catches the signals (unless catchStopSignals() did) and hands them to the event loop:
// `onStop` runs there for every signal, those caught earlier included, as soon as the loop
// turns. `context` owns the notifier. Once per process; false if the signals are not
// handed over.
bool deliverStopSignals(QObject *context, std::function<void()> onStop,
                        std::initializer_list<int> which, SecondSignal second,
                        InterruptedCall interrupted = InterruptedCall::Restarted);

// The stop signals caught so far, counted inside the handler: what a wait that cannot
// return to the event loop (a blocking read of a user's file) checks. Safe from any thread.
int stopSignalsReceived();

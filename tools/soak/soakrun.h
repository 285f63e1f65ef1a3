#pragma once

// A long run of the real window against a simulated module that misbehaves on purpose (the
// fault script), with every answer, result and write judged as it happens (the judge) and a
// report of everything seen at the end.

#include "tools/soak/context.h"
#include "tools/soak/judge.h"
#include "tools/soak/memory.h"
#include "tools/soak/script.h"

#include "harness/messagecapture.h"
#include "harness/modalboxes.h"

#include <QObject>
#include <QTimer>

namespace soak {

class SoakRun : public QObject
{
public:
    // `messages` has gathered what the process logged since it started.
    SoakRun(const Options &options, MessageCapture &messages, QObject *parent = nullptr);
    ~SoakRun() override;

    // Runs the whole soak inside the event loop and prints the report; the result is the
    // process exit code.
    int run();

    // Ends the run early (from a signal); the report is still printed.
    void requestStop() { m_ctx.stopRequested = true; }
    // Counts what was logged since the last look; the first of each warning is printed.
    const MessageCounts &takeMessages();

private:
    // Every 10 ms, in whatever event loop is innermost.
    void tick();
    void judgeBox(const SeenBox &box);

    MessageCapture &m_capture;
    Context m_ctx;
    MemoryWatch m_memory;
    Judge m_judge;
    FaultScript m_script;
    std::unique_ptr<ModalBoxCloser> m_boxes; // closes every box within 10 ms, whatever loop runs
    QTimer m_observer;
    qint64 m_lastTickAt = -1;
    qint64 m_nextProgressAt = 0;
};

} // namespace soak

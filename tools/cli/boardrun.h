#pragma once

// One board at the station, step by step on its own asynchronous exchanges: the
// configuration read, the comparison with the golden keys (the write plan), the write,
// the read-back, the status read and the verdict. Each step is announced, so that whoever
// drives it (the station's scheduler, an operator's window) can follow every board.

#include "link/exchange/boardlink.h"
#include "link/ports/openfailure.h"
#include "link/wire/linkframe.h"
#include "record/stationrecord.h"
#include "tools/cli/stationprofile.h"
#include "tools/cli/writeplan.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <optional>

namespace Cli {

// A board as a pass finds it at one place.
struct FoundBoard
{
    QString place; // what stays the same while it stays plugged in
    QString device; // what is opened: the device the port resolves to
    QString usbPath;
    QString serialNumber;
    bool busy = false;
    QString slot = {}; // where it is plugged, whatever board: a --port path as given, or a USB path
};

enum class BoardStep { ReadConfig = 1, Compare, Write, ReadBack, Status, Verdict };
QString stepName(BoardStep step);

// A garbled or missing answer to a read is asked this many times more.
constexpr int StationReadRetries = 2;
// After the timeout, how long an answer on its way is still listened for: one quiet gap,
// within which a burst that has begun ends.
constexpr int LateAnswerMs = 100;

class BoardRun : public QObject
{
    Q_OBJECT
public:
    BoardRun(const FoundBoard &board, const StationProfile &profile, int timeoutMs,
             QObject *parent = nullptr);
    ~BoardRun() override;

    // false: not opened, `failure` says why (worked out only when asked for).
    bool open(OpenFailure *failure, const QString &udevRule);
    void start();
    // Ends at once: the board is a FAIL that says where it stood.
    void stopNow();

    bool finished() const { return m_finished; }
    bool passed() const { return m_finished && m_failure.isEmpty(); }
    const FoundBoard &board() const { return m_board; }
    BoardStep step() const { return m_step; }
    QString failure() const { return m_failure; }
    qint64 durationMs() const { return m_durationMs; }
    StationRecord::Write write() const { return m_write; }
    // What went to the board, in words: the write and its changes, or that none went.
    QString sentText() const;

    StationRecord::Board record(const QString &station) const;

signals:
    void stepStarted(Cli::BoardStep step);
    void done();

private:
    void enter(BoardStep step);
    void ask(BoardStep step);
    LinkFrame::Message expected() const;
    void listen();
    void onAnswer(const ExchangeResult &result);
    void answerFailed(const ExchangeResult &result);
    void writeFailed(const ExchangeResult &result);
    void compare();
    void readBack(const ParamTable::ConfigRecord &config);
    void verdict();
    QString writeState() const;
    void fail(const QString &text);
    void finish();
    void closePort();

    const FoundBoard m_board;
    const StationProfile &m_profile;
    const int m_timeoutMs;
    BoardLink m_link;
    bool m_listening = false; // for an answer past the timeout, nothing sent
    QElapsedTimer m_clock;
    BoardStep m_step = BoardStep::ReadConfig;
    int m_attempt = 0;
    std::optional<ParamTable::ConfigRecord> m_read;
    std::optional<WritePlan> m_plan;
    StationRecord::Write m_write = StationRecord::Write::None;
    // A write that went out without its result: the read-back tells what the board took.
    QString m_writeProblem;
    std::optional<bool> m_writeKept;
    std::optional<ParamTable::ConfigRecord> m_readBack;
    std::optional<LinkFrame::StatusRecord> m_status;
    QList<Record::Check> m_checks;
    QString m_failure;
    bool m_finished = false;
    qint64 m_durationMs = 0;
};

} // namespace Cli

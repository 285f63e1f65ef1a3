#pragma once

// The station's scheduler: every board that appears at a place is started on its own run,
// once while it stays plugged in, and recorded when done. Whoever drives it (tessamo-cli
// station, the operator's window) follows each board through the signals and decides what
// to say; the engine says nothing itself.

#include "link/ports/portsource.h"
#include "tools/cli/boardrun.h"
#include "tools/cli/stationoptions.h"
#include "tools/cli/stationprofile.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSysInfo>
#include <QTimer>

namespace Cli {

class StationReport;

class StationEngine : public QObject
{
    Q_OBJECT
public:
    // `report` may be null: nothing is recorded.
    StationEngine(const StationProfile &profile, const StationArgs &args, PortSource ports,
                  const QString &udevRule, StationReport *report, QObject *parent = nullptr);

    const StationProfile &profile() const { return m_profile; }
    // First pass at once, then one every StationPassMs.
    void start();
    // No new board is started; those under way go on.
    void stopNewBoards();
    bool stopping() const { return m_stopping; }
    // Their results are no longer taken up, nor recorded.
    void abandon();
    int active() const { return m_active; }
    QList<BoardRun *> runs() const;

    // A new board waits until release() gives it its scanned serial.
    void setHoldNewBoards(bool hold) { m_hold = hold; }
    bool release(const QString &place, const QString &scannedSerial);
    // The board done at `place`, still there, runs again as its next attempt.
    bool retest(const QString &place);
    // Each line also carries `scanned_serial` while boards are held.
    void setExtraKeys(bool extra) { m_extraKeys = extra; }

    // The order of a pass: --port places as given, hub places by USB path number by number.
    static bool slotBefore(const FoundBoard &a, const FoundBoard &b, const QStringList &ports);

signals:
    // Why a board could not be started yet (busy, not openable); said once per board.
    void warning(const QString &text);
    // A board is held for a scan.
    void boardWaiting(const Cli::FoundBoard &board);
    void boardStarted(const Cli::FoundBoard &board, int attempt);
    void stepStarted(const QString &place, Cli::BoardStep step);
    // Done, with its line as recorded (`recorded` false: the report took nothing, `error`
    // says why). The run is deleted later.
    void boardDone(Cli::BoardRun *run, const QJsonObject &record, bool recorded,
                   const QString &error);
    // The board that was at `place` has been taken away.
    void boardGone(const QString &place);

private:
    struct Place
    {
        QPointer<BoardRun> run;
        FoundBoard board;
        QString scanned;
        QString identity;
        int attempt = 0;
        bool done = false;
        bool warned = false;
        bool waiting = false;
    };

    QList<FoundBoard> present() const;
    void pass();
    void startBoard(const FoundBoard &b, Place &place);
    void finished(BoardRun *run);
    void trace(StationRecord::Board &board, const QString &scanned, int placeAttempt) const;

    const StationProfile m_profile;
    const StationArgs m_args;
    PortSource m_ports;
    const QString m_udevRule;
    StationReport *m_report;
    const QString m_host = QSysInfo::machineHostName();
    QTimer m_pass;
    QHash<QString, Place> m_places;
    QHash<QString, int> m_attempts; // by board identity
    int m_started = 0;
    int m_active = 0;
    int m_unnamed = 0;
    bool m_stopping = false;
    bool m_hold = false;
    bool m_extraKeys = false;
};

} // namespace Cli

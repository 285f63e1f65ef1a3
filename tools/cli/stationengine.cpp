/*
 * Finds boards by polling and runs each one, keeping a Place entry per plug position in m_places.
 * A timed pass compares the places present with those known, forgets empty ones and starts new
 * boards, or holds them until release() when m_hold is set. startBoard() opens the port and
 * creates a BoardRun; its done signal leads to finished(), which writes the record and then emits
 * boardDone. A place marked done is not started again until it has been seen empty or retest() is
 * called.
 */
#include "tools/cli/stationengine.h"

#include "link/ports/devicepath.h"
#include "record/stationrecord.h"
#include "tools/cli/portcheck.h"
#include "tools/cli/station.h"
#include "tools/cli/stationreport.h"

#include <QSet>
#include <QUuid>

#include <algorithm>

namespace Cli {

namespace {

// "1-2.10" after "1-2.9": the numbers in a USB path compared as numbers.
bool usbPathBefore(const QString &a, const QString &b)
{
    // Runs of digits are compared by value and other characters one by one: for "1-2.9" and
    // "1-2.10" the parts match up to the dot, then 9 < 10 decides.
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            int ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            const qulonglong na = a.mid(i, ei - i).toULongLong();
            const qulonglong nb = b.mid(j, ej - j).toULongLong();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One path is used up, so the one with less left comes first: "1-2" before "1-2.1".
    return a.size() - i < b.size() - j;
}

} // namespace

StationEngine::StationEngine(const StationProfile &profile, const StationArgs &args,
                             PortSource ports, const QString &udevRule, StationReport *report,
                             QObject *parent)
    : QObject(parent)
    , m_profile(profile)
    , m_args(args)
    , m_ports(std::move(ports))
    , m_udevRule(udevRule)
    , m_report(report)
{
    m_pass.setInterval(StationPassMs);
    connect(&m_pass, &QTimer::timeout, this, &StationEngine::pass);
}

bool StationEngine::slotBefore(const FoundBoard &a, const FoundBoard &b, const QStringList &ports)
{
    // With given ports the order is that of the command line; a slot not in the list has index -1
    // and sorts first.
    if (!ports.isEmpty())
        return ports.indexOf(a.slot) < ports.indexOf(b.slot);
    return usbPathBefore(a.slot, b.slot);
}

void StationEngine::start()
{
    // The interval timer alone would leave the first look a full second away.
    QTimer::singleShot(0, this, &StationEngine::pass);
    m_pass.start();
}

void StationEngine::stopNewBoards()
{
    m_stopping = true;
    m_pass.stop();
}

void StationEngine::abandon()
{
    m_pass.stop();
    // The runs stay alive as children, but their signals no longer reach the engine, so finished()
    // is not called for them.
    for (BoardRun *run : runs())
        run->disconnect(this);
}

QList<BoardRun *> StationEngine::runs() const
{
    // Includes runs that are finished but not yet deleted; use active() to count those still
    // working.
    return findChildren<BoardRun *>();
}

QList<FoundBoard> StationEngine::present() const
{
    QList<FoundBoard> list;
    if (!m_args.ports.isEmpty()) {
        for (const QString &path : m_args.ports) {
            const QString place = pathPlace(path);
            if (!place.isEmpty())
                list << FoundBoard {place, place.mid(4), QString(), QString(), false, path};
        }
        return list;
    }
    if (!m_ports)
        return list;
    for (const PortCandidate &c : boardsOf(m_ports())) {
        const QString place = boardPlace(c);
        if (!place.isEmpty())
            list << FoundBoard {place,     devicePath(c.portName),
                                c.usbPath, c.serialNumber,
                                c.busy,    c.usbPath.isEmpty() ? c.portName : c.usbPath};
    }
    std::stable_sort(list.begin(), list.end(), [](const FoundBoard &a, const FoundBoard &b) {
        return usbPathBefore(a.slot, b.slot);
    });
    return list;
}

void StationEngine::pass()
{
    // Stopping the timer does not recall the single shot from start(), so a late pass has to be
    // turned away here.
    if (m_stopping)
        return;
    const QList<FoundBoard> found = present();
    QSet<QString> places;
    for (const FoundBoard &b : found)
        places.insert(b.place);
    // A board taken away is forgotten once done: what appears there next is new.
    QStringList gone;
    for (auto it = m_places.begin(); it != m_places.end();) {
        // A place with a run is kept even if its device vanished, because finished() still has to
        // find it.
        if (!places.contains(it.key()) && !it->run) {
            gone << it.key();
            it = m_places.erase(it);
        } else {
            ++it;
        }
    }
    // Told after the walk, so no handler runs while m_places is being iterated.
    for (const QString &place : qAsConst(gone))
        emit boardGone(place);
    for (const FoundBoard &b : found) {
        // Tested for each board, since a signal from the previous start may have led to a stop.
        // Only opened boards count as started, so a busy one does not use up the single board of
        // once.
        if (m_stopping || (m_args.once && m_started > 0))
            return;
        Place &place = m_places[b.place];
        if (place.done || place.run)
            continue;
        place.board = b;
        if (m_hold) {
            if (!place.waiting) {
                place.waiting = true;
                emit boardWaiting(b);
            }
            continue;
        }
        startBoard(b, place);
    }
}

bool StationEngine::release(const QString &place, const QString &scannedSerial)
{
    const auto it = m_places.find(place);
    if (it == m_places.end() || !it->waiting || it->run || m_stopping)
        return false;
    it->scanned = scannedSerial;
    it->waiting = false;
    // A busy or unopenable board still returns true; the next pass then puts it back to waiting
    // and signals it again.
    startBoard(it->board, *it);
    return true;
}

bool StationEngine::retest(const QString &place)
{
    const auto it = m_places.find(place);
    if (it == m_places.end() || !it->done || it->run || m_stopping)
        return false;
    // If the start below fails, the cleared mark lets the following passes pick the board up
    // again.
    it->done = false;
    startBoard(it->board, *it);
    return true;
}

void StationEngine::startBoard(const FoundBoard &b, Place &place)
{
    if (b.busy) {
        if (!place.warned)
            emit warning(QStringLiteral("warning: %1 is busy (held by another "
                                        "program); trying again every second")
                             .arg(b.device));
        // One warning per stay: later passes keep trying silently until the place is forgotten.
        place.warned = true;
        return;
    }
    auto *run = new BoardRun(b, m_profile, m_args.timeoutMs);
    OpenFailure failure;
    if (!run->open(place.warned ? nullptr : &failure, m_udevRule)) {
        if (!place.warned)
            emit warning(QStringLiteral("warning: cannot open %1: %2; trying again "
                                        "every second")
                             .arg(b.device, describeOpenFailure(failure, m_udevRule)));
        place.warned = true;
        // Deleted directly, as it has no parent and no connections yet.
        delete run;
        return;
    }
    run->setParent(this);
    place.run = run;
    // Set once per stay, so retests count on: a board with USB serial A17 is "usb:A17", attempt 1,
    // then 2, even after replugging. A nameless board gets a new number, such as "#2", and starts
    // again at 1.
    if (place.identity.isEmpty()) {
        place.identity = !place.scanned.isEmpty() ? QStringLiteral("scan:") + place.scanned
            : !b.serialNumber.isEmpty()           ? QStringLiteral("usb:") + b.serialNumber
                                                  : QStringLiteral("#%1").arg(++m_unnamed);
    }
    place.attempt = ++m_attempts[place.identity];
    ++m_started;
    ++m_active;
    // The place name is captured by value, since b does not outlive this call.
    connect(run, &BoardRun::stepStarted, this,
            [this, place = b.place](BoardStep step) { emit stepStarted(place, step); });
    connect(run, &BoardRun::done, this, [this, run] { finished(run); });
    emit boardStarted(b, place.attempt);
    run->start();
}

// On disk first, then told: a board told done is in the report.
void StationEngine::finished(BoardRun *run)
{
    // Lowered first, so that handlers of boardDone see how many other runs remain.
    --m_active;
    StationRecord::Board board = run->record(m_profile.station);
    const auto place = m_places.find(run->board().place);
    QString scanned;
    int placeAttempt = 1;
    if (place != m_places.end()) {
        place->done = true;
        place->run = nullptr;
        placeAttempt = place->attempt;
        if (m_hold)
            scanned = place->scanned;
    }
    // The run is the sender of this signal and is still handed to boardDone below, so its deletion
    // has to wait for the event loop.
    run->deleteLater();
    bool recorded = true;
    QString error;
    // The report is named again: a rotated one is left, its lines kept, for the new one.
    if (m_report) {
        QString note;
        // Must come before trace(), which asks the report for the attempt number. On failure the
        // record is still built and passed on, marked as not recorded.
        recorded = m_report->follow(&error, &note);
        if (!note.isEmpty())
            emit warning(note);
    }
    trace(board, scanned, placeAttempt);
    QJsonObject record = StationRecord::toJson(board);
    if (m_extraKeys && m_hold)
        record.insert(QStringLiteral("scanned_serial"), scanned);
    // Without a report nothing is appended and the board counts as recorded.
    if (m_report && recorded)
        recorded = m_report->append(record, &error);
    emit boardDone(run, record, recorded, error);
}

// What traces a line back to its board and setup. A board is its serial number, else its
// scanned one, as the report tally tells boards apart; one with neither counts only the
// retests of this run.
void StationEngine::trace(StationRecord::Board &board, const QString &scanned,
                          int placeAttempt) const
{
    // The board's own serial number wins over the scanned one, unlike in startBoard(), where the
    // scan comes first.
    const QString identity = !board.serialNumber.isEmpty() ? board.serialNumber : scanned;
    board.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    board.host = m_host;
    board.operatorName = m_args.operatorName;
    board.attempt = m_report && !identity.isEmpty() ? m_report->attemptFor(board.station, identity)
                                                    : placeAttempt;
    board.reference = !identity.isEmpty() && m_profile.referenceSerials.contains(identity);
    board.partNumber = m_profile.partNumber;
    board.batch = m_profile.batch;
    board.boardRevision = m_profile.boardRevision;
    board.profileSha256 = m_profile.profileSha256;
    board.goldenSha256 = m_profile.goldenSha256;
}

} // namespace Cli

/*
 * Feeds a growing report to the broker line by line, moving the saved position on once a line is
 * acknowledged or passed over. The poll timer, a reconnect, the resend timer and an
 * acknowledgement all lead to step(), which opens the report if need be and publishes the next
 * whole line at m_offset. While m_inFlight holds a message id, step() returns at once, which keeps
 * the lines in order. onDelivered() then advances and saves m_offset and counts the line into its
 * station's day, the source of the retained summary. Nothing runs until start() has succeeded.
 */
#include "tools/bridge/stationfeed.h"

#include "link/process/filereplace.h"
#include "link/process/systemerror.h"
#include "tools/bridge/boardid.h"
#include "tools/bridge/mqttlink.h"
#include "tools/bridge/say.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Bridge {

namespace {

// The longest a new line waits to be noticed while the feed is idle; after an acknowledgement,
// step() is queued directly and does not wait for this.
constexpr int PollMs = 250;
// After a reconnect the library sends an unacknowledged message again by itself; only when
// its acknowledgement has not come by then is the line published anew.
constexpr int ResendAfterMs = 15000;
constexpr qint64 LongestLine = 16 * 1024 * 1024;

// The line that starts at `offset`, without its newline, and where the next starts; false
// when no whole line is there yet (or it could not be read).
bool lineAt(int fd, qint64 offset, QByteArray *line, qint64 *next)
{
    char chunk[65536];
    line->clear();
    qint64 at = offset;
    for (;;) {
        // pread takes its own position and leaves the descriptor's alone, so this and countUpTo()
        // can share m_fd without seeking.
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, off_t(at));
        // End of file (0) and a read error (-1) end alike; what `line` holds by then is a fragment
        // that the caller must ignore.
        if (n <= 0)
            return false;
        const char *newline = static_cast<const char *>(std::memchr(chunk, '\n', size_t(n)));
        if (newline) {
            // With offset 100 and the newline at index 20 of the first chunk, the line is 20 bytes
            // and the next one starts at 121.
            line->append(chunk, int(newline - chunk));
            *next = at + (newline - chunk) + 1;
            return true;
        }
        line->append(chunk, int(n));
        at += n;
        if (line->size() > LongestLine) {
            // No report line is this long: passed over whole, up to its end.
            *next = at;
            line->clear();
            return true;
        }
    }
}

} // namespace

// Sets up both timers but starts neither: start() starts the poll, and onConnected() starts the
// resend timer when a line is still unacknowledged.
StationFeed::StationFeed(StationFeedSettings settings, MqttLink *mqtt, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_mqtt(mqtt)
{
    m_poll.setInterval(PollMs);
    connect(&m_poll, &QTimer::timeout, this, &StationFeed::step);
    m_resend.setSingleShot(true);
    m_resend.setInterval(ResendAfterMs);
    connect(&m_resend, &QTimer::timeout, this, [this] {
        // The library sends it again itself after a reconnect; should it not have, the
        // line goes once more, and an acknowledgement of either copy moves on.
        m_earlierMids << m_inFlight;
        // Opens the gate in step(). m_offset has not moved, so step() reads and publishes the same
        // line again, under a new id.
        m_inFlight = -1;
        step();
    });
}

StationFeed::~StationFeed()
{
    // No progress needs saving here, as each change of m_offset is followed by its own save().
    if (m_fd >= 0)
        ::close(m_fd);
}

bool StationFeed::start(QString *error)
{
    const QString dir = m_settings.stateDir;
    // mkpath also succeeds for a folder that already exists, so access() is what finds one that
    // cannot be written; creating an entry in it takes both write and search permission.
    if (!QDir().mkpath(dir) || ::access(QFile::encodeName(dir).constData(), W_OK | X_OK) != 0) {
        *error = QStringLiteral("cannot keep state in %1: %2").arg(dir, systemError(errno));
        return false;
    }
    // One file per report followed, so two bridges may share a folder.
    const QByteArray absolute = QFileInfo(m_settings.report).absoluteFilePath().toUtf8();
    // The path is made absolute but symbolic links are not resolved, so a report reached through a
    // link keeps progress apart from the same file named directly.
    m_statePath = QDir(dir).filePath(
        QStringLiteral("station-report-%1.json")
            .arg(QString::fromLatin1(
                QCryptographicHash::hash(absolute, QCryptographicHash::Sha1).toHex().left(12))));
    QFile kept(m_statePath);
    // A missing state file is a normal first run; one that exists but cannot be opened stops the
    // start, as going on would publish the whole report again.
    if (kept.open(QIODevice::ReadOnly)) {
        const QJsonObject o = QJsonDocument::fromJson(kept.read(64 * 1024)).object();
        bool okDevice = false;
        bool okInode = false;
        m_kept.device = o.value(QLatin1String("device")).toString().toULongLong(&okDevice);
        m_kept.inode = o.value(QLatin1String("inode")).toString().toULongLong(&okInode);
        // A missing offset becomes -1 and so fails the check below, instead of passing for a valid
        // position 0.
        m_kept.offset = qint64(o.value(QLatin1String("offset")).toDouble(-1));
        m_kept.valid = okDevice && okInode && m_kept.offset >= 0;
        if (!m_kept.valid)
            say(QStringLiteral("warning: %1 holds no progress; the report is read from its start")
                    .arg(m_statePath));
    } else if (QFileInfo::exists(m_statePath)) {
        *error = QStringLiteral("cannot read %1: %2").arg(m_statePath, kept.errorString());
        return false;
    }
    // Connected after the last failing return, so a start that failed leaves the feed idle.
    connect(m_mqtt, &MqttLink::connected, this, &StationFeed::onConnected);
    connect(m_mqtt, &MqttLink::delivered, this, &StationFeed::onDelivered);
    // The poll also covers a broker that was connected before this point, for which no connected
    // signal need follow.
    m_poll.start();
    return true;
}

// Where the bridge left off: the file it was reading, wherever it is now, else the report.
bool StationFeed::openFirst()
{
    const QString report = m_settings.report;
    struct stat st
    {
    };
    const bool present = ::stat(QFile::encodeName(report).constData(), &st) == 0;
    const int statError = errno; // the search below may set errno anew
    if (m_kept.valid) {
        m_kept.valid = false;
        if (present && quint64(st.st_dev) == m_kept.device && quint64(st.st_ino) == m_kept.inode)
            return openPath(report, m_kept.offset);
        // Moved away while the bridge was down: finished first if it is still beside.
        QDirIterator it(QFileInfo(report).absolutePath(), QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat other
            {
            };
            // A rename within a file system keeps device and inode, so the moved file is
            // recognised under any new name. Only the report's own folder is searched, not those
            // below it.
            if (::stat(QFile::encodeName(path).constData(), &other) == 0
                && quint64(other.st_dev) == m_kept.device && quint64(other.st_ino) == m_kept.inode)
                return openPath(path, m_kept.offset);
        }
        say(QStringLiteral("warning: the report file last followed is no longer beside %1; "
                           "following %1 from its start")
                .arg(report));
    }
    if (!present) {
        const QString problem
            = QStringLiteral("waiting for the report %1: %2").arg(report, systemError(statError));
        // step() comes here on every poll while the report is missing; comparing with the last
        // text says the problem once, not four times a second.
        if (problem != m_lastProblem)
            say(problem);
        m_lastProblem = problem;
        return false;
    }
    return openPath(report, 0);
}

// Today's lines already out count toward the summaries: read in blocks up to where the
// feed goes on, a restart reading a long report once and not a block per line.
void StationFeed::countUpTo(qint64 offset)
{
    // Reads m_fd, so openPath() must have set it already. With offset 0 nothing is read, and a
    // switch to a new report keeps the day's tallies as they are.
    char chunk[65536];
    QByteArray pending;
    bool passingOver = false; // a line longer than any report line, up to its end
    for (qint64 at = 0; at < offset;) {
        // The read stops at `offset`, because the lines after it are counted when they are
        // acknowledged and would otherwise count twice. For offset 100000 the reads ask for 65536
        // and then 34464 bytes.
        const ssize_t n
            = ::pread(m_fd, chunk, size_t(std::min<qint64>(sizeof chunk, offset - at)), off_t(at));
        if (n <= 0)
            return;
        at += n;
        pending.append(chunk, int(n));
        int start = 0;
        for (int newline = pending.indexOf('\n'); newline >= 0;
             newline = pending.indexOf('\n', start)) {
            if (!passingOver)
                count(pending.mid(start, newline - start), false);
            passingOver = false;
            start = newline + 1;
        }
        // What is left is the start of a line cut by the block's end; the next block is appended
        // to it.
        pending.remove(0, start);
        if (pending.size() > LongestLine) {
            pending.clear();
            passingOver = true;
        }
    }
}

bool StationFeed::openPath(const QString &path, qint64 offset)
{
    // The new file is opened and checked before the old descriptor is closed, so on failure the
    // feed goes on with the file it had.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st
    {
    };
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const QString problem = fd < 0
            ? QStringLiteral("cannot read the report %1: %2").arg(path, systemError(errno))
            : QStringLiteral("the report %1 is not a regular file").arg(path);
        if (fd >= 0)
            ::close(fd);
        if (problem != m_lastProblem)
            say(problem);
        m_lastProblem = problem;
        return false;
    }
    m_lastProblem.clear();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    // Identity comes from the open descriptor, not from the path, so it belongs to the file being
    // read even if the name is moved meanwhile.
    m_device = quint64(st.st_dev);
    m_inode = quint64(st.st_ino);
    // An offset equal to the size is valid: every line has gone out and the feed waits for more.
    if (offset > qint64(st.st_size)) {
        say(QStringLiteral("warning: %1 is shorter than where it was left (%2 bytes); read from "
                           "its start")
                .arg(path)
                .arg(offset));
        offset = 0;
    }
    countUpTo(offset);
    m_offset = offset;
    say(QStringLiteral("following the station report %1 from byte %2").arg(path).arg(offset));
    save();
    return true;
}

// The name now gives another file: the one read is finished (no whole line left), so the
// new one is taken from its start.
bool StationFeed::switchIfMoved()
{
    struct stat st
    {
    };
    // Between the old report's move and the new one's creation the name may not exist; the open
    // file is then simply kept.
    if (::stat(QFile::encodeName(m_settings.report).constData(), &st) != 0)
        return false;
    if (quint64(st.st_dev) == m_device && quint64(st.st_ino) == m_inode)
        return false;
    return openPath(m_settings.report, 0);
}

void StationFeed::step()
{
    // Without the check on m_inFlight, each poll would publish the same line again, since m_offset
    // stays put until the acknowledgement.
    if (m_inFlight >= 0 || !m_mqtt->isConnected())
        return;
    if (m_fd < 0 && !openFirst())
        return;
    for (;;) {
        QByteArray line;
        qint64 next = 0;
        if (!lineAt(m_fd, m_offset, &line, &next)) {
            if (switchIfMoved())
                continue;
            struct stat st
            {
            };
            // Bytes past m_offset without a newline are a line still being written. m_partialAt
            // remembers the position, so the wait is said once for it.
            if (::fstat(m_fd, &st) == 0 && qint64(st.st_size) > m_offset
                && m_partialAt != m_offset) {
                say(QStringLiteral("the report ends in an incomplete line at byte %1; waiting "
                                   "for its end")
                        .arg(m_offset));
                m_partialAt = m_offset;
            }
            return;
        }
        // A line that is not a JSON object yields an empty object, so it too is passed over below
        // as naming no station.
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const QString station = object.value(QLatin1String("station")).toString();
        if (station.isEmpty() || cleanId(station).isEmpty()) {
            say(QStringLiteral("warning: the report line at byte %1 names no station; passed "
                               "over")
                    .arg(m_offset));
            m_offset = next;
            save();
            continue;
        }
        const int mid
            = m_mqtt->publishTracked(m_settings.topics.stationResult(cleanId(station)), line, 1);
        if (mid < 0)
            return; // tried again on the next poll
        // The line's end is set aside and not yet put into m_offset, so a restart before the
        // acknowledgement publishes the line again rather than losing it.
        m_inFlight = mid;
        m_inFlightEnd = next;
        m_inFlightLine = line;
        return;
    }
}

void StationFeed::onDelivered(int mid)
{
    // Either copy's id will do. The list is cleared below, so the second copy's acknowledgement
    // finds no match and cannot move the offset twice.
    if (mid != m_inFlight && !m_earlierMids.contains(mid))
        return;
    m_resend.stop();
    m_inFlight = -1;
    m_earlierMids.clear();
    m_offset = m_inFlightEnd;
    save();
    // Counted only once acknowledged, so the tallies match what countUpTo() rebuilds from the file
    // after a restart, and need no storage of their own.
    count(m_inFlightLine, true);
    // Out of the library's callback before the next line goes.
    QMetaObject::invokeMethod(this, &StationFeed::step, Qt::QueuedConnection);
}

void StationFeed::onConnected()
{
    for (auto it = m_stations.begin(); it != m_stations.end(); ++it) {
        // Clearing the flag makes publishSummary() send the discovery messages again on every new
        // connection.
        it->discovered = false;
        publishSummary(it.key(), *it);
    }
    if (m_inFlight >= 0)
        m_resend.start();
    step();
}

bool StationFeed::save()
{
    // Device and inode are kept as text because a JSON number is read back as a double, exact only
    // up to 2^53.
    const QJsonObject o {
        {QStringLiteral("report"), QFileInfo(m_settings.report).absoluteFilePath()},
        {QStringLiteral("device"), QString::number(m_device)},
        {QStringLiteral("inode"), QString::number(m_inode)},
        {QStringLiteral("offset"), double(m_offset)},
    };
    QString error;
    const FileReplace::Target target
        = FileReplace::check(m_statePath, false, QStringLiteral("state files"));
    FileReplace::Replacement replacement;
    if (!target.error.isEmpty())
        error = target.error;
    else if (replacement.begin(target, error)
             && replacement.commit(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n', error))
        error.clear();
    if (!error.isEmpty()) {
        // Kept going: a restart then publishes again what was sent since.
        const QString problem = QStringLiteral("cannot keep the report's progress: ") + error;
        if (problem != m_lastProblem)
            say(problem);
        m_lastProblem = problem;
        return false;
    }
    return true;
}

void StationFeed::count(const QByteArray &line, bool publish)
{
    Record::ReportLine read;
    // A line that cannot be read as a report line is left out of the summary, though it was
    // published all the same.
    if (!Record::readReportLine(line, read).isEmpty())
        return;
    const QString station = cleanId(read.station);
    StationDay &day = m_stations[station];
    const QDate today = QDate::currentDate();
    // A station seen for the first time has a null date, so it comes through here too. At a change
    // of day the tally and attempts start afresh, while the last verdict and the discovery flag
    // carry over.
    if (day.day != today) {
        const QString verdict = day.lastVerdict;
        const bool discovered = day.discovered;
        day = StationDay();
        day.day = today;
        day.lastVerdict = verdict;
        day.discovered = discovered;
    }
    day.lastVerdict = read.passed ? QStringLiteral("PASS") : QStringLiteral("FAIL");
    // A line from 23:59 acknowledged after midnight still sets the last verdict but stays out of
    // the new day's tally.
    if (QDateTime::fromMSecsSinceEpoch(read.ms).date() == today)
        day.tally.add(read, day.attempts.attempt(read));
    if (publish)
        publishSummary(station, day);
}

void StationFeed::publishSummary(const QString &station, StationDay &day)
{
    // Returns before the flag is set, so a station first counted while offline still gets its
    // discovery messages later.
    if (!m_mqtt->isConnected())
        return;
    if (!day.discovered)
        publishDiscovery(station);
    day.discovered = true;
    // onConnected() gets here without passing through count(), so yesterday's figures must be
    // dropped here as well; the verdict stays.
    if (day.day != QDate::currentDate()) {
        day.tally = Record::ReportTally();
        day.attempts = Record::AttemptCounter();
        day.day = QDate::currentDate();
    }
    const Record::Summary summary = day.tally.summary();
    // Without a yield to give, the JSON carries null, which keeps "no figure yet" apart from a
    // yield of 0.
    const std::optional<double> yield = summary.firstPassYield();
    const QJsonObject o {
        {QStringLiteral("verdict"), day.lastVerdict},
        {QStringLiteral("first_pass_yield"), yield ? QJsonValue(*yield) : QJsonValue()},
        {QStringLiteral("boards"), summary.boards},
        {QStringLiteral("since"), day.day.startOfDay().toString(Qt::ISODate)},
    };
    m_mqtt->publish(m_settings.topics.stationSummary(station),
                    QJsonDocument(o).toJson(QJsonDocument::Compact), 1, true);
}

void StationFeed::publishDiscovery(const QString &station)
{
    if (!m_settings.homeAssistant)
        return;
    // Retained, so that Home Assistant finds the messages when it subscribes later than they were
    // sent.
    for (const DiscoveryMessage &m : stationDiscoveryMessages(
             station, m_settings.topics, m_settings.homeAssistantPrefix, m_settings.version))
        m_mqtt->publish(m.topic, m.payload, 1, true);
}

} // namespace Bridge

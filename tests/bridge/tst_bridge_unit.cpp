// The bridge's systemd unit: its exposure as systemd-analyze judges it, a verify without
// failures on a machine without man, and every system call the bridge makes while it
// serves a simulated board to a broker and to a scrape inside the unit's filter.

#include "board/simboard.h"
#include "tests/bridge/bridgetest.h"

#include <QMap>
#include <QSet>

#include <csignal>

namespace {

// Upper limit in milliseconds for the longer waits of the traced run.
constexpr int Long = 20000;

// Standard error is merged into the returned text, so callers see a tool's complaints along with
// its normal output. The wait ends after 60 seconds at most.
QString runFor(const QString &program, const QStringList &args, int *code = nullptr,
               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(60000);
    // A process that crashed has no meaningful exit code, so it is reported as -1.
    if (code)
        *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}

// The unit's values of one key, each line's words.
QStringList unitValues(const QString &key)
{
    // An unreadable unit gives the same empty list as a key that is not there.
    QFile unit(QStringLiteral(TESSAMO_BRIDGE_UNIT));
    if (!unit.open(QIODevice::ReadOnly))
        return {};
    QStringList values;
    for (const QString &line : QString::fromUtf8(unit.readAll()).split('\n')) {
        // The '=' belongs to the prefix, so a longer key that merely begins with this one does not
        // match. A key given on several lines yields one entry per line, in file order.
        if (line.startsWith(key + '='))
            values << line.mid(key.size() + 1).trimmed();
    }
    return values;
}

// Every group systemd-analyze knows, with its members: names and nested @groups.
QMap<QString, QStringList> filterGroups()
{
    QMap<QString, QStringList> groups;
    QString group;
    const QString listing = runFor(QStringLiteral("systemd-analyze"), {"syscall-filter"});
    for (const QString &line : listing.split('\n')) {
        // Group names start at the first column and their members are indented below them.
        if (line.startsWith('@')) {
            group = line.trimmed();
            continue;
        }
        const QString word = line.trimmed();
        // Text before the first group, '#' remarks and unindented lines are no members. The last
        // matters because runFor also returns what went to standard error.
        if (!group.isEmpty() && !word.isEmpty() && !word.startsWith('#') && line.startsWith(' '))
            groups[group] << word;
    }
    return groups;
}

// Resolves nested groups down to plain call names: with @a holding "read" and "@b", and @b holding
// "write", @a gives read and write. A group missing from the map adds nothing. The recursion
// relies on no group containing itself.
QSet<QString> expand(const QString &entry, const QMap<QString, QStringList> &groups)
{
    if (!entry.startsWith('@'))
        return {entry};
    QSet<QString> names;
    for (const QString &member : groups.value(entry))
        names += expand(member, groups);
    return names;
}

// The system calls the unit's SystemCallFilter lets through: its lists, less its ~ lists.
QSet<QString> allowedCalls()
{
    const QMap<QString, QStringList> groups = filterGroups();
    QSet<QString> allowed, denied;
    for (QString value : unitValues(QStringLiteral("SystemCallFilter"))) {
        // A leading ~ covers the whole line, not just its first word.
        const bool deny = value.startsWith('~');
        if (deny)
            value.remove(0, 1);
        for (const QString &entry : value.split(' ', Qt::SkipEmptyParts))
            (deny ? denied : allowed) += expand(entry, groups);
    }
    // Denials are taken off last, so the order of the lines does not matter here: "read write" and
    // "~write" leave read.
    return allowed - denied;
}

// The call names of `strace -c`'s table.
QSet<QString> tracedCalls(const QString &summary)
{
    QSet<QString> calls;
    // The errors column is optional, since strace leaves it blank for calls that never failed:
    // both "12.50 0.000100 5 20 read" and "12.50 0.000100 5 20 3 openat" match. The heading and
    // the dashed rules do not.
    static const QRegularExpression row("^\\s*[0-9.]+\\s+[0-9.]+\\s+\\d+\\s+\\d+\\s+(?:\\d+\\s+)?"
                                        "([a-z_0-9]+)\\s*$");
    for (const QString &line : summary.split('\n')) {
        const auto m = row.match(line);
        // The closing sum has the shape of a row, so it is told apart by its name.
        if (m.hasMatch() && m.captured(1) != QLatin1String("total"))
            calls << m.captured(1);
    }
    return calls;
}

} // namespace

class TstBridgeUnit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void exposure();
    void verifiesWithoutMan();
    void callsInsideTheFilter();
};

void TstBridgeUnit::initTestCase()
{
    // A skip in initTestCase skips every test of the class.
    if (QStandardPaths::findExecutable(QStringLiteral("systemd-analyze")).isEmpty())
        QSKIP("no systemd-analyze (the package systemd)");
    QVERIFY(QFile::exists(QStringLiteral(TESSAMO_BRIDGE_UNIT)));
}

void TstBridgeUnit::exposure()
{
    int code = 0;
    const QString said = runFor(QStringLiteral("systemd-analyze"),
                                {"security", "--offline=true", TESSAMO_BRIDGE_UNIT}, &code);
    const auto m = QRegularExpression("Overall exposure level for \\S+: ([0-9.]+)").match(said);
    QVERIFY2(m.hasMatch(), qPrintable(said));
    // The scale runs from 0 to 10, and lower means less exposed.
    QVERIFY2(m.captured(1).toDouble() <= 3.0, qPrintable(said));
}

void TstBridgeUnit::verifiesWithoutMan()
{
    // A PATH without man, as on a machine without man-db.
    QTemporaryDir empty;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", empty.path());
    // Looked up in the test's own PATH and passed on as an absolute path, because the child's PATH
    // holds an empty directory.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    const QString said = runFor(program, {"verify", TESSAMO_BRIDGE_UNIT}, nullptr, env);
    // Any line of output but the excepted one fails the test; the exit code is not consulted.
    for (const QString &line : said.split('\n', Qt::SkipEmptyParts)) {
        // The program itself is installed only with the package.
        if (line.contains("/usr/bin/tessamo-bridge is not executable"))
            continue;
        QFAIL(qPrintable(line));
    }
}

void TstBridgeUnit::callsInsideTheFilter()
{
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        QSKIP("no strace (the package strace)");
    const QSet<QString> allowed = allowedCalls();
    // Two calls that must be in the set show that both the group listing and the unit were parsed.
    // Otherwise nearly every traced call would be reported as outside.
    QVERIFY2(allowed.contains("read") && allowed.contains("ioctl"),
             qPrintable(QStringList(allowed.values()).join(' ')));

    QTemporaryDir dir;
    Broker broker;
    QVERIFY(broker.start());
    SimBoard board;
    QVERIFY(board.start());
    const int metrics = freePort();
    const QString summary = dir.filePath("calls");
    Subscriber sub(broker.port(), "tessamo/#");
    ChildProcess traced;
    traced.setProcessChannelMode(QProcess::MergedChannels);
    // -f follows threads and children too, -c counts calls instead of printing each, and -o keeps
    // the table apart from the bridge's own output.
    traced.start(QStringLiteral("strace"),
                 {"-f", "-qq", "-c", "-o", summary, TESSAMO_BRIDGE_PROGRAM, "--mqtt", broker.url(),
                  "--homeassistant", "--metrics", QString::number(metrics), "--port",
                  board.portName(), "--bridge-id", "unit", "--interval", "0.3"});
    QVERIFY(traced.waitForStarted(5000));
    QString said;
    // readAll drains the process, so the text is gathered in `said`, and each call returns
    // everything read so far.
    const auto output = [&] {
        return said += QString::fromUtf8(traced.readAll());
    };
    // For a port /dev/pts/7 this is tessamo/unit_7/state.
    const QString state = "tessamo/unit_" + QFileInfo(board.portName()).fileName() + "/state";
    QVERIFY2(sub.waitFor(state, 2, Long), qPrintable(output()));
    // The scrape brings the metrics server's calls into the trace.
    QVERIFY(waitUntil([&] { return scrape(metrics).contains("tessamo_up{"); }, Long));
    // The broker lost and back: the reconnect path too.
    broker.stop();
    // The broker comes back only after the bridge has noticed the loss, so that the reconnect
    // really runs.
    QVERIFY2(waitUntil([&] { return output().contains("lost the connection"); }, Long),
             qPrintable(said));
    QVERIFY(broker.start());
    // The first subscriber already has its two states, so waiting for one there would prove
    // nothing about the reconnect.
    Subscriber again(broker.port(), "tessamo/#");
    QVERIFY2(again.waitFor(state, 1, Long), qPrintable(output()));

    // The bridge stopped as systemd stops it; strace writes its table once it has ended.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(traced.processId()));
    QVERIFY(children.open(QIODevice::ReadOnly));
    // The bridge is strace's child, and the signal has to reach it rather than strace. Anything
    // but a single number in the list converts to 0.
    const qint64 bridge = children.readAll().trimmed().toLongLong();
    // Needed before the kill: a pid of 0 would signal the test's own process group.
    QVERIFY(bridge > 0);
    QVERIFY(::kill(pid_t(bridge), SIGTERM) == 0);
    QVERIFY(traced.waitForFinished(Long));
    QVERIFY2(output().contains("stopping"), qPrintable(said));
    QFile file(summary);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QSet<QString> calls = tracedCalls(QString::fromUtf8(file.readAll()));
    // An empty or partial table would pass the comparison below unnoticed, so the broker
    // connection and the served scrape must both show in it.
    QVERIFY2(calls.contains("connect") && calls.contains("accept"),
             qPrintable(QStringList(calls.values()).join(' ')));
    QStringList outside = QStringList((calls - allowed).values());
    // A QSet has no fixed order; sorting keeps the failure message the same from run to run.
    outside.sort();
    QVERIFY2(outside.isEmpty(), qPrintable("outside the unit's filter: " + outside.join(' ')));
}

QTEST_GUILESS_MAIN(TstBridgeUnit)
#include "tst_bridge_unit.moc"

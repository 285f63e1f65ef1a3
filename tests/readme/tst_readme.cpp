// The README and the documents under docs/ as a newcomer follows them: every command block
// marked to run is run as printed, in one shell session from the tree's root (so that a
// board started in one block serves the next), and must succeed and print what the document
// shows. The tree's root is a folder of the test's own whose entries lead to the source tree
// and the build, so the files the examples make and the links the simulated modules keep
// are the test's alone. The bridge's examples speak to a broker of the test's own, on the
// loopback port the session's MQTT_PORT names, and serve their metrics on METRICS_PORT.

#include "harness/programs.h"
#include "tests/bridge/bridgetest.h"
#include "tests/readme/readmeblocks.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

// For one block on a loaded machine; a block that needs minutes is marked skip.
constexpr int blockTimeoutMs = 120000;

QString readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return QString::fromUtf8(file.readAll());
}

QString firstLine(const QString &commands)
{
    return commands.section(QLatin1Char('\n'), 0, 0).left(60);
}

// The documents the test follows, as named from the tree's root: the README first.
QStringList documents()
{
    QStringList names {QStringLiteral("README.md")};
    const QDir docs(QString(TESSAMO_SOURCE_DIR) + "/docs");
    for (const QString &name : docs.entryList({"*.md"}, QDir::Files, QDir::Name))
        names << "docs/" + name;
    return names;
}

// The anchor a heading gets where the documents are read: lower case, punctuation dropped,
// spaces made hyphens.
QStringList anchors(const QString &markdown)
{
    static const QRegularExpression heading(QStringLiteral("^#+ (.*)$"),
                                            QRegularExpression::MultilineOption);
    static const QRegularExpression dropped(QStringLiteral("[^\\w\\- ]"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    QStringList found;
    for (auto it = heading.globalMatch(markdown); it.hasNext();)
        found << it.next().captured(1).trimmed().toLower().remove(dropped).replace(' ', '-');
    return found;
}

// The relative links of a document ([text](path), ![text](path), [text](path#anchor) and
// [text](#anchor)) that lead nowhere.
QStringList brokenLinks(const QString &document, const QString &markdown)
{
    static const QRegularExpression link(QStringLiteral("\\]\\(([^)\\s]+)\\)"));
    QStringList broken;
    const QDir from = QFileInfo(QString(TESSAMO_SOURCE_DIR) + "/" + document).dir();
    for (auto it = link.globalMatch(markdown); it.hasNext();) {
        const QString target = it.next().captured(1);
        if (target.contains(QLatin1String("://")))
            continue;
        const QString path = target.section(QLatin1Char('#'), 0, 0);
        const QString anchor = target.section(QLatin1Char('#'), 1);
        const QString file = from.filePath(path);
        if (!path.isEmpty() && !QFileInfo::exists(file)) {
            broken << document + ": " + target;
        } else if (!anchor.isEmpty()) {
            const QString text = path.isEmpty() ? markdown : readFile(file);
            if (!anchors(text).contains(anchor))
                broken << document + ": " + target;
        }
    }
    return broken;
}

// bash in a session of its own, so that everything it starts in the background goes with it.
class ShellSession : public ChildProcess
{
protected:
    void setupChildProcess() override
    {
        ChildProcess::setupChildProcess();
        ::setsid();
    }
};

struct BlockRun
{
    bool ended = false; // the shell came back in time
    int status = 0; // of the block's last command
    QStringList failed; // commands that failed, with their exit codes
    QString output; // standard output and error as a terminal shows them
};

} // namespace

class tst_Readme : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void reading_data();
    void reading();
    void shownOutput_data();
    void shownOutput();
    void marks();
    void links();
    void blocks_data();
    void blocks();

private:
    bool makeRoot();
    BlockRun runBlock(const QString &commands, int number);

    QStringList names; // of the documents, in the order they are run
    QStringList texts;
    ReadmeBlocks readme; // every document's blocks, one after the other
    QStringList blockDocument; // the document of each block
    Broker broker; // the bridge's examples' own, as the bridge's tests have it
    QTemporaryDir scratch;
    QString root;
    ShellSession shell;
    QByteArray pending; // shell output not yet taken by a block
    QString brokenAt; // the block after which the session is of no more use
    const QString token = QUuid::createUuid().toString(QUuid::Id128);
};

bool tst_Readme::makeRoot()
{
    root = scratch.filePath("tree");
    if (!QDir().mkpath(root))
        return false;
    const QDir source(TESSAMO_SOURCE_DIR);
    for (const QString &name :
         source.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (name.startsWith(QLatin1String("build")))
            continue;
        if (!QFile::link(source.filePath(name), root + "/" + name))
            return false;
    }
    return QFile::link(TESSAMO_BUILD_DIR, root + "/build");
}

void tst_Readme::initTestCase()
{
    names = documents();
    for (const QString &name : names) {
        texts << readFile(QString(TESSAMO_SOURCE_DIR) + "/" + name);
        const ReadmeBlocks read = readReadme(texts.last());
        readme.blocks += read.blocks;
        for (int i = 0; i < read.blocks.size(); ++i)
            blockDocument << name;
        for (const QString &fault : read.faults)
            readme.faults << name + ": " + fault;
    }
    QVERIFY(scratch.isValid());
    QVERIFY(makeRoot());
    QVERIFY(broker.start());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", scratch.path());
    env.insert("LC_ALL", "C.UTF-8");
    env.insert("MQTT_PORT", QString::number(broker.port()));
    env.insert("METRICS_PORT", QString::number(freePort()));
    shell.setProcessEnvironment(env);
    shell.setWorkingDirectory(root);
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.start("bash", {"--norc", "--noprofile", "-s"});
    QVERIFY(shell.waitForStarted());
    // A failing command is noted and the block goes on, as at a terminal.
    shell.write(QStringLiteral("set -o pipefail; trap 'echo \"%1-failed $? $BASH_COMMAND\"' ERR\n")
                    .arg(token)
                    .toUtf8());
}

void tst_Readme::cleanupTestCase()
{
    if (shell.state() == QProcess::NotRunning) {
        broker.stop();
        return;
    }
    // The shell and whatever the blocks left running in the background: asked first, then
    // made to go.
    const pid_t group = pid_t(shell.processId());
    ::kill(-group, SIGTERM);
    shell.waitForFinished(10000);
    if (!QTest::qWaitFor([group] { return ::kill(-group, 0) != 0; }, 5000))
        ::kill(-group, SIGKILL);
    broker.stop();
}

BlockRun tst_Readme::runBlock(const QString &commands, int number)
{
    BlockRun run;
    const QString script = scratch.filePath(QStringLiteral("block-%1.sh").arg(number));
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly) || file.write(commands.toUtf8() + "\n") < 0)
        qFatal("cannot write %s", qPrintable(script));
    file.close();

    // Sourced, so that what a block starts or sets stays for the next one; its input is
    // empty, so that it cannot read the session's own commands.
    const QByteArray end = (token + "-end").toUtf8();
    shell.write(
        QStringLiteral(". '%1' </dev/null 2>&1; echo \"%2-end $?\"\n").arg(script, token).toUtf8());
    run.ended = QTest::qWaitFor(
        [&] {
            pending += shell.readAll();
            return (pending.contains(end + " ") && pending.endsWith('\n'))
                || shell.state() == QProcess::NotRunning;
        },
        blockTimeoutMs);
    const int at = pending.indexOf(end + " ");
    if (at < 0) {
        run.ended = false;
        run.output = QString::fromUtf8(pending);
        return run;
    }
    const int lineEnd = pending.indexOf('\n', at);
    run.status = pending.mid(at + end.size() + 1, lineEnd - at - end.size() - 1).toInt();
    QString output = QString::fromUtf8(pending.left(at));
    pending = pending.mid(lineEnd + 1);

    QStringList kept;
    const QString failedMark = token + "-failed ";
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const int failedAt = line.indexOf(failedMark);
        if (failedAt < 0) {
            kept << line;
            continue;
        }
        // The block as a whole fails with its last command; that one is named already.
        const QString failed = line.mid(failedAt + failedMark.size());
        if (!failed.contains(script))
            run.failed << failed;
        if (failedAt > 0)
            kept << line.left(failedAt);
    }
    run.output = kept.join(QLatin1Char('\n'));
    return run;
}

void tst_Readme::reading_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<int>("runs");
    QTest::addColumn<int>("skips");
    QTest::addColumn<int>("shown"); // run blocks with shown output
    QTest::addColumn<QString>("fault"); // the first one expected, or empty

    const QString run = "<!-- readme-test: run -->\n";
    const QString skip = "<!-- readme-test: skip: needs a real board -->\n";
    const QString sh = "```sh\nls\n```\n";
    const QString text = "```text\nREADME.md\n```\n";

    QTest::newRow("run, with its output") << run + sh + text << 1 << 0 << 1 << QString();
    QTest::newRow("run, blank lines around")
        << run + "\n" + sh + "\n" + text << 1 << 0 << 1 << QString();
    QTest::newRow("run, output not shown")
        << run + sh + "Then.\n" + text << 1 << 0 << 0 << QString();
    QTest::newRow("skip, output shown for the reader")
        << skip + sh + text << 0 << 1 << 0 << QString();
    QTest::newRow("unmarked sh block")
        << "Text.\n" + sh << 0 << 0 << 0 << "line 2: a ```sh block without a readme-test mark";
    QTest::newRow("mark with text between") << run + "Text.\n" + sh << 0 << 0 << 0
                                            << "line 1: the mark is not followed by a ```sh block";
    QTest::newRow("mark before a text block")
        << run + text << 0 << 0 << 0 << "line 1: the mark is not followed by a ```sh block";
    QTest::newRow("mark at the end")
        << run + sh + run << 1 << 0 << 0 << "line 5: the mark is not followed by a ```sh block";
    QTest::newRow("skip without a reason")
        << "<!-- readme-test: skip -->\n" + sh << 0 << 1 << 0 << "line 1: a skip mark says why";
    QTest::newRow("unknown mark") << "<!-- readme-test: later -->\n" + sh << 0 << 0 << 0
                                  << "line 1: not a mark this test knows: "
                                     "<!-- readme-test: later -->";
    QTest::newRow("block without a kind")
        << "```\n$ ls\n```\n"
        << 0 << 0 << 0
        << "line 1: the block does not say what it holds (```sh for commands, ```text for what "
           "they print)";
    QTest::newRow("bash block") << run + "```bash\nls\n```\n"
                                << 0 << 0 << 0 << "line 2: commands are written ```sh";
    QTest::newRow("prompt in shown output")
        << run + sh + "```text\n$ ls\nREADME.md\n```\n"
        << 1 << 0 << 1 << "line 5: a command inside shown output; it goes in a marked ```sh block";
    QTest::newRow("a mark inside a block is text") << "```text\n" + run + "```\n"
                                                   << 0 << 0 << 0 << QString();
    QTest::newRow("unclosed block") << run + "```sh\nls\n"
                                    << 1 << 0 << 0 << "line 2: the block is never closed";
}

void tst_Readme::reading()
{
    QFETCH(QString, markdown);
    QFETCH(int, runs);
    QFETCH(int, skips);
    QFETCH(int, shown);
    QFETCH(QString, fault);

    const ReadmeBlocks read = readReadme(markdown);
    QCOMPARE(read.faults.value(0), fault);
    int runCount = 0;
    int skipCount = 0;
    int shownCount = 0;
    for (const ReadmeBlock &block : read.blocks) {
        (block.run ? runCount : skipCount) += 1;
        shownCount += block.shown.has_value();
        QCOMPARE(block.commands.trimmed(), QString("ls"));
    }
    QCOMPARE(runCount, runs);
    QCOMPARE(skipCount, skips);
    QCOMPARE(shownCount, shown);
    if (shown)
        QCOMPARE(read.blocks.first().shown->first(),
                 QString(markdown.contains("$ ls") ? "$ ls" : "README.md"));
}

void tst_Readme::shownOutput_data()
{
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("output");
    QTest::addColumn<bool>("matches");

    const QStringList rows
        = {"time,cells", "2026-12-21T03:40:50.505+00:00,4", "2026-12-21T03:40:51.523+00:00,4"};
    QTest::newRow("exact") << rows << rows << true;
    QTest::newRow("times left out") << QStringList({"time,cells", "…,4", "…,4"}) << rows << true;
    QTest::newRow("figure that differs")
        << QStringList({"time,cells", "…,4", "…,5"}) << rows << false;
    QTest::newRow("a line too many") << rows << rows + QStringList("extra") << false;
    QTest::newRow("a line missing") << rows << QStringList(rows.mid(0, 2)) << false;
    QTest::newRow("a line of … takes several") << QStringList({"time,cells", "…"}) << rows << true;
    QTest::newRow("a line of … takes none")
        << QStringList({"…", "time,cells"}) << QStringList("time,cells") << true;
    QTest::newRow("… inside a line is not a line")
        << QStringList({"time…", "…,4"}) << rows << false;
    QTest::newRow("text is not a pattern")
        << QStringList("a.c (x)") << QStringList("abc (x)") << false;
    QTest::newRow("… in the middle")
        << QStringList("cell 1: …V") << QStringList("cell 1: 3.712V") << true;
    QTest::newRow("… does not end early")
        << QStringList("cell 1: …V") << QStringList("cell 1: 3.712mV!") << false;
}

void tst_Readme::shownOutput()
{
    QFETCH(QStringList, shown);
    QFETCH(QStringList, output);
    QFETCH(bool, matches);
    QCOMPARE(outputMatches(shown, output), matches);
}

void tst_Readme::marks()
{
    QVERIFY2(readme.faults.isEmpty(), qPrintable(readme.faults.join('\n')));
    const int runs = int(std::count_if(readme.blocks.begin(), readme.blocks.end(),
                                       [](const ReadmeBlock &b) { return b.run; }));
    QVERIFY2(runs > 0, "no block of the README is run");
}

void tst_Readme::links()
{
    QStringList broken;
    for (int i = 0; i < names.size(); ++i)
        broken += brokenLinks(names[i], texts[i]);
    QVERIFY2(broken.isEmpty(), qPrintable("links to nothing: " + broken.join(", ")));
    // The documents under docs/ are found from the README.
    for (const QString &name : names.mid(1))
        QVERIFY2(texts.first().contains("](" + name + ")"),
                 qPrintable("the README does not link " + name));
}

void tst_Readme::blocks_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < readme.blocks.size(); ++i) {
        const ReadmeBlock &block = readme.blocks[i];
        if (block.run)
            QTest::addRow("%s line %d: %s", qPrintable(blockDocument[i]), block.line,
                          qPrintable(firstLine(block.commands)))
                << i;
    }
}

void tst_Readme::blocks()
{
    QFETCH(int, index);
    const ReadmeBlock &block = readme.blocks[index];
    QVERIFY2(brokenAt.isEmpty(), qPrintable("the session ended with the block at " + brokenAt));
    QVERIFY2(shell.state() == QProcess::Running, "the shell session has ended");

    const BlockRun run = runBlock(block.commands, index);
    if (!run.ended) {
        // What it still prints would be taken for the next block's.
        brokenAt = QStringLiteral("%1 line %2").arg(blockDocument[index]).arg(block.line);
        cleanupTestCase();
    }
    QVERIFY2(run.ended, qPrintable("no end in time; printed so far:\n" + run.output));
    QVERIFY2(run.failed.isEmpty(),
             qPrintable("failed (exit code, command): " + run.failed.join("; ") + "\nprinted:\n"
                        + run.output));
    QCOMPARE(run.status, 0);
    if (!block.shown)
        return;
    QStringList output = run.output.split(QLatin1Char('\n'));
    if (!output.isEmpty() && output.last().isEmpty())
        output.removeLast();
    QVERIFY2(outputMatches(*block.shown, output),
             qPrintable(QStringLiteral("printed:\n%1\nthe document shows:\n%2")
                            .arg(output.join('\n'), block.shown->join('\n'))));
}

QTEST_GUILESS_MAIN(tst_Readme)
#include "tst_readme.moc"

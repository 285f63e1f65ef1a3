// tessamo-cli as a process with the user's files and streams under faults: a full disk
// (a small tmpfs of the test's own, /dev/full), a closed pipe, device nodes, FIFOs and links
// where a file is expected, streams that never end, and signals that come while the
// program waits on one of them.

#include "board/simboard.h"
#include "harness/smalldisk.h"
#include "harness/testfiles.h"
#include "tests/cli/clitest.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Bytes of a file, and an empty array when it is not there.
QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The files of a folder, the hidden ones (a temporary left behind) included.
QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

mode_t fileType(const QString &path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & S_IFMT;
}

QString makeFifo(const QTemporaryDir &dir, const QString &name)
{
    const QString path = dir.filePath(name);
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        qFatal("cannot make a FIFO");
    return path;
}

// Waits for the end after a signal; how long it took is in `elapsedMs`.
bool endsAfterSignal(CliProcess &p, int signal, qint64 &elapsedMs)
{
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(p.process.processId()), signal);
    const bool ended = p.finish(10000);
    elapsedMs = clock.elapsed();
    return ended;
}

// A signal ends it within a second; the rest is room for a loaded machine.
constexpr qint64 SignalEndMs = 2500;

} // namespace

class tst_CliFiles : public QObject
{
    Q_OBJECT

private slots:
    void saveOnFullDisk();
    void standardOutputFull_data();
    void standardOutputFull();
    void closedPipe_data();
    void closedPipe();

    void saveRefusesWhatIsNoFile_data();
    void saveRefusesWhatIsNoFile();
    void saveKeepsModeAndOwner();
    void saveThroughLink();

    void readsAreBounded_data();
    void readsAreBounded();
    void waitsEndOnSignal_data();
    void waitsEndOnSignal();
    void stopWhileOutputIsFull();
    void stopSaysWhatWentOut_data();
    void stopSaysWhatWentOut();

    void logToFifoWithReader();
    void logOnFullDisk();
    void logOnFullDevice();
    void logContinuesAfterCutLine();
};

// The old backup stays exactly as it was, and the failure is said after the board was read.
void tst_CliFiles::saveOnFullDisk()
{
    SmallDisk disk(64);
    if (!disk.isMounted())
        QSKIP("needs root to mount a small tmpfs");
    Bench bench;
    const QString file = disk.filePath("module.json");
    const QByteArray old = "{\n    \"cycles\": 7\n}\n";
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(old), qint64(old.size()));
    }
    disk.fill();

    const CliResult r = runCli({"config", "save", file, "--port", bench.port()});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("No space left on device"), qPrintable(r.err));
    QVERIFY2(r.err.contains("the board was read, but the file is as it was"), qPrintable(r.err));
    QVERIFY2(!r.err.contains("nothing was sent"), qPrintable(r.err));
    QCOMPARE(bench.configReads(), 1);
    QCOMPARE(bytesOf(file), old);
    QCOMPARE(filesIn(disk.filePath(".")), QStringList({"filler", "module.json"}));

    // A new file on a full disk: none is left behind.
    const CliResult fresh
        = runCli({"config", "save", disk.filePath("new.json"), "--port", bench.port()});
    QCOMPARE(fresh.exitCode, 1);
    QVERIFY2(fresh.err.contains("no file was made"), qPrintable(fresh.err));
    QCOMPARE(filesIn(disk.filePath(".")), QStringList({"filler", "module.json"}));
}

void tst_CliFiles::standardOutputFull_data()
{
    QTest::addColumn<QStringList>("args"); // "PORT" stands for the board's path
    QTest::addColumn<int>("writes"); // configuration writes the board must see

    QTest::newRow("status") << QStringList {"status", "--port", "PORT"} << 0;
    QTest::newRow("status --json") << QStringList {"status", "--json", "--port", "PORT"} << 0;
    QTest::newRow("config get") << QStringList {"config", "get", "--port", "PORT"} << 0;
    QTest::newRow("config save -") << QStringList {"config", "save", "-", "--port", "PORT"} << 0;
    QTest::newRow("watch") << QStringList {"watch", "--interval", "0.1", "--port", "PORT"} << 0;
    // What is about to change cannot be shown: nothing is written.
    QTest::newRow("config set") << QStringList {"config", "set", "cycles=5", "--port", "PORT"} << 0;
    QTest::newRow("help") << QStringList {"--help"} << 0;
}

void tst_CliFiles::standardOutputFull()
{
    QFETCH(QStringList, args);
    QFETCH(int, writes);
    Bench bench;
    args.replaceInStrings("PORT", bench.port());
    CliProcess p(args, [](QProcess &process) { process.setStandardOutputFile("/dev/full"); });
    QVERIFY(p.finish(20000));
    QCOMPARE(p.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.process.exitCode(), 1);
    QVERIFY2(p.err.contains("cannot write to standard output: No space left on device"),
             qPrintable(p.err));
    QCOMPARE(bench.writes(), writes);
}

void tst_CliFiles::closedPipe_data()
{
    QTest::addColumn<QString>("sigpipe"); // as the program inherits it
    QTest::addColumn<int>("status"); // the program's, as the shell reports it
    QTest::addColumn<QString>("message");

    QTest::newRow("default: ends by the signal, quietly")
        << "--default-signal=PIPE" << 128 + SIGPIPE << QString();
    QTest::newRow("ignored: says so, exit 1")
        << "--ignore-signal=PIPE" << 1 << "cannot write to standard output: Broken pipe";
}

// watch | head: the reader goes after two lines.
void tst_CliFiles::closedPipe()
{
    QFETCH(QString, sigpipe);
    QFETCH(int, status);
    QFETCH(QString, message);
    Bench bench;
    // Ended by `timeout` should it never notice the closed pipe.
    const QString command
        = QString("timeout -s KILL 15 env %1 '%2' watch --interval 0.1 --port '%3' | head -n 2 "
                  ">/dev/null; echo \"${PIPESTATUS[0]}\"")
              .arg(sigpipe, TESSAMO_CLI_PROGRAM, bench.port());
    QProcess shell;
    shell.start("bash", {"-c", command});
    QVERIFY(shell.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return shell.state() == QProcess::NotRunning; }, 20000));
    const QString err = QString::fromUtf8(shell.readAllStandardError());
    QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()).trimmed(), QString::number(status));
    if (message.isEmpty())
        QVERIFY2(err.isEmpty(), qPrintable(err));
    else
        QVERIFY2(err.contains(message), qPrintable(err));
}

void tst_CliFiles::saveRefusesWhatIsNoFile_data()
{
    QTest::addColumn<QString>("kind"); // what the test makes at the path
    QTest::addColumn<bool>("force");
    QTest::addColumn<QString>("message");

    QTest::newRow("FIFO") << "fifo" << false << "is a FIFO";
    QTest::newRow("link to a FIFO") << "link-fifo" << false << "is a FIFO";
    QTest::newRow("character device") << "device" << false << "is a character device";
    QTest::newRow("link to a device") << "link-device" << false << "is a character device";
    QTest::newRow("device, forced") << "device" << true << "is a character device";
    QTest::newRow("folder") << "folder" << false << "is a folder";
    QTest::newRow("link to nothing") << "dangling" << false << "is a link to nothing";
    QTest::newRow("read-only file")
        << "read-only" << false << "is not writable (mode 0444); give --force";
    QTest::newRow("no such folder") << "missing-folder" << false << "No such file or directory";
}

// Refused with exit 2 before the board is asked; what is there stays as it was.
void tst_CliFiles::saveRefusesWhatIsNoFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, force);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QString path = dir.filePath("target");
    const QByteArray name = QFile::encodeName(path);
    if (kind == "fifo" || kind == "link-fifo") {
        makeFifo(dir, kind == "fifo" ? "target" : "fifo");
    } else if (kind == "device" || kind == "link-device") {
        if (::geteuid() != 0)
            QSKIP("needs root to make a device node");
        // The same device as /dev/full, made by the test.
        const QString node = kind == "device" ? path : dir.filePath("full");
        QCOMPARE(::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, makedev(1, 7)), 0);
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == "read-only") {
        writeTestFile(dir, "target", "{}\n");
        QVERIFY(::chmod(name.constData(), 0444) == 0);
    } else if (kind == "missing-folder") {
        path = dir.filePath("no/such/folder/module.json");
    }
    if (kind.startsWith("link-"))
        QVERIFY(QFile::link(dir.filePath(kind.mid(5) == "fifo" ? "fifo" : "full"), path));
    if (kind == "dangling")
        QVERIFY(QFile::link(dir.filePath("nothing"), path));
    const mode_t typeBefore = fileType(path);
    const QStringList before = filesIn(dir.path());

    Bench bench;
    OpenWatch opens(bench.port());
    QStringList args {"config", "save", path, "--port", bench.port()};
    if (force)
        args << "--force";
    const CliResult r = runCli(args);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY2(r.err.contains("the board was not asked"), qPrintable(r.err));
    QCOMPARE(opens.opens(), 0);
    QVERIFY(bench.requests.isEmpty());
    QCOMPARE(fileType(path), typeBefore);
    QCOMPARE(filesIn(dir.path()), before);
    if (kind == "read-only") {
        QCOMPARE(bytesOf(path), QByteArray("{}\n"));
        // Given --force, it is replaced and stays read-only.
        const CliResult forced = runCli(args + QStringList {"--force"});
        QCOMPARE(forced.exitCode, 0);
        QCOMPARE(QJsonDocument::fromJson(bytesOf(path)).object().value("cells").toInt(), 4);
        struct stat info
        {
        };
        QCOMPARE(::stat(name.constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 07777), 0444);
    }
}

// A replaced file keeps its mode, and its owner where the user may set it (root may).
void tst_CliFiles::saveKeepsModeAndOwner()
{
    QTemporaryDir dir;
    const QString path = writeTestFile(dir, "module.json", "{}\n");
    const QByteArray name = QFile::encodeName(path);
    QCOMPARE(::chmod(name.constData(), 0640), 0);
    const passwd *nobody = ::getpwnam("nobody");
    const bool chowned = ::geteuid() == 0 && nobody
        && ::chown(name.constData(), nobody->pw_uid, nobody->pw_gid) == 0;
    Bench bench;
    const CliResult r = runCli({"config", "save", path, "--port", bench.port()});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    struct stat info
    {
    };
    QCOMPARE(::stat(name.constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 07777), 0640);
    if (chowned) {
        QCOMPARE(info.st_uid, nobody->pw_uid);
        QCOMPARE(info.st_gid, nobody->pw_gid);
    }
    QCOMPARE(QJsonDocument::fromJson(bytesOf(path)).object().value("cycles").toInt(), 128);
    QCOMPARE(filesIn(dir.path()), QStringList {"module.json"});
}

// A link to a regular file: the file it names is replaced, the link stays a link.
void tst_CliFiles::saveThroughLink()
{
    QTemporaryDir dir;
    QVERIFY(QDir().mkdir(dir.filePath("real")));
    const QString target = writeTestFile(dir, "real/module.json", "{}\n");
    const QString link = dir.filePath("current.json");
    QVERIFY(QFile::link(target, link));
    Bench bench;
    const CliResult r = runCli({"config", "save", link, "--port", bench.port()});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(fileType(link), mode_t(S_IFLNK));
    QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    QCOMPARE(QJsonDocument::fromJson(bytesOf(target)).object().value("cells").toInt(), 4);
}

void tst_CliFiles::readsAreBounded_data()
{
    QTest::addColumn<QString>("source"); // "zero": /dev/zero; "size:N": a file of N bytes
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("/dev/zero") << "zero" << 2 << "is larger than 64 KiB";
    QTest::newRow("64 KiB of JSON") << "size:65536" << 0 << "dry run: nothing sent";
    QTest::newRow("one byte more") << "size:65537" << 2 << "is larger than 64 KiB";
    QTest::newRow("endless stream on standard input") << "yes" << 2 << "is larger than 64 KiB";
}

// Refused at once, without reading on; exactly the limit passes.
void tst_CliFiles::readsAreBounded()
{
    QFETCH(QString, source);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QTemporaryDir dir;
    Bench bench;
    QString file = "/dev/zero";
    std::function<void(QProcess &)> setup;
    QProcess yes;
    if (source.startsWith("size:")) {
        QByteArray json = "{\"cycles\": 200}";
        json += QByteArray(source.mid(5).toInt() - json.size(), ' ');
        file = writeTestFile(dir, "module.json", json);
    } else if (source == "yes") {
        file = "-";
        setup = [&](QProcess &cli) {
            yes.setStandardOutputProcess(&cli);
            yes.start("yes", {"{"});
            yes.waitForStarted();
        };
    }
    CliProcess p({"config", "load", file, "--dry-run", "--port", bench.port()}, setup);
    QVERIFY(p.finish(5000));
    QCOMPARE(p.process.exitCode(), exitCode);
    QVERIFY2((p.out + p.err).contains(message), qPrintable(p.out + p.err));
    QCOMPARE(bench.writes(), 0);
    if (exitCode != 0)
        QVERIFY(bench.requests.isEmpty());
    yes.kill();
    yes.waitForFinished();
}

void tst_CliFiles::waitsEndOnSignal_data()
{
    QTest::addColumn<QStringList>("args"); // FIFO and PORT are replaced
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // empty: none wanted

    QTest::newRow("config load of a FIFO nobody writes, SIGTERM")
        << QStringList {"config", "load", "FIFO", "--port", "PORT"} << int(SIGTERM) << 1
        << "stopped while reading";
    QTest::newRow("config load of a FIFO nobody writes, SIGINT")
        << QStringList {"config", "load", "FIFO", "--port", "PORT"} << int(SIGINT) << 1
        << "stopped while reading";
    QTest::newRow("config load - from a pipe that never ends")
        << QStringList {"config", "load", "-", "--port", "PORT"} << int(SIGINT) << 1
        << "stopped while reading -; no write was sent";
    QTest::newRow("watch --csv a FIFO nobody reads")
        << QStringList {"watch", "--csv", "FIFO", "--port", "PORT"} << int(SIGTERM) << 0
        << QString();
    QTest::newRow("watch --csv a link to a FIFO")
        << QStringList {"watch", "--csv", "LINK", "--port", "PORT"} << int(SIGINT) << 0
        << QString();
}

// Each would wait for ever; a signal ends it within a second, before the board is asked.
void tst_CliFiles::waitsEndOnSignal()
{
    QFETCH(QStringList, args);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QTemporaryDir dir;
    const QString fifo = makeFifo(dir, "fifo");
    QVERIFY(QFile::link(fifo, dir.filePath("link")));
    Bench bench;
    args.replaceInStrings("FIFO", fifo);
    args.replaceInStrings("LINK", dir.filePath("link"));
    args.replaceInStrings("PORT", bench.port());
    CliProcess p(args); // its standard input stays open and empty
    QVERIFY(p.handlesSignals());
    // watch cannot open a FIFO for writing before a reader comes: it waits to.
    if (args.contains(fifo) && args.first() != "watch")
        QVERIFY(p.holds(fifo));
    QVERIFY(!p.finish(300)); // still waiting
    qint64 elapsed = 0;
    QVERIFY(endsAfterSignal(p, signal, elapsed));
    QVERIFY2(elapsed < SignalEndMs, qPrintable(QString::number(elapsed)));
    QCOMPARE(p.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.process.exitCode(), exitCode);
    if (message.isEmpty())
        QVERIFY2(p.err.isEmpty(), qPrintable(p.err));
    else
        QVERIFY2(p.err.contains(message), qPrintable(p.err));
    QVERIFY(bench.requests.isEmpty());
    QCOMPARE(fileType(fifo), mode_t(S_IFIFO));
}

// Standard output is a pipe of one page that nobody reads: the row that does not fit waits,
// and a signal still ends the watch as usual.
void tst_CliFiles::stopWhileOutputIsFull()
{
    QTemporaryDir dir;
    const QString fifo = makeFifo(dir, "out");
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    const int capacity = ::fcntl(reader, F_SETPIPE_SZ, 4096);
    QVERIFY(capacity > 0);
    Bench bench;
    CliProcess watch({"watch", "--json", "--interval", "0.1", "--port", bench.port()},
                     [&](QProcess &p) { p.setStandardOutputFile(fifo); });
    QVERIFY(watch.handlesSignals());
    // Full: less room than a row, and the board keeps being asked no more.
    int queued = 0;
    QTRY_VERIFY_WITH_TIMEOUT((::ioctl(reader, FIONREAD, &queued), queued > capacity - 200), 20000);
    qint64 elapsed = 0;
    QVERIFY(endsAfterSignal(watch, SIGTERM, elapsed));
    QVERIFY2(elapsed < SignalEndMs, qPrintable(QString::number(elapsed)));
    QCOMPARE(watch.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.process.exitCode(), 0);
    QVERIFY2(watch.err.isEmpty(), qPrintable(watch.err));
    ::close(reader);
}

void tst_CliFiles::stopSaysWhatWentOut_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("silentAfter"); // requests answered before the board goes silent
    QTest::addColumn<QString>("message");

    QTest::newRow("status, waiting for the answer")
        << QStringList {"status"} << 0 << "stopped; no write was sent";
    QTest::newRow("config set, waiting for the configuration")
        << QStringList {"config", "set", "cycles=5"} << 0 << "stopped; no write was sent";
    QTest::newRow("config set, waiting for the write result")
        << QStringList {"config", "set", "cycles=5"} << 1
        << "stopped; the write went out and may or may not have been kept";
    QTest::newRow("config set, waiting for the read-back")
        << QStringList {"config", "set", "cycles=5"} << 2
        << "stopped; the board took the write, but it was not read back";
}

void tst_CliFiles::stopSaysWhatWentOut()
{
    QFETCH(QStringList, args);
    QFETCH(int, silentAfter);
    QFETCH(QString, message);

    Bench bench;
    connect(&bench.board, &SimBoard::requestReceived, &bench.board, [&] {
        if (bench.requests.size() > silentAfter)
            bench.board.setFault(SimBoard::Fault::Silent);
    });
    if (silentAfter == 0)
        bench.board.setFault(SimBoard::Fault::Silent);
    CliProcess p(args + QStringList {"--timeout", "60000", "--port", bench.port()});
    QVERIFY(p.handlesSignals());
    QTRY_COMPARE_WITH_TIMEOUT(bench.requests.size(), silentAfter + 1, 10000);
    qint64 elapsed = 0;
    QVERIFY(endsAfterSignal(p, SIGTERM, elapsed));
    QVERIFY2(elapsed < SignalEndMs, qPrintable(QString::number(elapsed)));
    QCOMPARE(p.process.exitCode(), 1);
    QVERIFY2(p.err.contains(message), qPrintable(p.err));
    QCOMPARE(bench.requests.size(), silentAfter + 1);
}

// A FIFO is a log like any other once a reader comes: waited for, never read, rows whole.
void tst_CliFiles::logToFifoWithReader()
{
    QTemporaryDir dir;
    const QString fifo = makeFifo(dir, "log");
    Bench bench;
    CliProcess watch(
        {"watch", "--count", "2", "--interval", "0.1", "--csv", fifo, "--port", bench.port()});
    QVERIFY(watch.handlesSignals());
    QVERIFY(!watch.finish(300)); // no reader yet
    QVERIFY(bench.requests.isEmpty());
    QProcess reader;
    reader.start("cat", {fifo});
    QVERIFY(watch.finish(10000));
    QCOMPARE(watch.process.exitCode(), 0);
    QVERIFY(hasEnded(reader, 10000)); // it may end as soon as the watch does
    const QString logged = QString::fromUtf8(reader.readAllStandardOutput());
    QList<QStringList> rows;
    const QString problems = csvProblems(logged, &rows);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(logged, watch.out);
}

// Rows whole until the disk is full, then exit 1 with the reason; no row cut.
void tst_CliFiles::logOnFullDisk()
{
    SmallDisk disk(64);
    if (!disk.isMounted())
        QSKIP("needs root to mount a small tmpfs");
    disk.fill(4096); // one block: the header and some thirty rows
    Bench bench;
    const QString csv = disk.filePath("log.csv");
    const CliResult r
        = runCli({"watch", "--interval", "0.1", "--csv", csv, "--port", bench.port()}, 60000);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("No space left on device"), qPrintable(r.err));
    QVERIFY2(r.err.contains("the log ends with its last whole row"), qPrintable(r.err));
    const QString logged = readText(csv);
    QList<QStringList> rows;
    const QString problems = csvProblems(logged, &rows);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    QVERIFY(rows.size() >= 10);
    // The row that did not fit was shown, not logged.
    QVERIFY(r.out.startsWith(logged));
    QCOMPARE(lineCount(r.out), lineCount(logged) + 1);
}

void tst_CliFiles::logOnFullDevice()
{
    Bench bench;
    const CliResult r = runCli({"watch", "--csv", "/dev/full", "--port", bench.port()}, 10000);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("cannot write /dev/full: No space left on device"), qPrintable(r.err));
    QVERIFY(bench.requests.isEmpty());
}

// The cut line stays as it was, on its own; the new rows start on lines of their own.
void tst_CliFiles::logContinuesAfterCutLine()
{
    QTemporaryDir dir;
    Bench bench;
    const QString csv = dir.filePath("log.csv");
    QCOMPARE(runCli({"watch", "--count", "1", "--csv", csv, "--port", bench.port()}).exitCode, 0);
    const QString whole = readText(csv);
    const QString cut = whole + whole.split('\n').at(1).left(30);
    writeTestFile(dir, "log.csv", cut.toUtf8());

    QCOMPARE(
        runCli({"watch", "--count", "2", "--interval", "0.1", "--csv", csv, "--port", bench.port()})
            .exitCode,
        0);
    const QString logged = readText(csv);
    QVERIFY2(logged.startsWith(cut + '\n'), qPrintable(logged));
    const QStringList after = logged.mid(cut.size() + 1).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(after.size(), 2);
    for (const QString &row : after)
        QVERIFY2(csvProblems(CsvHeader + '\n' + row + '\n').isEmpty(), qPrintable(row));
}

QTEST_GUILESS_MAIN(tst_CliFiles)
#include "tst_cli_files.moc"

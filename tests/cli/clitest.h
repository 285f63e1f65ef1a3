#pragma once

// What the command-line tests share: tessamo-cli run as a process while the simulated
// module answers in this one, a watch on who opens a device, numbered status answers, and
// a check of the CSV that watch writes.

#include "board/simboard.h"
#include "harness/programs.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <functional>
#include <memory>

#include <csignal>

#include <sys/inotify.h>
#include <unistd.h>

struct CliResult
{
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
    qint64 elapsedMs = 0;
};

// Runs the program to its end; the event loop keeps turning meanwhile, so a SimBoard of
// this process answers it.
inline CliResult runCli(const QStringList &args, int timeoutMs = 20000,
                        const QStringList &prefix = {})
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    if (prefix.isEmpty())
        process.start(QStringLiteral(TESSAMO_CLI_PROGRAM), args);
    else
        process.start(prefix.first(), prefix.mid(1) + QStringList {TESSAMO_CLI_PROGRAM} + args);
    CliResult r;
    r.finished
        = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (!r.finished) {
        process.kill();
        process.waitForFinished();
    }
    r.elapsedMs = clock.elapsed();
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}

// Counts the opens of one file, whoever makes them.
class OpenWatch
{
public:
    explicit OpenWatch(const QString &path)
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            m_valid = ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN) >= 0;
    }
    ~OpenWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isValid() const { return m_valid; }
    int opens()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->mask & IN_OPEN)
                    ++m_opens;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_opens;
    }

private:
    int m_fd = -1;
    bool m_valid = false;
    int m_opens = 0;
};

// Every status answer carries its number in the remaining capacity, 1000 for the first,
// so that rows can be told apart and counted.
inline void numberStatusAnswers(SimBoard &board)
{
    auto next = std::make_shared<int>(1000);
    QObject::connect(&board, &SimBoard::requestReceived, &board,
                     [&board, next](const QByteArray &f) {
                         if (f.size() > 5 && quint8(f[3]) == 0x33 && quint8(f[5]) == 0x02) {
                             LinkFrame::StatusRecord s = board.status();
                             s.remainingCapacityMah = quint16((*next)++);
                             board.setStatus(s);
                         }
                     });
}

// Requests of one kind the board has seen: 0x33 0x0102 status, 0x33 0x0304 config read,
// 0x44 config write.
inline int requestsOfKind(const QList<QByteArray> &requests, quint8 command, quint8 subLow)
{
    int n = 0;
    for (const QByteArray &f : requests) {
        if (f.size() > 5 && quint8(f[3]) == command && (command == 0x44 || quint8(f[5]) == subLow))
            ++n;
    }
    return n;
}

const QString CsvHeader
    = "time,cells,cell1_mv,cell2_mv,cell3_mv,cell4_mv,cell5_mv,cell6_mv,total_voltage_mv,"
      "pack_voltage_mv,current_ma,actual_capacity_mah,remaining_capacity_mah,cycles,"
      "state_of_charge_percent,temperature_c";

// The whole of a file the program wrote; empty when there is none.
inline QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// ISO 8601 with milliseconds and a numeric UTC offset.
inline bool isIsoTime(const QString &text)
{
    static const QRegularExpression iso(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$");
    return iso.match(text).hasMatch();
}

// Empty when `text` is the header once and then complete rows of numbers, each with a
// later time than the one before; otherwise what is wrong. `rows` gets the data rows.
inline QString csvProblems(const QString &text, QList<QStringList> *rows = nullptr)
{
    if (!text.endsWith('\n'))
        return "the last line is not complete";
    const QStringList lines = text.left(text.size() - 1).split('\n');
    if (lines.first() != CsvHeader)
        return "the first line is not the header: " + lines.first();
    QDateTime previous;
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(',');
        if (fields.size() != 16)
            return QString("line %1 has %2 fields: %3").arg(i + 1).arg(fields.size()).arg(lines[i]);
        if (!isIsoTime(fields[0]))
            return QString("line %1 has no time: %2").arg(i + 1).arg(fields[0]);
        const QDateTime when = QDateTime::fromString(fields[0], Qt::ISODateWithMs);
        if (previous.isValid() && when <= previous)
            return QString("line %1 is not later than the one before").arg(i + 1);
        previous = when;
        for (int f = 1; f < fields.size(); ++f) {
            bool ok = false;
            fields[f].toDouble(&ok);
            if (!ok && !(f >= 2 && f <= 7 && fields[f].isEmpty()))
                return QString("line %1, field %2 is no number: %3")
                    .arg(i + 1)
                    .arg(f + 1)
                    .arg(fields[f]);
        }
        if (rows)
            rows->append(fields);
    }
    return QString();
}

inline int lineCount(const QString &text)
{
    return text.count('\n');
}

// A board whose every request is kept.
struct Bench
{
    Bench()
    {
        board.setDrift(false);
        if (!board.start())
            qFatal("cannot open a pseudo-terminal");
        QObject::connect(&board, &SimBoard::requestReceived,
                         [this](const QByteArray &f) { requests << f; });
    }
    QString port() const { return board.portName(); }
    int writes() const { return requestsOfKind(requests, 0x44, 0); }
    int configReads() const { return requestsOfKind(requests, 0x33, 0x04); }

    SimBoard board;
    QList<QByteArray> requests;
};

// The program running until it ends or the test stops it, its output read as it comes;
// `setup` may redirect its streams before it starts.
struct CliProcess
{
    explicit CliProcess(const QStringList &args,
                        const std::function<void(QProcess &)> &setup = nullptr)
    {
        if (setup)
            setup(process);
        process.start(QStringLiteral(TESSAMO_CLI_PROGRAM), args);
        process.waitForStarted();
    }
    ~CliProcess() { stopProgram(process, 5000); }
    // Its handlers for SIGINT and SIGTERM are in place: a signal now is one it handles.
    bool handlesSignals(int timeoutMs = 10000)
    {
        const QString status = QString("/proc/%1/status").arg(process.processId());
        return QTest::qWaitFor(
            [&] {
                QFile file(status);
                if (!file.open(QIODevice::ReadOnly))
                    return false;
                for (const QByteArray &line : file.readAll().split('\n')) {
                    if (line.startsWith("SigCgt:")) {
                        const qulonglong caught = line.mid(7).trimmed().toULongLong(nullptr, 16);
                        const qulonglong wanted = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
                        return (caught & wanted) == wanted;
                    }
                }
                return false;
            },
            timeoutMs);
    }
    // It holds `path` open (a FIFO it waits on, say).
    bool holds(const QString &path, int timeoutMs = 10000)
    {
        const QString target = QFileInfo(path).canonicalFilePath();
        const QString fds = QString("/proc/%1/fd").arg(process.processId());
        return QTest::qWaitFor(
            [&] {
                for (const QFileInfo &fd : QDir(fds).entryInfoList(QDir::System | QDir::Files))
                    if (fd.symLinkTarget() == target)
                        return true;
                return false;
            },
            timeoutMs);
    }
    void take()
    {
        out += QString::fromUtf8(process.readAllStandardOutput());
        err += QString::fromUtf8(process.readAllStandardError());
    }
    bool waitFor(const std::function<bool()> &condition, int timeoutMs = 15000)
    {
        return QTest::qWaitFor(
            [&] {
                take();
                return condition();
            },
            timeoutMs);
    }
    bool finish(int timeoutMs = 10000)
    {
        const bool ended
            = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
        take();
        return ended;
    }
    QProcess process;
    QString out;
    QString err;
};

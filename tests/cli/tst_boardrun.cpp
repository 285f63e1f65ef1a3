// One board's run at the station in this process, without the program: the steps it
// announces for a board that needs no write, one that is written and one that refuses,
// a stop in the middle of a step, and boards whose answers come just past the timeout,
// through a relay that holds each answer back.

#include "board/simboard.h"
#include "tools/cli/boardrun.h"

#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTimer>
#include <QtTest>

#include <functional>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using Cli::BoardStep;
using StationRecord::Write;

namespace {

// Opens the run's port; on failure, why. A pty's number is handed out again at once, so a
// lock another test process has not yet let go of for its old pty of that number is waited
// out.
QString openFailureOf(Cli::BoardRun &run)
{
    OpenFailure failure;
    bool opened = false;
    (void)QTest::qWaitFor(
        [&] {
            failure = OpenFailure();
            opened = run.open(&failure, QString());
            return opened || failure.problem != OpenProblem::Busy;
        },
        5000);
    return opened ? QString() : describeOpenFailure(failure);
}

constexpr int TimeoutMs = 200;

// Between the run and a simulated module: requests pass at once, each answer (the bytes
// of one burst) is held back by what `delayOf` says for its number, 0 for the first.
class AnswerRelay : public QObject
{
public:
    AnswerRelay(const QString &boardPort, std::function<int(int)> delayOf)
        : m_delayOf(std::move(delayOf))
    {
        int slave = -1;
        char name[128] = {};
        if (::openpty(&m_tool, &slave, name, nullptr, nullptr) != 0)
            return;
        m_toolPort = QString::fromLocal8Bit(name);
        makeRaw(slave);
        ::close(slave); // the run opens it by name
        m_board = ::open(QFile::encodeName(boardPort).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_board < 0)
            return;
        makeRaw(m_board);
        auto *requests = new QSocketNotifier(m_tool, QSocketNotifier::Read, this);
        connect(requests, &QSocketNotifier::activated, this, [this] { pass(m_tool, m_board); });
        auto *answers = new QSocketNotifier(m_board, QSocketNotifier::Read, this);
        connect(answers, &QSocketNotifier::activated, this, [this] { holdBack(); });
        m_clock.start();
    }
    ~AnswerRelay() override
    {
        for (int fd : {m_tool, m_board}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    bool isValid() const { return m_tool >= 0 && m_board >= 0; }
    QString toolPort() const { return m_toolPort; }

private:
    static void makeRaw(int fd)
    {
        termios t {};
        if (::tcgetattr(fd, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(fd, TCSANOW, &t);
        }
    }
    static void pass(int from, int to)
    {
        char bytes[512];
        const ssize_t n = ::read(from, bytes, sizeof bytes);
        if (n > 0) [[maybe_unused]]
            const ssize_t w = ::write(to, bytes, size_t(n));
    }
    void holdBack()
    {
        char bytes[512];
        const ssize_t n = ::read(m_board, bytes, sizeof bytes);
        if (n <= 0)
            return;
        const qint64 now = m_clock.elapsed();
        // Bytes close behind the last ones belong to the same answer and keep its order.
        if (m_answers == 0 || now - m_lastRead > 20)
            m_due = std::max(m_due, now + m_delayOf(m_answers++));
        m_lastRead = now;
        const QByteArray answer(bytes, int(n));
        QTimer::singleShot(int(std::max<qint64>(0, m_due - now)), Qt::PreciseTimer, this,
                           [this, answer] {
                               [[maybe_unused]] const ssize_t w
                                   = ::write(m_tool, answer.constData(), size_t(answer.size()));
                           });
    }

    std::function<int(int)> m_delayOf;
    int m_tool = -1;
    int m_board = -1;
    QString m_toolPort;
    QElapsedTimer m_clock;
    int m_answers = 0;
    qint64 m_lastRead = 0;
    qint64 m_due = 0;
};

struct Bench
{
    Bench()
    {
        board.setDrift(false);
        if (!board.start())
            qFatal("no pty");
        LinkFrame::StatusRecord s = board.status();
        s.currentMa = 0;
        board.setStatus(s);
        QObject::connect(&board, &SimBoard::requestReceived,
                         [this](const QByteArray &f) { requests << f; });
        golden.golden
            = {{ParamTable::Field::Cycles, 0, "0"}, {ParamTable::Field::OverVoltage, 4150, "4150"}};
    }
    // Requests of a kind: 0x44 the write, 0x33 with 0x04 the configuration read.
    int seen(quint8 command, quint8 sub = 0) const
    {
        int n = 0;
        for (const QByteArray &f : requests) {
            if (f.size() > 5 && quint8(f[3]) == command && (command == 0x44 || quint8(f[5]) == sub))
                ++n;
        }
        return n;
    }
    void makeGolden()
    {
        ParamTable::ConfigRecord c = board.config();
        c.cycleCount = 0;
        c.overVoltageMv = 4150;
        board.setConfig(c);
    }

    SimBoard board;
    QList<QByteArray> requests;
    Cli::StationProfile golden;
};

// The run to its end; the steps it announced, each once.
QList<BoardStep> runToEnd(Cli::BoardRun &run)
{
    QList<BoardStep> steps;
    QObject::connect(&run, &Cli::BoardRun::stepStarted, [&steps](BoardStep step) {
        if (steps.isEmpty() || steps.last() != step)
            steps << step;
    });
    QSignalSpy done(&run, &Cli::BoardRun::done);
    run.start();
    if (!done.wait(10000))
        qWarning("the run did not end");
    return steps;
}

} // namespace

Q_DECLARE_METATYPE(QList<BoardStep>)
Q_DECLARE_METATYPE(Write)

class tst_BoardRun : public QObject
{
    Q_OBJECT

private slots:
    void steps_data();
    void steps();
    void stopInTheMiddle();
    void lateAnswers_data();
    void lateAnswers();
};

void tst_BoardRun::steps_data()
{
    QTest::addColumn<bool>("golden");
    QTest::addColumn<int>("writeResult");
    QTest::addColumn<QList<BoardStep>>("steps");
    QTest::addColumn<Write>("write");
    QTest::addColumn<QString>("failure");

    using S = BoardStep;
    QTest::newRow("holds the golden keys")
        << true << 0
        << QList<BoardStep> {S::ReadConfig, S::Compare, S::ReadBack, S::Status, S::Verdict}
        << Write::None << "";
    QTest::newRow("written") << false << 0
                             << QList<BoardStep> {S::ReadConfig, S::Compare, S::Write,
                                                  S::ReadBack,   S::Status,  S::Verdict}
                             << Write::Confirmed << "";
    QTest::newRow("refused") << false << 2 << QList<BoardStep> {S::ReadConfig, S::Compare, S::Write}
                             << Write::Refused
                             << "step 3 (write): the board refused the write (result 2); the "
                                "write went out and was refused";
}

void tst_BoardRun::steps()
{
    QFETCH(bool, golden);
    QFETCH(int, writeResult);
    QFETCH(QList<BoardStep>, steps);
    QFETCH(Write, write);
    QFETCH(QString, failure);

    Bench bench;
    if (golden)
        bench.makeGolden();
    bench.board.setWriteResult(writeResult);
    Cli::BoardRun run({"dev:x", bench.board.portName(), {}, {}, false}, bench.golden, TimeoutMs);
    QCOMPARE(openFailureOf(run), QString());
    QCOMPARE(runToEnd(run), steps);
    QVERIFY(run.finished());
    QCOMPARE(run.passed(), failure.isEmpty());
    QCOMPARE(run.failure(), failure);
    QCOMPARE(run.write(), write);
    QCOMPARE(bench.seen(0x44), golden ? 0 : 1);
    const QJsonObject record = StationRecord::toJson(run.record("bench"));
    QCOMPARE(record.value("write").toString(), StationRecord::writeName(write));
    QCOMPARE(record.value("written").toObject().isEmpty(), golden);
    QCOMPARE(record.value("read_back").isNull(), !failure.isEmpty());
}

void tst_BoardRun::stopInTheMiddle()
{
    Bench bench;
    bench.board.setFault(SimBoard::Fault::Silent);
    Cli::BoardRun run({"dev:x", bench.board.portName(), {}, {}, false}, bench.golden, 5000);
    QCOMPARE(openFailureOf(run), QString());
    QSignalSpy done(&run, &Cli::BoardRun::done);
    run.start();
    QTRY_COMPARE(bench.board.requestsSeen(), 1);
    run.stopNow();
    QCOMPARE(done.count(), 1);
    QCOMPARE(run.failure(),
             QString("step 1 (configuration read): stopped at step 1 (configuration read); "
                     "nothing was written"));
    QCOMPARE(run.write(), Write::None);
    run.stopNow(); // once only
    QCOMPARE(done.count(), 1);
}

// An answer that comes just past the timeout is the answer to the request it answers: it is
// taken, no request goes twice, and a write the board took is confirmed.
void tst_BoardRun::lateAnswers_data()
{
    QTest::addColumn<int>("lateAnswers"); // the first so many, TimeoutMs + 10 ms late

    QTest::newRow("the first") << 1;
    QTest::newRow("the write's too") << 2;
    QTest::newRow("every one") << 5;
}

void tst_BoardRun::lateAnswers()
{
    QFETCH(int, lateAnswers);

    Bench bench;
    AnswerRelay relay(bench.board.portName(),
                      [lateAnswers](int n) { return n < lateAnswers ? TimeoutMs + 10 : 0; });
    QVERIFY(relay.isValid());
    Cli::BoardRun run({"dev:x", relay.toolPort(), {}, {}, false}, bench.golden, TimeoutMs);
    QCOMPARE(openFailureOf(run), QString());
    runToEnd(run);
    QVERIFY2(run.passed(), qPrintable(run.failure()));
    QCOMPARE(run.write(), Write::Confirmed);
    QCOMPARE(bench.seen(0x33, 0x04), 2); // the read and the read-back, each once
    QCOMPARE(bench.seen(0x44), 1);
    QCOMPARE(bench.board.config().overVoltageMv, quint16(4150));
}

QTEST_GUILESS_MAIN(tst_BoardRun)
#include "tst_boardrun.moc"

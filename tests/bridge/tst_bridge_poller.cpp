// The bridge's poller against the simulated module on a real pty: a port lost during a poll
// or between two is said the one way and closed, and an answer of another kind is no status.

#include "board/simboard.h"
#include "tools/bridge/poller.h"

#include <QtTest>

using Bridge::PortPoller;
using Outcome = PortPoller::Outcome;

namespace {

struct Polled
{
    Outcome outcome;
    LinkFrame::StatusRecord status;
    QString problem;
};

struct Fixture
{
    Fixture()
    {
        board.setDrift(false);
        if (!board.start())
            qFatal("no pty");
        poller.setDevice(board.portName());
        QObject::connect(&poller, &PortPoller::finished,
                         [this](Outcome o, const LinkFrame::StatusRecord &s, const QString &p) {
                             polls.append({o, s, p});
                         });
        QObject::connect(&poller, &PortPoller::configRead,
                         [this](const ParamTable::ConfigRecord &) { ++configs; });
    }

    // One poll, waited for.
    Polled poll(bool wantConfig)
    {
        const int before = polls.size();
        poller.poll(wantConfig);
        if (!QTest::qWaitFor([&] { return polls.size() > before; }, 10000))
            qFatal("the poll never ended");
        return polls.last();
    }

    SimBoard board;
    PortPoller poller;
    QList<Polled> polls;
    int configs = 0;
};

QString gone(const QString &device)
{
    return QStringLiteral("%1 is gone (it hung up or was unplugged)").arg(device);
}

} // namespace

class tst_BridgePoller : public QObject
{
    Q_OBJECT

private slots:
    void answers();
    void lossBetweenPolls();
    void lossDuringAPoll();
    void answersOfAnotherKindAreNoStatus();
};

void tst_BridgePoller::answers()
{
    Fixture f;
    const Polled p = f.poll(true);
    QCOMPARE(p.outcome, Outcome::Answer);
    QVERIFY(p.status == f.board.status());
    QCOMPARE(f.configs, 1);
    QVERIFY(f.poller.isOpen());
}

// Said at once, without waiting for the next poll, in the words of a loss during one.
void tst_BridgePoller::lossBetweenPolls()
{
    Fixture f;
    QCOMPARE(f.poll(false).outcome, Outcome::Answer);
    f.board.vanish();
    QTRY_COMPARE(f.polls.size(), 2);
    QCOMPARE(f.polls.last().outcome, Outcome::PortError);
    QCOMPARE(f.polls.last().problem, gone(f.board.portName()));
    QVERIFY(!f.poller.isOpen());
    QVERIFY(!f.poller.busy());
}

void tst_BridgePoller::lossDuringAPoll()
{
    Fixture f;
    f.board.setFault(SimBoard::Fault::Silent);
    QObject::connect(&f.board, &SimBoard::requestReceived, &f.board, &SimBoard::vanish,
                     Qt::QueuedConnection);
    const Polled p = f.poll(false);
    QCOMPARE(p.outcome, Outcome::PortError);
    QCOMPARE(p.problem, gone(f.board.portName()));
    QVERIFY(!f.poller.isOpen());
    QCOMPARE(f.polls.size(), 1);
}

// The configuration where the status was asked for is no pack of zero cells.
void tst_BridgePoller::answersOfAnotherKindAreNoStatus()
{
    Fixture f;
    f.board.setFault(SimBoard::Fault::WrongKind);
    const Polled p = f.poll(true);
    QCOMPARE(f.configs, 0);
    QCOMPARE(p.outcome, Outcome::NoAnswer);
    QVERIFY2(p.problem.contains("(a configuration answer came instead)"), qPrintable(p.problem));
    QVERIFY(f.poller.isOpen());
}

QTEST_GUILESS_MAIN(tst_BridgePoller)
#include "tst_bridge_poller.moc"

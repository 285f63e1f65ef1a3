#include "tools/cli/session.h"

#include "link/portsetup.h"

namespace Cli {

namespace {

QString messageName(LinkFrame::Message message)
{
    switch (message) {
    case LinkFrame::Message::StatusResponse:
        return QStringLiteral("status answer");
    case LinkFrame::Message::ConfigResponse:
        return QStringLiteral("configuration answer");
    case LinkFrame::Message::WriteAck:
        return QStringLiteral("write result");
    case LinkFrame::Message::None:
        break;
    }
    return QStringLiteral("answer");
}

} // namespace

LinkSession::LinkSession(QObject *parent) : QObject(parent)
{
    // Precise: a coarse timer may fire a few ms early and cut an answer in two.
    for (QTimer *timer : {&m_quiet, &m_deadline, &m_grace}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    m_quiet.setInterval(QuietGapMs);
    m_grace.setInterval(QuietGapMs);
    connect(&m_quiet, &QTimer::timeout, this, &LinkSession::onQuietGap);
    connect(&m_deadline, &QTimer::timeout, this, &LinkSession::onDeadline);
    connect(&m_grace, &QTimer::timeout, this, &LinkSession::onGraceOver);
}

LinkSession::~LinkSession()
{
    close();
}

bool LinkSession::open(const QString &portName, OpenFailure *failure, const QString &udevRule)
{
    close();
    m_lost.clear();
    m_path = devicePath(portName);
    m_port = new QSerialPort(this);
    m_port->setPortName(portName);
    if (!m_port->open(QIODevice::ReadWrite)) {
        if (failure)
            *failure = diagnoseOpenFailure(portName, m_port->errorString(), udevRule);
        delete m_port;
        m_port = nullptr;
        return false;
    }
    if (!PortSetup::apply(*m_port)) {
        if (failure) {
            *failure = OpenFailure();
            failure->problem = OpenProblem::Other;
            failure->path = m_path;
            failure->systemText = QStringLiteral("cannot set %1: %2")
                                      .arg(PortSetup::settingsText(), m_port->errorString());
        }
        close();
        return false;
    }
    connect(m_port, &QSerialPort::readyRead, this, &LinkSession::onReadyRead);
    connect(m_port, &QSerialPort::errorOccurred, this, &LinkSession::onError);
    return true;
}

bool LinkSession::isOpen() const
{
    return m_port && m_port->isOpen();
}

QString LinkSession::path() const
{
    return m_path;
}

void LinkSession::close()
{
    if (!m_port)
        return;
    m_port->disconnect(this);
    m_port->close();
    // May be inside one of the port's own signals.
    m_port->deleteLater();
    m_port = nullptr;
}

void LinkSession::cancel()
{
    m_cancelled = true;
    finish(LinkProblem::Cancelled, QStringLiteral("stopped"));
}

Exchange LinkSession::exchange(const QByteArray &request, LinkFrame::Message expected,
                               int timeoutMs)
{
    if (m_cancelled)
        return {LinkProblem::Cancelled, {}, QStringLiteral("stopped")};
    if (!isOpen())
        return {LinkProblem::Lost,
                {},
                m_lost.isEmpty() ? QStringLiteral("%1 is not open").arg(m_path) : m_lost};
    // What came before the request answers nothing.
    m_port->readAll();
    m_gather.take();
    m_receivedCount = 0;
    m_dropped.clear();
    m_expected = expected;
    m_timeoutMs = timeoutMs;
    m_pastDeadline = false;
    m_result = Exchange();

    QEventLoop loop;
    m_loop = &loop;
    m_clock.start();
    m_deadline.start(timeoutMs);
    if (m_port->write(request) != request.size())
        finish(LinkProblem::Lost,
               QStringLiteral("cannot write to %1: %2")
                   .arg(m_path, m_port ? m_port->errorString() : QString()));
    if (m_loop)
        loop.exec();
    m_loop = nullptr;
    for (QTimer *timer : {&m_quiet, &m_deadline, &m_grace})
        timer->stop();
    return m_result;
}

void LinkSession::onReadyRead()
{
    const QByteArray bytes = m_port->readAll();
    if (!m_loop)
        return; // between exchanges: nobody asked
    m_gather.append(bytes);
    m_receivedCount += bytes.size();
    m_quiet.start(QuietGapMs);
}

void LinkSession::onQuietGap()
{
    if (!m_loop)
        return;
    // A timer may fall due a little early; the gap is counted from the last byte.
    if (const int remaining = m_gather.remainingQuietMs()) {
        m_quiet.start(remaining);
        return;
    }
    const BurstGatherer::Burst burst = m_gather.take();
    const LinkFrame::Evaluation e
        = burst.overflowed ? LinkFrame::Evaluation() : LinkFrame::evaluateBurst(burst.bytes);
    if (e.message == m_expected) {
        m_result.evaluation = e;
        finish(LinkProblem::None, QString());
        return;
    }
    m_dropped = describeDropped(burst, e);
    if (m_pastDeadline)
        onDeadline();
}

void LinkSession::onDeadline()
{
    m_pastDeadline = true;
    // An answer still arriving gets one quiet gap more to end, and no longer.
    if (m_quiet.isActive()) {
        if (!m_grace.isActive())
            m_grace.start();
        return;
    }
    if (m_dropped.isEmpty())
        finish(LinkProblem::NoAnswer,
               QStringLiteral("no answer from %1 within %2 ms").arg(m_path).arg(m_timeoutMs));
    else
        finish(LinkProblem::BadAnswer,
               QStringLiteral("no valid %1 from %2 within %3 ms (%4)")
                   .arg(messageName(m_expected), m_path)
                   .arg(m_timeoutMs)
                   .arg(m_dropped));
}

// The deadline has passed and bytes kept arriving for one more quiet gap.
void LinkSession::onGraceOver()
{
    if (m_receivedCount <= LinkFrame::MaxBurstLength) {
        finish(LinkProblem::BadAnswer,
               QStringLiteral("no complete answer from %1 within %2 ms (%3 bytes, still "
                              "arriving)")
                   .arg(m_path)
                   .arg(m_timeoutMs)
                   .arg(m_receivedCount));
        return;
    }
    finish(LinkProblem::Babbling,
           QStringLiteral("%1 sent %2 bytes in %3 ms without a pause of %4 ms, so no answer "
                          "could be taken from it")
               .arg(m_path)
               .arg(m_receivedCount)
               .arg(m_clock.elapsed())
               .arg(QuietGapMs));
}

void LinkSession::onError(QSerialPort::SerialPortError error)
{
    // open() and clearError() announce NoError; a timeout is no loss either.
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return;
    // A hang-up reads as a resource or read error whose text says nothing of it ("Unknown
    // error", or whatever errno was left).
    const QString text = error == QSerialPort::ResourceError || error == QSerialPort::ReadError
        ? QStringLiteral("it hung up or was unplugged")
        : (m_port ? m_port->errorString() : QString());
    // Closed at once: after a hang-up a read error keeps firing until the port is closed.
    close();
    m_lost = QStringLiteral("%1 is gone (%2)").arg(m_path, text);
    finish(LinkProblem::Lost, m_lost);
}

void LinkSession::finish(LinkProblem problem, const QString &message)
{
    if (!m_loop)
        return;
    m_result.problem = problem;
    m_result.message = message;
    m_loop->quit();
    m_loop = nullptr;
}

QString LinkSession::describeDropped(const BurstGatherer::Burst &burst,
                                     const LinkFrame::Evaluation &e) const
{
    if (burst.overflowed)
        return QStringLiteral("more than %1 bytes without a pause").arg(LinkFrame::MaxBurstLength);
    if (e.message != LinkFrame::Message::None)
        return QStringLiteral("a %1 came instead").arg(messageName(e.message));
    const QString what = QStringLiteral("%1 bytes that are no valid frame").arg(burst.bytes.size());
    if (e.receivedChecksum != e.computedChecksum)
        return what + QStringLiteral(": wrong checksum");
    return what;
}

} // namespace Cli

#include "tools/bridge/poller.h"

namespace Bridge {

namespace {
// A board answers within tens of milliseconds; this leaves room for a loaded machine.
constexpr int AnswerTimeoutMs = 1500;
} // namespace

PortPoller::PortPoller(QObject *parent) : QObject(parent), m_gatherer(m_buffer)
{
    m_quiet.setSingleShot(true);
    m_timeout.setSingleShot(true);
    connect(&m_quiet, &QTimer::timeout, this, &PortPoller::onQuiet);
    connect(&m_timeout, &QTimer::timeout, this, &PortPoller::onTimeout);
    connect(&m_port, &QSerialPort::readyRead, this, &PortPoller::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &PortPoller::onError);
}

PortPoller::~PortPoller()
{
    close();
}

void PortPoller::setDevice(const QString &devicePath)
{
    if (devicePath == m_device)
        return;
    close();
    m_device = devicePath;
}

void PortPoller::close()
{
    m_quiet.stop();
    m_timeout.stop();
    if (m_port.isOpen())
        m_port.close();
    m_gatherer.take();
    m_step = Step::Idle;
}

bool PortPoller::ensureOpen(QString *problem)
{
    if (m_port.isOpen())
        return true;
    m_port.setPortName(m_device);
    if (!m_port.open(QIODevice::ReadWrite)) {
        *problem = QStringLiteral("cannot open %1: %2").arg(m_device, m_port.errorString());
        return false;
    }
    m_port.setBaudRate(QSerialPort::Baud115200, QSerialPort::AllDirections);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    return true;
}

void PortPoller::poll(bool wantConfig)
{
    if (m_step != Step::Idle)
        return;
    QString problem;
    if (!ensureOpen(&problem)) {
        emit finished(Outcome::PortError, {}, problem);
        return;
    }
    send(wantConfig ? Step::Config : Step::Status);
}

void PortPoller::send(Step step)
{
    m_step = step;
    // Whatever came unasked belongs to no request.
    m_port.readAll();
    m_gatherer.take();
    m_port.write(step == Step::Config ? LinkFrame::configReadRequest()
                                      : LinkFrame::statusRequest());
    m_timeout.start(AnswerTimeoutMs);
}

void PortPoller::onReadyRead()
{
    const QByteArray bytes = m_port.readAll();
    if (m_step == Step::Idle)
        return;
    m_gatherer.append(bytes);
    m_quiet.start(std::max(1, m_gatherer.remainingQuietMs()));
}

void PortPoller::onQuiet()
{
    if (m_step == Step::Idle)
        return;
    const int remaining = m_gatherer.remainingQuietMs();
    if (remaining > 0) {
        m_quiet.start(remaining);
        return;
    }
    const BurstGatherer::Burst burst = m_gatherer.take();
    if (burst.overflowed || burst.bytes.isEmpty())
        return; // no frame: wait for the timeout, or an answer after it
    const LinkFrame::Evaluation e = LinkFrame::evaluateBurst(burst.bytes);
    if (m_step == Step::Config && e.message == LinkFrame::Message::ConfigResponse) {
        m_timeout.stop();
        emit configRead(e.config);
        send(Step::Status);
    } else if (m_step == Step::Status && e.message == LinkFrame::Message::StatusResponse) {
        finish(Outcome::Answer, e.status, QString());
    }
}

void PortPoller::onTimeout()
{
    if (m_step == Step::Config) {
        // The configuration is asked for again next time; the status may still come.
        send(Step::Status);
        return;
    }
    finish(Outcome::NoAnswer, {}, QStringLiteral("no valid answer"));
}

void PortPoller::onError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return;
    if (!m_port.isOpen())
        return; // an open that failed is reported by poll()
    const QString problem = QStringLiteral("%1: %2").arg(m_device, m_port.errorString());
    if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError
        || error == QSerialPort::WriteError) {
        // Between polls too: a port that goes makes its board unavailable at once.
        close();
        emit finished(Outcome::PortError, {}, problem);
    }
}

void PortPoller::finish(Outcome outcome, const LinkFrame::StatusRecord &status,
                        const QString &problem)
{
    m_quiet.stop();
    m_timeout.stop();
    m_step = Step::Idle;
    emit finished(outcome, status, problem);
}

} // namespace Bridge

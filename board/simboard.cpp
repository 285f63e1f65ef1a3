/*
 * Plays the battery board on a serial line, either a pseudo-terminal it opens itself or a device
 * it is attached to. Bytes pass from onReadable() to processInput(), which cuts out requests with
 * a valid checksum, then to handleRequest(), which picks the answer, and to sendAnswer(), which
 * applies the chosen fault and queues the bytes. Answers are built from m_status and m_config; in
 * live mode a PackModel refreshes m_status. Notifiers and timers drive it all, so it needs a
 * running event loop. Slots connected to its signals may close the port, so m_fd is checked again
 * after them.
 */
#include "board/simboard.h"

#include "board/packmodel.h"
#include "board/responses.h"
#include "link/ports/portholder.h"
#include "link/wire/paramtable.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Cells of a healthy pack are never quite equal.
constexpr std::array<int, LinkFrame::MaxCells> cellSpreadMv = {12, 5, -2, 9, 16, 1};
// The farthest a drifting cell may step away from its centre voltage, either way.
constexpr int driftLimitMv = 25;
constexpr int fixedSwitchDropMv = 15; // across the protection switches while discharging
// How long an unfinished request may sit in the input before its first byte is given up.
constexpr int staleRequestMs = 100;
// Far below the tool's 100 ms quiet gap, so the line never falls silent.
constexpr int babbleIntervalMs = 5;
constexpr int babbleChunk = 16;
constexpr qint64 liveStepMs = 2000; // a pack left unread moves as a polled one would
constexpr int ptyAttempts = 64; // numbers tried before a board gives up serving

bool ironPhosphate(quint8 batteryType)
{
    return ParamTable::batteryTypeOf(batteryType) == ParamTable::BatteryType::IronPhosphate;
}

int nominalCellMv(quint8 batteryType)
{
    return ironPhosphate(batteryType) ? 3250 : 3700;
}

quint16 clampU16(int value)
{
    return quint16(std::clamp(value, 0, 0xFFFF));
}

// Cell voltages of a resting pack of the record's cell count, and the totals that follow.
void fillCells(LinkFrame::StatusRecord &status, quint8 batteryType)
{
    const int cells = std::min<int>(status.cellCount, LinkFrame::MaxCells);
    const int nominal = nominalCellMv(batteryType);
    int total = 0;
    // Cleared first, so cells beyond the count read 0.
    status.cellMv.fill(0);
    for (int i = 0; i < cells; ++i) {
        // Four cells at a nominal 3700 mV read 3712, 3705, 3698 and 3709, which makes 14824 in
        // total and 14809 at the pack.
        status.cellMv[size_t(i)] = quint16(nominal + cellSpreadMv[size_t(i)]);
        total += status.cellMv[size_t(i)];
    }
    status.totalMv = clampU16(total);
    status.packMv = clampU16(total - fixedSwitchDropMv);
}

// Whether a client could lock the port: no lock file names it but ones of processes gone,
// which go now, as a client's own lock would remove them. A client killed as another user
// leaves one that this user may not remove.
bool lockable(const QString &portName)
{
    for (const QString &path : lockFiles(portName)) {
        QFile file(path);
        // A file that cannot be opened gives 0, and a lock without a usable process number counts
        // as held.
        const qint64 pid = file.open(QIODevice::ReadOnly) ? parseLockPid(file.read(64)) : 0;
        file.close();
        // Linux keeps an entry under /proc for as long as the process exists.
        if (pid <= 0 || QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)))
            return false;
        if (!file.remove())
            return false;
    }
    return true;
}

// Takes the descriptor by reference and marks it closed, so a second call does nothing and cannot
// close a number the process has since used for something else.
void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool makeRaw(int fd)
{
    // Without raw mode the terminal would echo input, translate line ends and act on control
    // bytes, all of which would spoil binary frames.
    termios tio {};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    // Eight data bits, no parity, one stop bit and no flow control of either kind; XON and XOFF
    // are ordinary byte values in a frame.
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

bool setFlags(int fd, bool nonBlocking)
{
    // Close-on-exec keeps a child process from holding the port open after the board has closed
    // it.
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return false;
    if (!nonBlocking)
        return true;
    // The read and write loops run until EAGAIN, so the descriptor they work on must not block.
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace

SimBoard::SimBoard(QObject *parent)
    : QObject(parent)
    , m_trailing(QByteArray::fromHex("00112233"))
    , m_random(PackModel::defaultSeed)
    , m_status(defaultStatus())
    , m_config(defaultConfig())
{
    m_staleTimer.setSingleShot(true);
    m_staleTimer.setInterval(staleRequestMs);
    connect(&m_staleTimer, &QTimer::timeout, this, &SimBoard::dropStaleByte);
    m_splitTimer.setSingleShot(true);
    m_splitTimer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire early, shrinking the gap
    connect(&m_splitTimer, &QTimer::timeout, this, &SimBoard::finishSplit);
    m_babbleTimer.setInterval(babbleIntervalMs);
    m_babbleTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_babbleTimer, &QTimer::timeout, this, &SimBoard::babble);

    // Drift is measured from these voltages until a new status or a rebuild of the cells sets
    // another centre.
    m_cellCentre = m_status.cellMv;
}

ParamTable::ConfigRecord SimBoard::defaultConfig(quint8 batteryType)
{
    ParamTable::ConfigRecord c;
    c.batteryType = batteryType;
    c.cellCount = 4;
    c.cycleCount = 128;
    // Temperatures are in tenths of a degree: 60 degC here and -20 degC below.
    c.tempUpperDeci = 600;
    c.tempLowerDeci = -200;
    // Counts in steps of 2 mAh, so this is 10000 mAh. At the pack model's health of 96 % that
    // gives the 9600 mAh of the reference pack, which keeps the fixed and the live figures in
    // line.
    c.designCapacity2mAh = 5000;
    c.chargeMax2mA = 2500;
    c.dischargeMax2mA = 5000;
    c.chargeCutoff2mA = 100;
    c.underVoltageMv = 2800;
    c.overVoltageMv = ironPhosphate(batteryType) ? 3650 : 4200;
    return c;
}

LinkFrame::StatusRecord SimBoard::defaultStatus()
{
    const ParamTable::ConfigRecord config = defaultConfig();
    LinkFrame::StatusRecord s;
    s.cellCount = config.cellCount;
    s.currentMa = -PackModel::startLoadMa;
    s.actualCapacityMah = PackModel::referenceMah;
    s.remainingCapacityMah = PackModel::referenceMah * PackModel::startStateOfCharge / 100;
    s.cycleCount = config.cycleCount;
    s.stateOfCharge = PackModel::startStateOfCharge;
    s.temperatureDeci = PackModel::startTemperatureDeci;
    fillCells(s, config.batteryType);
    return s;
}

SimBoard::~SimBoard()
{
    closeAll();
}

bool SimBoard::start()
{
    closeAll();
    // Forgetting the device makes a later reappear() open a pseudo-terminal.
    m_attachedPath.clear();
    return openPty();
}

bool SimBoard::openPty()
{
    // Numbers passed over stay open until one is taken, so that the kernel hands out others.
    std::vector<std::pair<int, int>> passedOver;
    bool served = false;
    // Ends when a terminal is served, when the attempts run out or when a call fails. In the last
    // two cases the descriptors opened here are closed again and the result is false.
    for (int attempt = 0; attempt < ptyAttempts && !served; ++attempt) {
        int master = -1;
        int slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            break;
        char name[128] = {};
        if (::ptsname_r(master, name, sizeof name) != 0 || !makeRaw(slave)
            || !setFlags(slave, false) || !setFlags(master, true)) {
            closeFd(master);
            closeFd(slave);
            break;
        }
        const QString slaveName = QString::fromLocal8Bit(name);
        // The kernel hands a freed pty number straight out again: a board that comes back
        // must not look like the one that went, and a number a lock file still holds would
        // be busy to every client that uses lock files.
        if (slaveName == m_previousName || !lockable(slaveName)) {
            passedOver.emplace_back(master, slave);
            continue;
        }
        // From here the board owns both descriptors. It keeps the slave end open as well, because
        // on Linux reading the master fails with EIO once nobody has the slave open, and a client
        // closing the port would then look like a lost device.
        served = serve(master, slave, slaveName);
        if (!served) {
            closeFd(master);
            closeFd(slave);
            break;
        }
        watchSlave(slaveName);
    }
    for (auto &[master, slave] : passedOver) {
        closeFd(master);
        closeFd(slave);
    }
    return served;
}

// A client that opened the port exclusively (TIOCEXCL, as QSerialPort does) and died without
// closing it would leave the terminal exclusive for as long as we hold our descriptor: only
// root could open it again. The kernel tells of every open and close of the slave's node.
void SimBoard::watchSlave(const QString &name)
{
    // The board's own descriptor was opened before the watch exists, so this counts clients only.
    m_slaveUsers = 0;
    m_slaveWatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The watch is an extra: without inotify the board still serves, but does not clean up after
    // the last client.
    if (m_slaveWatch < 0)
        return;
    if (::inotify_add_watch(m_slaveWatch, name.toLocal8Bit().constData(),
                            IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)
        < 0) {
        closeFd(m_slaveWatch);
        return;
    }
    m_slaveWatchNotifier = new QSocketNotifier(m_slaveWatch, QSocketNotifier::Read, this);
    connect(m_slaveWatchNotifier, &QSocketNotifier::activated, this,
            &SimBoard::onSlaveOpenedOrClosed);
}

void SimBoard::onSlaveOpenedOrClosed()
{
    alignas(inotify_event) char events[4096];
    // Tells whether the latest close in this batch left no client. The count is tested again after
    // the loop, so a client that opened the port in the meantime keeps its exclusive use and its
    // unread bytes.
    bool lastGone = false;
    for (;;) {
        const ssize_t n = ::read(m_slaveWatch, events, sizeof events);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(events + at);
            if (e->mask & IN_OPEN) {
                ++m_slaveUsers;
            } else if (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                // A close whose open was not counted must not take the number below zero.
                m_slaveUsers = std::max(0, m_slaveUsers - 1);
                lastGone = m_slaveUsers == 0;
            }
            // Events vary in length, as a name of `len` bytes may follow the fixed part.
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    // As the last close of a real port: exclusive use ends and what nobody read goes.
    if (lastGone && m_slaveUsers == 0 && m_slaveFd >= 0) {
        ::ioctl(m_slaveFd, TIOCNXCL);
        ::tcflush(m_slaveFd, TCIFLUSH);
    }
}

bool SimBoard::attach(const QString &devicePath)
{
    closeAll();
    // Stored before the open, so reappear() can try the same device again even if this attempt
    // fails.
    m_attachedPath = devicePath;
    // O_NOCTTY keeps the device from becoming the controlling terminal of the process.
    int fd
        = ::open(devicePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (!makeRaw(fd)) {
        closeFd(fd);
        return false;
    }
    // There is no slave end to hold or to watch here, which -1 stands for.
    return serve(fd, -1, devicePath);
}

// Takes over both descriptors; closeAll() is what closes them.
bool SimBoard::serve(int fd, int slaveFd, const QString &name)
{
    m_fd = fd;
    m_slaveFd = slaveFd;
    m_portName = name;
    // closeAll() leaves this name in place, and openPty() uses it to avoid the same number next
    // time.
    m_previousName = name;
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &SimBoard::onReadable);
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    // Switched on only while output is waiting. A terminal is writable nearly all the time, so the
    // notifier would otherwise fire without pause.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &SimBoard::onWritable);
    return true;
}

// May be called with nothing open. The records, the settings and the port's name outlive it, so a
// board that comes back answers as it did before.
void SimBoard::closeAll()
{
    m_staleTimer.stop();
    m_splitTimer.stop();
    m_babbleTimer.stop();
    // Notifiers must go before their descriptor does.
    delete m_slaveWatchNotifier;
    m_slaveWatchNotifier = nullptr;
    closeFd(m_slaveWatch);
    m_slaveUsers = 0;
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    closeFd(m_fd);
    closeFd(m_slaveFd);
    // Half a request or half an answer from the old connection must not run into the next one.
    m_input.clear();
    m_output.clear();
    m_splitTail.clear();
    m_splitWhole.clear();
    m_heldAnswer.clear();
}

QString SimBoard::portName() const
{
    return m_portName;
}

bool SimBoard::isRunning() const
{
    return m_fd >= 0;
}

void SimBoard::vanish()
{
    // Unlike fail(), this does not emit deviceLost().
    closeAll();
}

bool SimBoard::reappear()
{
    // An attached device keeps its path, whereas a pseudo-terminal comes back under another name.
    if (!m_attachedPath.isEmpty())
        return attach(m_attachedPath);
    closeAll();
    return openPty();
}

void SimBoard::setFault(Fault fault)
{
    m_fault = fault;
    // An answer held for Fault::Late is dropped, so it cannot turn up long afterwards when that
    // fault is set again.
    m_heldAnswer.clear();
    if (fault != Fault::Babble)
        m_babbleTimer.stop();
}

SimBoard::Fault SimBoard::fault() const
{
    return m_fault;
}

void SimBoard::setSplitGapMs(int ms)
{
    m_splitGapMs = std::max(0, ms);
}

int SimBoard::splitGapMs() const
{
    return m_splitGapMs;
}

void SimBoard::setTrailingBytes(const QByteArray &bytes)
{
    m_trailing = bytes;
}

QByteArray SimBoard::trailingBytes() const
{
    return m_trailing;
}

void SimBoard::setExtraGapMs(int ms)
{
    m_extraGapMs = std::max(0, ms);
}

int SimBoard::extraGapMs() const
{
    return m_extraGapMs;
}

void SimBoard::setWriteResult(int result)
{
    // Any negative number lets judgeWrite() decide. Others are forced as the result, capped to the
    // one byte the acknowledgement has: 300 becomes 255.
    m_writeResult = result < 0 ? -1 : std::min(result, 255);
}

void SimBoard::setDrift(bool on)
{
    m_drift = on;
}

void SimBoard::setIgnoreWrites(bool on)
{
    m_ignoreWrites = on;
}

void SimBoard::setStoreInstead(const std::optional<ParamTable::ConfigRecord> &record)
{
    m_storeInstead = record;
}

void SimBoard::setLive(bool on)
{
    // Switching on twice keeps the running pack instead of starting a new one.
    if (on == isLive())
        return;
    if (!on) {
        // m_status keeps the last live figures, which are then served as fixed ones.
        m_pack.reset();
        return;
    }
    m_pack = std::make_unique<PackModel>(m_config);
    // The clock and m_packMs must start from zero together, as advanceLive() takes their
    // difference as the time still to simulate.
    m_packClock.start();
    m_packMs = 0;
    m_status = m_pack->status();
}

bool SimBoard::isLive() const
{
    return m_pack != nullptr;
}

void SimBoard::setCellCount(int cells)
{
    m_config.cellCount = quint8(std::clamp(cells, 1, LinkFrame::MaxCells));
    m_status.cellCount = m_config.cellCount;
    // Gives plausible voltages for the new count at once; a live pack then replaces them with its
    // own.
    rebuildCells();
    if (m_pack) {
        m_pack->setConfig(m_config);
        m_status = m_pack->status();
    }
}

LinkFrame::StatusRecord SimBoard::status() const
{
    return m_status;
}

void SimBoard::setStatus(const LinkFrame::StatusRecord &record)
{
    // While live, the next status request replaces this record with the pack's figures.
    m_status = record;
    m_cellCentre = record.cellMv;
}

ParamTable::ConfigRecord SimBoard::config() const
{
    return m_config;
}

void SimBoard::setConfig(const ParamTable::ConfigRecord &record)
{
    // Without a live pack the status record is left alone, whereas setCellCount() changes both
    // records.
    m_config = record;
    if (m_pack) {
        m_pack->setConfig(record);
        m_status = m_pack->status();
    }
}

quint8 SimBoard::judgeWrite(const ParamTable::ConfigRecord &r)
{
    // In handleRequest() a result of 0 is what gets the record stored; any other leaves the
    // configuration as it was.
    return ParamTable::acceptsWire(r) ? 0 : 1;
}

void SimBoard::sendRaw(const QByteArray &bytes)
{
    // Goes past the faults, and neither answersSent() nor answerSent() takes notice of it.
    queueOutput(bytes);
}

int SimBoard::requestsSeen() const
{
    return m_requestsSeen;
}

int SimBoard::answersSent() const
{
    return m_answersSent;
}

QByteArray SimBoard::lastRequest() const
{
    return m_lastRequest;
}

void SimBoard::onReadable()
{
    char chunk[512];
    for (;;) {
        // Reads until the terminal has no more to give and parses afterwards, so pieces that have
        // already arrived are joined first.
        const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n > 0) {
            m_input.append(chunk, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        fail(); // EOF or EIO: the other end hung up
        return;
    }
    processInput();
}

void SimBoard::onWritable()
{
    flushOutput();
}

// Requests are FE EF, a length byte counting from the command to the checksum, and a
// CRC-16/MODBUS over everything before it. Anything else is skipped a byte at a time.
void SimBoard::processInput()
{
    m_staleTimer.stop();
    while (m_fd >= 0) {
        const int start = m_input.indexOf("\xFE\xEF");
        if (start < 0) {
            // An FE at the very end may be the first half of a header whose EF is still on its
            // way, so it is kept.
            m_input = m_input.endsWith('\xFE') ? QByteArray(1, '\xFE') : QByteArray();
            break;
        }
        m_input.remove(0, start);
        if (m_input.size() <= LinkFrame::LengthByteAt)
            break;
        const int length = LinkFrame::frameLengthFrom(quint8(m_input[LinkFrame::LengthByteAt]));
        // Such a length cannot belong to a request. Dropping the FE at once keeps a false header
        // from making the board wait for bytes that will not come.
        if (length < LinkFrame::RequestLength || length > LinkFrame::MaxBurstLength) {
            m_input.remove(0, 1);
            continue;
        }
        if (m_input.size() < length)
            break;
        const auto *bytes = reinterpret_cast<const quint8 *>(m_input.constData());
        const quint16 computed = crc16Modbus(bytes, quint16(length - LinkFrame::ChecksumLength));
        if (computed != LinkFrame::carriedChecksum(bytes, length)) {
            // Only one byte goes, not the whole claimed length, because a real request may begin
            // inside these bytes.
            m_input.remove(0, 1);
            continue;
        }
        const QByteArray frame = m_input.left(length);
        // Taken out before the request is handled, since a slot may close the port during handling
        // and clear m_input. The loop then ends on its test of m_fd.
        m_input.remove(0, length);
        handleRequest(frame);
    }
    // What is left is an unfinished request. Each arrival of bytes restarts this wait.
    if (m_fd >= 0 && !m_input.isEmpty())
        m_staleTimer.start();
}

void SimBoard::dropStaleByte()
{
    if (m_input.isEmpty())
        return;
    // Giving up the first byte of a stalled request lets the search go on behind it, so a complete
    // request hidden after a false header still gets its answer.
    m_input.remove(0, 1);
    processInput();
}

void SimBoard::handleRequest(const QByteArray &frame)
{
    // Counted and announced before any fault applies, so a silent board still shows what it
    // received.
    ++m_requestsSeen;
    m_lastRequest = frame;
    emit requestReceived(frame);
    if (m_fd < 0 || m_fault == Fault::Silent)
        return;
    // The first request sets the noise going; while this fault is set, requests get no proper
    // answer.
    if (m_fault == Fault::Babble) {
        if (!m_babbleTimer.isActive())
            m_babbleTimer.start();
        return;
    }

    const quint8 command = quint8(frame[LinkFrame::CommandAt]);
    const quint16 sub = LinkFrame::subCommandOf(frame);
    // Swaps the answers of the two read requests; a write is acknowledged as usual.
    const bool crossed = m_fault == Fault::WrongKind;
    if (command == LinkFrame::CommandRead && sub == LinkFrame::SubStatus) {
        if (m_pack)
            advanceLive();
        // Built before the drift is applied, so the moved voltages first show in the next answer.
        const QByteArray answer = LinkFrame::statusResponse(m_status);
        if (m_drift && !m_pack)
            applyDrift();
        sendAnswer(crossed ? LinkFrame::configResponse(m_config) : answer);
    } else if (command == LinkFrame::CommandRead && sub == LinkFrame::SubConfig) {
        sendAnswer(crossed ? LinkFrame::statusResponse(m_status)
                           : LinkFrame::configResponse(m_config));
    } else if (command == LinkFrame::CommandWrite && sub == LinkFrame::SubConfigWrite
               && frame.size() == LinkFrame::ConfigFrameLength) {
        // Nothing is stored, no acknowledgement is sent and configWritten() is not emitted.
        if (m_ignoreWrites)
            return;
        LinkFrame::WorkingCopy copy {};
        std::copy(frame.cbegin(), frame.cend(), copy.begin());
        const ParamTable::ConfigRecord record = LinkFrame::decodeConfig(copy);
        const quint8 result = m_writeResult >= 0 ? quint8(m_writeResult) : judgeWrite(record);
        if (result == 0) {
            // With a substitute set, the client gets its acknowledgement but reads back a
            // different record.
            const ParamTable::ConfigRecord kept = m_storeInstead.value_or(record);
            const bool packChanged
                = kept.cellCount != m_config.cellCount || kept.batteryType != m_config.batteryType;
            m_config = kept;
            // The cycle count is in both records, so the status has to follow the write.
            m_status.cycleCount = kept.cycleCount;
            // The voltages are rebuilt only for a new cell count or chemistry, so writing other
            // settings leaves given or drifted figures alone.
            if (packChanged) {
                m_status.cellCount = std::clamp<quint8>(kept.cellCount, 1, LinkFrame::MaxCells);
                rebuildCells();
            }
            if (m_pack)
                m_pack->setConfig(kept);
        }
        // Carries the record as it was received, which may differ from the one kept, and is
        // emitted for refused writes too.
        emit configWritten(record, result);
        if (m_fd >= 0)
            sendAnswer(LinkFrame::writeAck(result));
    }
}

void SimBoard::sendAnswer(QByteArray answer)
{
    finishSplit(); // an answer still half on its way goes out whole first
    const int length = answer.size();
    switch (m_fault) {
    case Fault::None:
    case Fault::Silent:
    case Fault::Babble:
    case Fault::WrongKind:
        break;
    case Fault::Late:
        // Each answer runs one request behind: the second request gets the answer to the first,
        // and its own is held for the third.
        std::swap(answer, m_heldAnswer);
        if (answer.isEmpty())
            return; // the first request of all is answered by the second
        break;
    case Fault::Leading:
        sendInTwo(m_trailing, answer, m_extraGapMs);
        return;
    case Fault::Following:
        sendInTwo(answer, m_trailing, m_extraGapMs);
        return;
    case Fault::BadChecksum: {
        const int at = length - LinkFrame::ChecksumLength;
        // XOR with a value other than zero changes the byte for certain, so the checksum cannot
        // match by chance.
        answer[at] = char(answer[at] ^ 0x5A);
        answer[at + 1] = char(answer[at + 1] ^ 0xA5);
        break;
    }
    case Fault::Trailing:
        answer += m_trailing;
        break;
    case Fault::Garbage:
        // The noise has the length of the real answer. Its first byte is kept from being the first
        // header byte, so it cannot pass for a frame from the start.
        for (int i = 0; i < length; ++i)
            answer[i] = char(m_random.bounded(256));
        if (quint8(answer[0]) == LinkFrame::Header0)
            answer[0] = 0;
        break;
    case Fault::Twice:
        answer += answer;
        break;
    case Fault::Split:
        // An acknowledgement of 9 bytes goes out as 4 and then 5.
        sendInTwo(answer.left(length / 2), answer.mid(length / 2), m_splitGapMs);
        return;
    }
    // Answers in two parts have returned before this point; finishSplit() counts and announces
    // them once the second part is queued.
    ++m_answersSent;
    queueOutput(answer);
    emit answerSent(answer);
}

void SimBoard::sendInTwo(const QByteArray &first, const QByteArray &second, int gapMs)
{
    // A filled m_splitWhole marks a split as pending. If writing the first part fails, closeAll()
    // empties it, and the timer then finds nothing to finish.
    m_splitWhole = first + second;
    m_splitTail = second;
    queueOutput(first);
    m_splitTimer.start(gapMs);
}

void SimBoard::finishSplit()
{
    m_splitTimer.stop();
    if (m_splitWhole.isEmpty())
        return;
    // Copied because the member is cleared before the signal goes out.
    const QByteArray whole = m_splitWhole;
    queueOutput(m_splitTail);
    m_splitTail.clear();
    m_splitWhole.clear();
    ++m_answersSent;
    emit answerSent(whole);
}

void SimBoard::queueOutput(const QByteArray &bytes)
{
    if (m_fd < 0)
        return;
    m_output += bytes;
    flushOutput();
}

void SimBoard::flushOutput()
{
    // Writes as much as the terminal takes now; the rest stays queued until the write notifier
    // calls again.
    while (m_fd >= 0 && !m_output.isEmpty()) {
        const ssize_t n = ::write(m_fd, m_output.constData(), size_t(m_output.size()));
        if (n > 0) {
            m_output.remove(0, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        fail();
        return;
    }
    // The notifier is null when nothing is open.
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_output.isEmpty());
}

void SimBoard::fail()
{
    // Closes before emitting, so a slot finds the board already stopped.
    closeAll();
    emit deviceLost();
}

void SimBoard::applyDrift()
{
    const int cells = std::min<int>(m_status.cellCount, LinkFrame::MaxCells);
    int delta = 0;
    for (int i = 0; i < cells; ++i) {
        const int centre = m_cellCentre[size_t(i)];
        const int now = m_status.cellMv[size_t(i)];
        // Between -3 and 3 mV, as the upper bound is exclusive.
        int step = m_random.bounded(-3, 4);
        // A step that would lead past the limit is turned round: a cell 24 mV above its centre
        // with a step of 3 would reach 27, so it goes down to 21 instead.
        if (std::abs(now + step - centre) > driftLimitMv)
            step = -step;
        const quint16 next = clampU16(now + step);
        // The totals move by what the cells really moved, so totals that were set apart from the
        // sum of the cells keep their distance.
        delta += next - now;
        m_status.cellMv[size_t(i)] = next;
    }
    m_status.totalMv = clampU16(m_status.totalMv + delta);
    m_status.packMv = clampU16(m_status.packMv + delta);
}

void SimBoard::babble()
{
    // A reader that stopped reading must not make the queue grow without end.
    if (!m_output.isEmpty())
        return;
    QByteArray noise(babbleChunk, '\0');
    for (char &byte : noise)
        byte = char(m_random.bounded(256));
    queueOutput(noise);
}

void SimBoard::rebuildCells()
{
    fillCells(m_status, m_config.batteryType);
    // The centre moves along, as drift measured from the old voltages would treat the new ones as
    // out of bounds.
    m_cellCentre = m_status.cellMv;
}

void SimBoard::advanceLive()
{
    const qint64 now = m_packClock.elapsed();
    // Catches the pack up with real time in short steps, so loads and phases change as they would
    // under steady polling. After 5 seconds without a request it advances by 2000, 2000 and 1000
    // ms.
    while (m_packMs < now) {
        const qint64 step = std::min(now - m_packMs, liveStepMs);
        m_pack->advance(step);
        m_packMs += step;
    }
    m_status = m_pack->status();
}

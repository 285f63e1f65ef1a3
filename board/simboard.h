#pragma once

// A stand-in for the battery module's management board: it serves a pseudo-terminal (or
// an existing serial device), frames the tool's requests and answers them from a
// plausible pack, and can be told to misbehave the ways a real link does. Linux only.

#include "link/wire/linkframe.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class PackModel;
class QSocketNotifier;

class SimBoard : public QObject
{
    Q_OBJECT
public:
    enum class Fault {
        None,
        Silent, // requests are counted and signalled, nothing else: no answer, no state change
        BadChecksum, // both checksum bytes of every answer are corrupted
        Split, // every answer goes out in two pieces, splitGapMs() apart
        Trailing, // trailingBytes() follow every answer in the same write
        Garbage, // bytes of the answer's length that are no frame go out instead
        Twice, // every answer goes out twice in one write
        Babble, // the first request starts bytes that are no frame, without a pause, until
                // the fault is changed or the board hangs up
        Late, // every answer is held back until the next request arrives and goes out then,
              // in place of that one's (whose own waits for the request after it)
        WrongKind, // a status request is answered with the configuration frame and a
                   // configuration read with the status frame; writes as usual
        Leading, // trailingBytes() go out as a request arrives, its answer extraGapMs() later
        Following // every answer goes out whole, trailingBytes() extraGapMs() after it in a
                  // write of their own
    };

    explicit SimBoard(QObject *parent = nullptr);
    ~SimBoard() override; // closes everything

    // Serve a new pseudo-terminal; portName() is its slave's path. A board that served
    // before comes back under a name different from the one it had, and no board serves
    // under a name a live process's lock file names (stale ones it removes, if it may).
    bool start();
    // Serve an existing serial device or pty slave, set raw at 115200 8N1.
    bool attach(const QString &devicePath);
    QString portName() const;
    bool isRunning() const;

    // Hang up: close everything opened; the tool's side of a pty reads EIO.
    void vanish();
    // Serve again: a new pty under a new name, or the same device after attach().
    bool reappear();

    void setFault(Fault fault);
    Fault fault() const;
    void setSplitGapMs(int ms); // default 50
    int splitGapMs() const;
    void setTrailingBytes(const QByteArray &bytes); // default 00 11 22 33
    QByteArray trailingBytes() const;
    void setExtraGapMs(int ms); // default 2, well within the tool's early-end settle
    int extraGapMs() const;
    // -1 (default): accept a write whose values the tool would accept, refuse others
    // with 1; 0..255 forces the result. Only a write answered with 0 is kept.
    void setWriteResult(int result);
    void setDrift(bool on); // cell voltages wander a few mV between answers (default on)
    // Parameter writes are counted and signalled as requests, then neither applied nor
    // answered; every other request is served as usual (default off).
    void setIgnoreWrites(bool on);
    // A board whose memory fails: a write answered with 0 keeps this record instead of
    // the one written. std::nullopt (default) keeps what was written.
    void setStoreInstead(const std::optional<ParamTable::ConfigRecord> &record);
    // Answers from a live pack instead of the fixed figures (default off): it charges and
    // discharges with the time between status requests. Chemistry and cell count follow
    // the stored configuration, so an accepted write changes them. Drift does not apply.
    void setLive(bool on);
    bool isLive() const;

    // A plausible pack of `cells` cells (1..6) for the current battery type; both the
    // status and the configuration report that count.
    void setCellCount(int cells);

    LinkFrame::StatusRecord status() const; // what the next status answer carries (live: the last)
    void setStatus(const LinkFrame::StatusRecord &record);
    ParamTable::ConfigRecord config() const;
    void setConfig(const ParamTable::ConfigRecord &record);

    // 0 if the tool would accept these values, 1 otherwise.
    static quint8 judgeWrite(const ParamTable::ConfigRecord &record);

    // What a new board reports: a four-cell ternary lithium pack, discharging. Of another
    // battery type (2: lithium iron phosphate), its over-voltage threshold is that
    // chemistry's usual full charge, so the record stays one the tool accepts.
    static ParamTable::ConfigRecord defaultConfig(
        quint8 batteryType = ParamTable::code(ParamTable::BatteryType::TernaryLithium));
    static LinkFrame::StatusRecord defaultStatus();

    void sendRaw(const QByteArray &bytes); // put bytes on the line as they are

    int requestsSeen() const;
    int answersSent() const;
    QByteArray lastRequest() const; // last complete request frame received

signals:
    void requestReceived(const QByteArray &frame);
    // Once per answered request, when its last byte is on the line, with every byte
    // that went out for it (both pieces of a split, both copies of a twice, ...).
    void answerSent(const QByteArray &bytes);
    void configWritten(const ParamTable::ConfigRecord &record, quint8 result);
    // The served device hung up or failed; the board has stopped serving it.
    void deviceLost();

private:
    bool openPty();
    bool serve(int fd, int slaveFd, const QString &name);
    void closeAll();
    void watchSlave(const QString &name);
    void onSlaveOpenedOrClosed();
    void onReadable();
    void onWritable();
    void processInput();
    void dropStaleByte();
    void handleRequest(const QByteArray &frame);
    void sendAnswer(QByteArray answer);
    void finishSplit();
    void queueOutput(const QByteArray &bytes);
    // `first` now, `second` after `gapMs` (or at once, when the next answer is due first).
    void sendInTwo(const QByteArray &first, const QByteArray &second, int gapMs);
    void flushOutput();
    void fail();
    void applyDrift();
    void rebuildCells();
    void babble();
    void advanceLive();

    int m_fd = -1; // what is read and written: the pty master or the attached device
    int m_slaveFd = -1; // our own hold on the slave, so the master never sees a hang-up
    // Opens and closes of the slave by anyone else, so that it is let go of as a real port is
    // when its last user goes (exclusive use ends, unread input goes), though we hold it.
    int m_slaveWatch = -1;
    QSocketNotifier *m_slaveWatchNotifier = nullptr;
    int m_slaveUsers = 0;
    QString m_portName;
    QString m_previousName;
    QString m_attachedPath;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_input;
    QByteArray m_output;
    QTimer m_staleTimer; // a partial request that never completes is resynced past
    QTimer m_splitTimer;
    QByteArray m_splitTail;
    QByteArray m_splitWhole;
    QByteArray m_heldAnswer; // Late: what the next request gets
    QTimer m_babbleTimer;

    Fault m_fault = Fault::None;
    int m_splitGapMs = 50;
    int m_extraGapMs = 2;
    QByteArray m_trailing;
    int m_writeResult = -1;
    bool m_drift = true;
    bool m_ignoreWrites = false;
    std::optional<ParamTable::ConfigRecord> m_storeInstead;
    QRandomGenerator m_random;
    std::array<quint16, LinkFrame::MaxCells> m_cellCentre {};
    std::unique_ptr<PackModel> m_pack;
    QElapsedTimer m_packClock;
    qint64 m_packMs = 0; // simulated time the live pack has run

    LinkFrame::StatusRecord m_status;
    ParamTable::ConfigRecord m_config;
    int m_requestsSeen = 0;
    int m_answersSent = 0;
    QByteArray m_lastRequest;
};

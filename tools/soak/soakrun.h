#pragma once

// A long run of the real window against a simulated module that misbehaves on purpose:
// status polling runs throughout, the board's answers are damaged in every way the link
// knows, parameters are read and written (accepted, refused by the board, refused by the
// window's range checks), and the board vanishes and comes back every few seconds. Every
// answer the board sends is judged: the window must show exactly the ones a healthy
// receiver shows, with the values they carry.

#include "board/simboard.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <deque>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QComboBox;
class QPushButton;
class QStackedWidget;
class QTextBrowser;
class QTextDocument;
class QToolButton;
class frmMain;

class SoakRun : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        double minutes = 15;
        quint32 seed = 1;
        int progressSeconds = 60;
    };

    explicit SoakRun(const Options &options, QObject *parent = nullptr);
    ~SoakRun() override;

    // Runs the whole soak inside the event loop and prints the report; the result is the
    // process exit code.
    int run();

    // Ends the run early (from a signal); the report is still printed.
    void requestStop() { stopRequested = true; }

private:
    enum class Kind { Status, Config, Ack };
    enum class Expect { Shown, Dropped, Either };

    struct Step
    {
        const char *name;
        SimBoard::Fault fault;
        int splitGapMs;
    };

    struct Pending
    {
        Kind kind;
        Expect expect;
        qint64 sentAt;
        QByteArray bytes;
        int step;
        int ackResult;
    };

    struct Tally
    {
        int sent = 0;
        int shown = 0;
        int dropped = 0;
    };

    struct LogLine
    {
        QString text;
        qint64 at;
    };

    // New complete lines of a log box since the last look.
    struct LogWatch
    {
        QTextDocument *doc = nullptr;
        int next = 0;
        QStringList fresh();
    };

    struct Sample
    {
        qint64 atMs;
        int fds;
        qint64 rssKb;
        qint64 heap;
        int readLines;
        int writeLines;
    };

    // ---- set-up and the observer ----
    void buildWindow();
    void tick();
    void closeModalBox();
    void onRequest(const QByteArray &frame);
    void onAnswer(const QByteArray &bytes);
    void onLogChanged(QTextBrowser *browser, LogWatch &watch, QVector<LogLine> &queue);
    void handleLines(qint64 now);
    void resolveExpired(qint64 now);
    void resolve(Pending &p, bool shown, qint64 now);
    void checkStatusWidgets(const QByteArray &answer);
    void checkConfigEditors(const QByteArray &answer);
    Sample sample() const;
    qint64 settledHeap();
    void progress(qint64 now);

    // ---- the script ----
    bool waitFor(const std::function<bool()> &condition, int timeoutMs);
    void pause(int ms);
    void error(const QString &what);
    qint64 now() const { return clock.elapsed(); }
    bool timeUp() const;
    bool linked() const;
    Expect expectFor(Kind kind, const QByteArray &bytes, int step) const;
    bool pendingOf(Kind kind) const;
    void applyStep(int step);
    bool warmUp();
    void awaitStatus();
    bool awaitAnswer(Kind kind, int requestsBefore, int answersBefore);
    void randomParameterOp();
    bool ensureWritable();
    void readParameters();
    void writeAccepted();
    void writeRefusedByBoard();
    void writeRefusedByWindow();
    void pageRoundTrip();
    void vanishAndReturn();
    void boardVanishes();
    void goToStatusPage();
    void finish();
    bool waitQuiet();
    void accountForLogs();
    void emptyLogs();
    void reportRun(const Sample &end);
    void reportGrowth(const Sample &end);

    Options options;
    QRandomGenerator rng;
    QElapsedTimer clock;
    qint64 loopStartAt = 0;
    qint64 deadlineMs = 0;
    bool stopRequested = false;
    bool aborted = false;

    SimBoard board;
    std::unique_ptr<frmMain> window;
    QLabel *connectWord = nullptr;
    QStackedWidget *pages = nullptr;
    QToolButton *navConnection = nullptr;
    QToolButton *navStatus = nullptr;
    QToolButton *navParams = nullptr;
    QPushButton *readButton = nullptr;
    QPushButton *readParaButton = nullptr;
    QPushButton *setParaButton = nullptr;
    QTextBrowser *readLog = nullptr;
    QTextBrowser *writeLog = nullptr;
    QComboBox *batTypeBox = nullptr;
    QComboBox *cellNumBox = nullptr;

    QTimer observer;
    LogWatch readWatch;
    LogWatch writeWatch;
    QVector<LogLine> readQueue;
    QVector<LogLine> writeQueue;
    std::deque<std::pair<Kind, int>> requests; // answered in order, with the fault's step
    std::deque<Pending> pending; // answers on the line, not yet judged
    QVector<QByteArray> statusChecks; // shown answers whose widgets are checked next tick
    QVector<QByteArray> configChecks;
    int lastWriteResult = -1;
    bool vanishOnNextBox = false;

    // ---- what was seen ----
    QVector<Step> steps;
    int currentStep = 0;
    QVector<Tally> statusTally, configTally, ackTally;
    int cycles = 0;
    int statusRequests = 0;
    int statusShown = 0;
    int statusResolved = 0;
    int configShown = 0;
    int acksShown = 0;
    int writesConfirmed = 0; // "参数设置成功" with its box
    int writesRefusedByBoard = 0; // "参数设置失败" with its box
    int writesRefusedByWindow = 0; // range check failed, nothing sent
    int writesApplied = 0; // the board holds exactly what the editors said
    int writesSkipped = 0;
    int rangeLines = 0;
    int answersWithOldBytes = 0; // bytes from before a loss still in the receive buffer
    int answersUnderBox = 0;
    int answersSharingGap = 0;
    int voided = 0; // on the line when the board vanished
    QMap<QString, int> boxes;
    QMap<QString, int> unexpectedLines;
    QVector<qint64> latencies; // last byte on the line to the labels, ms
    QVector<qint64> pollPeriods;
    qint64 lastStatusRequestAt = -1;
    int pollEpoch = 0;
    int lastPollEpoch = -1;
    int losses = 0;
    int recoveries = 0;
    int missedRecoveries = 0;
    QVector<qint64> noticeMs, relinkMs, resumeMs;
    QMap<QString, int> vanishKinds;
    qint64 nextVanishAt = 0;
    qint64 lastTickAt = -1;
    qint64 longestTickGap = 0;
    qint64 nextSampleAt = 0;
    qint64 nextProgressAt = 0;
    qint64 nextHeapSampleAt = 0;
    QVector<Sample> heapSamples; // heap without the pixmap cache
    int peakFds = 0;
    QStringList errors;
    int errorCount = 0;

    Sample atStart {};
    Sample atBaseline {};
    int linesAdded[2] = {0, 0};
    qint64 logCopyBytes = 0;
    qint64 freedByClear = 0;
    qint64 baselineSettledHeap = 0;
    qint64 endSettledHeap = 0;
    int baselineTimers = 0;
    int baselinePorts = 0;
    QStringList baselineFdTargets;
    QStringList baselineReadLines;
    QStringList baselineWriteLines;
};

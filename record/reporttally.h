#pragma once

// What a line learns from its station's report: each JSON line read into what counts here
// (a board's verdict, its attempt and its checks), and the tally of such lines: yields,
// which checks fail most, and how capable each check is against its limits. Pure: no file.

#include "record/stationchecks.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

#include <optional>

namespace Record {

struct ReportLine
{
    qint64 ms = 0; // the time, since the epoch
    QString day; // yyyy-MM-dd as the line writes its time: the station's own day
    QString station;
    QString board; // serial_number, else scanned_serial; empty: neither
    std::optional<int> attempt; // as the line gives it
    bool passed = false;
    bool reference = false;
    QString batch;
    QString partNumber;
    QVector<Check> checks;
};

// One line of a report (without its newline) into `into`; empty, or why it is no board's
// line.
QString readReportLine(const QByteArray &line, ReportLine &into);

// Attempts of lines that name none: 1 + the earlier lines of the same board and station,
// in the order the lines are given. A line without a serial is its board's only line.
class AttemptCounter
{
public:
    int attempt(const ReportLine &line);

private:
    QHash<QString, int> m_seen;
};

// How a check's values are held against its limits.
enum class Side { None, Lower, Upper, Both };
Side sideOf(const QString &check);

// Capability is said with at least this many values, and marked below this figure.
constexpr int FewestValues = 10;
constexpr double CapableCpk = 1.33;

struct LimitFigure
{
    std::optional<double> lower;
    std::optional<double> upper;
    std::optional<double> cpk; // none: too few values, no spread or no sided limit
    bool marked() const { return cpk && *cpk < CapableCpk; }
};

// "1.52 (>= 3000)", "0.63* (<= 3720)", "n/a (3600..3720)": the figure, a star under
// CapableCpk, and the limit it is held to.
QString figureText(const LimitFigure &figure);

struct Capability
{
    QString check; // a key, or "lower/upper" for a pair held on both sides
    Side side = Side::None;
    int n = 0;
    double mean = 0;
    double sd = 0; // with n - 1
    double min = 0;
    double max = 0;
    QVector<LimitFigure> figures; // one per distinct limit (pair of limits), as first seen
};

struct Failure
{
    QString check; // OtherFailure: a failed line none of whose checks failed
    int count = 0; // lines on which it failed
    double share = 0; // of every count, 0..1
};
constexpr const char *OtherFailure = "(other)";

struct Summary
{
    int boards = 0;
    int passed = 0; // boards whose last attempt passed
    int failed = 0;
    int firstPass = 0; // boards that passed on attempt 1
    int retests = 0; // lines of a later attempt
    int referenceLines = 0; // left out of everything else
    std::optional<double> firstPassYield() const;
    std::optional<double> finalYield() const;
    QVector<Failure> pareto; // most frequent first
    QVector<Capability> capability; // checks in the order they first appear, then pairs
};

class ReportTally
{
public:
    // `attempt`: the line's own, or the counter's.
    void add(const ReportLine &line, int attempt);
    Summary summary() const;

private:
    struct BoardState
    {
        bool firstPassed = false;
        int lastAttempt = 0;
        bool lastPassed = false;
    };
    struct Values
    {
        int n = 0;
        double mean = 0;
        double m2 = 0;
        double min = 0;
        double max = 0;
        QVector<std::pair<double, double>> limits; // (lower, upper); one side unused
        void add(double value);
        void addLimit(double lower, double upper);
    };
    Capability capabilityOf(const QString &check, Side side, const Values &v) const;

    QHash<QString, BoardState> m_boards;
    int m_unnamed = 0; // boards without a serial: one line each
    int m_unnamedPassed = 0;
    int m_unnamedFirstPass = 0;
    int m_retests = 0;
    int m_reference = 0;
    QVector<std::pair<QString, int>> m_failures; // in the order first seen
    QVector<std::pair<QString, Values>> m_values;
    QVector<std::pair<QString, Values>> m_pairs;
};

// A running first-pass yield: at each board's first line (by time), the share of the boards
// so far that passed on attempt 1. Reference lines are left out. `attempts` parallel to
// `lines`.
struct YieldPoint
{
    qint64 ms = 0;
    double yield = 0;
};
QVector<YieldPoint> firstPassYieldOverTime(const QVector<ReportLine> &lines,
                                           const QVector<int> &attempts);

} // namespace Record

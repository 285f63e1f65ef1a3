// What the plotter and the station read back from files: a watch log, through the line
// reader and into the lines drawn; a station report into boards and histogram counts, and
// any numbers into a histogram; and the station's judgement and mending of a report cut in
// the middle of a line.
//
// Input: the first byte picks the reader; for a log the next byte is the number of pixel
// columns, so that short inputs are thinned too.
//
// The promises: every row taken lies within what a board can report; reading a text whole
// and line by line gives the same rows and complaints; the lines drawn hold finite points
// within the picture's time range, in pieces, and never more than two points a pixel column
// once thinned; boards come sorted by time with finite values; a histogram's range is finite
// and every number but NaN is counted once, in the bin that holds it; a mended report is
// the report up to and with its last whole line, and says so only when it cut; a file that
// does not read as a report is left exactly as it was.

#include "fuzz/require.h"
#include "link/wire/linkframe.h"
#include "tools/cli/stationreport.h"
#include "tools/plot/logread.h"
#include "tools/plot/series.h"
#include "tools/plot/stationread.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

using namespace Plot;

enum Mode : uint8_t { Log, Report, Numbers, MendReport, ModeCount };

void checkRow(const Row &row)
{
    REQUIRE(row.cells >= 1 && row.cells <= LinkFrame::MaxCells);
    for (int i = 0; i < row.cells; ++i)
        REQUIRE(std::isfinite(row.cellV[size_t(i)]) && row.cellV[size_t(i)] >= 0);
    REQUIRE(std::isfinite(row.currentA));
    REQUIRE(row.stateOfCharge >= 0 && row.stateOfCharge <= 100);
    REQUIRE(std::isfinite(row.temperatureC));
}

void log(const QByteArray &text, int columns)
{
    LogRows whole;
    readLog(text, QStringLiteral("f"), whole);
    const int lines = int(text.count('\n')) + 1;
    for (const Skipped &s : whole.skipped)
        REQUIRE(!s.reason.isEmpty() && s.line >= 1 && s.line <= lines);

    // Line by line, as the program reads files.
    LogReader reader(QStringLiteral("f"));
    LogRows byLine;
    for (const QByteArray &line : text.split('\n')) {
        Row row;
        Skipped skipped;
        if (reader.read(line, false, row, skipped))
            byLine.rows.append(row);
        else if (!skipped.reason.isEmpty())
            byLine.skipped.append(skipped);
    }
    REQUIRE(byLine.rows.size() == whole.rows.size());
    REQUIRE(byLine.skipped.size() == whole.skipped.size());
    for (int i = 0; i < whole.skipped.size(); ++i)
        REQUIRE(byLine.skipped[i].line == whole.skipped[i].line
                && byLine.skipped[i].reason == whole.skipped[i].reason);

    QVector<qint64> times;
    for (const Row &row : whole.rows) {
        checkRow(row);
        times.append(row.ms);
    }
    if (times.isEmpty())
        return;
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    const qint64 from = times.first();
    const qint64 to = std::max(times.last(), from + 1000);
    const QVector<Span> spans = holes(times, from, to);
    for (const Span &s : spans)
        REQUIRE(s.from < s.to && s.from >= from && s.to <= to);
    LineBuilder builder(times, from, to, columns);
    // In the order read and then again: each time is drawn once.
    for (int pass = 0; pass < 2; ++pass)
        for (const Row &row : whole.rows)
            builder.add(row);
    const bool thinned = times.size() > 2 * columns;
    const double perColumn = double(to - from) / columns;
    for (const Pieces &line : builder.lines()) {
        int points = 0;
        QVector<int> perPixel(columns + 1, 0);
        for (const QVector<QPointF> &piece : line) {
            REQUIRE(!piece.isEmpty());
            for (const QPointF &p : piece) {
                REQUIRE(std::isfinite(p.y()));
                REQUIRE(p.x() >= double(from) && p.x() <= double(to));
                const int column = std::min(columns, int((p.x() - double(from)) / perColumn));
                ++perPixel[column];
                ++points;
            }
        }
        REQUIRE(points <= times.size());
        if (thinned)
            REQUIRE(*std::max_element(perPixel.begin(), perPixel.end()) <= 2);
    }
}

void histogram(const CheckValues &values)
{
    const Range range = histogramRange(values);
    REQUIRE(std::isfinite(range.low) && std::isfinite(range.high) && range.low < range.high);
    for (const QVector<double> *list : {&values.passed, &values.failed}) {
        const QVector<QwtIntervalSample> bins = binned(*list, range);
        REQUIRE(bins.size() == HistogramBins);
        double counted = 0;
        for (const QwtIntervalSample &bin : bins) {
            REQUIRE(std::isfinite(bin.interval.minValue())
                    && std::isfinite(bin.interval.maxValue()));
            counted += bin.value;
        }
        const auto numbers
            = std::count_if(list->begin(), list->end(), [](double v) { return !std::isnan(v); });
        REQUIRE(counted == double(numbers));
        for (double v : *list) {
            if (!std::isfinite(v) || v < range.low || v > range.high)
                continue;
            // Inside the range: in the bin whose edges hold it.
            const bool held = std::any_of(
                bins.begin(), bins.end(), [&](const QwtIntervalSample &b) {
                    return b.value > 0 && v >= b.interval.minValue() && v <= b.interval.maxValue();
                });
            REQUIRE(held);
        }
    }
}

void report(const QByteArray &text)
{
    StationRun run;
    readStationReport(text, QStringLiteral("r"), run);
    for (int i = 1; i < run.boards.size(); ++i)
        REQUIRE(run.boards[i - 1].ms <= run.boards[i].ms);
    for (const Board &board : run.boards)
        for (const Record::Check &c : board.checks)
            REQUIRE(!c.check.isEmpty() && std::isfinite(c.value) && std::isfinite(c.limit));
    for (const auto &entry : valuesByCheck(run))
        histogram(entry.second);
}

void numbers(const QByteArray &bytes)
{
    CheckValues values;
    for (int at = 0; at + 8 <= bytes.size(); at += 8) {
        double v = 0;
        std::memcpy(&v, bytes.constData() + at, sizeof v);
        (at / 8 % 3 == 0       ? values.limits
             : at / 8 % 3 == 1 ? values.passed
                               : values.failed)
            .append(v);
    }
    histogram(values);
}

// A folder of this process's own for the report files.
QString scratch()
{
    static const QString dir = [] {
        QByteArray name = QDir::tempPath().toLocal8Bit() + "/fuzz_plot.XXXXXX";
        if (!::mkdtemp(name.data()))
            std::abort();
        return QString::fromLocal8Bit(name);
    }();
    return dir;
}

void mendReport(const QByteArray &bytes)
{
    const QString path = scratch() + QStringLiteral("/report.jsonl");
    {
        QFile file(path);
        REQUIRE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        REQUIRE(file.write(bytes) == bytes.size());
    }
    QString error;
    QString note;
    bool accepted = false;
    {
        Cli::StationReport report;
        accepted = report.check(path, &error);
        if (accepted)
            REQUIRE(report.open(&error, &note));
    }
    QFile file(path);
    REQUIRE(file.open(QIODevice::ReadOnly));
    const QByteArray kept = file.readAll();
    if (!accepted) {
        // What does not read as a report is left as it was.
        REQUIRE(kept == bytes);
        return;
    }
    const QByteArray whole = bytes.left(bytes.lastIndexOf('\n') + 1);
    REQUIRE(kept == whole);
    REQUIRE(note.isEmpty() == (kept == bytes));
    // Whole lines, each a JSON object.
    for (const QByteArray &line : kept.split('\n'))
        REQUIRE(line.isEmpty() || line.trimmed().startsWith('{'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), int(size - 1));
    switch (data[0] % ModeCount) {
    case Log:
        log(rest.mid(1), 1 + uint8_t(rest.at(0)) % 64);
        break;
    case Report:
        report(rest);
        break;
    case Numbers:
        numbers(rest);
        break;
    case MendReport:
        mendReport(rest);
        break;
    }
    return 0;
}

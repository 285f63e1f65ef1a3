// tessamo-plot: pictures of a pack's life from the logs of `tessamo-cli watch`, and of a
// station's run from its report.

#include "link/process/filereplace.h"
#include "link/process/stdstreams.h"
#include "tools/plot/limits.h"
#include "tools/plot/logpicture.h"
#include "tools/plot/logread.h"
#include "tools/plot/options.h"
#include "tools/plot/station.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace Plot;

namespace {

// Months of rows at one every two seconds; anything beyond is not a log.
constexpr qint64 LargestFile = qint64(1) << 30;

void say(const QString &line)
{
    std::fprintf(stderr, "tessamo-plot: %s\n", line.toLocal8Bit().constData());
}

// A log's line is never longer than this; a longer one is skipped unread.
constexpr int LongestLine = 64 * 1024;

// A regular file opened for reading (standard input as "-"), or false having said why.
bool openFile(const QString &path, QFile &file)
{
    if (path == QLatin1String("-")) {
        if (!file.open(stdin, QIODevice::ReadOnly)) {
            say(QStringLiteral("cannot read standard input"));
            return false;
        }
        return true;
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        say(QStringLiteral("%1: no such file").arg(path));
        return false;
    }
    if (!info.isFile()) {
        say(QStringLiteral("%1: not a regular file").arg(path));
        return false;
    }
    if (info.size() > LargestFile) {
        say(QStringLiteral("%1: larger than any log (%2 bytes)").arg(path).arg(info.size()));
        return false;
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        say(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

// A regular file (or standard input as "-"), read whole.
bool readFile(const QString &path, QByteArray &text)
{
    QFile file;
    if (!openFile(path, file))
        return false;
    text = file.read(LargestFile + 1);
    if (text.size() > LargestFile) {
        say(QStringLiteral("%1: larger than any log").arg(path));
        return false;
    }
    return true;
}

// Each line of `file` from its start, at most LongestLine bytes of it (`cut`: there was
// more); false when the file ends past LargestFile or cannot be read on.
bool eachLine(QFile &file, const QString &path,
              const std::function<void(const QByteArray &line, bool cut)> &take)
{
    if (!file.isSequential() && !file.seek(0)) {
        say(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return false;
    }
    QByteArray line;
    bool cut = false;
    qint64 total = 0;
    char buffer[65536];
    for (;;) {
        const qint64 n = file.read(buffer, sizeof buffer);
        if (n < 0) {
            say(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
            return false;
        }
        if (n == 0)
            break;
        total += n;
        if (total > LargestFile) {
            say(QStringLiteral("%1: larger than any log").arg(path));
            return false;
        }
        const char *at = buffer;
        const char *end = buffer + n;
        while (at < end) {
            const char *newline
                = static_cast<const char *>(std::memchr(at, '\n', size_t(end - at)));
            const char *stop = newline ? newline : end;
            const qint64 room = LongestLine - line.size();
            if (stop - at > room)
                cut = true;
            line.append(at, int(std::min<qint64>(stop - at, std::max<qint64>(room, 0))));
            if (!newline)
                break;
            take(line, cut);
            line.clear();
            cut = false;
            at = newline + 1;
        }
    }
    if (!line.isEmpty() || cut)
        take(line, cut);
    return true;
}

// Standard input into `copy`, at most LargestFile bytes of it.
bool copyAll(QFile &in, QFile &copy)
{
    char buffer[65536];
    qint64 total = 0;
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0) {
            say(QStringLiteral("cannot read standard input: %1").arg(in.errorString()));
            return false;
        }
        if (n == 0)
            break;
        total += n;
        if (total > LargestFile) {
            say(QStringLiteral("-: larger than any log"));
            return false;
        }
        if (copy.write(buffer, n) != n) {
            say(QStringLiteral("cannot keep standard input: %1").arg(copy.errorString()));
            return false;
        }
    }
    if (!copy.flush()) {
        say(QStringLiteral("cannot keep standard input: %1").arg(copy.errorString()));
        return false;
    }
    return true;
}

// The logs, each read twice: once for the times and the complaints, once for the lines.
// Standard input is kept in a temporary file to be read again.
class Logs
{
public:
    bool open(const QStringList &paths)
    {
        for (const QString &path : paths) {
            auto file = std::make_unique<QFile>();
            if (!openFile(path, *file))
                return false;
            const bool standardInput = path == QLatin1String("-");
            if (standardInput) {
                auto copy = std::make_unique<QTemporaryFile>();
                if (!copy->open()) {
                    say(QStringLiteral("cannot keep standard input: %1").arg(copy->errorString()));
                    return false;
                }
                if (!copyAll(*file, *copy))
                    return false;
                file = std::move(copy);
            }
            m_logs.push_back({std::move(file), path, standardInput});
        }
        return true;
    }

    // Every line of every log through a reader of its own, in the order given.
    bool read(const std::function<void(LogReader &, const QByteArray &, bool)> &take)
    {
        for (Log &log : m_logs) {
            LogReader reader(log.standardInput ? QStringLiteral("stdin") : log.path);
            if (!eachLine(*log.file, log.path,
                          [&](const QByteArray &line, bool cut) { take(reader, line, cut); }))
                return false;
        }
        return true;
    }

private:
    struct Log
    {
        std::unique_ptr<QFile> file;
        QString path;
        bool standardInput = false;
    };
    std::vector<Log> m_logs;
};

// The picture's file, checked and its temporary made before any log is read.
class Output
{
public:
    // Not empty: the exit code of a refusal, said already.
    std::optional<int> open(const Options &o)
    {
        m_path = o.output;
        const FileReplace::Target target
            = FileReplace::check(o.output, o.force, QStringLiteral("pictures"));
        if (!target.error.isEmpty()) {
            say(target.error);
            return ExitUsage;
        }
        QString error;
        if (!m_file.begin(target, error)) {
            say(QStringLiteral("cannot write %1: %2").arg(o.output, error));
            return ExitFile;
        }
        return std::nullopt;
    }
    int write(Figure &figure, const Options &o, const QString &title)
    {
        QByteArray bytes;
        QString error;
        if (!figure.render(o.format, o.size, title, bytes, error) || !m_file.commit(bytes, error)) {
            say(QStringLiteral("cannot write %1: %2").arg(m_path, error));
            return ExitFile;
        }
        return ExitDone;
    }

private:
    QString m_path;
    FileReplace::Replacement m_file;
};

int plotLogs(const Options &o)
{
    Output output;
    if (const auto refused = output.open(o))
        return *refused;
    Logs logs;
    if (!logs.open(o.logs))
        return ExitFile;
    // First the times of the rows and every complaint.
    QVector<qint64> times;
    int valid = 0;
    int skippedLines = 0;
    if (!logs.read([&](LogReader &reader, const QByteArray &line, bool cut) {
            Row row;
            Skipped skipped;
            if (reader.read(line, cut, row, skipped)) {
                ++valid;
                if (within(row.ms, o.from, o.to))
                    times.append(row.ms);
            } else if (!skipped.reason.isEmpty()) {
                ++skippedLines;
                say(QStringLiteral("skipped %1").arg(describe(skipped)));
            }
        }))
        return ExitFile;
    if (skippedLines > 0)
        say(QStringLiteral("%1 %2 skipped, %3 valid")
                .arg(skippedLines)
                .arg(skippedLines == 1 ? QStringLiteral("line") : QStringLiteral("lines"))
                .arg(valid));
    times = distinct(std::move(times));
    LogPicture picture;
    if (times.isEmpty()) {
        say(valid == 0 ? QStringLiteral("no valid row in the logs")
                       : QStringLiteral("no row between --from and --to"));
        return ExitUsage;
    }
    picture.from = o.from.value_or(times.first());
    picture.to = o.to.value_or(times.last());
    if (picture.to <= picture.from)
        picture.to = picture.from + 1000; // a single moment still gets a readable axis
    picture.columns = o.size.width();
    picture.rowsOfPixels = o.size.height();
    picture.rows = times.size();
    picture.holes = holes(times, picture.from, picture.to);
    // Then the rows themselves, into what is drawn.
    LineBuilder lines(std::move(times), picture.from, picture.to, picture.columns);
    if (!logs.read([&](LogReader &reader, const QByteArray &line, bool cut) {
            Row row;
            Skipped skipped;
            if (reader.read(line, cut, row, skipped))
                lines.add(row);
        }))
        return ExitFile;
    picture.cells = lines.cells();
    picture.lines = lines.lines();
    const QString first = o.logs.first();
    picture.name = !o.title.isEmpty() ? o.title
        : first == QLatin1String("-") ? QStringLiteral("stdin")
                                      : QFileInfo(first).fileName();
    if (o.title.isEmpty() && o.logs.size() > 1)
        picture.name += QStringLiteral(" and %1 more").arg(o.logs.size() - 1);
    if (!o.limits.isEmpty()) {
        QByteArray text;
        if (!readFile(o.limits, text))
            return ExitFile;
        QString error;
        picture.limits = parseLimits(text, error);
        if (!error.isEmpty()) {
            say(QStringLiteral("%1: %2").arg(o.limits, error));
            return ExitUsage;
        }
    }
    Figure figure;
    buildLogFigure(figure, picture);
    return output.write(figure, o, titleOf(picture));
}

int plotStation(const Options &o)
{
    Output output;
    if (const auto refused = output.open(o))
        return *refused;
    QByteArray text;
    if (!readFile(o.station, text))
        return ExitFile;
    StationRun run;
    readStationReport(text, o.station, run);
    for (const Skipped &skipped : run.skipped)
        say(QStringLiteral("skipped %1").arg(describe(skipped)));
    if (run.boards.isEmpty()) {
        say(QStringLiteral("no valid board in %1").arg(o.station));
        return ExitUsage;
    }
    const QString name = !o.title.isEmpty() ? o.title : QFileInfo(o.station).fileName();
    Figure figure;
    buildStationFigure(figure, run, name, o.size);
    return output.write(figure, o, name);
}

// Qt's note that a session without XDG_RUNTIME_DIR gets a folder in /tmp says nothing
// about the picture; from cron or a service it would be every run's only output.
QtMessageHandler qtHandler = nullptr;

void quieter(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    qtHandler(type, context, message);
}

} // namespace

int main(int argc, char *argv[])
{
    openMissingStdStreams();
    qtHandler = qInstallMessageHandler(quieter);
    // Pictures need no display: never look for one.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tessamo-plot"));
    // The font by the name it really has, so that an SVG names it too; where the font
    // configuration names no default at all, the first proportional font there is.
    QFont font = QApplication::font();
    QString family = QFontInfo(font).family();
    if (family.isEmpty()) {
        const QFontDatabase fonts;
        for (const QString &candidate : fonts.families())
            if (!fonts.isFixedPitch(candidate)) {
                family = candidate;
                break;
            }
    }
    font.setFamily(family);
    if (font.pointSizeF() <= 0)
        font.setPointSize(9);
    QApplication::setFont(font);

    Options options;
    const QString problem = parseArguments(QApplication::arguments().mid(1), options);
    if (!problem.isEmpty()) {
        say(problem);
        std::fprintf(stderr, "Try tessamo-plot --help.\n");
        return ExitUsage;
    }
    if (options.help) {
        std::fputs(usageText().toLocal8Bit().constData(), stdout);
        return ExitDone;
    }
    if (options.version) {
        std::printf("tessamo-plot %s\n", TESSAMO_VERSION);
        return ExitDone;
    }
    return options.station.isEmpty() ? plotLogs(options) : plotStation(options);
}

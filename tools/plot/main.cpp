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

#include <cstdio>
#include <optional>

using namespace Plot;

namespace {

// Months of rows at one every two seconds; anything beyond is not a log.
constexpr qint64 LargestFile = qint64(1) << 30;

void say(const QString &line)
{
    std::fprintf(stderr, "tessamo-plot: %s\n", line.toLocal8Bit().constData());
}

// A regular file (or standard input as "-"), read whole.
bool readFile(const QString &path, QByteArray &text)
{
    QFile file;
    if (path == QLatin1String("-")) {
        if (!file.open(stdin, QIODevice::ReadOnly)) {
            say(QStringLiteral("cannot read standard input"));
            return false;
        }
    } else {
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
    }
    text = file.read(LargestFile + 1);
    if (text.size() > LargestFile) {
        say(QStringLiteral("%1: larger than any log").arg(path));
        return false;
    }
    return true;
}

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
    LogRows read;
    for (const QString &log : o.logs) {
        QByteArray text;
        if (!readFile(log, text))
            return ExitFile;
        readLog(text, log == QLatin1String("-") ? QStringLiteral("stdin") : log, read);
    }
    for (const Skipped &skipped : read.skipped)
        say(QStringLiteral("skipped %1").arg(describe(skipped)));
    if (!read.skipped.isEmpty())
        say(QStringLiteral("%1 %2 skipped, %3 valid")
                .arg(read.skipped.size())
                .arg(read.skipped.size() == 1 ? QStringLiteral("line") : QStringLiteral("lines"))
                .arg(read.rows.size()));
    sortRows(read.rows);
    LogPicture picture;
    picture.rows = rowsBetween(read.rows, o.from, o.to);
    if (picture.rows.isEmpty()) {
        say(read.rows.isEmpty() ? QStringLiteral("no valid row in the logs")
                                : QStringLiteral("no row between --from and --to"));
        return ExitUsage;
    }
    picture.from = o.from.value_or(picture.rows.first().ms);
    picture.to = o.to.value_or(picture.rows.last().ms);
    if (picture.to <= picture.from)
        picture.to = picture.from + 1000; // a single moment still gets a readable axis
    const QString first = o.logs.first();
    picture.name = !o.title.isEmpty() ? o.title
        : first == QLatin1String("-") ? QStringLiteral("stdin")
                                      : QFileInfo(first).fileName();
    if (o.title.isEmpty() && o.logs.size() > 1)
        picture.name += QStringLiteral(" and %1 more").arg(o.logs.size() - 1);
    picture.columns = o.size.width();
    picture.rowsOfPixels = o.size.height();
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

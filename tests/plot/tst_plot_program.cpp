// tessamo-plot as a process: exit codes and complaints, and the pictures it writes read
// back (the SVG's geometry, the PDF's contents, PNGs against committed ones).

#include "harness/plotlogs.h"
#include "harness/smalldisk.h"
#include "harness/testfiles.h"
#include "harness/testfonts.h"
#include "tests/plot/svgpicture.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <pwd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// Runs the plot program as a child process on logs written to temporary folders and checks its
// exit code, its standard error and the picture it leaves. Row builders feed csvLog or jsonLog,
// plot() turns a command line into a Run, and readSvg gives the drawing back as lines, texts and
// rectangles. The SVG tests then find a curve by its legend colour, bound its panel by legend
// baselines, and turn values into pixels through an Axis read from the labelled ticks. The tests
// share m_dir, so file names in it must not clash. main sets the environment before the
// application and the child processes start.
struct Run
{
    // Stays -1 when the program crashed or was killed for taking too long, a value that no test
    // expects as an exit code.
    int code = -1;
    QString err;
};

// A linear value axis read from two or more labelled ticks.
struct Axis
{
    // at() divides by value1 - value0, so the two values must differ.
    double value0 = 0, at0 = 0, value1 = 1, at1 = 1;
    // Interpolates between the two ticks and extrapolates beyond them. With 3.6 at y 300 and 3.8
    // at y 200, the value 3.7 gives 300 + 0.1 * -100 / 0.2 = 250, and 3.9 gives 150.
    double at(double value) const
    {
        return at0 + (value - value0) * (at1 - at0) / (value1 - value0);
    }
};

// Text without an offset is taken in the local zone, which main fixes through TZ, so the rows have
// the same instants on every machine.
QDateTime local(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

// Asks for exactly two points, so a flat curve of many points is not taken for a tick, a limit
// line or a legend icon.
bool horizontal(const SvgLine &l)
{
    return l.points.size() == 2 && std::abs(l.points[0].y() - l.points[1].y()) < 0.01;
}

// The counterpart for ticks of the time axis and limits in histograms, with the same small
// tolerance for rounded coordinates.
bool vertical(const SvgLine &l)
{
    return l.points.size() == 2 && std::abs(l.points[0].x() - l.points[1].x()) < 0.01;
}

// The straight distance between the ends, not the length along the path. The line must have a
// point; callers test horizontal() or vertical() first, which ensures two.
double length(const SvgLine &l)
{
    return QLineF(l.points.first(), l.points.last()).length();
}

// The whole text must be a number in the C locale. "3.70" gives 3.7, while "limit 30", an empty
// text or a number with thousands commas gives nothing.
std::optional<double> numberOf(const QString &text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

// The left axis between `top` and `bottom`: numeric labels left of `canvasLeft`, each paired
// with the major tick beside it; every labelled tick must lie on one line.
std::optional<Axis> valueAxis(const SvgPicture &svg, double top, double bottom, double canvasLeft)
{
    // The y of each candidate tick. The length limits of 5 to 12 pixels leave out shorter marks as
    // well as grid and frame lines.
    QVector<double> ticks;
    for (const SvgLine &l : svg.lines)
        if (horizontal(l) && length(l) >= 5 && length(l) <= 12 && l.points[0].x() < canvasLeft
            && l.points[1].x() < canvasLeft && l.points[0].y() > top && l.points[0].y() < bottom)
            ticks << l.points[0].y();
    QVector<QPair<double, double>> labelled; // value, tick y
    for (const SvgText &t : svg.texts) {
        // Titles and legend entries are not numbers and drop out here; numbers of another panel or
        // inside the canvas drop out by their place.
        const auto value = numberOf(t.text);
        if (!value || t.at.x() >= canvasLeft || t.at.y() <= top || t.at.y() >= bottom)
            continue;
        // The text's y is taken as its baseline, with the middle of the digits about 0.35 of the
        // font size above it. A baseline at 104 with size 10 gives 100.5.
        const double middle = t.at.y() - 0.35 * t.size;
        const auto nearest = std::min_element(ticks.begin(), ticks.end(), [&](double a, double b) {
            return std::abs(a - middle) < std::abs(b - middle);
        });
        // The nearest is the end only when there are no ticks. A label without a tick close by
        // fails the whole axis instead of being passed over, since a wrong pairing would give a
        // wrong scale. At size 10 the tick may be 4 pixels off.
        if (nearest == ticks.end() || std::abs(*nearest - middle) > 0.4 * t.size)
            return std::nullopt;
        labelled.append({*value, *nearest});
    }
    // One tick fixes a position but no scale.
    if (labelled.size() < 2)
        return std::nullopt;
    // Sorted by value, so the first and last pairs are the outermost ticks. The widest base keeps
    // the rounding of a tick's position from growing when at() is used.
    std::sort(labelled.begin(), labelled.end());
    Axis axis {labelled.first().first, labelled.first().second, labelled.last().first,
               labelled.last().second};
    // Each tick must be within half a pixel of the line through the outermost two. Those two fit
    // by construction, so the check bites from the third label on.
    for (const auto &l : labelled)
        if (std::abs(axis.at(l.first) - l.second) > 0.5)
            return std::nullopt;
    return axis;
}

// The bottom time axis: "hh:mm" labels on `day`, each paired with the tick above it.
std::optional<Axis> timeAxis(const SvgPicture &svg, const QDate &day, double below)
{
    // The x of each candidate tick, with the same length limits as in valueAxis. Lines starting
    // above `below` belong to the panels.
    QVector<double> ticks;
    for (const SvgLine &l : svg.lines)
        if (vertical(l) && length(l) >= 5 && length(l) <= 12 && l.points[0].y() > below)
            ticks << l.points[0].x();
    QVector<QPair<double, double>> labelled; // ms, tick x
    for (const SvgText &t : svg.texts) {
        // Texts that are not a time in this form are skipped. The label carries no date, so the
        // axis must lie within `day`.
        const QTime time = QTime::fromString(t.text, "hh:mm");
        if (!time.isValid() || t.at.y() < below)
            continue;
        // Estimates the centre from the left edge, at 0.6 of the font size per character: "10:30"
        // at size 10 is centred 15 pixels to the right. The estimate need only be closer to its
        // own tick than to the next one.
        const double middle = t.at.x() + 0.3 * t.size * t.text.size();
        const auto nearest = std::min_element(ticks.begin(), ticks.end(), [&](double a, double b) {
            return std::abs(a - middle) < std::abs(b - middle);
        });
        if (nearest == ticks.end())
            return std::nullopt;
        // Milliseconds since 1970 are around 1.7e12, far below 2^53, so a double holds them
        // exactly.
        labelled.append({double(QDateTime(day, time).toMSecsSinceEpoch()), *nearest});
    }
    if (labelled.size() < 2)
        return std::nullopt;
    // Sorting by time makes the outermost labels the two points of the axis, as in valueAxis.
    std::sort(labelled.begin(), labelled.end());
    return Axis {labelled.first().first, labelled.first().second, labelled.last().first,
                 labelled.last().second};
}

// The colour of a legend entry: the short line just left of its text.
// `iconLength`: the legend's line, as long as a log picture draws it unless said.
std::optional<QColor> legendColour(const SvgPicture &svg, const QString &entry,
                                   double iconLength = 24)
{
    const SvgText *t = svg.text(entry);
    if (!t)
        return std::nullopt;
    // An icon must have the right length, end within 16 pixels of the text's left edge and lie at
    // the height of the text's middle. The height test tells apart entries in stacked rows, the
    // distance test those side by side.
    for (const SvgLine &l : svg.lines)
        if (horizontal(l) && std::abs(length(l) - iconLength) < 1
            && std::abs(l.points[1].x() - t->at.x()) < 16
            && std::abs(l.points[0].y() - (t->at.y() - 0.35 * t->size)) < 0.5 * t->size)
            return l.stroke;
    return std::nullopt;
}

// The data lines of a colour between `top` and `bottom` (so not its legend icon).
QVector<SvgLine> curvesOf(const SvgPicture &svg, const QColor &colour, double top, double bottom)
{
    // A line belongs to the panel in which its first point lies; the other points are not looked
    // at. Flat two-point lines of about 24 pixels are left out, as a legend icon has the curve's
    // own colour.
    QVector<SvgLine> found;
    for (const SvgLine &l : svg.lines)
        if (l.stroke == colour && !l.points.isEmpty() && l.points.first().y() > top
            && l.points.first().y() < bottom && !(horizontal(l) && std::abs(length(l) - 24) < 1))
            found << l;
    return found;
}

// The y of a legend text; of two texts alike (a legend and an axis title) the one further
// right, as legends are centred.
double legendY(const SvgPicture &svg, const QString &entry)
{
    // Returns -1 when the text is not there, which is why callers can test for a result above 0.
    // The baselines of two legends serve the tests as the upper and lower bounds of the panel
    // between them.
    double x = -1, y = -1;
    for (const SvgText &t : svg.texts)
        if (t.text == entry && t.at.x() > x) {
            x = t.at.x();
            y = t.at.y();
        }
    return y;
}

// A PDF stream unpacked, or as it is when it is not packed.
QByteArray inflated(const QByteArray &packed)
{
    z_stream z {};
    // Without a working decoder the bytes are handed back as they came, like data that turns out
    // not to be packed.
    if (inflateInit(&z) != Z_OK)
        return packed;
    QByteArray out;
    char buffer[65536];
    // zlib declares its input pointer without const by default. inflate only reads through it, so
    // casting the const away changes nothing in `packed`.
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
    z.avail_in = uInt(packed.size());
    int result = Z_OK;
    // Runs while zlib reports progress. The end of the stream stops it, and so does an error or
    // input that breaks off, since a call that can make no progress returns something other than
    // Z_OK. Bytes after the packed stream, such as a line end, are left unread.
    while (result == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        // avail_out is what remains free in the buffer, so the difference is what this round
        // produced; the last round is usually a partial one.
        out.append(buffer, int(sizeof buffer - z.avail_out));
    }
    inflateEnd(&z);
    // Only a stream unpacked to its end counts. Half a result is dropped in favour of the original
    // bytes.
    return result == Z_STREAM_END ? out : packed;
}

// Builds `count` rows `seconds` apart from `start`. `mv` gives a cell's millivolts from the row
// and the cell, both counted from 0, whereas the picture's legend counts cells from 1.
QVector<LoggedRow> rowsFrom(const QDateTime &start, int count, int seconds, int cells,
                            const std::function<int(int row, int cell)> &mv)
{
    QVector<LoggedRow> rows;
    for (int i = 0; i < count; ++i) {
        // Room for six cells, so `cells` must not exceed 6. Cells beyond `cells` stay 0.
        std::array<int, 6> v {};
        for (int c = 0; c < cells; ++c)
            v[size_t(c)] = mv(i, c);
        // The other readings depend on the row number alone, so a log is the same in every run.
        // The third argument is -1500 for the first 30 rows of each 60 and 2000 for the rest; the
        // last climbs from 24 to 28.95 and starts again every 100 rows.
        rows.append({start.addSecs(qint64(i) * seconds),
                     loggedStatus(cells, v, i % 60 < 30 ? -1500 : 2000, 40 + i % 50,
                                  24 + (i % 100) / 20.0)});
    }
    return rows;
}

// Two cells: cell 1 held at 3.700 V, cell 2 climbing from 3.550 V to 3.900 V.
QVector<LoggedRow> heldCell()
{
    // 901 rows at 2 s run from 10:00 to 10:30 with both ends included. Row 900 gives 3550 + 900 *
    // 350 / 900 = 3900 exactly, and integer division puts row 450 at 3725.
    return rowsFrom(local("2024-05-01T10:00:00"), 901, 2, 2,
                    [](int row, int cell) { return cell == 0 ? 3700 : 3550 + row * 350 / 900; });
}

// Four cells, an hour of rows, an hour without, an hour of rows, 10 s apart.
QVector<LoggedRow> hourHole()
{
    // A sawtooth of 40 mV on steps of 20 mV: the first cell runs from 3600 to 3639, the second
    // from 3620 to 3659. The curves overlap, so they can be told apart by colour but not by
    // height.
    const auto mv = [](int row, int cell) {
        return 3600 + cell * 20 + row % 40;
    };
    // 361 rows at 10 s include both ends of the hour, so the hole runs from 11:00 to 12:00
    // exactly. The two parts make 722 rows, a number that tests look for in the title.
    return rowsFrom(local("2024-05-01T10:00:00"), 361, 10, 4, mv)
        + rowsFrom(local("2024-05-01T12:00:00"), 361, 10, 4, mv);
}

// A file that cannot be opened gives a text of its own, so it is not mistaken for an empty file.
QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}

// The entries of a folder, hidden ones (a temporary left behind) too.
QStringList entriesOf(const QString &dir)
{
    // The System filter brings in FIFOs and links to nothing, which QDir otherwise leaves out.
    // Sorting by name lets lists from before and after a run be compared directly.
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// lstat looks at a link itself and not at what it names, so a link replaced by a plain file shows
// as a change of type. A path that is not there gives 0.
mode_t lmodeOf(const QString &path)
{
    // The word struct is needed because stat is also the name of a function. The empty braces set
    // the fields to zero.
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

// An SVG read as XML: whether it is well-formed, the names of its elements, the text of
// its <title>.
struct SvgXml
{
    bool wellFormed = false;
    QStringList elements;
    QString title;
};

SvgXml svgXml(const QByteArray &svg)
{
    SvgXml x;
    QXmlStreamReader reader(svg);
    // atEnd() also turns true after a parse error, so malformed input ends the loop and shows in
    // hasError() below.
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        x.elements << reader.name().toString();
        // The read moves on to the title's closing tag and the loop continues from there. Once a
        // title with text has been found, later ones do not replace it.
        if (reader.name() == QLatin1String("title") && x.title.isEmpty())
            x.title = reader.readElementText(QXmlStreamReader::IncludeChildElements);
    }
    // Input without a single element does not count as well-formed, so a file that was never
    // written cannot pass.
    x.wellFormed = !reader.hasError() && !x.elements.isEmpty();
    return x;
}

// The shaded stretches of a picture: the translucent rectangles.
QVector<QRectF> shades(const SvgPicture &svg)
{
    // Kept in the order of svg.rects, so the lists of two pictures can be compared element by
    // element.
    QVector<QRectF> found;
    for (const SvgRect &r : svg.rects)
        if (r.opacity < 1)
            found << r.rect;
    return found;
}

// A day of rows 2 s apart with a stretch of 10 s without rows after every third.
QVector<LoggedRow> dayWithGaps()
{
    // Of every eight rows the first three stay: those at 0, 2 and 4 s, then the next at 16 s. A
    // day of 43200 rows leaves 43200 / 8 * 3 = 16200, the count that overlappingLogsDrawAsOne
    // expects.
    const QVector<LoggedRow> day = dayOfRows(local("2024-05-01T00:00:00"));
    QVector<LoggedRow> rows;
    for (int i = 0; i < day.size(); ++i)
        if (i % 8 < 3)
            rows << day[i];
    return rows;
}

// limitLinesAtTheirValues repeats these numbers in volts and degrees, and a golden picture is
// drawn with them, so a change here means changing both.
const QByteArray Limits = R"({"battery_type":1,"cells":4,"under_voltage_mv":3000,)"
                          R"("over_voltage_mv":4150,"temp_upper_c":55,"temp_lower_c":-10})";

} // namespace

// Qt Test runs each private slot as a test, once for each row of the slot with the same name and
// the ending _data. A failed check returns from its function at once, so anything that must be
// undone has to be undone before the check.
class tst_PlotProgram : public QObject
{
    Q_OBJECT

private slots:
    void exitCodes_data();
    void exitCodes();
    void namesEverySkippedLine();
    void readsStandardInput();
    void cellHeldAtItsVoltage();
    void hourWithoutRows();
    void limitLinesAtTheirValues();
    void legendPerCell_data();
    void legendPerCell();
    void vectorFilesHoldPathsAndText();
    void dayLogThinnedWithoutLosingTheSpike();
    void goldenPictures_data();
    void goldenPictures();
    void stationReport();
    void outputOnlyRegularFile_data();
    void outputOnlyRegularFile();
    void outputAsOrdinaryUser_data();
    void outputAsOrdinaryUser();
    void fullDiskKeepsOldPicture_data();
    void fullDiskKeepsOldPicture();
    void hostileTextsEscaped_data();
    void hostileTextsEscaped();
    void stationLabelsFit_data();
    void stationLabelsFit();
    void dayWithFrequentGapsStaysSmall();
    void overlappingLogsDrawAsOne_data();
    void overlappingLogsDrawAsOne();
    void memoryBoundedByPicture();
    void stationYieldAndCapability();

private:
    // `input` goes to the program's standard input, which is closed afterwards even when there is
    // nothing to send. The call returns when the program has ended or has been killed.
    Run plot(const QStringList &arguments, const QByteArray &input = QByteArray(),
             const QStringList &wrapper = QStringList());
    // Draws one log at a fixed size of 1000x700 and reads the picture back; `more` is added to the
    // end of the command line.
    SvgPicture svgOf(const QByteArray &log, const QStringList &more = QStringList());

    // Lives as long as the test object and is shared by the tests that name their files apart. It
    // also serves the program as its XDG_RUNTIME_DIR.
    QTemporaryDir m_dir;
    // Numbers the logs of svgOf, so that two calls never write to the same name.
    int m_files = 0;
};

// `wrapper`: a command the program runs under (setpriv as another user).
Run tst_PlotProgram::plot(const QStringList &arguments, const QByteArray &input,
                          const QStringList &wrapper)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // It needs no display and chooses its platform itself.
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    // A wrapper starts the program as another user, who does not own m_dir. A runtime folder must
    // belong to the user who uses it, so in that case the variable is removed altogether.
    if (wrapper.isEmpty())
        env.insert("XDG_RUNTIME_DIR", m_dir.path());
    else
        env.remove("XDG_RUNTIME_DIR");
    process.setProcessEnvironment(env);
    if (wrapper.isEmpty())
        process.start(TESSAMO_PLOT_PROGRAM, arguments);
    else
        process.start(wrapper.first(),
                      wrapper.mid(1) + QStringList {TESSAMO_PLOT_PROGRAM} + arguments);
    // The bytes are queued here and sent while waitForFinished runs. The channel closes once they
    // are out, which gives a program reading "-" its end of input.
    process.write(input);
    process.closeWriteChannel();
    Run run;
    // Two minutes for a run. One that takes longer is killed and waited for, and returns with code
    // -1 and no error text.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // After a crash exitCode() says nothing useful, so -1 takes its place.
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

SvgPicture tst_PlotProgram::svgOf(const QByteArray &log, const QStringList &more)
{
    const QString name = QString("log%1.csv").arg(++m_files);
    // The picture takes the log's name with ".svg" added, for example log1.csv.svg, so it is as
    // unique as the log.
    const QString path = writeTestFile(m_dir, name, log);
    const QString out = m_dir.filePath(name + ".svg");
    const Run run = plot(QStringList {path, "-o", out, "--size", "1000x700"} + more);
    // A warning and not a failure, as a check here would return from this function only. The
    // caller gets an empty picture and fails on its own checks, with the reason already printed.
    if (run.code != 0)
        qWarning("tessamo-plot: %d %s", run.code, qPrintable(run.err));
    const auto svg = readSvg(out);
    return svg ? *svg : SvgPicture();
}

void tst_PlotProgram::exitCodes_data()
{
    // OUT, DIR and NONE are replaced wherever they occur in an argument: by the picture's path
    // without its extension, the temporary folder, and a path where nothing exists.
    QTest::addColumn<QStringList>("arguments"); // LOG stands for a good log, BAD for rubbish
    // In these rows 1 goes with files that cannot be read or written, and 2 with wrong arguments
    // or with contents that leave nothing to draw.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("written");

    QTest::newRow("a picture") << QStringList {"LOG", "-o", "OUT.png"} << 0 << QString() << true;
    QTest::newRow("no arguments") << QStringList() << 2 << "no log given" << false;
    QTest::newRow("unknown extension") << QStringList {"LOG", "-o", "OUT.gif"} << 2
                                       << "the extension must be .png, .svg or .pdf" << false;
    // One good log does not make up for a missing one: the run fails and writes no picture.
    QTest::newRow("missing log") << QStringList {"LOG", "NONE.csv", "-o", "OUT.png"} << 1
                                 << "none.csv: no such file" << false;
    QTest::newRow("a folder for a log")
        << QStringList {"DIR", "-o", "OUT.png"} << 1 << "not a regular file" << false;
    QTest::newRow("no valid row") << QStringList {"BAD", "-o", "OUT.png"} << 2
                                  << "no valid row in the logs" << false;
    QTest::newRow("no row in the range")
        << QStringList {"LOG", "-o", "OUT.svg", "--from", "2030-01-01T00:00"} << 2
        << "no row between --from and --to" << false;
    QTest::newRow("picture in a missing folder")
        << QStringList {"LOG", "-o", "DIR/none/OUT.pdf"} << 1 << "cannot write" << false;
    QTest::newRow("limits not a configuration")
        << QStringList {"LOG", "-o", "OUT.png", "--limits", "BAD"} << 2
        << "not a saved configuration" << false;
    QTest::newRow("limits missing")
        << QStringList {"LOG", "-o", "OUT.png", "--limits", "NONE"} << 1 << "no such file" << false;
    QTest::newRow("station without boards")
        << QStringList {"--station", "BAD", "-o", "OUT.svg"} << 2 << "no valid board" << false;
}

void tst_PlotProgram::exitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, written);

    // A new folder for each row, so a picture found afterwards can only come from this run.
    QTemporaryDir dir;
    const QString log = writeTestFile(dir, "log.csv", csvLog(heldCell().mid(0, 50)));
    const QString bad = writeTestFile(dir, "bad.csv", "not,a,log\n{\"time\":1}\n");
    const QString out = dir.filePath("picture");
    QStringList args;
    // Taken by value because replace() changes the string in place. LOG and BAD must be the whole
    // argument, so a path that contains these letters is left alone.
    for (QString a : arguments) {
        a.replace("OUT", out).replace("DIR", dir.path()).replace("NONE", dir.filePath("none"));
        args << (a == "LOG" ? log : a == "BAD" ? bad : a);
    }
    const Run run = plot(args);
    // Checked before the code, so a failing run prints what the program said. An empty message is
    // contained in any text, so rows without one do not test the error output.
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.code, code);
    // The pattern takes any extension, and so also finds a picture written under a name that was
    // not asked for.
    const QStringList pictures = QDir(dir.path()).entryList({"picture*"}, QDir::Files);
    QCOMPARE(!pictures.isEmpty(), written);
    // More than 1000 bytes rules out a file that was created but hardly filled.
    if (written)
        QVERIFY(QFileInfo(dir.filePath(pictures.first())).size() > 1000);
}

void tst_PlotProgram::namesEverySkippedLine()
{
    QTemporaryDir dir;
    QByteArray csv = csvLog(heldCell().mid(0, 10));
    csv.insert(csv.indexOf('\n', csv.indexOf('\n') + 1) + 1, "2024-05-01T10:00:01,9,,,\n");
    const QString a = writeTestFile(dir, "a.csv", csv);
    QByteArray json = jsonLog(heldCell().mid(10, 5));
    json += "{\"time\": \"2024-05-01T11:00:00\"}\n";
    const QString b = writeTestFile(dir, "b.jsonl", json);
    const Run run = plot({a, b, "-o", dir.filePath("p.png")});
    QCOMPARE(run.code, 0);
    QVERIFY2(run.err.contains(a + ":3: "), qPrintable(run.err));
    QVERIFY2(run.err.contains(b + ":6: cells is not a cell count"), qPrintable(run.err));
    QVERIFY2(run.err.contains("2 lines skipped, 15 valid"), qPrintable(run.err));
}

// "-" is standard input, named "stdin" in what is said of its lines.
void tst_PlotProgram::readsStandardInput()
{
    QTemporaryDir dir;
    const QString out = dir.filePath("piped.svg");
    const Run run = plot({"-", "-o", out}, csvLog(heldCell().mid(0, 20)) + "rubbish\n");
    QCOMPARE(run.code, 0);
    QVERIFY2(run.err.contains("stdin:22: "), qPrintable(run.err));
    const auto svg = readSvg(out);
    QVERIFY(svg);
    // Without --title the heading begins with the name of the input. The rubbish line must not be
    // in its row count.
    QVERIFY(std::any_of(svg->texts.begin(), svg->texts.end(), [](const SvgText &t) {
        return t.text.startsWith("stdin — ") && t.text.contains("20 rows");
    }));
}

void tst_PlotProgram::cellHeldAtItsVoltage()
{
    const SvgPicture svg = svgOf(csvLog(heldCell()));
    const auto colour = legendColour(svg, "cell 1");
    QVERIFY(colour);
    // The voltage panel lies between its own legend and that of the current panel below it.
    const double top = legendY(svg, "cell 1");
    const double bottom = legendY(svg, "current (A, charging +)");
    QVERIFY(top > 0 && bottom > top);
    const QVector<SvgLine> curves = curvesOf(svg, *colour, top, bottom);
    QCOMPARE(curves.size(), 1);
    // The curve begins at the left edge of the canvas, so half a pixel to the left of its first
    // point separates the axis from the drawing.
    const auto axis = valueAxis(svg, top, bottom, curves.first().points.first().x() - 0.5);
    QVERIFY2(axis, "no two labelled ticks on the voltage axis");
    // The labels must span at least a tenth of a volt, so the scale does not rest on two ticks
    // close together.
    QVERIFY(axis->value1 - axis->value0 >= 0.1);
    // Tests every point and not just the ends, so a bump anywhere in the held cell's line fails.
    for (const QPointF &p : curves.first().points)
        QVERIFY2(std::abs(p.y() - axis->at(3.7)) <= 1.0,
                 qPrintable(QString("%1 against %2").arg(p.y()).arg(axis->at(3.7))));
    // The climbing cell starts and ends where its values say.
    const auto climbing = curvesOf(svg, *legendColour(svg, "cell 2"), top, bottom);
    QCOMPARE(climbing.size(), 1);
    QVERIFY(std::abs(climbing.first().points.first().y() - axis->at(3.55)) <= 1.0);
    QVERIFY(std::abs(climbing.first().points.last().y() - axis->at(3.9)) <= 1.0);
}

void tst_PlotProgram::hourWithoutRows()
{
    const SvgPicture svg = svgOf(csvLog(hourHole()));
    const double top = legendY(svg, "cell 1");
    const double bottomPanel = legendY(svg, "temperature (°C)");
    const double currentTop = legendY(svg, "current (A, charging +)");
    // The 20 pixels step over the temperature legend itself, so only what stands lower is searched
    // for the time axis.
    const auto time = timeAxis(svg, QDate(2024, 5, 1), bottomPanel + 20);
    QVERIFY2(time, "no labelled ticks on the time axis");
    // Where the last row before the hole and the first row after it must stand.
    const double stop = time->at(local("2024-05-01T11:00:00").toMSecsSinceEpoch());
    const double start = time->at(local("2024-05-01T12:00:00").toMSecsSinceEpoch());
    // The hole must be wide, as otherwise the one-pixel tolerances below could not tell its two
    // edges apart.
    QVERIFY(start - stop > 100);
    for (int cell = 1; cell <= 4; ++cell) {
        const auto colour = legendColour(svg, QString("cell %1").arg(cell));
        QVERIFY(colour);
        const QVector<SvgLine> pieces = curvesOf(svg, *colour, top, currentTop);
        // One line for each hour. A single line would mean that the hole had been bridged.
        QCOMPARE(pieces.size(), 2);
        QVERIFY(std::abs(pieces[0].points.last().x() - stop) <= 1.0);
        QVERIFY(std::abs(pieces[1].points.first().x() - start) <= 1.0);
        for (const SvgLine &piece : pieces)
            for (int i = 1; i < piece.points.size(); ++i) {
                // Each segment must lie wholly before the hole or wholly after it; one that
                // reaches into the hole fails both conditions.
                const double a = piece.points[i - 1].x(), b = piece.points[i].x();
                QVERIFY2(std::max(a, b) <= stop + 1 || std::min(a, b) >= start - 1,
                         qPrintable(QString("a line from %1 to %2").arg(a).arg(b)));
            }
    }
    // Shaded in each of the three panels, named once in the legend.
    int shaded = 0;
    for (const SvgRect &r : svg.rects)
        if (r.opacity < 1 && std::abs(r.rect.left() - stop) <= 1
            && std::abs(r.rect.right() - start) <= 1)
            ++shaded;
    QCOMPARE(shaded, 3);
    QCOMPARE(std::count_if(svg.texts.begin(), svg.texts.end(),
                           [](const SvgText &t) { return t.text == "no rows"; }),
             1);
}

void tst_PlotProgram::limitLinesAtTheirValues()
{
    QTemporaryDir dir;
    const QString limits = writeTestFile(dir, "limits.json", Limits);
    const SvgPicture svg = svgOf(csvLog(heldCell()), {"--limits", limits});
    const double cellTop = legendY(svg, "cell 1");
    const double currentTop = legendY(svg, "current (A, charging +)");
    const double heatTop = legendY(svg, "temperature (°C)");
    // The left edge of the canvas, taken from the first curve as in cellHeldAtItsVoltage. It
    // serves the temperature axis too, so the panels must share that edge.
    const double left = curvesOf(svg, *legendColour(svg, "cell 1"), cellTop, currentTop)
                            .first()
                            .points.first()
                            .x()
        - 0.5;
    const auto volts = valueAxis(svg, cellTop, currentTop, left);
    // 700 is the height svgOf draws at, so the temperature panel is searched down to the bottom of
    // the picture.
    const auto degrees = valueAxis(svg, heatTop, 700, left);
    QVERIFY(volts && degrees);
    const struct
    {
        const char *label;
        double value;
        // Refers to the axes read above, which outlive this array. They were checked before being
        // dereferenced here.
        const Axis &axis;
    } expected[] = {
        {"over-voltage 4.150 V", 4.15, *volts},
        {"under-voltage 3.000 V", 3.0, *volts},
        {"high temperature 55 °C", 55, *degrees},
        {"low temperature -10 °C", -10, *degrees},
    };
    for (const auto &limit : expected) {
        const SvgText *label = svg.text(limit.label);
        QVERIFY2(label, limit.label);
        // A line across the canvas in the label's colour, at the value.
        const SvgLine *line = nullptr;
        // Limits may share a colour, so of the long flat lines in the label's colour the one
        // nearest to the label is taken. The length of 300 leaves out ticks and legend icons.
        for (const SvgLine &l : svg.lines)
            if (horizontal(l) && length(l) > 300 && l.stroke == label->fill
                && (!line
                    || std::abs(l.points[0].y() - label->at.y())
                        < std::abs(line->points[0].y() - label->at.y())))
                line = &l;
        QVERIFY2(line, limit.label);
        QVERIFY2(std::abs(line->points[0].y() - limit.axis.at(limit.value)) <= 1.0,
                 qPrintable(QString("%1 at %2, not %3")
                                .arg(limit.label)
                                .arg(line->points[0].y())
                                .arg(limit.axis.at(limit.value))));
    }
}

void tst_PlotProgram::legendPerCell_data()
{
    QTest::addColumn<int>("cells");
    QTest::newRow("one cell") << 1;
    QTest::newRow("four cells") << 4;
    QTest::newRow("six cells") << 6;
}

void tst_PlotProgram::legendPerCell()
{
    QFETCH(int, cells);
    // The cells start 40 mV apart and climb 1 mV a row, so no curve is a flat line that could be
    // taken for something else.
    const SvgPicture svg
        = svgOf(csvLog(rowsFrom(local("2024-05-01T10:00:00"), 200, 2, cells,
                                [](int row, int c) { return 3500 + 40 * c + row; })));
    QVector<QColor> colours;
    for (int c = 1; c <= cells; ++c) {
        const auto colour = legendColour(svg, QString("cell %1").arg(c));
        QVERIFY2(colour, qPrintable(QString("cell %1").arg(c)));
        // Colour is the only thing that ties a curve to its legend entry here, so two cells of one
        // colour could not be told apart.
        QVERIFY2(!colours.contains(*colour), "two cells of one colour");
        colours << *colour;
        QCOMPARE(
            curvesOf(svg, *colour, legendY(svg, "cell 1"), legendY(svg, "current (A, charging +)"))
                .size(),
            1);
    }
    // The legend must not name a cell that the log does not have.
    QVERIFY(!svg.text(QString("cell %1").arg(cells + 1)));
    // A spread needs two cells.
    QCOMPARE(bool(svg.text("spread, highest − lowest (mV, right)")), cells > 1);
}

void tst_PlotProgram::vectorFilesHoldPathsAndText()
{
    const QString log = writeTestFile(m_dir, "vector.csv", csvLog(hourHole()));
    const QString svgPath = m_dir.filePath("vector.svg");
    const QString pdfPath = m_dir.filePath("vector.pdf");
    QCOMPARE(plot({log, "-o", svgPath}).code, 0);
    {
        // The fonts of the pictures' tests are one collection that Qt's PDF writer does not
        // embed (it draws such text as outlines): here a font it can.
        QTemporaryDir fonts;
        // Lists a single font folder and puts the cache in the temporary one, so nothing is
        // written to the user's own font cache.
        const QByteArray config = "<?xml version=\"1.0\"?>\n<fontconfig>\n"
                                  "  <dir>/usr/share/fonts/truetype/dejavu</dir>\n  <cachedir>"
            + fonts.filePath("cache").toUtf8() + "</cachedir>\n</fontconfig>\n";
        const QByteArray before = qgetenv("FONTCONFIG_FILE");
        // plot() copies the environment of this process for the program, so setting the variable
        // here is enough to reach it.
        qputenv("FONTCONFIG_FILE", QFile::encodeName(writeTestFile(fonts, "fonts.conf", config)));
        const Run run = plot({log, "-o", pdfPath});
        // Restored before the exit code is checked. A failed check returns at once and would leave
        // the later tests with the wrong fonts.
        qputenv("FONTCONFIG_FILE", before);
        QCOMPARE(run.code, 0);
    }

    const auto svg = readSvg(svgPath);
    QVERIFY(svg);
    // No embedded bitmap: the picture must consist of paths and text.
    QCOMPARE(svg->images, 0);
    QVERIFY(svg->text("cell 4"));
    QVERIFY(std::any_of(svg->texts.begin(), svg->texts.end(),
                        [](const SvgText &t) { return t.text.contains("722 rows"); }));
    // Each hour has 361 rows, so a line of more than 300 points shows that the curve is one path
    // and not a set of separate pieces.
    QVERIFY(std::any_of(svg->lines.begin(), svg->lines.end(),
                        [](const SvgLine &l) { return l.points.size() > 300; }));

    QFile pdfFile(pdfPath);
    QVERIFY(pdfFile.open(QIODevice::ReadOnly));
    const QByteArray pdf = pdfFile.readAll();
    QVERIFY(pdf.startsWith("%PDF-"));
    QVERIFY(!pdf.contains("/Subtype /Image") && !pdf.contains("/Subtype/Image"));
    QVERIFY(pdf.contains("/FontFile")); // text as text, with its font
    // The page's drawing, its streams unpacked: text shown, lines drawn.
    QByteArray content;
    int at = 0;
    while ((at = pdf.indexOf("stream\n", at)) >= 0) {
        const int begin = at + 7;
        const int end = pdf.indexOf("endstream", begin);
        content += inflated(pdf.mid(begin, end - begin));
        at = end;
    }
    // Tj and TJ are the PDF operators that show text.
    QVERIFY(content.contains("Tj") || content.contains("TJ"));
    // In a PDF page "x y l" draws a line to a point, so lines ending in " l" count the segments.
    int lineTos = 0;
    for (const QByteArray &line : content.split('\n'))
        if (line.endsWith(" l"))
            ++lineTos;
    QVERIFY2(lineTos > 300, qPrintable(QString::number(lineTos)));
}

void tst_PlotProgram::dayLogThinnedWithoutLosingTheSpike()
{
    int spike = 0;
    const QVector<LoggedRow> day = dayOfRows(local("2024-05-01T00:00:00"), &spike);
    const QString log = writeTestFile(m_dir, "day.csv", csvLog(day));
    for (const char *suffix : {"svg", "pdf"}) {
        const QString out = m_dir.filePath(QString("day.") + suffix);
        QCOMPARE(plot({log, "-o", out}).code, 0);
        // Two million bytes at most for either format, which a log of this length can meet only if
        // its points are thinned.
        QVERIFY2(QFileInfo(out).size() < 2 * 1000 * 1000,
                 qPrintable(QString("%1 bytes").arg(QFileInfo(out).size())));
    }
    const auto svg = readSvg(m_dir.filePath("day.svg"));
    QVERIFY(svg);
    const double top = legendY(*svg, "cell 1");
    const double bottom = legendY(*svg, "current (A, charging +)");
    const auto cell3 = curvesOf(*svg, *legendColour(*svg, "cell 3"), top, bottom);
    QCOMPARE(cell3.size(), 1);
    // The default picture is 1600 pixels wide, so this allows at most two points for each pixel
    // column, out of 43200 rows.
    QVERIFY(cell3.first().points.size() < 2 * 1600);
    const auto axis = valueAxis(*svg, top, bottom, cell3.first().points.first().x() - 0.5);
    QVERIFY(axis);
    // y grows downwards, so the highest point of the curve has the smallest y. The start value is
    // larger than any coordinate in the picture.
    double highest = 1e9;
    for (const QPointF &p : cell3.first().points)
        highest = std::min(highest, p.y());
    // Cell 3 of the legend is index 2 of the row, in millivolts. Thinning that kept, say, every
    // tenth row could lose this one reading.
    const double spikeV = day[spike].status.cellMv[2] / 1000.0;
    QVERIFY2(std::abs(highest - axis->at(spikeV)) <= 1.0,
             qPrintable(QString("%1 against %2").arg(highest).arg(axis->at(spikeV))));
}

void tst_PlotProgram::goldenPictures_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<bool>("limits");
    QTest::addColumn<QString>("picture");
    QTest::newRow("four cells, a hole, limits") << csvLog(hourHole()) << true << "hole-limits.png";
    QTest::newRow("six cells, a day")
        << csvLog(dayOfRows(local("2024-05-01T00:00:00"))) << false << "six-cells-day.png";
}

void tst_PlotProgram::goldenPictures()
{
    QFETCH(QByteArray, log);
    QFETCH(bool, limits);
    QFETCH(QString, picture);
    const QString path = writeTestFile(m_dir, picture + ".csv", log);
    // Size and title are given so that the image depends neither on the defaults nor on the name
    // of the log.
    QStringList args {path,      "-o",       m_dir.filePath(picture), "--size", "900x600",
                      "--title", "test pack"};
    if (limits)
        args << "--limits" << writeTestFile(m_dir, "golden-limits.json", Limits);
    QCOMPARE(plot(args).code, 0);
    // Both images are brought to one pixel format, so the comparison is of colours and not of how
    // a PNG happened to be stored.
    const QImage actual = QImage(m_dir.filePath(picture)).convertToFormat(QImage::Format_RGB32);
    QVERIFY(!actual.isNull());
    const QString golden = QString(TESSAMO_PLOT_GOLDEN_DIR) + "/" + picture;
    // Set to a number other than 0, the variable writes new reference pictures. The test then
    // fails on purpose, so a run that only wrote them does not look like a successful comparison.
    if (qEnvironmentVariableIntValue("TESSAMO_PLOT_WRITE")) {
        QDir().mkpath(TESSAMO_PLOT_GOLDEN_DIR);
        QVERIFY(actual.save(golden));
        QFAIL(qPrintable("written " + golden + ": look at it, then commit it"));
    }
    const QImage expected = QImage(golden).convertToFormat(QImage::Format_RGB32);
    QVERIFY2(!expected.isNull(), qPrintable("no picture " + golden));
    if (actual != expected) {
        // Saved outside m_dir, which is removed at the end, so the picture can still be looked at
        // after the run.
        const QString saved = QDir::temp().filePath("tst_plot_program-" + picture);
        actual.save(saved);
        // Stays 0 when the sizes differ, so "0 pixels differ" in the message means that the two
        // pictures are not of the same size.
        int differing = 0;
        if (actual.size() == expected.size())
            for (int y = 0; y < actual.height(); ++y)
                for (int x = 0; x < actual.width(); ++x)
                    differing += actual.pixel(x, y) != expected.pixel(x, y);
        QFAIL(
            qPrintable(QString("%1 pixels differ (what was drawn: %2)").arg(differing).arg(saved)));
    }
}

void tst_PlotProgram::stationReport()
{
    QByteArray report;
    const char *verdicts[] = {"PASS", "PASS", "FAIL", "PASS", "FAIL", "PASS"};
    for (int i = 0; i < 6; ++i) {
        // Gives 10, 15, 20, 25, 30 and 35. Against the limit of 30 only the last fails; the board
        // verdicts come from the list above and do not follow from it.
        const int spread = 10 + 5 * i;
        report
            += QString(R"({"time":"2024-05-01T09:%1:00.000+02:00","station":"line-2",)"
                       R"("verdict":"%2","failure":null,"checks":[)"
                       R"({"check":"max_cell_spread_mv","value":%3,"limit":30,"passed":%4},)"
                       R"({"check":"cell_min_mv","cell":1,"value":%5,"limit":%6,"passed":true}]})")
                   .arg(10 + i)
                   .arg(verdicts[i])
                   .arg(spread)
                   .arg(spread <= 30 ? "true" : "false")
                   .arg(3600 + i * 10)
                   .arg(i < 3 ? 2800 : 3000)
                   .toUtf8()
            + '\n';
    }
    // The seventh line has a verdict that is neither of the two. It is named and skipped, and the
    // run still ends with 0 and counts six boards.
    report += "{\"time\":\"2024-05-01T09:30:00\",\"verdict\":\"MAYBE\"}\n";
    const QString path = writeTestFile(m_dir, "report.jsonl", report);
    const QString out = m_dir.filePath("report.svg");
    const Run run = plot({"--station", path, "-o", out});
    QCOMPARE(run.code, 0);
    QVERIFY2(run.err.contains(path + ":7: verdict is neither PASS nor FAIL"), qPrintable(run.err));
    const auto svg = readSvg(out);
    QVERIFY(svg);
    QStringList texts;
    for (const SvgText &t : svg->texts)
        texts << t.text;
    // The title may wrap.
    QVERIFY2(texts.join(' ').contains(QRegularExpression("6 boards:\\s+4 passed, 2 failed")),
             qPrintable(texts.join('|')));
    // Six lines without serials are six boards, each on its first attempt: 4 of 6.
    QVERIFY2(texts.join(' ').contains(QRegularExpression(
                 "first-pass\\s+yield\\s+66.7\\s+%\\s+\\(4\\s+of\\s+6\\s+boards\\)")),
             qPrintable(texts.join('|')));
    // Each distinct limit labelled, and a histogram per check named on its axis, with its
    // capability against each limit: six values are too few for a figure.
    for (const char *text :
         {"limit 30", "limit 2800", "limit 3000", "max_cell_spread_mv   Cpk n/a (<= 30)",
          "cell_min_mv   Cpk n/a (>= 2800), n/a (>= 3000)", "passed (running count)",
          "first-pass yield (%, right)"})
        QVERIFY2(svg->text(text), text);
    const SvgText *limit = svg->text("limit 30");
    // In a histogram the limit stands upright, as the values run along the bottom axis. It has the
    // colour of its label and is longer than a tick.
    QVERIFY(std::any_of(svg->lines.begin(), svg->lines.end(), [&](const SvgLine &l) {
        return vertical(l) && length(l) > 50 && l.stroke == limit->fill;
    }));
}

void tst_PlotProgram::outputOnlyRegularFile_data()
{
    QTest::addColumn<QString>("kind"); // what stands at the picture's path
    QTest::addColumn<QString>("suffix");
    // --force overrides a read-only mode but not the kind of file: links to devices and FIFOs, and
    // folders, are refused with it as well.
    QTest::addColumn<bool>("force");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    QTest::newRow("link to /dev/null")
        << "link-null"
        << "png" << true << 2 << "is a character device; pictures are saved only";
    QTest::newRow("FIFO") << "fifo"
                          << "svg" << false << 2 << "is a FIFO";
    QTest::newRow("link to a FIFO") << "link-fifo"
                                    << "pdf" << true << 2 << "is a FIFO";
    QTest::newRow("folder") << "folder"
                            << "svg" << true << 2 << "is a folder";
    QTest::newRow("link to nothing") << "dangling"
                                     << "png" << false << 2 << "a link to nothing";
    QTest::newRow("read-only file")
        << "read-only"
        << "svg" << false << 2 << "is not writable (mode 0444); give --force";
    QTest::newRow("read-only file, forced") << "read-only"
                                            << "svg" << true << 0 << QString();
    QTest::newRow("link to a file") << "link-file"
                                    << "pdf" << false << 0 << QString();
}

// Refused before any work and left as it was; a picture replaces a regular file only,
// keeping its mode, and through a link the file it names.
void tst_PlotProgram::outputOnlyRegularFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, suffix);
    QFETCH(bool, force);
    QFETCH(int, code);
    QFETCH(QString, message);

    QTemporaryDir dir;
    const QString log = writeTestFile(dir, "log.csv", csvLog(heldCell().mid(0, 50)));
    const QString out = dir.filePath("picture." + suffix);
    const QByteArray name = QFile::encodeName(out);
    const QString other = dir.filePath("other." + suffix);
    if (kind == "link-null")
        QVERIFY(QFile::link("/dev/null", out));
    // Opening a FIFO for writing waits for a reader. A program that tried would hang until plot()
    // kills it, and would fail with -1.
    if (kind == "fifo")
        QCOMPARE(::mkfifo(name.constData(), 0644), 0);
    if (kind == "link-fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(other).constData(), 0644), 0);
        QVERIFY(QFile::link(other, out));
    }
    if (kind == "folder")
        QVERIFY(QDir().mkdir(out));
    if (kind == "dangling")
        QVERIFY(QFile::link(other, out));
    if (kind == "read-only") {
        // The file is written first, because the mode set next would keep an ordinary user from
        // writing it.
        writeTestFile(dir, "picture." + suffix, "old");
        QCOMPARE(::chmod(name.constData(), 0444), 0);
    }
    if (kind == "link-file") {
        writeTestFile(dir, "other." + suffix, "old");
        QVERIFY(QFile::link(other, out));
    }
    // Taken after the setup and before the run. As something already stands at the picture's path,
    // the list must be the same after a success and after a refusal.
    const QStringList before = entriesOf(dir.path());
    const mode_t typeBefore = lmodeOf(out);
    QStringList args {log, "-o", out};
    if (force)
        args << "--force";
    const Run run = plot(args);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(run.code, code);
    QCOMPARE(entriesOf(dir.path()), before);
    // Only the type bits are compared: a link must still be a link and a FIFO a FIFO, even where a
    // picture was written through the link.
    QCOMPARE(lmodeOf(out) & S_IFMT, typeBefore & S_IFMT);
    // Under root a program that replaces its target by renaming could turn the system's null
    // device into a plain file.
    QCOMPARE(lmodeOf("/dev/null") & S_IFMT, mode_t(S_IFCHR));
    if (kind == "read-only") {
        // With --force the old text has given way to an SVG; without it the file must not begin
        // like one.
        QCOMPARE(bytesOf(out).startsWith("<?xml"), force);
        QCOMPARE(int(lmodeOf(out) & 07777), 0444);
    }
    if (kind == "link-file")
        QVERIFY(bytesOf(other).startsWith("%PDF-"));
}

void tst_PlotProgram::outputAsOrdinaryUser_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("force");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    QTest::newRow("read-only picture")
        << "read-only" << false << 2 << "is not writable (mode 0444); give --force";
    QTest::newRow("read-only picture, forced") << "read-only" << true << 0 << QString();
    QTest::newRow("folder without write permission")
        << "closed-folder" << false << 1 << "cannot make a file in";
}

// What an ordinary user meets, whoever runs the test: as root the program runs as nobody.
void tst_PlotProgram::outputAsOrdinaryUser()
{
    QFETCH(QString, kind);
    QFETCH(bool, force);
    QFETCH(int, code);
    QFETCH(QString, message);

    QStringList wrapper;
    // Points to storage owned by the C library, which a later look-up of a user may overwrite.
    // Null when there is no such user.
    const passwd *nobody = ::getpwnam("nobody");
    // Root is not held back by permission bits, so the refusals tested here would not happen.
    // setpriv changes user and group and drops the extra groups.
    if (::geteuid() == 0) {
        if (QStandardPaths::findExecutable("setpriv").isEmpty() || !nobody)
            QSKIP("as root this needs setpriv and the user nobody");
        wrapper = QStringList {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    }
    QTemporaryDir dir;
    // A temporary folder is open to its owner only. The other user must be able to pass through it
    // to reach the log and the picture.
    QVERIFY(QFile::setPermissions(dir.path(),
                                  QFile::permissions(dir.path()) | QFile::ExeOther
                                      | QFile::ReadOther | QFile::ExeGroup | QFile::ReadGroup));
    const QString log = writeTestFile(dir, "log.csv", csvLog(heldCell().mid(0, 50)));
    const QString folder = dir.filePath("pictures");
    QVERIFY(QDir().mkdir(folder));
    const QString out = folder + "/picture.png";
    if (kind == "read-only")
        writeTestFile(dir, "pictures/picture.png", "old");
    // Gives a path to the user who will run the program, then sets its mode. Without a wrapper
    // that user already owns it. A failed check in here is recorded but leaves only the lambda.
    const auto own = [&](const QString &path, mode_t mode) {
        const QByteArray name = QFile::encodeName(path);
        if (!wrapper.isEmpty())
            QCOMPARE(::chown(name.constData(), nobody->pw_uid, nobody->pw_gid), 0);
        QCOMPARE(::chmod(name.constData(), mode), 0);
    };
    // Done after the old picture was written, since 0555 stops even the folder's owner from adding
    // files.
    own(folder, kind == "closed-folder" ? 0555 : 0755);
    if (kind == "read-only")
        own(out, 0444);
    QStringList args {log, "-o", out};
    if (force)
        args << "--force";
    const QStringList before = entriesOf(folder);

    const Run run = plot(args, QByteArray(), wrapper);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    if (kind == "closed-folder")
        QVERIFY2(run.err.contains("Permission denied"), qPrintable(run.err));
    QCOMPARE(run.code, code);
    QCOMPARE(entriesOf(folder), before);
    if (kind == "read-only") {
        // The old content must be gone exactly when --force was given.
        QCOMPARE(bytesOf(out) == "old", !force);
        QCOMPARE(int(lmodeOf(out) & 07777), 0444);
        // The replaced picture must still belong to the user who owned it before.
        if (!wrapper.isEmpty())
            QCOMPARE(QFileInfo(out).ownerId(), nobody->pw_uid);
    }
}

void tst_PlotProgram::fullDiskKeepsOldPicture_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("PNG") << "png";
    QTest::newRow("SVG") << "svg";
    QTest::newRow("PDF") << "pdf";
}

// Exit 1 with the system's reason; the old picture exactly as it was, no temporary.
void tst_PlotProgram::fullDiskKeepsOldPicture()
{
    QFETCH(QString, suffix);
    SmallDisk disk(64);
    if (!disk.isMounted())
        QSKIP("needs root to mount a small tmpfs");
    // The log lies on another file system, so filling the small disk cannot touch it.
    QTemporaryDir dir;
    const QString log = writeTestFile(dir, "log.csv", csvLog(heldCell()));
    const QString out = disk.filePath("picture." + suffix);
    {
        // The inner block closes the file, so the old picture is written out before the disk is
        // filled.
        QFile f(out);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write("old picture"), qint64(11));
    }
    disk.fill();
    const Run run = plot({log, "-o", out});
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains("cannot write " + out + ": cannot write: No space left on device"),
             qPrintable(run.err));
    QCOMPARE(bytesOf(out), QByteArray("old picture"));
    // Apart from the file that takes up the space, only the picture may be there.
    QCOMPARE(entriesOf(disk.filePath(".")), QStringList({"filler", "picture." + suffix}));
}

void tst_PlotProgram::hostileTextsEscaped_data()
{
    QTest::addColumn<QString>("title"); // given with --title; empty: the file name's
    QTest::addColumn<QString>("file"); // the input's name
    QTest::addColumn<bool>("station");
    QTest::addColumn<QString>("shown"); // the title as the picture must say it

    // Written unescaped, this would close the title element and open a script element of its own.
    const QString attack = "</title><script>alert(1)</script><title>";
    // The two control characters are dropped and the printable rest of the sequence, "[31m",
    // stays.
    QTest::newRow("--title") << attack + "\x01\x1b[31m"
                             << "log.csv" << false << attack + "[31m";
    // The literal is split after \x07 because a hex escape takes in every hex digit that follows,
    // and the "a" would become part of it.
    QTest::newRow("file name") << QString()
                               << "<script>\x07"
                                  "a&b.csv"
                               << false << "<script>a&b.csv";
    // "]]>" ends a CDATA section, and U+FFFE may not occur in XML at all, so both test the
    // escaping in another way than tags do.
    QTest::newRow("station --title") << "]]><script>x</script>\u0008\uFFFE"
                                     << "report.jsonl" << true << "]]><script>x</script>";
    QTest::newRow("station file name")
        << QString() << "<script>\x7f.jsonl" << true << "<script>.jsonl";
}

// No element the title did not bring, a well-formed SVG, the text as given without its
// control characters, in the title and in every text drawn (a check's name too).
void tst_PlotProgram::hostileTextsEscaped()
{
    QFETCH(QString, title);
    QFETCH(QString, file);
    QFETCH(bool, station);
    QFETCH(QString, shown);

    QTemporaryDir dir;
    QByteArray input = csvLog(heldCell().mid(0, 50));
    if (station)
        input = R"({"time":"2024-05-01T09:10:00.000+02:00","verdict":"PASS","checks":[)"
                R"({"check":"<script>y</script>\u0003","value":1,"limit":2,"passed":true}]})"
                "\n";
    const QString path = writeTestFile(dir, file, input); // a name without a folder
    const QString out = dir.filePath("picture.svg");
    QStringList args = station ? QStringList {"--station", path} : QStringList {path};
    args << "-o" << out;
    if (!title.isEmpty())
        args << "--title" << title;
    const Run run = plot(args);
    QCOMPARE(run.code, 0);
    const SvgXml xml = svgXml(bytesOf(out));
    QVERIFY(xml.wellFormed);
    QVERIFY2(!xml.elements.contains("script"), qPrintable(xml.elements.join(' ')));
    // Only the beginning is compared, as more may follow the name when no --title is given.
    QVERIFY2(xml.title.startsWith(shown), qPrintable(xml.title));
    const auto svg = readSvg(out);
    QVERIFY(svg);
    QStringList texts;
    for (const SvgText &t : svg->texts)
        texts << t.text;
    // The drawn title may wrap, so only its first 20 characters are looked for.
    QVERIFY2(texts.join(' ').contains(shown.left(20)), qPrintable(texts.join('|')));
    // Covers every text of the picture, labels and legends included, and not just the title.
    for (const QString &t : texts)
        for (const QChar c : t)
            QVERIFY2(c.category() != QChar::Other_Control, qPrintable(t));
    if (station)
        QVERIFY2(texts.contains("<script>y</script>"), qPrintable(texts.join('|')));
}

void tst_PlotProgram::stationLabelsFit_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("countTitles"); // "boards" on how many count axes
    QTest::newRow("1000x625") << QSize(1000, 625) << 1;
    // Ten is one for each of the nine checks and one more.
    QTest::newRow("default size") << QSize(1600, 1000) << 10;
}

// Nine checks in three rows: no tick label runs into the next, and a count axis too low for
// its title goes without it rather than showing a piece of it.
void tst_PlotProgram::stationLabelsFit()
{
    QFETCH(QSize, size);
    QFETCH(int, countTitles);
    QByteArray report;
    // Thirty boards from 09:10 to 09:39, every third one failing. The values run from 14000 to
    // 14211, which makes for wide five-digit tick labels.
    for (int i = 0; i < 30; ++i) {
        QStringList checks;
        for (int k = 0; k < 9; ++k)
            checks << QString(R"({"check":"check_%1","value":%2,"limit":15000,"passed":true})")
                          .arg(k)
                          .arg(14000 + 7 * i + k);
        report
            += QString(R"({"time":"2024-05-01T09:%1:00.000+02:00","verdict":"%2","checks":[%3]})")
                   .arg(10 + i)
                   .arg(i % 3 ? "PASS" : "FAIL")
                   .arg(checks.join(','))
                   .toUtf8()
            + '\n';
    }
    const QString path = writeTestFile(m_dir, "nine.jsonl", report);
    const QString out = m_dir.filePath(QString("nine-%1.svg").arg(size.width()));
    QCOMPARE(plot({"--station", path, "-o", out, "--size",
                   QString("%1x%2").arg(size.width()).arg(size.height())})
                 .code,
             0);
    const auto svg = readSvg(out);
    QVERIFY(svg);
    int titles = 0;
    // The key is the baseline in tenths of a pixel, so labels drawn on one line fall together. The
    // pointers lead into svg->texts, which must stay unchanged while the map is in use.
    QMap<int, QVector<const SvgText *>> byBaseline; // numbers on one line
    for (const SvgText &t : svg->texts) {
        titles += t.text == "boards";
        bool number = false;
        // Removes the thousands commas first, so that a label such as "14,000" is read as a
        // number.
        QString(t.text).remove(',').toDouble(&number);
        // Only the lower 60 % of the picture is looked at.
        if (number && t.at.y() > size.height() * 0.4)
            byBaseline[qRound(t.at.y() * 10)].append(&t);
    }
    QCOMPARE(titles, countTitles);
    int labels = 0;
    for (auto line : byBaseline) {
        std::sort(line.begin(), line.end(),
                  [](const SvgText *a, const SvgText *b) { return a->at.x() < b->at.x(); });
        for (int i = 1; i < line.size(); ++i) {
            // The SVG gives only where a text starts, so its width is measured here. That holds
            // only if this process has the same default font as the program.
            QFont font;
            font.setPixelSize(qRound(line[i - 1]->size));
            const double end
                = line[i - 1]->at.x() + QFontMetricsF(font).horizontalAdvance(line[i - 1]->text);
            // Neighbours are compared after sorting from left to right; a label must end before
            // the next begins.
            QVERIFY2(end < line[i]->at.x(),
                     qPrintable(
                         QString("\"%1\" runs into \"%2\"").arg(line[i - 1]->text, line[i]->text)));
            // Counts pairs of neighbours, not single labels.
            ++labels;
        }
    }
    QVERIFY(labels >= 9); // the labels were found at all
}

// Each stretch between gaps is thinned with the rest: the SVG stays near a normal day's.
void tst_PlotProgram::dayWithFrequentGapsStaysSmall()
{
    const QString log = writeTestFile(m_dir, "gaps.csv", csvLog(dayWithGaps()));
    const QString out = m_dir.filePath("gaps.svg");
    QCOMPARE(plot({log, "-o", out}).code, 0);
    QVERIFY2(QFileInfo(out).size() < 2 * 1000 * 1000,
             qPrintable(QString("%1 bytes").arg(QFileInfo(out).size())));
    const auto svg = readSvg(out);
    QVERIFY(svg);
    const double top = legendY(*svg, "cell 1");
    const double bottom = legendY(*svg, "current (A, charging +)");
    const auto colour = legendColour(*svg, "cell 3");
    QVERIFY(colour);
    int points = 0;
    for (const SvgLine &l : curvesOf(*svg, *colour, top, bottom))
        points += l.points.size();
    // The lower bound shows that the curve was not thinned too far, the upper one allows two
    // points for each of 1601 pixel columns. The log has 16200 rows in 5400 stretches, so keeping
    // both ends of each stretch would already exceed it.
    QVERIFY2(points > 1600 && points <= 2 * 1601, qPrintable(QString::number(points)));
    // Thinning the curves must not make the gaps themselves disappear.
    QVERIFY(!shades(*svg).isEmpty());
}

void tst_PlotProgram::overlappingLogsDrawAsOne_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QString>("rows"); // as the title counts them
    QTest::newRow("an hour, a hole, an hour") << csvLog(hourHole()) << "722 rows";
    // Three of each eight rows of a day are left, as dayWithGaps builds it.
    QTest::newRow("a day with frequent gaps") << csvLog(dayWithGaps()) << "16200 rows";
}

// The same rows given in two logs (one of them JSON) draw the same holes and lines as one
// log alone, and count each row once.
void tst_PlotProgram::overlappingLogsDrawAsOne()
{
    QFETCH(QByteArray, log);
    QFETCH(QString, rows);
    const QString csv = writeTestFile(m_dir, "overlap.csv", log);
    const QString alone = m_dir.filePath("alone.svg");
    const QString both = m_dir.filePath("both.svg");
    // Both runs get the same title, so a heading of another length cannot shift the drawing.
    QCOMPARE(plot({csv, "-o", alone, "--title", "pack"}).code, 0);
    // The same path is given twice, so each row comes in two times with an identical time.
    QCOMPARE(plot({csv, csv, "-o", both, "--title", "pack"}).code, 0);
    const auto one = readSvg(alone);
    const auto two = readSvg(both);
    QVERIFY(one && two);
    // Two pictures without any shading would be equal as well, so there must be some first.
    QVERIFY(!shades(*one).isEmpty());
    QCOMPARE(shades(*two), shades(*one));
    // Checked before the loop, which uses one index for both lists.
    QCOMPARE(two->lines.size(), one->lines.size());
    for (int i = 0; i < one->lines.size(); ++i)
        QCOMPARE(two->lines[i].points, one->lines[i].points);
    // Rows counted twice would show here, for example as 1444 in place of 722.
    QVERIFY(std::any_of(two->texts.begin(), two->texts.end(),
                        [&](const SvgText &t) { return t.text.contains(rows); }));
}

// A log of half a million rows (some 50 MB) is drawn in the memory its picture takes, not its
// size: the process's peak resident memory as the kernel counts it.
void tst_PlotProgram::memoryBoundedByPicture()
{
    QTemporaryDir dir;
    const QString log = dir.filePath("long.csv");
    {
        QFile file(log);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QVector<LoggedRow> day = dayOfRows(local("2024-05-01T00:00:00"));
        // The day's rows again and again, each day two days after the one before.
        QByteArray text = csvLog(day.mid(0, 1));
        // Twelve days of 43200 rows make 518400. They are written a day at a time, so the test
        // does not hold the whole log either.
        for (int copy = 0; copy < 12; ++copy) {
            QVector<LoggedRow> shifted = day;
            // Moves the whole copy by 0, 2, 4 and so on up to 22 days, which leaves a day without
            // rows between two copies and keeps the times rising.
            for (LoggedRow &row : shifted)
                row.when = row.when.addDays(2 * copy);
            text += csvLog(shifted, false);
            QCOMPARE(file.write(text), qint64(text.size()));
            text.clear();
        }
    }
    // Makes sure that the log is large enough for the memory limit below to mean something.
    QVERIFY(QFileInfo(log).size() > 45 * 1000 * 1000);
    const QString out = dir.filePath("long.png");
    // These arrays own the characters that argv points to, so they must live until the program has
    // been started.
    const QByteArray program = TESSAMO_PLOT_PROGRAM;
    const QByteArray logName = QFile::encodeName(log);
    const QByteArray outName = QFile::encodeName(out);
    // posix_spawn wants pointers without const and a null at the end. It does not write to the
    // strings.
    char *argv[]
        = {const_cast<char *>(program.constData()), const_cast<char *>(logName.constData()),
           const_cast<char *>("-o"), const_cast<char *>(outName.constData()), nullptr};
    QByteArray runtime = "XDG_RUNTIME_DIR=" + QFile::encodeName(m_dir.path());
    // Built by hand as QProcess is not used here. The entries point into this process's own
    // environment, which must not change before the spawn.
    QVector<char *> env;
    for (char **e = environ; *e; ++e)
        if (!QByteArray(*e).startsWith("XDG_RUNTIME_DIR=")
            && !QByteArray(*e).startsWith("DISPLAY="))
            env << *e;
    env << runtime.data() << nullptr;
    pid_t pid = 0;
    // Started directly because QProcess collects its child itself, which would leave nothing for
    // wait4. The result is an error number, with 0 for success, and errno is not used.
    QCOMPARE(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, env.data()), 0);
    int status = 0;
    rusage usage {};
    // Returns the usage of this one child, whereas getrusage would mix in the children of earlier
    // tests.
    QCOMPARE(::wait4(pid, &status, 0, &usage), pid);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QVERIFY(QFileInfo(out).size() > 1000);
    // Linux counts this in kilobytes, so the limit of 100 * 1024 below is 100 MB.
    const qint64 peakKb = usage.ru_maxrss;
    // Its text alone is 50 MB, the rows as numbers half as much again; a picture and the
    // rows' times take less than a third of that.
    QVERIFY2(peakKb < 100 * 1024, qPrintable(QString("peak %1 KB").arg(peakKb)));
}

void tst_PlotProgram::stationYieldAndCapability()
{
    // Ten boards, S1 and S3 failing the first time, S1 passing its retest at 9:10. The
    // running first-pass yield at each new board: 1/1, 1/2, 2/3, 2/4, 3/5, 4/6, 5/7, 6/8,
    // 7/9, 8/10, held at the retest.
    // Rest current 10 and 30 mA in turn, the retest 20: n 11, mean 20, squares 10 * 100,
    // sd sqrt(1000 / 10) = 10: against 100, (100 - 20) / 30 = 2.67; the total's difference
    // likewise against 40: (40 - 20) / 30 = 0.67, under 1.33.
    QByteArray report;
    // Adds one report line for a board. The minute is padded to two digits, as 09:5 would not be a
    // valid time, and the value goes into both checks because arg() replaces every %4.
    const auto add = [&](int minute, int board, bool passed, int value) {
        report += QString(
                      R"({"time":"2024-05-01T09:%1:00.000+02:00","station":"line-2",)"
                      R"("serial_number":"S%2","verdict":"%3","checks":[)"
                      R"({"check":"max_rest_current_ma","value":%4,"limit":100,"passed":true},)"
                      R"({"check":"total_matches_cells_mv","value":%4,"limit":40,"passed":true}]})")
                      .arg(minute, 2, 10, QChar('0'))
                      .arg(board)
                      .arg(passed ? "PASS" : "FAIL")
                      .arg(value)
                      .toUtf8()
            + '\n';
    };
    // Boards 0 to 9 at 09:00 to 09:09: even ones measure 10, odd ones 30, and boards 1 and 3 fail.
    for (int i = 0; i < 10; ++i)
        add(i, i, i != 1 && i != 3, i % 2 ? 30 : 10);
    // Board 1 again, now passing. It is not a new board and its first attempt stays a failure, so
    // the yield remains 8 of 10.
    add(10, 1, true, 20);
    const QString path = writeTestFile(m_dir, "yield.jsonl", report);
    const QString out = m_dir.filePath("yield.svg");
    QCOMPARE(plot({"--station", path, "-o", out}).code, 0);
    const auto svg = readSvg(out);
    QVERIFY(svg);
    QStringList texts;
    for (const SvgText &t : svg->texts)
        texts << t.text;
    QVERIFY2(texts.join(' ').contains(QRegularExpression(
                 "first-pass\\s+yield\\s+80.0\\s+%\\s+\\(8\\s+of\\s+10\\s+boards\\)")),
             qPrintable(texts.join('|')));
    // The asterisk marks a figure below 1.33; 2.67 goes without.
    const SvgText *capable = svg->text("max_rest_current_ma   Cpk 2.67 (<= 100)");
    const SvgText *marked = svg->text("total_matches_cells_mv   Cpk 0.67* (<= 40)");
    QVERIFY2(capable && marked, qPrintable(texts.join('|')));
    // The one under 1.33 in the colour of the limits, the other not.
    const SvgText *limit = svg->text("limit 40");
    QVERIFY(limit);
    QCOMPARE(marked->fill, limit->fill);
    QVERIFY(capable->fill != limit->fill);

    // A station picture's legend lines are short: 8 units of its 0.96 scale.
    const auto colour = legendColour(*svg, "first-pass yield (%, right)", 8 * 0.96);
    QVERIFY(colour);
    const double top = legendY(*svg, "first-pass yield (%, right)");
    QVector<QPointF> points;
    for (const SvgLine &l : curvesOf(*svg, *colour, top, svg->text("boards")->at.y() + 400))
        points += l.points;
    // Points with the same x keep the order in which they were drawn. Mixing them up could make
    // the line seem to jump back and add levels that are not there.
    std::stable_sort(points.begin(), points.end(),
                     [](const QPointF &a, const QPointF &b) { return a.x() < b.x(); });
    // Runs of equal y shrink to one entry. The eleven reports give ten levels, as the retest holds
    // the last one; 50 % appears twice because 66.7 % lies between.
    QVector<double> levels;
    for (const QPointF &p : points)
        if (levels.isEmpty() || std::abs(levels.last() - p.y()) > 0.01)
            levels << p.y();
    // The levels stand where a straight axis through 100 % and 50 % puts them.
    const QVector<double> yields {100,       50,        200.0 / 3, 50,        60,
                                  400.0 / 6, 500.0 / 7, 75,        700.0 / 9, 80};
    // Must come before the scale below, which reads the first two levels.
    QCOMPARE(levels.size(), yields.size());
    // Pixels for one percent, from the levels of 100 and 50. If these stood at y 100 and 200, it
    // would be -2, and 75 % would belong at 100 + -25 * -2 = 150.
    const double per = (levels[1] - levels[0]) / (50 - 100);
    for (int i = 0; i < yields.size(); ++i)
        QVERIFY2(std::abs(levels[i] - (levels[0] + (yields[i] - 100) * per)) < 0.3,
                 qPrintable(QString("level %1 at %2").arg(i).arg(levels[i])));
}

// The environment is set before the application exists, and the programs started later inherit it.
// TZ fixes what local() and the time axis mean, and the application object is needed for
// QFontMetricsF. The test object is destroyed first, which removes its folder.
int main(int argc, char *argv[])
{
    TestFonts fonts;
    qputenv("TZ", "Europe/Berlin");
    qputenv("LC_ALL", "C");
    QGuiApplication app(argc, argv);
    tst_PlotProgram test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_plot_program.moc"

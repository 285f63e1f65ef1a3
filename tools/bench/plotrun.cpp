#include "tools/bench/plotrun.h"

#include "harness/plotlogs.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace {

struct Child
{
    bool ok = false;
    double seconds = 0;
    double peakMb = 0;
};

// Started and waited for by hand: wait4() gives this child's own peak memory, which
// QProcess does not.
Child runOnce(const QString &program, const QStringList &arguments)
{
    QVector<QByteArray> args {QFile::encodeName(program)};
    for (const QString &a : arguments)
        args << QFile::encodeName(a);
    QVector<char *> argv;
    for (QByteArray &a : args)
        argv << a.data();
    argv << nullptr;
    Child child;
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = ::fork();
    if (pid < 0)
        return child;
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return child;
    child.seconds = clock.nsecsElapsed() / 1e9;
    child.peakMb = usage.ru_maxrss / 1024.0; // kB on Linux
    child.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return child;
}

} // namespace

PlotRun runPlot(const QString &program, int runs)
{
    PlotRun run;
    QTemporaryDir dir;
    const QString log = dir.filePath("day.csv");
    {
        QFile file(log);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(csvLog(dayOfRows(QDateTime::currentDateTime().addDays(-1)))) <= 0) {
            run.error = "cannot write the day's log";
            return run;
        }
    }
    for (int i = 0; i < runs; ++i) {
        const Child c = runOnce(program, {log, "-o", dir.filePath("day.png")});
        if (!c.ok) {
            run.error = program + " failed on the day's log";
            return run;
        }
        run.pngSeconds << c.seconds;
        run.pngPeakMb << c.peakMb;
    }
    for (const char *suffix : {"svg", "pdf"}) {
        const QString out = dir.filePath(QString("day.") + suffix);
        if (!runOnce(program, {log, "-o", out}).ok) {
            run.error = program + " failed on the day's log";
            return run;
        }
        (QByteArray(suffix) == "svg" ? run.svgBytes : run.pdfBytes) = QFileInfo(out).size();
    }
    run.ok = true;
    return run;
}

} // namespace bench

/*
 * Forks and executes a program, waits for it and reports its wall time, peak memory and whether it
 * exited with 0; a failed fork or wait returns the defaults, with `ok` false.
 */
#include "tools/bench/child.h"

#include <QElapsedTimer>
#include <QFile>
#include <QVector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

Child runChild(const QString &program, const QStringList &arguments, bool quiet)
{
    QVector<QByteArray> args {QFile::encodeName(program)};
    for (const QString &a : arguments)
        args << QFile::encodeName(a);
    QVector<char *> argv;
    // These pointers lead into `args`, which must stay unchanged until the exec.
    for (QByteArray &a : args)
        argv << a.data();
    argv << nullptr;
    Child child;
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = ::fork();
    if (pid < 0)
        return child;
    // The new process leaves this block only through execv() or _exit(), so it never runs the
    // parent's cleanup; 126 and 127 both give `ok` false.
    if (pid == 0) {
        if (quiet) {
            const int null = ::open("/dev/null", O_WRONLY);
            if (null < 0 || ::dup2(null, 1) < 0)
                ::_exit(126);
        }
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

} // namespace bench

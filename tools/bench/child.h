#pragma once

// A program run to its end as a child of the bench, started and waited for by hand:
// wait4() gives this child's own peak memory, which QProcess does not.

#include <QString>
#include <QStringList>

namespace bench {

struct Child
{
    bool ok = false; // exit code 0
    double seconds = 0; // wall time
    double peakMb = 0; // its peak resident memory
};

// `quiet`: its standard output goes to /dev/null.
Child runChild(const QString &program, const QStringList &arguments, bool quiet = false);

} // namespace bench

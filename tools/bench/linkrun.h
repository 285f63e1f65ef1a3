#pragma once

// The link figures: a window searching through the system's kind of port listing on a sysfs
// tree of the bench's own, a simulated module plugged in while it searches, then status
// polling on the status page. The window runs in a child process (this program started
// again with --child link), built from the window library as tessamo builds it; the link
// does not depend on what main() does at start-up. The module lives in the parent, as a
// board lives outside the tool.

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QVector>

namespace bench {

struct LinkRun
{
    bool ok = false;
    QString error;
    int passesUntilLink = -1; // discovery passes from plug-in to the link; 1 is the first
    double linkMs = 0; // plug-in to the link
    int listings = 0; // port listings the child made in all
    QVector<double> decodedMs; // last byte of a status answer to the decoded record
    QVector<double> paintedMs; // ... to the status label painted with it
    int frameBytes = 0;
    double cpuPerMinute = 0; // while polling
    int pollSeconds = 0;
};

// Parent side; `self` is this program. The child's messages are counted into `messages`.
LinkRun runLink(const QString &self, const QProcessEnvironment &env, int pollSeconds,
                QMap<QString, int> &messages);

// Child side: `--child link --sysfs ROOT --seconds N`.
int linkChild(int argc, char *argv[]);

} // namespace bench

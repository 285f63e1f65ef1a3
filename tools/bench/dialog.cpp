// The bench's yardstick: a bare Qt dialog of the tool's size and nothing else. It prints
// the time from its spawn (argument 1, monotonic ns) to its first frame, then its peak
// resident memory a second later.

#include "tools/bench/firstframe.h"
#include "procstats.h"

#include <QApplication>
#include <QDialog>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const qint64 spawnedAt = argc > 1 ? QByteArray(argv[1]).toLongLong() : bench::monotonicNs();

    QDialog dialog;
    dialog.resize(800, 600);
    new bench::FirstFrame(&dialog, [&](qint64 ns) {
        std::printf("first_frame_ns=%lld\n", static_cast<long long>(ns - spawnedAt));
        QTimer::singleShot(1000, &app, [&] {
            std::printf("hwm_kb=%lld\n", static_cast<long long>(procstats::statusKb("VmHWM")));
            std::fflush(stdout);
            app.quit();
        });
    });
    dialog.show();
    return app.exec();
}

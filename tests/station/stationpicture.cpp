// The README's picture of the operator's window: sixteen slots of simulated boards, most
// passed, some failed, one still reading, one being tested again; the screen as drawn on the
// display it runs on (xvfb-run: docs/make-station-picture.sh), written to the PNG given.

#include "board/simboard.h"
#include "harness/testfiles.h"
#include "tests/cli/stationtest.h"
#include "tools/cli/stationwindow/stationwindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PICTURE.png\n", argv[0]);
        return 2;
    }
    const QString picture = QString::fromLocal8Bit(argv[1]);
    Station::applyLook();

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/line-2-XXXXXX"));
    std::vector<std::unique_ptr<SimBoard>> boards;
    QStringList ports;
    constexpr int Silent = 6, Retested = 9;
    for (int i = 0; i < 16; ++i) {
        boards.push_back(std::make_unique<SimBoard>());
        SimBoard &b = *boards.back();
        b.setDrift(false);
        if (!b.start())
            return 1;
        makeGolden(b);
        LinkFrame::StatusRecord s = b.status();
        if (i == 3 || i == Retested)
            s.cellMv[2] = 2710;
        if (i == 12)
            s.cellMv[0] = 4230;
        if (i == 14)
            s.currentMa = 640;
        b.setStatus(s);
        if (i == Silent)
            b.setFault(SimBoard::Fault::Silent);
        const QString slot = dir.filePath(QStringLiteral("slot-%1").arg(i + 1, 2, 10, QChar('0')));
        QFile::link(b.portName(), slot);
        ports << slot;
    }
    Station::WindowArgs args;
    args.station.profile = writeTestFile(dir, QStringLiteral("line-2.json"), profileJson());
    args.station.ports = ports;
    args.station.timeoutMs = 60000; // the silent board stays at its first read
    Station::StationWindow window(args, PortSource());
    window.resize(1920, 1080);
    window.showFullScreen();
    int verdicts = 0;
    bool retested = false;
    QObject::connect(&window, &Station::StationWindow::verdictShown, [&](const QString &slot) {
        ++verdicts;
        if (!retested && slot == ports[Retested]) {
            // Asked again: the board now stays silent, so its tile stays at the read.
            retested = true;
            boards[Retested]->setFault(SimBoard::Fault::Silent);
            window.tile(slot)->findChild<QPushButton *>(QStringLiteral("retest"))->click();
        }
        if (verdicts == 15) {
            QTimer::singleShot(500, &app, [&] {
                QScreen *screen = window.screen();
                const QPixmap shot = QGuiApplication::platformName() == QLatin1String("xcb")
                    ? screen->grabWindow(0)
                    : window.grab();
                app.exit(shot.save(picture) ? 0 : 1);
            });
        }
    });
    if (!window.start())
        return 1;
    return app.exec();
}

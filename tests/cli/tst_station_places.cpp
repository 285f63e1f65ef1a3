// The station in this process, finding boards through the port-source seam: simulated
// modules on pseudo-terminals listed as USB boards with a place. A board is done once while
// its place stays; plugged in again at the same place (a new number on the bus) it is a new
// board; one moved to another place is new too; a busy one is a warning, tried again.

#include "board/boardports.h"
#include "board/simboard.h"
#include "harness/testfiles.h"
#include "tools/cli/commands.h"
#include "tools/cli/stop.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

struct Plugged
{
    SimBoard board;
    QString usbPath;
    int devnum = 0;
    QString serial;
    bool present = true;
    bool busy = false;
};

} // namespace

class tst_StationPlaces : public QObject
{
    Q_OBJECT

private slots:
    void plugKeepReplug();
};

void tst_StationPlaces::plugKeepReplug()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString profile = writeTestFile(
        dir, "profile.json",
        QJsonDocument(QJsonObject {{"station", "bench"},
                                   {"golden", QJsonObject {{"cycles", 0}}},
                                   {"checks", QJsonObject {{"max_rest_current_ma", 2000}}}})
            .toJson());

    std::vector<std::unique_ptr<Plugged>> boards;
    for (const auto &[path, devnum, serial] :
         {std::tuple {"1-2.1", 5, "A1"}, std::tuple {"1-2.2", 6, "A2"}}) {
        auto p = std::make_unique<Plugged>();
        p->board.setDrift(false);
        QVERIFY(p->board.start());
        p->usbPath = path;
        p->devnum = devnum;
        p->serial = serial;
        boards.push_back(std::move(p));
    }
    boards[1]->busy = true;

    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    Cli::StopRequest stop;
    Cli::Context context;
    context.out = &outStream;
    context.err = &errStream;
    context.stop = &stop;
    int passes = 0;
    context.portSource = [&] {
        ++passes;
        QList<PortCandidate> ports;
        for (const auto &p : boards) {
            if (!p->present)
                continue;
            PortCandidate c = boardLikePortSource([&] { return p->board.portName(); })().first();
            c.usbPath = p->usbPath;
            c.usbDevnum = p->devnum;
            c.serialNumber = p->serial;
            c.busy = p->busy;
            ports << c;
        }
        return ports;
    };
    const auto lines = [&] {
        return out.split('\n', Qt::SkipEmptyParts);
    };

    // The script runs beside the station's own event loop, step by step as lines come.
    int step = 0;
    int passesAtFirst = 0;
    QStringList failures;
    QTimer driver;
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        switch (step) {
        case 0: // the free board done, the busy one said once
            if (lines().size() == 1) {
                passesAtFirst = passes;
                ++step;
            }
            break;
        case 1: // kept plugged in for two more passes: not done again; then let go
            if (passes >= passesAtFirst + 2) {
                if (lines().size() != 1)
                    failures << "a board kept plugged in was done again";
                boards[1]->busy = false;
                ++step;
            }
            break;
        case 2: // the formerly busy board done; then the first replugged at its place
            if (lines().size() == 2) {
                boards[0]->devnum = 9;
                ++step;
            }
            break;
        case 3: // done again; then moved to another place under the same device
            if (lines().size() == 3) {
                boards[0]->usbPath = "1-3";
                ++step;
            }
            break;
        case 4: // unplugged, then back where it was: new again
            if (lines().size() == 4) {
                boards[0]->present = false;
                passesAtFirst = passes;
                ++step;
            }
            break;
        case 5:
            if (passes >= passesAtFirst + 1) {
                boards[0]->present = true;
                ++step;
            }
            break;
        case 6:
            if (lines().size() == 5) {
                stop.request();
                ++step;
            }
            break;
        }
    });
    driver.start();
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &stop, &Cli::StopRequest::request);
    guard.start(30000);
    const int code = Cli::run({"station", profile}, context);
    driver.stop();

    QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    QCOMPARE(step, 7);
    QCOMPARE(code, 0);
    const QStringList done = lines();
    QCOMPARE(done.size(), 5);
    const QString first = boards[0]->board.portName();
    QVERIFY2(done[0].startsWith("PASS " + first + " usb 1-2.1 serial A1 "), qPrintable(done[0]));
    QVERIFY2(done[1].contains(" usb 1-2.2 serial A2 "), qPrintable(done[1]));
    QVERIFY2(done[2].startsWith("PASS " + first + " usb 1-2.1 "), qPrintable(done[2]));
    QVERIFY2(done[3].startsWith("PASS " + first + " usb 1-3 "), qPrintable(done[3]));
    QVERIFY2(done[4].startsWith("PASS " + first + " usb 1-3 "), qPrintable(done[4]));
    QCOMPARE(err.count("is busy"), 1);
    QVERIFY2(err.contains("station bench: 5 board(s), 5 passed, 0 failed"), qPrintable(err));
}

QTEST_GUILESS_MAIN(tst_StationPlaces)
#include "tst_station_places.moc"

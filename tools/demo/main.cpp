// The real window against a simulated battery module on a pseudo-terminal, for anyone
// without a board; or, with --port, against a given serial device or pseudo-terminal that
// is listed as if it carried the board's USB identifiers.

#include "board/boardports.h"
#include "board/simboard.h"
#include "core_helper/appinit.h"
#include "core_helper/qthelper.h"
#include "form/frmmain.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QtHelper::prepareApplication(false, false, true);
    QApplication app(argc, argv);
    QApplication::setApplicationName("tessamo-demo");
    AppInit::instance()->start();

    QCommandLineParser parser;
    parser.setApplicationDescription("tessamo against a simulated battery module");
    parser.addHelpOption();
    const QCommandLineOption portOption(
        "port", "Attach to this serial device or pseudo-terminal instead of a simulated module.",
        "path");
    const QCommandLineOption cellsOption("cells", "Cells in series of the simulated pack (1-6).",
                                         "count", "4");
    parser.addOption(portOption);
    parser.addOption(cellsOption);
    parser.process(app);

    QtHelper::setAppFont(12);
    QtHelper::setLocaleCodec(true);
    QtHelper::loadStyleSheet(":/qss/blacksoft.css");

    QTextStream out(stdout);
    SimBoard board;
    QString portName;
    if (parser.isSet(portOption)) {
        portName = QFileInfo(parser.value(portOption)).absoluteFilePath();
        out << "attaching to " << portName << Qt::endl;
    } else {
        bool ok = false;
        const int cells = parser.value(cellsOption).toInt(&ok);
        if (!ok || cells < 1 || cells > 6)
            parser.showHelp(2);
        if (!board.start()) {
            QTextStream(stderr) << "cannot open a pseudo-terminal" << Qt::endl;
            return 1;
        }
        board.setCellCount(cells);
        out << "simulated module on " << board.portName() << Qt::endl;
    }

    auto *window = new frmMain;
    window->setPortSource(boardLikePortSource([&] {
        return parser.isSet(portOption) ? portName
                                        : (board.isRunning() ? board.portName() : QString());
    }));
    window->resize(800, 600);
    QtHelper::centerOnScreen(window);
    window->show();

    const int result = app.exec();
    delete window;
    return result;
}

// How a port is opened: the device behind a name's links, and the link's line settings,
// applied to a pseudo-terminal that was set otherwise and read back from the terminal
// itself, and named in the text help gives.

#include "board/simboard.h"
#include "link/ports/portsetup.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <termios.h>

class tst_PortSetup : public QObject
{
    Q_OBJECT

private slots:
    void text();
    void resolvesLinks_data();
    void resolvesLinks();
    void applyOverridesOtherSettings_data();
    void applyOverridesOtherSettings();
};

Q_DECLARE_METATYPE(QSerialPort::FlowControl)

void tst_PortSetup::text()
{
    QCOMPARE(PortSetup::settingsText(), QString("115200 8N1"));
}

void tst_PortSetup::resolvesLinks_data()
{
    // DIR: a directory of the test's own with links in it; PTY: a pseudo-terminal's device.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("opened");

    QTest::newRow("link") << "DIR/to-pty"
                          << "PTY";
    QTest::newRow("link to a link") << "DIR/to-link"
                                    << "PTY";
    QTest::newRow("through a linked directory") << "DIR/dev/" + QString("PTYNAME") << "PTY";
    QTest::newRow("the device itself") << "PTY"
                                       << "PTY";
    QTest::newRow("a /dev name") << "ttyNOSUCH7"
                                 << "ttyNOSUCH7";
    QTest::newRow("a link that leads nowhere") << "DIR/dangling"
                                               << "DIR/dangling";
    // Named from the current folder (the test's directory), as a README example names it.
    QTest::newRow("./link") << "./to-pty"
                            << "PTY";
    QTest::newRow("../folder/link") << "../DIRNAME/to-link"
                                    << "PTY";
}

void tst_PortSetup::resolvesLinks()
{
    QFETCH(QString, name);
    QFETCH(QString, opened);

    SimBoard board;
    QVERIFY(board.start());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QFileInfo pty(board.portName());
    QVERIFY(QFile::link(pty.filePath(), dir.filePath("to-pty")));
    QVERIFY(QFile::link(dir.filePath("to-pty"), dir.filePath("to-link")));
    QVERIFY(QFile::link(pty.absolutePath(), dir.filePath("dev")));
    QVERIFY(QFile::link(dir.filePath("gone"), dir.filePath("dangling")));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const auto fill = [&](QString text) {
        return text.replace("DIRNAME", QFileInfo(dir.path()).fileName())
            .replace("DIR", dir.path())
            .replace("PTYNAME", pty.fileName())
            .replace("PTY", pty.filePath());
    };

    const QString resolved = PortSetup::resolvePortName(fill(name));
    QDir::setCurrent(before);
    QCOMPARE(resolved, fill(opened));
}

void tst_PortSetup::applyOverridesOtherSettings_data()
{
    QTest::addColumn<QSerialPort::FlowControl>("flow");
    QTest::newRow("hardware flow control") << QSerialPort::HardwareControl;
    QTest::newRow("software flow control") << QSerialPort::SoftwareControl;
}

void tst_PortSetup::applyOverridesOtherSettings()
{
    SimBoard board;
    QVERIFY(board.start());
    QSerialPort port(board.portName());
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
    // Everything different first, so each setting must be made.
    QFETCH(QSerialPort::FlowControl, flow);
    // What a pseudo-terminal lets be changed, all set otherwise first (it keeps 8 data bits
    // without parity whatever it is told).
    QVERIFY(port.setBaudRate(QSerialPort::Baud9600));
    QVERIFY(port.setStopBits(QSerialPort::TwoStop));
    QVERIFY(port.setFlowControl(flow));

    QVERIFY2(PortSetup::apply(port), qPrintable(port.errorString()));

    // What the terminal holds, not what QSerialPort remembers.
    termios tio {};
    QCOMPARE(::tcgetattr(int(port.handle()), &tio), 0);
    QCOMPARE(::cfgetispeed(&tio), speed_t(B115200));
    QCOMPARE(::cfgetospeed(&tio), speed_t(B115200));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(tio.c_iflag & (IXON | IXOFF), tcflag_t(0));
}

QTEST_GUILESS_MAIN(tst_PortSetup)
#include "tst_portsetup.moc"

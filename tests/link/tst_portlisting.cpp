// The port listing that discovery walks: kept while a sysfs tree of the test's own stays the
// same, listed again when a port appears, disappears or changes its USB identity, never kept
// when it disagrees with sysfs; busy asked on every pass. And the system's own listing
// against Qt's.

#include "harness/candidates.h"
#include "harness/sysfstree.h"
#include "link/ports/portlisting.h"

#include <QDir>
#include <QHash>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using Change = std::function<void(SysfsTree &)>;
Q_DECLARE_METATYPE(Change)

namespace {

PortCandidate plainPort(const QString &name)
{
    PortCandidate port;
    port.portName = name;
    return port;
}

QStringList names(const QList<PortCandidate> &ports)
{
    QStringList list;
    for (const PortCandidate &port : ports)
        list << port.portName;
    return list;
}

// A machine with a board, an FTDI adapter, a built-in serial port and a console, and a
// lister that reports what the test says, with busy states the test can flip.
struct Machine
{
    Machine()
    {
        tree.addPlatformTty("ttyS0");
        tree.addVirtualTty("tty1");
        tree.addUsbTty("ttyACM0", "1-1", 0x2E88, 0x4603, "A1");
        tree.addUsbTty("ttyUSB0", "1-2", 0x0403, 0x6001, "FT1", true);
        // Not in name order: the lister's order is the one walked.
        listed = {usbPort("ttyUSB0", 0x0403, 0x6001), usbPort("ttyACM0", 0x2E88, 0x4603),
                  plainPort("ttyS0")};
    }

    PortListing::Lister lister()
    {
        return [this] {
            QList<PortListing::Entry> entries;
            for (PortCandidate port : qAsConst(listed)) {
                const QString name = port.portName;
                port.busy = busy.value(name);
                entries.append({port, [this, name] {
                                    return busy.value(name);
                                }});
            }
            return entries;
        };
    }

    SysfsTree tree;
    QList<PortCandidate> listed;
    QHash<QString, bool> busy;
};

} // namespace

Q_DECLARE_METATYPE(PortCandidate)

class tst_PortListing : public QObject
{
    Q_OBJECT

private slots:
    void changes_data();
    void changes();
    void busyIsAskedOnEveryPass();
    void placesFollowSysfs();
    void pathPlaceFollowsTheLinkAnew();
    void listingThatDisagreesWithSysfsIsNotKept_data();
    void listingThatDisagreesWithSysfsIsNotKept();
    void unreadableSysfsListsEveryPass_data();
    void unreadableSysfsListsEveryPass();
    void systemPortsAreQtsListing();
};

void tst_PortListing::changes_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("listedAgain");

    QTest::newRow("nothing") << Change([](SysfsTree &) {}) << false;
    QTest::newRow("board plugged in")
        << Change([](SysfsTree &t) { t.addUsbTty("ttyACM1", "1-3", 0x2E88, 0x4603, "A2"); })
        << true;
    QTest::newRow("board unplugged") << Change([](SysfsTree &t) { t.remove("ttyACM0"); }) << true;
    QTest::newRow("other product at the same place")
        << Change([](SysfsTree &t) { t.setUsbAttribute("1-1", "idProduct", "4604"); }) << true;
    QTest::newRow("other vendor behind a usb-serial port")
        << Change([](SysfsTree &t) { t.setUsbAttribute("1-2", "idVendor", "067b"); }) << true;
    QTest::newRow("other board of the same kind")
        << Change([](SysfsTree &t) { t.setUsbAttribute("1-1", "serial", "B7"); }) << true;
    QTest::newRow("replugged at the same place")
        << Change([](SysfsTree &t) { t.setUsbAttribute("1-1", "devnum", "9"); }) << true;
    QTest::newRow("same name at another socket") << Change([](SysfsTree &t) {
        t.setUsbAttribute("1-4", "idVendor", "2e88");
        t.setUsbAttribute("1-4", "idProduct", "4603");
        t.move("ttyACM0", "devices/usb1/1-4/1-4:1.0");
    }) << true;
    QTest::newRow("bluetooth port bound")
        << Change([](SysfsTree &t) { t.addVirtualTty("rfcomm0"); }) << true;
}

void tst_PortListing::changes()
{
    QFETCH(Change, change);
    QFETCH(bool, listedAgain);

    Machine machine;
    PortListing listing(machine.tree.root(), machine.lister());
    const QList<PortCandidate> first = listing.ports();
    QCOMPARE(names(first), QStringList({"ttyUSB0", "ttyACM0", "ttyS0"}));
    QCOMPARE(listing.listings(), 1);

    change(machine.tree);
    const QList<PortCandidate> second = listing.ports();
    QCOMPARE(listing.listings(), listedAgain ? 2 : 1);
    QCOMPARE(names(second), names(first));
    QCOMPARE(second[1].vendorIdentifier, quint16(0x2E88));
    QCOMPARE(second[1].productIdentifier, quint16(0x4603));
}

void tst_PortListing::busyIsAskedOnEveryPass()
{
    Machine machine;
    PortListing listing(machine.tree.root(), machine.lister());
    machine.busy["ttyACM0"] = true;
    QVERIFY(listing.ports()[1].busy);

    // Another program lets the board go, takes the adapter, takes the board again.
    machine.busy["ttyACM0"] = false;
    QList<PortCandidate> ports = listing.ports();
    QVERIFY(!ports[1].busy);
    QVERIFY(!ports[0].busy);
    machine.busy["ttyUSB0"] = true;
    machine.busy["ttyACM0"] = true;
    ports = listing.ports();
    QVERIFY(ports[1].busy);
    QVERIFY(ports[0].busy);
    QCOMPARE(listing.listings(), 1);
}

void tst_PortListing::placesFollowSysfs()
{
    Machine machine;
    // Behind a hub: the place names the hub's port too.
    machine.tree.addUsbTty("ttyACM1", "1-3.4", 0x2E88, 0x4603, "A2");
    machine.listed.append(usbPort("ttyACM1", 0x2E88, 0x4603));
    PortListing listing(machine.tree.root(), machine.lister());

    QList<PortCandidate> ports = listing.ports();
    QCOMPARE(names(ports), QStringList({"ttyUSB0", "ttyACM0", "ttyS0", "ttyACM1"}));
    QCOMPARE(ports[0].usbPath, QString("1-2")); // through its usb-serial port
    QCOMPARE(ports[0].usbDevnum, 2);
    QCOMPARE(ports[1].usbPath, QString("1-1"));
    QCOMPARE(ports[1].usbDevnum, 1);
    QVERIFY(ports[2].usbPath.isEmpty());
    QCOMPARE(ports[2].usbDevnum, 0);
    QCOMPARE(ports[3].usbPath, QString("1-3.4"));
    QCOMPARE(boardPlace(ports[3]), QString("usb:1-3.4#3"));
    const QString before = boardPlace(ports[1]);

    // Kept while nothing changes; replugged at the same place, a new number and place.
    QCOMPARE(boardPlace(listing.ports()[1]), before);
    machine.tree.replug("1-1");
    ports = listing.ports();
    QCOMPARE(ports[1].usbPath, QString("1-1"));
    QCOMPARE(ports[1].usbDevnum, 4);
    QVERIFY(boardPlace(ports[1]) != before);
    QCOMPARE(ports[3].usbDevnum, 3);
}

void tst_PortListing::pathPlaceFollowsTheLinkAnew()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = writeTestFile(dir, "first", "a");
    const QString second = writeTestFile(dir, "second", "b");
    const QString link = dir.filePath("board");
    QVERIFY(pathPlace(link).isEmpty()); // nothing there yet
    QVERIFY(QFile::link(first, link));
    QCOMPARE(pathPlace(link), "dev:" + QFileInfo(first).canonicalFilePath());
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(dir.filePath("gone"), link));
    QVERIFY(pathPlace(link).isEmpty()); // dangling
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(second, link));
    QCOMPARE(pathPlace(link), "dev:" + QFileInfo(second).canonicalFilePath());
    PortCandidate plain;
    plain.portName = link;
    QCOMPARE(boardPlace(plain), pathPlace(link));

    // From the current folder, as a user types it.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const QString relative = pathPlace("./board");
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(relative, "dev:" + QFileInfo(second).canonicalFilePath());
}

void tst_PortListing::listingThatDisagreesWithSysfsIsNotKept_data()
{
    QTest::addColumn<QList<PortCandidate>>("listed");
    // udev had not taken the new board in yet: no identity, or not listed at all.
    QTest::newRow("board without its identity") << QList<PortCandidate> {
        usbPort("ttyUSB0", 0x0403, 0x6001), plainPort("ttyACM0"), plainPort("ttyS0")};
    QTest::newRow("board missing")
        << QList<PortCandidate> {usbPort("ttyUSB0", 0x0403, 0x6001), plainPort("ttyS0")};
    QTest::newRow("identity other than sysfs's") << QList<PortCandidate> {
        usbPort("ttyUSB0", 0x0403, 0x6001), usbPort("ttyACM0", 0x2E88, 0x4604), plainPort("ttyS0")};
}

void tst_PortListing::listingThatDisagreesWithSysfsIsNotKept()
{
    QFETCH(QList<PortCandidate>, listed);

    Machine machine;
    const QList<PortCandidate> settled = machine.listed;
    machine.listed = listed;
    PortListing listing(machine.tree.root(), machine.lister());
    listing.ports();
    listing.ports();
    QCOMPARE(listing.listings(), 2);

    // Once udev is done, the listing agrees and is kept.
    machine.listed = settled;
    QCOMPARE(names(listing.ports()), names(settled));
    QCOMPARE(listing.ports()[1].productIdentifier, quint16(0x4603));
    QCOMPARE(listing.listings(), 3);
}

void tst_PortListing::unreadableSysfsListsEveryPass_data()
{
    QTest::addColumn<bool>("mounted");
    QTest::newRow("no sysfs") << false;
    QTest::newRow("an entry that is no link") << true;
}

void tst_PortListing::unreadableSysfsListsEveryPass()
{
    QFETCH(bool, mounted);
    Machine machine;
    machine.tree.addUnlinkedTty("ttyX0");
    PortListing listing(machine.tree.root() + (mounted ? "" : "/nonexistent"), machine.lister());
    for (int pass = 1; pass <= 3; ++pass) {
        QCOMPARE(listing.ports().size(), 3);
        QCOMPARE(listing.listings(), pass);
    }
}

void tst_PortListing::systemPortsAreQtsListing()
{
    // Whatever this machine has: the same ports, in the same order, fresh and reused.
    QStringList qt;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        qt << info.portName();
    QCOMPARE(names(systemPorts()), qt);
    QCOMPARE(names(systemPorts()), qt);
}

QTEST_GUILESS_MAIN(tst_PortListing)
#include "tst_portlisting.moc"

/*
 * Resolves a port name to its device, puts the shared line settings on a port and spells them as
 * text. apply() and settingsText() read the same constants, so a changed constant reaches both.
 */
#include "link/ports/portsetup.h"

#include "link/ports/devicepath.h"

#include <QFileInfo>

namespace PortSetup {

QString resolvePortName(const QString &portName)
{
    const QString path = devicePath(portName);
    const QString device = QFileInfo(path).canonicalFilePath();
    return device.isEmpty() || device == path ? portName : device;
}

bool apply(QSerialPort &port)
{
    // Every setter runs, so a refusal leaves the others applied as far as the device took
    // them and the last error in errorString().
    bool ok = port.setBaudRate(BaudRate, QSerialPort::AllDirections);
    // The setter stands before "&& ok"; the other way round, an earlier failure would keep it from
    // running.
    ok = port.setDataBits(DataBits) && ok;
    ok = port.setParity(Parity) && ok;
    ok = port.setFlowControl(FlowControl) && ok;
    ok = port.setStopBits(StopBits) && ok;
    return ok;
}

QString settingsText()
{
    const auto parity = [] {
        switch (Parity) {
        case QSerialPort::EvenParity:
            return QLatin1Char('E');
        case QSerialPort::OddParity:
            return QLatin1Char('O');
        case QSerialPort::SpaceParity:
            return QLatin1Char('S');
        case QSerialPort::MarkParity:
            return QLatin1Char('M');
        default:
            return QLatin1Char('N');
        }
    };
    // Qt numbers OneStop 1 and TwoStop 2, so those print as themselves; OneAndHalfStop is 3 and
    // needs its own text.
    const QString stop = StopBits == QSerialPort::OneAndHalfStop ? QStringLiteral("1.5")
                                                                 : QString::number(StopBits);
    return QStringLiteral("%1 %2%3%4").arg(BaudRate).arg(int(DataBits)).arg(parity()).arg(stop);
}

} // namespace PortSetup

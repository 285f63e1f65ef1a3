#include "link/ports/porterror.h"

PortErrorVerdict judgePortError(QSerialPort::SerialPortError error, const QString &name,
                                const QString &errorString)
{
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return {};
    // "Unknown error", or whatever errno was left, is all the port says of a hang-up.
    const QString why = error == QSerialPort::ResourceError || error == QSerialPort::ReadError
        ? QStringLiteral("it hung up or was unplugged")
        : errorString;
    return {true, QStringLiteral("%1 is gone (%2)").arg(name, why)};
}

#include "link/ports/devicepath.h"

#include <QDir>

QString devicePath(const QString &portName)
{
    // A path when it starts at the root or the current folder, else a name under /dev.
    if (portName.startsWith(QLatin1Char('/')))
        return portName;
    if (portName.startsWith(QLatin1String("./")) || portName.startsWith(QLatin1String("../")))
        return QDir::cleanPath(QDir::current().absoluteFilePath(portName));
    return QStringLiteral("/dev/") + portName;
}

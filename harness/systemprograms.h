#pragma once

// Programs of the system that tests and test tools start. Some live in a folder an
// ordinary user's PATH does not name: mosquitto is in /usr/sbin.

#include <QStandardPaths>
#include <QString>

// The program's full path, from PATH first and then the system folders; empty when it is
// nowhere.
inline QString systemProgram(const QString &name)
{
    const QString onPath = QStandardPaths::findExecutable(name);
    if (!onPath.isEmpty())
        return onPath;
    return QStandardPaths::findExecutable(name, {"/usr/local/sbin", "/usr/sbin", "/sbin"});
}

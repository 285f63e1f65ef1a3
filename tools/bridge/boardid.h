#pragma once

// Names of boards and bridges as they appear in topics, unique ids and metric labels.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace Bridge {

// Lower case, and every character outside [a-z0-9_-] becomes '_'.
QString cleanId(const QString &text);

// Where a board sits, as far as it is known.
struct BoardPlace
{
    QString serialNumber; // USB serial number, empty when the board has none
    QString usbPath; // "1-2.3", empty when the port is not on USB
    QString portPath; // the path it is served through: "/dev/ttyACM0", "/dev/pts/4"
};

// One id per place, in the same order: the serial number where there is one, with the USB
// path (or, without one, the full port path) appended when it would collide with another
// board's; else the bridge id and the USB path, or the bridge id and the port's file name.
// `aliases` (cleaned id -> alias) then replaces ids; every result is cleaned. Ids that
// still collide get six hex digits made from the port path as given, and a line in
// `warnings` says so.
QStringList boardIds(const QList<BoardPlace> &places, const QString &bridgeId,
                     const QHash<QString, QString> &aliases = {}, QStringList *warnings = nullptr);

// "ID=ALIAS" into the alias table; false with `error` set when the text is no such pair.
bool addAlias(const QString &text, QHash<QString, QString> &aliases, QString *error);

} // namespace Bridge

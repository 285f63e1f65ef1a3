#include "tools/bridge/boardid.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QMap>

namespace Bridge {

QString cleanId(const QString &text)
{
    QString out = text.toLower();
    for (QChar &c : out) {
        const ushort u = c.unicode();
        const bool kept = (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!kept)
            c = QLatin1Char('_');
    }
    return out;
}

namespace {

QString placeSuffix(const BoardPlace &p)
{
    return p.usbPath.isEmpty() ? p.portPath : p.usbPath;
}

QString baseId(const BoardPlace &p, const QString &bridgeId)
{
    if (!p.serialNumber.isEmpty())
        return cleanId(p.serialNumber);
    if (!p.usbPath.isEmpty())
        return cleanId(bridgeId + QLatin1Char('_') + p.usbPath);
    return cleanId(bridgeId + QLatin1Char('_') + QFileInfo(p.portPath).fileName());
}

// Six hex digits of the path exactly as given: the same on every start, and apart for paths
// that clean to the same text ("./pack.a", "./pack_a").
QString pathTag(const QString &path)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex().left(6));
}

QHash<QString, int> counted(const QStringList &ids)
{
    QHash<QString, int> seen;
    for (const QString &id : ids)
        ++seen[id];
    return seen;
}

} // namespace

QStringList boardIds(const QList<BoardPlace> &places, const QString &bridgeId,
                     const QHash<QString, QString> &aliases, QStringList *warnings)
{
    QStringList ids;
    for (const BoardPlace &p : places)
        ids << baseId(p, bridgeId);
    // Every member of a colliding group gets its place, so no id depends on which board
    // was found first. A second pass adds the full port path where the first added the USB
    // path.
    for (int pass = 0; pass < 2; ++pass) {
        const QHash<QString, int> seen = counted(ids);
        for (int i = 0; i < ids.size(); ++i) {
            if (seen.value(ids[i]) < 2 || (pass == 1 && places[i].usbPath.isEmpty()))
                continue;
            const QString suffix = pass == 0 ? placeSuffix(places[i]) : places[i].portPath;
            ids[i] = cleanId(ids[i] + QLatin1Char('_') + suffix);
        }
    }
    for (QString &id : ids) {
        const auto alias = aliases.constFind(id);
        if (alias != aliases.constEnd())
            id = cleanId(*alias);
    }
    // What still collides (spellings that clean alike, or aliases) is told apart by the
    // path as given.
    const QHash<QString, int> seen = counted(ids);
    QMap<QString, QStringList> groups; // id -> the paths that share it
    for (int i = 0; i < ids.size(); ++i) {
        if (seen.value(ids[i]) > 1)
            groups[ids[i]] << places[i].portPath;
    }
    for (int i = 0; i < ids.size(); ++i) {
        if (seen.value(ids[i]) > 1)
            ids[i] += QLatin1Char('_') + pathTag(places[i].portPath);
    }
    if (warnings) {
        for (auto g = groups.constBegin(); g != groups.constEnd(); ++g) {
            QStringList told;
            for (const QString &path : g.value())
                told << QStringLiteral("%1 as %2_%3").arg(path, g.key(), pathTag(path));
            *warnings << QStringLiteral("the boards on %1 would share the id %2: told apart, %3 "
                                        "(--name ID=ALIAS names them)")
                             .arg(g.value().join(QStringLiteral(", ")), g.key(),
                                  told.join(QStringLiteral(", ")));
        }
    }
    return ids;
}

bool addAlias(const QString &text, QHash<QString, QString> &aliases, QString *error)
{
    const int eq = text.indexOf(QLatin1Char('='));
    if (eq <= 0 || eq == text.size() - 1) {
        *error = QStringLiteral("--name takes ID=ALIAS, not \"%1\"").arg(text);
        return false;
    }
    aliases.insert(cleanId(text.left(eq)), cleanId(text.mid(eq + 1)));
    return true;
}

} // namespace Bridge

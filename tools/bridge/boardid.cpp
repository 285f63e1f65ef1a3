#include "tools/bridge/boardid.h"

#include <QFileInfo>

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

} // namespace

QStringList boardIds(const QList<BoardPlace> &places, const QString &bridgeId,
                     const QHash<QString, QString> &aliases)
{
    QStringList ids;
    for (const BoardPlace &p : places)
        ids << baseId(p, bridgeId);
    // Every member of a colliding group gets its place, so no id depends on which board
    // was found first. A second pass catches places that clean to the same text.
    for (int pass = 0; pass < 2; ++pass) {
        QHash<QString, int> seen;
        for (const QString &id : ids)
            ++seen[id];
        for (int i = 0; i < ids.size(); ++i) {
            if (seen.value(ids[i]) < 2)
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

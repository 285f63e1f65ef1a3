// The manual page's list of state keys against what the bridge publishes: every key, its
// JSON type and its unit, for a board and for a bank, so that the page cannot drift from
// the status table.

#include "board/simboard.h"
#include "tools/bridge/bank.h"
#include "tools/bridge/quantities.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

using namespace Bridge;

namespace {

using KeyList = QMap<QString, QString>; // key -> "type" or "type, unit"

QString jsonType(const QJsonValue &v)
{
    if (v.isArray()) {
        const QJsonArray a = v.toArray();
        return a.isEmpty() ? QStringLiteral("array")
                           : QStringLiteral("array of %1s").arg(jsonType(a.first()));
    }
    if (v.isBool())
        return QStringLiteral("boolean");
    if (v.isString())
        return QStringLiteral("string");
    return v.isDouble() ? QStringLiteral("number") : QStringLiteral("?");
}

// The unit a key's value is in: a status field's keyed unit, or the bridge's own.
QString jsonUnit(const QString &key, const QList<PublishedValue> &quantities)
{
    for (const PublishedValue &q : quantities) {
        if (stateKey(q) == key)
            return q.field ? StatusTable::loggedUnit(*q.field) : QString::fromUtf8(q.ownUnit);
    }
    if (const StatusTable::Row *row = StatusTable::findJsonKey(key))
        return StatusTable::loggedUnit(row->field);
    return QString();
}

KeyList published(const QJsonObject &state, const QList<PublishedValue> &quantities)
{
    KeyList out;
    for (auto it = state.begin(); it != state.end(); ++it) {
        const QString unit = jsonUnit(it.key(), quantities);
        out.insert(it.key(), unit.isEmpty() ? jsonType(*it) : jsonType(*it) + ", " + unit);
    }
    return out;
}

// ".BR key1 \", \" key2 \" (type, unit)\"" lines of the STATE MESSAGE section, the board's
// before "A bank's state:", the bank's after.
bool manualKeys(KeyList *board, KeyList *bank)
{
    QFile file(QStringLiteral(TESSAMO_SOURCE_DIR "/packaging/man/tessamo-bridge.1"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    static const QRegularExpression entry("^\\.BR (.+) \" \\((.+)\\)\"$");
    static const QRegularExpression between("\\s*\", \"\\s*");
    KeyList *into = nullptr;
    for (QString line : QString::fromUtf8(file.readAll()).split('\n')) {
        line.replace("\\(de", "°");
        if (line == ".SH STATE MESSAGE")
            into = board;
        else if (line.startsWith(".SH "))
            into = nullptr;
        else if (line == "A bank's state:" && into)
            into = bank;
        const auto m = entry.match(line);
        if (!into || !m.hasMatch())
            continue;
        for (const QString &key : m.captured(1).split(between))
            into->insert(key, m.captured(2));
    }
    return !board->isEmpty() && !bank->isEmpty();
}

QList<PublishedValue> bankOwn()
{
    QList<PublishedValue> out;
    for (const BankValue &b : bankValues())
        out << b.q;
    return out;
}

} // namespace

class TstBridgeStateKeys : public QObject
{
    Q_OBJECT
private slots:
    void manualNamesEveryKey();
};

void TstBridgeStateKeys::manualNamesEveryKey()
{
    KeyList board, bank;
    QVERIFY(manualKeys(&board, &bank));

    // A board with cells carries every key there is.
    const LinkFrame::StatusRecord s = SimBoard::defaultStatus();
    QVERIFY(StatusTable::carriedCells(s) > 0);
    QCOMPARE(board, published(stateJson(s, QDateTime::currentDateTime()), boardValues()));

    // A bank with a pack missing, so that every key is there and its list not empty.
    const QList<BankMember> members {{"a", s}, {"b", std::nullopt}};
    QCOMPARE(bank,
             published(bankJson(bankFigures(members), QDateTime::currentDateTime()), bankOwn()));
}

QTEST_GUILESS_MAIN(TstBridgeStateKeys)
#include "tst_bridge_statekeys.moc"

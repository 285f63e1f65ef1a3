/*
 * Looks for a key that one JSON object gives twice by walking the text with a stack of open
 * brackets, and lets Qt parse a line only when that walk finds none. Keys pass through the
 * unescaper first, so two spellings of one key compare equal. The walk judges no syntax: what it
 * lets through can still fail in the parser, and readObjectLine() reports both outcomes as text.
 */
#include "link/process/jsonkeys.h"

#include <QJsonDocument>
#include <QList>
#include <QSet>

#include <cstring>

namespace JsonKeys {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A JSON string from just after its opening quote, unescaped; `at` ends after its closing
// quote (or at the end of what was given).
QString jsonString(const QByteArray &json, int &at)
{
    QByteArray raw;
    QString text;
    const auto flush = [&] {
        text += QString::fromUtf8(raw);
        raw.clear();
    };
    while (at < json.size()) {
        const char c = json.at(at++);
        if (c == '"')
            break;
        // A backslash that is the last byte has nothing to escape and is kept as itself.
        if (c != '\\' || at >= json.size()) {
            raw += c;
            continue;
        }
        const char e = json.at(at++);
        if (e == 'u' && at + 4 <= json.size()) {
            int code = 0;
            // For 0063 the code grows 0, 0, 6, 99, which is 'c'. A digit that is not hexadecimal
            // makes it -1, which ends the loop and gives the replacement character.
            for (int i = 0; i < 4 && code >= 0; ++i) {
                const int d = hexDigit(json.at(at + i));
                code = d < 0 ? -1 : code * 16 + d;
            }
            at += 4;
            flush();
            // Each half of a surrogate pair on its own: the pair adds up as the parser's.
            text += code < 0 ? QChar(QChar::ReplacementCharacter) : QChar(ushort(code));
            continue;
        }
        static const char from[] = "bfnrt";
        static const char to[] = "\b\f\n\r\t";
        // strchr() also matches the terminating zero, so a zero byte is kept out of the search. An
        // escape not in the list, such as a quote or a backslash, stands for itself.
        const char *found = e ? std::strchr(from, e) : nullptr;
        raw += found ? to[found - from] : e;
    }
    flush();
    return text;
}

} // namespace

std::optional<QString> firstRepeated(const QByteArray &json)
{
    // One open bracket. Its keys go when it closes, so sibling objects never share them.
    struct Level
    {
        bool object;
        bool expectKey;
        QSet<QString> keys;
    };
    QList<Level> levels;
    int at = 0;
    while (at < json.size()) {
        const char c = json.at(at++);
        switch (c) {
        case '"': {
            const QString text = jsonString(json, at);
            // In {"a":"a"} the second string is a value: the first cleared expectKey, and only a
            // comma in that object sets it again.
            if (!levels.isEmpty() && levels.last().object && levels.last().expectKey) {
                if (levels.last().keys.contains(text))
                    return text;
                levels.last().keys.insert(text);
                levels.last().expectKey = false;
            }
            break;
        }
        case '{':
            levels.append({true, true, {}});
            break;
        case '[':
            levels.append({false, false, {}});
            break;
        case '}':
        case ']':
            // The kind of closing bracket is not compared, and one with nothing open is passed
            // over.
            if (!levels.isEmpty())
                levels.removeLast();
            break;
        case ',':
            if (!levels.isEmpty() && levels.last().object)
                levels.last().expectKey = true;
            break;
        default:
            break;
        }
    }
    return std::nullopt;
}

QString readObjectLine(const QByteArray &line, QJsonObject &into)
{
    // Qt's parser would keep one of the two values (and leak the other).
    if (const auto twice = firstRepeated(line))
        return QStringLiteral("the key \"%1\" is given twice").arg(*twice);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QStringLiteral("not a JSON object");
    // Reached only on success, so a refused line leaves `into` as it was.
    into = document.object();
    return QString();
}

} // namespace JsonKeys

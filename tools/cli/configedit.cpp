/*
 * Turns KEY=VALUE words or a JSON object into a list of fields with integer values, collecting
 * messages for what it refuses. Both routes look keys up in the parameter table and clamp far-out
 * numbers to the same limit, but neither checks a parameter's range. A saved file first passes
 * checks on the document as a whole, each of which ends the parse, and then goes through the same
 * object parser that other callers can use directly. Within words or keys, parsing goes on after
 * an error so that one run reports them all. Callers must look at errors before using items,
 * because items may hold the good entries beside them.
 */
#include "tools/cli/configedit.h"

#include "link/process/jsonkeys.h"
#include "record/configformat.h"
#include "tools/cli/format.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>

namespace Cli {

using ParamTable::Field;

namespace {

// Past every range in the table; keeps the wire arithmetic of a far-out value in bounds.
constexpr int FarOut = 1000000;

QString keyList()
{
    QStringList keys;
    for (const ParamTable::Parameter &p : ParamTable::parameters())
        keys << QLatin1String(p.key);
    return keys.join(QStringLiteral(", "));
}

QString unknownKey(const QString &key)
{
    return QStringLiteral("unknown key \"%1\"; the keys are %2").arg(key, keyList());
}

QString notWhole(const ParamTable::Parameter &p, const QString &what)
{
    return QStringLiteral("%1: %2 is not a whole base-10 number (accepted: %3)")
        .arg(QLatin1String(p.key), what, Record::rangeText(p.field, std::nullopt));
}

// Whole base-10 numbers only: no blanks (a trailing newline included), no fraction, no
// exponent, no hex.
bool wholeNumber(const QString &text, int &value)
{
    // A sign counts only in first place and needs a digit after it: "+5" passes, while "-" and the
    // empty text both have a size equal to start and fail.
    const int start
        = text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (text.size() == start)
        return false;
    for (int i = start; i < text.size(); ++i) {
        // Compared with '0' to '9' directly, because QChar::isDigit would also accept the digits
        // of other scripts.
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return false;
    }
    // The text is known to be a sign and digits, so the conversion can fail only by overflow, and
    // the sign then picks the limit. Twenty nines give 1000000, and "-5000000" converts but is
    // clamped to -1000000.
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok, 10);
    value = !ok ? (text.startsWith(QLatin1Char('-')) ? -FarOut : FarOut)
                : int(qBound<qlonglong>(-FarOut, v, FarOut));
    return true;
}

} // namespace

Assignments parseAssignments(const QStringList &words)
{
    Assignments result;
    QSet<QString> seen;
    for (const QString &word : words) {
        // The first "=" splits the word, so "a=b=c" has the key "a" and the text "b=c". Both "=5"
        // (position 0) and "abc" (position -1) are refused for want of a key.
        const int eq = word.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            result.errors << QStringLiteral("\"%1\" is not KEY=VALUE").arg(word);
            continue;
        }
        const QString key = word.left(eq);
        const QString text = word.mid(eq + 1);
        const ParamTable::Parameter *p = ParamTable::findKey(key);
        if (!p) {
            result.errors << unknownKey(key);
            continue;
        }
        if (seen.contains(key)) {
            result.errors << QStringLiteral("%1 is given twice").arg(key);
            continue;
        }
        // Recorded before the value is checked, so a repeated key is reported even when its first
        // value was bad.
        seen.insert(key);
        int value = 0;
        if (!wholeNumber(text, value)) {
            result.errors << notWhole(*p,
                                      text.isEmpty() ? QStringLiteral("an empty value")
                                                     : QStringLiteral("\"%1\"").arg(text));
            continue;
        }
        result.items << Assignment {p->field, value, text};
    }
    return result;
}

Assignments parseConfigFile(const QByteArray &bytes, const QString &fileName)
{
    Assignments result;
    // Before the parser, which would keep one of the two values.
    if (const auto twice = JsonKeys::firstRepeated(bytes)) {
        result.errors << QStringLiteral("%1 is given twice in %2").arg(*twice, fileName);
        return result;
    }
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        result.errors << QStringLiteral("%1 is not valid JSON: %2 at byte %3")
                             .arg(fileName, error.errorString())
                             .arg(error.offset);
        return result;
    }
    if (!doc.isObject()) {
        result.errors << QStringLiteral("%1 holds no JSON object of configuration keys (as a "
                                        "saved configuration does)")
                             .arg(fileName);
        return result;
    }
    const QJsonObject object = doc.object();
    // An empty object would otherwise yield neither items nor errors and pass for good input.
    if (object.isEmpty()) {
        result.errors << QStringLiteral("%1 has no configuration keys").arg(fileName);
        return result;
    }
    return parseConfigObject(object);
}

Assignments parseConfigObject(const QJsonObject &object)
{
    Assignments result;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const ParamTable::Parameter *p = ParamTable::findKey(it.key());
        if (!p) {
            result.errors << unknownKey(it.key());
            continue;
        }
        const QJsonValue v = it.value();
        const double d = v.toDouble();
        if (!v.isDouble() || !std::isfinite(d) || std::floor(d) != d) {
            result.errors << notWhole(*p, v.isDouble() ? QString::number(d) : jsonTypeName(v));
            continue;
        }
        // Clamped while still a double, because converting a double beyond the range of int is
        // undefined behaviour.
        const int value = int(qBound<double>(-FarOut, d, FarOut));
        // Format 'f' with no decimals avoids an exponent: 2500000 is kept as "2500000", not
        // "2.5e+06", while value is clamped to 1000000.
        result.items << Assignment {p->field, value, QString::number(d, 'f', 0)};
    }
    return result;
}

} // namespace Cli

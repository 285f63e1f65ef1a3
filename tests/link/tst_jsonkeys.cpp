// A key given twice within one object of a JSON text, found before Qt's parser keeps only
// one of them: nesting, arrays, strings that look like structure, and escaped spellings
// decoded as the parser decodes them.

#include "link/process/jsonkeys.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// One table checks which key is reported, if any, and the other checks how it is spelled, with
// Qt's own parser as the reference.
class tst_JsonKeys : public QObject
{
    Q_OBJECT

private slots:
    void firstRepeated_data();
    void firstRepeated();
    void escapesDecodeAsTheParserDoes_data();
    void escapesDecodeAsTheParserDoes();
};

void tst_JsonKeys::firstRepeated_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("repeated");
    // Compared where a repeat is expected; in the other rows the empty string is a filler.
    QTest::addColumn<QString>("key");

    QTest::newRow("each once") << QByteArray(R"({"a": 1, "b": {"c": 2}, "d": [3]})") << false << "";
    QTest::newRow("top level") << QByteArray(R"({"cells": 4, "cycles": 1, "cells": 5})") << true
                               << "cells";
    QTest::newRow("nested") << QByteArray(R"({"status": {"a": 1, "b": 2, "a": 3}})") << true << "a";
    QTest::newRow("object values twice")
        << QByteArray(R"({"checks": {"cells": 4}, "checks": {}})") << true << "checks";
    QTest::newRow("in an array of objects")
        << QByteArray(R"([{"a": 1}, {"b": 1, "b": 2}])") << true << "b";
    QTest::newRow("sibling objects in an array")
        << QByteArray(R"([{"a": 1}, {"a": 2}])") << false << "";
    QTest::newRow("sibling objects under keys")
        << QByteArray(R"({"x": {"a": 1}, "y": {"a": 2}})") << false << "";
    QTest::newRow("inner names the outer's key") << QByteArray(R"({"a": {"a": 1}})") << false << "";
    // The inner object's b must not count for the outer one, and the outer a must be remembered
    // across it. Keys are therefore kept per nesting level and not in one common set.
    QTest::newRow("outer again after an inner object")
        << QByteArray(R"({"a": {"b": 1, "c": 2}, "b": 3, "a": 4})") << true << "a";
    QTest::newRow("outer again after an array")
        << QByteArray(R"({"a": [1, {"a": 2}, [3, 4]], "a": 5})") << true << "a";
    // The repeat that is completed first wins: a comes again as the third key, b as the fourth,
    // although b was seen first.
    QTest::newRow("the first to repeat")
        << QByteArray(R"({"b": 1, "a": 1, "a": 2, "b": 2})") << true << "a";
    QTest::newRow("values are no keys")
        << QByteArray(R"({"a": "a", "b": "a", "c": ["b", "c"]})") << false << "";
    QTest::newRow("escaped spelling")
        << QByteArray(R"({"cells": 4, "\u0063ells": 5})") << true << "cells";
    QTest::newRow("upper-case hex") << QByteArray(R"({"\u004Aa": 1, "Ja": 2})") << true << "Ja";
    // An ordinary literal, since the bytes \xc3\xa9 must be real UTF-8, while the doubled
    // backslash leaves a JSON escape in the text. Both spellings, in either hex case, decode to
    // the same key.
    QTest::newRow("raw and escaped letter")
        << QByteArray("{\"\xc3\xa9t\xc3\xa9\": 1, \"\\u00e9t\\u00E9\": 2}") << true
        << QString::fromUtf8("\xc3\xa9t\xc3\xa9");
    QTest::newRow("braces and quotes in strings")
        << QByteArray(R"({"a": "}{", "b": "{\"a\": 1}", "c": "]", "a": 3})") << true << "a";
    // A brace inside a string must not open or close a level, or the two "}" keys would seem to
    // stand in different objects.
    QTest::newRow("brace in a key") << QByteArray(R"({"{": 1, "}": 2, "}": 3})") << true << "}";
    QTest::newRow("quote in a key") << QByteArray(R"({"a\"b": 1, "a\"b": 2})") << true << "a\"b";
    // The second backslash is itself escaped, so the quote after it does end the key. Looking at
    // just the one character before the quote would read on past it.
    QTest::newRow("backslash ends a key") << QByteArray(R"({"a\\": 1, "a\\": 2})") << true << "a\\";
    QTest::newRow("escapes keep keys apart")
        << QByteArray(R"({"a\n": 1, "a\t": 2, "a": 3})") << false << "";
    // An empty key is a real key. The result is an optional holding an empty string, which is not
    // the same as no result, so the test checks has_value() and the key separately.
    QTest::newRow("empty key") << QByteArray(R"({"": 1, "": 2})") << true << "";
    QTest::newRow("no object") << QByteArray(R"(["a", "a"])") << false << "";
    QTest::newRow("empty text") << QByteArray() << false << "";
}

void tst_JsonKeys::firstRepeated()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, repeated);
    QFETCH(QString, key);

    const std::optional<QString> found = JsonKeys::firstRepeated(json);
    QCOMPARE(found.has_value(), repeated);
    if (repeated)
        QCOMPARE(*found, key);
}

// Spelled one way and then the same way: the key given back is the key the parser keeps.
void tst_JsonKeys::escapesDecodeAsTheParserDoes_data()
{
    // The spelling is the inside of a JSON string, without its quotes; the test adds them.
    QTest::addColumn<QByteArray>("spelling");

    QTest::newRow("unicode escape") << QByteArray(R"(\u0063ells)");
    QTest::newRow("solidus") << QByteArray(R"(a\/b)");
    QTest::newRow("control escapes") << QByteArray(R"(\b\f\n\r\t)");
    QTest::newRow("backslash and quote") << QByteArray(R"(\\\")");
    // Two escapes stand for one character beyond the 16-bit range, and a QString keeps them as a
    // pair of units.
    QTest::newRow("surrogate pair") << QByteArray(R"(\ud83d\ude00)");
    QTest::newRow("raw UTF-8") << QByteArray("\xe6\xb8\xa9\xe5\xba\xa6");
    // The key has three characters with a NUL in the middle; handling it as a C string would cut
    // it down to "a".
    QTest::newRow("NUL escape") << QByteArray(R"(a\u0000b)");
}

void tst_JsonKeys::escapesDecodeAsTheParserDoes()
{
    QFETCH(QByteArray, spelling);

    // The parser reads the spelling once, in a text without repeats, so its single key is the
    // undisputed reference for the comparison.
    const QJsonDocument once = QJsonDocument::fromJson("{\"" + spelling + "\": 1}");
    QVERIFY(once.isObject());
    QCOMPARE(once.object().size(), 1);
    const std::optional<QString> found
        = JsonKeys::firstRepeated("{\"" + spelling + "\": 1, \"" + spelling + "\": 2}");
    // Leaves the test if nothing was found, before the optional is dereferenced.
    QVERIFY(found);
    QCOMPARE(*found, once.object().keys().constFirst());
}

QTEST_GUILESS_MAIN(tst_JsonKeys)
#include "tst_jsonkeys.moc"

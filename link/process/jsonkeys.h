#pragma once

// Qt's JSON parser keeps one value of a key that an object gives twice (and does not free
// the other when that value is an object), so a file that says two things of one key is
// read one way without a word. Callers refuse such a text before it reaches the parser.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace JsonKeys {

// The first key given twice within any one object of `json`, escapes undone ("\u0063ells"
// is "cells"); none when each object names each key once. The same key in two sibling
// objects is no repetition. Only the structure is followed: text that is no JSON is left
// to the parser to refuse.
std::optional<QString> firstRepeated(const QByteArray &json);

// One line of JSON lines into `into`: empty, or why it is no object (a key given twice
// included).
QString readObjectLine(const QByteArray &line, QJsonObject &into);

} // namespace JsonKeys

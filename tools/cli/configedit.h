#pragma once

// Parameters given on the command line, in a saved file or in a profile: what is not a
// whole number, an unknown key or one given twice is refused before any port is opened.
// The plan of the write they make is writeplan's.

#include "link/wire/paramtable.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>

namespace Cli {

struct Assignment
{
    ParamTable::Field field;
    int value; // typed units; far-out values are clamped, they fail their range all the same
    QString text; // as given
};

struct Assignments
{
    QList<Assignment> items;
    QStringList errors; // not empty: refuse, exit 2, nothing opened
};

// KEY=VALUE words of `config set`.
Assignments parseAssignments(const QStringList &words);
// A JSON object of configuration keys, as `config save` writes it.
Assignments parseConfigFile(const QByteArray &bytes, const QString &fileName);
// The keys of an object already read (a station profile's golden keys).
Assignments parseConfigObject(const QJsonObject &object);

} // namespace Cli

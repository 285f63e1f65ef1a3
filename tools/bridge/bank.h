#pragma once

// A bank: packs wired in parallel, published as one more device. Its figures are sums and
// extremes over the packs that answer now; a pack that does not is left out and the bank
// says so, never passing for whole.

#include "link/wire/linkframe.h"
#include "tools/bridge/quantities.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace Bridge {

struct BankSpec
{
    QString name; // cleaned
    QStringList boards; // cleaned board ids as published, in the order given
};

// "NAME=ID[,ID...]" into `banks`; false with `error` set when the text is no such list, the
// name is taken or an id is repeated.
bool addBank(const QString &text, QList<BankSpec> &banks, QString *error);

struct BankMember
{
    QString board;
    std::optional<LinkFrame::StatusRecord> status; // its last answer while available
};

struct BankFigures
{
    int packs = 0;
    int available = 0;
    QStringList unavailable; // in the bank's order
    qint64 currentMa = 0;
    double powerW = 0;
    qint64 actualMah = 0;
    qint64 remainingMah = 0;
    // Where a cell or a temperature is, the first pack in the bank's order wins a tie.
    struct CellAt
    {
        QString board;
        int cell = 0; // 1-based
        int mv = 0;
    };
    std::optional<CellAt> lowest;
    std::optional<CellAt> highest;
    std::optional<int> temperatureMaxDeci;
    QString temperatureMaxBoard;

    bool complete() const { return available == packs; }
    // Sum remaining over sum actual, 0 to 1; none without capacity.
    std::optional<double> stateOfCharge() const;
};

BankFigures bankFigures(const QList<BankMember> &members);

// The bank's state object: counts always, the figures only while a pack is available.
// Keys, units and precision as the packs' own state objects carry them.
QJsonObject bankJson(const BankFigures &figures, const QDateTime &when);

// A value of a bank: its entity and series, and for an extreme the keys of where it is.
struct BankValue
{
    PublishedValue q;
    const char *boardKey = nullptr; // "cell_min_board"
    const char *cellKey = nullptr; // "cell_min_index"
};
const QList<BankValue> &bankValues();

// A bank value as its state object carries it, with the pack and cell an extreme is on;
// none while the figures hold no such value.
struct BankReading
{
    double value = 0;
    QString board; // an extreme's pack
    int cell = 0; // an extreme's cell, 1-based
};
std::optional<BankReading> bankReading(const BankValue &b, const BankFigures &figures);

} // namespace Bridge

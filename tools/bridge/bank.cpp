/*
 * Reads bank definitions from option texts and combines the status answers of a bank's packs.
 * bankFigures() folds the members into sums and extremes, bankReading() picks the figure for one
 * row of bankValues() and rounds it, and bankJson() walks that table to build the object. A new
 * row therefore also needs a case in bankReading(), or it never shows up in the JSON.
 */
#include "tools/bridge/bank.h"

#include "record/cellsummary.h"
#include "record/statusformat.h"
#include "tools/bridge/boardid.h"

#include <QJsonArray>

#include <cmath>

namespace Bridge {

using StatusTable::Field;

bool addBank(const QString &text, QList<BankSpec> &banks, QString *error)
{
    // Without an equals sign this is -1 and the id list stays empty; with the sign in first place
    // it is 0 and there is no name. Both are refused below.
    const int eq = text.indexOf(QLatin1Char('='));
    const QString name = cleanId(text.left(eq));
    const QStringList ids = eq < 0 ? QStringList() : text.mid(eq + 1).split(QLatin1Char(','));
    BankSpec bank {name, {}};
    for (const QString &id : ids) {
        const QString clean = cleanId(id.trimmed());
        if (clean.isEmpty() || bank.boards.contains(clean)) {
            // Emptying the list lets one bad id fail the same check as a missing list: in
            // house=p1,p1 the second p1 clears what the first had added.
            bank.boards.clear();
            break;
        }
        bank.boards << clean;
    }
    if (eq <= 0 || name.isEmpty() || bank.boards.isEmpty()) {
        *error = QStringLiteral("--bank takes NAME=ID[,ID...] with distinct ids, not \"%1\"")
                     .arg(text);
        return false;
    }
    // Names are compared after cleaning, so two spellings that clean to the same name clash. The
    // list of banks is changed only once every check has passed.
    for (const BankSpec &b : banks) {
        if (b.name == name) {
            *error = QStringLiteral("--bank %1 is given twice").arg(name);
            return false;
        }
    }
    banks << bank;
    return true;
}

// Dividing the sums weighs each pack by its capacity. A pack with 50 of 100 Ah left and one with
// 50 of 50 Ah give 100 / 150, about 0.67, where the mean of their ratios would be 0.75. Without an
// available pack or any capacity there is no ratio, which also avoids a division by zero.
std::optional<double> BankFigures::stateOfCharge() const
{
    if (available == 0 || actualMah <= 0)
        return std::nullopt;
    return double(remainingMah) / double(actualMah);
}

BankFigures bankFigures(const QList<BankMember> &members)
{
    BankFigures f;
    f.packs = members.size();
    for (const BankMember &m : members) {
        // A pack without a status still counts in the number of packs and is listed by name, but
        // adds nothing to the sums or extremes.
        if (!m.status) {
            f.unavailable << m.board;
            continue;
        }
        const LinkFrame::StatusRecord &s = *m.status;
        ++f.available;
        f.currentMa += s.currentMa;
        f.powerW += powerWatts(s);
        f.actualMah += s.actualCapacityMah;
        f.remainingMah += s.remainingCapacityMah;
        // A pack that carries no cells has no lowest or highest to offer, yet its current,
        // capacity and temperature still count.
        if (StatusTable::carriedCells(s) > 0) {
            const Record::CellSummary<int> c = Record::cellSummary(s);
            // The comparison is strict, so of two packs with equal cells the one earlier in the
            // list is named. The highest cell and the temperature follow the same rule.
            if (!f.lowest || c.lowest < f.lowest->mv)
                f.lowest = BankFigures::CellAt {m.board, c.lowestCell, c.lowest};
            if (!f.highest || c.highest > f.highest->mv)
                f.highest = BankFigures::CellAt {m.board, c.highestCell, c.highest};
        }
        if (!f.temperatureMaxDeci || s.temperatureDeci > *f.temperatureMaxDeci) {
            f.temperatureMaxDeci = s.temperatureDeci;
            f.temperatureMaxBoard = m.board;
        }
    }
    // Each pack's power is to the milliwatt; so is their sum.
    f.powerW = toMilliwatt(f.powerW);
    return f;
}

namespace {

// A base value rounded as the status table shows it.
double rounded(Field field, double base)
{
    // With a precision of 1 the factor is 10, and 66.67 becomes 666.7, then 667, then 66.7.
    const double f = std::pow(10.0, StatusTable::row(field).precision);
    return std::round(base * f) / f;
}

} // namespace

// bankReading() finds its figure by the first string of a row, so the two must agree. Rows that
// end early leave their board or cell key null, and bankJson() then writes no such key. The state
// of charge is read in percent, which is why 0.01 stands beside a metric that is a ratio.
const QList<BankValue> &bankValues()
{
    // clang-format off
    static const QList<BankValue> table {
        {{"current", "Current", Field::Current, "current", "measurement",
          "tessamo_bank_current_amperes", 1, "Sum of the available packs' currents"}},
        {{"power", "Power", std::nullopt, "power", "measurement",
          "tessamo_bank_power_watts", 1, "Sum of the available packs' power",
          "power_w", "W", 1}},
        {{"actual_capacity", "Actual capacity", Field::ActualCapacity, nullptr, "measurement",
          "tessamo_bank_actual_capacity_coulombs", 3600,
          "Sum of the available packs' actual capacity (1 Ah = 3600 C)"}},
        {{"remaining_capacity", "Remaining capacity", Field::RemainingCapacity, nullptr,
          "measurement", "tessamo_bank_remaining_capacity_coulombs", 3600,
          "Sum of the available packs' remaining capacity (1 Ah = 3600 C)"}},
        {{"state_of_charge", "State of charge", Field::StateOfCharge, "battery", "measurement",
          "tessamo_bank_state_of_charge_ratio", 0.01,
          "Sum of remaining over sum of actual capacity of the available packs, 0 to 1"}},
        {{"cell_min", "Lowest cell", Field::CellVoltage, "voltage", "measurement",
          "tessamo_bank_cell_voltage_min_volts", 1, "The lowest cell of the available packs",
          "cell_min_mv"}, "cell_min_board", "cell_min_index"},
        {{"cell_max", "Highest cell", Field::CellVoltage, "voltage", "measurement",
          "tessamo_bank_cell_voltage_max_volts", 1, "The highest cell of the available packs",
          "cell_max_mv"}, "cell_max_board", "cell_max_index"},
        {{"temperature_max", "Highest temperature", Field::Temperature, "temperature",
          "measurement", "tessamo_bank_temperature_max_celsius", 1,
          "The highest temperature of the available packs", "temperature_max_c"},
         "temperature_max_board"},
        {{"packs_available", "Packs available", std::nullopt, nullptr, "measurement",
          "tessamo_bank_packs_available", 1, "Packs of the bank that answer",
          "packs_available", "", 0}},
    };
    // clang-format on
    return table;
}

std::optional<BankReading> bankReading(const BankValue &b, const BankFigures &f)
{
    const auto is = [&b](const char *object) {
        return qstrcmp(b.q.object, object) == 0;
    };
    // For figures that belong to no single pack: the board stays empty and the cell 0.
    const auto only = [](double value) {
        return BankReading {value, QString(), 0};
    };
    // Answered before the check below, so that a bank in which no pack answers reports 0 here.
    if (is("packs_available"))
        return only(f.available);
    // The sums would be 0 without any pack and look like measurements, so there is no reading at
    // all.
    if (f.available == 0)
        return std::nullopt;
    if (is("power"))
        return only(f.powerW);
    if (is("state_of_charge")) {
        const auto soc = f.stateOfCharge();
        if (!soc)
            return std::nullopt;
        return only(rounded(Field::StateOfCharge, *soc * 100.0));
    }
    if (is("cell_min") || is("cell_max")) {
        const auto &at = is("cell_min") ? f.lowest : f.highest;
        // Packs can be available without one of them carrying cells.
        if (!at)
            return std::nullopt;
        return BankReading {StatusTable::loggedNumber(Field::CellVoltage, at->mv), at->board,
                            at->cell};
    }
    if (is("temperature_max")) {
        if (!f.temperatureMaxDeci)
            return std::nullopt;
        return BankReading {StatusTable::loggedNumber(Field::Temperature, *f.temperatureMaxDeci),
                            f.temperatureMaxBoard, 0};
    }
    // The sums of a status field.
    for (const auto &[object, sum] :
         {std::pair {"current", f.currentMa}, std::pair {"actual_capacity", f.actualMah},
          std::pair {"remaining_capacity", f.remainingMah}}) {
        // These three rows must name a status field, because its format decides how the sum is
        // rounded. The pairs in the braced list must all have one type, so the three sums have to
        // share theirs.
        if (is(object))
            return only(StatusTable::loggedNumber(*b.q.field, int(sum)));
    }
    return std::nullopt;
}

QJsonObject bankJson(const BankFigures &f, const QDateTime &when)
{
    QJsonObject o {{Record::timeKey(), Record::isoTime(when)},
                   {QStringLiteral("packs"), f.packs},
                   {QStringLiteral("complete"), f.complete()},
                   {QStringLiteral("unavailable"), QJsonArray::fromStringList(f.unavailable)}};
    // A value without a reading is left out together with its board and cell keys, so a reader
    // must expect missing keys. The time, the pack count, the completeness and the unavailable
    // packs are written in every case.
    for (const BankValue &b : bankValues()) {
        const std::optional<BankReading> r = bankReading(b, f);
        if (!r)
            continue;
        o.insert(stateKey(b.q), r->value);
        if (b.boardKey)
            o.insert(QLatin1String(b.boardKey), r->board);
        if (b.cellKey)
            o.insert(QLatin1String(b.cellKey), r->cell);
    }
    return o;
}

} // namespace Bridge

/*
 * Turns the JSON text of a station profile into check limits, golden assignments and tracing
 * texts, together with a list of errors. parseProfile() gives up at once on a repeated key or
 * broken JSON, then hands the top-level keys to their readers. These share one ProfileParse: a
 * reader adds its errors and goes on, so one run can tell of several mistakes. What depends on
 * more than one key waits until all are read, first the cell count taken from the golden set, then
 * checkConsistency(). A refused value is left out of the profile, so the profile counts only while
 * the error list is empty.
 */
#include "tools/cli/stationprofile.h"

#include "link/process/jsonkeys.h"
#include "link/wire/paramtable.h"
#include "link/wire/statustable.h"
#include "record/configformat.h"
#include "tools/cli/format.h"
#include "tools/cli/writeplan.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Cli {

using ParamTable::Field;

namespace {

// Far past any figure a board can report; keeps the arithmetic of a wild limit in bounds.
constexpr double Largest = 1000000;

// How one limit is judged as it is read: readChecks() finds the row by its key and applies both
// flags before it stores the value.
struct CheckKey
{
    const char *key;
    bool whole; // millivolts, milliamps and counts; degrees may carry a fraction
    bool signedValue; // temperatures may be below zero
};

// A new row also needs its own branch in readChecks(), whose last else takes whatever is left as
// total_matches_cells_mv. The order here is the order checkKeys() gives out.
constexpr CheckKey checkTable[] = {
    {"cells", true, false},
    {"cell_min_mv", true, false},
    {"cell_max_mv", true, false},
    {"max_cell_spread_mv", true, false},
    {"temp_min_c", false, true},
    {"temp_max_c", false, true},
    {"max_rest_current_ma", true, false},
    {"total_matches_cells_mv", true, false},
};

// Keeps the golden assignments that are in range and adds an error for each of the others. Parse
// errors do not end the reading: what could be parsed is still judged.
void readGolden(const QJsonValue &value, ProfileParse &result)
{
    if (!value.isObject()) {
        result.errors << QStringLiteral("golden: wants an object of configuration keys, not %1")
                             .arg(jsonTypeName(value));
        return;
    }
    const QJsonObject golden = value.toObject();
    if (golden.isEmpty())
        return; // nothing to write: the station checks only
    const Assignments parsed = parseConfigObject(golden);
    for (const QString &error : parsed.errors)
        result.errors << QStringLiteral("golden: ") + error;

    // Looked up in a pass of its own, because the range of the over-voltage needs it wherever
    // battery_type stands in the list. The clamp keeps a wild value from wrapping into another
    // type: 300 becomes 255, where a plain cast would give 44.
    std::optional<quint8> type;
    for (const Assignment &a : parsed.items) {
        if (a.field == Field::BatteryType)
            type = quint8(std::clamp(a.value, 0, 255));
    }
    const QList<Field> failing = failingGiven(parsed.items);
    for (const Assignment &a : parsed.items) {
        const QString key = QLatin1String(ParamTable::parameter(a.field).key);
        // Comes before the range test, so the message names the missing battery_type instead of a
        // range that cannot be told without it.
        if (a.field == Field::OverVoltage && !type) {
            result.errors << QStringLiteral("golden: %1 needs a golden battery_type (its range "
                                            "depends on it)")
                                 .arg(key);
            continue;
        }
        if (failing.contains(a.field)) {
            result.errors << QStringLiteral("golden: %1 %2 is out of range (accepted: %3)")
                                 .arg(key, a.text, Record::rangeText(a.field, type));
            continue;
        }
        result.profile.golden << a;
    }
}

// Stores the limits that are given and leaves the others unset, so "not given" stays distinct from
// a limit of 0.
void readChecks(const QJsonValue &value, ProfileParse &result)
{
    if (!value.isObject()) {
        result.errors << QStringLiteral("checks: wants an object, not %1").arg(jsonTypeName(value));
        return;
    }
    const QJsonObject checks = value.toObject();
    for (auto it = checks.begin(); it != checks.end(); ++it) {
        // A key outside the table is an error and not skipped, since a misspelt limit would
        // otherwise leave its check out unnoticed.
        const auto known = std::find_if(std::begin(checkTable), std::end(checkTable),
                                        [&](const CheckKey &c) { return it.key() == c.key; });
        if (known == std::end(checkTable)) {
            result.errors << QStringLiteral("checks: unknown key \"%1\"; the keys are %2")
                                 .arg(it.key(), checkKeys().join(QStringLiteral(", ")));
            continue;
        }
        const QJsonValue v = it.value();
        const double d = v.toDouble();
        if (!v.isDouble() || !std::isfinite(d) || (known->whole && std::floor(d) != d)) {
            result.errors << QStringLiteral("checks: %1 wants %2, not %3")
                                 .arg(it.key(),
                                      known->whole ? QStringLiteral("a whole number")
                                                   : QStringLiteral("a number"),
                                      v.isDouble() ? QString::number(d) : jsonTypeName(v));
            continue;
        }
        // A max_rest_current_ma of 0 passes and one of -1 does not; cells must be at least 1. The
        // upper bound holds for both signs, so a temperature of -2000000 is refused too.
        if ((!known->signedValue && d < 0) || std::abs(d) > Largest
            || (it.key() == QLatin1String("cells") && d < 1)) {
            result.errors << QStringLiteral("checks: %1 %2 is no limit a board can meet")
                                 .arg(it.key())
                                 .arg(d);
            continue;
        }
        StationProfile &p = result.profile;
        const QString &key = it.key();
        // Fits an int because of the bound just tested, and loses nothing for the keys marked
        // whole. The two temperatures store d itself to keep their fraction.
        const int whole = int(d);
        if (key == QLatin1String("cells"))
            p.cells = whole;
        else if (key == QLatin1String("cell_min_mv"))
            p.cellMinMv = whole;
        else if (key == QLatin1String("cell_max_mv"))
            p.cellMaxMv = whole;
        else if (key == QLatin1String("max_cell_spread_mv"))
            p.maxCellSpreadMv = whole;
        else if (key == QLatin1String("temp_min_c"))
            p.tempMinC = d;
        else if (key == QLatin1String("temp_max_c"))
            p.tempMaxC = d;
        else if (key == QLatin1String("max_rest_current_ma"))
            p.maxRestCurrentMa = whole;
        else
            p.totalMatchesCellsMv = whole;
    }
}

// Limits that no board could meet together, and a golden configuration the checks
// contradict.
void checkConsistency(ProfileParse &result)
{
    // Works on what the readers accepted, so a limit refused earlier counts as not given here.
    // Equal limits pass: a minimum and maximum of 3300 still leave one value that meets both.
    const StationProfile &p = result.profile;
    if (p.cellMinMv && p.cellMaxMv && *p.cellMinMv > *p.cellMaxMv)
        result.errors << QStringLiteral("checks: cell_min_mv %1 is above cell_max_mv %2")
                             .arg(*p.cellMinMv)
                             .arg(*p.cellMaxMv);
    if (p.tempMinC && p.tempMaxC && *p.tempMinC > *p.tempMaxC)
        result.errors << QStringLiteral("checks: temp_min_c %1 is above temp_max_c %2")
                             .arg(*p.tempMinC)
                             .arg(*p.tempMaxC);
    // A count given under checks must equal the golden one. A count that parseProfile() took over
    // from the golden set agrees with it by itself.
    for (const Assignment &a : p.golden) {
        if (a.field == Field::Cells && p.cells && *p.cells != a.value)
            result.errors << QStringLiteral("checks: cells %1 differs from the golden cells %2")
                                 .arg(*p.cells)
                                 .arg(a.value);
    }
    // The thresholds the board will hold once written, against limits given besides.
    int under = -1;
    // -1 stands for "not in the golden set", which is why the tests below ask for a value of 0 or
    // more.
    int over = -1;
    for (const Assignment &a : p.golden) {
        if (a.field == Field::UnderVoltage)
            under = a.value;
        if (a.field == Field::OverVoltage)
            over = a.value;
    }
    // The golden threshold is the upper limit only where cell_max_mv is not given. With
    // cell_min_mv 3700 and a golden over-voltage of 3650, no cell voltage could meet both. When
    // both limits are given, they are compared with each other above and the golden values stay
    // out of it.
    if (p.cellMinMv && !p.cellMaxMv && over >= 0 && *p.cellMinMv > over)
        result.errors << QStringLiteral("checks: cell_min_mv %1 is above the golden "
                                        "over_voltage_mv %2, the cells' upper limit")
                             .arg(*p.cellMinMv)
                             .arg(over);
    // The mirror case: cell_max_mv 2700 with a golden under-voltage of 2800 is refused when
    // cell_min_mv is not given.
    if (p.cellMaxMv && !p.cellMinMv && under >= 0 && *p.cellMaxMv < under)
        result.errors << QStringLiteral("checks: cell_max_mv %1 is below the golden "
                                        "under_voltage_mv %2, the cells' lower limit")
                             .arg(*p.cellMaxMv)
                             .arg(under);
}

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Shared by the tracing texts, with the key passed in so that the error can name it. On an error
// the target keeps its empty value, which means "not given".
void readText(const QString &key, const QJsonValue &value, QString *into, ProfileParse &result)
{
    // Blanks alone count as empty, yet a text that passes is stored untrimmed.
    if (!value.isString() || value.toString().trimmed().isEmpty()) {
        result.errors << QStringLiteral("%1: wants a string, not %2")
                             .arg(key,
                                  value.isString() ? QStringLiteral("an empty one")
                                                   : jsonTypeName(value));
        return;
    }
    *into = value.toString();
}

// A bad entry is reported and passed over, so the entries after it are still looked at.
void readReferences(const QJsonValue &value, ProfileParse &result)
{
    if (!value.isArray()) {
        result.errors << QStringLiteral("reference_serials: wants a list of serial numbers, not %1")
                             .arg(jsonTypeName(value));
        return;
    }
    const QJsonArray list = value.toArray();
    for (int i = 0; i < list.size(); ++i) {
        const QJsonValue v = list.at(i);
        if (!v.isString() || v.toString().isEmpty()) {
            // Entries are counted from 1 in the message: the first of the list is entry 1, not 0.
            result.errors
                << QStringLiteral("reference_serials: entry %1 is no serial number").arg(i + 1);
            continue;
        }
        result.profile.referenceSerials << v.toString();
    }
}

} // namespace

// Built from the table, so the list shown for an unknown check key cannot drift from the keys that
// readChecks() accepts.
QStringList checkKeys()
{
    QStringList keys;
    for (const CheckKey &c : checkTable)
        keys << QLatin1String(c.key);
    return keys;
}

// Needs the bytes exactly as read from the file, since they are hashed as well as parsed.
ProfileParse parseProfile(const QByteArray &json, const QString &hostName)
{
    ProfileParse result;
    // Set first, so it stays when the profile has no station key; a valid one replaces it below.
    result.profile.station = hostName;
    // A profile that says two things of one key is refused rather than read one way.
    if (const auto twice = JsonKeys::firstRepeated(json)) {
        // Has to be found in the raw text: once parsed into a QJsonObject, a key has one value and
        // the repetition can no longer be seen.
        result.errors << QStringLiteral("the key \"%1\" is given twice").arg(*twice);
        return result;
    }
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        result.errors << QStringLiteral("not valid JSON: %1 at byte %2")
                             .arg(error.errorString())
                             .arg(error.offset);
        return result;
    }
    // A list such as [1, 2] is valid JSON and gets past the parser, but has no keys to read.
    if (!doc.isObject()) {
        result.errors << QStringLiteral("wants a JSON object with station, golden and checks");
        return result;
    }
    const QJsonObject top = doc.object();
    // Taken over the raw bytes, so a changed space or line break gives another value. The golden
    // hash below is taken from the parsed object and stays the same under such a change.
    result.profile.profileSha256 = sha256(json);
    // QJsonObject keeps its keys sorted, so the compact text is one for one golden set.
    if (top.value(QLatin1String("golden")).isObject())
        result.profile.goldenSha256
            = sha256(QJsonDocument(top.value(QLatin1String("golden")).toObject())
                         .toJson(QJsonDocument::Compact));
    // Runs in sorted key order and not in the file's: checks comes before golden. No reader may
    // therefore rely on what another has stored, and the steps that do come after the loop.
    for (auto it = top.begin(); it != top.end(); ++it) {
        const QString &key = it.key();
        if (key == QLatin1String("station")) {
            if (!it.value().isString() || it.value().toString().trimmed().isEmpty())
                result.errors << QStringLiteral("station: wants a name, not %1")
                                     .arg(it.value().isString() ? QStringLiteral("an empty one")
                                                                : jsonTypeName(it.value()));
            else
                result.profile.station = it.value().toString();
        } else if (key == QLatin1String("golden")) {
            readGolden(it.value(), result);
        } else if (key == QLatin1String("checks")) {
            readChecks(it.value(), result);
        } else if (key == QLatin1String("part_number")) {
            readText(key, it.value(), &result.profile.partNumber, result);
        } else if (key == QLatin1String("batch")) {
            readText(key, it.value(), &result.profile.batch, result);
        } else if (key == QLatin1String("board_revision")) {
            readText(key, it.value(), &result.profile.boardRevision, result);
        } else if (key == QLatin1String("reference_serials")) {
            readReferences(it.value(), result);
        } else {
            result.errors << QStringLiteral("unknown key \"%1\"; the keys are station, golden, "
                                            "checks, part_number, batch, board_revision and "
                                            "reference_serials")
                                 .arg(key);
        }
    }
    // The cell count a board must report follows the golden one unless given.
    if (!result.profile.cells) {
        // A golden cell count of 14 makes the check want 14 cells without saying so twice.
        for (const Assignment &a : result.profile.golden) {
            if (a.field == Field::Cells)
                result.profile.cells = a.value;
        }
    }
    // Comes last, as it compares the limits with the golden set and needs both complete.
    checkConsistency(result);
    return result;
}

} // namespace Cli

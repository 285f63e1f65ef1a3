#pragma once

// The station's profile parser on any bytes, and the checks it sets on any status: a
// profile taken has every golden value within the parameter table's range for the golden
// battery type, an over-voltage threshold only with a type, limits that can be met
// together; every check compares its value with its limit the way its key says.
//
// Input: the profile's bytes, then (after a 0xFF byte) the bytes of a status and a
// configuration record.

#include "fuzz/require.h"
#include "link/wire/paramtable.h"
#include "tools/cli/stationprofile.h"

#include <QByteArray>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace stationfuzz {

struct Bytes
{
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
    int u16() { return next() << 8 | next(); }
};

inline void checkProfile(const Cli::ProfileParse &parsed)
{
    if (!parsed.errors.isEmpty())
        return;
    const Cli::StationProfile &p = parsed.profile;
    REQUIRE(!p.station.isNull());
    int type = -1;
    for (const Cli::Assignment &a : p.golden) {
        if (a.field == ParamTable::Field::BatteryType)
            type = a.value;
    }
    for (const Cli::Assignment &a : p.golden) {
        REQUIRE(a.field != ParamTable::Field::OverVoltage || type >= 0);
        const auto range = ParamTable::limit(a.field, quint8(type < 0 ? 0 : type));
        if (range)
            REQUIRE(a.value >= range->low && a.value <= range->high);
        if (a.field == ParamTable::Field::Cells)
            REQUIRE(p.cells && *p.cells == a.value);
    }
    REQUIRE(!(p.cellMinMv && p.cellMaxMv) || *p.cellMinMv <= *p.cellMaxMv);
    REQUIRE(!(p.tempMinC && p.tempMaxC) || *p.tempMinC <= *p.tempMaxC);
    REQUIRE(!p.cells || *p.cells >= 1);
    REQUIRE(p.maxCellSpreadMv >= 0 && p.maxRestCurrentMa >= 0 && p.totalMatchesCellsMv >= 0);
}

inline void checkChecks(const Cli::StationProfile &profile, Bytes &in)
{
    LinkFrame::StatusRecord s;
    s.cellCount = in.next();
    for (auto &mv : s.cellMv)
        mv = quint16(in.u16());
    s.totalMv = quint16(in.u16());
    s.currentMa = qint16(in.u16());
    s.temperatureDeci = qint16(in.u16());
    ParamTable::ConfigRecord held;
    held.underVoltageMv = quint16(in.u16());
    held.overVoltageMv = quint16(in.u16());
    held.tempLowerDeci = qint16(in.u16());
    held.tempUpperDeci = qint16(in.u16());

    const QList<Record::Check> results = Record::runChecks(profile, s, held);
    const int shown = s.cellCount < LinkFrame::MaxCells ? s.cellCount : LinkFrame::MaxCells;
    int perCell = 0;
    for (const Record::Check &r : results) {
        REQUIRE(r.passed == r.failure.isEmpty());
        REQUIRE(Cli::checkKeys().contains(r.check));
        const bool minimum = r.check.contains(QLatin1String("min"));
        if (r.cell > 0) {
            ++perCell;
            REQUIRE(r.cell <= shown);
            REQUIRE(r.value == s.cellMv[size_t(r.cell - 1)]);
        }
        if (r.check == QLatin1String("cells"))
            REQUIRE(r.passed == (r.value == r.limit));
        else if (minimum)
            REQUIRE(r.passed == (r.value >= r.limit));
        else
            REQUIRE(r.passed == (r.value <= r.limit));
        if (r.check == QLatin1String("max_rest_current_ma"))
            REQUIRE(r.value == std::abs(int(s.currentMa)));
        if (r.check == QLatin1String("cell_min_mv") && !profile.cellMinMv)
            REQUIRE(r.limit == held.underVoltageMv);
        if (r.check == QLatin1String("temp_max_c") && !profile.tempMaxC)
            REQUIRE(r.limit == held.tempUpperDeci / 10.0);
    }
    REQUIRE(perCell == 2 * shown);
}

inline void run(const uint8_t *data, size_t size)
{
    size_t split = 0;
    while (split < size && data[split] != 0xFF)
        ++split;
    const QByteArray json(reinterpret_cast<const char *>(data), int(split));
    const Cli::ProfileParse parsed = Cli::parseProfile(json, QStringLiteral("host"));
    checkProfile(parsed);
    if (split < size && parsed.errors.isEmpty()) {
        Bytes rest {data + split + 1, size - split - 1};
        checkChecks(parsed.profile, rest);
    }
}

} // namespace stationfuzz

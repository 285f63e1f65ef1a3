#pragma once

// Figures for the simulated module from a JSON object {"status": {...}, "config": {...}}
// keyed as `tessamo-cli status --json` and `config get --json` name them. Keys given
// replace the base record's values exactly; keys left out keep the base's. Pure: no file,
// no board.

#include "link/wire/linkframe.h"

#include <QByteArray>
#include <QString>

namespace Figures {

struct Result
{
    bool ok = false;
    QString error; // when not ok: which key and why
    LinkFrame::StatusRecord status;
    ParamTable::ConfigRecord config;
    bool hasStatus = false; // a "status" object was given
    bool hasConfig = false;
    bool givesCycles = false; // the status part sets its cycle count itself
};

// The totals (total and pack voltage) follow given cell voltages unless given themselves.
Result parse(const QByteArray &json, const LinkFrame::StatusRecord &baseStatus,
             const ParamTable::ConfigRecord &baseConfig);

} // namespace Figures

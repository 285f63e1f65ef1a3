#pragma once

// How a configuration record is written (text and JSON in the window's editor units), and
// the words and units of its parameters for messages and help texts.

#include "link/wire/paramtable.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace Record {

QString configText(const ParamTable::ConfigRecord &config);
QJsonObject configJson(const ParamTable::ConfigRecord &config);

// A wire value as the person typing it would write it: whole units, except tenths that do
// not make a whole degree ("-40.5").
QString typedText(ParamTable::Field field, int wire);
// "mV", "°C", ...; empty for counts.
QString unitOf(ParamTable::Field field);
// "4000 to 4450 mV", or every range when the battery type is not known yet.
QString rangeText(ParamTable::Field field, std::optional<quint8> batteryType);
QString batteryTypeName(int type);
// The battery types the parameter table accepts, lowest first.
QList<quint8> batteryTypes();

} // namespace Record

#pragma once

// The fields of a status answer, each once: what the JSON and CSV outputs call it, what the
// text output and the window's value label are, and how a wire value is shown. Programs read
// these rows instead of spelling keys, units or precisions of their own; the rows themselves
// are the status fields' list (statusfields.h).
//
//   rows() / row(field)         every field in the order the text and CSV outputs list them
//   wireValue(record, field)    a field of a decoded record, in wire units (setWireValue)
//   baseValue(field, wire)      in the row's base unit (V, A, Ah, %, °C; counts as they are)
//   displayText(field, wire)    as the window shows it: "3.403V", "85%", "-2.0°C", "4"
//   quantityText(field, wire)   in messages, the unit apart: "3.403 V", "-2.0 °C"
//   loggedText/loggedValue      the value under the JSON and CSV key: "3403", "-2.0"
//   loggedToBase(field)         a logged number times this is in the base unit
//   csvKey/label/title(f, i)    the names of cell i (0..5) for the cell voltages

#include "link/wire/linkframe.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <array>

namespace StatusTable {

struct Row
{
    Field field;
    const char *jsonKey; // the cell voltages share one array
    const char *csvKey; // for the cells a pattern: %1 is the cell's number from 1
    const char *title; // the text output's name, a pattern for the cells like csvKey
    const char *label; // object name of the window's value label, a pattern for the cells
    const char *wireUnit; // "mV", ...; empty for counts
    const char *unit; // base unit, shown after the value: "V", ...; empty for counts
    int wirePerUnit; // wire units in one base unit: 1000 mV make 1 V
    int precision; // decimals shown in the base unit
    Logged logged;
};

const std::array<Row, FieldCount> &rows();
const Row &row(Field field);
// The row of a JSON key, or null.
const Row *findJsonKey(const QString &key);

// The cell voltages that travel in a record.
int carriedCells(const LinkFrame::StatusRecord &record);

// `cell` (0-based) picks a cell voltage and is ignored for the other fields.
int wireValue(const LinkFrame::StatusRecord &record, Field field, int cell = 0);
void setWireValue(LinkFrame::StatusRecord &record, Field field, int wire, int cell = 0);
// The values a field's member of the record can hold.
struct WireRange
{
    int low;
    int high;
};
WireRange wireRange(Field field);
double baseValue(Field field, int wire);
// The multiplier from wire to base units, for programs that convert on their own.
double scale(Field field);

QString displayText(Field field, int wire);
// For messages that name a value or a limit: "2.710 V", "-1.250 A", "25.3 °C". The wire
// value may carry a fraction (a limit given in tenths of a unit, say).
QString quantityText(Field field, double wire);
QString loggedText(Field field, int wire);
QJsonValue loggedValue(Field field, int wire);
// The logged value as a number: the wire value, or the base value.
double loggedNumber(Field field, int wire);
// The unit of the logged value: the wire unit or the base unit.
QString loggedUnit(Field field);
// Wire units in one unit of the logged value: 1 where the wire value is logged.
int wirePerLogged(Field field);
// A logged number times this is the value in the base unit.
double loggedToBase(Field field);

QString csvKey(Field field, int cell = 0);
QString title(Field field, int cell = 0);
QString label(Field field, int cell = 0);

// Every CSV column of a status, the cells spread over MaxCells columns.
QStringList csvKeys();

} // namespace StatusTable

#pragma once

// What tessamo-board says: the paths it serves on stdout, complaints and, when asked, a
// line per request on stderr.

#include <QString>

#include <cstdio>

class SimBoard;

void printLine(FILE *stream, const QString &line);
[[noreturn]] void die(const QString &message); // status 2
void complain(const QString &message); // a line on stderr, prefixed with the program's name

void logRequests(SimBoard &board);

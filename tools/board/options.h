#pragma once

// What tessamo-board is told on its command line, checked.

#include "board/simboard.h"

#include <QByteArray>
#include <QString>

class QCoreApplication;

struct BoardOptions
{
    QString port; // serve this device instead of a new pty
    QString link; // keep a symbolic link here to whatever is served now
    int cells = 4;
    quint8 batteryType = 1;
    SimBoard::Fault fault = SimBoard::Fault::None;
    int splitGapMs = 50;
    QByteArray trailing;
    int extraGapMs = 2;
    int writeResult = -1; // judge every write
    bool drift = true;
    bool live = false;
    int vanishMs = 0; // 0: never hang up
    int returnMs = 0; // 0: stay gone
    bool verbose = false;
    QString figures; // answer with the figures of this file, read again when it changes
};

// --help and --version print and exit; anything wrong ends the program with status 2 and
// a line on stderr.
BoardOptions parseBoardOptions(const QCoreApplication &app);

// The simulated module as the options describe it.
void configureBoard(SimBoard &board, const BoardOptions &options);

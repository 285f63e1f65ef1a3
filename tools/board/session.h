#pragma once

// The simulated module at work as the options say: it prints every path it serves, keeps
// the link to it, hangs up and comes back on time, and ends the program when a device it
// was given is lost.

#include "tools/board/options.h"
#include "tools/board/portlink.h"

#include <QObject>
#include <QTimer>

class SimBoard;

class BoardSession : public QObject
{
    Q_OBJECT
public:
    BoardSession(SimBoard &board, const BoardOptions &options, QObject *parent = nullptr);

    // false: nothing could be served, and stderr says why.
    bool start();

private:
    bool serving(); // after every start or return
    void hangUp();
    void comeBack();
    void deviceLost();

    SimBoard &m_board;
    const BoardOptions m_options;
    PortLink m_link;
    QTimer m_vanishTimer;
    QTimer m_returnTimer;
};

#pragma once

// Test-side view of the window's link state, which has no public accessors.

#include "form/frmmain.h"

#include <QSerialPort>
#include <QTimer>

struct FrmMainTestAccess
{
    static bool linkUp(const frmMain &w) { return w.linkUp; }
    static int scanCount(const frmMain &w) { return w.scanCount; }
    static quint8 batteryType(const frmMain &w) { return w.batteryType; }
    static bool statusReading(const frmMain &w) { return w.statusReading; }
    static QTimer *scanTimer(const frmMain &w) { return w.scanTimer; }
    static QTimer *rxIdleTimer(const frmMain &w) { return w.rxIdleTimer; }
    static QTimer *pollTimer(const frmMain &w) { return w.pollTimer; }
    static QSerialPort *serialPort(const frmMain &w) { return w.serialPort; }

    // Runs one discovery pass now instead of waiting for the next tick.
    static void scanOnce(frmMain &w) { w.TimerUpdate(); }

    // Puts the frame into "linked" without a port, for the navigation rules.
    static void fakeLink(frmMain &w, bool linked, bool reading)
    {
        w.linkUp = linked;
        w.statusReading = reading;
        if (!w.pollTimer)
            w.pollTimer = new QTimer(&w);
    }
};

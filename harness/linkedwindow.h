#pragma once

// A window whose discovery sees simulated modules on real pseudo-terminals, listed under
// the board's USB identifiers.

#include "board/boardports.h"
#include "board/simboard.h"
#include "form/frmmain.h"
#include "harness/frmmain_access.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>

#include <memory>

class LinkedWindow
{
public:
    LinkedWindow()
    {
        window = shownWindow(boardLikePortSource(std::function<QStringList()>([this] {
            QStringList names;
            for (SimBoard *board : boards) {
                if (board->isRunning())
                    names << board->portName();
            }
            return names;
        })));
    }

    ~LinkedWindow()
    {
        window.reset();
        qDeleteAll(boards);
    }

    SimBoard *addBoard()
    {
        auto *board = new SimBoard;
        board->setDrift(false);
        if (!board->start())
            qFatal("cannot open a pseudo-terminal");
        boards << board;
        return board;
    }

    SimBoard *board() const { return boards.value(0); }

    bool linkUp() const { return FrmMainTestAccess::linkUp(*window); }

    // Discovery ticks once a second; the first link takes at most that long.
    bool waitForLink(int timeoutMs = 10000)
    {
        return QTest::qWaitFor([this] { return linkUp(); }, timeoutMs);
    }

    // Runs discovery passes now instead of waiting for the ticks. More than one may be
    // needed: while other test processes release pseudo-terminals, a reused number can
    // still be locked for a moment.
    bool linkNow(int timeoutMs = 10000)
    {
        return QTest::qWaitFor(
            [this] {
                if (!linkUp())
                    FrmMainTestAccess::scanOnce(*window);
                return linkUp();
            },
            timeoutMs);
    }

    template<class T>
    T *child(const char *name) const
    {
        return namedChild<T>(window.get(), name);
    }
    QString text(const char *label) const { return child<QLabel>(label)->text(); }
    QString log(const char *browser) const { return child<QTextBrowser>(browser)->toPlainText(); }
    int page() const { return child<QStackedWidget>("stackedWidget")->currentIndex(); }
    void showPage(const char *button) { child<QToolButton>(button)->click(); }
    void click(const char *button) { child<QPushButton>(button)->click(); }

    std::unique_ptr<frmMain> window;
    QList<SimBoard *> boards;
};

#pragma once

// The line operator's window: one tile per slot with the step under way and then the
// verdict, big enough to read from the bench, counts for the shift across the top. It drives
// the same engine, profile and report as tessamo-cli station.

#include "tools/cli/options.h"
#include "tools/cli/stationengine.h"
#include "tools/cli/stationreport.h"

#include <QFont>
#include <QHash>
#include <QLocale>
#include <QStaticText>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>

class QGridLayout;
class QLabel;
class QPushButton;

namespace Station {

struct WindowArgs
{
    Cli::StationArgs station;
    bool fullscreen = false;
    bool scan = false;
    QString language; // "zh", "en"; empty: by the locale
};

Cli::OwnParse<WindowArgs> parseWindowArguments(const QStringList &words);
QString windowUsage();

// The main window's dark style sheet, and the window colour its first rule names.
void applyLook();

// The window's language, "en" or "zh": as asked, else English when the user's first language
// is (the locale's LANGUAGE, LC_ALL, LC_MESSAGES, LANG, as Qt reads them), else Chinese.
QString chooseLanguage(const QString &asked,
                       const QStringList &uiLanguages = QLocale::system().uiLanguages());

// Painted by itself, opaque, with no child labels: a step of a board repaints its big line
// only, not the window and the grid beneath it.
class StationTile : public QWidget
{
    Q_OBJECT
public:
    enum class State { Waiting, Busy, Closing, Pass, Fail };

    StationTile(const Cli::FoundBoard &board, QWidget *parent = nullptr);

    const Cli::FoundBoard &board() const { return m_board; }
    State state() const { return m_state; }
    QString placeText() const { return m_place; }
    QString stateText() const { return m_stateText; }
    QString detailText() const { return m_detail; }
    QString identityText() const { return m_identity; }

    // Where the big line and the failure line are drawn, and in what size.
    QRect stateRect() const;
    QRect detailRect() const;
    static QFont stateFont(const QFont &base);
    static QFont detailFont(const QFont &base);

    void askForScan(const Cli::FoundBoard &board);
    void started(const Cli::FoundBoard &board, const QString &identity, int attempt);
    void step(Cli::BoardStep step);
    void closing();
    void verdict(bool passed, const QString &failure);
    void gone();

    QSize sizeHint() const override;

signals:
    void retestAsked();
    // What the tile's big line says now: a step, a verdict, a request for a scan.
    void stateShown(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void present(State state, const QString &text);
    void setIdentity(const QString &identity);
    QRect inner() const;
    int lineHeight() const;

    Cli::FoundBoard m_board;
    State m_state = State::Waiting;
    QString m_place;
    QString m_identity;
    QString m_stateText;
    QString m_detail;
    QStaticText m_placeText;
    QStaticText m_identityText;
    QStaticText m_detailText;
    QTimer m_stepPaint;
    QPushButton *m_retest;
};

// One line of text that changes often: its changes repaint it alone, never the layout.
class TextStrip : public QWidget
{
public:
    explicit TextStrip(QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};

class StationWindow : public QWidget
{
    Q_OBJECT
public:
    StationWindow(const WindowArgs &args, PortSource ports, QWidget *parent = nullptr);
    ~StationWindow() override;

    // The profile and the report, checked before any port is opened; false: the reasons are
    // shown and nothing runs.
    bool start();
    QStringList problems() const { return m_problems; }

    QList<StationTile *> tiles() const { return m_order; }
    StationTile *tile(const QString &slot) const { return m_tiles.value(slot); }
    QString countsText() const;
    QStringList pendingScans() const { return m_scans; }

    // The first failure of a line in the window's language, with its figures.
    static QString failureText(const QJsonObject &record, Cli::BoardStep step);

signals:
    // A board's verdict is on its tile.
    void verdictShown(const QString &slot);
    // A first close while boards run: they finish first.
    void closingStarted(int running);

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    StationTile *tileFor(const Cli::FoundBoard &board);
    void relayout();
    void updateCounts();
    void scanned(const QString &serial);
    void boardWaiting(const Cli::FoundBoard &board);
    void boardDone(Cli::BoardRun *run, const QJsonObject &record, bool recorded,
                   const QString &error);

    const WindowArgs m_args;
    PortSource m_ports;
    Cli::StationReport m_report;
    std::unique_ptr<Cli::StationEngine> m_engine;
    QStringList m_problems;
    TextStrip *m_counts;
    QLabel *m_message;
    QWidget *m_grid;
    QGridLayout *m_layout;
    QHash<QString, StationTile *> m_tiles;
    QList<StationTile *> m_order;
    QHash<QString, QString> m_slotOf; // a board's place: its tile's slot
    QHash<QString, QString> m_scannedAt; // place: the scan its board took
    QStringList m_waiting; // places waiting for a scan, in the order they appeared
    QStringList m_scans; // scans waiting for a board
    QString m_typed;
    int m_done = 0;
    int m_passed = 0;
    int m_failed = 0;
    int m_retested = 0;
    int m_firstAttempts = 0;
    int m_firstPasses = 0;
    bool m_closing = false;
    bool m_closeNow = false;
};

} // namespace Station

#pragma once

// The figures a simulated board answers with, from a file that a test or a person edits
// while the board runs: read at start and again whenever it changes.

#include "link/wire/linkframe.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

#include <optional>

class SimBoard;

class FiguresFile : public QObject
{
    Q_OBJECT
public:
    FiguresFile(SimBoard &board, const QString &path, QObject *parent = nullptr);

    // The first reading; false with `error` set when it cannot be used.
    bool load(QString *error);

private:
    bool reload(QString *error);
    void changed();
    void reapplyStatus();

    SimBoard &m_board;
    const QString m_path;
    QFileSystemWatcher m_watcher;
    // The figures without the file, so a key taken out of it goes back to them.
    LinkFrame::StatusRecord m_baseStatus;
    ParamTable::ConfigRecord m_baseConfig;
    QByteArray m_lastText;
    bool m_givesStatus = false;
    bool m_givesCycles = false;
    LinkFrame::StatusRecord m_status;
    std::optional<ParamTable::ConfigRecord> m_config;
};

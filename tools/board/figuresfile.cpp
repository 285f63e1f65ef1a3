#include "tools/board/figuresfile.h"

#include "board/figures.h"
#include "board/simboard.h"
#include "tools/board/report.h"

#include <QFile>
#include <QFileInfo>

namespace {

constexpr qint64 largestFile = 64 * 1024;

} // namespace

FiguresFile::FiguresFile(SimBoard &board, const QString &path, QObject *parent)
    : QObject(parent)
    , m_board(board)
    , m_path(QFileInfo(path).absoluteFilePath())
    , m_baseStatus(board.status())
    , m_baseConfig(board.config())
{
    // The directory too: an editor or a test that replaces the file by renaming leaves a
    // watch on the old one behind.
    m_watcher.addPath(QFileInfo(m_path).absolutePath());
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &FiguresFile::changed);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &FiguresFile::changed);
    // An accepted write of another cell count rebuilds the cells; the file's figures stand.
    connect(&m_board, &SimBoard::configWritten, this, &FiguresFile::reapplyStatus);
}

bool FiguresFile::load(QString *error)
{
    return reload(error);
}

bool FiguresFile::reload(QString *error)
{
    if (!m_watcher.files().contains(m_path) && QFileInfo::exists(m_path))
        m_watcher.addPath(m_path);
    const QFileInfo info(m_path);
    if (!info.isFile()) {
        *error = QStringLiteral("%1 is not a regular file").arg(m_path);
        return false;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(m_path, file.errorString());
        return false;
    }
    const QByteArray text = file.read(largestFile + 1);
    if (text.size() > largestFile) {
        *error = QStringLiteral("%1 is larger than %2 bytes").arg(m_path).arg(largestFile);
        return false;
    }
    if (text == m_lastText)
        return true;
    const Figures::Result figures = Figures::parse(text, m_baseStatus, m_baseConfig);
    if (!figures.ok) {
        *error = QStringLiteral("%1: %2").arg(m_path, figures.error);
        return false;
    }
    m_lastText = text;
    m_board.setDrift(false);
    // Only a changed file configuration replaces the board's: what a tool wrote stays
    // while just the status figures move.
    if (!m_config || *m_config != figures.config)
        m_board.setConfig(figures.config);
    m_config = figures.config;
    m_givesStatus = true;
    m_givesCycles = figures.givesCycles;
    m_status = figures.status;
    m_board.setStatus(m_status);
    return true;
}

void FiguresFile::changed()
{
    QString error;
    // A file half written reads as broken JSON; the rest of it comes with the next change.
    if (QFileInfo::exists(m_path) && !reload(&error))
        complain(error);
}

void FiguresFile::reapplyStatus()
{
    if (!m_givesStatus)
        return;
    // The cycle count a write stored is what the board reports, unless the file says.
    if (!m_givesCycles)
        m_status.cycleCount = m_board.config().cycleCount;
    m_board.setStatus(m_status);
}

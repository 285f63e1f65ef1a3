/*
 * Keeps a symbolic link by building a new one under a temporary name and renaming it over the
 * path. pointAt() records the target once the rename has worked, and remove(), which the
 * destructor also calls, compares that record with what the link holds before it unlinks. With an
 * empty path pointAt() succeeds and records nothing, so remove() has nothing to do.
 */
#include "tools/board/portlink.h"

#include "link/process/systemerror.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString lastError()
{
    return systemError(errno);
}

QByteArray readLink(const QByteArray &path)
{
    char buffer[4096];
    // readlink() adds no terminating null, so the length has to come from its result.
    const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer);
    return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
}

} // namespace

PortLink::PortLink(const QString &path) : m_path(path)
{ }

PortLink::~PortLink()
{
    remove();
}

bool PortLink::pointAt(const QString &target, QString *error)
{
    if (m_path.isEmpty())
        return true;
    const QByteArray path = QFile::encodeName(m_path);
    struct stat st
    {
    };
    // lstat() looks at the link itself, so one whose target is gone still counts as a link.
    if (::lstat(path.constData(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        *error = QStringLiteral("%1 exists and is no symbolic link").arg(m_path);
        return false;
    }
    // A link of our own beside it, renamed over the path: rename() replaces at once.
    const QByteArray fresh = path + ".new-" + QByteArray::number(qint64(::getpid()));
    ::unlink(fresh.constData());
    if (::symlink(QFile::encodeName(target).constData(), fresh.constData()) != 0) {
        *error = QStringLiteral("cannot make the link %1: %2").arg(m_path, lastError());
        return false;
    }
    if (::rename(fresh.constData(), path.constData()) != 0) {
        *error = QStringLiteral("cannot make the link %1: %2").arg(m_path, lastError());
        ::unlink(fresh.constData());
        return false;
    }
    m_target = target;
    return true;
}

void PortLink::remove()
{
    if (m_target.isEmpty())
        return;
    const QByteArray path = QFile::encodeName(m_path);
    if (readLink(path) == QFile::encodeName(m_target))
        ::unlink(path.constData());
    m_target.clear();
}

QString PortLink::path() const
{
    return m_path;
}

/*
 * Saves a file by writing a temporary one beside it and renaming that into place, so the name does
 * not lead to half-written content. check() judges the path and fills a Target; a Replacement
 * takes it through begin(), which prepares the temporary file, and commit(), which writes, syncs
 * and renames. m_fd, m_tempPath and m_keptPath record what is left to clean up and are emptied as
 * steps complete, which lets discard() run at any point.
 */
#include "link/process/filereplace.h"

#include "link/process/systemerror.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace FileReplace {

int SystemCalls::makeTemporary(QByteArray &pattern)
{
    // mkostemp() writes the name it chose over the X's of the pattern, so the caller reads the
    // file's name from the same array afterwards.
    return ::mkostemp(pattern.data(), O_CLOEXEC);
}

ssize_t SystemCalls::write(int fd, const char *data, size_t size)
{
    return ::write(fd, data, size);
}

int SystemCalls::fsync(int fd)
{
    return ::fsync(fd);
}

int SystemCalls::close(int fd)
{
    return ::close(fd);
}

int SystemCalls::link(const char *from, const char *to)
{
    return ::link(from, to);
}

int SystemCalls::rename(const char *from, const char *to)
{
    return ::rename(from, to);
}

int SystemCalls::unlink(const char *path)
{
    return ::unlink(path);
}

int SystemCalls::openFolder(const char *path)
{
    return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

SystemCalls &systemCalls()
{
    static SystemCalls calls;
    return calls;
}

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

mode_t currentUmask()
{
    // umask() reports the mask only by replacing it, hence the second call to put it back; in
    // between, the whole process runs with mask 0.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

// The verdict is in the Target: an empty error lets the save go ahead, and exists tells a
// replacement from a new file. It holds for the moment of the call, as nothing keeps the file from
// changing afterwards.
Target check(const QString &path, bool force, const QString &kind)
{
    Target t;
    t.path = path;
    t.realPath = path;
    const QByteArray name = encoded(path);
    struct stat link
    {
    };
    // lstat() looks at the name itself, so ENOENT here means a new file. The same code from stat()
    // below means a link whose target is missing, which is refused.
    if (::lstat(name.constData(), &link) != 0) {
        if (errno != ENOENT)
            t.error = QStringLiteral("cannot save to %1: %2").arg(path, systemError(errno));
        return t; // absent: a new file
    }
    if (::stat(name.constData(), &t.info) != 0) {
        t.error = errno == ENOENT
            ? QStringLiteral("%1 is a link to nothing; give the file it should name").arg(path)
            : QStringLiteral("cannot save to %1: %2").arg(path, systemError(errno));
        return t;
    }
    t.exists = true;
    if (!S_ISREG(t.info.st_mode)) {
        t.error = QStringLiteral("%1 is %2; %3 are saved only as regular files")
                      .arg(path, kindOf(t.info.st_mode), kind);
        return t;
    }
    // rename() replaces the name it is given. Without following the link first, the link would
    // become a regular file and the file behind it would keep its old content.
    if (S_ISLNK(link.st_mode)) {
        char *real = ::realpath(name.constData(), nullptr);
        if (!real) {
            t.error = QStringLiteral("cannot follow %1: %2").arg(path, systemError(errno));
            return t;
        }
        t.realPath = QFile::decodeName(real);
        // realpath() allocated this buffer itself, having been given a null one.
        std::free(real);
    }
    // As the mode shows it, for root too: root could replace anything, but a file made
    // read-only is kept so on purpose.
    const bool writable = ::geteuid() == 0
        ? (t.info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0
        : ::faccessat(AT_FDCWD, encoded(t.realPath).constData(), W_OK, AT_EACCESS) == 0;
    // force lifts this refusal alone; the earlier ones return before it is looked at. The mode is
    // shown in four octal digits without the file type: 0100444 reads "0444".
    if (!writable && !force)
        t.error = QStringLiteral("%1 is not writable (mode %2); give --force to replace it")
                      .arg(path)
                      .arg(t.info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return t;
}

Replacement::Replacement(SystemCalls &calls) : m_calls(calls)
{ }

Replacement::~Replacement()
{
    // Without a finished commit() this removes the temporary file; after a successful one nothing
    // is left to remove.
    discard();
}

void Replacement::forget(QString &path)
{
    if (!path.isEmpty())
        m_calls.unlink(encoded(path).constData());
    path.clear();
}

void Replacement::discard()
{
    if (m_fd >= 0)
        m_calls.close(m_fd);
    m_fd = -1;
    forget(m_tempPath);
    forget(m_keptPath);
}

// The code comes by value, since the calls in discard() may change errno. Returning false lets a
// failed step end in "return fail(...)".
bool Replacement::fail(const QString &step, int code, QString &error)
{
    error = QStringLiteral("%1: %2").arg(step, systemError(code));
    discard();
    return false;
}

bool Replacement::begin(const Target &target, QString &error)
{
    // Drops what an earlier begin() left open, so its temporary file is not orphaned.
    discard();
    m_target = target;
    const QFileInfo real(target.realPath);
    // In the target's own folder, because rename() cannot cross file systems: /data/a.txt gives
    // the pattern /data/.a.txt.XXXXXX.
    QByteArray name
        = encoded(real.path() + QStringLiteral("/.") + real.fileName() + QStringLiteral(".XXXXXX"));
    m_fd = m_calls.makeTemporary(name);
    if (m_fd < 0) {
        error = QStringLiteral("cannot make a file in %1: %2").arg(real.path(), systemError(errno));
        return false;
    }
    m_tempPath = QFile::decodeName(name);
    // mkostemp() creates the file with mode 0600, so the wanted one is set here. A new file under
    // umask 022 gets 0666 & ~022 = 0644.
    const mode_t mode = target.exists ? (target.info.st_mode & 07777) : (0666 & ~currentUmask());
    if (::fchmod(m_fd, mode) != 0) {
        error = QStringLiteral("cannot set the mode of %1: %2").arg(m_tempPath, systemError(errno));
        discard();
        return false;
    }
    // The owner where this user may set it, else at least the group.
    if (target.exists && (target.info.st_uid != ::geteuid() || target.info.st_gid != ::getegid())
        && ::fchown(m_fd, target.info.st_uid, target.info.st_gid) != 0
        && ::fchown(m_fd, uid_t(-1), target.info.st_gid) != 0) {
        // Not this user's to give: the new file is this user's, as any new file would be.
    }
    return true;
}

bool Replacement::commit(const QByteArray &bytes, QString &error)
{
    // Needs a begin() before each commit(): the descriptor is given up below whether the save
    // succeeds or fails.
    if (m_fd < 0) {
        error = QStringLiteral("nothing to commit");
        return false;
    }
    qint64 done = 0;
    // write() may take only part: of 10 bytes it takes 6, and the next round offers the 4 from
    // offset 6. A result of 0 is reported as a full disk, as retrying could loop forever.
    while (done < bytes.size()) {
        const ssize_t n
            = m_calls.write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(QStringLiteral("cannot write"), n < 0 ? errno : ENOSPC, error);
        done += n;
    }
    // The content must be on disk before the rename, or a crash could leave the name on a file
    // without its data.
    if (m_calls.fsync(m_fd) != 0)
        return fail(QStringLiteral("cannot sync"), errno, error);
    const int fd = m_fd;
    // Cleared before closing: Linux frees the descriptor even when close() reports an error, and
    // discard() would otherwise close a number that may already belong to another file.
    m_fd = -1;
    if (m_calls.close(fd) != 0)
        return fail(QStringLiteral("cannot close"), errno, error);
    const QByteArray real = encoded(m_target.realPath);
    // A second name for the old file, so that it can come back should the folder fail to
    // sync; a file system without hard links goes without.
    if (m_target.exists) {
        const QString kept = m_tempPath + QStringLiteral(".old");
        if (m_calls.link(real.constData(), encoded(kept).constData()) == 0)
            m_keptPath = kept;
    }
    // Until this succeeds the old file is untouched under its name, so a failure only has to
    // remove the temporary names.
    if (m_calls.rename(encoded(m_tempPath).constData(), real.constData()) != 0)
        return fail(QStringLiteral("cannot rename"), errno, error);
    // This name is gone after the rename; cleared so that discard() does not try to unlink it.
    m_tempPath.clear();
    // The rename itself on disk.
    const int folder = m_calls.openFolder(encoded(QFileInfo(m_target.realPath).path()).constData());
    if (folder < 0 || m_calls.fsync(folder) != 0) {
        // Saved before close() can overwrite it.
        const int code = errno;
        if (folder >= 0)
            m_calls.close(folder);
        // The rename is undone where possible: a new file is removed, a replaced one comes back
        // from its second name. With no second name, or if renaming back fails, the new content
        // stays; then m_landed is true although the result is false.
        if (!m_target.exists) {
            m_calls.unlink(real.constData());
            error = QStringLiteral("cannot sync its folder: %1").arg(systemError(code));
        } else if (!m_keptPath.isEmpty()
                   && m_calls.rename(encoded(m_keptPath).constData(), real.constData()) == 0) {
            m_keptPath.clear();
            error = QStringLiteral("cannot sync its folder: %1").arg(systemError(code));
        } else {
            m_landed = true;
            error = QStringLiteral("saved, but its folder could not be synced: %1")
                        .arg(systemError(code));
        }
        discard();
        return false;
    }
    m_calls.close(folder);
    // The old content is given up only here, once the folder is synced.
    forget(m_keptPath);
    m_landed = true;
    return true;
}

} // namespace FileReplace

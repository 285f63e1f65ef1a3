#pragma once

// A file the user names replaced whole or not at all: checked before any work, written to
// a temporary beside it, synced, renamed over it, and the folder synced. Anything but a
// regular file or a new name is refused; a file whose mode denies writing needs `force`.
// The replacement keeps the old file's mode and, where this user may set it, its owner.

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

namespace FileReplace {

// The system calls a replacement makes, one object so that a test can fail any of them.
class SystemCalls
{
public:
    virtual ~SystemCalls() = default;
    // mkostemp: `pattern` ends in XXXXXX and becomes the name made.
    virtual int makeTemporary(QByteArray &pattern);
    virtual ssize_t write(int fd, const char *data, size_t size);
    virtual int fsync(int fd);
    virtual int close(int fd);
    virtual int link(const char *from, const char *to);
    virtual int rename(const char *from, const char *to);
    virtual int unlink(const char *path);
    virtual int openFolder(const char *path);
};

// The calls as the system makes them.
SystemCalls &systemCalls();

// What the checks found, before anything is written.
struct Target
{
    QString path; // as given
    QString realPath; // after following links; where the new file goes
    bool exists = false;
    struct stat info
    {
    }; // of the file replaced
    QString error; // not empty: refused
};

// `kind`: what is saved, in the plural ("config files"), for the refusal's words.
Target check(const QString &path, bool force, const QString &kind);

class Replacement
{
public:
    explicit Replacement(SystemCalls &calls = systemCalls());
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;
    ~Replacement(); // removes a temporary that was not committed

    // Makes the temporary in the target's folder; false with `error` set.
    bool begin(const Target &target, QString &error);
    // Writes, syncs and renames; false with `error` set, the temporary gone and the old
    // file (or no file) where it was, unless landed() says the new one stands there already.
    bool commit(const QByteArray &bytes, QString &error);
    void discard();
    // The new file is at the target's path, even if a failure after the rename was said.
    bool landed() const { return m_landed; }

private:
    bool fail(const QString &step, int code, QString &error);
    void forget(QString &path);

    SystemCalls &m_calls;
    Target m_target;
    QString m_tempPath;
    QString m_keptPath; // a second name of the old file while the new one lands
    int m_fd = -1;
    bool m_landed = false;
};

} // namespace FileReplace

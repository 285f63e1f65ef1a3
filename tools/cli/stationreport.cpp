/*
 * Keeps the station's report file: tests that it may be written, repairs its end, counts the lines
 * per board and appends new ones. check() comes first and leaves the path and, if the file exists,
 * an open descriptor; open() goes on from there, creating the file if needed, cutting back an
 * unfinished line and counting the rest. follow() repeats both when the name leads to another
 * file. The descriptor is shared by all of these, and -1 means that nothing is open.
 */
#include "tools/cli/stationreport.h"

#include "link/process/jsonkeys.h"
#include "link/process/systemerror.h"
#include "record/reporttally.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Cli {

namespace {

// Where the last line ends: the size up to and with the last newline, read backwards in
// small pieces so that a long file costs no memory.
off_t wholeLinesEnd(int fd, off_t size, bool *ok)
{
    // Take a size of 10000: the first piece covers 5904 to 9999. A newline at offset 5999 is found
    // at i = 95 and gives 6000, the size that keeps it.
    char chunk[4096];
    off_t end = size;
    *ok = true;
    while (end > 0) {
        const off_t start = end > off_t(sizeof chunk) ? end - off_t(sizeof chunk) : 0;
        const ssize_t n = ::pread(fd, chunk, size_t(end - start), start);
        // A short read counts as a failure, since the bytes that did not arrive might hold the
        // newline.
        if (n != end - start) {
            *ok = false;
            return size;
        }
        for (ssize_t i = n - 1; i >= 0; --i) {
            if (chunk[i] == '\n')
                return start + i + 1;
        }
        end = start;
    }
    // No newline anywhere: not one line is whole, and the caller cuts the file to nothing.
    return 0;
}

// The number of the first line that is no record of a report (a JSON object with a
// verdict), 0 when every line is one, -1 when the file cannot be read. What follows the
// last newline is the start of a line a kill cut short, or nothing.
qint64 firstForeignLine(int fd)
{
    QFile file;
    // DontCloseHandle leaves the descriptor to the caller, who goes on using it after this QFile
    // is gone. Reading starts at the descriptor's current position, which is the beginning just
    // after ::open().
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return -1;
    qint64 number = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (line.isEmpty() && file.error() != QFileDevice::NoError)
            return -1;
        ++number;
        // An unfinished last line cannot be parsed, so its first character decides: with '{' it
        // passes as a record cut short, otherwise the file counts as foreign.
        if (!line.endsWith('\n'))
            return line.startsWith('{') ? 0 : number;
        // A key given twice is no record either (and Qt's parser would leak the value it
        // drops).
        if (JsonKeys::firstRepeated(line))
            return number;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        // An empty line in the middle fails here too, as it parses to no object.
        if (!doc.isObject() || !doc.object().value(QStringLiteral("verdict")).isString())
            return number;
    }
    return 0;
}

} // namespace

StationReport::~StationReport()
{
    close();
}

// Whatever was open before is closed first, so after a false nothing is open.
bool StationReport::check(const QString &path, QString *error)
{
    close();
    m_path = path;
    const QByteArray name = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::stat(name.constData(), &st) != 0) {
        // Saved at once, because the folder lookup below makes system calls of its own that may
        // change errno.
        const int e = errno;
        // None yet: the folder it goes in must take it.
        const QFileInfo folder(QFileInfo(path).absolutePath());
        if (e != ENOENT || !folder.isDir()) {
            *error = QStringLiteral("cannot write the report %1: %2").arg(path, systemError(e));
            return false;
        }
        // Making a file in a folder takes both the right to write to it and the right to enter it.
        if (::access(QFile::encodeName(folder.filePath()).constData(), W_OK | X_OK) != 0) {
            *error = QStringLiteral("cannot write the report %1: %2").arg(path, systemError(errno));
            return false;
        }
        // True with no descriptor: open() sees m_fd below 0 and creates the file.
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = QStringLiteral("report %1 is not a regular file").arg(path);
        return false;
    }
    // Opened for writing already, so a missing permission shows now and not at the first board.
    // O_APPEND puts each write at the end, wherever reading has left the position.
    const int fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("cannot write the report %1: %2").arg(path, systemError(errno));
        return false;
    }
    // Between the check and the open, a FIFO or a device may have taken its place.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("report %1 is not a regular file").arg(path);
        return false;
    }
    const qint64 bad = firstForeignLine(fd);
    if (bad != 0) {
        ::close(fd);
        *error = bad < 0 ? QStringLiteral("cannot read the report %1").arg(path)
                         : QStringLiteral("%1 does not read as a station report (line %2 is no "
                                          "record of one); it is left as it is")
                               .arg(path)
                               .arg(bad);
        return false;
    }
    // Kept for open(), so the file whose lines were just read is the one written to, even if the
    // name changes hands in between.
    m_fd = fd;
    return true;
}

bool StationReport::open(QString *error, QString *note)
{
    const QByteArray name = QFile::encodeName(m_path);
    struct stat st
    {
    };
    if (m_fd < 0) {
        const int fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            *error
                = QStringLiteral("cannot write the report %1: %2").arg(m_path, systemError(errno));
            return false;
        }
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            *error = QStringLiteral("report %1 is not a regular file").arg(m_path);
            return false;
        }
        m_fd = fd;
    }
    // The order matters: once the end is cut back, only whole lines are left to count.
    return cutBack(error, note) && countAttempts(error);
}

bool StationReport::cutBack(QString *error, QString *note)
{
    struct stat st
    {
    };
    if (::fstat(m_fd, &st) != 0) {
        *error = QStringLiteral("cannot read the report %1: %2").arg(m_path, systemError(errno));
        close();
        return false;
    }
    // Device and inode tell which file is open; follow() compares them with what the name leads to
    // later.
    m_device = st.st_dev;
    m_inode = st.st_ino;
    bool ok = true;
    const off_t whole = wholeLinesEnd(m_fd, st.st_size, &ok);
    if (!ok) {
        *error = QStringLiteral("cannot read the report %1: %2").arg(m_path, systemError(errno));
        close();
        return false;
    }
    // With 1000 bytes and the last newline at offset 899, whole is 900 and 100 bytes go. Left in
    // place, they would run together with the next record and spoil that line as well.
    if (whole < st.st_size) {
        if (::ftruncate(m_fd, whole) != 0 || ::fsync(m_fd) != 0) {
            *error = QStringLiteral("cannot cut back the report %1: %2")
                         .arg(m_path, systemError(errno));
            close();
            return false;
        }
        *note = QStringLiteral("the report %1 ended in an incomplete line of %2 bytes, cut back")
                    .arg(m_path)
                    .arg(qint64(st.st_size - whole));
    }
    return true;
}

// Attempts are counted as the report tally counts them, from the lines already there.
bool StationReport::countAttempts(QString *error)
{
    // The counts belong to the open file: after a change of file they start again from its lines
    // alone.
    m_lines.clear();
    QFile file;
    // Back to the beginning, since check() may have read this same descriptor to its end.
    if (::lseek(m_fd, 0, SEEK_SET) != 0
        || !file.open(m_fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        *error = QStringLiteral("cannot read the report %1: %2").arg(m_path, systemError(errno));
        close();
        return false;
    }
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.isEmpty() && file.error() != QFileDevice::NoError) {
            *error
                = QStringLiteral("cannot read the report %1: %2").arg(m_path, file.errorString());
            close();
            return false;
        }
        // Taken off so that countLine() gets the same form here as from append().
        if (line.endsWith('\n'))
            line.chop(1);
        countLine(line);
    }
    return true;
}

void StationReport::countLine(const QByteArray &line)
{
    Record::ReportLine read;
    // A line without a board is left out, matching attemptFor(), which answers 1 for an empty
    // name. The separator keeps pairs apart: station "A1" with board "2" and station "A" with
    // board "12" would otherwise share a key.
    if (Record::readReportLine(line, read).isEmpty() && !read.board.isEmpty())
        ++m_lines[read.station + QLatin1Char('\x1f') + read.board];
}

// To be called before attemptFor() and append(), so that both work on the file the name gives now.
// After a failure nothing is open, and the next call tries again from the start.
bool StationReport::follow(QString *error, QString *note)
{
    struct stat st
    {
    };
    if (m_fd >= 0 && ::stat(QFile::encodeName(m_path).constData(), &st) == 0
        && st.st_dev == m_device && st.st_ino == m_inode)
        return true;
    // A copy, because check() takes a reference and assigns to m_path.
    const QString path = m_path;
    return check(path, error) && open(error, note);
}

int StationReport::attemptFor(const QString &station, const QString &board) const
{
    if (board.isEmpty())
        return 1;
    // Two lines already there make this attempt 3; a board not seen yet gets 0 from the hash and
    // so attempt 1.
    return 1 + m_lines.value(station + QLatin1Char('\x1f') + board);
}

bool StationReport::append(const QJsonObject &record, QString *error)
{
    if (m_fd < 0) {
        *error = QStringLiteral("the report %1 is not open").arg(m_path);
        return false;
    }
    // Compact JSON escapes line breaks inside strings, so the added newline is the only one and a
    // record stays one line.
    QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    qint64 done = 0;
    while (done < line.size()) {
        // A write may take only part of the line; done marks where the next one goes on.
        const ssize_t n = ::write(m_fd, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so it is reported as a full disk.
            const int e = n < 0 ? errno : ENOSPC;
            // What was written of the line goes, so the next run finds whole lines.
            struct stat st
            {
            };
            // If 40 bytes of the line went out and the file is now 940 long, it is cut to 900,
            // where it ended before.
            if (done > 0 && ::fstat(m_fd, &st) == 0 && ::ftruncate(m_fd, st.st_size - done) != 0)
                done = 0; // the next opening cuts it back
            *error = QStringLiteral("cannot write the report %1: %2").arg(m_path, systemError(e));
            return false;
        }
        done += n;
    }
    if (::fsync(m_fd) != 0) {
        *error = QStringLiteral("cannot write the report %1 to disk: %2")
                     .arg(m_path, systemError(errno));
        return false;
    }
    // The line is counted only after fsync() has succeeded, so a failed append does not raise the
    // attempt number.
    line.chop(1);
    countLine(line);
    return true;
}

void StationReport::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Makes a second close() do nothing. The path stays, and follow() can open the file again from
    // it.
    m_fd = -1;
}

} // namespace Cli

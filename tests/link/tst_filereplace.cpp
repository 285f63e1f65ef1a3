// A file replaced whole or not at all: the checks before any work, and each system call of
// the replacement failed in turn, through the calls the replacement is given, so that the
// failures come alike for root and for an ordinary user.

#include "harness/testfiles.h"
#include "link/process/filereplace.h"

#include <QTest>

#include <cerrno>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The real calls, each recorded by name; those named in `failing` fail once with `error`
// instead. The folder's fsync is told from the file's by the descriptor it is given.
class RecordedCalls : public FileReplace::SystemCalls
{
public:
    QStringList failing;
    int error = EIO;
    QStringList record;

    int makeTemporary(QByteArray &pattern) override
    {
        return step("make temporary") ? SystemCalls::makeTemporary(pattern) : -1;
    }
    ssize_t write(int fd, const char *data, size_t size) override
    {
        // A short write first, as a slow disk gives them: the rest must follow.
        return step("write") ? SystemCalls::write(fd, data, std::min<size_t>(size, 7)) : -1;
    }
    int fsync(int fd) override
    {
        return step(fd == m_folder ? "fsync folder" : "fsync") ? SystemCalls::fsync(fd) : -1;
    }
    int close(int fd) override
    {
        return step(fd == m_folder ? "close folder" : "close") ? SystemCalls::close(fd) : -1;
    }
    int link(const char *from, const char *to) override
    {
        return step("link") ? SystemCalls::link(from, to) : -1;
    }
    int rename(const char *from, const char *to) override
    {
        return step("rename") ? SystemCalls::rename(from, to) : -1;
    }
    int unlink(const char *path) override
    {
        return step("unlink") ? SystemCalls::unlink(path) : -1;
    }
    int openFolder(const char *path) override
    {
        if (!step("open folder"))
            return -1;
        m_folder = SystemCalls::openFolder(path);
        return m_folder;
    }

private:
    bool step(const QString &name)
    {
        if (record.isEmpty() || record.last() != name)
            record << name;
        if (!failing.removeOne(name))
            return true; // once: the clean-up after a failure runs as it would
        errno = error;
        return false;
    }
    int m_folder = -1;
};

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode;
}

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}

} // namespace

class tst_FileReplace : public QObject
{
    Q_OBJECT

private slots:
    void refusesWhatIsNoFile_data();
    void refusesWhatIsNoFile();
    void replacesThroughLinkKeepingMode();
    void failingStepKeepsOldFile_data();
    void failingStepKeepsOldFile();
    void syncsBeforeRename();
};

void tst_FileReplace::refusesWhatIsNoFile_data()
{
    QTest::addColumn<QString>("kind"); // what stands at the path
    QTest::addColumn<bool>("force");
    QTest::addColumn<QString>("message"); // empty: accepted

    QTest::newRow("new name") << "none" << false << QString();
    QTest::newRow("regular file") << "file" << false << QString();
    QTest::newRow("FIFO") << "fifo" << true << "target is a FIFO; pictures are saved only";
    QTest::newRow("folder") << "folder" << true << "target is a folder";
    QTest::newRow("socket") << "socket" << true << "target is a socket";
    QTest::newRow("device") << "device" << true << "/dev/null is a character device";
    QTest::newRow("link to a device") << "link-device" << true << "target is a character device";
    QTest::newRow("link to a FIFO") << "link-fifo" << false << "target is a FIFO";
    QTest::newRow("link to nothing") << "dangling" << false << "target is a link to nothing";
    QTest::newRow("read-only file")
        << "read-only" << false << "target is not writable (mode 0444); give --force";
    QTest::newRow("read-only file, forced") << "read-only" << true << QString();
    QTest::newRow("in a missing folder") << "missing-folder" << false << QString();
}

// Nothing at the path is touched by the check, refused or not.
void tst_FileReplace::refusesWhatIsNoFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, force);
    QFETCH(QString, message);

    QTemporaryDir dir;
    const QString path = dir.filePath("target");
    const QByteArray name = QFile::encodeName(path);
    if (kind == "file" || kind == "read-only")
        writeTestFile(dir, "target", "old\n");
    if (kind == "read-only")
        QCOMPARE(::chmod(name.constData(), 0444), 0);
    if (kind == "fifo")
        QCOMPARE(::mkfifo(name.constData(), 0644), 0);
    if (kind == "link-fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0644), 0);
        QVERIFY(QFile::link(dir.filePath("fifo"), path));
    }
    if (kind == "folder")
        QVERIFY(QDir().mkdir(path));
    if (kind == "link-device")
        QVERIFY(QFile::link("/dev/null", path));
    if (kind == "dangling")
        QVERIFY(QFile::link(dir.filePath("nothing"), path));
    if (kind == "socket") {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, name.constData(), sizeof address.sun_path);
        QCOMPARE(::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(s);
    }
    const QString checked = kind == "missing-folder" ? dir.filePath("no/such/target")
        : kind == "device"                           ? QString("/dev/null")
                                                     : path;
    const QStringList before = entries(dir.path());
    const mode_t typeBefore = modeOf(path);

    const FileReplace::Target t = FileReplace::check(checked, force, "pictures");
    if (message.isEmpty())
        QVERIFY2(t.error.isEmpty(), qPrintable(t.error));
    else
        QVERIFY2(t.error.contains(message), qPrintable(t.error));
    QCOMPARE(t.exists, kind != "none" && kind != "missing-folder" && kind != "dangling");
    QCOMPARE(entries(dir.path()), before);
    QCOMPARE(modeOf(path), typeBefore);
    if (kind == "read-only")
        QCOMPARE(bytesOf(path), QByteArray("old\n"));
}

// A link to a regular file: the file it names is replaced, the link stays; the mode stays.
void tst_FileReplace::replacesThroughLinkKeepingMode()
{
    QTemporaryDir dir;
    const QString real = writeTestFile(dir, "real/picture.svg", "old\n");
    QCOMPARE(::chmod(QFile::encodeName(real).constData(), 0604), 0);
    const QString link = dir.filePath("current.svg");
    QVERIFY(QFile::link(real, link));

    const FileReplace::Target t = FileReplace::check(link, false, "pictures");
    QVERIFY2(t.error.isEmpty(), qPrintable(t.error));
    QCOMPARE(t.realPath, real);
    FileReplace::Replacement replacement;
    QString error;
    QVERIFY2(replacement.begin(t, error), qPrintable(error));
    QVERIFY2(replacement.commit("new\n", error), qPrintable(error));
    QCOMPARE(bytesOf(real), QByteArray("new\n"));
    QVERIFY(S_ISLNK(modeOf(link)));
    QCOMPARE(int(modeOf(real) & 07777), 0604);
    QCOMPARE(entries(dir.filePath("real")), QStringList {"picture.svg"});
}

void tst_FileReplace::failingStepKeepsOldFile_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("exists"); // an old file to keep, or a new name
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("replaced"); // the new bytes stand all the same

    for (const bool exists : {true, false}) {
        const char *what = exists ? "old file" : "new name";
        const auto row = [&](const char *step, const QString &message) {
            QTest::addRow("%s, %s", step, what) << QString(step) << exists << message << false;
        };
        row("make temporary", "cannot make a file in");
        row("write", "cannot write: Input/output error");
        row("fsync", "cannot sync: Input/output error");
        row("close", "cannot close: Input/output error");
        row("rename", "cannot rename: Input/output error");
        row("open folder", "cannot sync its folder: Input/output error");
        row("fsync folder", "cannot sync its folder: Input/output error");
    }
    // Without a second name for the old file it cannot come back: that is said.
    QTest::newRow("link and fsync folder")
        << "link+fsync folder" << true << "saved, but its folder could not be synced" << true;
    // Without it, but with the folder synced, the replacement is whole.
    QTest::newRow("link alone") << "link" << true << QString() << true;
}

// Each failure returns false with the system's reason, leaves the old file (or no file) as
// it was, and no temporary.
void tst_FileReplace::failingStepKeepsOldFile()
{
    QFETCH(QString, step);
    QFETCH(bool, exists);
    QFETCH(QString, message);
    QFETCH(bool, replaced);

    QTemporaryDir dir;
    const QString path = dir.filePath("picture.png");
    if (exists) {
        writeTestFile(dir, "picture.png", "the old picture\n");
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    }
    RecordedCalls calls;
    calls.failing = step.split('+');
    const FileReplace::Target t = FileReplace::check(path, false, "pictures");
    QVERIFY2(t.error.isEmpty(), qPrintable(t.error));
    QString error;
    {
        FileReplace::Replacement replacement(calls);
        const bool ok
            = replacement.begin(t, error) && replacement.commit(QByteArray(100, 'n'), error);
        QCOMPARE(ok, message.isEmpty());
        // What a caller tells its user: whether the new file stands at the path.
        QCOMPARE(replacement.landed(), replaced || (!exists && ok));
    }
    QVERIFY2(error.contains(message), qPrintable(error));
    QVERIFY2(calls.failing.isEmpty(), "every planned failure came");
    if (exists) {
        QCOMPARE(bytesOf(path), replaced ? QByteArray(100, 'n') : "the old picture\n");
        QCOMPARE(int(modeOf(path) & 07777), 0640);
        QCOMPARE(entries(dir.path()), QStringList {"picture.png"});
    } else {
        QCOMPARE(entries(dir.path()), QStringList());
    }
}

// The bytes are on disk before the name changes, and the name change before success.
void tst_FileReplace::syncsBeforeRename()
{
    QTemporaryDir dir;
    const QString path = writeTestFile(dir, "picture.pdf", "old\n");
    RecordedCalls calls;
    const FileReplace::Target t = FileReplace::check(path, false, "pictures");
    FileReplace::Replacement replacement(calls);
    QString error;
    QVERIFY(replacement.begin(t, error));
    QVERIFY2(replacement.commit("the new picture\n", error), qPrintable(error));
    QCOMPARE(calls.record,
             QStringList({"make temporary", "write", "fsync", "close", "link", "rename",
                          "open folder", "fsync folder", "close folder", "unlink"}));
    QCOMPARE(bytesOf(path), QByteArray("the new picture\n"));
    QCOMPARE(entries(dir.path()), QStringList {"picture.pdf"});
}

QTEST_GUILESS_MAIN(tst_FileReplace)
#include "tst_filereplace.moc"

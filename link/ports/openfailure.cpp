/*
 * Turns a failed open into a reason and the reason into a sentence. Classification looks at the
 * file again after the failure, combines what it finds with the serial port's error, and fills in
 * just the details that belong to the chosen problem. The slower search for holders is a separate
 * step that acts on a busy result, and diagnoseOpenFailure() runs the two in that order.
 * describeOpenFailure() then works from the stored facts without asking the system again, so the
 * text shows the state at the time of classification.
 */
#include "link/ports/openfailure.h"

#include "link/ports/devicepath.h"
#include "link/ports/portsetup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <vector>

namespace {

// Nine permission bits are tested from owner to others against the letter at the same position, so
// a character device with mode 0660 reads "crw-rw----". Types other than character device and
// directory show as "-".
QString modeText(mode_t mode)
{
    QString text = S_ISCHR(mode) ? QStringLiteral("c")
        : S_ISDIR(mode)          ? QStringLiteral("d")
                                 : QStringLiteral("-");
    const mode_t bits[9]
        = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP, S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
    const char *letters = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        text += (mode & bits[i]) ? QLatin1Char(letters[i]) : QLatin1Char('-');
    return text;
}

// An id without an entry in the user database is shown as its number. The name is copied at once,
// because getpwuid() returns storage that a later call may overwrite.
QString userName(uid_t uid)
{
    const passwd *pw = ::getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

QString groupName(gid_t gid)
{
    const group *gr = ::getgrgid(gid);
    return gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(gid);
}

// Tells what this running process may do now, unlike groupListsUser(), which reads what a new
// login would get. The effective group is tested by itself because getgroups() need not include
// it.
bool processHasGroup(gid_t gid)
{
    if (::getegid() == gid)
        return true;
    // A size of 0 asks just for the number of groups. If the second call then fails or returns
    // another number, the list is not used and the answer is false.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(size_t(count > 0 ? count : 0));
    if (count > 0 && ::getgroups(count, groups.data()) == count) {
        for (gid_t g : groups) {
            if (g == gid)
                return true;
        }
    }
    return false;
}

// The group database, which a new login reads: a member there has the group next time.
bool groupListsUser(gid_t gid, uid_t uid)
{
    const passwd *pw = ::getpwuid(uid);
    if (!pw)
        return false;
    // The user's primary group comes from the user entry, as the group's member list usually does
    // not repeat it.
    if (pw->pw_gid == gid)
        return true;
    const group *gr = ::getgrgid(gid);
    if (!gr)
        return false;
    for (char **member = gr->gr_mem; member && *member; ++member) {
        if (qstrcmp(*member, pw->pw_name) == 0)
            return true;
    }
    return false;
}

QString permissionText(const OpenFailure &f, const QString &udevRule)
{
    const AccessFacts &a = f.access;
    QStringList text;
    // One arg() call with all five texts fills the places in a single pass, so a "%1" inside a
    // path would not be taken for a place.
    text << QStringLiteral(
                "permission denied: %1 is %2 %3:%4, and this user (%5) may not read and write it.")
                .arg(f.path, a.mode, a.owner, a.group, a.user);
    // The database has the user in the group but the process does not: the membership is newer
    // than the login, so logging in again is enough and no usermod is needed.
    if (a.groupMayUse && a.groupListsUser && !a.inGroup) {
        text << QStringLiteral("%1 has been added to the %2 group since logging in: log out and "
                               "in again to get its access.")
                    .arg(a.user, a.group);
    } else if (a.groupMayUse) {
        text << QStringLiteral("Members of the %1 group may open it: sudo usermod -aG %1 %2, then "
                               "log out and in again.")
                    .arg(a.group, a.user);
    } else {
        text << QStringLiteral("Only %1 may open it as it stands.").arg(a.owner);
    }
    if (a.udevRuleInstalled)
        text << QStringLiteral("The udev rule %1 (TAG+=\"uaccess\") is installed: it gives the "
                               "user logged in at this machine's seat access once the board is "
                               "unplugged and plugged in again; a remote login still needs the "
                               "dialout group.")
                    .arg(udevRule);
    else
        text << QStringLiteral("The udev rule %1 from the tessamo package (TAG+=\"uaccess\") is "
                               "not installed: with it, the user logged in at this machine's seat "
                               "may open the board without joining the dialout group (install "
                               "the package, then plug the board in again).")
                    .arg(udevRule);
    return text.join(QLatin1Char(' '));
}

QString busyText(const OpenFailure &f)
{
    if (f.holders.isEmpty())
        return QStringLiteral("busy: another program has it open, and this user cannot see "
                              "which (as root: fuser -v %1).")
            .arg(f.path);
    // Two holders read "held by A, and by B; close that program first."
    QStringList holders;
    for (const PortHolder &h : f.holders)
        holders << describeHolder(h);
    return QStringLiteral("busy: held by %1; close that program first.")
        .arg(holders.join(QStringLiteral(", and by ")));
}

// What kind of file that is no serial device `path` is, or empty for a terminal (and for
// a device that cannot be told). sysfs answers for most devices without opening them, since
// opening some (a watchdog, a modem line) does something; a pseudo-terminal, which sysfs
// does not list, is opened and asked.
QString nonTerminalKind(const struct stat &st, const QByteArray &path)
{
    if (S_ISREG(st.st_mode))
        return QStringLiteral("a regular file");
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("a directory");
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(st.st_mode))
        return QStringLiteral("a socket");
    if (S_ISBLK(st.st_mode))
        return QStringLiteral("a block device");
    if (!S_ISCHR(st.st_mode))
        return QStringLiteral("no device");
    // The link's last folder names the subsystem. For device 4:64 the path is
    // /sys/dev/char/4:64/subsystem, and a target ending in "tty" means a terminal, hence the empty
    // result.
    const QString subsystem = QFileInfo(QStringLiteral("/sys/dev/char/%1:%2/subsystem")
                                            .arg(major(st.st_rdev))
                                            .arg(minor(st.st_rdev)))
                                  .symLinkTarget();
    if (!subsystem.isEmpty())
        return QDir(subsystem).dirName() == QLatin1String("tty")
            ? QString()
            : QStringLiteral("a character device (%1), not a terminal")
                  .arg(QDir(subsystem).dirName());
    // O_NOCTTY keeps the terminal from becoming this process's controlling one, O_NONBLOCK keeps
    // the open from waiting for a carrier, and O_CLOEXEC keeps the descriptor out of programs
    // started meanwhile.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // A device that cannot be opened cannot be asked, so the caller reports the system's own text
    // instead of calling it no serial device.
    if (fd < 0)
        return QString();
    const bool terminal = ::isatty(fd);
    ::close(fd);
    return terminal ? QString() : QStringLiteral("a character device, not a terminal");
}

// Compares position by position, so the same processes in another order count as different.
bool sameHolders(const QList<PortHolder> &a, const QList<PortHolder> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].pid != b[i].pid || a[i].command != b[i].command)
            return false;
    }
    return true;
}

} // namespace

// The user and the udev rule are filled in before the file is looked at, so they hold even when
// stat() fails; the other facts then keep their defaults.
AccessFacts accessFacts(const QString &path, const QString &udevRule)
{
    AccessFacts a;
    a.user = userName(::geteuid());
    a.udevRuleInstalled = QFileInfo::exists(udevRule);
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return a;
    a.mode = modeText(st.st_mode);
    a.owner = userName(st.st_uid);
    a.group = groupName(st.st_gid);
    // Both bits are needed: with mode 0640 the group can read but not write, and joining it would
    // not help.
    a.groupMayUse = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
    a.inGroup = processHasGroup(st.st_gid);
    a.groupListsUser = groupListsUser(st.st_gid, ::geteuid());
    return a;
}

OpenFailure classifyOpenFailure(const QString &portName, QSerialPort::SerialPortError error,
                                const QString &systemText, const QString &udevRule)
{
    OpenFailure f;
    f.path = devicePath(portName);
    f.systemText = systemText;
    const QByteArray encoded = QFile::encodeName(f.path);
    struct stat st
    {
    };
    if (::stat(encoded.constData(), &st) != 0) {
        // EACCES from stat() concerns a folder on the way to the file, not the file's own mode.
        // Other errors count as a missing device.
        f.problem = errno == EACCES ? OpenProblem::PermissionDenied : OpenProblem::Missing;
    } else if (error == QSerialPort::PermissionError) {
        // Qt says "permission" for a refused access, a live lock file and another program's
        // exclusive hold alike: the file's mode tells the first apart.
        if (::access(encoded.constData(), R_OK | W_OK) != 0 && errno == EACCES) {
            f.problem = OpenProblem::PermissionDenied;
        } else {
            // The mode lets this user in, so the refusal came from a lock or an exclusive hold.
            // The lock file may name nobody; busyText() has a sentence for an empty list.
            f.problem = OpenProblem::Busy;
            f.holders = lockHolders(portName);
        }
    } else if (error == QSerialPort::DeviceNotFoundError) {
        f.problem = OpenProblem::Missing;
    } else {
        // For the remaining errors the file itself decides: a regular file gives NotSerial, while
        // a real terminal gives Other with the system's text.
        f.fileKind = nonTerminalKind(st, encoded);
        f.problem = f.fileKind.isEmpty() ? OpenProblem::Other : OpenProblem::NotSerial;
    }
    if (f.problem == OpenProblem::PermissionDenied)
        f.access = accessFacts(f.path, udevRule);
    return f;
}

OpenFailure busyFailure(const QString &portName)
{
    OpenFailure f;
    f.problem = OpenProblem::Busy;
    f.path = devicePath(portName);
    f.holders = lockHolders(portName);
    return f;
}

// The device did open, so its file and holders are not examined. The text names the refused
// settings and reaches the user through the Other sentence.
OpenFailure setupFailure(const QString &portName, const QString &systemText)
{
    OpenFailure f;
    f.problem = OpenProblem::Other;
    f.path = devicePath(portName);
    f.systemText = QStringLiteral("cannot set %1: %2").arg(PortSetup::settingsText(), systemText);
    return f;
}

// Replaces the list from the lock file instead of adding to it. Other problems are left alone, so
// it may be called on any failure.
void findHolders(OpenFailure &f)
{
    if (f.problem == OpenProblem::Busy)
        f.holders = portHolders(f.path);
}

OpenFailure diagnoseOpenFailure(const QString &portName, QSerialPort::SerialPortError error,
                                const QString &systemText, const QString &udevRule)
{
    OpenFailure f = classifyOpenFailure(portName, error, systemText, udevRule);
    findHolders(f);
    return f;
}

QString describeOpenFailure(const OpenFailure &f, const QString &udevRule)
{
    switch (f.problem) {
    case OpenProblem::PermissionDenied:
        return permissionText(f, udevRule);
    case OpenProblem::Busy:
        return busyText(f);
    case OpenProblem::NotSerial:
        return QStringLiteral("not a serial device: %1 is %2.").arg(f.path, f.fileKind);
    case OpenProblem::Missing:
        return QStringLiteral("no such device: %1 is not there (unplugged?).").arg(f.path);
    case OpenProblem::Other:
    case OpenProblem::None:
        break;
    }
    return QStringLiteral("the system says: %1.").arg(f.systemText);
}

// User, group database and udev rule are left out, so a change in those alone gives no new reason.
// Holders do count: compare two results from the same stage, since findHolders() may lengthen the
// list of one and make equal reasons look different.
bool sameReason(const OpenFailure &a, const OpenFailure &b)
{
    return a.problem == b.problem && a.path == b.path && a.systemText == b.systemText
        && a.fileKind == b.fileKind && sameHolders(a.holders, b.holders)
        && a.access.mode == b.access.mode && a.access.owner == b.access.owner
        && a.access.group == b.access.group && a.access.inGroup == b.access.inGroup;
}

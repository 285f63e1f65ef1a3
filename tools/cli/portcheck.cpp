#include "tools/cli/portcheck.h"

#include "tools/cli/options.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QStringList>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace Cli {

namespace {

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

bool processHasGroup(gid_t gid)
{
    if (::getegid() == gid)
        return true;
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
    text << QStringLiteral(
                "permission denied: %1 is %2 %3:%4, and this user (%5) may not read and write it.")
                .arg(f.path, a.mode, a.owner, a.group, a.user);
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
    QStringList holders;
    for (const PortHolder &h : f.holders)
        holders << describeHolder(h);
    return QStringLiteral("busy: held by %1; close that program first.")
        .arg(holders.join(QStringLiteral(", and by ")));
}

// A board the system lists as busy: its lock file names a live process, so an open would
// only be refused, and who holds it is all there is to say.
OpenFailure busyFailure(const QString &portName)
{
    OpenFailure f;
    f.problem = OpenProblem::Busy;
    f.path = devicePath(portName);
    f.holders = portHolders(portName);
    return f;
}

} // namespace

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
    a.groupMayUse = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
    a.inGroup = processHasGroup(st.st_gid);
    a.groupListsUser = groupListsUser(st.st_gid, ::geteuid());
    return a;
}

OpenFailure diagnoseOpenFailure(const QString &portName, const QString &systemText,
                                const QString &udevRule)
{
    OpenFailure f;
    f.path = devicePath(portName);
    f.systemText = systemText;
    const QByteArray encoded = QFile::encodeName(f.path);
    struct stat st
    {
    };
    if (::stat(encoded.constData(), &st) != 0) {
        f.problem = errno == EACCES ? OpenProblem::PermissionDenied : OpenProblem::Missing;
    } else if (::access(encoded.constData(), R_OK | W_OK) != 0 && errno == EACCES) {
        f.problem = OpenProblem::PermissionDenied;
    } else {
        f.holders = portHolders(portName);
        // The lock file or the exclusive open of another program; Qt reports both as
        // a permission error.
        const bool lockRefused = systemText.contains(QLatin1String("lock"), Qt::CaseInsensitive);
        f.problem = !f.holders.isEmpty() || lockRefused ? OpenProblem::Busy : OpenProblem::Other;
    }
    if (f.problem == OpenProblem::PermissionDenied)
        f.access = accessFacts(f.path, udevRule);
    return f;
}

QString describeOpenFailure(const OpenFailure &f, const QString &udevRule)
{
    switch (f.problem) {
    case OpenProblem::PermissionDenied:
        return permissionText(f, udevRule);
    case OpenProblem::Busy:
        return busyText(f);
    case OpenProblem::Missing:
        return QStringLiteral("no such device: %1 is not there (unplugged?).").arg(f.path);
    case OpenProblem::Other:
    case OpenProblem::None:
        break;
    }
    return QStringLiteral("the system says: %1.").arg(f.systemText);
}

bool tryOpen(const QString &portName, OpenFailure *failure, const QString &udevRule)
{
    QSerialPort port;
    port.setPortName(portName);
    if (port.open(QIODevice::ReadWrite)) {
        port.close();
        return true;
    }
    if (failure)
        *failure = diagnoseOpenFailure(portName, port.errorString(), udevRule);
    return false;
}

QList<PortReport> examinePorts(const QList<PortCandidate> &candidates, const QString &udevRule)
{
    QList<PortReport> reports;
    for (const PortCandidate &c : candidates) {
        PortReport r;
        r.candidate = c;
        r.board = isBoard(c);
        if (r.board && c.busy)
            r.failure = busyFailure(c.portName);
        else if (r.board)
            r.openable = tryOpen(c.portName, &r.failure, udevRule);
        reports << r;
    }
    return reports;
}

QList<PortCandidate> boardsOf(const QList<PortCandidate> &candidates)
{
    QList<PortCandidate> boards;
    for (const PortCandidate &c : candidates) {
        if (isBoard(c))
            boards << c;
    }
    return boards;
}

QString noBoardText()
{
    return QStringLiteral("no board found (USB %1:%2); tessamo-cli ports lists the serial ports")
        .arg(BoardVendorId, 4, 16, QLatin1Char('0'))
        .arg(BoardProductId, 4, 16, QLatin1Char('0'));
}

BoardChoice chooseBoard(const QList<PortCandidate> &candidates, bool offerAll)
{
    QStringList free;
    QStringList busy;
    for (const PortCandidate &c : boardsOf(candidates))
        (c.busy ? busy : free) << devicePath(c.portName);
    BoardChoice choice;
    if (free.size() == 1) {
        choice.port = free.first();
        return choice;
    }
    if (free.size() > 1) {
        choice.error
            = QStringLiteral("%1 boards found: %2; choose one with --port PATH%3")
                  .arg(free.size())
                  .arg(free.join(QStringLiteral(", ")),
                       offerAll ? QStringLiteral(" or take them all with --all") : QString());
        choice.exitCode = ExitUsage;
        return choice;
    }
    choice.exitCode = ExitLink;
    if (!busy.isEmpty()) {
        QStringList reasons;
        for (const QString &path : busy)
            reasons << QStringLiteral("%1 is %2").arg(path, describeOpenFailure(busyFailure(path)));
        choice.error = QStringLiteral("no free board: %1").arg(reasons.join(QLatin1Char(' ')));
        return choice;
    }
    choice.error = noBoardText();
    return choice;
}

} // namespace Cli

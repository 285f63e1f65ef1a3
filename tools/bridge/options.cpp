/*
 * Turns the command line and environment into a BridgeOptions, or into an error text, a help
 * request or a version request. One table, Options, drives both helpText and the parser, so an
 * option's spelling, help and handler sit in one row. parseOptions works in two stages: each
 * argument is first handed to its row's handler, then the settings are checked against each other,
 * because options may come in whatever order. Values that need such checks wait in Given, while
 * the rest go straight into the caller's BridgeOptions. Broker settings are filled in last, since
 * the client id and the topics depend on the cleaned bridge id.
 */
#include "tools/bridge/options.h"

#include "tools/bridge/boardid.h"
#include "tools/bridge/discovery.h"
#include "tools/bridge/metrics.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>

#include <cmath>

namespace Bridge {

namespace {

// What the options say before they are checked together.
struct Given
{
    // The caller's object, not owned. Handlers write into it at once, so after an error it may
    // hold part of the options.
    BridgeOptions *o;
    QString url, passwordFile, cafile, bridgeId;
    // Kept apart from the path so that an empty "--cafile=" still counts as given and fails when
    // the file is opened, instead of quietly meaning the system's certificates.
    bool haveCafile = false;
};

struct OptionRow
{
    const char *name; // "--mqtt"; a leading "-h, " names a short form too
    const char *value; // the value's name in the help, nullptr for a flag
    const char *help; // lines apart by '\n'
    // Takes the value (empty for a flag); false with `error` set when it is no good.
    bool (*take)(Given &, const QString &value, QString *error);
    // The default makes a row an ordinary option. With another value the parser returns before it
    // calls take.
    ParseResult ends = ParseResult::Run; // Help, Version: stop here with that
};

// Fills the take slot of the rows that end parsing, so that no row holds a null function pointer.
bool none(Given &, const QString &, QString *)
{
    return true;
}

// The order here is the order in the help. A handler that assigns lets the last use of a repeated
// option win; the ones marked repeatable add to a list. Handlers are captureless lambdas, as take
// is a plain function pointer: their state has to travel through Given.
const OptionRow Options[] = {
    {"--mqtt", "URL", "mqtt://HOST[:PORT] or mqtts://HOST[:PORT]",
     [](Given &g, const QString &v, QString *) {
         g.url = v;
         return true;
     }},
    {"--cafile", "FILE", "CA certificates for mqtts:// (default: the system's)",
     [](Given &g, const QString &v, QString *) {
         g.cafile = v;
         g.haveCafile = true;
         return true;
     }},
    {"--username", "NAME", "MQTT user name",
     [](Given &g, const QString &v, QString *) {
         g.o->mqtt.username = v;
         return true;
     }},
    {"--password-file", "FILE",
     "the MQTT password, first line of FILE\n(or TESSAMO_MQTT_PASSWORD; never on the command line)",
     [](Given &g, const QString &v, QString *) {
         g.passwordFile = v;
         return true;
     }},
    {"--topic-prefix", "PREFIX", "topics under PREFIX/ (default tessamo)",
     [](Given &g, const QString &v, QString *) {
         g.o->topicPrefix = v;
         return true;
     }},
    {"--homeassistant", nullptr, "publish Home Assistant discovery",
     [](Given &g, const QString &, QString *) {
         g.o->homeAssistant = true;
         return true;
     }},
    {"--homeassistant-prefix", "P", "discovery prefix (default homeassistant)",
     [](Given &g, const QString &v, QString *) {
         g.o->homeAssistantPrefix = v;
         return true;
     }},
    {"--metrics", "[ADDRESS:]PORT", "serve Prometheus metrics (loopback unless ADDRESS)",
     [](Given &g, const QString &v, QString *error) {
         if (!Metrics::validAddress(v)) {
             *error = QStringLiteral("--metrics takes [ADDRESS:]PORT, not \"%1\"").arg(v);
             return false;
         }
         // Asked after validAddress, so the text is already known to be well formed. Refusing it
         // here gives a usage error that names the cause, before an attempt to bind.
         if (Metrics::isIpv6(v) && !Metrics::servesIpv6()) {
             *error = QStringLiteral("--metrics %1: the metrics server (civetweb) on this "
                                     "system is built without IPv6; give an IPv4 address such "
                                     "as 127.0.0.1 or 0.0.0.0")
                          .arg(v);
             return false;
         }
         g.o->metrics = v;
         return true;
     }},
    {"--port", "PATH", "serve only this port (repeatable)",
     [](Given &g, const QString &v, QString *) {
         g.o->ports << v;
         return true;
     }},
    {"--exclude", "PATH", "leave this port alone (repeatable)",
     [](Given &g, const QString &v, QString *) {
         g.o->excludes << v;
         return true;
     }},
    {"--interval", "SECONDS", "status poll interval (default 5)",
     [](Given &g, const QString &v, QString *error) {
         bool ok = false;
         const double s = v.toDouble(&ok);
         if (!ok || !std::isfinite(s) || s < 0.2 || s > 86400) {
             *error
                 = QStringLiteral("--interval takes seconds from 0.2 to 86400, not \"%1\"").arg(v);
             return false;
         }
         // Rounded, not cut, so that a product just under a whole number does not lose a
         // millisecond: 2.5 gives 2500. The upper limit gives 86400000, which fits an int.
         g.o->intervalMs = int(std::lround(s * 1000));
         return true;
     }},
    {"--name", "ID=ALIAS", "publish board ID as ALIAS (repeatable)",
     [](Given &g, const QString &v, QString *error) {
         return addAlias(v, g.o->aliases, error);
     }},
    {"--bridge-id", "ID", "this bridge's id (default the host name)",
     [](Given &g, const QString &v, QString *) {
         g.bridgeId = v;
         return true;
     }},
    {"--max-spread-mv", "MV", "cell spread alarm threshold (default 100)",
     [](Given &g, const QString &v, QString *error) {
         bool ok = false;
         const int mv = v.toInt(&ok);
         // toInt takes whole numbers only, so "100.5" fails through ok and not through the range.
         if (!ok || mv < 1 || mv > 5000) {
             *error = QStringLiteral("--max-spread-mv takes 1 to 5000, not \"%1\"").arg(v);
             return false;
         }
         g.o->maxSpreadMv = mv;
         return true;
     }},
    {"--bank", "NAME=ID[,ID...]",
     "publish these boards, wired in parallel, as one\nbank too (repeatable)",
     [](Given &g, const QString &v, QString *error) {
         return addBank(v, g.o->banks, error);
     }},
    {"--station-report", "FILE",
     "publish each line of this station report\n(alone: no boards served, unless --port)",
     [](Given &g, const QString &v, QString *error) {
         // Refused because an empty stationReport is what parseOptions later reads as "no report
         // asked for".
         if (v.isEmpty()) {
             *error = QStringLiteral("--station-report wants a file name");
             return false;
         }
         g.o->stationReport = v;
         return true;
     }},
    {"--state-dir", "DIR",
     "where the report's progress is kept (default\n$STATE_DIRECTORY, else "
     "~/.local/state/tessamo-bridge)",
     [](Given &g, const QString &v, QString *error) {
         // Refused because an empty stateDir later means that the folder is to be worked out from
         // the environment.
         if (v.isEmpty()) {
             *error = QStringLiteral("--state-dir wants a folder");
             return false;
         }
         g.o->stateDir = v;
         return true;
     }},
    {"-h, --help", nullptr, "show this help", none, ParseResult::Help},
    {"--version", nullptr, "show the version", none, ParseResult::Version},
};

// Name and value together, with the two leading spaces, must stay shorter than this: leftJustified
// pads but does not cut, so a longer row would run into its help text.
constexpr int HelpColumn = 30;

// Matches a whole name, never an abbreviation. For the row "-h, --help", "--help" matches as the
// part after ", " and "-h" as the part before it; "--he" matches neither.
bool named(const OptionRow &row, const QString &arg)
{
    const QString names = QLatin1String(row.name);
    return names == arg || names.endsWith(QStringLiteral(", ") + arg)
        || names.startsWith(arg + QStringLiteral(", "));
}

} // namespace

QString helpText()
{
    QString text = QStringLiteral(
        "Usage: tessamo-bridge [OPTION]...\n"
        "Serves every attached battery module board to an MQTT broker (with Home Assistant\n"
        "discovery) and to Prometheus. While it runs it holds the ports it serves.\n"
        "\n");
    for (const OptionRow &row : Options) {
        QString left = QStringLiteral("  ") + QLatin1String(row.name);
        if (row.value)
            left += QLatin1Char(' ') + QLatin1String(row.value);
        // A '\n' in the help starts a further line, which is indented to the same column as the
        // first.
        const QStringList lines = QString::fromLatin1(row.help).split(QLatin1Char('\n'));
        text += left.leftJustified(HelpColumn) + lines.first() + QLatin1Char('\n');
        for (int i = 1; i < lines.size(); ++i)
            text += QString(HelpColumn, QLatin1Char(' ')) + lines[i] + QLatin1Char('\n');
    }
    text += QStringLiteral(
        "\n"
        "Exit status: 0 after SIGTERM or SIGINT, 1 if the metrics address cannot be bound\n"
        "or the state folder cannot be used, 2 for usage or settings errors.\n");
    return text;
}

// Every level between slashes needs at least one character: "home/cellar" passes, while "/home",
// "home/", "a//b" and the empty string fail. The set also keeps out + and #, the MQTT wildcards,
// which a topic to publish on must not contain.
bool validTopicPrefix(const QString &prefix)
{
    static const QRegularExpression re(QStringLiteral("^[a-zA-Z0-9_-]+(/[a-zA-Z0-9_-]+)*$"));
    return re.match(prefix).hasMatch();
}

// Writes to settings only after all checks have passed, so a refused URL leaves them as they were.
// The URL carries just scheme, host and port; whatever else it holds is an error and not ignored.
bool parseBrokerUrl(const QString &text, MqttSettings *settings, QString *error)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts"))
        || url.host().isEmpty()) {
        *error
            = QStringLiteral("--mqtt takes mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not \"%1\"")
                  .arg(url.toDisplayString(QUrl::RemovePassword));
        return false;
    }
    // The message does not quote the URL, which would repeat the credentials. A user name alone is
    // refused too.
    if (!url.userInfo().isEmpty()) {
        *error = QStringLiteral("--mqtt takes no user or password: use --username and "
                                "--password-file or TESSAMO_MQTT_PASSWORD");
        return false;
    }
    if (!url.path().isEmpty() && url.path() != QLatin1String("/")) {
        *error = QStringLiteral("--mqtt takes no path: \"%1\"").arg(url.path());
        return false;
    }
    if (url.hasQuery() || url.hasFragment()) {
        *error = QStringLiteral("--mqtt takes no query or fragment");
        return false;
    }
    settings->tls = scheme == QLatin1String("mqtts");
    settings->host = url.host();
    settings->port = url.port(settings->tls ? 8883 : 1883);
    return true;
}

namespace {

constexpr int MaxPasswordLine = 4096;

// With contents null it only tests that the file opens, as for the CA file, which is passed on by
// path. Otherwise it hands back the first line without its '\n'; an empty file gives an empty line
// and still succeeds.
bool readableFile(const QString &path, QByteArray *contents, QString *error, const char *what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the %1 %2: %3")
                     .arg(QLatin1String(what), path, file.errorString());
        return false;
    }
    if (contents) {
        // Only the first line counts: a device or a huge file is read no further than that.
        *contents = file.read(MaxPasswordLine + 1);
        // The one extra byte read tells a full line from one too long: 4096 bytes and then '\n'
        // pass, as do 4096 bytes at the end of the file, but 4097 bytes without a newline fail.
        const int newline = contents->indexOf('\n');
        if (newline >= 0)
            contents->truncate(newline);
        else if (contents->size() > MaxPasswordLine) {
            *error = QStringLiteral("the %1 %2 has no line of %3 bytes or less")
                         .arg(QLatin1String(what), path)
                         .arg(MaxPasswordLine);
            return false;
        }
    }
    return true;
}

} // namespace

// Expects args without the program name, as index 0 is parsed like the rest. It stops at the first
// problem, which makes order matter: --help ahead of an unknown option gives the help, behind it
// the error. `message` is set only with ParseResult::Error.
ParseResult parseOptions(const QStringList &args, const QProcessEnvironment &env, BridgeOptions *o,
                         QString *message)
{
    const auto fail = [message](const QString &text) {
        *message = text;
        return ParseResult::Error;
    };
    Given given {o, {}, {}, {}, {}};
    for (int i = 0; i < args.size(); ++i) {
        QString arg = args[i];
        QString value;
        bool inlineValue = false;
        // Split at the first '=', so a value may hold more of them: "--name=ID=ALIAS" gives the
        // option --name and the value "ID=ALIAS".
        if (arg.startsWith(QLatin1String("--")) && arg.contains(QLatin1Char('='))) {
            value = arg.mid(arg.indexOf(QLatin1Char('=')) + 1);
            arg = arg.left(arg.indexOf(QLatin1Char('=')));
            inlineValue = true;
        }
        // Comes after the split, so that "--password=..." is caught as well, and before the
        // lookup, which would call it merely unknown.
        if (arg == QLatin1String("--password") || arg == QLatin1String("-p")) {
            // Its value is not repeated: it would be the password itself.
            return fail(QStringLiteral("the password is not taken on the command line: use "
                                       "--password-file FILE or TESSAMO_MQTT_PASSWORD"));
        }
        const OptionRow *row = nullptr;
        for (const OptionRow &r : Options) {
            if (named(r, arg))
                row = &r;
        }
        if (!row)
            return fail(QStringLiteral("unknown option %1 (see --help)").arg(arg));
        // Leaves before the checks below, so --help and --version work without --mqtt or
        // --metrics.
        if (row->ends != ParseResult::Run)
            return row->ends;
        if (!row->value) {
            value.clear();
        } else if (!inlineValue) {
            if (i + 1 >= args.size())
                return fail(QStringLiteral("%1 needs a value").arg(arg));
            // Moving i on keeps the value from being parsed as an option of its own. It is taken
            // as it stands, even with a leading dash.
            value = args[++i];
        }
        QString error;
        if (!row->take(given, value, &error))
            return fail(error);
    }
    const QString &url = given.url, &passwordFile = given.passwordFile, &cafile = given.cafile,
                  &bridgeId = given.bridgeId;
    const bool haveCafile = given.haveCafile;

    if (url.isEmpty() && o->metrics.isEmpty())
        return fail(QStringLiteral("nothing to serve: give --mqtt, --metrics or both"));
    // Both prefixes are checked, whether or not discovery is switched on.
    for (const QString &prefix : {o->topicPrefix, o->homeAssistantPrefix}) {
        if (!validTopicPrefix(prefix))
            return fail(QStringLiteral("a topic prefix takes letters, digits, _, - and / (no "
                                       "leading, trailing or double /): \"%1\"")
                            .arg(prefix));
    }
    // The emptiness test is on what cleanId returns, not on the text given, because the client id
    // and the topics are built from the result.
    o->bridgeId = cleanId(bridgeId.isEmpty() ? QSysInfo::machineHostName() : bridgeId);
    if (o->bridgeId.isEmpty())
        return fail(QStringLiteral("--bridge-id is empty"));

    if (!url.isEmpty()) {
        o->useMqtt = true;
        QString error;
        if (!parseBrokerUrl(url, &o->mqtt, &error))
            return fail(error);
        if (haveCafile) {
            // Has to follow parseBrokerUrl, which is what sets tls.
            if (!o->mqtt.tls)
                return fail(QStringLiteral("--cafile is for mqtts:// only"));
            if (!readableFile(cafile, nullptr, &error, "CA file"))
                return fail(error);
            o->mqtt.caFile = cafile;
        }
        QByteArray password;
        bool havePassword = false;
        // The file wins over the environment variable, which is not looked at when a file is
        // named.
        if (!passwordFile.isEmpty()) {
            if (!readableFile(passwordFile, &password, &error, "password file"))
                return fail(error);
            const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::ReadOther
                | QFileDevice::WriteGroup | QFileDevice::WriteOther;
            // Only a warning: a file with mode 0640 is reported and still used, one with 0600
            // passes silently.
            if (QFile(passwordFile).permissions() & others)
                o->warnings << QStringLiteral("the password file %1 can be read or written by "
                                              "others: chmod 600 it, owned by this bridge's user")
                                   .arg(passwordFile);
            // A file with CRLF line ends leaves the '\r' behind when the line is cut at '\n', and
            // it would be sent as part of the password.
            if (password.endsWith('\r'))
                password.chop(1);
            havePassword = true;
        } else if (env.contains(QStringLiteral("TESSAMO_MQTT_PASSWORD"))) {
            password = env.value(QStringLiteral("TESSAMO_MQTT_PASSWORD")).toUtf8();
            // Being set is what counts, so even an empty variable is a password and needs a user
            // name.
            havePassword = true;
        }
        // MqttLink hands over credentials only when there is a user name, so without this check
        // the password would be dropped unnoticed.
        if (havePassword && o->mqtt.username.isEmpty())
            return fail(QStringLiteral("a password needs --username"));
        if (havePassword)
            o->mqtt.password = password;
        // Two bridges with the same id on one broker would get the same client id, and the broker
        // keeps only one of them connected. The instance topic set below lets MqttLink detect
        // that.
        o->mqtt.clientId = QStringLiteral("tessamo-bridge-") + o->bridgeId;
        const Topics topics {o->topicPrefix, o->bridgeId};
        o->mqtt.willTopic = topics.bridgeAvailability();
        o->mqtt.instanceTopic = topics.bridgeInstance();
    } else if (haveCafile || !passwordFile.isEmpty() || !o->mqtt.username.isEmpty()) {
        // Without a broker these would have no effect, so they are refused. The password variable
        // is not part of the test and may stay set for a bridge that serves only metrics.
        return fail(QStringLiteral("--cafile, --username and --password-file need --mqtt"));
    }
    if (!o->stationReport.isEmpty() && !o->useMqtt)
        return fail(QStringLiteral("--station-report needs --mqtt"));
    // Looked up only for a station report; otherwise the folder stays empty. STATE_DIRECTORY can
    // list several folders parted by colons, and the first is taken: "/var/lib/a:/var/lib/b" gives
    // "/var/lib/a".
    if (o->stateDir.isEmpty() && !o->stationReport.isEmpty()) {
        // systemd's StateDirectory= names it; by hand, the user's own state folder.
        o->stateDir = env.value(QStringLiteral("STATE_DIRECTORY")).split(QLatin1Char(':')).value(0);
        if (o->stateDir.isEmpty()) {
            const QString xdg = env.value(QStringLiteral("XDG_STATE_HOME"));
            const QString home = env.value(QStringLiteral("HOME"));
            if (xdg.isEmpty() && home.isEmpty())
                return fail(QStringLiteral("--station-report needs --state-dir here (no "
                                           "STATE_DIRECTORY, XDG_STATE_HOME or HOME)"));
            // The subfolder is added only to these shared locations: HOME=/home/user gives
            // /home/user/.local/state/tessamo-bridge. STATE_DIRECTORY and --state-dir are used as
            // they are.
            o->stateDir = (xdg.isEmpty() ? home + QStringLiteral("/.local/state") : xdg)
                + QStringLiteral("/tessamo-bridge");
        }
    }
    return ParseResult::Run;
}

} // namespace Bridge

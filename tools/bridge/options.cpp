#include "tools/bridge/options.h"

#include "tools/bridge/boardid.h"
#include "tools/bridge/metrics.h"

#include <QFile>
#include <QSysInfo>
#include <QUrl>

#include <cmath>

namespace Bridge {

QString helpText()
{
    return QStringLiteral(
        "Usage: tessamo-bridge [OPTION]...\n"
        "Serves every attached battery module board to an MQTT broker (with Home Assistant\n"
        "discovery) and to Prometheus. While it runs it holds the ports it serves.\n"
        "\n"
        "  --mqtt URL                  mqtt://HOST[:PORT] or mqtts://HOST[:PORT]\n"
        "  --cafile FILE               CA certificates for mqtts:// (default: the system's)\n"
        "  --username NAME             MQTT user name\n"
        "  --password-file FILE        the MQTT password, first line of FILE\n"
        "                              (or TESSAMO_MQTT_PASSWORD; never on the command line)\n"
        "  --topic-prefix PREFIX       topics under PREFIX/ (default tessamo)\n"
        "  --homeassistant             publish Home Assistant discovery\n"
        "  --homeassistant-prefix P    discovery prefix (default homeassistant)\n"
        "  --metrics [ADDRESS:]PORT    serve Prometheus metrics (loopback unless ADDRESS)\n"
        "  --port PATH                 serve only this port (repeatable)\n"
        "  --exclude PATH              leave this port alone (repeatable)\n"
        "  --interval SECONDS          status poll interval (default 5)\n"
        "  --name ID=ALIAS             publish board ID as ALIAS (repeatable)\n"
        "  --bridge-id ID              this bridge's id (default the host name)\n"
        "  --max-spread-mv MV          cell spread alarm threshold (default 100)\n"
        "  --bank NAME=ID[,ID...]      publish these boards, wired in parallel, as one\n"
        "                              bank too (repeatable)\n"
        "  -h, --help                  show this help\n"
        "  --version                   show the version\n"
        "\n"
        "Exit status: 0 after SIGTERM or SIGINT, 1 if the metrics address cannot be bound,\n"
        "2 for usage or settings errors.\n");
}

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

bool readableFile(const QString &path, QByteArray *contents, QString *error, const char *what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the %1 %2: %3")
                     .arg(QLatin1String(what), path, file.errorString());
        return false;
    }
    if (contents)
        *contents = file.readAll();
    return true;
}

} // namespace

ParseResult parseOptions(const QStringList &args, const QProcessEnvironment &env, BridgeOptions *o,
                         QString *message)
{
    const auto fail = [message](const QString &text) {
        *message = text;
        return ParseResult::Error;
    };
    QString url, passwordFile, cafile, bridgeId;
    bool haveCafile = false;
    for (int i = 0; i < args.size(); ++i) {
        QString arg = args[i];
        QString value;
        bool inlineValue = false;
        if (arg.startsWith(QLatin1String("--")) && arg.contains(QLatin1Char('='))) {
            value = arg.mid(arg.indexOf(QLatin1Char('=')) + 1);
            arg = arg.left(arg.indexOf(QLatin1Char('=')));
            inlineValue = true;
        }
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help"))
            return ParseResult::Help;
        if (arg == QLatin1String("--version"))
            return ParseResult::Version;
        if (arg == QLatin1String("--homeassistant")) {
            o->homeAssistant = true;
            continue;
        }
        if (arg == QLatin1String("--password") || arg == QLatin1String("-p")) {
            // Its value is not repeated: it would be the password itself.
            return fail(QStringLiteral("the password is not taken on the command line: use "
                                       "--password-file FILE or TESSAMO_MQTT_PASSWORD"));
        }
        static const QStringList valued {
            "--mqtt",          "--cafile",       "--username",
            "--password-file", "--topic-prefix", "--homeassistant-prefix",
            "--metrics",       "--port",         "--exclude",
            "--interval",      "--name",         "--bridge-id",
            "--max-spread-mv", "--bank"};
        if (!valued.contains(arg))
            return fail(QStringLiteral("unknown option %1 (see --help)").arg(arg));
        if (!inlineValue) {
            if (i + 1 >= args.size())
                return fail(QStringLiteral("%1 needs a value").arg(arg));
            value = args[++i];
        }
        if (arg == QLatin1String("--mqtt")) {
            url = value;
        } else if (arg == QLatin1String("--cafile")) {
            cafile = value;
            haveCafile = true;
        } else if (arg == QLatin1String("--username")) {
            o->mqtt.username = value;
        } else if (arg == QLatin1String("--password-file")) {
            passwordFile = value;
        } else if (arg == QLatin1String("--topic-prefix")) {
            o->topicPrefix = value;
        } else if (arg == QLatin1String("--homeassistant-prefix")) {
            o->homeAssistantPrefix = value;
        } else if (arg == QLatin1String("--metrics")) {
            if (!Metrics::validAddress(value))
                return fail(
                    QStringLiteral("--metrics takes [ADDRESS:]PORT, not \"%1\"").arg(value));
            o->metrics = value;
        } else if (arg == QLatin1String("--port")) {
            o->ports << value;
        } else if (arg == QLatin1String("--exclude")) {
            o->excludes << value;
        } else if (arg == QLatin1String("--interval")) {
            bool ok = false;
            const double s = value.toDouble(&ok);
            if (!ok || !std::isfinite(s) || s < 0.2 || s > 86400)
                return fail(QStringLiteral("--interval takes seconds from 0.2 to 86400, not \"%1\"")
                                .arg(value));
            o->intervalMs = int(std::lround(s * 1000));
        } else if (arg == QLatin1String("--name")) {
            QString error;
            if (!addAlias(value, o->aliases, &error))
                return fail(error);
        } else if (arg == QLatin1String("--bridge-id")) {
            bridgeId = value;
        } else if (arg == QLatin1String("--max-spread-mv")) {
            bool ok = false;
            const int mv = value.toInt(&ok);
            if (!ok || mv < 1 || mv > 5000)
                return fail(
                    QStringLiteral("--max-spread-mv takes 1 to 5000, not \"%1\"").arg(value));
            o->maxSpreadMv = mv;
        } else if (arg == QLatin1String("--bank")) {
            QString error;
            if (!addBank(value, o->banks, &error))
                return fail(error);
        }
    }

    if (url.isEmpty() && o->metrics.isEmpty())
        return fail(QStringLiteral("nothing to serve: give --mqtt, --metrics or both"));
    for (const QString &prefix : {o->topicPrefix, o->homeAssistantPrefix}) {
        if (prefix.isEmpty() || prefix.contains(QLatin1Char('+'))
            || prefix.contains(QLatin1Char('#')) || prefix.startsWith(QLatin1Char('/'))
            || prefix.endsWith(QLatin1Char('/')))
            return fail(
                QStringLiteral("a topic prefix takes no +, # or leading or trailing /: \"%1\"")
                    .arg(prefix));
    }
    o->bridgeId = cleanId(bridgeId.isEmpty() ? QSysInfo::machineHostName() : bridgeId);
    if (o->bridgeId.isEmpty())
        return fail(QStringLiteral("--bridge-id is empty"));

    if (!url.isEmpty()) {
        o->useMqtt = true;
        QString error;
        if (!parseBrokerUrl(url, &o->mqtt, &error))
            return fail(error);
        if (haveCafile) {
            if (!o->mqtt.tls)
                return fail(QStringLiteral("--cafile is for mqtts:// only"));
            if (!readableFile(cafile, nullptr, &error, "CA file"))
                return fail(error);
            o->mqtt.caFile = cafile;
        }
        QByteArray password;
        bool havePassword = false;
        if (!passwordFile.isEmpty()) {
            if (!readableFile(passwordFile, &password, &error, "password file"))
                return fail(error);
            const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::ReadOther
                | QFileDevice::WriteGroup | QFileDevice::WriteOther;
            if (QFile(passwordFile).permissions() & others)
                o->warnings << QStringLiteral("the password file %1 can be read or written by "
                                              "others: chmod 600 it, owned by this bridge's user")
                                   .arg(passwordFile);
            const int newline = password.indexOf('\n');
            if (newline >= 0)
                password.truncate(newline);
            if (password.endsWith('\r'))
                password.chop(1);
            havePassword = true;
        } else if (env.contains(QStringLiteral("TESSAMO_MQTT_PASSWORD"))) {
            password = env.value(QStringLiteral("TESSAMO_MQTT_PASSWORD")).toUtf8();
            havePassword = true;
        }
        if (havePassword && o->mqtt.username.isEmpty())
            return fail(QStringLiteral("a password needs --username"));
        if (havePassword)
            o->mqtt.password = password;
        o->mqtt.clientId = QStringLiteral("tessamo-bridge-") + o->bridgeId;
        o->mqtt.willTopic = o->topicPrefix + QStringLiteral("/bridge/") + o->bridgeId
            + QStringLiteral("/availability");
        o->mqtt.instanceTopic = o->topicPrefix + QStringLiteral("/bridge/") + o->bridgeId
            + QStringLiteral("/instance");
    } else if (haveCafile || !passwordFile.isEmpty() || !o->mqtt.username.isEmpty()) {
        return fail(QStringLiteral("--cafile, --username and --password-file need --mqtt"));
    }
    return ParseResult::Run;
}

} // namespace Bridge

#include "records/connection.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>
#include <memory>

namespace records {

namespace {

constexpr char kSettingsOrganization[] = "ktr5160";
constexpr char kSettingsName[] = "records";

// Format, scope and names are passed explicitly, so the file found does not depend on the
// application name the calling program has set.
std::unique_ptr<QSettings> SharedSettings() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QLatin1String(kSettingsOrganization), QLatin1String(kSettingsName));
}

// The text itself is not echoed: it holds the password.
Status PasswordRefused() {
    return Status::Fail(
        Problem::CannotOpen,
        QStringLiteral("the connection holds a password, which does not belong there: use PGPASSWORD "
                       "or a password file (~/.pgpass, or ?passfile=FILE)"));
}

// Only these two prefixes, in lower case, make a text a server; ParseConnection takes every other
// non-empty text as a SQLite path.
bool IsPostgresUrl(const QString& text) {
    return text.startsWith(QLatin1String("postgresql://")) || text.startsWith(QLatin1String("postgres://"));
}

}  // namespace

QString DefaultSqlitePath() {
    // The XDG rule itself (a relative XDG_DATA_HOME is no base directory), the same for the window and
    // the command line whatever their application names; Windows has its own folder for it.
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative value would name a different file for each working directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
#ifdef Q_OS_WIN
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);  // %LOCALAPPDATA%
#else
        base = QDir::homePath() + QStringLiteral("/.local/share");
#endif
    }
    return base + QStringLiteral("/ktr5160/calibration.sqlite");
}

// For display only: nothing is percent-encoded here, so text to be parsed again must come from
// ConnectionText.
QString Describe(const Connection& c) {
    if (c.backend == Connection::Backend::SQLite) {
        return QStringLiteral("SQLite ") + (c.sqlitePath.isEmpty() ? DefaultSqlitePath() : c.sqlitePath);
    }
    const QString user = c.user.isEmpty() ? QString() : c.user + QLatin1Char('@');
    const QString host = c.host.isEmpty() ? QStringLiteral("localhost") : c.host;
    return QStringLiteral("PostgreSQL %1%2:%3/%4").arg(user, host).arg(c.port).arg(c.database);
}

// Fills a local Connection and assigns out only on success, so a refused text leaves the caller's
// connection as it was. Parts a URL leaves out keep the struct's defaults, such as port 5432.
Status ParseConnection(const QString& text, Connection& out) {
    Connection c;
    if (text.isEmpty()) return Status::Fail(Problem::CannotOpen, QStringLiteral("no database named"));
    if (!IsPostgresUrl(text)) {
        c.backend = Connection::Backend::SQLite;
        c.sqlitePath = text.startsWith(QLatin1String("sqlite:")) ? text.mid(7) : text;
        // An empty path must not pass, since elsewhere it stands for the default file.
        if (c.sqlitePath.isEmpty())
            return Status::Fail(Problem::CannotOpen, QStringLiteral("sqlite: names no file"));
        out = c;
        return Status::Done();
    }
    c.backend = Connection::Backend::PostgreSQL;
    // The user, host and database are percent-decoded only after they have been split off:
    // decoding sooner would turn the %2F of a socket directory into a slash that ends the host.
    QString rest = text.mid(text.indexOf(QLatin1String("://")) + 3);
    QString query;
    // The query is cut off before the slash is sought: in db?passfile=/etc/pg the first slash
    // belongs to the option, not to a database.
    if (const int q = rest.indexOf(QLatin1Char('?')); q >= 0) {
        query = rest.mid(q + 1);
        rest.truncate(q);
    }
    const int slash = rest.indexOf(QLatin1Char('/'));
    QString authority = slash >= 0 ? rest.left(slash) : rest;
    const QString database = slash >= 0 ? QUrl::fromPercentEncoding(rest.mid(slash + 1).toUtf8()) : QString();
    // The last @ ends the user, so a@b@db gives user a@b and host db.
    if (const int at = authority.lastIndexOf(QLatin1Char('@')); at >= 0) {
        const QString userinfo = authority.left(at);
        // Tested before decoding, so a colon written as %3A in a user name does not count as the
        // start of a password.
        if (userinfo.contains(QLatin1Char(':'))) {
            return PasswordRefused();
        }
        c.user = QUrl::fromPercentEncoding(userinfo.toUtf8());
        authority = authority.mid(at + 1);
    }
    // The last colon starts the port, unless the authority ends in a bracket: in [::1] the colons
    // belong to an IPv6 address.
    if (const int colon = authority.lastIndexOf(QLatin1Char(':'));
        colon >= 0 && !authority.endsWith(QLatin1Char(']'))) {
        bool ok = false;
        const int port = authority.mid(colon + 1).toInt(&ok);
        // An empty port, as in db:/cal, fails toInt and is refused too.
        if (!ok || port < 1 || port > 65535) {
            return Status::Fail(Problem::CannotOpen,
                                QStringLiteral("%1: the port is no number from 1 to 65535").arg(text));
        }
        c.port = port;
        authority.truncate(colon);
    }
    c.host = QUrl::fromPercentEncoding(authority.toUtf8());
    if (!database.isEmpty()) c.database = database;
    const QUrlQuery options(query);
    // An unknown option is an error rather than skipped, so that sslmode=require, say, is not
    // silently left unapplied.
    for (const auto& [key, value] : options.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("passfile")) {
            c.passfile = value;
        } else if (key == QLatin1String("password")) {
            return PasswordRefused();
        } else {
            return Status::Fail(Problem::CannotOpen,
                                QStringLiteral("%1: unknown option \"%2\"").arg(text, key));
        }
    }
    out = c;
    return Status::Done();
}

// Percent-encoding keeps the separators ParseConnection splits on out of the parts: host /run/pg
// becomes %2Frun%2Fpg. A password held in c is left out.
QString ConnectionText(const Connection& c) {
    if (c.backend == Connection::Backend::SQLite) {
        // An empty path is written as the resolved default, so the text read back holds a full
        // path.
        return QStringLiteral("sqlite:") + (c.sqlitePath.isEmpty() ? DefaultSqlitePath() : c.sqlitePath);
    }
    const auto encode = [](const QString& s) { return QString::fromUtf8(QUrl::toPercentEncoding(s)); };
    QString text = QStringLiteral("postgresql://");
    if (!c.user.isEmpty()) text += encode(c.user) + QLatin1Char('@');
    text += encode(c.host) + QStringLiteral(":%1/").arg(c.port) + encode(c.database);
    if (!c.passfile.isEmpty()) text += QStringLiteral("?passfile=") + encode(c.passfile);
    return text;
}

// Unusable values fall back without an error: any backend word but postgresql means SQLite, and a
// port of 0 or 70000 leaves 5432.
Connection ConnectionFromSettings(const QSettings& s) {
    Connection c;
    const QString backend = s.value(QStringLiteral("database/backend")).toString();
    c.backend = backend == QLatin1String("postgresql") ? Connection::Backend::PostgreSQL
                                                       : Connection::Backend::SQLite;
    c.sqlitePath = s.value(QStringLiteral("database/sqlitePath")).toString();
    c.host = s.value(QStringLiteral("database/host")).toString();
    bool ok = false;
    const int port = s.value(QStringLiteral("database/port")).toInt(&ok);
    if (ok && port > 0 && port <= 65535) c.port = port;
    const QString name = s.value(QStringLiteral("database/name")).toString();
    if (!name.isEmpty()) c.database = name;
    c.user = s.value(QStringLiteral("database/user")).toString();
    c.passfile = s.value(QStringLiteral("database/passfile")).toString();
    return c;
}

// Writes the fields of both backends whichever is chosen, so a switch to SQLite does not lose the
// server details the connection holds.
void ConnectionToSettings(QSettings& s, const Connection& c) {
    const bool pg = c.backend == Connection::Backend::PostgreSQL;
    s.setValue(QStringLiteral("database/backend"),
               pg ? QStringLiteral("postgresql") : QStringLiteral("sqlite"));
    s.setValue(QStringLiteral("database/sqlitePath"), c.sqlitePath);
    s.setValue(QStringLiteral("database/host"), c.host);
    s.setValue(QStringLiteral("database/port"), c.port);
    s.setValue(QStringLiteral("database/name"), c.database);
    s.setValue(QStringLiteral("database/user"), c.user);
    s.setValue(QStringLiteral("database/passfile"), c.passfile);
    s.remove(QStringLiteral("database/password"));  // in case a hand-edited file held one
}

QString SharedSettingsPath() {
    return SharedSettings()->fileName();
}

// A bad KTR5160_DATABASE is an error and does not fall through to the settings file, which could
// open another database than the one asked for.
Status DefaultConnection(Connection& out) {
    const QString env = qEnvironmentVariable("KTR5160_DATABASE");
    if (!env.isEmpty()) {
        const Status parsed = ParseConnection(env, out);
        if (!parsed)
            return Status::Fail(parsed.problem, QStringLiteral("KTR5160_DATABASE: ") + parsed.message);
        return parsed;
    }
    const auto settings = SharedSettings();
    // A settings file that does not exist yet is no error to QSettings; its missing keys then give
    // the SQLite default.
    if (settings->status() != QSettings::NoError) {
        return Status::Fail(Problem::CannotOpen,
                            QStringLiteral("%1 cannot be read as a settings file").arg(settings->fileName()));
    }
    out = ConnectionFromSettings(*settings);
    return Status::Done();
}

// What is saved here does not change DefaultConnection's answer while KTR5160_DATABASE is set.
Status SaveDefaultConnection(const Connection& connection) {
    const auto settings = SharedSettings();
    ConnectionToSettings(*settings, connection);
    // setValue may only change memory; sync writes the file now, so that a failure shows in
    // status() before the result is returned.
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        return Status::Fail(Problem::WriteFailed,
                            QStringLiteral("cannot write %1").arg(settings->fileName()));
    }
    return Status::Done();
}

}  // namespace records

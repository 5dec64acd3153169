// Where the records live: the default file, the connection's text form, and its settings without a password.
#include "records/connection.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "session_samples.h"

namespace {

using Backend = records::Connection::Backend;

// Sets an environment variable for the object's life.
class Env {
  public:
    // The flag and the old value are both read before the variable is touched, since afterwards
    // they would describe the new value. A null value means that the variable is to be unset,
    // which is how the tables below express the case where the user has not set it.
    Env(const char* name, const QByteArray* value) : m_name(name), m_had(qEnvironmentVariableIsSet(name)) {
        m_saved = qgetenv(name);
        if (value) {
            qputenv(name, *value);
        } else {
            qunsetenv(name);
        }
    }
    ~Env() {
        // An unset variable and one set to an empty string both come back empty from qgetenv, so
        // the flag decides whether to put the old value back or to remove the variable.
        if (m_had) {
            qputenv(m_name, m_saved);
        } else {
            qunsetenv(m_name);
        }
    }

  private:
    // Only the pointer is kept and the destructor uses it again, so the name must outlive the
    // object. The callers pass string literals.
    const char* m_name;
    bool m_had;
    QByteArray m_saved;
};

TEST(RecordsConnection, TheDefaultFileFollowsXdgDataHome) {
    // The table holds pointers to these two arrays, so they are named variables that last as long
    // as it does.
    const QByteArray absolute("/srv/bench/data");
    const QByteArray relative("relative/data");
    const struct {
        const char* what;
        const QByteArray* xdg;
        QString expected;
    } cases[] = {
        {"XDG_DATA_HOME set", &absolute, QStringLiteral("/srv/bench/data/ktr5160/calibration.sqlite")},
        {"XDG_DATA_HOME unset", nullptr,
         QDir::homePath() + QStringLiteral("/.local/share/ktr5160/calibration.sqlite")},
        // A relative path is no XDG base directory and is ignored.
        {"XDG_DATA_HOME relative", &relative,
         QDir::homePath() + QStringLiteral("/.local/share/ktr5160/calibration.sqlite")},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so each case restores the variable before the next one starts
        // and no case sees the value of another.
        const Env env("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(records::DefaultSqlitePath(), c.expected) << c.what;
        // A connection left at its defaults must describe itself as SQLite on the same file,
        // worked out under the environment of this case.
        EXPECT_EQ(records::Describe(records::Connection{}), QStringLiteral("SQLite ") + c.expected) << c.what;
    }
}

// A bare path and the sqlite: form both mean a file, and a relative name is kept as written. What
// a text leaves out is expected at its default: port 5432 and database ktr5160, even in the SQLite
// rows. Percent escapes are decoded, so a host of %2Frun%2Fpostgresql becomes the directory
// /run/postgresql.
TEST(RecordsConnection, TextNamesAFileOrAServer) {
    const struct {
        const char* text;
        Backend backend;
        QString sqlitePath, host;
        int port;
        QString database, user, passfile;
    } cases[] = {
        {"/var/lib/bench/cal.sqlite", Backend::SQLite, "/var/lib/bench/cal.sqlite", "", 5432, "ktr5160", "",
         ""},
        {"sqlite:cal.sqlite", Backend::SQLite, "cal.sqlite", "", 5432, "ktr5160", "", ""},
        {"postgresql://bench@db.plant:5433/records", Backend::PostgreSQL, "", "db.plant", 5433, "records",
         "bench", ""},
        {"postgres://db.plant", Backend::PostgreSQL, "", "db.plant", 5432, "ktr5160", "", ""},
        {"postgresql://%2Frun%2Fpostgresql/ktr5160", Backend::PostgreSQL, "", "/run/postgresql", 5432,
         "ktr5160", "", ""},
        {"postgresql://bench@db/ktr5160?passfile=/etc/bench/pgpass", Backend::PostgreSQL, "", "db", 5432,
         "ktr5160", "bench", "/etc/bench/pgpass"},
        {"postgresql://db/ktr5160?passfile=/srv/bench;1/pgpass", Backend::PostgreSQL, "", "db", 5432,
         "ktr5160", "", "/srv/bench;1/pgpass"},
        {"postgresql://db/ktr5160?passfile=%2Fsrv%2Fa%26b%3B1%2Fpgpass", Backend::PostgreSQL, "", "db", 5432,
         "ktr5160", "", "/srv/a&b;1/pgpass"},
    };
    for (const auto& c : cases) {
        records::Connection parsed;
        const records::Status status = records::ParseConnection(QString::fromUtf8(c.text), parsed);
        // Stops the test at the first text that does not parse, because the fields compared below
        // mean nothing after a failure.
        ASSERT_TRUE(status.ok()) << c.text << ": " << status.message.toStdString();
        EXPECT_EQ(parsed.backend, c.backend) << c.text;
        EXPECT_EQ(parsed.sqlitePath, c.sqlitePath) << c.text;
        EXPECT_EQ(parsed.host, c.host) << c.text;
        EXPECT_EQ(parsed.port, c.port) << c.text;
        EXPECT_EQ(parsed.database, c.database) << c.text;
        EXPECT_EQ(parsed.user, c.user) << c.text;
        EXPECT_EQ(parsed.passfile, c.passfile) << c.text;
        // And back: the text a view writes reads as the same connection.
        records::Connection again;
        // Writing must escape what parsing decoded. In the last row the passfile holds a literal
        // &, which, written bare, would end the option after /srv/a and leave the rest to be read
        // as another option.
        ASSERT_TRUE(records::ParseConnection(records::ConnectionText(parsed), again).ok()) << c.text;
        EXPECT_EQ(records::Describe(again), records::Describe(parsed)) << c.text;
        // Compared by itself because the description does not show the passfile, so losing it
        // would pass the check above.
        EXPECT_EQ(again.passfile, parsed.passfile) << c.text;
    }
}

TEST(RecordsConnection, AConnectionTextThatCannotBeUsedIsRefused) {
    const struct {
        const char* text;
        // A part of the expected message, matched with case, so the rest of the wording is free to
        // change.
        const char* message;
    } cases[] = {
        {"", "no database"},
        {"sqlite:", "names no file"},
        {"postgresql://bench:hunter2@db/ktr5160", "password"},
        {"postgresql://db/ktr5160?password=hunter2", "password"},
        {"postgresql://db:99999/ktr5160", "port"},
        {"postgresql://db:x/ktr5160", "port"},
        {"postgresql://db/ktr5160?sslmode=require", "unknown option \"sslmode\""},
    };
    for (const auto& c : cases) {
        records::Connection out;
        // A marker that differs from the default database name, so that a parser writing to its
        // output before it fails is noticed.
        out.database = QStringLiteral("untouched");
        const records::Status status = records::ParseConnection(QString::fromUtf8(c.text), out);
        EXPECT_FALSE(status.ok()) << c.text;
        EXPECT_TRUE(status.message.contains(QLatin1String(c.message)))
            << c.text << ": " << status.message.toStdString();
        // Only the two rows that carry hunter2 put this to the test. The message has to say that a
        // password is the trouble without quoting the text it came from.
        EXPECT_FALSE(status.message.contains(QLatin1String("hunter2"))) << "the password is never echoed";
        EXPECT_EQ(out.database, QStringLiteral("untouched")) << c.text;
    }
}

TEST(RecordsConnection, SettingsKeepTheServerButNeverThePassword) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("records.ini"));
    records::Connection c;
    c.backend = Backend::PostgreSQL;
    c.host = QStringLiteral("db.plant");
    // Not the default 5432, so a port lost on the way through the file shows up in the
    // description.
    c.port = 6543;
    c.database = QStringLiteral("records");
    c.user = QStringLiteral("bench");
    c.passfile = QStringLiteral("/etc/bench/pgpass");
    c.password = QStringLiteral("hunter2");
    {
        // The inner scope matters: QSettings writes pending changes to disk at the latest when it
        // is destroyed, and the file is read directly just after.
        QSettings settings(file, QSettings::IniFormat);
        // Planted before the save, so the test shows that saving removes an existing password key
        // and does not merely refrain from writing one.
        settings.setValue(QStringLiteral("database/password"), QStringLiteral("left-by-hand"));
        records::ConnectionToSettings(settings, c);
    }
    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    // The raw bytes are searched, so a password stored under any other key or group would be found
    // as well.
    const QByteArray stored = raw.readAll();
    EXPECT_FALSE(stored.contains("hunter2"));
    EXPECT_FALSE(stored.contains("left-by-hand")) << "a password written there by hand is taken out";
    QSettings settings(file, QSettings::IniFormat);
    const records::Connection back = records::ConnectionFromSettings(settings);
    EXPECT_EQ(records::Describe(back), QStringLiteral("PostgreSQL bench@db.plant:6543/records"));
    EXPECT_EQ(back.passfile, c.passfile);
    EXPECT_TRUE(back.password.isEmpty());
}

TEST(RecordsConnection, TheEnvironmentOverridesTheSharedSettings) {
    QTemporaryDir dir;
    const QByteArray config = QFile::encodeName(dir.path());
    // Declared after the directory, so the variable is restored before the directory is deleted.
    const Env home("XDG_CONFIG_HOME", &config);
    // Qt keeps its own record of the user settings directory, which may already be set when the
    // variable changes. This call points it at the temporary directory for the whole process.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    records::Connection server;
    server.backend = Backend::PostgreSQL;
    server.host = QStringLiteral("db.plant");
    // Only the backend and host are set, so the first case below also shows the default port and
    // database surviving the save.
    ASSERT_TRUE(records::SaveDefaultConnection(server).ok());
    EXPECT_TRUE(records::SharedSettingsPath().startsWith(dir.path()))
        << records::SharedSettingsPath().toStdString();

    const QByteArray file("sqlite:/tmp/elsewhere.sqlite");
    // Port 0 is refused, just as 99999 is in the test above.
    const QByteArray bad("postgresql://db:0/x");
    const struct {
        const char* what;
        const QByteArray* env;
        bool ok;
        QString described;
    } cases[] = {
        {"the settings", nullptr, true, QStringLiteral("PostgreSQL db.plant:5432/ktr5160")},
        {"KTR5160_DATABASE", &file, true, QStringLiteral("SQLite /tmp/elsewhere.sqlite")},
        {"KTR5160_DATABASE unusable", &bad, false, QString()},
    };
    for (const auto& c : cases) {
        // The null case also removes a value inherited from the shell that runs the tests, which
        // would otherwise hide the saved settings.
        const Env env("KTR5160_DATABASE", c.env);
        records::Connection out;
        const records::Status status = records::DefaultConnection(out);
        EXPECT_EQ(status.ok(), c.ok) << c.what << ": " << status.message.toStdString();
        if (c.ok) {
            EXPECT_EQ(records::Describe(out), c.described) << c.what;
        } else {
            // The saved server is still usable here, yet a bad variable is an error and not a
            // reason to fall back to it. The prefix tells the user which setting to correct.
            EXPECT_TRUE(status.message.startsWith(QLatin1String("KTR5160_DATABASE: "))) << c.what;
        }
    }
}

}  // namespace

// Where the calibration records live: one SQLite file in the user's data directory (the default), or a
// shared PostgreSQL server. The window and the command line find the same place: the connection is kept
// in one settings file of their own (ktr5160/records.ini in the user's configuration directory), which
// the environment variable KTR5160_DATABASE overrides. A PostgreSQL password is never kept there: libpq
// takes it from PGPASSWORD, from ~/.pgpass or from the password file the connection names, or a view asks
// for it and passes it for the session only.
#pragma once

#include <QString>

#include "records/status.h"

class QSettings;

namespace records {

struct Connection {
    enum class Backend { SQLite, PostgreSQL };
    Backend backend = Backend::SQLite;
    QString sqlitePath;  // SQLite: the file; empty for DefaultSqlitePath()
    QString host;        // PostgreSQL: a host name, an address, or a directory holding its socket
    int port = 5432;
    QString database = QStringLiteral("ktr5160");
    QString user;      // empty: libpq's default (PGUSER, else the login name)
    QString passfile;  // a libpq password file other than ~/.pgpass; empty for libpq's own choice
    QString password;  // for this connection only; never saved
};

// $XDG_DATA_HOME/ktr5160/calibration.sqlite, else ~/.local/share/ktr5160/calibration.sqlite.
QString DefaultSqlitePath();

// "SQLite /home/a/.local/share/ktr5160/calibration.sqlite", "PostgreSQL bench@db.plant:5432/ktr5160".
QString Describe(const Connection& connection);

// A path (or "sqlite:PATH") names a SQLite file; "postgresql://[user@]host[:port]/database[?passfile=F]"
// a server (a socket directory as host is percent-encoded: postgresql://%2Frun%2Fpg/ktr5160). A password
// in the text is refused: it would end up in shell histories and process lists.
Status ParseConnection(const QString& text, Connection& out);
QString ConnectionText(const Connection& connection);  // what ParseConnection reads back

// The settings file's keys under [database]; the password is never written.
Connection ConnectionFromSettings(const QSettings& settings);
void ConnectionToSettings(QSettings& settings, const Connection& connection);

// The shared settings file's path, and the connection both programs use by default: KTR5160_DATABASE
// when set, else the settings file's, else the SQLite default.
QString SharedSettingsPath();
Status DefaultConnection(Connection& out);
Status SaveDefaultConnection(const Connection& connection);

}  // namespace records

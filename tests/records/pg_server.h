// A PostgreSQL server of the test's own: initdb and pg_ctl of the Debian package in a temporary folder,
// listening on a Unix socket there only, with password authentication (the tests reach it through a
// password file, as a bench would). Started on first use, stopped when the tests end.
#pragma once

#include <gtest/gtest.h>

#include <QString>

#include "records/connection.h"

namespace recordstest {

class PgServer {
  public:
    // The running server, started on the first call; fails the calling test when it cannot start.
    static PgServer* Get();
    static void StopIfRunning();

    // A new, empty database on the server, and a connection to it.
    records::Connection NewDatabase(const QString& name);
    // A connection to the server without a password anywhere.
    records::Connection WithoutPassword(const QString& database) const;
    QString socketDir() const { return m_socketDir; }
    // Stops the server and starts it again on the same data, as an administrator would; false with the
    // reason when it cannot.
    bool Halt(QString& error);
    bool Resume(QString& error);
    // Runs one statement as the server's superuser, in the given database.
    bool Exec(const QString& database, const QString& statement, QString* error = nullptr);

  private:
    bool Start(QString& error);
    bool Launch(QString& error);
    void Stop();

    QString m_base;
    QString m_socketDir;
    QString m_passfile;
    bool m_running = false;
};

class PgServerEnvironment : public ::testing::Environment {
  public:
    void TearDown() override { PgServer::StopIfRunning(); }
};

}  // namespace recordstest

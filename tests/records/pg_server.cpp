/*
 * Runs a private PostgreSQL server for the tests and hands out connections to databases on it. The
 * first Get() builds it: Start() makes a temporary folder, writes the password files and runs
 * initdb, then Launch() brings the server up through pg_ctl. Halt() and Resume() stop and start it
 * on the same data folder, and NewDatabase() goes through Exec(), which logs in as superuser. The
 * server object and its folder are process-wide statics, so StopIfRunning() has to run at the end
 * to shut the server down before its folder goes.
 */
#include "pg_server.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <memory>

namespace recordstest {

namespace {

const QString kBin = QStringLiteral("/usr/lib/postgresql/15/bin");
const QString kSuperuser = QStringLiteral("ktr");
const QString kPassword = QStringLiteral("bench-secret");

// The folder is held outside the PgServer object: Start() fills this static and Stop() empties it,
// which deletes the folder with the data in it.
std::unique_ptr<QTemporaryDir>& BaseDir() {
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

// Returned by reference so that Get() can set the pointer and StopIfRunning() can clear it; null
// means the next Get() starts a server.
PgServer*& Instance() {
    static PgServer* server = nullptr;
    return server;
}

// PostgreSQL refuses to run as root: under root the server's programs run as the postgres account.
struct Account {
    // While this is false the programs run as the current user, and uid and gid are not used.
    bool drop = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

Account ServerAccount() {
    Account a;
    // Without root there is nothing to drop, and the current user already owns the folder.
    if (geteuid() != 0) return a;
    const passwd* pw = getpwnam("postgres");
    if (!pw) pw = getpwnam("nobody");
    if (!pw) return a;
    a.drop = true;
    a.uid = pw->pw_uid;
    a.gid = pw->pw_gid;
    return a;
}

// Merges stderr into output, because callers append it to their error text.
bool Run(const QString& program, const QStringList& args, const Account& account, QString& output) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (account.drop) {
        // Runs in the child between fork and exec. The groups and the gid go first: after setuid()
        // the process has no right left to change them. Exit code 126 makes Run() return false.
        p.setChildProcessModifier([account] {
            if (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0)
                _exit(126);
        });
    }
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        output = program + QStringLiteral(": ") + p.errorString();
        return false;
    }
    p.waitForFinished(60000);
    output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

// A failed start is not remembered, so the next call tries again; the caller then gets null
// besides the recorded test failure.
PgServer* PgServer::Get() {
    if (!Instance()) {
        auto* server = new PgServer;
        QString error;
        if (!server->Start(error)) {
            delete server;
            ADD_FAILURE() << "cannot start a PostgreSQL server: " << error.toStdString();
            return nullptr;
        }
        Instance() = server;
    }
    return Instance();
}

void PgServer::StopIfRunning() {
    if (Instance()) {
        Instance()->Stop();
        delete Instance();
        Instance() = nullptr;
    }
}

bool PgServer::Start(QString& error) {
    for (const char* tool : {"initdb", "pg_ctl", "postgres"}) {
        const QString path = kBin + QLatin1Char('/') + QLatin1String(tool);
        if (!QFileInfo(path).isExecutable()) {
            error = path + QStringLiteral(" is missing (scripts/setup installs the postgresql package)");
            return false;
        }
    }
    // Assigning here also deletes the folder that an earlier failed start left behind.
    BaseDir() = std::make_unique<QTemporaryDir>();
    if (!BaseDir()->isValid()) {
        error = QStringLiteral("no temporary folder");
        return false;
    }
    m_base = BaseDir()->path();
    m_socketDir = m_base;
    const Account account = ServerAccount();
    // The temporary folder is open to its owner only, so initdb could not work in it under another
    // account.
    if (account.drop && chown(QFile::encodeName(m_base).constData(), account.uid, account.gid) != 0) {
        error = QStringLiteral("cannot hand %1 to the server's account").arg(m_base);
        return false;
    }
    const QString pwfile = m_base + QStringLiteral("/pw");
    {
        // The block closes the file, and so flushes it, before initdb reads the password from it.
        QFile f(pwfile);
        if (!f.open(QIODevice::WriteOnly) || f.write(kPassword.toUtf8() + '\n') < 0) {
            error = QStringLiteral("cannot write %1").arg(pwfile);
            return false;
        }
    }
    if (account.drop) chown(QFile::encodeName(pwfile).constData(), account.uid, account.gid);
    // The client's password file: only its owner may read it, or libpq ignores it.
    m_passfile = m_base + QStringLiteral("/client.pgpass");
    {
        QFile f(m_passfile);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write("*:*:*:" + kSuperuser.toUtf8() + ':' + kPassword.toUtf8() + '\n') < 0) {
            error = QStringLiteral("cannot write %1").arg(m_passfile);
            return false;
        }
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    const QString data = m_base + QStringLiteral("/data");
    QString out;
    // With scram-sha-256 for all logins, even those over the socket need the password. Nothing is
    // synced to disk, since the data is thrown away.
    if (!Run(kBin + QStringLiteral("/initdb"),
             {QStringLiteral("-D"), data, QStringLiteral("-U"), kSuperuser,
              QStringLiteral("--pwfile=") + pwfile, QStringLiteral("--auth=scram-sha-256"),
              QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
              QStringLiteral("--no-sync")},
             account, out)) {
        error = QStringLiteral("initdb failed: ") + out;
        return false;
    }
    return Launch(error);
}

bool PgServer::Launch(QString& error) {
    // Without listen addresses there is no TCP port: 5432 only names the socket file in this
    // folder, so a server already running on the machine is no conflict.
    const QString options =
        QStringLiteral("-k %1 -c listen_addresses= -c fsync=off -c full_page_writes=off").arg(m_socketDir);
    QString out;
    if (!Run(kBin + QStringLiteral("/pg_ctl"),
             {QStringLiteral("-D"), m_base + QStringLiteral("/data"), QStringLiteral("-o"), options,
              QStringLiteral("-l"), m_base + QStringLiteral("/server.log"), QStringLiteral("-w"),
              QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")},
             ServerAccount(), out)) {
        // pg_ctl says little about why a start failed; the reason is in the server's log.
        QFile log(m_base + QStringLiteral("/server.log"));
        log.open(QIODevice::ReadOnly);
        error = QStringLiteral("pg_ctl start failed: ") + out + QString::fromLocal8Bit(log.readAll());
        return false;
    }
    m_running = true;
    return true;
}

bool PgServer::Halt(QString& error) {
    QString out;
    // The fast mode disconnects clients instead of waiting for them, and still shuts down cleanly,
    // so Launch() finds consistent data.
    if (!Run(kBin + QStringLiteral("/pg_ctl"),
             {QStringLiteral("-D"), m_base + QStringLiteral("/data"), QStringLiteral("-m"),
              QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")},
             ServerAccount(), out)) {
        error = QStringLiteral("pg_ctl stop failed: ") + out;
        return false;
    }
    m_running = false;
    return true;
}

bool PgServer::Resume(QString& error) {
    return m_running || Launch(error);
}

// The immediate mode skips the clean shutdown, which costs nothing as the data is deleted next.
void PgServer::Stop() {
    if (!m_running) return;
    QString out;
    Run(kBin + QStringLiteral("/pg_ctl"),
        {QStringLiteral("-D"), m_base + QStringLiteral("/data"), QStringLiteral("-m"),
         QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
        ServerAccount(), out);
    m_running = false;
    BaseDir().reset();
}

records::Connection PgServer::WithoutPassword(const QString& database) const {
    records::Connection c;
    c.backend = records::Connection::Backend::PostgreSQL;
    // libpq takes a host that begins with a slash as the folder of the Unix socket.
    c.host = m_socketDir;
    c.port = 5432;
    c.database = database;
    c.user = kSuperuser;
    return c;
}

bool PgServer::Exec(const QString& database, const QString& statement, QString* error) {
    static int counter = 0;
    // Adding a connection under a name already in use would replace that one, hence the counter.
    const QString name = QStringLiteral("pg-admin-%1").arg(++counter);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(m_socketDir);
        db.setPort(5432);
        db.setDatabaseName(database);
        db.setUserName(kSuperuser);
        db.setPassword(kPassword);
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(statement);
            if (!ok && error) *error = q.lastError().text();
        } else if (error) {
            *error = db.lastError().text();
        }
        db.close();
    }
    // The block above has destroyed db and the query by now; Qt warns of a connection still in use
    // otherwise.
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// The name goes unquoted into the statement, where PostgreSQL folds it to lower case, but as given
// into the connection: pass a plain lower-case identifier.
records::Connection PgServer::NewDatabase(const QString& name) {
    QString error;
    if (!Exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(name), &error)) {
        ADD_FAILURE() << "CREATE DATABASE " << name.toStdString() << ": " << error.toStdString();
    }
    records::Connection c = WithoutPassword(name);
    c.passfile = m_passfile;
    return c;
}

}  // namespace recordstest

// The records' connection: SQLite or PostgreSQL opened, checked for its schema, and made again when a
// server dropped it.
#include "records/store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>
#include <atomic>

#include "records/store_impl.h"

namespace records {

using namespace detail;

namespace {

std::atomic<int> g_connections{0};

// Quotes a libpq connection option's value.
QString ConnInfoValue(const QString& value) {
    QString v = value;
    v.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + v + QLatin1Char('\'');
}

// Qt's PostgreSQL driver turns every ';' of the connection options into a space, the separator it
// takes them with, even inside a quoted value; libpq reads a password file named by PGPASSFILE as well,
// so such a path is given that way, for the moment of connecting.
bool PassfileNeedsEnvironment(const QString& passfile) {
    return passfile.contains(QLatin1Char(';'));
}

QMutex g_environment;

}  // namespace

bool Store::Impl::OpenDb(QSqlDatabase& db) {
    if (!PassfileNeedsEnvironment(passfile)) return db.open();
    const QMutexLocker lock(&g_environment);
    const bool had = qEnvironmentVariableIsSet("PGPASSFILE");
    const QByteArray before = qgetenv("PGPASSFILE");
    qputenv("PGPASSFILE", QFile::encodeName(passfile));
    const bool opened = db.open();
    if (had) {
        qputenv("PGPASSFILE", before);
    } else {
        qunsetenv("PGPASSFILE");
    }
    return opened;
}

Store::Store() : d(std::make_unique<Impl>()) {
    d->name = QStringLiteral("ktr5160-records-%1").arg(++g_connections);
}

Store::~Store() {
    Close();
}

void Store::Close() {
    if (QSqlDatabase::contains(d->name)) {
        {
            QSqlDatabase db = QSqlDatabase::database(d->name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(d->name);
    }
    d->open = false;
}

bool Store::isOpen() const {
    return d->open;
}

QString Store::location() const {
    return d->location;
}

Status Store::Open(const Connection& c) {
    Close();
    d->postgres = c.backend == Connection::Backend::PostgreSQL;
    d->location = Describe(c);
    d->passfile = d->postgres ? c.passfile : QString();
    const QString driver = d->postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        return Status::Fail(Problem::CannotOpen,
                            QStringLiteral("cannot open %1: the Qt SQL driver %2 is not installed%3")
                                .arg(d->location, driver,
                                     d->postgres ? QStringLiteral(" (Debian: libqt6sql6-psql)") : QString()));
    }
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, d->name);
        if (d->postgres) {
            db.setHostName(c.host);
            db.setPort(c.port);
            db.setDatabaseName(c.database);
            db.setUserName(c.user);
            if (!c.password.isEmpty()) db.setPassword(c.password);
            QStringList options{QStringLiteral("connect_timeout=10"),
                                QStringLiteral("application_name=ktr5160")};
            if (!c.passfile.isEmpty() && !PassfileNeedsEnvironment(c.passfile))
                options << QStringLiteral("passfile=") + ConnInfoValue(c.passfile);
            db.setConnectOptions(options.join(QLatin1Char(';')));
        } else {
            const QString path = c.sqlitePath.isEmpty() ? DefaultSqlitePath() : c.sqlitePath;
            const QFileInfo file(path);
            if (!QDir().mkpath(file.absolutePath())) {
                error = QStringLiteral("its folder %1 cannot be created").arg(file.absolutePath());
            } else if (file.isDir()) {
                error = QStringLiteral("it is a folder");
            }
            db.setDatabaseName(path);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        }
        if (error.isEmpty() && !d->OpenDb(db)) error = db.lastError().text().trimmed();
    }
    if (!error.isEmpty()) {
        Close();
        // libpq's words for a server that wants a password: none given, or the one found refused.
        const bool password =
            d->postgres && (error.contains(QLatin1String("no password supplied")) ||
                            error.contains(QLatin1String("password authentication failed")));
        return Status::Fail(password ? Problem::NeedsPassword : Problem::CannotOpen,
                            QStringLiteral("cannot open %1: %2").arg(d->location, error));
    }
    if (!d->postgres) {
        Sql sql(d->Db());
        sql.Run(QStringLiteral("PRAGMA foreign_keys = ON"));
    }
    Status schema = d->CheckOrCreateSchema();
    if (!schema && schema.problem == Problem::CannotOpen && d->postgres) {
        schema = d->CheckOrCreateSchema();  // another bench may have created it at the same moment
    }
    if (!schema) {
        Close();
        return schema;
    }
    d->open = true;
    return Status::Done();
}

}  // namespace records

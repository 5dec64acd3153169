#include "records/store.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

#include "records/names.h"

namespace records {

namespace {

constexpr char kSchemaName[] = "ktr5160-calibration";

// The schema, the same on both servers: types both understand, channels numbered from 1 as on the
// device, names as the session file has them.
const char* const kTables[] = {
    "cal_schema",           "cal_sessions", "cal_settings",        "cal_points",
    "cal_channel_points",   "cal_samples",  "cal_proposals",       "cal_proposal_values",
    "cal_decisions",        "cal_notes",    "cal_commission_runs", "cal_commission_units",
    "cal_commission_notes",
};

// What version 2 added: the commissioning runs, each unit's result kept by its hardware ID so that a
// unit's history finds where it was commissioned; notes of kind warning or problem (the bus check's).
const char* const kCreateCommissioning[] = {
    "CREATE TABLE cal_commission_runs ("
    " id TEXT PRIMARY KEY, plan_file TEXT NOT NULL, factory INTEGER NOT NULL, baud INTEGER NOT NULL,"
    " parity TEXT NOT NULL, stop_bits INTEGER NOT NULL, profile TEXT NOT NULL, stations TEXT NOT NULL,"
    " technician TEXT NOT NULL, started_ms BIGINT NOT NULL, finished_ms BIGINT NOT NULL,"
    " checked INTEGER NOT NULL, ok INTEGER NOT NULL, saved_ms BIGINT NOT NULL)",
    "CREATE TABLE cal_commission_units ("
    " run_id TEXT NOT NULL REFERENCES cal_commission_runs (id), unit_index INTEGER NOT NULL,"
    " address INTEGER NOT NULL, hardware_id TEXT NOT NULL, found_at INTEGER NOT NULL, baud INTEGER NOT NULL,"
    " parity TEXT NOT NULL, stop_bits INTEGER NOT NULL, outcome TEXT NOT NULL, note TEXT NOT NULL,"
    " PRIMARY KEY (run_id, unit_index))",
    "CREATE INDEX cal_commission_units_unit ON cal_commission_units (hardware_id)",
    "CREATE TABLE cal_commission_notes ("
    " run_id TEXT NOT NULL REFERENCES cal_commission_runs (id), kind TEXT NOT NULL,"
    " note_index INTEGER NOT NULL, note TEXT NOT NULL, PRIMARY KEY (run_id, kind, note_index))",
};

const char* const kCreate[] = {
    "CREATE TABLE cal_schema (name TEXT PRIMARY KEY, version INTEGER NOT NULL)",
    "CREATE TABLE cal_sessions ("
    " id TEXT PRIMARY KEY, hardware_id TEXT NOT NULL, state TEXT NOT NULL,"
    " station INTEGER NOT NULL, baud INTEGER NOT NULL, parity_code INTEGER NOT NULL,"
    " stop_bits_code INTEGER NOT NULL, channels TEXT NOT NULL, procedure_name TEXT NOT NULL,"
    " tolerance_c DOUBLE PRECISION, reference_id TEXT NOT NULL, uncertainty_c DOUBLE PRECISION,"
    " technician TEXT NOT NULL, samples INTEGER NOT NULL, window_s DOUBLE PRECISION,"
    " has_proposal INTEGER NOT NULL, has_written INTEGER NOT NULL,"
    " started_ms BIGINT NOT NULL, finished_ms BIGINT NOT NULL, saved_ms BIGINT NOT NULL)",
    "CREATE INDEX cal_sessions_unit ON cal_sessions (hardware_id, started_ms)",
    // kind: as-found or written
    "CREATE TABLE cal_settings ("
    " session_id TEXT NOT NULL REFERENCES cal_sessions (id), kind TEXT NOT NULL, channel INTEGER NOT NULL,"
    " offset_centi INTEGER NOT NULL, b_kelvin INTEGER NOT NULL, PRIMARY KEY (session_id, kind, channel))",
    "CREATE TABLE cal_points ("
    " session_id TEXT NOT NULL REFERENCES cal_sessions (id), point_index INTEGER NOT NULL, phase TEXT NOT "
    "NULL,"
    " reference_c DOUBLE PRECISION, overridden INTEGER NOT NULL, taken_ms BIGINT NOT NULL,"
    " PRIMARY KEY (session_id, point_index))",
    // Per point and channel: the registers held while it was measured, and the averaged reading.
    "CREATE TABLE cal_channel_points ("
    " session_id TEXT NOT NULL REFERENCES cal_sessions (id), point_index INTEGER NOT NULL,"
    " channel INTEGER NOT NULL, offset_centi INTEGER NOT NULL, b_kelvin INTEGER NOT NULL,"
    " mean_c DOUBLE PRECISION, stddev_c DOUBLE PRECISION, mean_ohm DOUBLE PRECISION,"
    " reading_count INTEGER NOT NULL, fault TEXT NOT NULL, PRIMARY KEY (session_id, point_index, channel))",
    // The raw readings, one row per reading per channel.
    "CREATE TABLE cal_samples ("
    " session_id TEXT NOT NULL REFERENCES cal_sessions (id), point_index INTEGER NOT NULL,"
    " sample_index INTEGER NOT NULL, channel INTEGER NOT NULL, seconds DOUBLE PRECISION, wall_ms BIGINT NOT "
    "NULL,"
    " temperature_c DOUBLE PRECISION, resistance_ohm DOUBLE PRECISION, fault TEXT NOT NULL,"
    " PRIMARY KEY (session_id, point_index, sample_index, channel))",
    "CREATE TABLE cal_proposals ("
    " session_id TEXT NOT NULL REFERENCES cal_sessions (id), channel INTEGER NOT NULL, fault TEXT NOT NULL,"
    " model_fits INTEGER NOT NULL, nominal_ohm DOUBLE PRECISION, found_offset_centi INTEGER NOT NULL,"
    " found_b_kelvin INTEGER NOT NULL, offset_centi INTEGER NOT NULL, b_kelvin INTEGER NOT NULL,"
    " PRIMARY KEY (session_id, channel))",
    // Per channel and as-found point, by kind: error-before, error-after (predicted with the proposed
    // registers), nominal-ohm (the R25 that point's readings give)
    "CREATE TABLE cal_proposal_values ("
    " session_id TEXT NOT NULL REFERENCES cal_sessions (id), channel INTEGER NOT NULL, kind TEXT NOT NULL,"
    " value_index INTEGER NOT NULL, value DOUBLE PRECISION, PRIMARY KEY (session_id, channel, kind, "
    "value_index))",
    "CREATE TABLE cal_decisions ("
    " session_id TEXT NOT NULL REFERENCES cal_sessions (id), channel INTEGER NOT NULL, as_found TEXT NOT "
    "NULL,"
    " as_left TEXT NOT NULL, PRIMARY KEY (session_id, channel))",
    "CREATE TABLE cal_notes ("
    " session_id TEXT NOT NULL REFERENCES cal_sessions (id), note_index INTEGER NOT NULL, note TEXT NOT NULL,"
    " PRIMARY KEY (session_id, note_index))",
};

// The session's child tables, children of children first.
const char* const kChildTables[] = {
    "cal_samples",         "cal_channel_points", "cal_points",    "cal_settings",
    "cal_proposal_values", "cal_proposals",      "cal_decisions", "cal_notes"};

constexpr char kSessionColumns[] =
    "id, hardware_id, state, station, baud, parity_code, stop_bits_code, channels, procedure_name, "
    "tolerance_c,"
    " reference_id, uncertainty_c, technician, samples, window_s, has_proposal, has_written, started_ms,"
    " finished_ms, saved_ms";

QVariant Real(double v) {
    // Neither SQLite nor JSON keeps a NaN: both store "no value", which reads back as NaN.
    return std::isfinite(v) ? QVariant(v) : QVariant(QMetaType::fromType<double>());
}
double RealOf(const QVariant& v) {
    return v.isNull() ? std::numeric_limits<double>::quiet_NaN() : v.toDouble();
}
QVariant Text(const std::string& s) {
    return QString::fromStdString(s);
}
// A text column holds no NULL: an empty text stays empty.
QVariant Str(const QString& s) {
    return s.isNull() ? QStringLiteral("") : s;
}
QVariant Big(std::int64_t v) {
    return QVariant(qlonglong(v));
}

// A proposal's per-point lists, by their stored kind.
template <typename Proposal>
auto ProposalLists(Proposal& c) {
    using List = decltype(&c.errorBeforeC);
    return std::array<std::pair<const char*, List>, 3>{{
        {"error-before", &c.errorBeforeC},
        {"error-after", &c.errorAfterC},
        {"nominal-ohm", &c.nominalOhmAtPoint},
    }};
}

QString ChannelList(const std::array<bool, cal::kChannels>& chosen) {
    QStringList list;
    for (int i = 0; i < cal::kChannels; ++i) {
        if (chosen[i]) list << QString::number(i + 1);
    }
    return list.join(QLatin1Char(','));
}

bool ParseChannelList(const QString& text, std::array<bool, cal::kChannels>& chosen) {
    chosen = {};
    if (text.isEmpty()) return true;
    for (const QString& part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const int n = part.toInt(&ok);
        if (!ok || n < 1 || n > cal::kChannels) return false;
        chosen[n - 1] = true;
    }
    return true;
}

QString WhenText(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

std::atomic<int> g_connections{0};

// Quotes a libpq connection option's value.
QString ConnInfoValue(const QString& value) {
    QString v = value;
    v.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + v + QLatin1Char('\'');
}

// A query that says what failed: the statement's error text, first failure kept.
class Sql {
  public:
    explicit Sql(QSqlDatabase db) : m_db(std::move(db)) {}

    bool failed() const { return !m_error.isEmpty(); }
    const QString& error() const { return m_error; }

    bool Run(const QString& statement) {
        if (failed()) return false;
        QSqlQuery q(m_db);
        if (!q.exec(statement)) return Fail(q);
        return true;
    }

    // A prepared statement, run once per row with the row's values.
    class Statement {
      public:
        Statement(Sql& sql, const QString& text) : m_sql(sql), m_q(sql.m_db) {
            if (!m_sql.failed() && !m_q.prepare(text)) m_sql.Fail(m_q);
        }
        bool Run(std::initializer_list<QVariant> values) { return Run(QVariantList(values)); }
        bool Run(const QVariantList& values) {
            if (m_sql.failed()) return false;
            for (int i = 0; i < values.size(); ++i) m_q.bindValue(i, values[i]);
            if (!m_q.exec()) return m_sql.Fail(m_q);
            return true;
        }
        // The next row of a SELECT; false at its end or after a failure.
        bool Next() { return !m_sql.failed() && m_q.next(); }
        QVariant operator[](int column) const { return m_q.value(column); }

      private:
        Sql& m_sql;
        QSqlQuery m_q;
    };

    bool Fail(const QSqlQuery& q) {
        if (!failed()) {
            m_error = q.lastError().text().trimmed();
            if (m_error.isEmpty()) m_error = QStringLiteral("the statement failed");
        }
        return false;
    }
    void Fail(const QString& message) {
        if (!failed()) m_error = message;
    }

  private:
    QSqlDatabase m_db;
    QString m_error;
};

}  // namespace

struct Store::Impl {
    QString name;  // the Qt connection's name
    bool open = false;
    bool postgres = false;
    QString location;

    QSqlDatabase Db() const { return QSqlDatabase::database(name, false); }

    // A write transaction: SQLite takes its write lock at the start, so that the check of the stored
    // state and the write that follows it see the same record.
    bool BeginWrite(Sql& sql) {
        return sql.Run(postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
    }
    bool BeginRead(Sql& sql) {
        return sql.Run(postgres ? QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ")
                                : QStringLiteral("BEGIN"));
    }
    void Rollback() {
        QSqlQuery q(Db());
        q.exec(QStringLiteral("ROLLBACK"));
    }

    Status CheckOrCreateSchema();
    Status Upgrade();
    Status Write(const cal::Session& s);

    // Open, and on a server still connected: a connection the server dropped (a restart, an idle
    // time-out on the way) is made again once before the operation, rather than failing every one after.
    Status Ready() {
        if (!open) return Status::Fail(Problem::CannotOpen, QStringLiteral("the records are not open"));
        if (!postgres) return Status::Done();
        QSqlDatabase db = Db();
        if (db.isOpen()) {
            QSqlQuery ping(db);
            if (ping.exec(QStringLiteral("SELECT 1"))) return Status::Done();
        }
        db.close();
        if (!db.open()) {
            return Status::Fail(Problem::CannotOpen,
                                QStringLiteral("the connection to %1 was lost and cannot be made "
                                               "again: %2")
                                    .arg(location, db.lastError().text().trimmed()));
        }
        return Status::Done();
    }
};

Status Store::Impl::CheckOrCreateSchema() {
    Sql sql(Db());
    QStringList present;
    {
        Sql::Statement tables(
            sql, postgres ? QStringLiteral("SELECT table_name FROM information_schema.tables "
                                           "WHERE table_schema = current_schema()")
                          : QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"));
        tables.Run({});
        while (tables.Next()) present << tables[0].toString();
    }
    if (sql.failed()) {
        return Status::Fail(Problem::CannotOpen,
                            QStringLiteral("cannot read %1: %2").arg(location, sql.error()));
    }
    if (present.contains(QLatin1String("cal_schema"))) {
        Sql::Statement version(sql, QStringLiteral("SELECT version FROM cal_schema WHERE name = ?"));
        version.Run({QString::fromLatin1(kSchemaName)});
        if (!version.Next()) {
            return Status::Fail(Problem::WrongSchema,
                                sql.failed()
                                    ? QStringLiteral("cannot read %1: %2").arg(location, sql.error())
                                    : QStringLiteral("%1 holds no calibration records").arg(location));
        }
        const int found = version[0].toInt();
        if (found == 1) return Upgrade();
        if (found != kSchemaVersion) {
            return Status::Fail(
                Problem::WrongSchema,
                QStringLiteral("%1 holds calibration records of schema version %2; this program "
                               "reads version %3")
                    .arg(location)
                    .arg(found)
                    .arg(kSchemaVersion));
        }
        return Status::Done();
    }
    for (const char* table : kTables) {
        if (present.contains(QLatin1String(table))) {
            return Status::Fail(
                Problem::WrongSchema,
                QStringLiteral("%1 holds a table %2 that is no calibration record of this program")
                    .arg(location, QLatin1String(table)));
        }
    }
    BeginWrite(sql);
    for (const char* statement : kCreate) sql.Run(QLatin1String(statement));
    for (const char* statement : kCreateCommissioning) sql.Run(QLatin1String(statement));
    Sql::Statement(sql, QStringLiteral("INSERT INTO cal_schema (name, version) VALUES (?, ?)"))
        .Run({QString::fromLatin1(kSchemaName), kSchemaVersion});
    sql.Run(QStringLiteral("COMMIT"));
    if (sql.failed()) {
        Rollback();
        return Status::Fail(Problem::CannotOpen,
                            QStringLiteral("cannot create the records in %1: %2").arg(location, sql.error()));
    }
    return Status::Done();
}

// Version 1 to 2: the commissioning tables added, every session left as it is. The version is read again
// under the write lock, so that two programs opening the same old records upgrade them once.
Status Store::Impl::Upgrade() {
    Sql sql(Db());
    BeginWrite(sql);
    int found = 0;
    {
        Sql::Statement version(sql, QStringLiteral("SELECT version FROM cal_schema WHERE name = ?") +
                                        (postgres ? QStringLiteral(" FOR UPDATE") : QString()));
        version.Run({QString::fromLatin1(kSchemaName)});
        if (version.Next()) found = version[0].toInt();
    }
    if (!sql.failed() && found == 1) {
        for (const char* statement : kCreateCommissioning) sql.Run(QLatin1String(statement));
        Sql::Statement(sql, QStringLiteral("UPDATE cal_schema SET version = ? WHERE name = ?"))
            .Run({kSchemaVersion, QString::fromLatin1(kSchemaName)});
    }
    sql.Run(QStringLiteral("COMMIT"));
    if (sql.failed()) {
        Rollback();
        return Status::Fail(Problem::CannotOpen,
                            QStringLiteral("cannot upgrade the records in %1 from schema version 1, "
                                           "they are left as they were: %2")
                                .arg(location, sql.error()));
    }
    if (found != 1 && found != kSchemaVersion) return CheckOrCreateSchema();  // changed meanwhile: told there
    return Status::Done();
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
            if (!c.passfile.isEmpty()) options << QStringLiteral("passfile=") + ConnInfoValue(c.passfile);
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
        if (error.isEmpty() && !db.open()) error = db.lastError().text().trimmed();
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

Status Store::Impl::Write(const cal::Session& s) {
    const QString id = QString::fromStdString(s.id);
    const QString unit = QString::fromStdString(s.identity.hardwareId);
    Sql sql(Db());
    if (!BeginWrite(sql)) {
        return Status::Fail(
            Problem::WriteFailed,
            QStringLiteral("cannot save session %1 in %2: %3").arg(id, location, sql.error()));
    }
    bool exists = false;
    {
        Sql::Statement stored(
            sql, QStringLiteral("SELECT hardware_id, started_ms, state FROM cal_sessions WHERE id = ?") +
                     (postgres ? QStringLiteral(" FOR UPDATE") : QString()));
        stored.Run({id});
        if (stored.Next()) {
            exists = true;
            const QString storedUnit = stored[0].toString();
            const std::int64_t storedStart = stored[1].toLongLong();
            const QString storedState = stored[2].toString();
            QString refusal;
            if (storedState == QLatin1String(StateName(cal::SessionState::Finished))) {
                refusal =
                    QStringLiteral("session %1 is finished; a finished session is kept as it was").arg(id);
            } else if (storedUnit != unit) {
                refusal =
                    QStringLiteral("session id %1 belongs to unit %2, not %3").arg(id, storedUnit, unit);
            } else if (storedStart != s.startedMs) {
                refusal = QStringLiteral("session id %1 is held by another session of unit %2, started %3")
                              .arg(id, unit, WhenText(storedStart));
            }
            if (!refusal.isEmpty()) {
                Rollback();
                return Status::Fail(Problem::Refused, refusal);
            }
        }
    }
    const QVariant saved = Big(QDateTime::currentMSecsSinceEpoch());
    const std::initializer_list<QVariant> row = {
        id,
        unit,
        QString::fromLatin1(StateName(s.state)),
        s.identity.station,
        s.identity.baud,
        s.identity.parityCode,
        s.identity.stopBitsCode,
        ChannelList(s.setup.channels),
        QString::fromLatin1(cal::ProcedureName(s.setup.procedure)),
        Real(s.setup.toleranceC),
        Text(s.setup.referenceId),
        Real(s.setup.uncertaintyC),
        Text(s.setup.technician),
        s.setup.samples,
        Real(s.setup.windowSeconds),
        int(s.proposal.has_value()),
        int(s.written.has_value()),
        Big(s.startedMs),
        Big(s.finishedMs),
        saved,
    };
    const QStringList columns = QString::fromLatin1(kSessionColumns).split(QLatin1Char(','));
    if (exists) {
        // The session's own row is updated in place (a save waiting on it sees the new state), its
        // children replaced.
        QStringList assignments;
        QVariantList values(row);
        for (int i = 1; i < columns.size(); ++i) assignments << columns[i].trimmed() + QStringLiteral(" = ?");
        values.removeFirst();
        values << id;
        Sql::Statement(sql,
                       QStringLiteral("UPDATE cal_sessions SET %1 WHERE id = ?").arg(assignments.join(", ")))
            .Run(values);
        for (const char* table : kChildTables) {
            Sql::Statement(sql,
                           QStringLiteral("DELETE FROM %1 WHERE session_id = ?").arg(QLatin1String(table)))
                .Run({id});
        }
    } else {
        QStringList marks;
        for (int i = 0; i < columns.size(); ++i) marks << QStringLiteral("?");
        Sql::Statement(sql, QStringLiteral("INSERT INTO cal_sessions (%1) VALUES (%2)")
                                .arg(QLatin1String(kSessionColumns), marks.join(", ")))
            .Run(row);
    }

    Sql::Statement settings(
        sql, QStringLiteral("INSERT INTO cal_settings (session_id, kind, channel, offset_centi, "
                            "b_kelvin) VALUES (?, ?, ?, ?, ?)"));
    const auto storeSettings = [&](const char* kind, const cal::Settings& values) {
        for (int ch = 0; ch < cal::kChannels; ++ch) {
            settings.Run({id, QString::fromLatin1(kind), ch + 1, values[ch].offsetCenti, values[ch].bKelvin});
        }
    };
    storeSettings("as-found", s.asFound);
    if (s.written) storeSettings("written", *s.written);

    Sql::Statement point(
        sql, QStringLiteral("INSERT INTO cal_points (session_id, point_index, phase, reference_c, "
                            "overridden, taken_ms) VALUES (?, ?, ?, ?, ?, ?)"));
    Sql::Statement channel(
        sql, QStringLiteral("INSERT INTO cal_channel_points (session_id, point_index, channel, "
                            "offset_centi, b_kelvin, mean_c, stddev_c, mean_ohm, reading_count, "
                            "fault) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    Sql::Statement sample(sql,
                          QStringLiteral("INSERT INTO cal_samples (session_id, point_index, sample_index, "
                                         "channel, seconds, wall_ms, temperature_c, resistance_ohm, fault) "
                                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (int p = 0; p < int(s.points.size()) && !sql.failed(); ++p) {
        const cal::Point& pt = s.points[p];
        point.Run({id, p, QString::fromLatin1(PhaseName(pt.phase)), Real(pt.referenceC), int(pt.overridden),
                   Big(pt.takenMs)});
        for (int ch = 0; ch < cal::kChannels; ++ch) {
            const cal::ChannelPoint& c = pt.channels[ch];
            channel.Run({id, p, ch + 1, pt.settings[ch].offsetCenti, pt.settings[ch].bKelvin, Real(c.meanC),
                         Real(c.stddevC), Real(c.meanOhm), c.count, QString::fromLatin1(FaultName(c.fault))});
        }
        for (int i = 0; i < int(pt.samples.size()) && !sql.failed(); ++i) {
            const cal::Sample& r = pt.samples[i];
            for (int ch = 0; ch < cal::kChannels; ++ch) {
                const cal::ChannelSample& c = r.channels[ch];
                sample.Run({id, p, i, ch + 1, Real(r.seconds), Big(r.wallMs), Real(c.temperatureC),
                            Real(c.resistanceOhm), QString::fromLatin1(FaultName(c.fault))});
            }
        }
    }

    if (s.proposal) {
        Sql::Statement proposal(
            sql, QStringLiteral("INSERT INTO cal_proposals (session_id, channel, fault, model_fits, "
                                "nominal_ohm, found_offset_centi, found_b_kelvin, offset_centi, "
                                "b_kelvin) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        Sql::Statement value(sql,
                             QStringLiteral("INSERT INTO cal_proposal_values (session_id, channel, kind, "
                                            "value_index, value) VALUES (?, ?, ?, ?, ?)"));
        for (int ch = 0; ch < cal::kChannels; ++ch) {
            const cal::ChannelProposal& c = (*s.proposal)[ch];
            proposal.Run({id, ch + 1, QString::fromLatin1(FaultName(c.fault)), int(c.modelFits),
                          Real(c.nominalOhm), c.asFound.offsetCenti, c.asFound.bKelvin,
                          c.proposed.offsetCenti, c.proposed.bKelvin});
            for (const auto& [kind, list] : ProposalLists(c)) {
                for (int i = 0; i < int(list->size()); ++i) {
                    value.Run({id, ch + 1, QLatin1String(kind), i, Real((*list)[i])});
                }
            }
        }
    }
    Sql::Statement decision(
        sql, QStringLiteral(
                 "INSERT INTO cal_decisions (session_id, channel, as_found, as_left) VALUES (?, ?, ?, ?)"));
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        decision.Run({id, ch + 1, QString::fromLatin1(DecisionName(s.asFoundDecision[ch])),
                      QString::fromLatin1(DecisionName(s.asLeftDecision[ch]))});
    }
    Sql::Statement note(
        sql, QStringLiteral("INSERT INTO cal_notes (session_id, note_index, note) VALUES (?, ?, ?)"));
    for (int i = 0; i < int(s.notes.size()); ++i) note.Run({id, i, Text(s.notes[i])});

    sql.Run(QStringLiteral("COMMIT"));
    if (sql.failed()) {
        Rollback();
        return Status::Fail(Problem::WriteFailed,
                            QStringLiteral("cannot save session %1 in %2, nothing of it was changed: %3")
                                .arg(id, location, sql.error()));
    }
    return Status::Done();
}

Status Store::Save(const cal::Session& s) {
    if (Status ready = d->Ready(); !ready) return ready;
    if (s.id.empty())
        return Status::Fail(Problem::Refused, QStringLiteral("a session without an id cannot be saved"));
    if (s.identity.hardwareId.empty()) {
        return Status::Fail(
            Problem::Refused,
            QStringLiteral("session %1 names no unit (no hardware ID)").arg(QString::fromStdString(s.id)));
    }
    return d->Write(s);
}

namespace {

// The stored rows back into a session; a row that makes no sense (an unknown name, a channel out of
// range, a gap in the points) fails the load rather than giving a session that was never saved.
class Loader {
  public:
    Loader(Sql& sql, QString id) : m_sql(sql), m_id(std::move(id)) {}

    template <typename E>
    E Name(const QVariant& v, std::optional<E> (*parse)(const std::string&), const char* what) {
        const auto parsed = parse(v.toString().toStdString());
        if (!parsed) {
            Bad(QStringLiteral("an unknown %1 \"%2\"").arg(QLatin1String(what), v.toString()));
            return E{};
        }
        return *parsed;
    }
    int Channel(const QVariant& v) {
        const int ch = v.toInt();
        if (ch < 1 || ch > cal::kChannels) {
            Bad(QStringLiteral("channel %1").arg(ch));
            return 0;
        }
        return ch - 1;
    }
    void Bad(const QString& what) { m_sql.Fail(QStringLiteral("session %1 holds %2").arg(m_id, what)); }

  private:
    Sql& m_sql;
    QString m_id;
};

SessionSummary SummaryOf(const Sql::Statement& row, Loader& load) {
    // Columns: id, hardware_id, state, procedure_name, technician, reference_id, started_ms, finished_ms,
    // saved_ms.
    SessionSummary s;
    s.id = row[0].toString();
    s.hardwareId = row[1].toString();
    s.state = load.Name(row[2], &ParseState, "state");
    s.procedure = load.Name(row[3], &cal::ParseProcedure, "procedure");
    s.technician = row[4].toString();
    s.referenceId = row[5].toString();
    s.startedMs = row[6].toLongLong();
    s.finishedMs = row[7].toLongLong();
    s.savedMs = row[8].toLongLong();
    return s;
}

constexpr char kSummaryColumns[] =
    "id, hardware_id, state, procedure_name, technician, reference_id, started_ms, finished_ms, saved_ms";

}  // namespace

Status Store::Load(const QString& id, cal::Session& out) {
    if (Status ready = d->Ready(); !ready) return ready;
    Sql sql(d->Db());
    Loader load(sql, id);
    cal::Session s;
    d->BeginRead(sql);
    bool found = false;
    {
        Sql::Statement q(
            sql,
            QStringLiteral("SELECT %1 FROM cal_sessions WHERE id = ?").arg(QLatin1String(kSessionColumns)));
        q.Run({id});
        if (q.Next()) {
            found = true;
            s.id = q[0].toString().toStdString();
            s.identity.hardwareId = q[1].toString().toStdString();
            s.state = load.Name(q[2], &ParseState, "state");
            s.identity.station = q[3].toInt();
            s.identity.baud = q[4].toInt();
            s.identity.parityCode = q[5].toInt();
            s.identity.stopBitsCode = q[6].toInt();
            if (!ParseChannelList(q[7].toString(), s.setup.channels))
                load.Bad(QStringLiteral("a channel list"));
            s.setup.procedure = load.Name(q[8], &cal::ParseProcedure, "procedure");
            s.setup.toleranceC = RealOf(q[9]);
            s.setup.referenceId = q[10].toString().toStdString();
            s.setup.uncertaintyC = RealOf(q[11]);
            s.setup.technician = q[12].toString().toStdString();
            s.setup.samples = q[13].toInt();
            s.setup.windowSeconds = RealOf(q[14]);
            if (q[15].toInt()) s.proposal.emplace();
            if (q[16].toInt()) s.written.emplace();
            s.startedMs = q[17].toLongLong();
            s.finishedMs = q[18].toLongLong();
        }
    }
    if (!found) {
        d->Rollback();
        if (sql.failed()) {
            return Status::Fail(
                Problem::ReadFailed,
                QStringLiteral("cannot read session %1 from %2: %3").arg(id, d->location, sql.error()));
        }
        return Status::Fail(Problem::NotFound, QStringLiteral("no session %1 in %2").arg(id, d->location));
    }
    {
        Sql::Statement q(sql, QStringLiteral("SELECT kind, channel, offset_centi, b_kelvin FROM cal_settings "
                                             "WHERE session_id = ?"));
        q.Run({id});
        while (q.Next()) {
            const QString kind = q[0].toString();
            const int ch = load.Channel(q[1]);
            cal::ChannelSettings* target = nullptr;
            if (kind == QLatin1String("as-found")) {
                target = &s.asFound[ch];
            } else if (kind == QLatin1String("written") && s.written) {
                target = &(*s.written)[ch];
            } else {
                load.Bad(QStringLiteral("settings of kind \"%1\"").arg(kind));
                break;
            }
            target->offsetCenti = q[2].toInt();
            target->bKelvin = q[3].toInt();
        }
    }
    {
        Sql::Statement q(sql,
                         QStringLiteral("SELECT point_index, phase, reference_c, overridden, taken_ms FROM "
                                        "cal_points WHERE session_id = ? ORDER BY point_index"));
        q.Run({id});
        while (q.Next()) {
            if (q[0].toInt() != int(s.points.size())) {
                load.Bad(QStringLiteral("a gap before point %1").arg(q[0].toInt()));
                break;
            }
            cal::Point& p = s.points.emplace_back();
            p.phase = load.Name(q[1], &ParsePhase, "phase");
            p.referenceC = RealOf(q[2]);
            p.overridden = q[3].toInt() != 0;
            p.takenMs = q[4].toLongLong();
        }
    }
    const auto pointAt = [&](const QVariant& v) -> cal::Point* {
        const int index = v.toInt();
        if (index < 0 || index >= int(s.points.size())) {
            load.Bad(QStringLiteral("readings of no point (%1)").arg(index));
            return nullptr;
        }
        return &s.points[index];
    };
    {
        Sql::Statement q(
            sql, QStringLiteral("SELECT point_index, channel, offset_centi, b_kelvin, mean_c, stddev_c, "
                                "mean_ohm, reading_count, fault FROM cal_channel_points WHERE "
                                "session_id = ?"));
        q.Run({id});
        while (q.Next()) {
            cal::Point* p = pointAt(q[0]);
            if (!p) break;
            const int ch = load.Channel(q[1]);
            p->settings[ch] = {q[2].toInt(), q[3].toInt()};
            cal::ChannelPoint& c = p->channels[ch];
            c.meanC = RealOf(q[4]);
            c.stddevC = RealOf(q[5]);
            c.meanOhm = RealOf(q[6]);
            c.count = q[7].toInt();
            c.fault = load.Name(q[8], &ParseFault, "fault");
        }
    }
    {
        Sql::Statement q(sql, QStringLiteral("SELECT point_index, sample_index, channel, seconds, wall_ms, "
                                             "temperature_c, resistance_ohm, fault FROM cal_samples WHERE "
                                             "session_id = ? ORDER BY point_index, sample_index, channel"));
        q.Run({id});
        while (q.Next()) {
            cal::Point* p = pointAt(q[0]);
            if (!p) break;
            const int index = q[1].toInt();
            if (index == int(p->samples.size())) {
                p->samples.emplace_back();
            } else if (index != int(p->samples.size()) - 1) {
                load.Bad(QStringLiteral("a gap before reading %1").arg(index));
                break;
            }
            cal::Sample& r = p->samples.back();
            r.seconds = RealOf(q[3]);
            r.wallMs = q[4].toLongLong();
            cal::ChannelSample& c = r.channels[load.Channel(q[2])];
            c.temperatureC = RealOf(q[5]);
            c.resistanceOhm = RealOf(q[6]);
            c.fault = load.Name(q[7], &ParseFault, "fault");
        }
    }
    if (s.proposal) {
        Sql::Statement q(sql,
                         QStringLiteral("SELECT channel, fault, model_fits, nominal_ohm, found_offset_centi, "
                                        "found_b_kelvin, offset_centi, b_kelvin FROM cal_proposals WHERE "
                                        "session_id = ?"));
        q.Run({id});
        while (q.Next()) {
            cal::ChannelProposal& c = (*s.proposal)[load.Channel(q[0])];
            c.fault = load.Name(q[1], &ParseFault, "fault");
            c.modelFits = q[2].toInt() != 0;
            c.nominalOhm = RealOf(q[3]);
            c.asFound = {q[4].toInt(), q[5].toInt()};
            c.proposed = {q[6].toInt(), q[7].toInt()};
        }
        Sql::Statement e(sql,
                         QStringLiteral("SELECT channel, kind, value_index, value FROM cal_proposal_values "
                                        "WHERE session_id = ? ORDER BY channel, kind, value_index"));
        e.Run({id});
        while (e.Next()) {
            cal::ChannelProposal& c = (*s.proposal)[load.Channel(e[0])];
            const QString kind = e[1].toString();
            std::vector<double>* list = nullptr;
            for (const auto& [name, values] : ProposalLists(c)) {
                if (kind == QLatin1String(name)) list = values;
            }
            if (!list || e[2].toInt() != int(list->size())) {
                load.Bad(QStringLiteral("proposal values of kind \"%1\" out of order").arg(kind));
                break;
            }
            list->push_back(RealOf(e[3]));
        }
    }
    {
        Sql::Statement q(
            sql, QStringLiteral("SELECT channel, as_found, as_left FROM cal_decisions WHERE session_id = ?"));
        q.Run({id});
        while (q.Next()) {
            const int ch = load.Channel(q[0]);
            s.asFoundDecision[ch] = load.Name(q[1], &ParseDecision, "decision");
            s.asLeftDecision[ch] = load.Name(q[2], &ParseDecision, "decision");
        }
    }
    {
        Sql::Statement q(
            sql, QStringLiteral("SELECT note FROM cal_notes WHERE session_id = ? ORDER BY note_index"));
        q.Run({id});
        while (q.Next()) s.notes.push_back(q[0].toString().toStdString());
    }
    d->Rollback();  // a read: nothing to commit
    if (sql.failed()) {
        return Status::Fail(
            Problem::ReadFailed,
            QStringLiteral("cannot read session %1 from %2: %3").arg(id, d->location, sql.error()));
    }
    out = std::move(s);
    return Status::Done();
}

Status Store::MarkInterrupted(const QString& id, const QString& note) {
    cal::Session s;
    if (Status loaded = Load(id, s); !loaded) return loaded;
    if (IsFinal(s.state)) {
        return Status::Fail(
            Problem::Refused,
            QStringLiteral("session %1 is finished; a finished session is kept as it was").arg(id));
    }
    s.state = cal::SessionState::Interrupted;
    if (!note.isEmpty()) s.notes.push_back(note.toStdString());
    return Save(s);
}

Status Store::Sessions(const QString& hardwareId, std::vector<SessionSummary>& out) {
    if (Status ready = d->Ready(); !ready) return ready;
    Sql sql(d->Db());
    Loader load(sql, QString());
    std::vector<SessionSummary> list;
    {
        const QString where = hardwareId.isEmpty() ? QString() : QStringLiteral(" WHERE hardware_id = ?");
        Sql::Statement q(sql, QStringLiteral("SELECT %1 FROM cal_sessions%2 ORDER BY started_ms, id")
                                  .arg(QLatin1String(kSummaryColumns), where));
        if (hardwareId.isEmpty()) {
            q.Run({});
        } else {
            q.Run({hardwareId});
        }
        while (q.Next()) list.push_back(SummaryOf(q, load));
    }
    if (sql.failed()) {
        return Status::Fail(
            Problem::ReadFailed,
            QStringLiteral("cannot list the sessions in %1: %2").arg(d->location, sql.error()));
    }
    out = std::move(list);
    return Status::Done();
}

Status Store::Unfinished(std::vector<SessionSummary>& out) {
    std::vector<SessionSummary> all;
    if (Status listed = Sessions(QString(), all); !listed) return listed;
    out.clear();
    for (auto& s : all) {
        if (s.state != cal::SessionState::Finished && s.state != cal::SessionState::Restored)
            out.push_back(s);
    }
    return Status::Done();
}

Status Store::Units(std::vector<UnitSummary>& out) {
    std::vector<SessionSummary> all;
    if (Status listed = Sessions(QString(), all); !listed) return listed;
    QMap<QString, UnitSummary> units;  // by hardware ID, sorted
    for (const auto& s : all) {        // oldest first: the last one seen is the latest
        UnitSummary& u = units[s.hardwareId];
        if (u.sessions++ == 0) {
            u.hardwareId = s.hardwareId;
            u.firstMs = s.startedMs;
        }
        u.lastMs = s.startedMs;
        u.lastSessionId = s.id;
        u.lastState = s.state;
    }
    out.assign(units.begin(), units.end());
    return Status::Done();
}

Status Store::History(const QString& hardwareId, std::vector<HistoryEntry>& out) {
    if (Status ready = d->Ready(); !ready) return ready;
    Sql sql(d->Db());
    Loader load(sql, hardwareId);
    std::vector<HistoryEntry> list;
    QMap<QString, int> indexOf;
    QMap<QString, std::array<bool, cal::kChannels>> chosenOf;
    d->BeginRead(sql);
    {
        Sql::Statement q(
            sql, QStringLiteral("SELECT %1, channels FROM cal_sessions WHERE hardware_id = ? ORDER BY "
                                "started_ms, id")
                     .arg(QLatin1String(kSummaryColumns)));
        q.Run({hardwareId});
        while (q.Next()) {
            HistoryEntry& e = list.emplace_back();
            e.session = SummaryOf(q, load);
            indexOf[e.session.id] = int(list.size()) - 1;
            if (!ParseChannelList(q[9].toString(), chosenOf[e.session.id]))
                load.Bad(QStringLiteral("a channel list"));
        }
    }
    {
        Sql::Statement q(
            sql, QStringLiteral("SELECT d.session_id, d.channel, d.as_found, d.as_left FROM cal_decisions d "
                                "JOIN cal_sessions s ON s.id = d.session_id WHERE s.hardware_id = ?"));
        q.Run({hardwareId});
        while (q.Next()) {
            HistoryEntry& e = list[indexOf.value(q[0].toString())];
            const int ch = load.Channel(q[1]);
            e.asFoundDecision[ch] = load.Name(q[2], &ParseDecision, "decision");
            e.asLeftDecision[ch] = load.Name(q[3], &ParseDecision, "decision");
        }
    }
    {
        Sql::Statement q(
            sql, QStringLiteral("SELECT p.session_id, p.point_index, p.reference_c, p.taken_ms, c.channel, "
                                "c.mean_c, c.reading_count, c.fault FROM cal_points p "
                                "JOIN cal_sessions s ON s.id = p.session_id "
                                "JOIN cal_channel_points c ON c.session_id = p.session_id AND "
                                "c.point_index = p.point_index "
                                "WHERE s.hardware_id = ? AND p.phase = ? "
                                "ORDER BY s.started_ms, s.id, p.point_index, c.channel"));
        q.Run({hardwareId, QString::fromLatin1(PhaseName(cal::Phase::AsFound))});
        QString lastSession;
        int lastPoint = -1;
        while (q.Next()) {
            const QString session = q[0].toString();
            HistoryEntry& e = list[indexOf.value(session)];
            if (session != lastSession || q[1].toInt() != lastPoint) {
                lastSession = session;
                lastPoint = q[1].toInt();
                HistoryPoint& p = e.asFound.emplace_back();
                p.referenceC = RealOf(q[2]);
                p.takenMs = q[3].toLongLong();
            }
            HistoryPoint& p = e.asFound.back();
            const int ch = load.Channel(q[4]);
            const double mean = RealOf(q[5]);
            const bool good = chosenOf[session][ch] && q[6].toInt() > 0 &&
                              q[7].toString() == QLatin1String(FaultName(cal::ChannelFault::None)) &&
                              std::isfinite(mean) && std::isfinite(p.referenceC);
            if (good) p.errorC[ch] = mean - p.referenceC;
        }
    }
    d->Rollback();
    if (sql.failed()) {
        return Status::Fail(Problem::ReadFailed,
                            QStringLiteral("cannot read the history of unit %1 from %2: %3")
                                .arg(hardwareId, d->location, sql.error()));
    }
    out = std::move(list);
    return Status::Done();
}

namespace {

QString StationList(const std::vector<int>& stations) {
    QStringList list;
    for (int a : stations) list << QString::number(a);
    return list.join(QLatin1Char(','));
}

bool ParseStationList(const QString& text, std::vector<int>& stations) {
    stations.clear();
    if (text.isEmpty()) return true;
    for (const QString& part : text.split(QLatin1Char(','))) {
        bool ok = false;
        stations.push_back(part.toInt(&ok));
        if (!ok) return false;
    }
    return true;
}

constexpr char kWarning[] = "warning";
constexpr char kProblem[] = "problem";

}  // namespace

Status Store::SaveCommission(const CommissionRun& run) {
    if (Status ready = d->Ready(); !ready) return ready;
    if (run.id.isEmpty())
        return Status::Fail(Problem::Refused,
                            QStringLiteral("a commissioning run without an id cannot be saved"));
    Sql sql(d->Db());
    if (!d->BeginWrite(sql)) {
        return Status::Fail(Problem::WriteFailed, QStringLiteral("cannot save commissioning run %1 in %2: %3")
                                                      .arg(run.id, d->location, sql.error()));
    }
    {
        Sql::Statement held(sql, QStringLiteral("SELECT id FROM cal_commission_runs WHERE id = ?"));
        held.Run({run.id});
        if (held.Next()) {
            d->Rollback();
            return Status::Fail(
                Problem::Refused,
                QStringLiteral("commissioning run %1 is already in %2").arg(run.id, d->location));
        }
    }
    Sql::Statement(sql,
                   QStringLiteral("INSERT INTO cal_commission_runs (id, plan_file, factory, baud, parity, "
                                  "stop_bits, profile, stations, technician, started_ms, finished_ms, "
                                  "checked, ok, saved_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))
        .Run({run.id, Str(run.planFile), run.factoryAddress, run.baud, Str(run.parity), run.stopBits,
              Str(run.profile), Str(StationList(run.stations)), Str(run.technician), Big(run.startedMs),
              Big(run.finishedMs), int(run.checked), int(run.ok), Big(QDateTime::currentMSecsSinceEpoch())});
    Sql::Statement unit(sql, QStringLiteral("INSERT INTO cal_commission_units (run_id, unit_index, address, "
                                            "hardware_id, found_at, baud, parity, stop_bits, outcome, note) "
                                            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (int i = 0; i < int(run.units.size()); ++i) {
        const CommissionedUnit& u = run.units[i];
        unit.Run({run.id, i, u.address, Str(u.hardwareId), u.foundAt, u.baud, Str(u.parity), u.stopBits,
                  Str(u.outcome), Str(u.note)});
    }
    Sql::Statement note(
        sql, QStringLiteral(
                 "INSERT INTO cal_commission_notes (run_id, kind, note_index, note) VALUES (?, ?, ?, ?)"));
    for (int i = 0; i < int(run.warnings.size()); ++i)
        note.Run({run.id, QLatin1String(kWarning), i, Str(run.warnings[i])});
    for (int i = 0; i < int(run.problems.size()); ++i)
        note.Run({run.id, QLatin1String(kProblem), i, Str(run.problems[i])});
    sql.Run(QStringLiteral("COMMIT"));
    if (sql.failed()) {
        d->Rollback();
        return Status::Fail(
            Problem::WriteFailed,
            QStringLiteral("cannot save commissioning run %1 in %2, nothing of it was kept: %3")
                .arg(run.id, d->location, sql.error()));
    }
    return Status::Done();
}

Status Store::Commissions(const QString& hardwareId, std::vector<CommissionRun>& out) {
    if (Status ready = d->Ready(); !ready) return ready;
    Sql sql(d->Db());
    std::vector<CommissionRun> list;
    QMap<QString, int> indexOf;
    // Each table's rows of the runs that had this unit.
    const auto ofUnit = [&](const char* column) {
        return hardwareId.isEmpty() ? QString()
                                    : QStringLiteral(
                                          " WHERE %1 IN (SELECT run_id FROM cal_commission_units "
                                          "WHERE hardware_id = ?)")
                                          .arg(QLatin1String(column));
    };
    const auto runFor = [&](Sql::Statement& q) {
        if (hardwareId.isEmpty()) {
            q.Run({});
        } else {
            q.Run({hardwareId});
        }
    };
    d->BeginRead(sql);
    {
        const QString where = ofUnit("id");
        Sql::Statement q(sql,
                         QStringLiteral("SELECT id, plan_file, factory, baud, parity, stop_bits, profile, "
                                        "stations, technician, started_ms, finished_ms, checked, ok "
                                        "FROM cal_commission_runs%1 ORDER BY started_ms, id")
                             .arg(where));
        runFor(q);
        while (q.Next()) {
            CommissionRun& r = list.emplace_back();
            r.id = q[0].toString();
            r.planFile = q[1].toString();
            r.factoryAddress = q[2].toInt();
            r.baud = q[3].toInt();
            r.parity = q[4].toString();
            r.stopBits = q[5].toInt();
            r.profile = q[6].toString();
            if (!ParseStationList(q[7].toString(), r.stations))
                sql.Fail(QStringLiteral("commissioning run %1 holds a bad station list").arg(r.id));
            r.technician = q[8].toString();
            r.startedMs = q[9].toLongLong();
            r.finishedMs = q[10].toLongLong();
            r.checked = q[11].toInt() != 0;
            r.ok = q[12].toInt() != 0;
            indexOf[r.id] = int(list.size()) - 1;
        }
    }
    {
        Sql::Statement q(sql, QStringLiteral("SELECT run_id, address, hardware_id, found_at, baud, parity, "
                                             "stop_bits, outcome, note FROM cal_commission_units%1 "
                                             "ORDER BY run_id, unit_index")
                                  .arg(ofUnit("run_id")));
        runFor(q);
        while (q.Next()) {
            const auto at = indexOf.constFind(q[0].toString());
            if (at == indexOf.constEnd()) continue;
            CommissionedUnit& u = list[*at].units.emplace_back();
            u.address = q[1].toInt();
            u.hardwareId = q[2].toString();
            u.foundAt = q[3].toInt();
            u.baud = q[4].toInt();
            u.parity = q[5].toString();
            u.stopBits = q[6].toInt();
            u.outcome = q[7].toString();
            u.note = q[8].toString();
        }
    }
    {
        Sql::Statement q(sql, QStringLiteral("SELECT run_id, kind, note FROM cal_commission_notes%1 "
                                             "ORDER BY run_id, kind, note_index")
                                  .arg(ofUnit("run_id")));
        runFor(q);
        while (q.Next()) {
            const auto at = indexOf.constFind(q[0].toString());
            if (at == indexOf.constEnd()) continue;
            const QString kind = q[1].toString();
            if (kind == QLatin1String(kWarning)) {
                list[*at].warnings.push_back(q[2].toString());
            } else if (kind == QLatin1String(kProblem)) {
                list[*at].problems.push_back(q[2].toString());
            } else {
                sql.Fail(QStringLiteral("commissioning run %1 holds a note of kind \"%2\"")
                             .arg(q[0].toString(), kind));
            }
        }
    }
    d->Rollback();
    if (sql.failed()) {
        return Status::Fail(
            Problem::ReadFailed,
            QStringLiteral("cannot read the commissioning runs in %1: %2").arg(d->location, sql.error()));
    }
    out = std::move(list);
    return Status::Done();
}

}  // namespace records

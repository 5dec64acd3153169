// What the parts of records::Store share: its connection, the loader of stored rows and the channel list
// as stored. Not for use outside src/records.
#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/store.h"
#include "records/store_sql.h"

namespace records {

namespace detail {
// A change the audit trail is told of: its kind and, in words, what it was.
struct AuditChange {
    QString kind;
    QString detail;
};
}  // namespace detail

struct Store::Impl {
    QString name;  // the Qt connection's name
    bool open = false;
    bool postgres = false;
    QString location;
    QString passfile;  // PostgreSQL: the password file named, "" for libpq's own choice

    bool OpenDb(QSqlDatabase& db);  // with the password file, however it must be given

    QSqlDatabase Db() const { return QSqlDatabase::database(name, false); }

    // A write transaction: SQLite takes its write lock at the start, so that the check of the stored
    // state and the write that follows it see the same record.
    bool BeginWrite(detail::Sql& sql) {
        return sql.Run(postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
    }
    bool BeginRead(detail::Sql& sql) {
        return sql.Run(postgres ? QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ")
                                : QStringLiteral("BEGIN"));
    }
    void Rollback() {
        QSqlQuery q(Db());
        q.exec(QStringLiteral("ROLLBACK"));
    }

    // What the records held of a session before a save: for telling what the save changes.
    struct SavedBefore {
        bool exists = false;
        QString state;
        int points = 0;
        int writes = 0;
    };
    SavedBefore ReadSavedBefore(detail::Sql& sql, const QString& id);  // store_audit.cpp
    std::vector<detail::AuditChange> ChangesOf(const SavedBefore& before, const cal::Session& s,
                                               SessionVersion version);
    // Appends the changes to the trail in the transaction under way, each with the digest of the
    // subject's rows as they now stand (subject: "session", "reference", "commission").
    void AppendAudit(detail::Sql& sql, const QString& subject, const QString& id,
                     const std::vector<detail::AuditChange>& changes);
    // At a schema upgrade: one entry for every record, with its rows' digest under the new schema. Before
    // the trail began (from < its version) each is "adopted"; after, "upgraded", and a record whose rows
    // no longer matched its latest entry before the upgrade is told so in its entry, which stays broken.
    struct UpgradeCheck {
        QString subject, id;
        std::int64_t latest = 0;  // its latest entry
        bool matched = false;     // its rows matched that entry's digest
    };
    std::vector<UpgradeCheck> CheckBeforeUpgrade(detail::Sql& sql, int from);
    void AdoptAtUpgrade(detail::Sql& sql, int from, const std::vector<UpgradeCheck>& before);

    Status CheckOrCreateSchema();  // store_schema.cpp
    Status NoPrivileges(const QString& serverText) const;
    Status Upgrade(int from);
    // Saves the session; with an expected version, only when the records still hold it at that version
    // (kNotSaved: not at all). `saved` gets the version it is kept at.
    Status Write(const cal::Session& s, std::optional<SessionVersion> expected,
                 SessionVersion* saved);  // store_session.cpp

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
        if (!OpenDb(db)) {
            return Status::Fail(Problem::CannotOpen,
                                QStringLiteral("the connection to %1 was lost and cannot be made "
                                               "again: %2")
                                    .arg(location, db.lastError().text().trimmed()));
        }
        return Status::Done();
    }
};

namespace detail {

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

// A row of cal_writes (kind, wall_ms, channel, register_name, before_value, sent_value, answered, kept).
cal::WriteTrace WriteOf(const Sql::Statement& row, Loader& load);

// The chosen channels as stored: their numbers from 1, comma-separated.
QString ChannelList(const std::array<bool, cal::kChannels>& chosen);
bool ParseChannelList(const QString& text, std::array<bool, cal::kChannels>& chosen);

}  // namespace detail

}  // namespace records

// Signing a finished session off: once, in one transaction, raising its version.
#include "records/names.h"
#include "records/store_impl.h"

namespace records {

using namespace detail;

// Runs the checks, the update and the audit entry inside one write, so either all of them are kept
// or none is. The steps after the refusal check are not tested one by one: sql holds on to its
// first failure, and the test after COMMIT reports it.
Status Store::Sign(const QString& id, const cal::Session::Signature& signature) {
    if (Status ready = d->Ready(); !ready) return ready;
    // A name or role of blanks only counts as empty. Trimming serves this test alone; the text is
    // stored as given.
    if (QString::fromStdString(signature.name).trimmed().isEmpty() ||
        QString::fromStdString(signature.role).trimmed().isEmpty())
        return Status::Fail(Problem::Refused, QStringLiteral("a signature needs a name and a role"));
    Sql sql(d->Db());
    if (!d->BeginWrite(sql))
        return Status::Fail(
            Problem::WriteFailed,
            QStringLiteral("cannot sign session %1 in %2: %3").arg(id, d->location, sql.error()));
    QString refusal;
    {
        // On PostgreSQL the row stays locked until the transaction ends, so a second signer waits
        // here and then finds signed_ms set. The enclosing block destroys this query before any
        // rollback or commit.
        Sql::Statement stored(
            sql, QStringLiteral("SELECT state, finished_ms, signed_ms FROM cal_sessions WHERE id = ?") +
                     (d->postgres ? QStringLiteral(" FOR UPDATE") : QString()));
        stored.Run({id});
        // Next() is also false after a failed query, so this refusal may be wrong; the
        // sql.failed() test below keeps it from being reported.
        if (!stored.Next()) {
            refusal = QStringLiteral("no session %1 in %2").arg(id, d->location);
        } else {
            // A state text that does not parse counts as not finished. A restored session passes
            // only with a positive finished_ms; a NULL there converts to 0 and is refused.
            const auto state = ParseState(stored["state"].toString().toStdString());
            const bool finished =
                state && (*state == cal::SessionState::Finished ||
                          (*state == cal::SessionState::Restored && stored["finished_ms"].toLongLong() > 0));
            if (!stored["signed_ms"].isNull())
                refusal = QStringLiteral("session %1 is signed already; a session is signed once").arg(id);
            else if (!finished)
                refusal = QStringLiteral("session %1 is not finished (%2): only a finished session is signed")
                              .arg(id, stored["state"].toString());
        }
    }
    // After an SQL failure control falls through instead: the update and COMMIT then do nothing,
    // and the end returns WriteFailed.
    if (!refusal.isEmpty() && !sql.failed()) {
        d->Rollback();
        return Status::Fail(Problem::Refused, refusal);
    }
    Sql::Statement(sql,
                   QStringLiteral("UPDATE cal_sessions SET signed_name = ?, signed_role = ?, signed_ms = ?, "
                                  "version = version + 1 WHERE id = ?"))
        .Run({Text(signature.name), Text(signature.role), Big(signature.signedMs), id});
    d->AppendAudit(sql, QStringLiteral("session"), id,
                   {{QStringLiteral("signed"), QStringLiteral("by %1, %2")
                                                   .arg(QString::fromStdString(signature.name),
                                                        QString::fromStdString(signature.role))}});
    // Run sends nothing once sql has failed, so a failed update is never committed.
    sql.Run(QStringLiteral("COMMIT"));
    if (sql.failed()) {
        d->Rollback();
        return Status::Fail(Problem::WriteFailed,
                            QStringLiteral("cannot sign session %1 in %2, nothing kept: %3")
                                .arg(id, d->location, sql.error()));
    }
    return Status::Done();
}

}  // namespace records

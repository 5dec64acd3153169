// The lab's register of reference instruments.
#include <QDate>
#include <QDateTime>

#include "records/store_impl.h"

namespace records {

using namespace detail;

namespace {

// Keeps reference instruments as rows that are added once and afterwards only read here. These
// columns serve the insert and both selects: AddReference binds its values in this order, while
// ReferenceOf reads them by name. Adding puts the check, the insert and the audit entry in one
// write transaction; the two reads are single selects and open none.
constexpr char kColumns[] = "id, uncertainty_c, k, due, certificate, added_ms";

RegisteredReference ReferenceOf(Sql::Statement& q) {
    RegisteredReference r;
    r.id = q["id"].toString();
    r.uncertaintyC = RealOf(q["uncertainty_c"]);
    r.k = RealOf(q["k"]);
    r.due = q["due"].toString();
    r.certificate = q["certificate"].toString();
    r.addedMs = q["added_ms"].toLongLong();
    return r;
}

}  // namespace

// What can be judged without the database is refused before a transaction is begun. The ID is
// trimmed only for the test and stored as given.
Status Store::AddReference(const RegisteredReference& reference) {
    if (Status ready = d->Ready(); !ready) return ready;
    if (reference.id.trimmed().isEmpty())
        return Status::Fail(Problem::Refused, QStringLiteral("a reference needs an ID"));
    // Parsing also turns away text of the right form that names no day, such as 2023-02-30. The
    // text itself is stored, not the parsed date.
    if (!QDate::fromString(reference.due, Qt::ISODate).isValid())
        return Status::Fail(Problem::Refused,
                            QStringLiteral("the due date %1 is no date (yyyy-MM-dd)").arg(reference.due));
    Sql sql(d->Db());
    if (!d->BeginWrite(sql))
        return Status::Fail(Problem::WriteFailed, QStringLiteral("cannot register reference %1 in %2: %3")
                                                      .arg(reference.id, d->location, sql.error()));
    {
        // An ID already held is refused, not updated, even when the other values differ.
        Sql::Statement held(sql, QStringLiteral("SELECT id FROM cal_references WHERE id = ?"));
        held.Run({reference.id});
        if (held.Next()) {
            d->Rollback();
            return Status::Fail(
                Problem::Refused,
                QStringLiteral("reference %1 is registered already in %2: it is kept as it was")
                    .arg(reference.id, d->location));
        }
    }
    // An addedMs of 0 or less means none was given, and the present time is stored.
    Sql::Statement(sql, QStringLiteral("INSERT INTO cal_references (%1) VALUES (?, ?, ?, ?, ?, ?)")
                            .arg(QLatin1String(kColumns)))
        .Run({Str(reference.id), Real(reference.uncertaintyC), Real(reference.k), Str(reference.due),
              Str(reference.certificate),
              Big(reference.addedMs > 0 ? reference.addedMs : QDateTime::currentMSecsSinceEpoch())});
    // Must follow the insert, as the entry's digest is made from the row now stored.
    d->AppendAudit(sql, QStringLiteral("reference"), reference.id,
                   {{QStringLiteral("reference"),
                     QStringLiteral("registered: U = %1 °C (k = %2), due %3, certificate %4")
                         .arg(reference.uncertaintyC)
                         .arg(reference.k)
                         .arg(reference.due, reference.certificate)}});
    sql.Run(QStringLiteral("COMMIT"));
    if (sql.failed()) {
        // Clears a transaction the failed COMMIT may have left open, so that the next call can
        // begin its own.
        d->Rollback();
        return Status::Fail(Problem::WriteFailed, QStringLiteral("cannot register reference %1 in %2: %3")
                                                      .arg(reference.id, d->location, sql.error()));
    }
    return Status::Done();
}

// Sorted by ID as text, so "R10" comes before "R2" in a plain character order.
Status Store::References(std::vector<RegisteredReference>& out) {
    if (Status ready = d->Ready(); !ready) return ready;
    Sql sql(d->Db());
    std::vector<RegisteredReference> list;
    {
        Sql::Statement q(
            sql, QStringLiteral("SELECT %1 FROM cal_references ORDER BY id").arg(QLatin1String(kColumns)));
        q.Run({});
        while (q.Next()) list.push_back(ReferenceOf(q));
    }
    if (sql.failed())
        return Status::Fail(
            Problem::ReadFailed,
            QStringLiteral("cannot read the references in %1: %2").arg(d->location, sql.error()));
    out = std::move(list);
    return Status::Done();
}

// An ID that is not registered is no error: the status is Done, found is false and out is left
// alone. Look at the status first, since found is not even reset when the records are not ready.
Status Store::FindReference(const QString& id, RegisteredReference& out, bool& found) {
    if (Status ready = d->Ready(); !ready) return ready;
    Sql sql(d->Db());
    found = false;
    {
        Sql::Statement q(
            sql, QStringLiteral("SELECT %1 FROM cal_references WHERE id = ?").arg(QLatin1String(kColumns)));
        q.Run({id});
        // The ID is the table's primary key, so there is at most one row and no loop is needed.
        if (q.Next()) {
            out = ReferenceOf(q);
            found = true;
        }
    }
    if (sql.failed())
        return Status::Fail(
            Problem::ReadFailed,
            QStringLiteral("cannot read reference %1 in %2: %3").arg(id, d->location, sql.error()));
    return Status::Done();
}

}  // namespace records

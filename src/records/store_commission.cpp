// The commissioning runs: each kept whole in one transaction, listed by the units they had.
#include <QDateTime>
#include <QMap>
#include <QStringList>

#include "records/names.h"
#include "records/store_impl.h"

namespace records {

using namespace detail;

namespace {

// Turns a commissioning run into one run row, a row per unit and a row per note, and builds runs
// back from those three tables. Saving refuses an id already held, so a stored run is not
// overwritten here. Reading takes the runs first, remembers each one's place in the list by its
// id, then hangs the units and notes on it. Bad stored values are marked on the same Sql object
// that carries the database's errors, so one check at the end decides whether the caller gets a
// list.
QString StationList(const std::vector<int>& stations) {
    QStringList list;
    for (int a : stations) list << QString::number(a);
    return list.join(QLatin1Char(','));
}

// The way back from StationList: "1,2,17" gives 1, 2 and 17. Empty text is answered first, as
// splitting it would give one empty part that is no number. On a bad part, as in "1,,3", the
// vector already holds 1 and a 0 for the part that failed, so after false its contents are not to
// be used.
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

// These words are stored in the kind column and matched again by Commissions; with either changed,
// rows saved before would fail the read as an unknown kind.
constexpr char kWarning[] = "warning";
constexpr char kProblem[] = "problem";

}  // namespace

// Saves a run once. An empty or already stored id is Refused, a database error is WriteFailed.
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
        // On SQLite the write lock is already held, so no other program can add this id between
        // the check and the insert. On PostgreSQL a plain BEGIN holds nobody back, and there the
        // table's primary key turns away the second of two equal ids.
        Sql::Statement held(sql, QStringLiteral("SELECT id FROM cal_commission_runs WHERE id = ?"));
        held.Run({run.id});
        if (held.Next()) {
            // Ends the transaction before leaving; otherwise the connection would stay inside it
            // and SQLite's write lock would stay taken.
            d->Rollback();
            return Status::Fail(
                Problem::Refused,
                QStringLiteral("commissioning run %1 is already in %2").arg(run.id, d->location));
        }
    }
    // The run's row goes in before its units and notes, whose run_id refers to it. saved_ms is the
    // time of this call, not a time the run brings along.
    Sql::Statement(sql,
                   QStringLiteral("INSERT INTO cal_commission_runs (id, plan_file, factory, baud, parity, "
                                  "stop_bits, profile, stations, technician, started_ms, finished_ms, "
                                  "checked, ok, saved_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))
        .Run({run.id, Str(run.planFile), run.factoryAddress, run.baud, Str(run.parity), run.stopBits,
              Str(run.profile), Str(StationList(run.stations)), Str(run.technician), Big(run.startedMs),
              Big(run.finishedMs), int(run.checked), int(run.ok), Big(QDateTime::currentMSecsSinceEpoch())});
    // The loop index becomes unit_index, which with the run's id makes the key. It keeps the
    // units' order for reading back and lets one hardware ID stand in a run more than once.
    Sql::Statement unit(sql, QStringLiteral("INSERT INTO cal_commission_units (run_id, unit_index, address, "
                                            "hardware_id, found_at, baud, parity, stop_bits, outcome, note) "
                                            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (int i = 0; i < int(run.units.size()); ++i) {
        const CommissionedUnit& u = run.units[i];
        unit.Run({run.id, i, u.address, Str(u.hardwareId), u.foundAt, u.baud, Str(u.parity), u.stopBits,
                  Str(u.outcome), Str(u.note)});
    }
    // Both kinds share this statement and each counts from 0; the key holds the kind too, so they
    // don't collide. Two warnings and one problem give (warning, 0), (warning, 1) and (problem,
    // 0).
    Sql::Statement note(
        sql, QStringLiteral(
                 "INSERT INTO cal_commission_notes (run_id, kind, note_index, note) VALUES (?, ?, ?, ?)"));
    for (int i = 0; i < int(run.warnings.size()); ++i)
        note.Run({run.id, QLatin1String(kWarning), i, Str(run.warnings[i])});
    for (int i = 0; i < int(run.problems.size()); ++i)
        note.Run({run.id, QLatin1String(kProblem), i, Str(run.problems[i])});
    // Comes after the last insert, because the entry holds a digest of the run's rows as they now
    // stand, and before COMMIT, so that run and entry are kept or lost together. A bus check that
    // was not run is told as such whatever ok says.
    d->AppendAudit(sql, QStringLiteral("commission"), run.id,
                   {{QStringLiteral("commissioned"), QStringLiteral("plan %1, %2 units, bus check %3")
                                                         .arg(run.planFile)
                                                         .arg(run.units.size())
                                                         .arg(!run.checked ? QStringLiteral("not run")
                                                              : run.ok     ? QStringLiteral("passed")
                                                                           : QStringLiteral("failed"))}});
    sql.Run(QStringLiteral("COMMIT"));
    // The inserts above are not checked one by one; this is the one place where their failure is
    // asked for.
    if (sql.failed()) {
        // A COMMIT that fails can leave the transaction open, and the next operation on this
        // connection would then start inside it.
        d->Rollback();
        return Status::Fail(
            Problem::WriteFailed,
            QStringLiteral("cannot save commissioning run %1 in %2, nothing of it was kept: %3")
                .arg(run.id, d->location, sql.error()));
    }
    return Status::Done();
}

// With an empty hardware ID every run is listed. Otherwise a run is listed when the unit is among
// its units, and it comes whole, with its other units too. The caller's list is replaced only when
// the whole read succeeded.
Status Store::Commissions(const QString& hardwareId, std::vector<CommissionRun>& out) {
    if (Status ready = d->Ready(); !ready) return ready;
    Sql sql(d->Db());
    std::vector<CommissionRun> list;
    // Holds positions rather than pointers, as the list may move its runs while it grows.
    QMap<QString, int> indexOf;
    // Each table's rows of the runs that had this unit.
    const auto ofUnit = [&](const char* column) {
        // The runs table calls the run's id "id", the other two "run_id", hence the parameter.
        // With no hardware ID the clause is empty and the select takes the whole table.
        return hardwareId.isEmpty() ? QString()
                                    : QStringLiteral(
                                          " WHERE %1 IN (SELECT run_id FROM cal_commission_units "
                                          "WHERE hardware_id = ?)")
                                          .arg(QLatin1String(column));
    };
    const auto runFor = [&](Sql::Statement& q) {
        // The same test as in ofUnit: the value is bound only when the clause has its placeholder.
        if (hardwareId.isEmpty()) {
            q.Run({});
        } else {
            q.Run({hardwareId});
        }
    };
    // One transaction gives the three selects the same state of the records, so a run saved in
    // between cannot show up in one table and not in another.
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
            r.id = q["id"].toString();
            r.planFile = q["plan_file"].toString();
            r.factoryAddress = q["factory"].toInt();
            r.baud = q["baud"].toInt();
            r.parity = q["parity"].toString();
            r.stopBits = q["stop_bits"].toInt();
            r.profile = q["profile"].toString();
            // A bad list does not stop the loop; the mark makes the whole call fail after the last
            // select.
            if (!ParseStationList(q["stations"].toString(), r.stations))
                sql.Fail(QStringLiteral("commissioning run %1 holds a bad station list").arg(r.id));
            r.technician = q["technician"].toString();
            r.startedMs = q["started_ms"].toLongLong();
            r.finishedMs = q["finished_ms"].toLongLong();
            r.checked = q["checked"].toInt() != 0;
            r.ok = q["ok"].toInt() != 0;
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
            const auto at = indexOf.constFind(q["run_id"].toString());
            // Looked up without inserting: indexOf[...] would make an entry of 0 for an unknown id
            // and put the row with the first run. A row whose run is not listed is passed over.
            if (at == indexOf.constEnd()) continue;
            CommissionedUnit& u = list[*at].units.emplace_back();
            u.address = q["address"].toInt();
            u.hardwareId = q["hardware_id"].toString();
            u.foundAt = q["found_at"].toInt();
            u.baud = q["baud"].toInt();
            u.parity = q["parity"].toString();
            u.stopBits = q["stop_bits"].toInt();
            u.outcome = q["outcome"].toString();
            u.note = q["note"].toString();
        }
    }
    {
        // Sorting by note_index within a kind gives each of the two lists back in the order it was
        // saved.
        Sql::Statement q(sql, QStringLiteral("SELECT run_id, kind, note FROM cal_commission_notes%1 "
                                             "ORDER BY run_id, kind, note_index")
                                  .arg(ofUnit("run_id")));
        runFor(q);
        while (q.Next()) {
            const auto at = indexOf.constFind(q["run_id"].toString());
            if (at == indexOf.constEnd()) continue;
            const QString kind = q["kind"].toString();
            if (kind == QLatin1String(kWarning)) {
                list[*at].warnings.push_back(q["note"].toString());
            } else if (kind == QLatin1String(kProblem)) {
                list[*at].problems.push_back(q["note"].toString());
            } else {
                sql.Fail(QStringLiteral("commissioning run %1 holds a note of kind \"%2\"")
                             .arg(q["run_id"].toString(), kind));
            }
        }
    }
    // Nothing was written, so a rollback is enough to end the read; it stands before the check so
    // that both ways out leave no transaction open.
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

// The records' schema: created on first use with its version, an older version upgraded in place.
#include <QStringList>
#include <iterator>

#include "records/store_impl.h"

namespace records {

using namespace detail;

namespace {

constexpr char kSchemaName[] = "ktr5160-calibration";

// PostgreSQL's code for a statement the role has no privilege for.
constexpr char kInsufficientPrivilege[] = "42501";

// The schema, the same on both servers: types both understand, channels numbered from 1 as on the
// device, names as the session file has them.
const char* const kTables[] = {
    "cal_schema",
    "cal_sessions",
    "cal_settings",
    "cal_points",
    "cal_channel_points",
    "cal_samples",
    "cal_proposals",
    "cal_proposal_values",
    "cal_decisions",
    "cal_notes",
    "cal_commission_runs",
    "cal_commission_units",
    "cal_commission_notes",
    "cal_removed_points",
    "cal_removed_channel_points",
    "cal_removed_samples",
    "cal_writes",
    "cal_references",
    "cal_audit",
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

// What version 3 added: each session's version, raised by every save, so that a save made from a session
// loaded before another bench saved it is refused instead of writing over that bench's save. Sessions
// kept before it start at version 1.
const char* const kAddSessionVersions[] = {
    "ALTER TABLE cal_sessions ADD COLUMN version BIGINT NOT NULL DEFAULT 1",
};

// What version 4 added: every register a session wrote to its unit (apply and restore), in order, with
// what it held before and whether it read back.
const char* const kCreateWrites[] = {
    "CREATE TABLE cal_writes ("
    " session_id TEXT NOT NULL REFERENCES cal_sessions (id), write_index INTEGER NOT NULL,"
    " kind TEXT NOT NULL, wall_ms BIGINT NOT NULL, channel INTEGER NOT NULL, register_name TEXT NOT NULL,"
    " before_value INTEGER NOT NULL, value INTEGER NOT NULL, answered INTEGER NOT NULL, kept INTEGER NOT "
    "NULL,"
    " PRIMARY KEY (session_id, write_index))",
};

// What version 5 added: the points taken out of a session (deleted or retaken) with why, each with its
// readings as the session's own points keep them. Sessions kept before it took no point out.
const char* const kAddRemovedPoints[] = {
    "CREATE TABLE cal_removed_points ("
    " session_id TEXT NOT NULL REFERENCES cal_sessions (id), removed_index INTEGER NOT NULL,"
    " number INTEGER NOT NULL, retaken INTEGER NOT NULL, reason TEXT NOT NULL, removed_ms BIGINT NOT NULL,"
    " phase TEXT NOT NULL, reference_c DOUBLE PRECISION, overridden INTEGER NOT NULL,"
    " taken_ms BIGINT NOT NULL, PRIMARY KEY (session_id, removed_index))",
    "CREATE TABLE cal_removed_channel_points ("
    " session_id TEXT NOT NULL REFERENCES cal_sessions (id), removed_index INTEGER NOT NULL,"
    " channel INTEGER NOT NULL, offset_centi INTEGER NOT NULL, b_kelvin INTEGER NOT NULL,"
    " mean_c DOUBLE PRECISION, stddev_c DOUBLE PRECISION, mean_ohm DOUBLE PRECISION,"
    " reading_count INTEGER NOT NULL, fault TEXT NOT NULL, PRIMARY KEY (session_id, removed_index, channel))",
    "CREATE TABLE cal_removed_samples ("
    " session_id TEXT NOT NULL REFERENCES cal_sessions (id), removed_index INTEGER NOT NULL,"
    " sample_index INTEGER NOT NULL, channel INTEGER NOT NULL, seconds DOUBLE PRECISION,"
    " wall_ms BIGINT NOT NULL, temperature_c DOUBLE PRECISION, resistance_ohm DOUBLE PRECISION,"
    " fault TEXT NOT NULL, PRIMARY KEY (session_id, removed_index, sample_index, channel))",
};

// What version 6 added: what a session's uncertainty budget is made of beside the reference's expanded
// uncertainty, the rule its decisions follow, and what its certificate says of the customer and the
// room and the reference as registered; and the register of references. Sessions kept before it had a
// reference stated with k = 2, no drift or uniformity, were decided with a guard band, and recorded neither
// the customer nor the room.
const char* const kAddUncertaintyInputs[] = {
    "ALTER TABLE cal_sessions ADD COLUMN reference_k DOUBLE PRECISION NOT NULL DEFAULT 2",
    "ALTER TABLE cal_sessions ADD COLUMN reference_drift_c DOUBLE PRECISION NOT NULL DEFAULT 0",
    "ALTER TABLE cal_sessions ADD COLUMN uniformity_c DOUBLE PRECISION NOT NULL DEFAULT 0",
    "ALTER TABLE cal_sessions ADD COLUMN decision_rule TEXT NOT NULL DEFAULT 'guard-band'",
    "ALTER TABLE cal_sessions ADD COLUMN customer TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE cal_sessions ADD COLUMN ambient_c DOUBLE PRECISION",
    "ALTER TABLE cal_sessions ADD COLUMN humidity_percent DOUBLE PRECISION",
    "ALTER TABLE cal_sessions ADD COLUMN reference_registered INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE cal_sessions ADD COLUMN reference_due TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE cal_sessions ADD COLUMN reference_certificate TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE cal_sessions ADD COLUMN reference_overdue INTEGER NOT NULL DEFAULT 0",
    // The lab's register of reference instruments, each with its uncertainty and its calibration's due
    // date.
    "CREATE TABLE cal_references ("
    " id TEXT PRIMARY KEY, uncertainty_c DOUBLE PRECISION NOT NULL, k DOUBLE PRECISION NOT NULL,"
    " due TEXT NOT NULL, certificate TEXT NOT NULL, added_ms BIGINT NOT NULL)",
};

// What version 7 added: who signed a finished session off, and when; none for a session kept before.
const char* const kAddSignatures[] = {
    "ALTER TABLE cal_sessions ADD COLUMN signed_name TEXT",
    "ALTER TABLE cal_sessions ADD COLUMN signed_role TEXT",
    "ALTER TABLE cal_sessions ADD COLUMN signed_ms BIGINT",
};

// What version 8 added: the audit trail, appended to in the transaction of every change the records take,
// each entry chained to the one before by its hash and holding the digest of its record's rows as the
// change left them. Records kept before it are adopted at the upgrade: one entry each, with its rows as
// they then stood (see Store::Impl::AdoptAtUpgrade).
const char* const kAddAuditTrail[] = {
    "CREATE TABLE cal_audit ("
    " entry BIGINT PRIMARY KEY, at_ms BIGINT NOT NULL, kind TEXT NOT NULL, subject TEXT NOT NULL,"
    " subject_id TEXT NOT NULL, detail TEXT NOT NULL, schema_version INTEGER NOT NULL, content TEXT NOT NULL,"
    " previous TEXT NOT NULL, hash TEXT NOT NULL)",
};

// What version 9 added: the scatter of a reference readout's own readings over each point (the medium's
// stability in its uncertainty), kept and taken out with the point. None for a point kept before it.
const char* const kAddReferenceScatter[] = {
    "ALTER TABLE cal_points ADD COLUMN reference_stddev_c DOUBLE PRECISION",
    "ALTER TABLE cal_removed_points ADD COLUMN reference_stddev_c DOUBLE PRECISION",
};

// What version 10 added: how many days after its calibration a unit is due again; sessions kept before it
// are due the default year after theirs.
const char* const kAddIntervals[] = {
    "ALTER TABLE cal_sessions ADD COLUMN interval_days INTEGER NOT NULL DEFAULT 365",
};

// What version 11 added: where a session is measured as left (every point or the last) and the
// adjustment limit it keeps channels as found within; sessions kept before it were measured as left
// once and adjusted every channel.
const char* const kAddAsLeftAndAdjustLimit[] = {
    "ALTER TABLE cal_sessions ADD COLUMN as_left TEXT NOT NULL DEFAULT 'last'",
    "ALTER TABLE cal_sessions ADD COLUMN adjust_limit_c DOUBLE PRECISION",
};

// Each version's additions, from the version before it; the records are created at version 1 and
// brought up through each, so that new and upgraded records are alike.
struct UpgradeStep {
    int to;
    const char* const* begin;
    const char* const* end;
};
const UpgradeStep kUpgrades[] = {
    {2, std::begin(kCreateCommissioning), std::end(kCreateCommissioning)},
    {3, std::begin(kAddSessionVersions), std::end(kAddSessionVersions)},
    {4, std::begin(kCreateWrites), std::end(kCreateWrites)},
    {5, std::begin(kAddRemovedPoints), std::end(kAddRemovedPoints)},
    {6, std::begin(kAddUncertaintyInputs), std::end(kAddUncertaintyInputs)},
    {7, std::begin(kAddSignatures), std::end(kAddSignatures)},
    {8, std::begin(kAddAuditTrail), std::end(kAddAuditTrail)},
    {9, std::begin(kAddReferenceScatter), std::end(kAddReferenceScatter)},
    {10, std::begin(kAddIntervals), std::end(kAddIntervals)},
    {11, std::begin(kAddAsLeftAndAdjustLimit), std::end(kAddAsLeftAndAdjustLimit)},
};
static_assert(int(std::size(kUpgrades)) == kSchemaVersion - 1, "an upgrade step for each version");

void RunUpgrades(Sql& sql, int from) {
    for (const UpgradeStep& step : kUpgrades) {
        if (step.to <= from) continue;
        for (auto statement = step.begin; statement != step.end; ++statement)
            sql.Run(QLatin1String(*statement));
    }
}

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

}  // namespace

// The records are there, made by another role (each bench its own, on one server), and this one may not
// use them: what to grant, rather than the server's word alone.
Status Store::Impl::NoPrivileges(const QString& serverText) const {
    return Status::Fail(
        Problem::CannotOpen,
        QStringLiteral(
            "%1 holds the calibration records, but this role has no privileges on their tables "
            "(%2); they belong to the role that made them. The database's owner grants a bench's "
            "role what it needs: GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA %3 TO "
            "role (see the user guide, \"Calibration records and certificates\")")
            .arg(location, serverText.trimmed(), QStringLiteral("public")));
}

Status Store::Impl::CheckOrCreateSchema() {
    Sql sql(Db());
    QStringList present;
    {
        Sql::Statement tables(
            // The catalogue lists every table; the information schema only those this role may use,
            // so that records another bench's role made would seem absent and be made again.
            sql, postgres ? QStringLiteral("SELECT tablename AS name FROM pg_catalog.pg_tables "
                                           "WHERE schemaname = current_schema()")
                          : QStringLiteral("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' "
                                           "ESCAPE '\\'"));
        tables.Run({});
        while (tables.Next()) present << tables["name"].toString();
    }
    if (sql.failed()) {
        return Status::Fail(Problem::CannotOpen,
                            QStringLiteral("cannot read %1: %2").arg(location, sql.error()));
    }
    if (present.contains(QLatin1String("cal_schema"))) {
        Sql::Statement version(sql, QStringLiteral("SELECT version FROM cal_schema WHERE name = ?"));
        version.Run({QString::fromLatin1(kSchemaName)});
        if (!version.Next()) {
            if (postgres && sql.code() == QLatin1String(kInsufficientPrivilege))
                return NoPrivileges(sql.error());
            return Status::Fail(Problem::WrongSchema,
                                sql.failed()
                                    ? QStringLiteral("cannot read %1: %2").arg(location, sql.error())
                                    : QStringLiteral("%1 holds no calibration records").arg(location));
        }
        const int found = version["version"].toInt();
        if (found >= 1 && found < kSchemaVersion) return Upgrade(found);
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
    // A SQLite file is one program's: one that holds anything at all and no calibration records is
    // another program's, and gets no tables of these. A server's database may be shared with other
    // programs, and only these tables' names are looked at.
    if (!postgres && !present.isEmpty()) {
        return Status::Fail(Problem::WrongSchema,
                            QStringLiteral("%1 is another program's database (it holds %2 and no calibration "
                                           "records); it is left as it is: name a file of its own for the "
                                           "records")
                                .arg(location, present.first()));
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
    RunUpgrades(sql, 1);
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

// From an older version to this one, every session left as it is (see kUpgrades). The version is read
// again under the write lock, so that two programs opening the same old records upgrade them once.
Status Store::Impl::Upgrade(int from) {
    Sql sql(Db());
    BeginWrite(sql);
    int found = 0;
    {
        Sql::Statement version(sql, QStringLiteral("SELECT version FROM cal_schema WHERE name = ?") +
                                        (postgres ? QStringLiteral(" FOR UPDATE") : QString()));
        version.Run({QString::fromLatin1(kSchemaName)});
        if (version.Next()) found = version["version"].toInt();
    }
    if (!sql.failed() && found == from) {
        // Every record enters the trail at the new schema's shape of its rows; one changed behind the
        // program's back before is told so there rather than taken as it is.
        const std::vector<UpgradeCheck> before = CheckBeforeUpgrade(sql, from);
        RunUpgrades(sql, from);
        AdoptAtUpgrade(sql, from, before);
        Sql::Statement(sql, QStringLiteral("UPDATE cal_schema SET version = ? WHERE name = ?"))
            .Run({kSchemaVersion, QString::fromLatin1(kSchemaName)});
    }
    sql.Run(QStringLiteral("COMMIT"));
    if (sql.failed()) {
        Rollback();
        return Status::Fail(Problem::CannotOpen,
                            QStringLiteral("cannot upgrade the records in %1 from schema version %2, "
                                           "they are left as they were: %3")
                                .arg(location)
                                .arg(from)
                                .arg(sql.error()));
    }
    if (found != from && found != kSchemaVersion)
        return CheckOrCreateSchema();  // changed meanwhile: told there
    return Status::Done();
}

}  // namespace records

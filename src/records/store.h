// The calibration records: every session of every unit, kept by the unit's hardware ID, in a SQLite file
// or on a PostgreSQL server with the same schema (created on first use, with its version).
//
// A session is saved as often as it progresses; each save replaces that session's own rows in one
// transaction, so a failing write leaves the record as it was. A finished session is kept as it is (a
// save is refused with the reason), and a save never touches another session: an id already held by a
// session of another unit or of another start is refused. One Store is one connection, used from the
// thread that opened it.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "calibration/calibration.h"
#include "records/connection.h"
#include "records/status.h"

namespace records {

// Version 2 added the commissioning runs, version 3 each session's version, version 4 every register a
// session wrote, version 5 the points taken out of a session, version 6 what a session's uncertainty
// budget is made of, its decision rule and certificate details, and the register of references, version 7
// who signed a finished session off, version 8 the audit trail, version 9 the scatter of a reference
// readout over each point, version 10 each session's calibration interval, version 11 where a session is
// measured as left and its adjustment limit; an older database is upgraded in place when opened.
inline constexpr int kSchemaVersion = 11;

// How often a session was saved: 1 after its first save, one more after each. A save that states the
// version it was loaded at is refused with Problem::Conflict when another save came between.
using SessionVersion = std::int64_t;
inline constexpr SessionVersion kNotSaved = 0;  // a session the records do not hold yet

struct SessionSummary {
    QString id;
    QString hardwareId;
    cal::SessionState state = cal::SessionState::Started;
    cal::Procedure procedure = cal::Procedure::CheckOnly;
    QString technician;
    QString referenceId;
    std::int64_t startedMs = 0;
    std::int64_t finishedMs = 0;
    std::int64_t savedMs = 0;  // the last save's wall-clock time
    double toleranceC = 0.0;
    int intervalDays = 0;  // due again this many days after it finished
};

struct UnitSummary {
    QString hardwareId;
    int sessions = 0;
    std::int64_t firstMs = 0;  // the first session's start
    std::int64_t lastMs = 0;   // the latest session's start
    QString lastSessionId;
    cal::SessionState lastState = cal::SessionState::Started;
};

// One point of a session: the device's error (reading minus reference) per channel; empty for a channel
// not chosen or without a good reading.
struct HistoryPoint {
    double referenceC = 0.0;
    std::int64_t takenMs = 0;
    std::array<std::optional<double>, cal::kChannels> errorC{};
};

struct HistoryEntry {
    SessionSummary session;
    std::vector<HistoryPoint> asFound;  // in the order taken
    std::vector<HistoryPoint> asLeft;   // the points measured after the write, in the order taken
    std::array<cal::Decision, cal::kChannels> asFoundDecision{};
    std::array<cal::Decision, cal::kChannels> asLeftDecision{};
    std::vector<cal::WriteTrace> writes;  // every register it wrote to the unit, apply and restore, in order
};

// One unit of a commissioning run: where the plan wanted it, what it was found to be and how it ended.
struct CommissionedUnit {
    int address = 0;     // its place in the plan
    QString hardwareId;  // empty when it was never read
    int foundAt = 0;     // the address it answered at; 0 when it was never found
    int baud = 0;        // the line settings it was left with; 0 and "" when not known
    QString parity;
    int stopBits = 0;
    QString outcome;  // "done", "failed", "pending"
    QString note;     // why it failed, or a warning
};

// A commissioning run: its plan, each unit's result and the final check of the whole bus.
struct CommissionRun {
    QString id;        // unique; refused when empty or already held
    QString planFile;  // the plan file's path
    int factoryAddress = 1;
    int baud = 0;  // the plan's line settings; 0 and "" where the plan leaves them
    QString parity;
    int stopBits = 0;
    QString profile;  // the profile file named by the plan, "" for none
    std::vector<int> stations;
    QString technician;
    std::int64_t startedMs = 0;
    std::int64_t finishedMs = 0;
    bool checked = false;  // the bus check ran
    bool ok = false;       // every unit done and the bus matched the plan
    std::vector<CommissionedUnit> units;
    std::vector<QString> warnings;
    std::vector<QString> problems;  // the bus check's
};

// A reference instrument in the lab's register.
struct RegisteredReference {
    QString id;
    double uncertaintyC = 0.0;  // expanded
    double k = 2.0;
    QString due;  // its calibration's due date, "yyyy-MM-dd"
    QString certificate;
    std::int64_t addedMs = 0;
};

// One entry of the audit trail: a change the records took, chained to the entry before it. Entries are
// only ever appended, in the transaction of the change they tell.
struct AuditEntry {
    std::int64_t entry = 0;  // 1, 2, ... in the order appended
    std::int64_t atMs = 0;
    // created, point, write, apply, restore, saved, signed (a session's); reference; commissioned;
    // adopted (kept before the trail began), upgraded (a schema upgrade that changed the rows' shape)
    QString kind;
    QString subject;  // session, reference, commission
    QString subjectId;
    QString detail;         // what changed, in words (a write: its register, old -> new value)
    int schemaVersion = 0;  // the schema the rows were digested under
    QString content;        // SHA-256 (hex) of every row of the subject, as the change left them
    QString previous;       // the hash of the entry before (64 zeros for the first)
    QString hash;           // SHA-256 (hex) of all the above
};

// What a check of the audit trail found.
struct AuditVerdict {
    bool intact = false;
    std::int64_t entries = 0;
    QString head;  // the last entry's hash: noted elsewhere, it shows a trail later written anew
    int sessions = 0, references = 0, commissions = 0;  // the records it covers
    int problems = 0;                                   // every fault found; the first is told below
    // The first broken entry (brokenEntry 0 when the fault is a record with no entry at all): which
    // record it tells of, the kind of change, and what is wrong.
    std::int64_t brokenEntry = 0;
    std::int64_t brokenAtMs = 0;
    QString brokenSubject, brokenId, brokenKind;
    QString reason;
};

class Store {
  public:
    Store();
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens (and on first use creates) the records. Refuses a database of another schema version or one
    // that holds tables of these names it did not create. SQLite: creates the file's folder.
    Status Open(const Connection& connection);
    void Close();
    bool isOpen() const;
    QString location() const;  // Describe() of the open connection, for a view to show

    // Inserts the session, or replaces its own rows. Refused: no id or hardware ID, an id held by another
    // session, a finished session changed by anything but a restore (its writes and notes added).
    // This form writes over whatever the records hold of the session, however it came there.
    Status Save(const cal::Session& session);
    // The same, but only when the records still hold the session at `version` (the one Load gave, or
    // kNotSaved for a session not saved before); when another save came between, nothing is written
    // and the result is Problem::Conflict. Done, `version` is the version now held.
    Status Save(const cal::Session& session, SessionVersion& version);
    Status Load(const QString& id, cal::Session& out);
    Status Load(const QString& id, cal::Session& out, SessionVersion& version);
    // Marks a session that stopped before it finished, with a note why; a finished one is refused, and
    // so is one saved by another while it was being marked (Problem::Conflict).
    Status MarkInterrupted(const QString& id, const QString& note);

    Status Units(std::vector<UnitSummary>& out);
    // A unit's sessions (every session for an empty hardware ID), oldest first.
    Status Sessions(const QString& hardwareId, std::vector<SessionSummary>& out);
    // Sessions that neither finished nor were restored: interrupted ones, and ones still going (on this
    // bench or, on a shared server, another), oldest first.
    Status Unfinished(std::vector<SessionSummary>& out);
    // A unit's sessions, oldest first, with the as-found and as-left error per channel at each point (its
    // drift) and every register each session wrote.
    Status History(const QString& hardwareId, std::vector<HistoryEntry>& out);

    // Keeps a commissioning run in one transaction; an id held already is refused.
    Status SaveCommission(const CommissionRun& run);
    // The runs that had a unit of this hardware ID (every run for an empty one), oldest first.
    Status Commissions(const QString& hardwareId, std::vector<CommissionRun>& out);

    // Signs a finished (or finished and restored) session off, once: its signature becomes part of the
    // record, and the session is kept as it is from then on. Refused: a session not finished, one signed
    // already, an empty name or role.
    Status Sign(const QString& id, const cal::Session::Signature& signature);

    // Registers a reference; refused: no id, an id registered already, a due date that is no date.
    Status AddReference(const RegisteredReference& reference);
    // Every registered reference, by id.
    Status References(std::vector<RegisteredReference>& out);
    // The reference of this id; `found` false when it is not registered.
    Status FindReference(const QString& id, RegisteredReference& out, bool& found);

    // The audit trail, oldest entry first.
    Status AuditTrail(std::vector<AuditEntry>& out);
    // Recomputes every entry's hash and its link to the one before, and the digest of every record's rows
    // against the latest entry that tells of it (so that a value changed behind the program's back in
    // any table is found); `out` says whether all is intact, and otherwise the first broken entry.
    Status VerifyAudit(AuditVerdict& out);

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace records

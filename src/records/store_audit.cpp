// The audit trail: every change the records take, appended in that change's own transaction to one
// hash-chained list of entries, and the check that recomputes the chain and the rows it covers.
#include <QCryptographicHash>
#include <QDateTime>
#include <QSqlRecord>
#include <QtEndian>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "records/names.h"
#include "records/store_impl.h"

namespace records {

using namespace detail;

namespace {

// The schema version the trail began with: records upgraded from before it have every record adopted.
constexpr int kAuditSince = 8;

constexpr char kUnmatched[] = "upgraded-unmatched";

QString ZeroHash() {
    return QString(64, QLatin1Char('0'));
}

// The tables of each kind of record, each with the column that names the record and the order of its
// rows after it. A record's digest covers every column of every row of these, so that a value changed
// in any of them is found; a new table of a record belongs here.
struct CoveredTable {
    const char* table;
    const char* key;
    const char* order;  // "" when the key is the row's own
};
struct Subject {
    const char* name;
    std::vector<CoveredTable> tables;
};
const Subject kSubjects[] = {
    {"session",
     {{"cal_sessions", "id", ""},
      {"cal_settings", "session_id", "kind, channel"},
      {"cal_points", "session_id", "point_index"},
      {"cal_channel_points", "session_id", "point_index, channel"},
      {"cal_samples", "session_id", "point_index, sample_index, channel"},
      {"cal_proposals", "session_id", "channel"},
      {"cal_proposal_values", "session_id", "channel, kind, value_index"},
      {"cal_decisions", "session_id", "channel"},
      {"cal_notes", "session_id", "note_index"},
      {"cal_removed_points", "session_id", "removed_index"},
      {"cal_removed_channel_points", "session_id", "removed_index, channel"},
      {"cal_removed_samples", "session_id", "removed_index, sample_index, channel"},
      {"cal_writes", "session_id", "write_index"}}},
    {"reference", {{"cal_references", "id", ""}}},
    {"commission",
     {{"cal_commission_runs", "id", ""},
      {"cal_commission_units", "run_id", "unit_index"},
      {"cal_commission_notes", "run_id", "kind, note_index"}}},
};

const Subject* SubjectNamed(const QString& name) {
    for (const Subject& s : kSubjects)
        if (name == QLatin1String(s.name)) return &s;
    return nullptr;
}

// A column's value as the digest takes it: its kind and its exact value (a number's bits, a text's UTF-16
// code units), each of a known length, so that no two rows read alike; little-endian, so that benches of
// any machine sharing one server make the same digests.
void AddNumber(QByteArray& out, quint64 bits) {
    const quint64 le = qToLittleEndian(bits);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}
void AddText(QByteArray& out, const QString& text) {
    out += 'T';
    AddNumber(out, quint64(text.size()));
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    out.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
#else
    for (const QChar c : text) {
        out += char(c.unicode() & 0xff);
        out += char(c.unicode() >> 8);
    }
#endif
}
void AddValue(QByteArray& out, const QVariant& v) {
    if (v.isNull()) {
        out += 'N';
        return;
    }
    switch (v.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float: {
            const double d = v.toDouble();
            quint64 bits = 0;
            std::memcpy(&bits, &d, sizeof bits);
            out += 'R';
            AddNumber(out, bits);
            return;
        }
        case QMetaType::Bool:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            out += 'I';
            AddNumber(out, quint64(v.toLongLong()));
            return;
        case QMetaType::QString:
            AddText(out, *static_cast<const QString*>(v.constData()));
            return;
        default:
            AddText(out, v.toString());
    }
}

using TableDigests = std::vector<QByteArray>;  // per covered table, empty for a table without its rows

// Batches of work done in the order handed, on a thread of their own a few batches behind the one that
// hands them (which goes on reading meanwhile), or without a thread each at once.
template <typename Batch>
class Pipeline {
  public:
    Pipeline(bool threaded, std::function<void(Batch&)> work) : m_work(std::move(work)) {
        if (threaded) m_thread = std::thread([this] { Work(); });
    }
    ~Pipeline() { Finish(); }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    void Hand(Batch&& batch) {
        if (!m_thread.joinable()) {
            m_work(batch);
            return;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_queue.size() < kQueued; });
        m_queue.push_back(std::move(batch));
        lock.unlock();
        m_changed.notify_all();
    }
    // Waits until every batch handed is done.
    void Finish() {
        if (!m_thread.joinable()) return;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

  private:
    static constexpr std::size_t kQueued = 4;

    void Work() {
        for (;;) {
            Batch batch;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_queue.empty() || m_done; });
                if (m_queue.empty()) return;
                batch = std::move(m_queue.front());
                m_queue.pop_front();
            }
            m_changed.notify_all();
            m_work(batch);
        }
    }

    std::function<void(Batch&)> m_work;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Batch> m_queue;
    bool m_done = false;
};

// One table's rows digested group by group (a group: one record's rows), in the order read: each row
// encoded (its length, then each value) as it is read, and hashed, with a worker, while the next are read.
// The digests are the same either way.
class GroupDigester {
  public:
    explicit GroupDigester(bool worker) : m_pipeline(worker, [this](Batch& b) { Digest(b); }) {}

    // A row of the group `key`, whose values (the key's left out) follow through Value, ended by EndRow.
    void Row(const QString& key) {
        if (m_batch.bytes.size() >= kBatchBytes) Hand();
        if (!m_any || key != m_lastKey) {
            m_batch.groups.push_back({m_batch.bytes.size(), key});
            m_lastKey = key;
            m_any = true;
        }
        m_rowStart = m_batch.bytes.size();
        m_batch.bytes.resize(m_rowStart + sizeof(quint64));
    }
    void Value(const QVariant& v) { AddValue(m_batch.bytes, v); }
    void EndRow() {
        const quint64 length = qToLittleEndian(quint64(m_batch.bytes.size() - m_rowStart));
        std::memcpy(m_batch.bytes.data() + m_rowStart, &length, sizeof length);
    }

    // Every group's digest, by its key, in the order read.
    std::vector<std::pair<QString, QByteArray>> Finish() {
        Hand();
        m_pipeline.Finish();
        if (m_open) {
            m_out.push_back({m_key, m_hash.result()});
            m_open = false;
        }
        return std::move(m_out);
    }

  private:
    static constexpr qsizetype kBatchBytes = 1 << 20;
    struct Batch {
        std::vector<std::pair<qsizetype, QString>> groups;  // where each group starts among the bytes
        QByteArray bytes;
    };

    void Hand() {
        if (m_batch.bytes.isEmpty() && m_batch.groups.empty()) return;
        m_pipeline.Hand(std::move(m_batch));
        m_batch = Batch{};
        m_batch.bytes.reserve(kBatchBytes + 4096);
    }

    // A group goes on over the batches until the next begins.
    void Digest(Batch& batch) {
        qsizetype from = 0;
        for (const auto& [start, key] : batch.groups) {
            if (start > from) m_hash.addData(QByteArrayView(batch.bytes).sliced(from, start - from));
            if (m_open) m_out.push_back({m_key, m_hash.result()});
            m_key = key;
            m_hash.reset();
            m_open = true;
            from = start;
        }
        if (batch.bytes.size() > from)
            m_hash.addData(QByteArrayView(batch.bytes).sliced(from, batch.bytes.size() - from));
    }

    Batch m_batch;
    qsizetype m_rowStart = 0;
    QString m_lastKey;
    bool m_any = false;
    // The hashing side's own:
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    QString m_key;
    bool m_open = false;
    std::vector<std::pair<QString, QByteArray>> m_out;
    Pipeline<Batch> m_pipeline;  // last: its thread stops before the rest goes
};

// Every record's rows of one kind (or of one record), each table's rows digested in their order.
std::map<QString, TableDigests> DigestRows(const QSqlDatabase& db, Sql& sql, const Subject& subject,
                                           const QString* only) {
    std::map<QString, TableDigests> out;
    const std::size_t tables = subject.tables.size();
    for (std::size_t t = 0; t < tables && !sql.failed(); ++t) {
        const CoveredTable& table = subject.tables[t];
        const QString key = QLatin1String(table.key);
        QString text = QStringLiteral("SELECT * FROM %1").arg(QLatin1String(table.table));
        if (only) text += QStringLiteral(" WHERE %1 = ?").arg(key);
        text += QStringLiteral(" ORDER BY ") + key;
        if (*table.order) text += QStringLiteral(", ") + QLatin1String(table.order);
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.prepare(text)) {
            sql.Fail(q);
            break;
        }
        if (only) q.addBindValue(*only);
        if (!q.exec()) {
            sql.Fail(q);
            break;
        }
        const QSqlRecord record = q.record();
        const int keyAt = record.indexOf(key);
        const int columns = record.count();
        GroupDigester digester(only == nullptr);
        while (q.next()) {
            digester.Row(q.value(keyAt).toString());
            for (int c = 0; c < columns; ++c)
                if (c != keyAt) digester.Value(q.value(c));  // the key is the record's, digested with it
            digester.EndRow();
        }
        if (q.lastError().isValid()) sql.Fail(q);
        for (auto& [id, digest] : digester.Finish()) {
            TableDigests& digests = out[id];
            digests.resize(tables);
            digests[t] = std::move(digest);
        }
    }
    return out;
}

// One record's digest: its id, and its tables' digests by name, in the subject's order.
QString Combine(const Subject& subject, const QString& id, const TableDigests& digests) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray(subject.name) + ':' + id.toUtf8() + ';');
    for (std::size_t t = 0; t < subject.tables.size(); ++t) {
        hash.addData(QByteArray(subject.tables[t].table) + ':');
        hash.addData(t < digests.size() && !digests[t].isEmpty() ? digests[t] : QByteArray("-"));
        hash.addData(";");
    }
    return QString::fromLatin1(hash.result().toHex());
}

std::map<QString, QString> RecordDigests(const QSqlDatabase& db, Sql& sql, const Subject& subject,
                                         const QString* only = nullptr) {
    std::map<QString, QString> out;
    for (const auto& [id, digests] : DigestRows(db, sql, subject, only))
        out[id] = Combine(subject, id, digests);
    return out;
}

QString EntryHash(const AuditEntry& e) {
    QByteArray text;
    text.reserve(512);
    const auto field = [&text](const QByteArray& value) {
        text += QByteArray::number(value.size());
        text += ':';
        text += value;
    };
    field("ktr5160-audit-1");
    field(QByteArray::number(qlonglong(e.entry)));
    field(QByteArray::number(qlonglong(e.atMs)));
    field(e.kind.toUtf8());
    field(e.subject.toUtf8());
    field(e.subjectId.toUtf8());
    field(e.detail.toUtf8());
    field(QByteArray::number(e.schemaVersion));
    field(e.content.toLatin1());
    field(e.previous.toLatin1());
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

constexpr char kEntryColumns[] =
    "entry, at_ms, kind, subject, subject_id, detail, schema_version, content, previous, hash";

AuditEntry EntryOf(const QSqlQuery& q) {
    AuditEntry e;
    e.entry = q.value(0).toLongLong();
    e.atMs = q.value(1).toLongLong();
    e.kind = q.value(2).toString();
    e.subject = q.value(3).toString();
    e.subjectId = q.value(4).toString();
    e.detail = q.value(5).toString();
    e.schemaVersion = q.value(6).toInt();
    e.content = q.value(7).toString();
    e.previous = q.value(8).toString();
    e.hash = q.value(9).toString();
    return e;
}

// Every entry in order, handed to `each`; false when the read failed (sql says why).
template <typename Each>
bool ReadEntries(const QSqlDatabase& db, Sql& sql, Each each) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT %1 FROM cal_audit ORDER BY entry").arg(QLatin1String(kEntryColumns))))
        return sql.Fail(q);
    while (q.next()) each(EntryOf(q));
    if (q.lastError().isValid()) return sql.Fail(q);
    return true;
}

// Appends entries for one record, all with the digest its rows now have, after the chain's head. On a
// server the schema's row is held to the commit, so that a second bench's append waits here and then reads
// the head this one leaves: one chain, whoever appends. (SQLite's write lock, taken at the start of every
// write, does the same for a file.)
void AppendEntries(Sql& sql, bool postgres, const QString& subject, const QString& id, const QString& content,
                   const std::vector<AuditChange>& changes) {
    if (sql.failed() || changes.empty()) return;
    if (postgres) sql.Run(QStringLiteral("SELECT name FROM cal_schema FOR UPDATE"));
    std::int64_t last = 0;
    QString previous = ZeroHash();
    {
        Sql::Statement head(sql,
                            QStringLiteral("SELECT entry, hash FROM cal_audit ORDER BY entry DESC LIMIT 1"));
        head.Run({});
        if (head.Next()) {
            last = head["entry"].toLongLong();
            previous = head["hash"].toString();
        }
    }
    Sql::Statement insert(sql,
                          QStringLiteral("INSERT INTO cal_audit (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                              .arg(QLatin1String(kEntryColumns)));
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    for (const AuditChange& change : changes) {
        AuditEntry e;
        e.entry = ++last;
        e.atMs = now;
        e.kind = change.kind;
        e.subject = subject;
        e.subjectId = id;
        e.detail = change.detail;
        e.schemaVersion = kSchemaVersion;
        e.content = content;
        e.previous = previous;
        e.hash = EntryHash(e);
        insert.Run({Big(e.entry), Big(e.atMs), Str(e.kind), Str(e.subject), Str(e.subjectId), Str(e.detail),
                    e.schemaVersion, Str(e.content), Str(e.previous), Str(e.hash)});
        previous = e.hash;
    }
}

QString RegisterText(const cal::WriteTrace& w, int raw) {
    return w.bValue ? QStringLiteral("%1 K").arg(raw) : QStringLiteral("%1 °C").arg(raw / 100.0, 0, 'f', 2);
}

}  // namespace

Store::Impl::SavedBefore Store::Impl::ReadSavedBefore(Sql& sql, const QString& id) {
    SavedBefore before;
    Sql::Statement q(sql,
                     QStringLiteral("SELECT state, (SELECT COUNT(*) FROM cal_points WHERE session_id = ?) "
                                    "AS points, (SELECT COUNT(*) FROM cal_writes WHERE session_id = ?) "
                                    "AS writes FROM cal_sessions WHERE id = ?"));
    q.Run({id, id, id});
    if (q.Next()) {
        before.exists = true;
        before.state = q["state"].toString();
        before.points = q["points"].toInt();
        before.writes = q["writes"].toInt();
    }
    return before;
}

// What a save changes, as the trail tells it: the session created, each point taken, each register
// written with its old and new value, and the state it moves to (applied and restored by name).
std::vector<AuditChange> Store::Impl::ChangesOf(const SavedBefore& before, const cal::Session& s,
                                                SessionVersion version) {
    std::vector<AuditChange> changes;
    const QString state = QString::fromLatin1(StateName(s.state));
    if (!before.exists)
        changes.push_back(
            {QStringLiteral("created"), QStringLiteral("unit %1, %2, technician %3, reference %4")
                                            .arg(QString::fromStdString(s.identity.hardwareId),
                                                 QString::fromLatin1(cal::ProcedureName(s.setup.procedure)),
                                                 QString::fromStdString(s.setup.technician),
                                                 QString::fromStdString(s.setup.referenceId))});
    for (int p = before.points; p < int(s.points.size()); ++p)
        changes.push_back(
            {QStringLiteral("point"), QStringLiteral("point %1, %2, reference %3 °C")
                                          .arg(p + 1)
                                          .arg(QString::fromLatin1(PhaseName(s.points[p].phase)))
                                          .arg(s.points[p].referenceC, 0, 'f', 3)});
    for (int i = before.writes; i < int(s.writes.size()); ++i) {
        const cal::WriteTrace& w = s.writes[i];
        changes.push_back({QStringLiteral("write"),
                           QStringLiteral("%1: CH%2 %3 %4 -> %5, %6")
                               .arg(QString::fromLatin1(WriteKindName(w.kind)))
                               .arg(w.channel)
                               .arg(w.bValue ? QStringLiteral("B value") : QStringLiteral("offset"),
                                    RegisterText(w, w.before), RegisterText(w, w.value),
                                    w.kept       ? QStringLiteral("read back")
                                    : w.answered ? QStringLiteral("not kept")
                                                 : QStringLiteral("no answer"))});
    }
    const bool moved = before.exists ? before.state != state : s.state != cal::SessionState::Started;
    if (moved) {
        const QString kind = s.state == cal::SessionState::Applied    ? QStringLiteral("apply")
                             : s.state == cal::SessionState::Restored ? QStringLiteral("restore")
                                                                      : QStringLiteral("saved");
        changes.push_back({kind, before.exists ? QStringLiteral("state %1 -> %2").arg(before.state, state)
                                               : QStringLiteral("state %1").arg(state)});
    }
    if (changes.empty() || (int(s.points.size()) < before.points))
        changes.push_back(
            {QStringLiteral("saved"),
             QStringLiteral("state %1, %2 points, version %3").arg(state).arg(s.points.size()).arg(version)});
    return changes;
}

void Store::Impl::AppendAudit(Sql& sql, const QString& subject, const QString& id,
                              const std::vector<AuditChange>& changes) {
    const Subject* s = SubjectNamed(subject);
    if (sql.failed() || !s) return;
    const auto digests = RecordDigests(Db(), sql, *s, &id);
    const auto found = digests.find(id);
    AppendEntries(sql, postgres, subject, id, found != digests.end() ? found->second : Combine(*s, id, {}),
                  changes);
}

std::vector<Store::Impl::UpgradeCheck> Store::Impl::CheckBeforeUpgrade(Sql& sql, int from) {
    std::vector<UpgradeCheck> checks;
    if (from < kAuditSince) return checks;
    std::map<std::pair<QString, QString>, AuditEntry> latest;
    ReadEntries(Db(), sql, [&latest](AuditEntry e) { latest[{e.subject, e.subjectId}] = std::move(e); });
    for (const Subject& subject : kSubjects) {
        const QString name = QLatin1String(subject.name);
        for (const auto& [id, digest] : RecordDigests(Db(), sql, subject)) {
            const auto held = latest.find({name, id});
            const bool entered = held != latest.end();
            checks.push_back({name, id, entered ? held->second.entry : 0,
                              entered && held->second.content == digest && held->second.kind != kUnmatched});
        }
    }
    return checks;
}

void Store::Impl::AdoptAtUpgrade(Sql& sql, int from, const std::vector<UpgradeCheck>& before) {
    std::map<std::pair<QString, QString>, const UpgradeCheck*> checked;
    for (const UpgradeCheck& c : before) checked[{c.subject, c.id}] = &c;
    for (const Subject& subject : kSubjects) {
        const QString name = QLatin1String(subject.name);
        for (const auto& [id, digest] : RecordDigests(Db(), sql, subject)) {
            if (from < kAuditSince) {
                AppendEntries(
                    sql, postgres, name, id, digest,
                    {{QStringLiteral("adopted"),
                      QStringLiteral("kept before the audit trail began, as it stood at the upgrade "
                                     "from schema version %1 to %2")
                          .arg(from)
                          .arg(kSchemaVersion)}});
                continue;
            }
            const auto c = checked.find({name, id});
            const QString upgrade = QStringLiteral("its rows at the upgrade from schema version %1 to %2")
                                        .arg(from)
                                        .arg(kSchemaVersion);
            if (c != checked.end() && c->second->matched) {
                AppendEntries(sql, postgres, name, id, digest, {{QStringLiteral("upgraded"), upgrade}});
            } else {
                const QString why =
                    c == checked.end() || c->second->latest == 0
                        ? QStringLiteral("it had no entry before the upgrade")
                        : QStringLiteral("before the upgrade its rows no longer matched entry %1")
                              .arg(c->second->latest);
                AppendEntries(sql, postgres, name, id, digest,
                              {{QLatin1String(kUnmatched), upgrade + QStringLiteral("; ") + why}});
            }
        }
    }
}

Status Store::AuditTrail(std::vector<AuditEntry>& out) {
    if (Status ready = d->Ready(); !ready) return ready;
    Sql sql(d->Db());
    std::vector<AuditEntry> entries;
    ReadEntries(d->Db(), sql, [&entries](AuditEntry e) { entries.push_back(std::move(e)); });
    if (sql.failed())
        return Status::Fail(
            Problem::ReadFailed,
            QStringLiteral("cannot read the audit trail of %1: %2").arg(d->location, sql.error()));
    out = std::move(entries);
    return Status::Done();
}

Status Store::VerifyAudit(AuditVerdict& out) {
    if (Status ready = d->Ready(); !ready) return ready;
    Sql sql(d->Db());
    d->BeginRead(sql);  // one moment of the records, while other benches go on appending
    struct Fault {
        std::int64_t entry = 0;  // 0: a record with no entry
        std::int64_t atMs = 0;
        QString subject, id, kind, reason;
    };
    std::vector<Fault> faults;
    const auto faultAt = [&faults](const AuditEntry& e, QString reason) {
        if (!faults.empty() && faults.back().entry == e.entry) return;  // one fault an entry, the first found
        faults.push_back({e.entry, e.atMs, e.subject, e.subjectId, e.kind, std::move(reason)});
    };
    AuditVerdict v;
    std::map<std::pair<QString, QString>, AuditEntry> latest;
    std::int64_t lastEntry = 0;
    QString previous = ZeroHash();
    // Each entry against its own hash and the one before, on a thread of its own while the records' rows
    // are read and digested.
    Pipeline<std::vector<AuditEntry>> chain(true, [&](std::vector<AuditEntry>& batch) {
        for (AuditEntry& e : batch) {
            ++v.entries;
            if (e.entry != lastEntry + 1) {
                faultAt(e,
                        e.entry > lastEntry + 1
                            ? QStringLiteral("the entries before it from %1 on are missing: entries were "
                                             "deleted or renumbered")
                                  .arg(lastEntry + 1)
                            : QStringLiteral("it follows entry %1: entries were renumbered").arg(lastEntry));
            }
            if (e.previous != previous)
                faultAt(e,
                        QStringLiteral("it is not chained to the entry before it (it names another hash as "
                                       "its predecessor's): an entry was inserted, deleted, edited or moved "
                                       "here"));
            if (EntryHash(e) != e.hash)
                faultAt(e, QStringLiteral("its hash does not match what it holds: the entry was edited"));
            if (e.kind == QLatin1String(kUnmatched)) faultAt(e, e.detail);
            lastEntry = e.entry;
            previous = e.hash;
            latest[{e.subject, e.subjectId}] = std::move(e);
        }
    });
    {
        std::vector<AuditEntry> batch;
        ReadEntries(d->Db(), sql, [&](AuditEntry e) {
            batch.push_back(std::move(e));
            if (batch.size() == 4096) chain.Hand(std::exchange(batch, {}));
        });
        chain.Hand(std::move(batch));
    }
    std::vector<std::map<QString, QString>> digestsOf;
    for (const Subject& subject : kSubjects) digestsOf.push_back(RecordDigests(d->Db(), sql, subject));
    chain.Finish();
    v.head = v.entries ? previous : QString();
    for (std::size_t k = 0; k < std::size(kSubjects); ++k) {
        const QString name = QLatin1String(kSubjects[k].name);
        const std::map<QString, QString>& digests = digestsOf[k];
        (name == QLatin1String("session")     ? v.sessions
         : name == QLatin1String("reference") ? v.references
                                              : v.commissions) = int(digests.size());
        for (const auto& [key, e] : latest) {
            if (key.first != name) continue;
            const auto held = digests.find(key.second);
            if (held == digests.end())
                faultAt(
                    e, QStringLiteral("the %1 is no longer in the records: its rows were deleted").arg(name));
            else if (held->second != e.content)
                faultAt(e, QStringLiteral("the %1's rows no longer match this entry, the latest that tells "
                                          "of it: a value in them "
                                          "was changed, or a row added or deleted, after it was recorded")
                               .arg(name));
        }
        for (const auto& [id, digest] : digests) {
            if (latest.count({name, id})) continue;
            faults.push_back({0, 0, name, id, QString(),
                              QStringLiteral("the %1 has no entry in the audit trail: it was put into the "
                                             "records behind the program's back")
                                  .arg(name)});
        }
    }
    for (const auto& [key, e] : latest)
        if (!SubjectNamed(key.first))
            faultAt(e, QStringLiteral("it tells of no kind of record this program keeps"));
    d->Rollback();  // a read: nothing to commit
    if (sql.failed())
        return Status::Fail(
            Problem::ReadFailed,
            QStringLiteral("cannot read the audit trail of %1: %2").arg(d->location, sql.error()));
    // The first broken entry is the earliest; a record with no entry at all comes after every entry.
    std::stable_sort(faults.begin(), faults.end(), [](const Fault& a, const Fault& b) {
        return std::make_tuple(a.entry == 0, a.entry) < std::make_tuple(b.entry == 0, b.entry);
    });
    std::int64_t counted = -1;
    for (const Fault& f : faults) {
        if (f.entry != 0 && f.entry == counted) continue;
        counted = f.entry;
        ++v.problems;
    }
    v.intact = faults.empty();
    if (!faults.empty()) {
        const Fault& first = faults.front();
        v.brokenEntry = first.entry;
        v.brokenAtMs = first.atMs;
        v.brokenSubject = first.subject;
        v.brokenId = first.id;
        v.brokenKind = first.kind;
        v.reason = first.reason;
    }
    out = std::move(v);
    return Status::Done();
}

}  // namespace records

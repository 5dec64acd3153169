// The listings: the units, their sessions, the unfinished ones and a unit's history.
#include <QMap>
#include <cmath>

#include "records/names.h"
#include "records/store_impl.h"

namespace records {

using namespace detail;

namespace {

// Lists stored sessions as summaries, derives the unfinished ones and the totals per unit from
// that list, and puts together one unit's history. Unfinished and Units call Sessions without a
// hardware ID and work in memory, Units relying on its oldest-first order. History makes four
// selects in one read transaction: the sessions, then decisions, points and writes, each row put
// with its session by id. An unknown name or a channel out of range marks the Sql object as
// failed, which fails the whole call and leaves the caller's list as it was.
SessionSummary SummaryOf(const Sql::Statement& row, Loader& load) {
    SessionSummary s;
    s.id = row["id"].toString();
    s.hardwareId = row["hardware_id"].toString();
    s.state = load.Name(row["state"], &ParseState, "state");
    s.procedure = load.Name(row["procedure_name"], &cal::ParseProcedure, "procedure");
    s.technician = row["technician"].toString();
    s.referenceId = row["reference_id"].toString();
    s.startedMs = row["started_ms"].toLongLong();
    s.finishedMs = row["finished_ms"].toLongLong();
    s.savedMs = row["saved_ms"].toLongLong();
    s.toleranceC = RealOf(row["tolerance_c"]);
    s.intervalDays = row["interval_days"].toInt();
    return s;
}

// SummaryOf reads by name, so the order is free, but each column it asks for must stand here.
// History puts another column straight after the last one.
constexpr char kSummaryColumns[] =
    "id, hardware_id, state, procedure_name, technician, reference_id, started_ms, finished_ms, saved_ms,"
    " tolerance_c, interval_days";

}  // namespace

// An empty hardware ID lists the sessions of every unit. It is a single select, so it needs no
// transaction to see one state of the records.
Status Store::Sessions(const QString& hardwareId, std::vector<SessionSummary>& out) {
    if (Status ready = d->Ready(); !ready) return ready;
    Sql sql(d->Db());
    Loader load(sql, QString());
    std::vector<SessionSummary> list;
    {
        // This clause and the value bound below hang on the same test and must change together.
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

// Filters only after everything is loaded, so an unreadable row of a finished session fails this
// call too. A state added later counts as unfinished unless it is named in the test.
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
        // The count is tested before it is raised, so only a unit's first session sets the ID and
        // firstMs. Sessions started at 100, 200 and 300 give firstMs 100, lastMs 300 and a count
        // of 3.
        if (u.sessions++ == 0) {
            u.hardwareId = s.hardwareId;
            u.firstMs = s.startedMs;
        }
        u.lastMs = s.startedMs;
        u.lastSessionId = s.id;
        u.lastState = s.state;
    }
    // A QMap iterator yields the value, not a pair, so this copies the summaries in the order of
    // their hardware IDs.
    out.assign(units.begin(), units.end());
    return Status::Done();
}

// Unlike Sessions, an empty hardware ID does not mean all units here; it is matched like any
// other.
Status Store::History(const QString& hardwareId, std::vector<HistoryEntry>& out) {
    if (Status ready = d->Ready(); !ready) return ready;
    Sql sql(d->Db());
    Loader load(sql, hardwareId);
    std::vector<HistoryEntry> list;
    QMap<QString, int> indexOf;
    QMap<QString, std::array<bool, cal::kChannels>> chosenOf;
    // A row is put with its session by the listed session's own id; a row of a session not listed fails
    // the read rather than landing with another session.
    const auto entryOf = [&](const QVariant& id) -> HistoryEntry* {
        const auto at = indexOf.constFind(id.toString());
        if (at == indexOf.constEnd()) {
            sql.Fail(QStringLiteral("the records hold rows of session %1, which is not among the unit's "
                                    "sessions")
                         .arg(id.toString()));
            return nullptr;
        }
        // The pointer stays good because the list grows only in the first select, before anything
        // calls this.
        return &list[*at];
    };
    // Holds the four selects to one state of the records; without it, a session saved after the
    // first select could bring rows that entryOf finds no session for.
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
            // The channels chosen for the session are kept aside by its id; the points below need
            // them to tell which errors count.
            if (!ParseChannelList(q["channels"].toString(), chosenOf[e.session.id]))
                load.Bad(QStringLiteral("a channel list"));
        }
    }
    {
        Sql::Statement q(
            sql, QStringLiteral("SELECT s.id AS session_id, d.channel AS channel, d.as_found AS as_found, "
                                "d.as_left AS as_left FROM cal_decisions d "
                                "JOIN cal_sessions s ON s.id = d.session_id WHERE s.hardware_id = ?"));
        q.Run({hardwareId});
        while (q.Next()) {
            HistoryEntry* e = entryOf(q["session_id"]);
            // entryOf has already failed the read, so the remaining rows no longer matter.
            if (!e) break;
            // Stored channels count from 1 and the arrays from 0, so a stored 3 becomes 2. One out
            // of range becomes 0, which keeps the index within the array, and the failure it marks
            // keeps the result from the caller.
            const int ch = load.Channel(q["channel"]);
            e->asFoundDecision[ch] = load.Name(q["as_found"], &ParseDecision, "decision");
            e->asLeftDecision[ch] = load.Name(q["as_left"], &ParseDecision, "decision");
        }
    }
    {
        // Gives one row per point and channel. The order keeps a point's rows together, which the
        // grouping below depends on; a point without channel rows does not appear.
        Sql::Statement q(
            sql, QStringLiteral("SELECT s.id AS session_id, p.point_index AS point_index, p.phase AS phase, "
                                "p.reference_c AS reference_c, p.taken_ms AS taken_ms, c.channel AS channel, "
                                "c.mean_c AS mean_c, "
                                "c.reading_count AS reading_count, c.fault AS fault FROM cal_points p "
                                "JOIN cal_sessions s ON s.id = p.session_id "
                                "JOIN cal_channel_points c ON c.session_id = p.session_id AND "
                                "c.point_index = p.point_index "
                                "WHERE s.hardware_id = ? "
                                "ORDER BY s.started_ms, s.id, p.point_index, c.channel"));
        q.Run({hardwareId});
        QString lastSession;
        int lastPoint = -1;
        std::vector<HistoryPoint>* points = nullptr;  // the phase's list the current point is in
        while (q.Next()) {
            const QString session = q["session_id"].toString();
            HistoryEntry* found = entryOf(session);
            if (!found) break;
            HistoryEntry& e = *found;
            // Both are compared because point_index starts again in each session: point 0 of one
            // session may be followed directly by point 0 of the next. A point with three channel
            // rows is added at the first, and all three fill it.
            if (session != lastSession || q["point_index"].toInt() != lastPoint) {
                lastSession = session;
                lastPoint = q["point_index"].toInt();
                const cal::Phase phase = load.Name(q["phase"], &ParsePhase, "phase");
                points = phase == cal::Phase::AsLeft ? &e.asLeft : &e.asFound;
                HistoryPoint& p = points->emplace_back();
                p.referenceC = RealOf(q["reference_c"]);
                p.takenMs = q["taken_ms"].toLongLong();
            }
            if (!points) break;
            // Taken anew for each row, since adding a point may move the ones before it.
            HistoryPoint& p = points->back();
            const int ch = load.Channel(q["channel"]);
            const double mean = RealOf(q["mean_c"]);
            // An error is given only for a channel chosen in its session, with readings, without a
            // fault and with finite numbers; otherwise errorC stays as it was made. A mean of
            // 25.12 against a reference of 25.00 gives 0.12, positive when the unit reads high.
            const bool good = chosenOf[session][ch] && q["reading_count"].toInt() > 0 &&
                              q["fault"].toString() == QLatin1String(FaultName(cal::ChannelFault::None)) &&
                              std::isfinite(mean) && std::isfinite(p.referenceC);
            if (good) p.errorC[ch] = mean - p.referenceC;
        }
    }
    {
        // Sorted by write_index, so that each session's writes are appended in the order they are
        // numbered.
        Sql::Statement q(
            sql,
            QStringLiteral("SELECT s.id AS session_id, w.kind AS kind, w.wall_ms AS wall_ms, w.channel AS "
                           "channel, w.register_name AS register_name, w.before_value AS before_value, "
                           "w.value AS value, w.answered AS answered, w.kept AS kept FROM "
                           "cal_writes w JOIN cal_sessions s ON s.id = w.session_id WHERE s.hardware_id = ? "
                           "ORDER BY s.started_ms, s.id, w.write_index"));
        q.Run({hardwareId});
        while (q.Next()) {
            HistoryEntry* e = entryOf(q["session_id"]);
            if (!e) break;
            e->writes.push_back(WriteOf(q, load));
        }
    }
    // Ends the read transaction before the check, for success and failure alike.
    d->Rollback();
    if (sql.failed()) {
        return Status::Fail(Problem::ReadFailed,
                            QStringLiteral("cannot read the history of unit %1 from %2: %3")
                                .arg(hardwareId, d->location, sql.error()));
    }
    out = std::move(list);
    return Status::Done();
}

}  // namespace records

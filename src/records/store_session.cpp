// A session's write and load: its row and its children's, in one transaction each way.
#include <QDateTime>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>

#include "records/local_time.h"
#include "records/names.h"
#include "records/session_json.h"
#include "records/store_impl.h"

namespace records {

using namespace detail;

namespace {

// The session's child tables, children of children first.
const char* const kChildTables[] = {"cal_samples",         "cal_channel_points",
                                    "cal_points",          "cal_settings",
                                    "cal_proposal_values", "cal_proposals",
                                    "cal_decisions",       "cal_notes",
                                    "cal_removed_samples", "cal_removed_channel_points",
                                    "cal_removed_points",  "cal_writes"};

// Where a point's readings are kept: the session's own points, or the points taken out of it, each by
// its place in its list.
struct ReadingTables {
    // Holds one row per point and channel: the settings in force at the point, the averages and
    // the fault.
    const char* channels;
    // Holds one row per point, sample and channel.
    const char* samples;
    // The column that carries the point's place in its list. It has the same role in both tables
    // above, so one name serves the two queries.
    const char* key;
};
// These names are put into the SQL text itself, so they have to stay constants and never come from
// input.
constexpr ReadingTables kPointReadings{"cal_channel_points", "cal_samples", "point_index"};
constexpr ReadingTables kRemovedReadings{"cal_removed_channel_points", "cal_removed_samples",
                                         "removed_index"};

// Writes each point's averaged readings per channel and its raw readings.
class ReadingsWriter {
  public:
    // Table and column names go in through arg(), since a ? can stand only for a value. Each
    // statement is set up once here and run again for each row; its column order must match the
    // value list given to Run in Write.
    ReadingsWriter(Sql& sql, const ReadingTables& t)
        : m_sql(sql),
          m_channel(sql, QStringLiteral("INSERT INTO %1 (session_id, %2, channel, offset_centi, b_kelvin, "
                                        "mean_c, stddev_c, mean_ohm, reading_count, fault) VALUES (?, ?, ?, "
                                        "?, ?, ?, ?, ?, ?, ?)")
                             .arg(QLatin1String(t.channels), QLatin1String(t.key))),
          m_sample(sql,
                   QStringLiteral("INSERT INTO %1 (session_id, %2, sample_index, channel, seconds, "
                                  "wall_ms, temperature_c, resistance_ohm, fault) VALUES (?, ?, ?, ?, ?, "
                                  "?, ?, ?, ?)")
                       .arg(QLatin1String(t.samples), QLatin1String(t.key))) {}

    // `index` is the point's place in its list and becomes the key column, which ReadReadings
    // later hands to its `pointAt` to find the same point. Channels count from 0 in memory and
    // from 1 in the tables, so pt.channels[0] is stored as channel 1.
    void Write(const QString& id, int index, const cal::Point& pt) {
        for (int ch = 0; ch < cal::kChannels; ++ch) {
            const cal::ChannelPoint& c = pt.channels[ch];
            m_channel.Run({id, index, ch + 1, pt.settings[ch].offsetCenti, pt.settings[ch].bKelvin,
                           Real(c.meanC), Real(c.stddevC), Real(c.meanOhm), c.count,
                           QString::fromLatin1(FaultName(c.fault))});
        }
        // A point with 3 samples gives 3 x kChannels rows. A failure ends the loop before the next
        // sample; the caller learns of it from the shared Sql, as nothing is returned.
        for (int i = 0; i < int(pt.samples.size()) && !m_sql.failed(); ++i) {
            const cal::Sample& r = pt.samples[i];
            for (int ch = 0; ch < cal::kChannels; ++ch) {
                const cal::ChannelSample& c = r.channels[ch];
                // The sample's seconds and wallMs are repeated on each channel's row, so the
                // reader can take them from whichever row it is on.
                m_sample.Run({id, index, i, ch + 1, Real(r.seconds), Big(r.wallMs), Real(c.temperatureC),
                              Real(c.resistanceOhm), QString::fromLatin1(FaultName(c.fault))});
            }
        }
    }

  private:
    // Kept only to ask whether a statement has failed. It is a reference, so the Sql must outlive
    // the writer.
    Sql& m_sql;
    Sql::Statement m_channel;
    Sql::Statement m_sample;
};

// Reads the readings of a list of points back into them; a row of no point fails the load.
void ReadReadings(Sql& sql, Loader& load, const QString& id, const ReadingTables& t,
                  const std::function<cal::Point*(int)>& pointAt) {
    {
        // The key column is renamed to point_at, so the loop reads one name whichever pair of
        // tables it was given. No order is asked for: each row names its own point and channel,
        // and a row's place in the result does not matter.
        Sql::Statement q(sql,
                         QStringLiteral("SELECT %2 AS point_at, channel, offset_centi, b_kelvin, mean_c, "
                                        "stddev_c, mean_ohm, reading_count, fault FROM %1 WHERE "
                                        "session_id = ?")
                             .arg(QLatin1String(t.channels), QLatin1String(t.key)));
        q.Run({id});
        while (q.Next()) {
            cal::Point* p = pointAt(q["point_at"].toInt());
            // `pointAt` has already reported the bad index through load.Bad, so here it is enough
            // to stop.
            if (!p) break;
            // Gives the index from 0 for the stored number from 1, undoing the ch + 1 of
            // ReadingsWriter::Write.
            const int ch = load.Channel(q["channel"]);
            p->settings[ch] = {q["offset_centi"].toInt(), q["b_kelvin"].toInt()};
            cal::ChannelPoint& c = p->channels[ch];
            c.meanC = RealOf(q["mean_c"]);
            c.stddevC = RealOf(q["stddev_c"]);
            c.meanOhm = RealOf(q["mean_ohm"]);
            c.count = q["reading_count"].toInt();
            c.fault = load.Name(q["fault"], &ParseFault, "fault");
        }
    }
    // The order is needed by the check below: samples are appended as they come, so all rows of
    // sample 0 must arrive before the first row of sample 1.
    Sql::Statement q(sql, QStringLiteral("SELECT %2 AS point_at, sample_index, channel, seconds, wall_ms, "
                                         "temperature_c, resistance_ohm, fault FROM %1 WHERE session_id = ? "
                                         "ORDER BY %2, sample_index, channel")
                              .arg(QLatin1String(t.samples), QLatin1String(t.key)));
    q.Run({id});
    while (q.Next()) {
        cal::Point* p = pointAt(q["point_at"].toInt());
        if (!p) break;
        const int index = q["sample_index"].toInt();
        // Rows of one sample come together, one per channel. With rows (sample 0, channel 1), (0,
        // 2), (1, 1): the first finds size 0 and appends, the second finds size 1 and stays on the
        // last sample, the third equals size 1 and appends. A jump from sample 0 to sample 2 fits
        // neither test and fails the load.
        if (index == int(p->samples.size())) {
            p->samples.emplace_back();
        } else if (index != int(p->samples.size()) - 1) {
            load.Bad(QStringLiteral("a gap before reading %1").arg(index));
            break;
        }
        // Each channel's row sets seconds and wallMs again. Write stored the same values on all of
        // them, so the last one to be read changes nothing.
        cal::Sample& r = p->samples.back();
        r.seconds = RealOf(q["seconds"]);
        r.wallMs = q["wall_ms"].toLongLong();
        cal::ChannelSample& c = r.channels[load.Channel(q["channel"])];
        c.temperatureC = RealOf(q["temperature_c"]);
        c.resistanceOhm = RealOf(q["resistance_ohm"]);
        c.fault = load.Name(q["fault"], &ParseFault, "fault");
    }
}

// One list serves the SELECT, the INSERT and the UPDATE. Its order must be that of `row` in
// Store::Impl::Write, 38 names for 38 values, as the values are bound by position. The id must
// stay first, because the UPDATE leaves out the first entry. Write splits the text at commas, so
// an entry must be a plain column name. A new column needs a line here, in `row` and in
// ReadStored.
constexpr char kSessionColumns[] =
    "id, hardware_id, state, station, baud, parity_code, stop_bits_code, channels, procedure_name, "
    "tolerance_c,"
    " reference_id, uncertainty_c, technician, samples, window_s, has_proposal, has_written, started_ms,"
    " finished_ms, saved_ms, version, reference_k, reference_drift_c, uniformity_c,"
    " decision_rule, customer, ambient_c, humidity_percent, reference_registered, reference_due,"
    " reference_certificate, reference_overdue, signed_name, signed_role, signed_ms, interval_days,"
    " as_left, adjust_limit_c";

// PostgreSQL's code for a row whose key another transaction holds already.
constexpr char kUniqueViolation[] = "23505";

// Words the conflict from the two versions. With expected 3 and found 4 it says the session was
// loaded at version 3 and is at version 4 now; with expected kNotSaved it speaks of a session
// started but not yet saved; with found kNotSaved it says the row is gone.
QString ConflictText(const QString& id, const QString& location, SessionVersion expected,
                     SessionVersion found) {
    const QString since =
        expected == kNotSaved
            ? QStringLiteral("saved by another since this one was started")
            : QStringLiteral("saved by another since it was loaded at version %1").arg(expected);
    const QString now = found == kNotSaved ? QStringLiteral("it is no longer there")
                                           : QStringLiteral("it is at version %1 now").arg(found);
    // The four texts go in with one arg() call, so a percent sign and digit inside an id or a
    // location is not taken for a further place to fill.
    return QStringLiteral(
               "session %1 in %2 was %3 (%4); nothing of this save was kept, load the session again")
        .arg(id, location, since, now);
}

// A proposal's per-point lists, by their stored kind.
template <typename Proposal>
auto ProposalLists(Proposal& c) {
    using List = decltype(&c.errorBeforeC);
    // The pointers lead into `c`, so they hold only as long as it does. For a const proposal they
    // point to const lists, which is what Write passes; ReadStored passes a mutable one and
    // appends through them. The names are stored in the kind column: after renaming one here, rows
    // saved under the old name would fail to load.
    return std::array<std::pair<const char*, List>, 3>{{
        {"error-before", &c.errorBeforeC},
        {"error-after", &c.errorAfterC},
        {"nominal-ohm", &c.nominalOhmAtPoint},
    }};
}

QString WhenText(std::int64_t ms) {
    return LocalIsoTime(ms);
}

}  // namespace

namespace detail {

// Channels are written as numbers from 1, in rising order: with the first and third chosen the
// text is "1,3", and with none chosen it is empty. ParseChannelList reads this form back.
QString ChannelList(const std::array<bool, cal::kChannels>& chosen) {
    QStringList list;
    for (int i = 0; i < cal::kChannels; ++i) {
        if (chosen[i]) list << QString::number(i + 1);
    }
    return list.join(QLatin1Char(','));
}

// Turns the current row of `q` into a write. The query must select each column named here, and
// Next() must have returned true; names that cannot be parsed are reported through `load`.
cal::WriteTrace WriteOf(const Sql::Statement& q, Loader& load) {
    cal::WriteTrace w;
    w.kind = load.Name(q["kind"], &ParseWriteKind, "kind of write");
    w.wallMs = q["wall_ms"].toLongLong();
    // A WriteTrace counts its channel from 1, unlike the array indexes elsewhere, so the loader's
    // index from 0 is raised by one. Store::Impl::Write accordingly stores w.channel with nothing
    // added.
    w.channel = load.Channel(q["channel"]) + 1;
    w.bValue = load.Name(q["register_name"], &ParseRegisterName, "register");
    w.before = q["before_value"].toInt();
    w.value = q["value"].toInt();
    w.answered = q["answered"].toInt() != 0;
    w.kept = q["kept"].toInt() != 0;
    return w;
}

// The reverse of ChannelList. "1,3" sets entries 0 and 2, an empty text means no channel, and a
// number given twice counts once. "0", a number above kChannels, a word or an empty part as in
// "1,,3" returns false; `chosen` may then already hold the channels before the bad part.
bool ParseChannelList(const QString& text, std::array<bool, cal::kChannels>& chosen) {
    chosen = {};
    // Needed because splitting an empty text gives one empty part, which would fail as a number
    // below.
    if (text.isEmpty()) return true;
    for (const QString& part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const int n = part.toInt(&ok);
        if (!ok || n < 1 || n > cal::kChannels) return false;
        chosen[n - 1] = true;
    }
    return true;
}

}  // namespace detail

namespace {

// Shared by the two refusals in Store::Impl::Write: the one for the new state and the one for the
// content.
QString FinishedText(const QString& id) {
    return QStringLiteral(
               "session %1 is finished; a finished session is kept as it was, and takes only a restore of "
               "its as-found registers")
        .arg(id);
}

// Whether `next` is what the records hold of a finished session with only a restore added: its state
// restored (or left as it was, when the restore stopped or did not read back), restore writes and notes
// after those held, and nothing else changed.
bool OnlyARestore(const cal::Session& held, const cal::Session& next) {
    // The size test must come first: std::equal reads as many items from `list` as `prefix` has,
    // and would run past the end of a shorter one.
    const auto startsWith = [](const auto& list, const auto& prefix) {
        return list.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), list.begin());
    };
    // Writes and notes may only grow at the end. With 4 writes held and 6 in `next`, the first 4
    // must be equal, and the loop below then asks that numbers 4 and 5, counted from 0, are
    // restores.
    if (!startsWith(next.writes, held.writes) || !startsWith(next.notes, held.notes)) return false;
    for (std::size_t i = held.writes.size(); i < next.writes.size(); ++i)
        if (next.writes[i].kind != cal::WriteKind::Restore) return false;
    // The held session is given the three parts that may differ, and the result must then match
    // `next` as JSON. A change to anything else that SessionToJson writes out is found this way,
    // without a list of fields to keep up here. Whether the new state itself is allowed is decided
    // earlier, in Store::Impl::Write.
    cal::Session expected = held;
    expected.state = next.state;
    expected.writes = next.writes;
    expected.notes = next.notes;
    return SessionToJson(expected) == SessionToJson(next);
}

// The session's rows back into `s`, in the transaction under way; false when it holds no such session
// (or the read failed: sql says which).
bool ReadStored(Sql& sql, const QString& id, cal::Session& s, SessionVersion& version) {
    // Parse errors and gaps in the numbering are reported through this loader and show up as a
    // failure of `sql`, not in the return value.
    Loader load(sql, id);
    bool found = false;
    {
        Sql::Statement q(
            sql,
            QStringLiteral("SELECT %1 FROM cal_sessions WHERE id = ?").arg(QLatin1String(kSessionColumns)));
        q.Run({id});
        if (q.Next()) {
            found = true;
            s.id = q["id"].toString().toStdString();
            s.identity.hardwareId = q["hardware_id"].toString().toStdString();
            s.state = load.Name(q["state"], &ParseState, "state");
            s.identity.station = q["station"].toInt();
            s.identity.baud = q["baud"].toInt();
            s.identity.parityCode = q["parity_code"].toInt();
            s.identity.stopBitsCode = q["stop_bits_code"].toInt();
            if (!ParseChannelList(q["channels"].toString(), s.setup.channels))
                load.Bad(QStringLiteral("a channel list"));
            s.setup.procedure = load.Name(q["procedure_name"], &cal::ParseProcedure, "procedure");
            s.setup.toleranceC = RealOf(q["tolerance_c"]);
            s.setup.referenceId = q["reference_id"].toString().toStdString();
            s.setup.uncertaintyC = RealOf(q["uncertainty_c"]);
            s.setup.technician = q["technician"].toString().toStdString();
            s.setup.samples = q["samples"].toInt();
            s.setup.windowSeconds = RealOf(q["window_s"]);
            // The two flags only create the parts with their default values. The child rows are
            // read further down, and the tests on s.written and s.proposal there depend on this
            // having been done first.
            if (q["has_proposal"].toInt()) s.proposal.emplace();
            if (q["has_written"].toInt()) s.written.emplace();
            s.startedMs = q["started_ms"].toLongLong();
            s.finishedMs = q["finished_ms"].toLongLong();
            // The version is handed back beside the session, as it is not part of cal::Session.
            version = q["version"].toLongLong();
            s.setup.referenceK = RealOf(q["reference_k"]);
            s.setup.referenceDriftC = RealOf(q["reference_drift_c"]);
            s.setup.uniformityC = RealOf(q["uniformity_c"]);
            s.setup.decisionRule = load.Name(q["decision_rule"], &cal::ParseDecisionRule, "decision rule");
            s.setup.customer = q["customer"].toString().toStdString();
            s.setup.ambientC = RealOf(q["ambient_c"]);
            s.setup.humidityPercent = RealOf(q["humidity_percent"]);
            s.setup.referenceRegistered = q["reference_registered"].toInt() != 0;
            s.setup.referenceDue = q["reference_due"].toString().toStdString();
            s.setup.referenceCertificate = q["reference_certificate"].toString().toStdString();
            s.setup.referenceOverdue = q["reference_overdue"].toInt() != 0;
            s.setup.asLeft = load.Name(q["as_left"], &cal::ParseAsLeftAt, "as-left choice");
            s.setup.adjustLimitC = RealOf(q["adjust_limit_c"]);
            // A null signed_ms marks an unsigned session; the name and role are looked at only
            // when it is set. Store::Impl::Write stores null in all three columns when there is no
            // signature.
            if (!q["signed_ms"].isNull())
                s.signature = cal::Session::Signature{q["signed_name"].toString().toStdString(),
                                                      q["signed_role"].toString().toStdString(),
                                                      q["signed_ms"].toLongLong()};
            s.setup.intervalDays = q["interval_days"].toInt();
        }
    }
    // Without the session's row there is nothing to attach children to. A failed query also ends
    // here, so the caller has to ask sql.failed() to tell the two apart.
    if (!found) return false;
    {
        Sql::Statement q(sql, QStringLiteral("SELECT kind, channel, offset_centi, b_kelvin FROM cal_settings "
                                             "WHERE session_id = ?"));
        q.Run({id});
        while (q.Next()) {
            const QString kind = q["kind"].toString();
            const int ch = load.Channel(q["channel"]);
            // Stays null until the kind is known. A "written" row is taken only when the session's
            // row had has_written set; otherwise there is no place for it and the load fails.
            cal::ChannelSettings* target = nullptr;
            if (kind == QLatin1String("as-found")) {
                target = &s.asFound[ch];
            } else if (kind == QLatin1String("written") && s.written) {
                target = &(*s.written)[ch];
            } else {
                load.Bad(QStringLiteral("settings of kind \"%1\"").arg(kind));
                break;
            }
            target->offsetCenti = q["offset_centi"].toInt();
            target->bKelvin = q["b_kelvin"].toInt();
        }
    }
    {
        Sql::Statement q(
            sql, QStringLiteral("SELECT point_index, phase, reference_c, reference_stddev_c, overridden, "
                                "taken_ms FROM cal_points WHERE session_id = ? ORDER BY point_index"));
        q.Run({id});
        while (q.Next()) {
            // Rows come in index order, so each must have the index the list is about to fill.
            // With indexes 0, 1, 3 the third row finds size 2 and fails the load, rather than
            // moving a point to another place and giving it another's readings.
            if (q["point_index"].toInt() != int(s.points.size())) {
                load.Bad(QStringLiteral("a gap before point %1").arg(q["point_index"].toInt()));
                break;
            }
            cal::Point& p = s.points.emplace_back();
            p.phase = load.Name(q["phase"], &ParsePhase, "phase");
            p.referenceC = RealOf(q["reference_c"]);
            p.referenceStddevC = RealOf(q["reference_stddev_c"]);
            p.overridden = q["overridden"].toInt() != 0;
            p.takenMs = q["taken_ms"].toLongLong();
        }
    }
    // Must follow the loop above, which creates the points that the readings are put into. The
    // bounds are tested because the index comes from the table.
    ReadReadings(sql, load, id, kPointReadings, [&](int index) -> cal::Point* {
        if (index < 0 || index >= int(s.points.size())) {
            load.Bad(QStringLiteral("readings of no point (%1)").arg(index));
            return nullptr;
        }
        return &s.points[index];
    });
    // Proposal rows are read only when has_proposal was set on the session's row.
    if (s.proposal) {
        Sql::Statement q(sql,
                         QStringLiteral("SELECT channel, fault, model_fits, nominal_ohm, found_offset_centi, "
                                        "found_b_kelvin, offset_centi, b_kelvin FROM cal_proposals WHERE "
                                        "session_id = ?"));
        q.Run({id});
        while (q.Next()) {
            // Each row goes to its channel by number, so this query needs no order.
            cal::ChannelProposal& c = (*s.proposal)[load.Channel(q["channel"])];
            c.fault = load.Name(q["fault"], &ParseFault, "fault");
            c.modelFits = q["model_fits"].toInt() != 0;
            c.nominalOhm = RealOf(q["nominal_ohm"]);
            c.asFound = {q["found_offset_centi"].toInt(), q["found_b_kelvin"].toInt()};
            c.proposed = {q["offset_centi"].toInt(), q["b_kelvin"].toInt()};
        }
        Sql::Statement e(sql,
                         QStringLiteral("SELECT channel, kind, value_index, value FROM cal_proposal_values "
                                        "WHERE session_id = ? ORDER BY channel, kind, value_index"));
        // Sorted by channel and kind, value_index starts again from 0 for each list: for one
        // channel, error-after 0, 1 and then error-before 0, 1. Each row can then be checked
        // against the size of its own list.
        e.Run({id});
        while (e.Next()) {
            cal::ChannelProposal& c = (*s.proposal)[load.Channel(e["channel"])];
            const QString kind = e["kind"].toString();
            std::vector<double>* list = nullptr;
            // Finds the list of this channel that the stored kind names. An unknown kind leaves
            // `list` null and is refused together with a value out of its place.
            for (const auto& [name, values] : ProposalLists(c)) {
                if (kind == QLatin1String(name)) list = values;
            }
            if (!list || e["value_index"].toInt() != int(list->size())) {
                load.Bad(QStringLiteral("proposal values of kind \"%1\" out of order").arg(kind));
                break;
            }
            list->push_back(RealOf(e["value"]));
        }
    }
    {
        Sql::Statement q(
            sql, QStringLiteral("SELECT channel, as_found, as_left FROM cal_decisions WHERE session_id = ?"));
        q.Run({id});
        while (q.Next()) {
            const int ch = load.Channel(q["channel"]);
            s.asFoundDecision[ch] = load.Name(q["as_found"], &ParseDecision, "decision");
            s.asLeftDecision[ch] = load.Name(q["as_left"], &ParseDecision, "decision");
        }
    }
    {
        Sql::Statement q(
            sql, QStringLiteral("SELECT note FROM cal_notes WHERE session_id = ? ORDER BY note_index"));
        q.Run({id});
        while (q.Next()) s.notes.push_back(q["note"].toString().toStdString());
    }
    {
        Sql::Statement q(
            sql,
            QStringLiteral("SELECT removed_index, number, retaken, reason, removed_ms, phase, "
                           "reference_c, reference_stddev_c, overridden, taken_ms FROM cal_removed_points "
                           "WHERE session_id = ? ORDER BY removed_index"));
        q.Run({id});
        while (q.Next()) {
            // The same check as for the points: the place in s.removed must equal removed_index,
            // since the readings below are found by it.
            if (q["removed_index"].toInt() != int(s.removed.size())) {
                load.Bad(QStringLiteral("a gap before removed point %1").arg(q["removed_index"].toInt()));
                break;
            }
            cal::RemovedPoint& r = s.removed.emplace_back();
            r.number = q["number"].toInt();
            r.retaken = q["retaken"].toInt() != 0;
            r.reason = q["reason"].toString().toStdString();
            r.removedMs = q["removed_ms"].toLongLong();
            r.point.phase = load.Name(q["phase"], &ParsePhase, "phase");
            r.point.referenceC = RealOf(q["reference_c"]);
            r.point.referenceStddevC = RealOf(q["reference_stddev_c"]);
            r.point.overridden = q["overridden"].toInt() != 0;
            r.point.takenMs = q["taken_ms"].toLongLong();
        }
    }
    // The same reader with the other pair of tables. The index here is the place in s.removed, and
    // the readings go into the point kept inside that entry.
    ReadReadings(sql, load, id, kRemovedReadings, [&](int index) -> cal::Point* {
        if (index < 0 || index >= int(s.removed.size())) {
            load.Bad(QStringLiteral("readings of no removed point (%1)").arg(index));
            return nullptr;
        }
        return &s.removed[index].point;
    });
    {
        Sql::Statement q(sql, QStringLiteral("SELECT write_index, kind, wall_ms, channel, register_name, "
                                             "before_value, value, answered, kept FROM cal_writes WHERE "
                                             "session_id = ? ORDER BY write_index"));
        q.Run({id});
        while (q.Next()) {
            if (q["write_index"].toInt() != int(s.writes.size())) {
                load.Bad(QStringLiteral("a gap before write %1").arg(q["write_index"].toInt()));
                break;
            }
            s.writes.push_back(WriteOf(q, load));
        }
    }
    // True says that the session's row was there, not that all of it could be read: a bad child
    // row ends its loop and leaves `sql` failed. Load therefore tests sql.failed() after this as
    // well.
    return true;
}

}  // namespace

// Checks the stored row first, then replaces the session and its children, adds the audit entry
// and commits. Without `expected` a save goes over whatever version is held; kNotSaved asks that
// no row exists yet; another value must equal the stored version. Once the transaction has begun,
// each return comes after a commit or a rollback. `savedVersion` may be null and is set only on
// success.
Status Store::Impl::Write(const cal::Session& s, std::optional<SessionVersion> expected,
                          SessionVersion* savedVersion) {
    const QString id = QString::fromStdString(s.id);
    const QString unit = QString::fromStdString(s.identity.hardwareId);
    Sql sql(Db());
    if (!BeginWrite(sql)) {
        return Status::Fail(
            Problem::WriteFailed,
            QStringLiteral("cannot save session %1 in %2: %3").arg(id, location, sql.error()));
    }
    bool exists = false;
    // Stays kNotSaved when there is no row, so a new session and a deleted one go through the same
    // version check below.
    SessionVersion storedVersion = kNotSaved;
    // Set only when the held session is finished or restored; it calls for the comparison with the
    // held content further down.
    std::optional<cal::SessionState> finishedAs;
    {
        // On a server the row stays locked to the commit: a second bench's save of the same session
        // waits here, and then sees the version this one leaves.
        Sql::Statement stored(
            sql,
            QStringLiteral(
                "SELECT hardware_id, started_ms, state, version, signed_ms FROM cal_sessions WHERE id = ?") +
                (postgres ? QStringLiteral(" FOR UPDATE") : QString()));
        stored.Run({id});
        if (stored.Next()) {
            exists = true;
            const QString storedUnit = stored["hardware_id"].toString();
            const std::int64_t storedStart = stored["started_ms"].toLongLong();
            const QString storedState = stored["state"].toString();
            storedVersion = stored["version"].toLongLong();
            // The first reason that applies is the one told. Unit, start time and signature are
            // tested before the version, so saving over a signed session is refused as such even
            // with an old version. The finished test is left out when the versions differ, so that
            // the caller hears of the conflict instead.
            QString refusal;
            if (storedUnit != unit) {
                refusal =
                    QStringLiteral("session id %1 belongs to unit %2, not %3").arg(id, storedUnit, unit);
            } else if (storedStart != s.startedMs) {
                // The same id and unit are not enough to be the same session: a different start
                // time marks another one, whose rows must not be overwritten.
                refusal = QStringLiteral("session id %1 is held by another session of unit %2, started %3")
                              .arg(id, unit, WhenText(storedStart));
            } else if (!stored["signed_ms"].isNull()) {
                refusal = QStringLiteral("session %1 is signed; a signed session is kept as it was").arg(id);
            } else if (!expected || *expected == storedVersion) {
                // A finished (or restored) session takes one more step alone: its as-found registers
                // written back, also when that stopped half way or did not read back.
                const std::optional<cal::SessionState> was = ParseState(storedState.toStdString());
                // Restored is tested beside IsFinal, so a session that has been restored once is
                // held to the same rule on its next save.
                if (was && (IsFinal(*was) || *was == cal::SessionState::Restored)) {
                    finishedAs = *was;
                    // The state may become Restored or stay as it is. This is only the first half
                    // of the rule; the content is compared below, once the version is known to
                    // match.
                    if (s.state != cal::SessionState::Restored && s.state != *was) refusal = FinishedText(id);
                }
            }
            if (!refusal.isEmpty()) {
                Rollback();
                return Status::Fail(Problem::Refused, refusal);
            }
        }
    }
    // The failure test comes first: a SELECT that failed leaves storedVersion at kNotSaved, which
    // would otherwise be told as a session that is no longer there. With expected 3 and stored 5
    // the save ends here, as it does with expected kNotSaved when a row exists.
    if (!sql.failed() && expected && *expected != storedVersion) {
        Rollback();
        return Status::Fail(Problem::Conflict, ConflictText(id, location, *expected, storedVersion));
    }
    if (finishedAs && !sql.failed()) {
        // The held session is read in the transaction that will replace it, so the comparison is
        // made with the very rows that are about to go.
        cal::Session held;
        SessionVersion heldVersion = kNotSaved;
        if (ReadStored(sql, id, held, heldVersion) && !OnlyARestore(held, s)) {
            Rollback();
            return Status::Fail(Problem::Refused, FinishedText(id));
        }
    }
    // Has to be read before the UPDATE and the DELETEs below, which do away with the earlier
    // state; ChangesOf needs it for the audit entry. A new session has nothing before it and uses
    // an empty value.
    const SavedBefore before = exists ? ReadSavedBefore(sql, id) : SavedBefore{};
    // A session held at version 4 is stored as 5, and a new one gets kNotSaved + 1. The conflict
    // on a first save at the end of this method counts on that first number.
    const SessionVersion version = storedVersion + 1;
    const QVariant saved = Big(QDateTime::currentMSecsSinceEpoch());
    // Bound by position, so the order must be that of kSessionColumns; a swap of two values of
    // like type would go unnoticed. The values last as long as `row` itself, to the end of the
    // method.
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
        Big(version),
        Real(s.setup.referenceK),
        Real(s.setup.referenceDriftC),
        Real(s.setup.uniformityC),
        QString::fromLatin1(cal::DecisionRuleName(s.setup.decisionRule)),
        Text(s.setup.customer),
        Real(s.setup.ambientC),
        Real(s.setup.humidityPercent),
        int(s.setup.referenceRegistered),
        Text(s.setup.referenceDue),
        Text(s.setup.referenceCertificate),
        int(s.setup.referenceOverdue),
        s.signature ? Text(s.signature->name) : QVariant(),
        s.signature ? Text(s.signature->role) : QVariant(),
        s.signature ? Big(s.signature->signedMs) : QVariant(),
        s.setup.intervalDays,
        QString::fromLatin1(cal::AsLeftAtName(s.setup.asLeft)),
        Real(s.setup.adjustLimitC),
    };
    // Splitting leaves blanks in front of the names, which is why they are trimmed where they are
    // used one by one.
    const QStringList columns = QString::fromLatin1(kSessionColumns).split(QLatin1Char(','));
    if (exists) {
        // The session's own row is updated in place (a save waiting on it sees the new state), its
        // children replaced.
        QStringList assignments;
        // The UPDATE has its id in the WHERE clause, so the id moves from the front to the end:
        // [id, unit, state, ...] becomes [unit, state, ..., id]. The loop starts at 1 for the same
        // reason, leaving the id out of the assignments.
        QVariantList values(row);
        for (int i = 1; i < columns.size(); ++i) assignments << columns[i].trimmed() + QStringLiteral(" = ?");
        values.removeFirst();
        values << id;
        Sql::Statement(sql,
                       QStringLiteral("UPDATE cal_sessions SET %1 WHERE id = ?").arg(assignments.join(", ")))
            .Run(values);
        // The inserts below write the children anew from `s`, also those that did not change. A
        // child table left out of kChildTables would keep its old rows beside the new ones.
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
    // Writes one row per channel under the given kind. ReadStored knows just the two kinds used
    // below and fails the load on another.
    const auto storeSettings = [&](const char* kind, const cal::Settings& values) {
        for (int ch = 0; ch < cal::kChannels; ++ch) {
            settings.Run({id, QString::fromLatin1(kind), ch + 1, values[ch].offsetCenti, values[ch].bKelvin});
        }
    };
    storeSettings("as-found", s.asFound);
    // Must go by the same condition as has_written in `row`, as ReadStored refuses "written" rows
    // when that flag is not set.
    if (s.written) storeSettings("written", *s.written);

    Sql::Statement point(
        sql, QStringLiteral("INSERT INTO cal_points (session_id, point_index, phase, reference_c, "
                            "reference_stddev_c, overridden, taken_ms) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    // One writer, with its two statements, serves all the points.
    ReadingsWriter readings(sql, kPointReadings);
    // Stops at the first failure, since a session can have many readings and the whole save will
    // be rolled back anyway.
    for (int p = 0; p < int(s.points.size()) && !sql.failed(); ++p) {
        const cal::Point& pt = s.points[p];
        point.Run({id, p, QString::fromLatin1(PhaseName(pt.phase)), Real(pt.referenceC),
                   Real(pt.referenceStddevC), int(pt.overridden), Big(pt.takenMs)});
        // `p` is also the point_index of the row just stored; the two have to agree for
        // ReadReadings to find the point again.
        readings.Write(id, p, pt);
    }
    if (!s.removed.empty()) {
        Sql::Statement removed(
            sql, QStringLiteral("INSERT INTO cal_removed_points (session_id, removed_index, number, retaken, "
                                "reason, removed_ms, phase, reference_c, reference_stddev_c, overridden, "
                                "taken_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        // The writer used for the points, set on the tables for removed ones, so both kinds of
        // reading are stored in the same form.
        ReadingsWriter removedReadings(sql, kRemovedReadings);
        for (int i = 0; i < int(s.removed.size()) && !sql.failed(); ++i) {
            const cal::RemovedPoint& r = s.removed[i];
            removed.Run({id, i, r.number, int(r.retaken), Text(r.reason), Big(r.removedMs),
                         QString::fromLatin1(PhaseName(r.point.phase)), Real(r.point.referenceC),
                         Real(r.point.referenceStddevC), int(r.point.overridden), Big(r.point.takenMs)});
            removedReadings.Write(id, i, r.point);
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
        // Each channel gets its cal_proposals row, even when its lists are empty; an empty list
        // adds no rows to cal_proposal_values and is read back as empty.
        for (int ch = 0; ch < cal::kChannels; ++ch) {
            const cal::ChannelProposal& c = (*s.proposal)[ch];
            proposal.Run({id, ch + 1, QString::fromLatin1(FaultName(c.fault)), int(c.modelFits),
                          Real(c.nominalOhm), c.asFound.offsetCenti, c.asFound.bKelvin,
                          c.proposed.offsetCenti, c.proposed.bKelvin});
            for (const auto& [kind, list] : ProposalLists(c)) {
                // The index starts from 0 for each list, as the check on value_index in ReadStored
                // expects.
                for (int i = 0; i < int(list->size()); ++i) {
                    value.Run({id, ch + 1, QLatin1String(kind), i, Real((*list)[i])});
                }
            }
        }
    }
    Sql::Statement decision(
        sql, QStringLiteral(
                 "INSERT INTO cal_decisions (session_id, channel, as_found, as_left) VALUES (?, ?, ?, ?)"));
    // Decisions are stored for each channel, whatever the state of the session.
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        decision.Run({id, ch + 1, QString::fromLatin1(DecisionName(s.asFoundDecision[ch])),
                      QString::fromLatin1(DecisionName(s.asLeftDecision[ch]))});
    }
    Sql::Statement note(
        sql, QStringLiteral("INSERT INTO cal_notes (session_id, note_index, note) VALUES (?, ?, ?)"));
    // The index keeps the order of the notes. OnlyARestore depends on that order when it asks
    // whether the held notes come first in a later save.
    for (int i = 0; i < int(s.notes.size()); ++i) note.Run({id, i, Text(s.notes[i])});
    if (!s.writes.empty()) {
        Sql::Statement write(
            sql, QStringLiteral("INSERT INTO cal_writes (session_id, write_index, kind, wall_ms, channel, "
                                "register_name, before_value, value, answered, kept) VALUES (?, ?, ?, ?, "
                                "?, ?, ?, ?, ?, ?)"));
        for (int i = 0; i < int(s.writes.size()); ++i) {
            const cal::WriteTrace& w = s.writes[i];
            // w.channel already counts from 1 and is stored as it is, unlike the ch + 1 of the
            // loops above.
            write.Run({id, i, QString::fromLatin1(WriteKindName(w.kind)), Big(w.wallMs), w.channel,
                       QString::fromLatin1(RegisterName(w.bValue)), w.before, w.value, int(w.answered),
                       int(w.kept)});
        }
    }
    // Written before the COMMIT, so the audit entry and the change it tells of are kept together
    // or dropped together.
    AppendAudit(sql, QStringLiteral("session"), id, ChangesOf(before, s, version));

    sql.Run(QStringLiteral("COMMIT"));
    // The many Run calls above are not tested one by one. This single test answers for them and
    // for the COMMIT, so it relies on `sql` still showing an earlier failure at this point.
    if (sql.failed()) {
        Rollback();
        // Two first saves of one session at once on a server: the second finds the first's row only
        // when it inserts its own.
        if (!exists && postgres && sql.code() == QLatin1String(kUniqueViolation)) {
            // The other save's version is not read here. It was a first save too, so it is given
            // as kNotSaved + 1, the number a first save gets. A caller that passed no expected
            // version is answered as one that expected no row.
            return Status::Fail(Problem::Conflict,
                                ConflictText(id, location, expected.value_or(kNotSaved), kNotSaved + 1));
        }
        return Status::Fail(Problem::WriteFailed,
                            QStringLiteral("cannot save session %1 in %2, nothing of it was changed: %3")
                                .arg(id, location, sql.error()));
    }
    // Set only after the commit, so a failed save leaves the caller with the version it had.
    if (savedVersion) *savedVersion = version;
    return Status::Done();
}

namespace {

// What no save takes, whatever the records hold.
Status Unsavable(const cal::Session& s) {
    // Done means that nothing speaks against the save, so the callers take a false status as the
    // refusal. These tests need no database and come before a transaction is begun.
    if (s.id.empty())
        return Status::Fail(Problem::Refused, QStringLiteral("a session without an id cannot be saved"));
    if (s.identity.hardwareId.empty()) {
        return Status::Fail(
            Problem::Refused,
            QStringLiteral("session %1 names no unit (no hardware ID)").arg(QString::fromStdString(s.id)));
    }
    return Status::Done();
}

}  // namespace

// Saves without a version check: a row saved by another in the meantime is overwritten. The rules
// on unit, start time, signed and finished sessions still apply in Write.
Status Store::Save(const cal::Session& s) {
    if (Status ready = d->Ready(); !ready) return ready;
    if (Status refused = Unsavable(s); !refused) return refused;
    return d->Write(s, std::nullopt, nullptr);
}

// `version` goes in as the version the caller loaded, or kNotSaved for a first save, and comes out
// as the one just stored: 3 becomes 4. It can then be passed to the next save. After a conflict or
// any other failure it is unchanged.
Status Store::Save(const cal::Session& s, SessionVersion& version) {
    if (Status ready = d->Ready(); !ready) return ready;
    if (Status refused = Unsavable(s); !refused) return refused;
    // The expected version is copied into the optional when the call is made, so Write can set the
    // same variable through the pointer at the end without disturbing its own check.
    return d->Write(s, version, &version);
}

// For callers that do not need the version. One that means to save with a conflict check should
// use the overload below and keep what it returns.
Status Store::Load(const QString& id, cal::Session& out) {
    SessionVersion version = kNotSaved;
    return Load(id, out, version);
}

// Reads into a local session first, so `out` and `version` keep their values when the load fails
// part way.
Status Store::Load(const QString& id, cal::Session& out, SessionVersion& version) {
    if (Status ready = d->Ready(); !ready) return ready;
    Sql sql(d->Db());
    cal::Session s;
    SessionVersion storedVersion = kNotSaved;
    // The session's row and its children are read by many queries; one transaction around them is
    // there so that they belong to the same save.
    d->BeginRead(sql);
    const bool found = ReadStored(sql, id, s, storedVersion);
    // ReadStored returns false both for a failed query and for an id that is not there;
    // sql.failed() separates ReadFailed from NotFound.
    if (!found) {
        d->Rollback();
        if (sql.failed()) {
            return Status::Fail(
                Problem::ReadFailed,
                QStringLiteral("cannot read session %1 from %2: %3").arg(id, d->location, sql.error()));
        }
        return Status::Fail(Problem::NotFound, QStringLiteral("no session %1 in %2").arg(id, d->location));
    }
    d->Rollback();  // a read: nothing to commit
    // The row was found, but a child row may have been unreadable or out of order. A session read
    // only in part must not reach the caller.
    if (sql.failed()) {
        return Status::Fail(
            Problem::ReadFailed,
            QStringLiteral("cannot read session %1 from %2: %3").arg(id, d->location, sql.error()));
    }
    out = std::move(s);
    version = storedVersion;
    return Status::Done();
}

// Loads the session, changes its state and saves it with the version just loaded. If another save
// comes in between, the result is Conflict and the other save stands.
Status Store::MarkInterrupted(const QString& id, const QString& note) {
    cal::Session s;
    SessionVersion version = kNotSaved;
    if (Status loaded = Load(id, s, version); !loaded) return loaded;
    // Tested here because the checks in Write leave room for a restore on a finished session; this
    // gives a plain refusal without starting a write.
    if (IsFinal(s.state)) {
        return Status::Fail(
            Problem::Refused,
            QStringLiteral("session %1 is finished; a finished session is kept as it was").arg(id));
    }
    s.state = cal::SessionState::Interrupted;
    // An empty note adds no entry; the state is changed all the same.
    if (!note.isEmpty()) s.notes.push_back(note.toStdString());
    // The new version goes into the local variable and is dropped, so a caller that holds this
    // session must load it again before saving it with a version.
    return Save(s, version);
}

}  // namespace records

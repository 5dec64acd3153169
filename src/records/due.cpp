/*
 * Reduces a unit's history to a due date, a tolerance and a drift trend per channel. DueOf finds
 * the newest completed session, which supplies date, interval and tolerance, then hands one
 * as-found error per session and channel to cal::PredictDrift. The tolerance must be settled
 * first, because each trend is computed against it.
 */
#include "records/due.h"

#include <QDateTime>
#include <cmath>

namespace records {

namespace {

bool Done(cal::SessionState state) {
    return state == cal::SessionState::Finished || state == cal::SessionState::Restored;
}

// The error of the largest size among the points' readings of one channel.
std::optional<cal::DriftSample> Largest(const std::vector<HistoryPoint>& points, int channel) {
    // Compared by size but kept with its sign: +0.12 and -0.30 give -0.30. Of equal sizes the
    // first point stays.
    std::optional<cal::DriftSample> worst;
    for (const HistoryPoint& p : points) {
        const std::optional<double>& e = p.errorC[std::size_t(channel)];
        if (!e || !std::isfinite(*e)) continue;
        if (!worst || std::fabs(*e) > std::fabs(worst->errorC)) worst = cal::DriftSample{p.takenMs, *e};
    }
    return worst;
}

// Whether the session wrote anything the unit kept.
bool Wrote(const HistoryEntry& entry) {
    for (const cal::WriteTrace& w : entry.writes)
        if (w.kind == cal::WriteKind::Apply && w.kept) return true;
    return false;
}

}  // namespace

QDate NextDueDate(std::int64_t finishedMs, int intervalDays) {
    // Without this a zero finish time would give a date in 1970.
    if (finishedMs <= 0 || intervalDays < 1) return QDate();
    return QDateTime::fromMSecsSinceEpoch(finishedMs).date().addDays(intervalDays);
}

QDate NextDueDate(const cal::Session& session) {
    if (!Done(session.state)) return QDate();
    return NextDueDate(session.finishedMs, session.setup.intervalDays);
}

std::optional<cal::DriftSample> AsFoundOf(const HistoryEntry& entry, int channel) {
    return Largest(entry.asFound, channel);
}

std::optional<cal::DriftSample> AsLeftOf(const HistoryEntry& entry, int channel) {
    // Restored, or nothing written: the unit was left as it was found.
    if (entry.session.state == cal::SessionState::Restored) return AsFoundOf(entry, channel);
    // As-left points that hold no good reading of the channel give none, not the as-found error.
    if (!entry.asLeft.empty()) return Largest(entry.asLeft, channel);
    if (Wrote(entry)) return std::nullopt;  // written, not yet measured as left
    return AsFoundOf(entry, channel);
}

UnitDue DueOf(const QString& hardwareId, const std::vector<HistoryEntry>& history) {
    UnitDue u;
    u.hardwareId = hardwareId;
    u.sessions = int(history.size());
    const HistoryEntry* last = nullptr;
    // With >=, the later entry wins among equal finish times.
    for (const HistoryEntry& e : history)
        if (Done(e.session.state) && (!last || e.session.finishedMs >= last->session.finishedMs)) last = &e;
    if (last) {
        u.lastSessionId = last->session.id;
        u.calibratedMs = last->session.finishedMs;
        u.intervalDays = last->session.intervalDays;
        u.due = NextDueDate(u.calibratedMs, u.intervalDays);
        u.toleranceC = last->session.toleranceC;
    } else if (!history.empty()) {
        u.toleranceC = history.back().session.toleranceC;
    }
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        std::vector<cal::DriftSample> samples;
        // Sessions that never finished count here too, so a unit can have trends but no due date.
        for (const HistoryEntry& e : history)
            if (auto found = AsFoundOf(e, ch)) samples.push_back(*found);
        if (!samples.empty()) u.drift[std::size_t(ch)] = cal::PredictDrift(samples, u.toleranceC);
    }
    return u;
}

bool DueWithin(const UnitDue& unit, const QDate& today, int days) {
    // A unit three days overdue gives -3, which passes even with days at 0.
    return !unit.due.isValid() || today.daysTo(unit.due) <= days;
}

}  // namespace records

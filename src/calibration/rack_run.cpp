/*
 * Runs an unattended calibration of several units against one temperature source, as a state
 * machine that does no I/O itself. The caller asks Next for a step, carries it out and reports
 * back through SourceSet, Polled, Applied or Parked, and those reports move the stage on. A full
 * run measures the as-found points, solves, writes one unit at a time, measures the as-left
 * points, decides and parks the source. Each unit keeps its own session, while the reference, the
 * current point and the stage are shared. A unit that fails or has finished is marked dropped and
 * skipped from then on, whereas a fault of the whole run goes straight to parking.
 */
#include "calibration/rack_run.h"

#include <algorithm>
#include <cmath>

namespace cal {

namespace {

constexpr int kMaxStation = 247;
constexpr double kSettledTimeConstants = 5.0;  // a first-order approach is within 1 % after five
constexpr double kMinPollSeconds = 0.05;

// The fewest points a procedure can be run with; CheckPlan accepts more. The return after the
// switch serves a value that no case names.
int PointsNeeded(Procedure p) {
    switch (p) {
        case Procedure::CheckOnly:
        case Procedure::Offset:
            return 1;
        case Procedure::TwoPoint:
            return 2;
        case Procedure::Multi:
            return 3;
    }
    return 1;
}

// The reference as a one-channel sample, so the units' stability rule judges it too.
Sample ReferenceSample(double seconds, std::int64_t wallMs, double c) {
    Sample s;
    s.seconds = seconds;
    s.wallMs = wallMs;
    // Marks the channels as unread first, then channel 0 is filled in and its fault cleared. The
    // order matters: run last, this loop would wipe out the one real reading.
    for (ChannelSample& ch : s.channels) ch.fault = ChannelFault::NoReading;
    s.channels[0].temperatureC = c;
    s.channels[0].resistanceOhm = 1.0;
    s.channels[0].fault = ChannelFault::None;
    return s;
}

// Limits the settled test to channel 0, the only one ReferenceSample fills; the other seven never
// have a reading and must not be waited for.
const std::array<bool, kChannels> kFirstChannel = {true, false, false, false, false, false, false, false};

}  // namespace

const char* RackRefusalKey(RackRefusal refusal) {
    switch (refusal) {
        case RackRefusal::None:
            return "none";
        case RackRefusal::NoStations:
            return "no-stations";
        case RackRefusal::StationOutOfRange:
            return "station-out-of-range";
        case RackRefusal::StationTwice:
            return "station-twice";
        case RackRefusal::NoPoints:
            return "no-points";
        case RackRefusal::PointsTooFew:
            return "points-too-few";
        case RackRefusal::BadPoint:
            return "bad-point";
        case RackRefusal::BadTimeout:
            return "bad-timeout";
        case RackRefusal::BadBand:
            return "bad-band";
        case RackRefusal::BadPark:
            return "bad-park";
        case RackRefusal::BadPoll:
            return "bad-poll";
        case RackRefusal::Setup:
            return "setup";
    }
    // A value without a case above reads the same as None, so a new refusal needs its own case to
    // be told apart.
    return "none";
}

const char* RackFaultKey(RackFault fault) {
    switch (fault) {
        case RackFault::None:
            return "none";
        case RackFault::Source:
            return "source";
        case RackFault::Reference:
            return "reference";
        case RackFault::UnitsNeverStable:
            return "units-never-stable";
        case RackFault::NoUnitsLeft:
            return "no-units-left";
        case RackFault::LineLost:
            return "line-lost";
        case RackFault::Stopped:
            return "stopped";
    }
    return "none";
}

// Returns the first refusal found, so the order of the checks decides which one the caller sees.
// The setup's own reason goes out through setupRefusal, which may be null and is left untouched
// when the setup passes.
RackRefusal CheckPlan(const RackPlan& plan, Refusal* setupRefusal) {
    if (const Refusal r = CheckSetup(plan.setup); r != Refusal::None) {
        if (setupRefusal) *setupRefusal = r;
        return RackRefusal::Setup;
    }
    if (plan.stations.empty()) return RackRefusal::NoStations;
    for (std::size_t i = 0; i < plan.stations.size(); ++i) {
        if (plan.stations[i] < 1 || plan.stations[i] > kMaxStation) return RackRefusal::StationOutOfRange;
        // Stations must be unique because readings, trackers and apply results are matched to
        // units by station. The check runs per entry, so 5, 5, 300 is refused as StationTwice at
        // the first 5, before 300 is looked at.
        if (std::count(plan.stations.begin(), plan.stations.end(), plan.stations[i]) > 1)
            return RackRefusal::StationTwice;
    }
    if (plan.pointsC.empty()) return RackRefusal::NoPoints;
    for (double c : plan.pointsC)
        if (!std::isfinite(c) || c <= -273.15) return RackRefusal::BadPoint;
    if (static_cast<int>(plan.pointsC.size()) < PointsNeeded(plan.setup.procedure))
        return RackRefusal::PointsTooFew;
    // Written as a negated comparison so that NaN is refused too: NaN > 0 is false. Infinity
    // passes that test and needs the isfinite check.
    if (!(plan.settleTimeoutSeconds > 0) || !std::isfinite(plan.settleTimeoutSeconds))
        return RackRefusal::BadTimeout;
    if (!(plan.sourceBandC > 0) || !(plan.referenceNearC > 0)) return RackRefusal::BadBand;
    // As left at every point, each as-left reference must stand for its as-found one.
    if (plan.setup.asLeft == AsLeftAt::All && plan.referenceNearC > kAsLeftNearC / 2)
        return RackRefusal::BadBand;
    if (!std::isfinite(plan.parkC) || plan.parkC <= -273.15) return RackRefusal::BadPark;
    if (!(plan.pollSeconds >= kMinPollSeconds) || !std::isfinite(plan.pollSeconds))
        return RackRefusal::BadPoll;
    return RackRefusal::None;
}

// The initialisers read the window from m_plan, not from plan, which has been moved from by then;
// m_plan must therefore be declared before m_reference. Sessions may come in fresh or stored part
// way, and the rest of the constructor picks the stage to carry on from.
RackRun::RackRun(RackPlan plan, std::vector<Unit> units)
    : m_plan(std::move(plan)), m_units(std::move(units)), m_reference(m_plan.setup.windowSeconds) {
    // m_asLeft holds indices into pointsC, not temperatures. With three points it becomes 0, 1, 2
    // when as left is asked for at all of them, otherwise just 2, the last point.
    for (int i = 0; i < static_cast<int>(m_plan.pointsC.size()); ++i)
        if (m_plan.setup.asLeft == AsLeftAt::All || i + 1 == static_cast<int>(m_plan.pointsC.size()))
            m_asLeft.push_back(i);
    // m_trackers and m_samples run parallel to m_units by index. That is why a lost unit is
    // flagged as dropped and never erased from the vector.
    m_trackers.assign(m_units.size(), StabilityTracker(m_plan.setup.windowSeconds));
    m_samples.assign(m_units.size(), {});
    // Resumed: the first point some live unit has not taken yet, as found, then as left.
    int asFound = static_cast<int>(m_plan.pointsC.size());
    int asLeft = static_cast<int>(m_asLeft.size());
    bool anyApplied = false;
    bool allApplied = true;
    for (Unit& u : m_units) {
        // Resumed before the state is read, since the choice of stage below depends on the state
        // the session carries on in.
        if (u.session.session().state == SessionState::Interrupted) u.session.Resume();
        const SessionState state = u.session.session().state;
        if (state == SessionState::Finished || state == SessionState::Restored) {
            u.dropped = true;  // decided already: nothing more to measure
            continue;
        }
        const Counts c = u.session.Count();
        // The unit furthest behind sets the point: with 3, 2 and 3 points taken out of three,
        // asFound ends as 2, the index of the third point. Without a live unit both minimums keep
        // their full counts.
        asFound = std::min(asFound, c.asFoundPoints);
        asLeft = std::min(asLeft, c.asLeftPoints);
        const bool applied = state == SessionState::Applied;
        anyApplied = anyApplied || applied;
        allApplied = allApplied && applied;
    }
    if (asFound < static_cast<int>(m_plan.pointsC.size())) {
        m_point = asFound;
    } else if (anyApplied && allApplied) {
        // As left starts only when all live units are written, because they share one source and
        // are measured together.
        m_phase = Phase::AsLeft;
        m_point = asLeft;
        // Every as-left point taken, the run ended before the decisions.
        if (m_point >= static_cast<int>(m_asLeft.size())) m_stage = Stage::Deciding;
    } else {
        // Also taken when some units are written and others not: AfterPoints and NextUnitToWrite
        // pass over the written ones. With no live unit left, AfterPoints goes on to park.
        m_stage = Stage::Solving;
    }
}

// The stations a poll has to cover. Polled drops a live unit whose reading is missing, so a caller
// must not leave one out.
std::vector<int> RackRun::Polling() const {
    std::vector<int> stations;
    for (const Unit& u : m_units)
        if (!u.dropped) stations.push_back(u.station);
    return stations;
}

// Null for an unknown station. A dropped unit's tracker is still returned. BeginPoint replaces the
// trackers in place, so the pointer stays good for the life of the run but its content starts over
// at each point.
const StabilityTracker* RackRun::Stability(int station) const {
    for (std::size_t i = 0; i < m_units.size(); ++i)
        if (m_units[i].station == station) return &m_trackers[i];
    return nullptr;
}

bool RackRun::Live() const {
    return std::any_of(m_units.begin(), m_units.end(), [](const Unit& u) { return !u.dropped; });
}

void RackRun::Tell(RackEvent event) {
    const bool ofPoint = event.kind == RackEvent::Kind::SourceReached ||
                         event.kind == RackEvent::Kind::ReferenceStable ||
                         event.kind == RackEvent::Kind::UnitsStable;
    // As left, m_point counts within m_asLeft, so it is mapped back to the plan's index; a
    // listener sees the same point number in both phases. Other kinds of event that concern a
    // point set these fields before they get here.
    if (ofPoint) {
        event.point = m_phase == Phase::AsFound ? m_point : m_asLeft[m_point];
        event.phase = m_phase;
    }
    if (onEvent) onEvent(event);
}

// Estimates the time for one point as slewing, the source's settling, the units' lag, the
// stability window and the averaging polls added up. At 5 degC per minute a step of 50 degC slews
// for 600 s. A slew rate of zero or less adds nothing.
double RackRun::PointSeconds(double fromC, double toC) const {
    const double step = std::abs(toC - fromC);
    const double slew = m_plan.slewCPerMinute > 0 ? step / m_plan.slewCPerMinute * 60.0 : 0.0;
    // The units' lag down to the stability band, after the source's own approach.
    const double band = std::max(m_plan.setup.toleranceC / 2.0, 0.005);
    // The time an exponential lag takes to shrink the step to the band. With a tolerance of 0.2
    // degC the band is 0.1, so a 50 degC step with a 20 s lag takes 20 * ln(500), about 124 s. A
    // step already inside the band would give a negative logarithm, hence the test.
    const double lag = step > band ? m_plan.unitLagSeconds * std::log(step / band) : 0.0;
    return slew + kSettledTimeConstants * m_plan.sourceTauSeconds + lag + m_plan.setup.windowSeconds +
           m_plan.setup.samples * m_plan.pollSeconds;
}

// Lists the points still to come in the order they will be run, then adds up PointSeconds from one
// to the next, starting at the last temperature set. It is an estimate: points are counted in full
// even if units drop out.
double RackRun::SecondsLeft(double now) const {
    if (m_stage == Stage::Done) return 0.0;
    std::vector<double> left;
    if (m_phase == Phase::AsFound)
        for (std::size_t i = static_cast<std::size_t>(m_point); i < m_plan.pointsC.size(); ++i)
            left.push_back(m_plan.pointsC[i]);
    if (m_plan.setup.procedure != Procedure::CheckOnly) {
        // During as found, m_point counts as-found points and says nothing about as left, so the
        // whole as-left list is still ahead.
        const std::size_t from = m_phase == Phase::AsLeft ? static_cast<std::size_t>(m_point) : 0;
        for (std::size_t i = from; i < m_asLeft.size(); ++i) left.push_back(m_plan.pointsC[m_asLeft[i]]);
    }
    double seconds = 0;
    double at = m_lastSetC;
    for (std::size_t i = 0; i < left.size(); ++i) {
        double point = PointSeconds(at, left[i]);
        // The point under way has been going for a while already.
        if (i == 0 && (m_stage == Stage::Settling || m_stage == Stage::Sampling))
            point = std::max(0.0, point - (now - m_pointStart));
        seconds += point;
        at = left[i];
    }
    // The way to the park temperature is costed like a point, less the window and the averaging,
    // since nothing is measured there.
    return seconds + PointSeconds(at, m_plan.parkC) - m_plan.setup.windowSeconds -
           m_plan.setup.samples * m_plan.pollSeconds;
}

// Hands out the next step and moves the stage on as it does, so calling it has effects. SetSource,
// Write and Park are each given once; until the matching SourceSet, Applied or Parked arrives,
// further calls return Wait.
RackStep RackRun::Next(double now) {
    RackStep step;
    switch (m_stage) {
        case Stage::SetSource: {
            const double c =
                m_phase == Phase::AsFound ? m_plan.pointsC[m_point] : m_plan.pointsC[m_asLeft[m_point]];
            step.kind = RackStep::Kind::SetSource;
            step.valueC = c;
            m_stage = Stage::AwaitSet;
            return step;
        }
        case Stage::AwaitSet:
        case Stage::AwaitPark:
            step.kind = RackStep::Kind::Wait;
            step.untilSeconds = now + m_plan.pollSeconds;
            return step;
        case Stage::Settling:
        case Stage::Sampling:
            // The small margin keeps rounding from causing another tiny wait when the caller
            // returns just at untilSeconds.
            if (now + 1e-9 < m_nextPoll) {
                step.kind = RackStep::Kind::Wait;
                step.untilSeconds = m_nextPoll;
                return step;
            }
            // Counted from now and not from the time the poll was due, so a late poll is not
            // followed by a burst to catch up.
            m_nextPoll = now + m_plan.pollSeconds;
            step.kind = RackStep::Kind::Poll;
            return step;
        case Stage::Solving:
            // AfterPoints always leaves this stage, for Writing or Parking, so the call to Next
            // below does not recurse without end. DecideAsLeft does the same by ending in Parking.
            AfterPoints();
            return Next(now);
        case Stage::Deciding:
            DecideAsLeft();
            return Next(now);
        case Stage::Writing:
            if (m_writing >= m_units.size()) {
                // Every unit written: the as-left points.
                m_phase = Phase::AsLeft;
                m_point = 0;
                m_stage = Stage::SetSource;
                return Next(now);
            }
            // One unit's writes are under way at a time; the next unit waits until Applied has
            // reported on this one.
            if (m_writeSent) {
                step.kind = RackStep::Kind::Wait;
                step.untilSeconds = now + m_plan.pollSeconds;
                return step;
            }
            step.kind = RackStep::Kind::Write;
            step.station = m_units[m_writing].station;
            // The plan is built again from the session. AfterPoints has already had it accepted
            // for the units that reach this stage.
            m_units[m_writing].session.PlanWrites(&step.writes);
            m_writeSent = true;
            return step;
        case Stage::Parking:
            step.kind = RackStep::Kind::Park;
            step.valueC = m_plan.parkC;
            m_stage = Stage::AwaitPark;
            return step;
        case Stage::Done:
            step.kind = RackStep::Kind::Done;
            return step;
    }
    return step;
}

// An answer outside AwaitSet is ignored, so one that arrives after Stop cannot start a point while
// the source is being parked.
void RackRun::SourceSet(double now, ins::Fault fault) {
    if (m_stage != Stage::AwaitSet) return;
    if (fault != ins::Fault::None) {
        Fail(RackFault::Source, fault);
        return;
    }
    BeginPoint(now);
}

// Starts a point with nothing carried over from the one before: readings taken at the old
// temperature would spoil both the stability windows and the averages. m_lastSetC becomes the
// target Polled compares with, and setting m_nextPoll to now makes the first poll due at once.
void RackRun::BeginPoint(double now) {
    m_lastSetC = m_phase == Phase::AsFound ? m_plan.pointsC[m_point] : m_plan.pointsC[m_asLeft[m_point]];
    m_stage = Stage::Settling;
    m_pointStart = now;
    m_nextPoll = now;
    m_reached = false;
    m_inBandSince.reset();
    m_referenceStable = false;
    m_reference = StabilityTracker(m_plan.setup.windowSeconds);
    for (auto& t : m_trackers) t = StabilityTracker(m_plan.setup.windowSeconds);
    for (auto& s : m_samples) s.clear();
    m_referenceSamples.clear();
    RackEvent e;
    e.kind = RackEvent::Kind::PointBegun;
    e.point = m_phase == Phase::AsFound ? m_point : m_asLeft[m_point];
    e.phase = m_phase;
    Tell(e);
}

// Takes one unit out while the rest go on. An outcome other than Good means communication failed,
// and the session is interrupted so that it can be resumed; with Good the session refused a step,
// and refusal says why. apply may be null, and is given only when a write ended badly.
void RackRun::Drop(Unit& unit, ktr::Outcome outcome, Refusal refusal, const Report* apply) {
    unit.dropped = true;
    unit.droppedBy = outcome;
    unit.refusedBy = refusal;
    if (outcome != ktr::Outcome::Good && unit.session.session().state != SessionState::Interrupted)
        unit.session.Interrupt(Interruption::UnitStoppedAnswering);
    RackEvent e;
    e.kind = RackEvent::Kind::UnitDropped;
    e.station = unit.station;
    e.outcome = outcome;
    e.refusal = refusal;
    if (apply) e.apply = *apply;
    Tell(e);
}

// Takes in one round of readings. Faults of the source or the reference end the run before any
// unit is touched, and a lost line is looked for across all readings first, so that no unit is
// dropped for it.
void RackRun::Polled(const RackPoll& poll) {
    if (m_stage != Stage::Settling && m_stage != Stage::Sampling) return;
    if (poll.source.fault != ins::Fault::None) return Fail(RackFault::Source, poll.source.fault);
    if (poll.reference.fault != ins::Fault::None) return Fail(RackFault::Reference, poll.reference.fault);
    if (poll.sourceStability && poll.sourceStability->fault != ins::Fault::None)
        return Fail(RackFault::Source, poll.sourceStability->fault);
    const double target = m_lastSetC;
    // The line went: no unit stopped answering, the point is given up whole.
    for (const UnitReading& r : poll.units)
        if (r.outcome == ktr::Outcome::LineLost) return LoseLine();
    for (std::size_t i = 0; i < m_units.size(); ++i) {
        Unit& u = m_units[i];
        if (u.dropped) continue;
        const auto it = std::find_if(poll.units.begin(), poll.units.end(),
                                     [&](const UnitReading& r) { return r.station == u.station; });
        // A live unit without a reading counts as NoReply. One bad poll is enough to drop it, and
        // it does not rejoin during this run.
        if (it == poll.units.end() || it->outcome != ktr::Outcome::Good) {
            Drop(u, it == poll.units.end() ? ktr::Outcome::NoReply : it->outcome, Refusal::None);
            continue;
        }
        m_trackers[i].Add(it->sample);
        if (m_stage == Stage::Sampling) m_samples[i].push_back(it->sample);
    }
    if (!Live()) return Fail(RackFault::NoUnitsLeft, ins::Fault::None);
    m_reference.Add(ReferenceSample(poll.seconds, poll.wallMs, poll.reference.valueC));
    // The poll that found everything stable is not averaged; sampling begins with the next one.
    // Units and reference are stored from the same polls, so a live unit has as many samples as
    // the reference when TakePoint runs.
    if (m_stage == Stage::Sampling) {
        m_referenceSamples.push_back(poll.reference.valueC);
        if (static_cast<int>(m_referenceSamples.size()) >= m_plan.setup.samples) TakePoint();
        return;
    }
    // The source has settled once its own readings have held its band over a whole window (a block
    // that swings through its set point has not) and, when it can say so, it says it is stable.
    const bool sourceSaysStable = !poll.sourceStability || poll.sourceStability->stable;
    // A single reading outside the band, or a source that says it is not stable, restarts the
    // clock. With a 30 s window, in band from 100 s, the source counts as held at 130 s; a stray
    // reading at 120 s pushes that to at least 30 s after the next good one.
    if (std::abs(poll.source.valueC - target) > m_plan.sourceBandC || !sourceSaysStable)
        m_inBandSince.reset();
    else if (!m_inBandSince)
        m_inBandSince = poll.seconds;
    const bool held = m_inBandSince && poll.seconds - *m_inBandSince >= m_plan.setup.windowSeconds;
    // Told on the change only. If the source leaves its band and returns, the event comes again.
    if (held && !m_reached) Tell({RackEvent::Kind::SourceReached});
    m_reached = held;
    // Settled, not stable at this very poll: of a rack's many channels some window fails its test by
    // chance at nearly every poll.
    const ChannelStability& ref = m_reference.Channel(0);
    // Being steady is not enough: the mean must also lie near the target, or a reference sitting
    // steadily at another temperature would be taken for the point.
    const bool referenceOk = m_reached && m_reference.Settled(kFirstChannel) &&
                             std::abs(ref.meanC - target) <= m_plan.referenceNearC;
    if (referenceOk && !m_referenceStable) Tell({RackEvent::Kind::ReferenceStable});
    m_referenceStable = referenceOk;
    bool unitsStable = true;
    for (std::size_t i = 0; i < m_units.size(); ++i)
        if (!m_units[i].dropped && !m_trackers[i].Settled(m_plan.setup.channels)) unitsStable = false;
    if (referenceOk && unitsStable) {
        Tell({RackEvent::Kind::UnitsStable});
        m_stage = Stage::Sampling;
        return;
    }
    // Checked after the stable case, so a poll that completes stability late still starts the
    // sampling. The fault names the first condition not met, in the order source, reference,
    // units. poll.seconds must run on the same clock as the time given to SourceSet.
    if (poll.seconds - m_pointStart > m_plan.settleTimeoutSeconds) {
        if (!m_reached) return Fail(RackFault::Source, ins::Fault::NotSettled);
        if (!referenceOk) return Fail(RackFault::Reference, ins::Fault::NeverStable);
        Fail(RackFault::UnitsNeverStable, ins::Fault::None);
    }
}

// Gives each live unit the same reference mean and scatter, then chooses what follows. The scatter
// is the sample standard deviation: 50.00, 50.02 and 50.04 give a mean of 50.02 and sqrt(0.0008 /
// 2) = 0.02. A single reading has no spread to divide by n - 1, so it gives 0.
void RackRun::TakePoint() {
    double mean = 0;
    for (double c : m_referenceSamples) mean += c;
    mean /= static_cast<double>(m_referenceSamples.size());
    double var = 0;
    for (double c : m_referenceSamples) var += (c - mean) * (c - mean);
    const double scatter = m_referenceSamples.size() > 1
                               ? std::sqrt(var / static_cast<double>(m_referenceSamples.size() - 1))
                               : 0.0;
    for (std::size_t i = 0; i < m_units.size(); ++i) {
        Unit& u = m_units[i];
        if (u.dropped) continue;
        // A refusal concerns this session only, so the unit is dropped with outcome Good, which
        // leaves its session uninterrupted.
        if (const Refusal r = u.session.TakeJudgedPoint(mean, m_samples[i], scatter); r != Refusal::None)
            Drop(u, ktr::Outcome::Good, r);
    }
    m_referenceAtPoints.emplace_back(mean, scatter);
    RackEvent e;
    e.kind = RackEvent::Kind::PointTaken;
    // Read before m_point is advanced below; afterwards it would name the next point, or run past
    // the end of the list.
    e.point = m_phase == Phase::AsFound ? m_point : m_asLeft[m_point];
    e.phase = m_phase;
    e.referenceC = mean;
    e.referenceScatterC = scatter;
    Tell(e);
    if (!Live()) return Fail(RackFault::NoUnitsLeft, ins::Fault::None);
    ++m_point;
    const int points = static_cast<int>(m_phase == Phase::AsFound ? m_plan.pointsC.size() : m_asLeft.size());
    if (m_point < points) {
        m_stage = Stage::SetSource;
        return;
    }
    if (m_phase == Phase::AsFound) {
        m_stage = Stage::Solving;
        return;
    }
    DecideAsLeft();
}

void RackRun::DecideAsLeft() {
    // As left measured: each unit decides.
    for (Unit& u : m_units) {
        if (u.dropped) continue;
        // The session is finished at the time its last point was taken, as no wall clock is passed
        // in here; 0 stands in when it has no points.
        const std::int64_t ms =
            u.session.session().points.empty() ? 0 : u.session.session().points.back().takenMs;
        if (const Refusal r = u.session.Decide(ms); r != Refusal::None) {
            Drop(u, ktr::Outcome::Good, r);
            continue;
        }
        RackEvent d;
        d.kind = RackEvent::Kind::UnitDecided;
        d.station = u.station;
        Tell(d);
    }
    Finish();
}

// Sorts the live units after the as-found points: those with an accepted plan stay for writing,
// those with nothing to write are decided now. Units written before a resume are left alone but
// stay live for the as-left points.
void RackRun::AfterPoints() {
    const bool writes = m_plan.setup.procedure != Procedure::CheckOnly;
    for (Unit& u : m_units) {
        if (u.dropped) continue;
        const SessionState state = u.session.session().state;
        if (state == SessionState::Applied) continue;
        const Refusal solved = writes ? u.session.Solve() : Refusal::None;
        std::vector<RegisterWrite> planned;
        const bool toWrite =
            writes && solved == Refusal::None && u.session.PlanWrites(&planned) == Refusal::None;
        if (toWrite) continue;
        // Nothing to write (check only, or no channel solved): decided as it was found.
        const std::int64_t ms =
            u.session.session().points.empty() ? 0 : u.session.session().points.back().takenMs;
        if (const Refusal r = u.session.Decide(ms); r != Refusal::None) {
            Drop(u, ktr::Outcome::Good, r);
            continue;
        }
        RackEvent d;
        d.kind = RackEvent::Kind::UnitDecided;
        d.station = u.station;
        Tell(d);
        // Here dropped means done, not failed: UnitDecided was told instead of UnitDropped, and
        // Drop was not called.
        u.dropped = true;  // finished: nothing more to measure
    }
    // With no unit left to write or measure, the run ends normally, without a fault.
    if (!Live()) return Finish();
    m_writing = 0;
    m_writeSent = false;
    m_stage = Stage::Writing;
    NextUnitToWrite();
}

// Moves to the next unit that still needs writing, possibly past the end, which Next takes as the
// sign to start as left. It does not step over a live unwritten unit, so Applied advances
// m_writing itself first.
void RackRun::NextUnitToWrite() {
    while (
        m_writing < m_units.size() &&
        (m_units[m_writing].dropped || m_units[m_writing].session.session().state == SessionState::Applied))
        ++m_writing;
    m_writeSent = false;
}

// Takes over the session as the apply left it. A report is ignored unless a write was handed out
// and it names that very station.
void RackRun::Applied(int station, const Session& after, const Report& end) {
    // The apply under way, also when the run was stopped meanwhile: its session is kept as it ended.
    if (!m_writeSent || m_writing >= m_units.size() || m_units[m_writing].station != station) return;
    Unit& u = m_units[m_writing];
    // The ID must match, so that a report carrying another session cannot replace this unit's.
    if (after.id == u.session.session().id) u.session = Calibration(after);
    // Not applied, yet some register went in (now, or by an apply before a resume): the unit is left
    // between its as-found registers and the new ones.
    u.writtenInPart = false;
    if (u.session.session().state != SessionState::Applied)
        for (const WriteTrace& w : u.session.session().writes)
            if (w.kind == WriteKind::Apply && w.answered) u.writtenInPart = true;
    // The run has moved on to parking; what was written is recorded above, but the stage must not
    // go back to writing.
    if (m_stage != Stage::Writing) {
        m_writeSent = false;
        return;
    }
    // The lost line is tested before the general interruption because it can arrive as one too,
    // and would otherwise be reported as Stopped.
    if (u.session.session().state != SessionState::Applied) {
        // The runner has kept it as interrupted with what went in traced; the resume checks it again.
        if (end.outcome == ktr::Outcome::LineLost ||
            (end.event == Event::Interrupted && end.why == Interruption::LineLost))
            return LoseLine();
        // Stopped during its apply (a signal): the unit did nothing wrong, the run ends.
        if (end.event == Event::Interrupted) return Fail(RackFault::Stopped, ins::Fault::None);
    }
    if (u.session.session().state != SessionState::Applied) {
        Drop(u, end.outcome, end.refusal, &end);
    }
    ++m_writing;
    NextUnitToWrite();
    if (!Live()) Fail(RackFault::NoUnitsLeft, ins::Fault::None);
}

// Interrupts the live sessions without dropping them, since no single unit is to blame; a new run
// made from these sessions resumes them.
void RackRun::LoseLine() {
    for (Unit& u : m_units)
        if (!u.dropped && u.session.session().state != SessionState::Interrupted)
            u.session.Interrupt(Interruption::LineLost);
    Fail(RackFault::LineLost, ins::Fault::None);
}

void RackRun::Finish() {
    m_stage = Stage::Parking;
}

// Keeps the first fault and tells it once. Later ones are usually consequences, and they only make
// sure that the source is parked.
void RackRun::Fail(RackFault fault, ins::Fault instrument) {
    if (m_fault == RackFault::None) {
        m_fault = fault;
        m_instrumentFault = instrument;
        RackEvent e;
        e.kind = RackEvent::Kind::Failed;
        e.fault = fault;
        e.instrument = instrument;
        Tell(e);
    }
    // A point under way is given up; nothing is written after a fault.
    m_stage = Stage::Parking;
}

// Does nothing once parking has begun. During an apply m_writeSent stays set, so the report of
// that write is still accepted by Applied.
void RackRun::Stop() {
    if (m_stage == Stage::Parking || m_stage == Stage::AwaitPark || m_stage == Stage::Done) return;
    Fail(RackFault::Stopped, ins::Fault::None);
}

// Ends the run even if parking failed. That failure becomes the run's fault only when there was
// none before, but the event carries it either way.
void RackRun::Parked(ins::Fault fault) {
    if (m_stage != Stage::AwaitPark) return;
    if (fault != ins::Fault::None && m_fault == RackFault::None) {
        m_fault = RackFault::Source;
        m_instrumentFault = fault;
    }
    m_stage = Stage::Done;
    RackEvent e;
    e.kind = RackEvent::Kind::Parked;
    e.instrument = fault;
    Tell(e);
}

}  // namespace cal

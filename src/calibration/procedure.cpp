/*
 * Runs one calibration session of a multi-channel temperature unit, from measured points through
 * solved corrections to a decision per channel. The record sits in m_session, which Load takes
 * whole; m_phase, m_pending and m_tracker belong to the point being measured and are no part of
 * it. The usual order is Start or Load, BeginPoint with AddSample until a point is taken, Solve,
 * PlanWrites, Applied, as-left points, then Decide. Nothing here talks to the unit: PlanWrites and
 * PlanRestore hand out register writes, and Applied and Restored take what was read back. A step
 * that cannot go ahead answers with a Refusal.
 */
#include "calibration/procedure.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "calibration/device_model.h"
#include "calibration/solver.h"
#include "calibration/uncertainty.h"
#include "transmitter/register_map.h"

namespace cal {

namespace {

// Stands for "no value" in errors and references. It compares unequal even to itself, so test for
// it with std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct RefusalRow {
    Refusal refusal;
    const char* key;
};
// A new Refusal needs a row here: RefusalKey answers "none" for one it does not find, which reads
// the same as no refusal.
constexpr RefusalRow kRefusals[] = {
    {Refusal::None, "none"},
    {Refusal::NoChannelChosen, "no-channel"},
    {Refusal::BadSamples, "bad-samples"},
    {Refusal::BadWindow, "bad-window"},
    {Refusal::BadTolerance, "bad-tolerance"},
    {Refusal::BadUncertainty, "bad-uncertainty"},
    {Refusal::BadCoverageFactor, "bad-coverage-factor"},
    {Refusal::BadDrift, "bad-drift"},
    {Refusal::BadUniformity, "bad-uniformity"},
    {Refusal::BadCustomer, "bad-customer"},
    {Refusal::BadAmbient, "bad-ambient"},
    {Refusal::BadHumidity, "bad-humidity"},
    {Refusal::BadInterval, "bad-interval"},
    {Refusal::BadAdjustLimit, "bad-adjust-limit"},
    {Refusal::BadReference, "bad-reference"},
    {Refusal::PointInProgress, "point-in-progress"},
    {Refusal::NoPointInProgress, "no-point-in-progress"},
    {Refusal::NotSettling, "not-settling"},
    {Refusal::CheckOnly, "check-only"},
    {Refusal::NoAsFoundPoint, "no-as-found-point"},
    {Refusal::NotSolved, "not-solved"},
    {Refusal::NothingToWrite, "nothing-to-write"},
    {Refusal::AlreadyApplied, "already-applied"},
    {Refusal::NoAsLeftPoint, "no-as-left-point"},
    {Refusal::AsLeftNotAtPoint, "as-left-not-at-point"},
    {Refusal::AsLeftIncomplete, "as-left-incomplete"},
    {Refusal::NotRestored, "not-restored"},
    {Refusal::Finished, "finished"},
    {Refusal::Signed, "signed"},
    {Refusal::Interrupted, "interrupted"},
    {Refusal::NotInterrupted, "not-interrupted"},
    {Refusal::NoReferenceId, "no-reference-id"},
    {Refusal::BadReferenceId, "bad-reference-id"},
    {Refusal::NoTechnician, "no-technician"},
    {Refusal::BadTechnician, "bad-technician"},
    {Refusal::BadSessionId, "bad-session-id"},
    {Refusal::BadHardwareId, "bad-hardware-id"},
    {Refusal::BadNote, "bad-note"},
    {Refusal::UncertaintyNotBelowTolerance, "uncertainty-not-below-tolerance"},
    {Refusal::BadAsFound, "bad-as-found"},
    {Refusal::BadPoint, "bad-point"},
    {Refusal::PointsTooClose, "points-too-close"},
    {Refusal::NoSuchPoint, "no-such-point"},
    {Refusal::NoReason, "no-reason"},
    {Refusal::BadReason, "bad-reason"},
    {Refusal::NotApplied, "not-applied"},
    {Refusal::ProposalUnchosen, "proposal-unchosen"},
    {Refusal::ProposalOutOfRange, "proposal-out-of-range"},
    {Refusal::ProposalNotSolved, "proposal-not-solved"},
    {Refusal::ReferenceOutOfRange, "reference-out-of-range"},
    {Refusal::NotStarted, "not-started"},
    {Refusal::Busy, "busy"},
};

// The switch has no default, so a compiler can warn when an Interruption is added without a text.
// The empty string after it is for values outside the enumeration.
const char* InterruptionText(Interruption why) {
    switch (why) {
        case Interruption::ByTechnician:
            return "by the technician";
        case Interruption::UnitStoppedAnswering:
            return "the unit stopped answering";
        case Interruption::Closed:
            return "closed before the end";
        case Interruption::LineLost:
            return "the line was lost";
    }
    return "";
}

// The format must take exactly one double. Longer results are cut to 63 characters, not overrun.
std::string Format(const char* format, double a) {
    char text[64];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

// Takes zero-based channels and writes them one-based: {0, 2} gives "CH1, CH3". An empty list
// gives an empty string.
std::string ChannelList(const std::vector<int>& channels) {
    std::string text;
    for (int ch : channels) text += (text.empty() ? "CH" : ", CH") + std::to_string(ch + 1);
    return text;
}

bool AnySolved(const Proposal& proposal) {
    for (const auto& p : proposal) {
        if (p.fault == ChannelFault::None) return true;
    }
    return false;
}

// The register address counts channels from zero, the channel in the record from one: channel 2
// goes to kOffset + 2 and is labelled 3. Appends to the list, so the caller clears it first.
void AppendWrites(std::vector<RegisterWrite>* writes, int channel, const ChannelSettings& settings) {
    writes->push_back({channel + 1, ktr::Quantity::Offsets,
                       static_cast<std::uint16_t>(ktr::reg::kOffset + channel), settings.offsetCenti});
    writes->push_back({channel + 1, ktr::Quantity::BValues,
                       static_cast<std::uint16_t>(ktr::reg::kBValue + channel), settings.bKelvin});
}

}  // namespace

const char* RefusalKey(Refusal refusal) {
    for (const auto& row : kRefusals) {
        if (row.refusal == refusal) return row.key;
    }
    return "none";
}

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. "é" is the
// bytes C3 A9: C3 counts, A9 does not, which makes 1. The length limits are thus in characters,
// not bytes.
std::size_t CharacterCount(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

namespace {

// The bytes are read as unsigned because a signed char would make the bytes of accented letters
// negative, and so below 0x20.
bool HasControl(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// True for an empty string as well, since nothing is found in it. Other white space, such as a
// line break, does not count as blank and is left to HasControl.
bool Blank(const std::string& text) {
    return text.find_first_not_of(" \t") == std::string::npos;
}

// A name or ID: within its length and printable (a line break would split a certificate's line).
bool FitName(const std::string& text) {
    return CharacterCount(text) <= kMaxNameChars && !HasControl(text);
}

// Both ends are allowed; NaN and the infinities are not.
bool Between(double v, double low, double high) {
    return std::isfinite(v) && v >= low && v <= high;
}

// The offset register is signed 16-bit, the B register unsigned: an as-found value beyond them was not
// read from a unit.
bool HeldByRegisters(const ChannelSettings& s) {
    return s.offsetCenti >= std::numeric_limits<std::int16_t>::min() &&
           s.offsetCenti <= std::numeric_limits<std::int16_t>::max() && s.bKelvin >= 0 &&
           s.bKelvin <= std::numeric_limits<std::uint16_t>::max();
}

// Narrower than HeldByRegisters: a B value of 0 is accepted as found, but refused in a proposal.
bool Writable(const ChannelSettings& s) {
    return s.offsetCenti >= ktr::reg::kOffsetFieldMin && s.offsetCenti <= ktr::reg::kOffsetFieldMax &&
           s.bKelvin >= 1 && s.bKelvin <= ktr::reg::kBValueWritableMax;
}

// Strictly above absolute zero, so that the temperature in kelvin is positive. There is no upper
// limit.
bool GoodReference(double referenceC) {
    return std::isfinite(referenceC) && referenceC > -kKelvinAtZeroC;
}

}  // namespace

// Answers with the first rule broken, so the order of the tests decides which refusal is seen.
// SetSampling and CheckSession run it too, so a rule added here also applies to sessions being
// loaded.
Refusal CheckSetup(const Setup& setup) {
    bool any = false;
    for (bool chosen : setup.channels) any = any || chosen;
    if (!any) return Refusal::NoChannelChosen;
    if (setup.samples < 1 || setup.samples > kMaxSamples) return Refusal::BadSamples;
    if (!Between(setup.windowSeconds, kMinWindowSeconds, kMaxWindowSeconds)) return Refusal::BadWindow;
    if (!Between(setup.toleranceC, kMinToleranceC, kMaxToleranceC)) return Refusal::BadTolerance;
    if (!Between(setup.uncertaintyC, 0.0, kMaxToleranceC)) return Refusal::BadUncertainty;
    // Equal is refused as well: an uncertainty of 0.5 with a tolerance of 0.5 would leave no room
    // for any error. Both are known to be finite by now.
    if (!(setup.uncertaintyC < setup.toleranceC)) return Refusal::UncertaintyNotBelowTolerance;
    if (!Between(setup.referenceK, kMinCoverageFactor, kMaxCoverageFactor)) return Refusal::BadCoverageFactor;
    if (!Between(setup.referenceDriftC, 0.0, kMaxToleranceC)) return Refusal::BadDrift;
    if (!Between(setup.uniformityC, 0.0, kMaxToleranceC)) return Refusal::BadUniformity;
    if (CharacterCount(setup.customer) > kMaxReasonChars || HasControl(setup.customer))
        return Refusal::BadCustomer;
    // The room's conditions may be left unrecorded (NaN), never be a number beyond a room's.
    if (!std::isnan(setup.ambientC) && !Between(setup.ambientC, kMinAmbientC, kMaxAmbientC))
        return Refusal::BadAmbient;
    if (!std::isnan(setup.humidityPercent) && !Between(setup.humidityPercent, 0.0, 100.0))
        return Refusal::BadHumidity;
    if (setup.intervalDays < 1 || setup.intervalDays > kMaxIntervalDays) return Refusal::BadInterval;
    // Not given (NaN), or within the tolerance: a limit beyond it would keep channels that fail.
    if (!std::isnan(setup.adjustLimitC) && !Between(setup.adjustLimitC, 0.0, setup.toleranceC))
        return Refusal::BadAdjustLimit;
    if (Blank(setup.referenceId)) return Refusal::NoReferenceId;
    if (!FitName(setup.referenceId)) return Refusal::BadReferenceId;
    if (Blank(setup.technician)) return Refusal::NoTechnician;
    if (!FitName(setup.technician)) return Refusal::BadTechnician;
    return Refusal::None;
}

// The tests shared by Start, Load and CheckProposal. The proposal itself is not looked at here;
// PlanWrites has CheckProposal do that before it hands out a write.
Refusal CheckSession(const Session& session) {
    // The session's ID must be there, while an empty hardware ID passes the next test.
    if (session.id.empty() || !FitName(session.id)) return Refusal::BadSessionId;
    if (!FitName(session.identity.hardwareId)) return Refusal::BadHardwareId;
    if (const Refusal r = CheckSetup(session.setup); r != Refusal::None) return r;
    for (const auto& s : session.asFound)
        if (!HeldByRegisters(s)) return Refusal::BadAsFound;
    for (const auto& p : session.points)
        if (!GoodReference(p.referenceC)) return Refusal::BadPoint;
    // Notes are held to a length alone; control characters in them are not refused, unlike in
    // names and reasons.
    for (const auto& n : session.notes)
        if (CharacterCount(n) > kMaxNoteChars) return Refusal::BadNote;
    for (const auto& r : session.removed)
        if (CharacterCount(r.reason) > kMaxReasonChars || HasControl(r.reason)) return Refusal::BadReason;
    return Refusal::None;
}

// Gives the refusal with the one-based channel it concerns, or 0 where it concerns the whole
// session. It runs before the writes are planned, so that a proposal loaded with a session is not
// taken at its word.
ProposalCheck CheckProposal(const Session& session) {
    if (const Refusal r = CheckSession(session); r != Refusal::None) return {r, 0};
    if (!session.proposal) return {Refusal::NotSolved, 0};
    const Proposal& proposal = *session.proposal;
    // Channels with a fault are passed over because nothing is written for them. The solve below
    // still compares their faults.
    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelProposal& p = proposal[ch];
        if (p.fault != ChannelFault::None) continue;
        if (!session.setup.channels[ch]) return {Refusal::ProposalUnchosen, ch + 1};
        if (!Writable(p.proposed)) return {Refusal::ProposalOutOfRange, ch + 1};
    }
    // The proposal is a function of the points and the setup: anything else was not solved for.
    const Proposal solved = cal::Solve(session);
    // The comparison is exact, since the same points and setup are solved again by the same
    // function. It also catches a proposal whose as-found values differ from the session's.
    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelProposal& p = proposal[ch];
        const ChannelProposal& q = solved[ch];
        if (p.fault != q.fault || p.proposed != q.proposed || p.asFound != session.asFound[ch])
            return {Refusal::ProposalNotSolved, ch + 1};
    }
    return {};
}

// Gives zero-based indexes into session.points, not point numbers. BeginPoint uses them to accept
// a reference, AsLeftComplete to see whether the list is empty.
std::vector<int> AsLeftStillToMeasure(const Session& session) {
    std::vector<int> asFound;
    bool anyAsLeft = false;
    for (int i = 0; i < static_cast<int>(session.points.size()); ++i) {
        if (session.points[i].phase == Phase::AsFound) asFound.push_back(i);
        anyAsLeft = anyAsLeft || session.points[i].phase == Phase::AsLeft;
    }
    // With Last, one as-left point is enough, whatever its reference; until then the as-found
    // point taken last is still due.
    if (session.setup.asLeft == AsLeftAt::Last) {
        if (anyAsLeft || asFound.empty()) return {};
        return {asFound.back()};
    }
    // Each as-left point, in the order taken, stands for the nearest as-found point that has none yet.
    for (const Point& left : session.points) {
        if (left.phase != Phase::AsLeft) continue;
        auto nearest = asFound.end();
        for (auto it = asFound.begin(); it != asFound.end(); ++it) {
            const double d = std::fabs(session.points[*it].referenceC - left.referenceC);
            // Take as-found points at 0, 50 and 100 degC and an as-left point at 50, all more than
            // kAsLeftNearC apart: only index 1 is near enough, and indexes 0 and 2 stay due. On a
            // tie the earlier as-found point wins, because the comparison is strict.
            if (d <= kAsLeftNearC && (nearest == asFound.end() ||
                                      d < std::fabs(session.points[*nearest].referenceC - left.referenceC)))
                nearest = it;
        }
        // Taken off the list so that two as-left points near the same reference cannot both count
        // for it. An as-left point near nothing left on the list covers nothing.
        if (nearest != asFound.end()) asFound.erase(nearest);
    }
    return asFound;
}

// Compares the reference with the plain mean of the chosen channels that gave a usable reading.
// With a reference of 50 and channels at 20 and 22 the mean is 21 and the difference 29, positive
// because the reference is the higher.
Plausibility CheckPlausible(const Point& point, const std::array<bool, kChannels>& chosen, double limitC) {
    Plausibility p;
    double sum = 0.0;
    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelPoint& c = point.channels[ch];
        if (!chosen[ch] || c.fault != ChannelFault::None || c.count == 0 || !std::isfinite(c.meanC)) continue;
        sum += c.meanC;
        ++p.channels;
    }
    // Without a usable channel there is nothing to compare, and returning here also avoids a
    // division by zero.
    if (p.channels == 0) return p;
    p.meanC = sum / p.channels;
    p.differenceC = point.referenceC - p.meanC;
    // Written as a negation so that a difference exactly at the limit is still plausible.
    p.plausible = !(std::fabs(p.differenceC) > limitC);
    return p;
}

// Builds the whole session first and checks it afterwards, so a calibration is handed out only if
// every test passed. The refusal pointer may be null; otherwise it is set on success too, to None.
std::optional<Calibration> Calibration::Start(std::string id, const Identity& identity, const Setup& setup,
                                              const Settings& asFound, std::int64_t startedMs,
                                              Refusal* refusal) {
    Calibration c;
    c.m_session.id = std::move(id);
    c.m_session.identity = identity;
    c.m_session.setup = setup;
    c.m_session.asFound = asFound;
    c.m_session.startedMs = startedMs;
    c.m_session.state = SessionState::Started;
    // The setup's own refusal first, so that a view tells what it was given before what it made.
    Refusal why = CheckSetup(setup);
    if (why == Refusal::None) why = CheckSession(c.m_session);
    if (refusal) *refusal = why;
    if (why != Refusal::None) return std::nullopt;
    return c;
}

// Keeps the state found in the session. A point that was being measured is not part of a session,
// so it does not come back.
std::optional<Calibration> Calibration::Load(Session session, Refusal* refusal) {
    const Refusal why = CheckSession(session);
    if (refusal) *refusal = why;
    if (why != Refusal::None) return std::nullopt;
    return Calibration(std::move(session));
}

Calibration::Calibration(Session session) : m_session(std::move(session)) {}

void Calibration::Note(std::string text) {
    m_session.notes.push_back(std::move(text));
}

// The common gate of the steps that need an open session with no point under way. AddSample,
// Override and CancelPoint do not use it, because they need a point in progress; restoring does
// not either, because it must work after the end.
Refusal Calibration::Usable() const {
    if (m_session.state == SessionState::Finished || m_session.state == SessionState::Restored) {
        return Refusal::Finished;
    }
    if (m_session.state == SessionState::Interrupted) return Refusal::Interrupted;
    if (m_phase != PointPhase::Idle) return Refusal::PointInProgress;
    return Refusal::None;
}

// Changes a copy and has the whole setup checked, so a refused value leaves the session as it was.
// Usable refuses it during a point, whose tracker was already made with the old window.
Refusal Calibration::SetSampling(int samples, double windowSeconds) {
    if (const Refusal r = Usable(); r != Refusal::None) return r;
    Setup setup = m_session.setup;
    setup.samples = samples;
    setup.windowSeconds = windowSeconds;
    if (const Refusal r = CheckSetup(setup); r != Refusal::None) return r;
    m_session.setup = setup;
    return Refusal::None;
}

// Keeps as-found points at least kMinPointSpacingC apart; exactly that far is allowed. The point
// numbered replaces is left out, so that a retake may use the same reference again; 0 leaves none
// out.
Refusal Calibration::MayMeasureAsFound(double referenceC, int replaces) const {
    if (m_session.state == SessionState::Applied) return Refusal::AlreadyApplied;
    int number = 0;
    for (const auto& p : m_session.points) {
        // Counted before the skip, because point numbers run over all points and not over the
        // as-found ones alone.
        ++number;
        if (number == replaces || p.phase != Phase::AsFound) continue;
        if (std::fabs(p.referenceC - referenceC) < kMinPointSpacingC) return Refusal::PointsTooClose;
    }
    return Refusal::None;
}

// Starts an as-found point before the writes and an as-left point after them; the session's state
// alone decides which.
Refusal Calibration::BeginPoint(double referenceC) {
    if (const Refusal r = Usable(); r != Refusal::None) return r;
    if (!GoodReference(referenceC)) return Refusal::BadReference;
    if (m_session.state != SessionState::Applied)
        if (const Refusal r = MayMeasureAsFound(referenceC, 0); r != Refusal::None) return r;
    // With AsLeftAt::All the reference must be near an as-found point that has no as-left point
    // yet. Otherwise the point would bring the session no nearer to AsLeftComplete. With Last, any
    // good reference will do.
    if (m_session.state == SessionState::Applied && m_session.setup.asLeft == AsLeftAt::All) {
        bool stands = false;
        for (int i : AsLeftStillToMeasure(m_session))
            stands = stands || std::fabs(m_session.points[i].referenceC - referenceC) <= kAsLeftNearC;
        if (!stands) return Refusal::AsLeftNotAtPoint;
    }
    // Makes TakePoint append the point and not replace one.
    m_replaces = 0;
    StartPending(referenceC);
    return Refusal::None;
}

namespace {

// Shared by BeginRetake and DeletePoint, so that no as-found point leaves the list without a
// readable reason.
Refusal CheckReason(const std::string& reason) {
    if (Blank(reason)) return Refusal::NoReason;
    if (CharacterCount(reason) > kMaxReasonChars || HasControl(reason)) return Refusal::BadReason;
    return Refusal::None;
}

}  // namespace

// The old point stays in place until TakePoint has the new one, so a cancelled or interrupted
// retake loses no measurement. The reason and its time wait in members until then. Only as-found
// points can be retaken, and only before the writes.
Refusal Calibration::BeginRetake(int number, double referenceC, const std::string& reason,
                                 std::int64_t wallMs) {
    if (const Refusal r = Usable(); r != Refusal::None) return r;
    if (m_session.state == SessionState::Applied) return Refusal::AlreadyApplied;
    // The range is tested first: the phase is read at number - 1, which would be outside the list
    // for 0 or a number too high.
    if (number < 1 || number > static_cast<int>(m_session.points.size()) ||
        m_session.points[number - 1].phase != Phase::AsFound)
        return Refusal::NoSuchPoint;
    if (const Refusal r = CheckReason(reason); r != Refusal::None) return r;
    if (!GoodReference(referenceC)) return Refusal::BadReference;
    if (const Refusal r = MayMeasureAsFound(referenceC, number); r != Refusal::None) return r;
    m_replaces = number;
    m_retakeReason = reason;
    m_retakeMs = wallMs;
    StartPending(referenceC);
    return Refusal::None;
}

Refusal Calibration::DeletePoint(int number, const std::string& reason, std::int64_t wallMs) {
    if (const Refusal r = Usable(); r != Refusal::None) return r;
    if (m_session.state == SessionState::Applied) return Refusal::AlreadyApplied;
    if (number < 1 || number > static_cast<int>(m_session.points.size()) ||
        m_session.points[number - 1].phase != Phase::AsFound)
        return Refusal::NoSuchPoint;
    if (const Refusal r = CheckReason(reason); r != Refusal::None) return r;
    // Recorded before the erase, because Remove reads the point from the list.
    Remove(number, false, reason, wallMs);
    m_session.points.erase(m_session.points.begin() + (number - 1));
    // The numbers after the deleted point move down by one, so a remembered number could mean
    // another point. Zero makes LatestPoint fall back to the last one.
    m_latest = 0;
    // It was solved with the deleted point, so Solve has to run again.
    m_session.proposal.reset();
    m_session.state = m_session.points.empty() ? SessionState::Started : SessionState::Measuring;
    return Refusal::None;
}

// Keeps a copy of the old point and a note, but does not take it from the list; the caller erases
// or overwrites it afterwards. The number kept is the one the point had at that moment.
void Calibration::Remove(int number, bool retaken, const std::string& reason, std::int64_t wallMs) {
    const Point& old = m_session.points[number - 1];
    Note(std::string(retaken ? "retake" : "delete") + ": point " + std::to_string(number) + " (" +
         Format("%.2f", old.referenceC) + " degC) " + (retaken ? "measured again" : "deleted") + ": " +
         reason);
    m_session.removed.push_back({number, retaken, reason, wallMs, old});
}

// A one-based number, or 0 if there are no points. After a retake of point 2 out of 4 it is 2, not
// 4, so that the plausibility check looks at the point just measured.
int Calibration::LatestPoint() const {
    const int count = static_cast<int>(m_session.points.size());
    return m_latest > 0 && m_latest <= count ? m_latest : count;
}

// Changes nothing but the notes, and adds one only if the point is implausible. Each call on such
// a point adds another note.
Refusal Calibration::KeepImplausible() {
    const int latest = LatestPoint();
    if (latest == 0) return Refusal::NoSuchPoint;
    const Plausibility p = LatestPlausibility();
    if (p.plausible) return Refusal::None;
    Note("plausibility: point " + std::to_string(latest) + " (" +
         Format("%.2f", m_session.points[latest - 1].referenceC) +
         " degC) kept on the technician's word: the " + "chosen channels' mean was " +
         Format("%.2f", p.meanC) + " degC");
    return Refusal::None;
}

Plausibility Calibration::LatestPlausibility() const {
    const int latest = LatestPoint();
    if (latest == 0) return {};
    return CheckPlausible(m_session.points[latest - 1], m_session.setup.channels);
}

// The callers have made their checks by now; this step refuses nothing and overwrites whatever was
// pending.
void Calibration::StartPending(double referenceC) {
    const bool asLeft = m_session.state == SessionState::Applied;
    m_pending = Point{};
    m_pending.phase = asLeft ? Phase::AsLeft : Phase::AsFound;
    m_pending.referenceC = referenceC;
    // Keeps with the point the offsets and B values the unit held while it was measured: those
    // read back after the writes, or the as-found ones before them.
    m_pending.settings = asLeft && m_session.written ? *m_session.written : m_session.asFound;
    // A new tracker, so that samples from the previous point cannot make this one look stable.
    m_tracker = StabilityTracker(m_session.setup.windowSeconds);
    m_anySample = false;
    m_phase = PointPhase::Settling;
    // Cancelling the point does not bring the proposal back, so Solve must be run again even if no
    // new point was taken. An as-left point leaves both proposal and state alone, since Decide
    // still needs them.
    if (!asLeft) {
        // The proposal came from the points before this one.
        m_session.proposal.reset();
        m_session.state = SessionState::Measuring;
    }
}

// Moves the point from settling to averaging and then takes it. With 3 samples set and the tracker
// ready at the tenth sample, samples 11 to 13 are averaged and the thirteenth answers PointTaken.
SampleResult Calibration::AddSample(const Sample& sample) {
    if (m_phase == PointPhase::Idle || m_session.state == SessionState::Interrupted)
        return SampleResult::Ignored;
    // The negated comparison also drops a sample whose time is NaN once there is an earlier one.
    // Equal times are accepted, times running backwards are not.
    if (m_anySample && !(sample.seconds >= m_lastSeconds)) return SampleResult::Ignored;
    if (!m_anySample) m_firstSeconds = sample.seconds;
    m_anySample = true;
    m_lastSeconds = sample.seconds;
    m_tracker.Add(sample);
    // The sample that makes the tracker ready still belongs to settling and is not averaged. Once
    // averaging has begun, a channel that drifts does not bring settling back.
    if (m_phase == PointPhase::Settling) {
        if (m_tracker.Ready(m_session.setup.channels)) m_phase = PointPhase::Averaging;
        return m_phase == PointPhase::Settling ? SampleResult::Settling : SampleResult::Averaging;
    }
    m_pending.samples.push_back(sample);
    if (static_cast<int>(m_pending.samples.size()) < m_session.setup.samples) return SampleResult::Averaging;
    TakePoint();
    return SampleResult::PointTaken;
}

// For samples whose stability the caller has already judged: settling is skipped and the point is
// taken at once. Of 12 samples with 5 needed, the last five are used.
Refusal Calibration::TakeJudgedPoint(double referenceC, const std::vector<Sample>& samples,
                                     double referenceStddevC) {
    const std::size_t needed = static_cast<std::size_t>(m_session.setup.samples);
    // Tested before BeginPoint, which would otherwise have dropped the proposal for a point that
    // cannot be taken.
    if (samples.size() < needed) return Refusal::BadSamples;
    if (const Refusal r = BeginPoint(referenceC); r != Refusal::None) return r;
    m_phase = PointPhase::Averaging;
    // Set only now, because BeginPoint clears m_pending.
    m_pending.referenceStddevC = referenceStddevC;
    m_pending.samples.assign(samples.end() - static_cast<std::ptrdiff_t>(needed), samples.end());
    TakePoint();
    return Refusal::None;
}

// Needs at least one pending sample, as it reads the last one; the setup's minimum of one sample
// sees to that. The finished point goes into the session and the pending state is cleared for the
// next.
void Calibration::TakePoint() {
    m_pending.channels = Average(m_pending.samples);
    for (int ch = 0; ch < kChannels; ++ch) {
        // Marked after averaging, so that a channel that was not chosen stays out of later sums
        // however good its readings were.
        if (!m_session.setup.channels[ch]) m_pending.channels[ch].fault = ChannelFault::NotChosen;
    }
    m_pending.takenMs = m_pending.samples.back().wallMs;
    if (m_replaces > 0) {
        // Must come before the assignment below, which overwrites the point that Remove copies.
        Remove(m_replaces, true, m_retakeReason, m_retakeMs);
        m_session.points[m_replaces - 1] = std::move(m_pending);
        m_latest = m_replaces;
    } else {
        m_session.points.push_back(std::move(m_pending));
        m_latest = static_cast<int>(m_session.points.size());
    }
    m_replaces = 0;
    m_pending = Point{};
    m_phase = PointPhase::Idle;
}

// Ends settling early. Samples seen while settling were not kept, so averaging starts with the
// next one, and the flag stays with the point to show how it was taken.
Refusal Calibration::Override() {
    if (m_phase == PointPhase::Idle) return Refusal::NoPointInProgress;
    if (m_phase != PointPhase::Settling) return Refusal::NotSettling;
    // Can be empty although the tracker was not yet ready; the note then speaks of the channels in
    // general.
    std::vector<int> unstable;
    for (int ch = 0; ch < kChannels; ++ch) {
        if (m_session.setup.channels[ch] && !m_tracker.Channel(ch).stable) unstable.push_back(ch);
    }
    m_pending.overridden = true;
    m_phase = PointPhase::Averaging;
    Note("override: point " + std::to_string(m_session.points.size() + 1) + " (" +
         Format("%.2f", m_pending.referenceC) + " degC) averaged on the technician's word before " +
         (unstable.empty() ? std::string("the channels") : ChannelList(unstable)) + " were stable");
    return Refusal::None;
}

// The session keeps its points, but a proposal dropped when the point began stays dropped.
Refusal Calibration::CancelPoint() {
    if (m_phase == PointPhase::Idle) return Refusal::NoPointInProgress;
    m_phase = PointPhase::Idle;
    m_replaces = 0;
    m_pending = Point{};
    return Refusal::None;
}

// When idle, only the phase is filled in. While the point settles, averaged stays 0, since samples
// are kept only once averaging has begun.
PointView Calibration::CurrentPoint() const {
    PointView v;
    v.phase = m_phase;
    if (m_phase == PointPhase::Idle) return v;
    v.kind = m_pending.phase;
    v.referenceC = m_pending.referenceC;
    v.number = static_cast<int>(m_session.points.size()) + 1;
    // Counted from the first sample and not from BeginPoint, so it is 0 until one has come in.
    v.sinceSeconds = m_anySample ? m_lastSeconds - m_firstSeconds : 0.0;
    for (int ch = 0; ch < kChannels; ++ch) v.channels[ch] = m_tracker.Channel(ch);
    v.averaged = static_cast<int>(m_pending.samples.size());
    v.needed = m_session.setup.samples;
    v.overridden = m_pending.overridden;
    return v;
}

// The reference of the last point in the list, not of the one being measured; NaN if there is
// none.
double Calibration::CurrentReferenceC() const {
    return m_session.points.empty() ? kNaN : m_session.points.back().referenceC;
}

// May be run again while nothing has been applied. The state becomes Solved even if no channel
// could be solved; PlanWrites then answers NothingToWrite.
Refusal Calibration::Solve() {
    if (const Refusal r = Usable(); r != Refusal::None) return r;
    if (m_session.setup.procedure == Procedure::CheckOnly) return Refusal::CheckOnly;
    if (m_session.state == SessionState::Applied) return Refusal::AlreadyApplied;
    if (Count().asFoundPoints == 0) return Refusal::NoAsFoundPoint;
    // The namespace is needed: a plain Solve would name this method.
    m_session.proposal = cal::Solve(m_session);
    m_session.state = SessionState::Solved;
    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelProposal& p = (*m_session.proposal)[ch];
        if (p.fault != ChannelFault::None || p.modelFits) continue;
        std::string nominals;
        for (double ohm : p.nominalOhmAtPoint)
            nominals += (nominals.empty() ? "" : ", ") + Format("%.0f", ohm);
        std::string note = "model: CH" + std::to_string(ch + 1) +
                           " does not follow the B equation (R25 from its points: " + nominals +
                           " ohm); its offset alone is corrected";
        // Solving again with the same points gives the same text, which is then not noted twice.
        // New points that change the nominal values give a new note.
        bool known = false;
        for (const auto& n : m_session.notes) known = known || n == note;
        if (!known) Note(std::move(note));
    }
    return Refusal::None;
}

// Empties the list first, so that a refusal leaves no writes from an earlier call in it. A solved
// channel gets two writes, its offset and then its B value.
Refusal Calibration::PlanWrites(std::vector<RegisterWrite>* writes) const {
    writes->clear();
    if (const Refusal r = Usable(); r != Refusal::None) return r;
    if (m_session.setup.procedure == Procedure::CheckOnly) return Refusal::CheckOnly;
    if (m_session.state == SessionState::Applied) return Refusal::AlreadyApplied;
    if (m_session.state != SessionState::Solved || !m_session.proposal) return Refusal::NotSolved;
    if (!AnySolved(*m_session.proposal)) return Refusal::NothingToWrite;
    if (const ProposalCheck check = CheckProposal(m_session); check.refusal != Refusal::None)
        return check.refusal;
    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelProposal& p = (*m_session.proposal)[ch];
        if (p.fault == ChannelFault::None) AppendWrites(writes, ch, p.proposed);
    }
    return Refusal::None;
}

// Runs the full plan and drops the list, so the answer cannot differ from what PlanWrites would
// say.
Refusal Calibration::CanApply() const {
    std::vector<RegisterWrite> writes;
    return PlanWrites(&writes);
}

// To be called once the planned writes have been carried out and the settings read back. It plans
// them again, so it is refused unless the session could still be applied; a second call gets
// AlreadyApplied.
Refusal Calibration::Applied(const Settings& readBack) {
    std::vector<RegisterWrite> planned;
    if (const Refusal r = PlanWrites(&planned); r != Refusal::None) return r;
    // A channel that reads back otherwise is marked NotWritten, but the session still becomes
    // Applied, because other channels may hold new values by now. The channel's index comes from
    // its place in the array.
    for (auto& p : *m_session.proposal) {
        const int ch = static_cast<int>(&p - m_session.proposal->data());
        if (p.fault == ChannelFault::None && readBack[ch] != p.proposed) p.fault = ChannelFault::NotWritten;
    }
    // Holds what the unit reported, not what was proposed. Resume also takes its presence as the
    // sign that the writes were made.
    m_session.written = readBack;
    m_session.state = SessionState::Applied;
    return Refusal::None;
}

// Gives the error with its sign: +0.2 and -0.5 give -0.5. Of two errors equal in size the first is
// kept.
double Calibration::WorstErrorC(Phase phase, int channel) const {
    double worst = 0.0;
    bool any = false;
    for (const auto& point : m_session.points) {
        if (point.phase != phase) continue;
        const ChannelPoint& cp = point.channels[channel];
        // One faulty or empty point makes the whole answer NaN, since the worst error cannot be
        // known without it.
        if (cp.fault != ChannelFault::None || cp.count == 0) return kNaN;
        const double error = cp.meanC - point.referenceC;
        if (!any || std::fabs(error) > std::fabs(worst)) worst = error;
        any = true;
    }
    return any ? worst : kNaN;
}

// Entry i of both lists belongs to the same point, so a point without a usable mean is given a NaN
// error and not left out.
Decision Calibration::PhaseDecision(Phase phase, int channel) const {
    std::vector<double> errors, uncertainties;
    for (const auto& point : m_session.points) {
        if (point.phase != phase) continue;
        const ChannelPoint& cp = point.channels[channel];
        errors.push_back(cp.fault != ChannelFault::None || cp.count == 0 ? kNaN
                                                                         : cp.meanC - point.referenceC);
        uncertainties.push_back(PointBudget(m_session.setup, point, channel).expandedC);
    }
    return DecideEach(m_session.setup.decisionRule, errors, uncertainties, m_session.setup.toleranceC);
}

// True when no channel has a correction and at least one was kept by the adjustment limit.
// Channels that failed do not stand in the way. Decide then accepts a session with no writes.
bool Calibration::NothingToAdjust() const {
    if (m_session.state != SessionState::Solved || !m_session.proposal) return false;
    const Counts counts = Count();
    return counts.kept > 0 && counts.solved == 0;
}

// The count is tested as well because the list of points still due is also empty when there are no
// as-found points.
bool Calibration::AsLeftComplete() const {
    return m_session.state == SessionState::Applied && Count().asLeftPoints > 0 &&
           AsLeftStillToMeasure(m_session).empty();
}

// Closes the session in one of three ways: a check only, nothing to adjust, or writes followed by
// all the as-left points due. The decisions are stored only after every refusal has been ruled
// out.
Refusal Calibration::Decide(std::int64_t finishedMs) {
    if (const Refusal r = Usable(); r != Refusal::None) return r;
    const Counts counts = Count();
    if (counts.asFoundPoints == 0) return Refusal::NoAsFoundPoint;
    const bool applied = m_session.state == SessionState::Applied;
    // Nothing written and nothing measured as left is no calibration to decide: as-left decisions
    // copied from as found would pass channels that were never adjusted nor checked. Channels kept as
    // found by the adjustment limit were checked, and are not to be adjusted.
    if (!applied && m_session.setup.procedure != Procedure::CheckOnly && !NothingToAdjust())
        return Refusal::NotApplied;
    if (applied && counts.asLeftPoints == 0) return Refusal::NoAsLeftPoint;
    if (applied && !AsLeftComplete()) return Refusal::AsLeftIncomplete;
    const Setup& setup = m_session.setup;
    for (int ch = 0; ch < kChannels; ++ch) {
        if (!setup.channels[ch]) {
            m_session.asFoundDecision[ch] = m_session.asLeftDecision[ch] = Decision::NotDecided;
            continue;
        }
        // A check-only session has no proposal of its own, so it is tested for before it is read.
        const bool kept =
            m_session.proposal && (*m_session.proposal)[ch].fault == ChannelFault::WithinAdjustLimit;
        m_session.asFoundDecision[ch] = PhaseDecision(Phase::AsFound, ch);
        // A kept channel was not written, so its as-found decision stands even if as-left points
        // were taken. Without writes this holds for every chosen channel. A channel that could not
        // be solved or written is judged on its as-left points.
        m_session.asLeftDecision[ch] =
            applied && !kept ? PhaseDecision(Phase::AsLeft, ch) : m_session.asFoundDecision[ch];
    }
    m_session.finishedMs = finishedMs;
    m_session.state = SessionState::Finished;
    return Refusal::None;
}

// Plans writes for all channels, chosen or not, from the as-found values. It does not ask Usable,
// so a finished or interrupted session can still be restored until it is signed.
Refusal Calibration::PlanRestore(std::vector<RegisterWrite>* writes) const {
    writes->clear();
    // The signature vouches for the unit as it was left: the record no longer changes, so nothing is
    // written to the unit that the record would not show.
    if (m_session.signature) return Refusal::Signed;
    if (m_phase != PointPhase::Idle) return Refusal::PointInProgress;
    for (int ch = 0; ch < kChannels; ++ch) AppendWrites(writes, ch, m_session.asFound[ch]);
    return Refusal::None;
}

// Takes the settings read back after the restoring writes and compares every channel with its
// as-found values.
Refusal Calibration::Restored(const Settings& readBack) {
    if (m_session.signature) return Refusal::Signed;
    if (m_phase != PointPhase::Idle) return Refusal::PointInProgress;
    std::vector<int> differ;
    for (int ch = 0; ch < kChannels; ++ch) {
        if (readBack[ch] != m_session.asFound[ch]) differ.push_back(ch);
    }
    // The state stays as it was, so the restore can be tried again. The note names the channels
    // that differ.
    if (!differ.empty()) {
        Note("restore: " + ChannelList(differ) + " did not read back as found");
        return Refusal::NotRestored;
    }
    Note("restore: the as-found offsets and B values are back");
    m_session.state = SessionState::Restored;
    return Refusal::None;
}

// Refused once the session is finished or restored. Otherwise the pending point is lost, while the
// points already taken remain.
Refusal Calibration::Interrupt(Interruption why) {
    if (m_session.state == SessionState::Finished || m_session.state == SessionState::Restored) {
        return Refusal::Finished;
    }
    if (m_session.state == SessionState::Interrupted) return Refusal::Interrupted;
    // Put together before m_pending is cleared, because it quotes the reference of the dropped
    // point.
    std::string note = std::string("interrupted: ") + InterruptionText(why);
    if (m_phase != PointPhase::Idle) {
        note += ", point " + std::to_string(m_session.points.size() + 1) + " (" +
                Format("%.2f", m_pending.referenceC) + " degC) dropped";
    }
    m_phase = PointPhase::Idle;
    m_pending = Point{};
    m_replaces = 0;
    m_session.state = SessionState::Interrupted;
    Note(std::move(note));
    return Refusal::None;
}

// Brings back the state but not the dropped point, which has to be begun again.
Refusal Calibration::Resume() {
    if (m_session.state != SessionState::Interrupted) return Refusal::NotInterrupted;
    // Where it stopped follows from what the session holds.
    if (m_session.written) {
        m_session.state = SessionState::Applied;
    } else if (m_session.proposal) {
        m_session.state = SessionState::Solved;
    } else if (!m_session.points.empty()) {
        m_session.state = SessionState::Measuring;
    } else {
        m_session.state = SessionState::Started;
    }
    Note("resumed");
    return Refusal::None;
}

// Accepts a trace in any state, so the writes of a restore can be recorded too, in the order they
// are reported.
void Calibration::Traced(const WriteTrace& write) {
    m_session.writes.push_back(write);
}

// Counts afresh from the session on each call, so there is no running total to keep in step.
// Without a proposal, solved, kept and failed are left at their initial values.
Counts Calibration::Count() const {
    Counts c;
    for (bool chosen : m_session.setup.channels) c.chosen += chosen ? 1 : 0;
    for (const auto& p : m_session.points) (p.phase == Phase::AsFound ? c.asFoundPoints : c.asLeftPoints)++;
    if (m_session.proposal) {
        for (int ch = 0; ch < kChannels; ++ch) {
            if (!m_session.setup.channels[ch]) continue;
            // Any other fault counts as failed. A channel that Applied marks NotWritten therefore
            // moves from solved to failed.
            const ChannelFault fault = (*m_session.proposal)[ch].fault;
            (fault == ChannelFault::None                ? c.solved
             : fault == ChannelFault::WithinAdjustLimit ? c.kept
                                                        : c.failed)++;
        }
    }
    return c;
}

}  // namespace cal

/*
 * Carries one unit's calibration session through its device reads and writes, one request at a
 * time, each answer's callback starting the next step. Start reads a new session from the unit and
 * Take picks up a stored one; after that points are polled, the session is solved and decided, and
 * registers are written and read back. m_stage gates which calls are accepted. Callbacks hold a
 * ticket and return at once when it is stale, so an answer that arrives after Drop cannot touch a
 * session that has moved on. Steps that change the stored session pass through Keep, and the
 * outcome goes out through Tell.
 */
#include "calibration/runner.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "calibration/stability.h"
#include "transmitter/register_map.h"

namespace cal {

namespace {

// The start reads these, one after another; the first that fails ends it.
constexpr ktr::Quantity kStartReads[] = {
    ktr::Quantity::HardwareId, ktr::Quantity::StationAddress, ktr::Quantity::BaudRate, ktr::Quantity::Parity,
    ktr::Quantity::StopBits,   ktr::Quantity::Offsets,        ktr::Quantity::BValues,
};
constexpr std::size_t kStartCount = sizeof kStartReads / sizeof kStartReads[0];

// The count is compared before the readings are looked at, so a caller that gets true may index
// readings[k] for every k below kChannels.
bool EveryChannel(const ReadEnd& end) {
    if (end.readings.size() != static_cast<std::size_t>(kChannels)) return false;
    for (const ktr::Reading& r : end.readings)
        if (!r.Good()) return false;
    return true;
}

// Whatever is not BValues is taken as an offset, so a write of some other quantity would be
// compared with the wrong register.
int Held(const ChannelSettings& c, const RegisterWrite& w) {
    return w.quantity == ktr::Quantity::BValues ? c.bKelvin : c.offsetCenti;
}

// The planned writes the unit does not already hold.
std::vector<RegisterWrite> Differing(const std::vector<RegisterWrite>& planned, const Settings& held) {
    // The order of the plan is kept. An empty result is fine: WriteEach then finishes at once and
    // the read-back still follows.
    std::vector<RegisterWrite> out;
    for (const RegisterWrite& w : planned) {
        // Writes number channels from 1 and the settings array from 0. A number outside the range
        // is skipped here, before the subtraction below could index outside the array.
        if (w.channel < 1 || w.channel > kChannels) continue;
        // A planned offset of -12 for channel 2 is left out when held[1].offsetCenti is already
        // -12, and kept when it is 0.
        if (Held(held[static_cast<std::size_t>(w.channel - 1)], w) != w.value) out.push_back(w);
    }
    return out;
}

}  // namespace

// A tenth of the window, held between 0.1 s and 1 s: a window of 5 s gives 500 ms, 0.5 s gives 100
// ms and 60 s gives 1000 ms. A window that is NaN or infinite counts as 1 s, because NaN would
// pass through the clamp and has no meaningful rounding.
int PollPeriodMs(const Setup& setup) {
    const double window = std::isfinite(setup.windowSeconds) ? setup.windowSeconds : 1.0;
    return static_cast<int>(std::lround(std::clamp(window / 10.0, 0.1, 1.0) * 1000.0));
}

Runner::Runner(Device& device, Clock& clock, Journal& journal)
    : m_device(device), m_clock(clock), m_journal(journal) {}

Runner::~Runner() = default;

// The stage is stored before the callback, so a view that reads it from onStage sees the new one.
void Runner::SetStage(Stage stage) {
    m_stage = stage;
    if (onStage) onStage();
}

// A failure noted by Keep goes out after the report of the step itself: the listener first hears
// what happened, then that it was not stored.
void Runner::Tell(Report report) {
    if (onReport) onReport(report);
    if (m_notKept) {
        const Report notKept = *m_notKept;
        // Copied and cleared before the callback, so a Tell made from inside onReport does not
        // send the same failure twice.
        m_notKept.reset();
        if (onReport) onReport(notKept);
    }
}

// A failure here does not undo the step: the session in memory stays as it is and the callers go
// on. The report waits in m_notKept for the next Tell, so a Tell has to follow each Keep.
bool Runner::Keep() {
    std::string why;
    if (!m_journal.Commit(session(), &why)) {
        Report r;
        r.event = Event::NotKept;
        r.message = why;
        m_notKept = r;
        return false;
    }
    // The copy is attempted only after the commit went through. The copy flag in the report tells
    // the two failures apart.
    if (!m_journal.Copy(session(), &why)) {
        Report r;
        r.event = Event::NotKept;
        r.message = why;
        r.copy = true;
        m_notKept = r;
        return false;
    }
    return true;
}

void Runner::Drop() {
    // The generation moves first, so a callback made from within the device's own Drop would
    // already find its ticket out of date.
    ++m_generation;
    m_device.Drop();
}

// Callers ignore the refusal because they have already tried the same Resume on a copy. With no
// session, or one that is not interrupted, nothing happens.
Refusal Runner::ResumeIfInterrupted() {
    if (m_cal && m_cal->session().state == SessionState::Interrupted) return m_cal->Resume();
    return Refusal::None;
}

// ---- start ---------------------------------------------------------------------------------------

Refusal Runner::Start(std::string id, const Setup& setup) {
    // Both refusals come before anything is dropped or reset, so a refused start leaves the
    // present session untouched.
    if (Busy()) return Refusal::Busy;
    if (const Refusal r = Calibration::CheckSetup(setup); r != Refusal::None) return r;
    Drop();
    m_cal.reset();
    // The new session is gathered in m_starting, and m_cal stays empty until all the reads have
    // succeeded. That is how Interrupt recognises a start under way.
    m_starting = Session();
    m_starting.id = std::move(id);
    m_starting.setup = setup;
    m_starting.startedMs = m_clock.WallMs();
    m_last.reset();
    m_readings = 0;
    SetStage(Stage::Starting);
    ReadStart(0);
    return Refusal::None;
}

// Reads one entry of kStartReads and calls itself for the next from the callback; after the last
// one the session is created. An identity item needs one good reading, while offsets and B values
// need a good one for every channel.
void Runner::ReadStart(std::size_t item) {
    const ktr::Quantity quantity = kStartReads[item];
    m_device.Read(quantity, [this, item, quantity, t = Hold()](const ReadEnd& end) {
        if (Stale(t)) return;
        const bool many = quantity == ktr::Quantity::Offsets || quantity == ktr::Quantity::BValues;
        const bool good = end.outcome == ktr::Outcome::Good &&
                          (many ? EveryChannel(end) : !end.readings.empty() && end.readings.front().Good());
        if (!good) {
            Report r;
            r.event = Event::StartFailed;
            // An exchange can succeed and still bring unusable readings. That is reported as
            // Mismatch, so a failed start does not carry the outcome Good.
            r.outcome = end.outcome == ktr::Outcome::Good ? ktr::Outcome::Mismatch : end.outcome;
            r.quantity = quantity;
            m_starting = Session();
            SetStage(Stage::Idle);
            Tell(r);
            return;
        }
        Identity& id = m_starting.identity;
        const ktr::Reading& first = end.readings.front();
        switch (quantity) {
            case ktr::Quantity::HardwareId:
                id.hardwareId = ktr::NumberText(first);
                break;
            case ktr::Quantity::StationAddress:
                id.station = static_cast<int>(first.raw);
                break;
            case ktr::Quantity::BaudRate:
                id.baud = static_cast<int>(first.value);
                break;
            case ktr::Quantity::Parity:
                id.parityCode = static_cast<int>(first.raw);
                break;
            case ktr::Quantity::StopBits:
                id.stopBitsCode = static_cast<int>(first.raw);
                break;
            case ktr::Quantity::Offsets:
                for (std::size_t k = 0; k < kChannels; ++k)
                    m_starting.asFound[k].offsetCenti = static_cast<int>(end.readings[k].raw);
                break;
            // BValues is the one entry of kStartReads without a case of its own, so a quantity
            // added to that list needs a case here or it would be stored as B values.
            default:
                for (std::size_t k = 0; k < kChannels; ++k)
                    m_starting.asFound[k].bKelvin = static_cast<int>(end.readings[k].raw);
                break;
        }
        if (item + 1 < kStartCount) {
            ReadStart(item + 1);
            return;
        }
        Refusal refused = Refusal::None;
        // The readings may all be good and the session still be refused; the report then carries
        // the refusal rather than an outcome.
        m_cal = Calibration::Start(m_starting.id, m_starting.identity, m_starting.setup, m_starting.asFound,
                                   m_starting.startedMs, &refused);
        if (!m_cal) {
            Report r;
            r.event = Event::StartFailed;
            r.refusal = refused;
            SetStage(Stage::Idle);
            Tell(r);
            m_starting = Session();
            return;
        }
        Keep();
        SetStage(Stage::Ready);
        Tell(Report{});
    });
}

Refusal Runner::Take(const Session& stored, bool unitKnown) {
    if (Busy()) return Refusal::Busy;
    // A session taken up passes the check a new one does.
    Refusal refused = Refusal::None;
    // Loaded into a local first: a stored session that is refused leaves the present one, and its
    // pending work, as they were.
    std::optional<Calibration> taken = Calibration::Load(stored, &refused);
    if (!taken) return refused;
    Drop();
    m_cal = std::move(taken);
    // When the caller cannot vouch for the unit, the next step that goes through CheckUnit
    // compares the hardware id with the session's before it continues.
    m_unitUnchecked = !unitKnown;
    m_starting = stored;
    m_last.reset();
    m_readings = 0;
    SetStage(Stage::Ready);
    return Refusal::None;
}

Refusal Runner::Clear() {
    if (Busy()) return Refusal::Busy;
    // Dropped first, so no pending callback can reach m_cal after it has been emptied.
    Drop();
    m_beforePoint.reset();
    m_cal.reset();
    m_starting = Session();
    m_last.reset();
    m_readings = 0;
    SetStage(Stage::Idle);
    return Refusal::None;
}

// ---- points --------------------------------------------------------------------------------------

Refusal Runner::SetSampling(int samples, double windowSeconds) {
    if (!m_cal) return Refusal::NotStarted;
    if (Busy()) return Refusal::Busy;
    if (m_cal->session().state == SessionState::Interrupted) {
        // Tried on a resumed copy, so that a refused sampling leaves the session interrupted
        // instead of resuming it for nothing.
        Calibration trial = *m_cal;
        trial.Resume();
        if (const Refusal r = trial.SetSampling(samples, windowSeconds); r != Refusal::None) return r;
        ResumeIfInterrupted();
    }
    return m_cal->SetSampling(samples, windowSeconds);
}

// Zero as the retake number tells Begin that this is a new point.
Refusal Runner::BeginPoint(double referenceC) {
    return Begin(referenceC, 0, std::string());
}

Refusal Runner::BeginRetake(int number, double referenceC, const std::string& reason) {
    return Begin(referenceC, number, reason);
}

Refusal Runner::Begin(double referenceC, int retake, const std::string& reason) {
    if (!m_cal) return Refusal::NotStarted;
    if (Busy()) return Refusal::Busy;
    // This has to come before the range check: NaN compares false with both limits and would pass
    // it.
    if (!std::isfinite(referenceC)) return Refusal::BadReference;
    if (referenceC < ktr::reg::kMeasuringLowC || referenceC > ktr::reg::kMeasuringHighC)
        return Refusal::ReferenceOutOfRange;
    // Tried on a copy first, so that a refused point leaves an interrupted session as it was.
    Calibration trial = *m_cal;
    if (trial.session().state == SessionState::Interrupted) trial.Resume();
    // One lambda serves the copy and the real session, so what was accepted on the trial is
    // exactly what is then done.
    auto begin = [&](Calibration& c) {
        return retake > 0 ? c.BeginRetake(retake, referenceC, reason, m_clock.WallMs())
                          : c.BeginPoint(referenceC);
    };
    if (const Refusal r = begin(trial); r != Refusal::None) return r;
    ResumeIfInterrupted();
    // The snapshot is taken after the resume and before the point begins. UndoPoint,
    // DropImplausible and Interrupt go back to it, which means to a resumed session without the
    // point.
    m_beforePoint = *m_cal;
    begin(*m_cal);
    m_retaking = retake > 0;
    m_last.reset();
    m_readings = 0;
    // The session decides whether this point is as left; the caller does not say.
    const bool asLeft = m_cal->CurrentPoint().kind == Phase::AsLeft;
    if (!asLeft) {
        SetStage(Stage::Settling);
        Report r;
        r.event = Event::PointBegun;
        Tell(r);
        // With a known unit this polls at once. Otherwise the hardware id is read first, and an
        // answer from another unit takes the point back through UndoPoint.
        CheckUnit([this] { Poll(); }, [this](ktr::Outcome o) { PointFailed(o); }, [this] { UndoPoint(); });
        return Refusal::None;
    }
    // The as-left point measures what was written: the unit must still hold it.
    SetStage(Stage::Checking);
    // ReadSettings would check the unit as well, but with an empty undo. Checking here first lets
    // an answer from another unit take back the point already begun.
    if (m_unitUnchecked) {
        CheckUnit([this] { AsLeftCheck(); }, [this](ktr::Outcome o) { PointFailed(o); },
                  [this] { UndoPoint(); });
        return Refusal::None;
    }
    AsLeftCheck();
    return Refusal::None;
}

// A point begun and not yet measured is taken back whole: the session is as it was before it.
void Runner::UndoPoint() {
    // A moved-from optional still counts as holding a value, hence the reset that follows. Without
    // it a later undo would restore an emptied session.
    if (m_beforePoint) m_cal = std::move(m_beforePoint);
    m_beforePoint.reset();
}

void Runner::AsLeftCheck() {
    ReadSettings(
        [this](const Settings& held) {
            const Session& s = m_cal->session();
            Report r;
            // Only the chosen channels are compared, and only when the session holds written
            // settings. Channels are reported from 1.
            for (int k = 0; k < kChannels; ++k)
                if (s.setup.channels[k] && s.written && held[k] != (*s.written)[k])
                    r.channels.push_back(k + 1);
            if (!r.channels.empty()) {
                // Cancelled before the first poll, since the readings would describe settings
                // other than those written.
                m_cal->CancelPoint();
                r.event = Event::UnitChanged;
                r.asLeft = true;
                SetStage(Stage::Ready);
                Tell(r);
                return;
            }
            SetStage(Stage::Settling);
            r.event = Event::PointBegun;
            r.asLeft = true;
            Tell(r);
            Poll();
        },
        [this](ktr::Outcome outcome) { PointFailed(outcome); });
}

void Runner::Poll() {
    // The listener told of PointBegun just before may have cancelled the point, in which case no
    // read is sent.
    if (m_stage != Stage::Settling) return;
    // Both clocks are read before the requests, so the sample is dated from the start of its poll
    // and PollEnded can take the time of both reads off the next delay.
    const double seconds = m_clock.Seconds();
    const std::int64_t wallMs = m_clock.WallMs();
    m_device.Read(ktr::Quantity::Temperatures, [this, seconds, wallMs, t = Hold()](const ReadEnd& temps) {
        if (Stale(t)) return;
        if (temps.outcome != ktr::Outcome::Good) {
            PointFailed(temps.outcome);
            return;
        }
        // The second read carries the first one's ticket, so a Drop between the two discards the
        // whole sample. Only the outcome of each exchange is checked here; single readings are
        // passed on to SampleFrom as they came.
        m_device.Read(ktr::Quantity::Resistances, [this, seconds, wallMs, temps, t](const ReadEnd& ohms) {
            if (Stale(t)) return;
            if (ohms.outcome != ktr::Outcome::Good) {
                PointFailed(ohms.outcome);
                return;
            }
            std::vector<ktr::Reading> readings = temps.readings;
            readings.insert(readings.end(), ohms.readings.begin(), ohms.readings.end());
            PollEnded(SampleFrom(seconds, wallMs, readings));
        });
    });
}

void Runner::PollEnded(const Sample& sample) {
    m_last = sample;
    ++m_readings;
    const SampleResult result = m_cal->AddSample(sample);
    // Taken before the view is called, so a Drop made from onSample makes it stale. The timer
    // below uses the same ticket.
    const Ticket t = Hold();
    if (onSample) onSample();
    // The view may have cancelled, overridden or interrupted the point meanwhile.
    if (Stale(t) || m_stage != Stage::Settling) return;
    if (result == SampleResult::PointTaken) {
        // Points are numbered from 1, and the guard keeps 0 from indexing before the first.
        const int latest = m_cal->LatestPoint();
        const bool asLeft = latest > 0 && m_cal->session().points[latest - 1].phase == Phase::AsLeft;
        // A reference far from what the channels read is most likely typed wrong: kept only on the
        // technician's word.
        const Plausibility plausibility = m_cal->LatestPlausibility();
        if (!asLeft && !plausibility.plausible) {
            // The point is already in the session but has not gone to the journal. m_beforePoint
            // is kept, so the point can still be taken back until KeepImplausible accepts it.
            m_awaiting = true;
            SetStage(Stage::Ready);
            Report r;
            r.event = Event::Implausible;
            r.plausibility = plausibility;
            Tell(r);
            return;
        }
        PointKept(asLeft);
        return;
    }
    // The delay is what is left of the period. With a window of 10 s the period is 1000 ms: a poll
    // that took 300 ms is followed by the next after 700 ms, and one that took 1400 ms by the next
    // with no delay, not a negative one.
    const int elapsedMs = static_cast<int>((m_clock.Seconds() - sample.seconds) * 1000.0);
    m_clock.After(std::max(0, PollPeriodMs(m_cal->session().setup) - elapsedMs), [this, t] {
        if (Stale(t)) return;
        Poll();
    });
}

void Runner::PointKept(bool asLeft) {
    // From here on the point is final, so the copy to go back to is given up.
    m_beforePoint.reset();
    // The last as-left point the setup asks for decides the session.
    if (asLeft && m_cal->AsLeftComplete()) m_cal->Decide(m_clock.WallMs());
    // After Decide, so that the journal gets the verdict together with the last point. No separate
    // Decided report is sent for it.
    Keep();
    SetStage(Stage::Ready);
    Report r;
    r.event = Event::PointTaken;
    r.asLeft = asLeft;
    r.point = m_cal->LatestPoint();
    r.retaken = m_retaking;
    Tell(r);
}

Refusal Runner::DeletePoint(int number, const std::string& reason) {
    if (!m_cal) return Refusal::NotStarted;
    if (Busy()) return Refusal::Busy;
    // The work is done on a copy that replaces the session only on success, so a refused deletion
    // changes nothing, not even the interrupted state.
    Calibration trial = *m_cal;
    if (trial.session().state == SessionState::Interrupted) trial.Resume();
    if (const Refusal r = trial.DeletePoint(number, reason, m_clock.WallMs()); r != Refusal::None) return r;
    *m_cal = std::move(trial);
    Keep();
    SetStage(Stage::Ready);
    Report r;
    r.event = Event::PointDeleted;
    r.point = number;
    Tell(r);
    return Refusal::None;
}

Refusal Runner::KeepImplausible() {
    if (!m_awaiting) return Refusal::NoPointInProgress;
    // On a refusal m_awaiting stays set and the question remains open.
    if (const Refusal r = m_cal->KeepImplausible(); r != Refusal::None) return r;
    m_awaiting = false;
    // False, because PollEnded holds back as-found points only.
    PointKept(false);
    return Refusal::None;
}

Refusal Runner::DropImplausible() {
    if (!m_awaiting || !m_beforePoint) return Refusal::NoPointInProgress;
    m_awaiting = false;
    // Nothing goes to the journal here: the point was held back before PointKept could store it.
    m_cal = std::move(m_beforePoint);
    m_beforePoint.reset();
    Report r;
    r.event = Event::PointCancelled;
    Tell(r);
    return Refusal::None;
}

void Runner::PointFailed(ktr::Outcome outcome) {
    // Interrupt does its own drop, storing and report, so nothing below may run after it.
    if (outcome == ktr::Outcome::LineLost) {
        Interrupt(Interruption::LineLost);
        return;
    }
    // Readings on both sides of a gap are never averaged together: the point starts again.
    Drop();
    m_cal->CancelPoint();
    m_last.reset();
    SetStage(Stage::Ready);
    Report r;
    r.event = Event::PointAbandoned;
    r.outcome = outcome;
    Tell(r);
}

// Polling goes on unchanged; the stage and the pending read or timer are left alone.
Refusal Runner::Override() {
    if (!m_cal) return Refusal::NotStarted;
    if (m_stage != Stage::Settling) return Refusal::NoPointInProgress;
    return m_cal->Override();
}

Refusal Runner::CancelPoint() {
    if (!m_cal) return Refusal::NotStarted;
    if (m_stage != Stage::Settling && m_stage != Stage::Checking) return Refusal::NoPointInProgress;
    // Apply and Restore use the Checking stage too. The point's own phase tells them apart, so
    // this call cannot cancel their check of the unit.
    if (m_cal->CurrentPoint().phase == PointPhase::Idle) return Refusal::NoPointInProgress;
    Drop();
    m_cal->CancelPoint();
    SetStage(Stage::Ready);
    Report r;
    r.event = Event::PointCancelled;
    Tell(r);
    return Refusal::None;
}

// ---- solve, decide -------------------------------------------------------------------------------

Refusal Runner::Solve() {
    if (!m_cal) return Refusal::NotStarted;
    if (Busy()) return Refusal::Busy;
    // A check-only session has no settings to solve for, so it goes straight to the verdict and
    // reports Decided instead of Solved.
    if (m_cal->session().setup.procedure == Procedure::CheckOnly) return Decide();
    Calibration trial = *m_cal;
    if (trial.session().state == SessionState::Interrupted) trial.Resume();
    if (const Refusal r = trial.Solve(); r != Refusal::None) return r;
    *m_cal = std::move(trial);
    Keep();
    SetStage(Stage::Ready);
    Report r;
    r.event = Event::Solved;
    Tell(r);
    return Refusal::None;
}

Refusal Runner::Decide() {
    if (!m_cal) return Refusal::NotStarted;
    if (Busy()) return Refusal::Busy;
    // Resume and Decide both run on the copy, so a refusal leaves an interrupted session
    // interrupted.
    Calibration trial = *m_cal;
    if (trial.session().state == SessionState::Interrupted) trial.Resume();
    if (const Refusal r = trial.Decide(m_clock.WallMs()); r != Refusal::None) return r;
    *m_cal = std::move(trial);
    Keep();
    SetStage(Stage::Ready);
    Report r;
    r.event = Event::Decided;
    Tell(r);
    return Refusal::None;
}

// ---- writes --------------------------------------------------------------------------------------

void Runner::CheckUnit(std::function<void()> then, std::function<void(ktr::Outcome)> failed,
                       std::function<void()> undo) {
    // With the unit already known, the continuation runs before this call returns; otherwise it
    // runs later, from the device's callback. Callers must have their stage set beforehand in both
    // cases.
    if (!m_unitUnchecked) {
        then();
        return;
    }
    m_device.Read(ktr::Quantity::HardwareId, [this, then, failed, undo, t = Hold()](const ReadEnd& end) {
        if (Stale(t)) return;
        if (end.outcome != ktr::Outcome::Good || end.readings.empty() || !end.readings.front().Good()) {
            failed(end.outcome == ktr::Outcome::Good ? ktr::Outcome::Mismatch : end.outcome);
            return;
        }
        const std::string found = ktr::NumberText(end.readings.front());
        if (found != m_cal->session().identity.hardwareId) {
            // The undo runs before the stage and the report, so listeners see the session already
            // put back. The unit stays unchecked, and the next attempt reads the id again.
            undo();
            SetStage(Stage::Ready);
            Report r;
            r.event = Event::OtherUnit;
            r.hardwareId = found;
            Tell(r);
            return;
        }
        m_unitUnchecked = false;
        then();
    });
}

void Runner::ReadSettings(std::function<void(const Settings&)> done,
                          std::function<void(ktr::Outcome)> failed) {
    if (m_unitUnchecked) {
        // CheckUnit clears the flag before it calls back, so this comes round once and then goes
        // on to the reads.
        CheckUnit([this, done, failed] { ReadSettings(done, failed); }, failed, [] {});
        return;
    }
    // Settings reach the continuation only when both registers were read for every channel; a
    // half-read set is treated as a failure.
    m_device.Read(ktr::Quantity::Offsets, [this, done, failed, t = Hold()](const ReadEnd& offsets) {
        if (Stale(t)) return;
        if (offsets.outcome != ktr::Outcome::Good || !EveryChannel(offsets)) {
            failed(offsets.outcome == ktr::Outcome::Good ? ktr::Outcome::Mismatch : offsets.outcome);
            return;
        }
        m_device.Read(ktr::Quantity::BValues, [this, done, failed, offsets, t](const ReadEnd& bs) {
            if (Stale(t)) return;
            if (bs.outcome != ktr::Outcome::Good || !EveryChannel(bs)) {
                failed(bs.outcome == ktr::Outcome::Good ? ktr::Outcome::Mismatch : bs.outcome);
                return;
            }
            Settings held{};
            for (std::size_t k = 0; k < kChannels; ++k) {
                held[k].offsetCenti = static_cast<int>(offsets.readings[k].raw);
                held[k].bKelvin = static_cast<int>(bs.readings[k].raw);
            }
            done(held);
        });
    });
}

void Runner::WriteEach(std::vector<RegisterWrite> writes, Settings held, WriteKind kind, std::size_t next,
                       std::vector<WriteTrace> done, std::function<void(std::vector<WriteTrace>)> finished) {
    // Each call handles one register and the answer starts the next, so writes do not overlap. An
    // empty list arrives here directly.
    if (next >= writes.size()) {
        finished(std::move(done));
        return;
    }
    const RegisterWrite w = writes[next];
    // Sent, and not yet answered: an interruption now keeps it as a write that may have gone in.
    WriteTrace sent;
    sent.kind = kind;
    sent.wallMs = m_clock.WallMs();
    sent.channel = w.channel;
    sent.bValue = w.quantity == ktr::Quantity::BValues;
    // The earlier value comes from the settings read before the first write, not from a fresh
    // read.
    sent.before = Held(held[static_cast<std::size_t>(w.channel - 1)], w);
    sent.value = w.value;
    m_writeUnderWay = sent;
    m_device.Write(
        w, [this, writes, held, kind, next, done, finished, w, t = Hold()](const WriteEnd& end) mutable {
            if (Stale(t)) return;
            // Cleared only for a current answer. In an interruption, Interrupt has already traced
            // the write and cleared this itself.
            m_writeUnderWay.reset();
            WriteTrace trace;
            trace.kind = kind;
            trace.wallMs = m_clock.WallMs();
            trace.channel = w.channel;
            trace.bValue = w.quantity == ktr::Quantity::BValues;
            trace.before = Held(held[static_cast<std::size_t>(w.channel - 1)], w);
            trace.value = w.value;
            // Good is answered and kept. NotKept is answered but not kept, and the next register
            // is still written. Any other outcome is unanswered and stops the sequence.
            trace.answered = end.outcome == ktr::Outcome::Good || end.outcome == ktr::Outcome::NotKept;
            trace.kept = end.outcome == ktr::Outcome::Good;
            // Traced before the outcome is acted on, so an unanswered write is in the session too.
            // It is missing from the report's written list, which holds answered writes only.
            m_cal->Traced(trace);
            if (!trace.answered) {
                WritesStopped(end.outcome, std::move(done), kind == WriteKind::Restore);
                return;
            }
            done.push_back(trace);
            WriteEach(std::move(writes), held, kind, next + 1, std::move(done), std::move(finished));
        });
}

// Serves a failed settings read before or after the writes as well as an unanswered write; in the
// first case done is empty.
void Runner::WritesStopped(ktr::Outcome outcome, std::vector<WriteTrace> done, bool restore) {
    m_writeUnderWay.reset();
    Drop();
    // A write without an answer may have gone in: whatever happened, the trace is in the session.
    if (outcome == ktr::Outcome::LineLost) m_cal->Interrupt(Interruption::LineLost);
    // The session is interrupted directly above, not through Runner::Interrupt, so a lost line is
    // stored and reported once, as WriteStopped.
    Keep();
    SetStage(Stage::Ready);
    Report r;
    r.event = Event::WriteStopped;
    r.outcome = outcome;
    r.written = std::move(done);
    r.restore = restore;
    Tell(r);
}

Refusal Runner::Apply() {
    if (!m_cal) return Refusal::NotStarted;
    if (Busy()) return Refusal::Busy;
    if (m_cal->session().setup.procedure == Procedure::CheckOnly) return Refusal::CheckOnly;
    // Planned on a resumed copy; the real session is resumed only once there is something to
    // write.
    Calibration trial = *m_cal;
    if (trial.session().state == SessionState::Interrupted) trial.Resume();
    std::vector<RegisterWrite> planned;
    if (const Refusal r = trial.PlanWrites(&planned); r != Refusal::None) {
        // Every channel within the adjustment limit (or unsolved): the unit stays as it was found.
        if (r == Refusal::NothingToWrite && trial.NothingToAdjust()) return Decide();
        return r;
    }
    ResumeIfInterrupted();
    SetStage(Stage::Checking);
    ReadSettings(
        [this, planned](const Settings& held) {
            const Session& s = m_cal->session();
            Report changed;
            // The plan belongs to a unit still at its as-found settings, so a chosen channel that
            // differs ends the apply before any write. This also stops a repeated Apply after an
            // earlier one changed some registers.
            for (int k = 0; k < kChannels; ++k)
                if (s.setup.channels[k] && held[k] != s.asFound[k]) changed.channels.push_back(k + 1);
            if (!changed.channels.empty()) {
                changed.event = Event::UnitChanged;
                SetStage(Stage::Ready);
                Tell(changed);
                return;
            }
            SetStage(Stage::Writing);
            // Only differing registers are written, but the read-back follows even when none do.
            WriteEach(Differing(planned, held), held, WriteKind::Apply, 0, {},
                      [this](std::vector<WriteTrace> done) {
                          ReadSettings(
                              [this, done](const Settings& back) {
                                  // The session is given what the unit now holds, not what was
                                  // planned.
                                  m_cal->Applied(back);
                                  Keep();
                                  SetStage(Stage::Ready);
                                  Report r;
                                  r.event = Event::Applied;
                                  r.written = done;
                                  r.held = back;
                                  const Session& s = m_cal->session();
                                  for (int k = 0; k < kChannels; ++k)
                                      if (s.proposal && (*s.proposal)[k].fault == ChannelFault::NotWritten)
                                          r.channels.push_back(k + 1);
                                  Tell(r);
                              },
                              [this, done](ktr::Outcome o) { WritesStopped(o, done, false); });
                      });
        },
        [this](ktr::Outcome o) { WritesStopped(o, {}, false); });
    // None means only that the check has been started; how the apply ended comes in a report.
    return Refusal::None;
}

Refusal Runner::Restore() {
    if (!m_cal) return Refusal::NotStarted;
    // Stages are named here instead of asking Busy(), because a point that is settling does not
    // block a restore: it is cancelled below.
    if (m_stage == Stage::Starting || m_stage == Stage::Checking || m_stage == Stage::Writing)
        return Refusal::Busy;
    if (m_stage == Stage::Settling) {
        Drop();
        m_cal->CancelPoint();
    }
    std::vector<RegisterWrite> planned;
    if (const Refusal r = m_cal->PlanRestore(&planned); r != Refusal::None) return r;
    // Noted before any write, so the report tells the state the restore began from.
    const bool wasFinished = m_cal->session().state == SessionState::Finished;
    SetStage(Stage::Checking);
    ReadSettings(
        [this, planned, wasFinished](const Settings& held) {
            // Unlike Apply, there is no comparison with the as-found settings first, so a restore
            // can follow an apply that stopped halfway.
            SetStage(Stage::Writing);
            WriteEach(Differing(planned, held), held, WriteKind::Restore, 0, {},
                      [this, wasFinished](std::vector<WriteTrace> done) {
                          ReadSettings(
                              [this, wasFinished, done](const Settings& back) {
                                  m_cal->Restored(back);
                                  Keep();
                                  SetStage(Stage::Ready);
                                  Report r;
                                  r.event = Event::Restored;
                                  r.written = done;
                                  r.held = back;
                                  r.wasFinished = wasFinished;
                                  // All channels are compared here, not just the chosen ones;
                                  // those still different from as found are listed from 1.
                                  for (int k = 0; k < kChannels; ++k)
                                      if (back[k] != m_cal->session().asFound[k]) r.channels.push_back(k + 1);
                                  Tell(r);
                              },
                              [this, done](ktr::Outcome o) { WritesStopped(o, done, true); });
                      });
        },
        [this](ktr::Outcome o) { WritesStopped(o, {}, true); });
    return Refusal::None;
}

// ---- interruption --------------------------------------------------------------------------------

Refusal Runner::Interrupt(Interruption why) {
    if (!m_cal) {
        // A start cut short has no session to keep: it returns to Idle without a report, and the
        // caller still gets NotStarted.
        if (m_stage == Stage::Starting) {
            Drop();
            m_starting = Session();
            SetStage(Stage::Idle);
        }
        return Refusal::NotStarted;
    }
    if (m_awaiting) {
        // The point waiting for a word is not kept.
        m_awaiting = false;
        if (m_beforePoint) m_cal = std::move(m_beforePoint);
        m_beforePoint.reset();
    }
    const bool busy = Busy();
    // A write sent and not yet answered may have gone in: it is in the session, unanswered.
    if (m_writeUnderWay) m_cal->Traced(*m_writeUnderWay);
    m_writeUnderWay.reset();
    const Refusal r = m_cal->Interrupt(why);
    if (busy) Drop();
    m_last.reset();
    if (r != Refusal::None) {
        // Even when the session refuses the interruption, the work under way has been dropped, so
        // the stage must not stay on it.
        if (busy) SetStage(Stage::Ready);
        return r;
    }
    Keep();
    SetStage(Stage::Ready);
    Report report;
    report.event = Event::Interrupted;
    report.why = why;
    Tell(report);
    return Refusal::None;
}

// With nothing under way a lost line leaves the session as it is.
void Runner::LineLost() {
    if (Busy()) Interrupt(Interruption::LineLost);
}

}  // namespace cal

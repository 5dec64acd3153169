// An unattended run of a rack: one temperature source, one reference, every unit on the line
// calibrated at the same points together. A step machine with no I/O on the caller's clock: Next(now)
// says what to do (set the source, poll, wait, write a unit, park), the caller does it and reports
// back; each unit's session is a cal::Calibration the run feeds and the caller keeps.
//
// Each point in order: the source is set; polls follow every pollSeconds until the source is within
// its band, the reference is stable over the window and near the set point, and every chosen channel
// of every unit is stable; then the next `samples` polls are the point for all units together, the
// reference averaged over the same polls with its scatter kept. After the last point each unit is
// solved and applied through the one calibration driver (cal::Runner: the check before apply, only the
// registers that differ, each read back, every write traced in the session), measured as left at all
// points or the last, and decided. The source is parked at the end, on a fault and on Stop(). A unit
// that stops answering is dropped with its reason (its session kept as interrupted) and the others go
// on; the line itself going (a poll or an apply that ends LineLost) is no unit's fault: the run ends
// there, every session kept as interrupted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "calibration/procedure.h"
#include "calibration/runner.h"
#include "calibration/stability.h"
#include "instruments/dialogue.h"
#include "modbus/exchange_core.h"

namespace cal {

struct RackPlan {
    std::vector<int> stations;    // the units, by station address
    std::vector<double> pointsC;  // in the order measured
    Setup setup;  // channels, procedure, tolerance, uncertainty, samples, window, as left at all points
                  // or the last, the adjustment limit
    double settleTimeoutSeconds = 1800;  // for the source and the reference, and then the units
    double sourceBandC = 0.2;            // the source's own reading held this near its set point over a
                                         // window: settled
    double referenceNearC = 0.5;         // the reference's mean this near the set point
    double parkC = 25.0;
    double pollSeconds = 1.0;
    // For the time left: the source's slew and time constant, the units' lag.
    double slewCPerMinute = 10.0;
    double sourceTauSeconds = 20.0;
    double unitLagSeconds = 20.0;
};

enum class RackRefusal {
    None,
    NoStations,
    StationOutOfRange,  // 1..247
    StationTwice,
    NoPoints,
    PointsTooFew,  // fewer points than the procedure needs
    BadPoint,      // no number
    BadTimeout,
    BadBand,
    BadPark,
    BadPoll,
    Setup,  // the setup's own refusal (setupRefusal)
};
const char* RackRefusalKey(RackRefusal refusal);
RackRefusal CheckPlan(const RackPlan& plan, Refusal* setupRefusal = nullptr);

// Why a run ended early.
enum class RackFault {
    None,
    Source,            // the source failed (instrument: its fault)
    Reference,         // the reference failed (instrument)
    UnitsNeverStable,  // source and reference settled, a unit's channels did not within the time-out
    NoUnitsLeft,       // every unit was dropped
    LineLost,          // the units' line went (their port, unplugged): no unit is dropped, every session is
                       // kept as interrupted, and a resume goes on once it is back
    Stopped,           // Stop(): a signal, the technician
};
const char* RackFaultKey(RackFault fault);

// What one poll read: the source's temperature, the reference, and each live unit's sample.
struct UnitReading {
    int station = 0;
    ktr::Outcome outcome = ktr::Outcome::Good;  // not Good: no sample, the unit is dropped
    Sample sample;
};
struct RackPoll {
    double seconds = 0;
    std::int64_t wallMs = 0;
    ins::Answer source;     // its ReadTemperature
    ins::Answer reference;  // the reference's reading (a readout's, or the source's reference input)
    // The source's own word on its stability, when its profile has the query: the source has settled
    // only once it says so as well as holding its band.
    std::optional<ins::Answer> sourceStability;
    std::vector<UnitReading> units;
};

struct RackStep {
    enum class Kind {
        SetSource,  // set the source to valueC, then SourceSet()
        Poll,       // read the source, the reference and every unit of Polling(), then Polled()
        Wait,       // nothing until untilSeconds
        Write,      // apply station's session through cal::Runner (Take, Apply), then Applied()
        Park,       // set the source to valueC (the park), then Parked()
        Done,
    } kind = Kind::Done;
    double valueC = 0;
    double untilSeconds = 0;
    int station = 0;
    std::vector<RegisterWrite> writes;  // Write: what the proposal plans, for a view; the runner writes
                                        // those the unit does not already hold
};

// What a view is told, as it happens.
struct RackEvent {
    enum class Kind {
        PointBegun,  // point (0-based index into the plan), phase
        SourceReached,
        ReferenceStable,
        UnitsStable,
        PointTaken,   // every live unit's session holds the point: save them
        UnitDropped,  // station, outcome or refusal
        UnitDecided,  // station: its session is finished: save it
        Failed,       // fault, instrument fault
        Parked,
    } kind = Kind::PointBegun;
    int point = 0;
    Phase phase = Phase::AsFound;
    int station = 0;
    ktr::Outcome outcome = ktr::Outcome::Good;
    Refusal refusal = Refusal::None;
    RackFault fault = RackFault::None;
    ins::Fault instrument = ins::Fault::None;
    double referenceC = 0;          // PointTaken: the reference's mean over the point's samples
    double referenceScatterC = 0;   // its standard deviation
    std::optional<Report> apply{};  // UnitDropped in its apply: the runner's report that ended it
};

class RackRun {
  public:
    struct Unit {
        int station = 0;
        Calibration session;
        bool dropped = false;
        ktr::Outcome droppedBy = ktr::Outcome::Good;
        Refusal refusedBy = Refusal::None;
        bool writtenInPart = false;  // its apply stopped after some register went in
    };

    // A run of these units' sessions (started, or stored and resumed: the first unfinished point is
    // worked out from what they hold). Every station of the plan needs its session.
    RackRun(RackPlan plan, std::vector<Unit> units);

    std::function<void(const RackEvent&)> onEvent;

    RackStep Next(double now);
    void SourceSet(double now, ins::Fault fault);
    void Polled(const RackPoll& poll);
    // The unit's apply has ended: after is its session as the runner left it (its writes traced), end
    // the report the apply ended in (Applied, or why not). A unit not applied is dropped, unless the
    // line went or the run was stopped (meanwhile too): the run then ends, its session kept as it is.
    void Applied(int station, const Session& after, const Report& end);
    void Parked(ins::Fault fault);
    // Ends the run as soon as it can: the source is parked next, the sessions keep what they hold.
    void Stop();

    bool Finished() const { return m_stage == Stage::Done; }
    RackFault Fault() const { return m_fault; }
    ins::Fault InstrumentFault() const { return m_instrumentFault; }
    const std::vector<Unit>& Units() const { return m_units; }
    std::vector<int> Polling() const;  // the live units' stations
    int PointIndex() const { return m_point; }
    Phase CurrentPhase() const { return m_phase; }
    // The reference's mean and scatter over each point's samples, as taken here.
    const std::vector<std::pair<double, double>>& ReferenceAtPoints() const { return m_referenceAtPoints; }
    // Time left, estimated from the source's slew and time constant, the units' lag and the samples.
    double SecondsLeft(double now) const;
    // How a unit's channels stand at the point under way (nullptr for a station not in the run), and
    // the reference as one channel (CH1), for a view that shows them settling.
    const StabilityTracker* Stability(int station) const;
    const StabilityTracker& ReferenceStability() const { return m_reference; }

  private:
    enum class Stage {
        SetSource,
        AwaitSet,
        Settling,
        Sampling,
        Solving,
        Writing,
        Deciding,
        Parking,
        AwaitPark,
        Done
    };
    void BeginPoint(double now);
    void TakePoint();
    void AfterPoints();
    void DecideAsLeft();
    void NextUnitToWrite();
    void Finish();
    void LoseLine();
    void Fail(RackFault fault, ins::Fault instrument);
    void Drop(Unit& unit, ktr::Outcome outcome, Refusal refusal, const Report* apply = nullptr);
    void Tell(RackEvent event);
    std::vector<int> AsLeftPoints() const;
    bool Live() const;
    double PointSeconds(double fromC, double toC) const;

    RackPlan m_plan;
    std::vector<Unit> m_units;
    Stage m_stage = Stage::SetSource;
    Phase m_phase = Phase::AsFound;
    int m_point = 0;            // index into the plan's points (as found) or the as-left list
    std::vector<int> m_asLeft;  // the plan's points measured as left
    double m_pointStart = 0;
    double m_nextPoll = 0;
    bool m_reached = false;               // the source has held its band over a window
    std::optional<double> m_inBandSince;  // seconds
    bool m_referenceStable = false;
    StabilityTracker m_reference;
    std::vector<StabilityTracker> m_trackers;    // per unit
    std::vector<std::vector<Sample>> m_samples;  // per unit, the point's samples
    std::vector<double> m_referenceSamples;
    std::vector<std::pair<double, double>> m_referenceAtPoints;
    std::size_t m_writing = 0;  // the unit written next
    bool m_writeSent = false;
    RackFault m_fault = RackFault::None;
    ins::Fault m_instrumentFault = ins::Fault::None;
    double m_lastSetC = 25.0;
};

}  // namespace cal

// The calibration procedure as a state machine: start (identity and as-found registers in), points
// (samples in, stability out, a point taken when every chosen channel is stable or on the
// technician's word), solve, the registers to write, the read-back, the as-left point, the decisions,
// restoring the as-found registers, interruption and resumption. No I/O: the window and the command
// line poll the device, carry out the writes it lists and report what they read back. A step out of
// order is refused with its reason and changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "calibration/stability.h"
#include "transmitter/quantity.h"

namespace cal {

// Why a step was refused. Views map each to a text of their own; RefusalKey gives a stable name.
enum class Refusal {
    None,
    NoChannelChosen,    // the setup chooses no channel
    BadSamples,         // readings per point below 1
    BadWindow,          // stability window not a positive number of seconds
    BadTolerance,       // tolerance not a positive number
    BadUncertainty,     // uncertainty negative or no number
    BadReference,       // the reference temperature is no number, or below absolute zero
    PointInProgress,    // a point is settling or being averaged: take it or cancel it first
    NoPointInProgress,  // override or cancel with no point begun
    NotSettling,        // override once the point is already being averaged
    CheckOnly,          // a check-only session writes nothing
    NoAsFoundPoint,     // solve or decide before any as-found point
    NotSolved,          // write before solve
    NothingToWrite,     // no channel has a solution
    AlreadyApplied,     // the proposal was written: as-found points and a new solve would mix registers
    NoAsLeftPoint,      // decide after the write before the as-left point
    NotRestored,        // the read-back after restoring differs from the as-found registers
    Finished,           // the session is decided or restored: nothing more to do
    Interrupted,        // resume the session first
    NotInterrupted,     // resume a session that was not interrupted
};
const char* RefusalKey(Refusal refusal);  // "check-only", "not-solved", ...

enum class Interruption {
    ByTechnician,
    UnitStoppedAnswering,
    Closed,  // the window or the program ended before the session did
};

enum class PointPhase { Idle, Settling, Averaging };
enum class SampleResult { Ignored, Settling, Averaging, PointTaken };

// One register to write: CH1..CH8, the offset (0.01 degC) or the B value (kelvin).
struct RegisterWrite {
    int channel = 1;
    ktr::Quantity quantity = ktr::Quantity::Offsets;
    std::uint16_t address = 0;
    int value = 0;
};

// What a view shows while a point is measured.
struct PointView {
    PointPhase phase = PointPhase::Idle;
    Phase kind = Phase::AsFound;
    double referenceC = 0.0;
    int number = 0;           // 1-based, over all points of the session
    double sinceSeconds = 0;  // since the point's first sample
    std::array<ChannelStability, kChannels> channels{};
    int averaged = 0;  // readings in the average so far
    int needed = 0;    // readings the average takes
    bool overridden = false;
};

struct Counts {
    int chosen = 0;
    int asFoundPoints = 0;
    int asLeftPoints = 0;
    int solved = 0;  // channels with a solution to write
    int failed = 0;  // chosen channels the proposal failed
};

class Calibration {
  public:
    static Refusal CheckSetup(const Setup& setup);
    // A new session with the unit's identity and the registers read at its start.
    static std::optional<Calibration> Start(std::string id, const Identity& identity, const Setup& setup,
                                            const Settings& asFound, std::int64_t startedMs,
                                            Refusal* refusal = nullptr);
    // Carries on with a stored session (no point in progress).
    explicit Calibration(Session session);

    const Session& session() const { return m_session; }

    // Readings per point and the stability window, for the points to come.
    Refusal SetSampling(int samples, double windowSeconds);

    // An as-found point, or the as-left point once the proposal is written. A new as-found point after
    // a solve drops the proposal.
    Refusal BeginPoint(double referenceC);
    // Samples come in time order; the one that makes every chosen channel stable starts the average
    // with the next, and the last of the average takes the point.
    SampleResult AddSample(const Sample& sample);
    // The technician's word: average from now, recorded in the point and in a note.
    Refusal Override();
    Refusal CancelPoint();
    PointView CurrentPoint() const;
    // The reference of the latest point taken (the as-left point's default); NaN before any.
    double CurrentReferenceC() const;

    Refusal Solve();
    // Offset then B value of every channel with a solution, in channel order.
    Refusal PlanWrites(std::vector<RegisterWrite>* writes) const;
    // What the device holds after the writes (all eight channels, as read back). A planned channel
    // that did not read back as proposed is failed NotWritten.
    Refusal Applied(const Settings& readBack);

    // Per chosen channel, the largest error of the phase's points, decided with the session's
    // tolerance and uncertainty. A session that wrote nothing leaves the unit as found.
    Refusal Decide(std::int64_t finishedMs);
    // The largest error (device minus reference) over the phase's points; NaN when a point has none.
    double WorstErrorC(Phase phase, int channel) const;

    // Every channel's as-found offset and B value, at any time but during a point.
    Refusal PlanRestore(std::vector<RegisterWrite>* writes) const;
    Refusal Restored(const Settings& readBack);

    Refusal Interrupt(Interruption why);
    Refusal Resume();

    Counts Count() const;

  private:
    Calibration() = default;
    Refusal Usable() const;  // Finished, Interrupted or PointInProgress when a step cannot go on
    void TakePoint();
    void Note(std::string text);

    Session m_session;
    PointPhase m_phase = PointPhase::Idle;
    Point m_pending;
    StabilityTracker m_tracker{30.0};
    double m_firstSeconds = 0.0, m_lastSeconds = 0.0;
    bool m_anySample = false;
};

}  // namespace cal

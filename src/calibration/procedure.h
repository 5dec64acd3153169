// The calibration procedure as a state machine: start (identity and as-found registers in), points
// (samples in, stability out, a point taken when every chosen channel is stable or on the
// technician's word), solve, the registers to write, the read-back, the as-left point, the decisions,
// restoring the as-found registers, interruption and resumption. No I/O: the window and the command
// line poll the device, carry out the writes it lists and report what they read back. A step out of
// order is refused with its reason and changes nothing.
#pragma once

#include <array>
#include <cstddef>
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
    BadCoverageFactor,  // the reference's k not a number from kMinCoverageFactor to kMaxCoverageFactor
    BadDrift,           // the reference's drift negative or no number
    BadUniformity,      // the medium's uniformity negative or no number
    BadCustomer,        // the customer's name longer than kMaxReasonChars, or holding a control character
    BadAmbient,         // the room's temperature outside kMinAmbientC..kMaxAmbientC
    BadHumidity,        // the room's humidity outside 0..100 %
    BadInterval,        // the calibration interval not a whole number of days from 1 to kMaxIntervalDays
    BadAdjustLimit,     // the adjustment limit given, but not a number from 0 to the tolerance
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
    AsLeftNotAtPoint,   // as left at every point: this reference is near no as-found point still to measure
    AsLeftIncomplete,   // as left at every point: decide before each as-found point is measured as left
    NotRestored,        // the read-back after restoring differs from the as-found registers
    Finished,           // the session is decided or restored: nothing more to do
    Signed,             // the session is signed off: kept as it is, not even restored
    Interrupted,        // resume the session first
    NotInterrupted,     // resume a session that was not interrupted
    // What a setup or a stored session may hold (see the limits below).
    NoReferenceId,   // the reference instrument is not named
    BadReferenceId,  // its name is longer than kMaxNameChars, or holds a control character
    NoTechnician,    // the technician is not named
    BadTechnician,   // the name is longer than kMaxNameChars, or holds a control character
    BadSessionId,    // the session's ID is empty, longer than kMaxNameChars, or holds a control character
    BadHardwareId,   // the unit's hardware ID is longer than kMaxNameChars, or holds a control character
    BadNote,         // a note longer than kMaxNoteChars
    UncertaintyNotBelowTolerance,  // nothing could ever pass: every channel would be indeterminate or fail
    BadAsFound,                    // an as-found offset or B value no register holds
    BadPoint,                      // a stored point without a reference, or below absolute zero
    // Points.
    PointsTooClose,  // an as-found point less than kMinPointSpacingC from another one
    NoSuchPoint,     // retake or delete a point the session does not have as found
    NoReason,        // retake or delete without a reason
    BadReason,       // a reason longer than kMaxReasonChars, or holding a control character
    // Apply and decide.
    NotApplied,          // decide a session that writes, before anything was written and measured as left
    ProposalUnchosen,    // the proposal writes a channel the setup does not choose
    ProposalOutOfRange,  // the proposal holds an offset or B value no register takes
    ProposalNotSolved,   // the proposal is not what the points and the setup give
    // The driver's own (cal::Runner):
    ReferenceOutOfRange,  // the reference lies outside the unit's measuring range
    NotStarted,           // a step before the session started
    Busy,                 // a step while another is under way
};
const char* RefusalKey(Refusal refusal);  // "check-only", "not-solved", ...

// What a setup and a stored session may hold. Names and IDs count characters (code points), not bytes.
inline constexpr std::size_t kMaxNameChars = 64;     // a reference's or technician's name, an ID
inline constexpr std::size_t kMaxReasonChars = 200;  // why a point was retaken or deleted
inline constexpr std::size_t kMaxNoteChars = 2000;   // one note of the session
inline constexpr double kMinToleranceC = 0.001;
inline constexpr double kMaxToleranceC = 10.0;
inline constexpr int kMaxSamples = 10000;
inline constexpr double kMinCoverageFactor = 1.0;
inline constexpr double kMaxCoverageFactor = 10.0;
inline constexpr double kMinAmbientC = -40.0;
inline constexpr double kMaxAmbientC = 80.0;
inline constexpr int kMaxIntervalDays = 3650;  // ten years
inline constexpr double kMinWindowSeconds = 0.1;
inline constexpr double kMaxWindowSeconds = 3600.0;
// As left at every point, an as-left point stands for the as-found point nearest it that has none yet,
// within this: a bath set again to the same temperature reads within a few tenths of it, and a rack's
// reference is taken within half a degree of the set point both times.
inline constexpr double kAsLeftNearC = 2.0;
// A point whose reference is further than this from the mean of the chosen channels is most likely a
// reference typed wrong (150 for a 50 degC bath); an uncalibrated channel is rarely more than a few
// tenths off, and an offset register holds at most 10 degC.
inline constexpr double kPlausibleLimitC = 5.0;

// The one check of a setup, for a new session and every stored one: a chosen channel, readings per
// point and a stability window within their limits, a tolerance within its limits with an uncertainty
// below it, and the reference and technician named.
Refusal CheckSetup(const Setup& setup);
// The setup, and the rest of a stored session's values that a step relies on: its texts within their
// lengths, its as-found registers, and its points' references.
Refusal CheckSession(const Session& session);

// Whether what a proposal would write follows the solver's rules: chosen channels only, values the
// registers take, and exactly what the points and the setup give. The channel (1-based) is 0 when the
// refusal is not one channel's.
struct ProposalCheck {
    Refusal refusal = Refusal::None;
    int channel = 0;
};
ProposalCheck CheckProposal(const Session& session);

// The reference against the mean of the chosen channels' good readings of a point.
struct Plausibility {
    bool plausible = true;  // also when no chosen channel has a good reading to compare with
    int channels = 0;       // chosen channels with a good reading
    double meanC = 0.0;
    double differenceC = 0.0;  // reference minus mean
};
Plausibility CheckPlausible(const Point& point, const std::array<bool, kChannels>& chosen,
                            double limitC = kPlausibleLimitC);

// The as-found points (indices into session.points, in the order taken) still to be measured as left:
// as left at every point, each as-found point without an as-left point that stands for it; as left
// once, the last as-found point until any as-left point is taken.
std::vector<int> AsLeftStillToMeasure(const Session& session);

// Characters (UTF-8 code points) of a text; invalid UTF-8 counts each stray byte as one.
std::size_t CharacterCount(const std::string& text);

enum class Interruption {
    ByTechnician,
    UnitStoppedAnswering,
    Closed,    // the window or the program ended before the session did
    LineLost,  // the port went while a step was under way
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
    int kept = 0;    // chosen channels within the adjustment limit, left as found
};

class Calibration {
  public:
    static Refusal CheckSetup(const Setup& setup) { return cal::CheckSetup(setup); }
    // A new session with the unit's identity and the registers read at its start; refused as
    // CheckSession refuses it.
    static std::optional<Calibration> Start(std::string id, const Identity& identity, const Setup& setup,
                                            const Settings& asFound, std::int64_t startedMs,
                                            Refusal* refusal = nullptr);
    // A stored session that CheckSession passes, to carry on with.
    static std::optional<Calibration> Load(Session session, Refusal* refusal = nullptr);
    // Carries on with a stored session (no point in progress), unchecked: see Load.
    explicit Calibration(Session session);

    const Session& session() const { return m_session; }

    // Readings per point and the stability window, for the points to come.
    Refusal SetSampling(int samples, double windowSeconds);

    // An as-found point, or an as-left point once the proposal is written. A new as-found point after
    // a solve drops the proposal; it must lie kMinPointSpacingC or more from every other as-found point.
    // As left at every point, the reference must stand for an as-found point still to measure
    // (AsLeftStillToMeasure, kAsLeftNearC).
    Refusal BeginPoint(double referenceC);
    // An as-found point measured again (at this reference, which may differ): once taken it replaces
    // point `number` (1-based), which is kept in the session's removed points with the reason and
    // noted. Cancelled, it changes nothing.
    Refusal BeginRetake(int number, double referenceC, const std::string& reason, std::int64_t wallMs);
    // Takes as-found point `number` (1-based) out of the session, kept in its removed points with the
    // reason and noted; the proposal is dropped.
    Refusal DeletePoint(int number, const std::string& reason, std::int64_t wallMs);
    // The technician keeps the point taken last (a retake's is in the place of the one it replaced;
    // after a load, the session's last point) although CheckPlausible finds it implausible: noted.
    Refusal KeepImplausible();
    // CheckPlausible of the point taken last (plausible when there is none).
    Plausibility LatestPlausibility() const;
    // The point taken last, 1-based; 0 when there is none.
    int LatestPoint() const;
    // Samples come in time order; the one that makes every chosen channel stable starts the average
    // with the next, and the last of the average takes the point.
    SampleResult AddSample(const Sample& sample);
    // A point whose stability was judged over every unit and its reference at once (an unattended
    // rack run): begun at the reference averaged over the same samples, and taken with the last of
    // them the setup averages, the reference's scatter over them kept in the point for its uncertainty.
    // Refused as BeginPoint is, and BadSamples when fewer samples come.
    Refusal TakeJudgedPoint(double referenceC, const std::vector<Sample>& samples,
                            double referenceStddevC = std::numeric_limits<double>::quiet_NaN());
    // The technician's word: average from now, recorded in the point and in a note.
    Refusal Override();
    Refusal CancelPoint();
    PointView CurrentPoint() const;
    // The reference of the latest point taken (the as-left point's default); NaN before any.
    double CurrentReferenceC() const;

    Refusal Solve();
    // Offset then B value of every channel with a solution, in channel order; refused when there is
    // none, or when CheckProposal refuses the proposal.
    Refusal PlanWrites(std::vector<RegisterWrite>* writes) const;
    // Whether apply may go now: PlanWrites's refusal, without the plan.
    Refusal CanApply() const;
    // What the device holds after the writes (all eight channels, as read back). A planned channel
    // that did not read back as proposed is failed NotWritten.
    Refusal Applied(const Settings& readBack);

    // Per chosen channel, the phase's points decided under the session's rule (PhaseDecision). A
    // check-only session is decided as found; any other only once written and measured as left (at
    // every as-found point's temperature when the setup asks so), or when NothingToAdjust. A channel
    // within the adjustment limit is decided as left as it was as found.
    Refusal Decide(std::int64_t finishedMs);
    // Solved, nothing to write, and a chosen channel within the adjustment limit: the unit is left as
    // found, and the session is decided without a write or an as-left point.
    bool NothingToAdjust() const;
    // Written, and every as-left point the setup asks for taken: the session may be decided.
    bool AsLeftComplete() const;
    // The largest error (device minus reference) over the phase's points; NaN when a point has none.
    double WorstErrorC(Phase phase, int channel) const;
    // The phase's points of one channel (index 0..7) under the setup's rule, each error with the U of
    // its point's budget (DecideEach): a fail at one point fails it even when another has no reading.
    Decision PhaseDecision(Phase phase, int channel) const;

    // Every channel's as-found offset and B value, at any time but during a point.
    Refusal PlanRestore(std::vector<RegisterWrite>* writes) const;
    Refusal Restored(const Settings& readBack);

    Refusal Interrupt(Interruption why);
    Refusal Resume();

    // A register written to the unit, kept in the session as it went.
    void Traced(const WriteTrace& write);

    Counts Count() const;

  private:
    Calibration() = default;
    Refusal Usable() const;  // Finished, Interrupted or PointInProgress when a step cannot go on
    // Whether an as-found point at this reference may be measured (in place of point `replaces`).
    Refusal MayMeasureAsFound(double referenceC, int replaces) const;
    void StartPending(double referenceC);
    void Remove(int number, bool retaken, const std::string& reason, std::int64_t wallMs);
    void TakePoint();
    void Note(std::string text);

    Session m_session;
    PointPhase m_phase = PointPhase::Idle;
    Point m_pending;
    int m_replaces = 0;  // the point (1-based) a retake replaces; 0 for a new point
    int m_latest = 0;    // the point (1-based) taken last here; 0: the session's last
    std::string m_retakeReason;
    std::int64_t m_retakeMs = 0;
    StabilityTracker m_tracker{30.0};
    double m_firstSeconds = 0.0, m_lastSeconds = 0.0;
    bool m_anySample = false;
};

}  // namespace cal

// The calibration procedure's data and its decisions: what was found, what is proposed and written,
// what was left, and whether each channel passed. Pure C++ (no Qt, no port): the window and the command
// line feed it readings and carry out the writes it asks for; the records layer stores it.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace cal {

inline constexpr int kChannels = 8;

enum class Procedure {
    CheckOnly,  // measure and decide, write nothing
    Offset,     // one point: offsets only
    TwoPoint,   // two points: B values and offsets
    Multi,      // three or more points: B values and offsets by least squares
};

// "check", "offset", "two-point", "multi": the command line's and the stored records' names.
const char* ProcedureName(Procedure procedure);
std::optional<Procedure> ParseProcedure(const std::string& name);

// One channel's calibration registers, as the device holds them.
struct ChannelSettings {
    int offsetCenti = 0;  // offset in 0.01 degC, -1000..+1000
    int bKelvin = 3950;   // B value in whole kelvin

    bool operator==(const ChannelSettings& other) const {
        return offsetCenti == other.offsetCenti && bKelvin == other.bKelvin;
    }
    bool operator!=(const ChannelSettings& other) const { return !(*this == other); }
};
using Settings = std::array<ChannelSettings, kChannels>;

// The unit calibrated, as read at the start.
struct Identity {
    std::string hardwareId;  // as the window shows it (decimal text)
    int station = 1;
    int baud = 9600;
    int parityCode = 0;  // the device's list codes
    int stopBitsCode = 0;
};

// How a measured error is decided against the tolerance T and the result's expanded uncertainty U.
enum class DecisionRule {
    Simple,     // pass within T, fail beyond it
    GuardBand,  // pass within T - U, fail beyond T + U, indeterminate between (guard band w = U)
    NonBinary,  // pass within T - U, conditional pass within T, conditional fail within T + U, fail beyond
};
// "simple", "guard-band", "non-binary": the command line's and the stored records' names.
const char* DecisionRuleName(DecisionRule rule);
std::optional<DecisionRule> ParseDecisionRule(const std::string& name);

// Where a session that writes is measured as left: at every as-found point's temperature, or once (at
// the last point, or wherever the technician takes it).
enum class AsLeftAt { All, Last };
// "all", "last": the command line's and the stored records' names.
const char* AsLeftAtName(AsLeftAt at);
std::optional<AsLeftAt> ParseAsLeftAt(const std::string& name);

struct Setup {
    std::array<bool, kChannels> channels{};  // chosen channels, CH1 at index 0
    Procedure procedure = Procedure::CheckOnly;
    double toleranceC = 0.05;  // +- degC
    AsLeftAt asLeft = AsLeftAt::Last;
    // +- degC, 0..toleranceC: a chosen channel whose as-found errors are all within it keeps its
    // registers and is decided as found; NaN: every chosen channel with a solution is adjusted.
    double adjustLimitC = std::numeric_limits<double>::quiet_NaN();
    std::string referenceId;       // the reference instrument's name or ID
    double uncertaintyC = 0.0;     // its expanded uncertainty, degC
    double referenceK = 2.0;       // the coverage factor its uncertainty is stated with
    double referenceDriftC = 0.0;  // its drift since its calibration, +- degC; 0 when not given
    double uniformityC = 0.0;      // the medium's uniformity, +- degC
    DecisionRule decisionRule = DecisionRule::GuardBand;
    std::string customer;  // whose unit it is; empty when not given
    // The reference as the lab's register held it at the start; not registered: none of these.
    bool referenceRegistered = false;
    std::string referenceDue;          // its calibration's due date, "yyyy-MM-dd"
    std::string referenceCertificate;  // its own calibration certificate
    bool referenceOverdue = false;     // used past its due date on the technician's word
    // The room the calibration was made in; NaN when not recorded.
    double ambientC = std::numeric_limits<double>::quiet_NaN();
    double humidityPercent = std::numeric_limits<double>::quiet_NaN();
    std::string technician;
    int samples = 10;             // readings averaged per point
    double windowSeconds = 30.0;  // sliding window the stability is judged over
    int intervalDays = 365;       // the unit is due again this many days after the calibration
};

// What stops a channel from being measured, solved or written. Views map each to a text of their own.
enum class ChannelFault {
    None,
    NotChosen,
    ErrorMarker,        // the temperature register held the error marker
    OpenChannel,        // resistance at the top of its range: no thermistor
    NoReading,          // no good reading in the average
    TooFewPoints,       // the procedure needs more points than were taken
    NoSolution,         // no B value and offset bring the device to the reference (B would not exist)
    BOutOfRange,        // the solved B value does not fit its register
    OffsetOutOfRange,   // the solved offset lies outside -10.00..+10.00
    NotWritten,         // the write did not read back
    WithinAdjustLimit,  // as found within the setup's adjustment limit: not adjusted, decided as found
};

// One reading of one channel as polled: fine temperature (0.01 degC) and resistance (ohm).
struct ChannelSample {
    double temperatureC = 0.0;
    double resistanceOhm = 0.0;
    ChannelFault fault = ChannelFault::None;  // ErrorMarker, OpenChannel or NoReading when not good
};
struct Sample {
    double seconds = 0.0;     // monotonic time of the reading
    std::int64_t wallMs = 0;  // wall-clock time, ms since the epoch, for the records
    std::array<ChannelSample, kChannels> channels{};
};

// One channel's averaged measurement at one point.
struct ChannelPoint {
    double meanC = 0.0;
    double stddevC = 0.0;
    double meanOhm = 0.0;
    int count = 0;
    ChannelFault fault = ChannelFault::None;
};

enum class Phase { AsFound, AsLeft };

struct Point {
    Phase phase = Phase::AsFound;
    double referenceC = 0.0;
    // The scatter (standard deviation) of the reference's own readings over the point's samples, when a
    // readout gave them; NaN for a reference typed in, whose medium's scatter the channels stand for.
    double referenceStddevC = std::numeric_limits<double>::quiet_NaN();
    bool overridden = false;   // taken on the technician's word before every channel was stable
    std::int64_t takenMs = 0;  // wall-clock time, ms since the epoch
    Settings settings{};       // the registers the device held while this point was measured
    std::array<ChannelPoint, kChannels> channels{};
    std::vector<Sample> samples;  // the readings averaged into channels, in the order taken
};

// Per channel: the device's nominal resistance at 25 degC worked out from its as-found readings, and the
// registers that bring its computation to the reference, rounded to what the registers hold.
struct ChannelProposal {
    ChannelFault fault = ChannelFault::None;  // None: solved and to be written
    bool modelFits = true;                    // false: the readings do not follow the B equation; offset only
    double nominalOhm = 0.0;                  // inferred R25
    ChannelSettings asFound{};
    ChannelSettings proposed{};
    std::vector<double> errorBeforeC;       // per as-found point: device minus reference, as found
    std::vector<double> errorAfterC;        // predicted with the proposed registers
    std::vector<double> nominalOhmAtPoint;  // per as-found point: the R25 its mean readings give
};
using Proposal = std::array<ChannelProposal, kChannels>;

enum class Decision { NotDecided, Pass, Fail, Indeterminate, ConditionalPass, ConditionalFail };

// Pass within tolerance - uncertainty, fail beyond tolerance + uncertainty, indeterminate between.
Decision Decide(double errorC, double toleranceC, double uncertaintyC);
// The error under the rule; NotDecided when the error or the uncertainty is no number.
Decision Decide(DecisionRule rule, double errorC, double toleranceC, double uncertaintyC);
// A channel over several points, each error with its own uncertainty (NaN where a point has none): the
// worst point's decision, fail before conditional fail before indeterminate before conditional pass
// before pass; a point without an error leaves the channel undecided unless another fails it.
Decision DecideEach(DecisionRule rule, const std::vector<double>& errorsC,
                    const std::vector<double>& uncertaintiesC, double toleranceC);

// A channel over several points, some of which may hold no error (NaN): one error beyond the band
// fails it whatever the others hold; otherwise a point without an error leaves it undecided, and the
// largest error decides.
Decision DecideAll(const std::vector<double>& errorsC, double toleranceC, double uncertaintyC);

enum class SessionState {
    Started,      // identity and as-found registers saved
    Measuring,    // points are being taken
    Solved,       // a proposal exists, nothing written
    Applied,      // proposal written and read back
    Finished,     // as-left measured and decided
    Restored,     // as-found registers written back
    Interrupted,  // stopped before it finished; can be resumed
};

// A point taken out of the session, kept with why: deleted, or retaken (a new point measured in its
// place).
struct RemovedPoint {
    int number = 0;  // 1-based, the place it had among the session's points
    bool retaken = false;
    std::string reason;
    std::int64_t removedMs = 0;  // wall-clock time, ms since the epoch
    Point point;
};

// One register written to the unit, as it went: by apply or by restore, what it held before, what was
// sent, and whether it read back so. Every write of a session is kept, so that the records show what was
// done to the unit also when a step stopped half way.
enum class WriteKind { Apply, Restore };
struct WriteTrace {
    WriteKind kind = WriteKind::Apply;
    std::int64_t wallMs = 0;
    int channel = 1;        // 1..8
    bool bValue = false;    // the B value register; else the offset
    int before = 0;         // what the unit held before
    int value = 0;          // what was sent
    bool answered = false;  // the write got its echo
    bool kept = false;      // and read back as sent

    bool operator==(const WriteTrace& o) const {
        return kind == o.kind && wallMs == o.wallMs && channel == o.channel && bValue == o.bValue &&
               before == o.before && value == o.value && answered == o.answered && kept == o.kept;
    }
};

struct Session {
    std::string id;  // unique, also the record's key
    SessionState state = SessionState::Started;
    Identity identity;
    Setup setup;
    Settings asFound{};
    std::vector<Point> points;  // as-found and as-left, in the order taken
    std::optional<Proposal> proposal;
    std::optional<Settings> written;  // what apply wrote and read back
    std::array<Decision, kChannels> asFoundDecision{};
    std::array<Decision, kChannels> asLeftDecision{};
    std::int64_t startedMs = 0;
    std::int64_t finishedMs = 0;
    std::vector<std::string> notes;     // overrides, interruptions, model misfits, in order
    std::vector<RemovedPoint> removed;  // points deleted or retaken, in order
    std::vector<WriteTrace> writes;     // every register written, in order
    // Who signed the finished session off, once; a signed session is kept as it is.
    struct Signature {
        std::string name;
        std::string role;
        std::int64_t signedMs = 0;
        bool operator==(const Signature& o) const {
            return name == o.name && role == o.role && signedMs == o.signedMs;
        }
    };
    std::optional<Signature> signature;
};

}  // namespace cal

// The one driver of a calibration session, beneath the window and the command line: it talks to the
// unit through an asynchronous device, keeps the session in the records at every step, and owns the
// flow's rules: how often a point is polled, which references are taken, what apply and restore write
// and what they check first, how an interruption is kept and resumed. Each view adapts the device, the
// clock and the journal to its own way of talking to the line and to the records, and maps the reports
// to its own words. Pure C++: no Qt, no port.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "calibration/procedure.h"
#include "modbus/exchange_core.h"
#include "transmitter/quantity.h"
#include "transmitter/reply_decoder.h"

namespace cal {

// How a read ended: its values in register order (all eight channels, or the single value).
struct ReadEnd {
    ktr::Outcome outcome = ktr::Outcome::NoReply;
    std::vector<ktr::Reading> readings;  // empty unless Good
};
// How a write ended: Good once it read back as written, NotKept when it read back otherwise.
struct WriteEnd {
    ktr::Outcome outcome = ktr::Outcome::NoReply;
};

// The unit at the session's station. Each call's done comes exactly once, later (never from inside the
// call), unless Drop() came first.
class Device {
  public:
    virtual ~Device() = default;
    // Fine temperatures (0.01 degC) and 32-bit resistances always.
    virtual void Read(ktr::Quantity quantity, std::function<void(const ReadEnd&)> done) = 0;
    // One register written and read back.
    virtual void Write(const RegisterWrite& write, std::function<void(const WriteEnd&)> done) = 0;
    // Every step under way ends without its done.
    virtual void Drop() = 0;
};

// Time as the driver sees it; a test steps a fake one.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual double Seconds() = 0;       // monotonic
    virtual std::int64_t WallMs() = 0;  // ms since the epoch, for the records
    // Calls fn once after ms (later, never from inside the call).
    virtual void After(int ms, std::function<void()> fn) = 0;
};

// Where the session is kept: the records, the one truth, and a copy beside them (a session file) that
// is written only once the records hold the step.
class Journal {
  public:
    virtual ~Journal() = default;
    virtual bool Commit(const Session& session, std::string* why) = 0;
    virtual bool Copy(const Session& session, std::string* why) = 0;
};

// What a view is told. The views word each kind themselves.
enum class Event {
    Started,         // identity and as-found registers read; the session begins
    StartFailed,     // a read of the start failed (quantity, outcome), or the session it read is refused
                     // (refusal): no session
    PointBegun,      // polling for a point
    PointTaken,      // the point is averaged and kept; the last as-left point the setup asks for also
                     // decides the session
    Implausible,     // the point is averaged, but its reference is far from what the chosen channels read
                     // (plausibility): kept only on KeepImplausible, else DropImplausible
    PointAbandoned,  // a read failed during the point (outcome): not taken, the session goes on
    PointCancelled,  // stopped on request, not taken
    PointDeleted,    // an as-found point taken out with its reason (point); no frame
    Solved,          // a proposal
    Decided,         // decided without writing (check only, or nothing to write)
    UnitChanged,     // the check before a write or an as-left point: channels no longer hold what
                     // the session says (as found before apply, as written before the as-left point)
    Applied,         // the proposal written and read back; failed: channels that did not read back
    Restored,        // the as-found registers are back; failed: channels that did not read back
    WriteStopped,    // an exchange failed in apply or restore (outcome); written: what went in before
    Interrupted,     // the session is kept as interrupted (why)
    NotKept,         // the records (or, with copy, the copy beside them) could not keep the step
    OtherUnit,       // a session taken up is another unit's than the one on the line (hardwareId: the
                     // line's): nothing measured or written
};

struct Report {
    Event event = Event::Started;
    ktr::Outcome outcome = ktr::Outcome::Good;           // the exchange that failed
    ktr::Quantity quantity = ktr::Quantity::HardwareId;  // the read that failed
    std::vector<int> channels;        // 1-based: changed (UnitChanged), not read back (Applied, Restored)
    std::vector<WriteTrace> written;  // Applied, Restored, WriteStopped: the step's answered writes
    Settings held{};                  // Applied, Restored: what every channel read back afterwards
    bool restore = false;             // WriteStopped, UnitChanged: in a restore / before an as-left point
    bool asLeft = false;              // PointTaken, UnitChanged
    int point = 0;                    // PointTaken, PointDeleted: the point's number (1-based)
    bool retaken = false;             // PointTaken: measured again in the place of point
    bool wasFinished = false;         // Restored: the session had been decided
    std::string hardwareId;           // OtherUnit: the ID of the unit that answered
    Interruption why = Interruption::ByTechnician;  // Interrupted
    Refusal refusal = Refusal::None;                // StartFailed: the session read was refused
    Plausibility plausibility;                      // Implausible
    std::string message;                            // NotKept: the records' words
    bool copy = false;                              // NotKept: the copy, the records have the step
};

// Readings of a point come this often: ten a stability window at least, and no slower than one a second.
int PollPeriodMs(const Setup& setup);

class Runner {
  public:
    enum class Stage {
        Idle,      // no session
        Starting,  // identity and as-found registers being read
        Ready,     // a step may be taken
        Settling,  // a point's readings are being polled
        Checking,  // reading what the unit holds before apply, an as-left point or restore
        Writing,   // registers being written (apply or restore) and read back
    };

    Runner(Device& device, Clock& clock, Journal& journal);
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // The view's ears: a report, a stage change, a poll's sample.
    std::function<void(const Report&)> onReport;
    std::function<void()> onStage;
    std::function<void()> onSample;

    Stage CurrentStage() const { return m_stage; }
    // A step under way, or a point waiting for the technician's word (Implausible).
    bool Busy() const { return (m_stage != Stage::Idle && m_stage != Stage::Ready) || m_awaiting; }
    bool AwaitingWord() const { return m_awaiting; }
    bool HasSession() const { return m_cal.has_value(); }
    const Session& session() const { return m_cal ? m_cal->session() : m_starting; }
    const Calibration* procedure() const { return m_cal ? &*m_cal : nullptr; }
    const std::optional<Sample>& LastSample() const { return m_last; }
    int ReadingsIn() const { return m_readings; }
    PointView CurrentPoint() const { return m_cal ? m_cal->CurrentPoint() : PointView(); }

    // A new session: the setup is checked before anything is sent; then the identity and the as-found
    // offsets and B values are read, and the session is kept (Started or StartFailed).
    Refusal Start(std::string id, const Setup& setup);
    // Takes up a stored session (no frame). An interrupted one is resumed by its next step.
    // unitKnown: the caller has read the unit on the line and found the session's hardware ID there;
    // otherwise the first step that talks to the unit reads it first and goes no further on another.
    Refusal Take(const Session& session, bool unitKnown = false);
    // Lets the session go (after Interrupt, if it is to be kept so): no session, nothing sent.
    Refusal Clear();

    // A point at this reference: as found, or as left once the proposal is written (after the check
    // that the unit still holds what was written). Refused, before any frame, outside the unit's
    // measuring range.
    Refusal BeginPoint(double referenceC);
    // An as-found point measured again in the place of point `number` (1-based), with the reason.
    Refusal BeginRetake(int number, double referenceC, const std::string& reason);
    // Takes as-found point `number` (1-based) out of the session with the reason, kept in the records
    // (PointDeleted); no frame.
    Refusal DeletePoint(int number, const std::string& reason);
    // After Implausible: the point is kept (noted) and the step goes on, or it is dropped.
    Refusal KeepImplausible();
    Refusal DropImplausible();
    Refusal Override();
    Refusal CancelPoint();
    Refusal SetSampling(int samples, double windowSeconds);

    // The proposal, or for a session that writes nothing its decisions.
    Refusal Solve();
    // Decides the session as it stands (check only, or nothing to write).
    Refusal Decide();
    // Reads what the unit holds; refuses (UnitChanged) when a chosen channel no longer holds its
    // as-found registers; writes only the registers the proposal changes, each read back; then every
    // channel's registers read back. With nothing to write because the adjustment limit keeps every channel
    // that would be (NothingToAdjust), decides the session as found instead (Decided, no frame).
    Refusal Apply();
    // Reads what the unit holds, writes back only the as-found registers it no longer holds, each read
    // back, then every channel's registers read back. Also of a finished session, and during a point
    // (which is dropped).
    Refusal Restore();

    // Stops what is under way and keeps the session as interrupted; its next step resumes it.
    Refusal Interrupt(Interruption why);
    // The port went: a step under way is dropped and the session is kept as interrupted.
    void LineLost();

  private:
    // What a callback holds: it tells nobody once the runner is gone or has dropped what it was for.
    struct Ticket {
        std::weak_ptr<int> alive;
        std::uint64_t generation = 0;
    };
    Ticket Hold() const { return Ticket{m_alive, m_generation}; }
    bool Stale(const Ticket& t) const { return t.alive.expired() || t.generation != m_generation; }
    void SetStage(Stage stage);
    void Tell(Report report);
    bool Keep();  // the records, then the copy; a failure is reported after the step's own report
    Refusal ResumeIfInterrupted();
    void ReadStart(std::size_t item);
    // Reads every channel's offsets and B values into done; a failure ends in failed.
    void ReadSettings(std::function<void(const Settings&)> done, std::function<void(ktr::Outcome)> failed);
    // Goes on with `then` once the unit on the line is the session's; on another unit undoes the step's
    // start with `undo` and reports OtherUnit.
    void CheckUnit(std::function<void()> then, std::function<void(ktr::Outcome)> failed,
                   std::function<void()> undo);
    void AsLeftCheck();
    void UndoPoint();  // before an as-left point: the unit still holds what was written
    void Poll();
    void PollEnded(const Sample& sample);
    void PointFailed(ktr::Outcome outcome);
    Refusal Begin(double referenceC, int retake, const std::string& reason);
    void PointKept(bool asLeft);
    void WriteEach(std::vector<RegisterWrite> writes, Settings held, WriteKind kind, std::size_t next,
                   std::vector<WriteTrace> done, std::function<void(std::vector<WriteTrace>)> finished);
    void WritesStopped(ktr::Outcome outcome, std::vector<WriteTrace> done, bool restore);
    void Drop();

    Device& m_device;
    Clock& m_clock;
    Journal& m_journal;
    Stage m_stage = Stage::Idle;
    std::optional<Calibration> m_cal;
    std::optional<Calibration> m_beforePoint;  // as it stood before the point under way
    bool m_unitUnchecked = false;              // a session taken up, its unit not yet read on the line
    bool m_awaiting = false;                   // the point taken waits for KeepImplausible or DropImplausible
    bool m_retaking = false;                   // the point under way is a retake
    Session m_starting;                        // identity and as-found registers while they are read
    std::uint64_t m_generation = 0;
    std::optional<Sample> m_last;
    int m_readings = 0;
    std::optional<Report> m_notKept;
    std::optional<WriteTrace> m_writeUnderWay;  // sent, its answer not yet in
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace cal

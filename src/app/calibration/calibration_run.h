// One calibration session as the window drives it, without widgets: the window's side of the one
// calibration driver (cal::Runner). It adapts the driver's device to the window's request channel
// (DeviceSteps, so the monitor shows every frame), its clock to Qt's timers (or to a clock a test
// steps), and words what the driver reports in the window's language. Every rule of the flow (what is
// polled, written, checked and kept) is the driver's.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "calibration/calibration.h"
#include "calibration/device_steps.h"
#include "calibration/procedure.h"
#include "calibration/runner.h"
#include "calibration/stability.h"
#include "request_queue.h"

namespace calwin {

// What a run uses of the main window.
struct Link {
    RequestQueue* requests = nullptr;  // with the window's WriteConfirmation listening on it
    std::function<bool()> portOpen;
    std::function<QString()> stationText;  // the main form's station address, as entered
    std::function<void(const QString& line)> monitor;
};

// Qt's monotonic clock and single-shot timers, as the driver's clock.
class QtClock : public cal::Clock {
  public:
    QtClock();
    double Seconds() override;
    std::int64_t WallMs() override;
    void After(int ms, std::function<void()> fn) override;

  private:
    QElapsedTimer m_clock;
    QObject m_context;  // timers die with the clock
};

class CalibrationRun : public QObject {
    Q_OBJECT
  public:
    // Where the session stands, as the window shows it.
    enum class Stage {
        Idle,      // nothing started
        Starting,  // identity and as-found registers being read
        Ready,     // started: a point may be begun, the points taken solved, the proposal written
        Settling,  // a point's readings are being polled (or, for an as-left point, the unit checked first)
        Writing,   // registers being checked, written and read back (apply or restore)
    };
    // What the next point is: as found (before any write) or as left (after the proposal was written).
    cal::Phase NextPhase() const;

    // Readings kept per channel for the window's small trend.
    static constexpr int kTrendLength = 120;

    CalibrationRun(Link link, QObject* parent = nullptr);
    ~CalibrationRun() override;

    Stage CurrentStage() const;
    // The driver itself, as the window's steps reach it (a test walks both adapters through it).
    cal::Runner& Driver() { return m_runner; }
    const cal::Session& Session() const { return m_runner.session(); }
    int Station() const { return m_station; }
    // The state the session's next step takes it from: an interrupted one as it will be resumed.
    cal::SessionState EffectiveState() const;
    bool Going() const;  // a session that is neither finished nor restored

    // The clock the driver polls and stamps by; nullptr for Qt's own. A test steps one of its own.
    void SetClock(cal::Clock* clock) { m_clockSwitch.current = clock ? clock : &m_qtClock; }
    // Where every step is kept (the window's records); nullptr for nowhere.
    void SetJournal(cal::Journal* journal) { m_journalSwitch.current = journal; }

    // Reads the identity and the as-found offsets and B values, then Ready. False, with the reason,
    // when nothing could start (port closed, no station address, no channel chosen); nothing changes.
    bool Start(const cal::Setup& setup, QString* why);
    // Gives up the session (kept as interrupted in the records when unfinished): the setup is free.
    void Leave();

    // The reference temperature of a point, as entered: nullopt (with the reason) for a text that
    // holds no number; nothing changes then.
    static std::optional<double> ParseReference(const QString& text, QString* why);
    // Starts polling for a point at this reference (as found, or as left once the proposal is
    // written); false with the reason (and its refusal) when the session is not ready for one.
    bool BeginPoint(double referenceC, QString* why, cal::Refusal* refusal = nullptr);
    // An as-found point (1-based, over all points) measured again at this reference, or taken out,
    // each with the technician's reason, which the session keeps; false with the reason (and its
    // refusal) when the driver refuses it. A deletion sends nothing.
    bool BeginRetake(int number, double referenceC, const QString& reason, QString* why,
                     cal::Refusal* refusal = nullptr);
    bool DeletePoint(int number, const QString& reason, QString* why);
    // Stops polling without taking the point.
    void CancelPoint();
    // The port went (the adapter was pulled): a step under way is dropped and the session kept as
    // interrupted; the next step resumes it.
    void PortLost();
    // The window closes: a step under way is dropped and the session kept as interrupted.
    void Closed();
    // The point is averaging: every chosen channel was stable (or the technician said so).
    bool PointReady() const;
    // The technician's word: the point is averaged from the next readings although not every chosen
    // channel is stable, which the session notes. False with the reason when no point settles.
    bool Override(QString* why);
    // Each channel's reading, drift, scatter and stable mark, and how far the average has come.
    cal::PointView CurrentPoint() const { return m_runner.CurrentPoint(); }
    // Readings polled since the point began.
    int ReadingsIn() const { return m_runner.ReadingsIn(); }

    // The registers that bring each chosen channel to the as-found points' references. False with the
    // reason when there is nothing to solve yet.
    bool Solve(QString* why);
    // Per chosen channel, as the as-found points show it now (shown before the session is decided).
    cal::Decision AsFoundDecision(int channel) const;
    // The registers the proposal changes, written one by one and each read back, then every channel's
    // registers read back; the next point is the as-left one. False with the reason when there is
    // nothing to write (check only, nothing solved).
    bool Apply(QString* why);
    // Why the procedure would refuse Apply now (None: it may go): the window's 写入 follows it.
    cal::Refusal ApplyRefusal() const;
    // Decides a session that writes nothing (check only) from its as-found points.
    bool Decide(QString* why);
    // Writes back the as-found offsets and B values the unit no longer holds, each read back.
    bool Restore(QString* why);
    // Why the procedure would refuse Restore now (None: it may go), a point under way aside: asked
    // before the technician is, so that a signed session is told at once.
    cal::Refusal RestoreRefusal() const;
    // The technician's answer to Implausible: the point is kept (and noted), or dropped.
    void KeepImplausible(bool keep);
    // Takes up a session kept in a file. False with the reason while a step is under way, or when the
    // session does not pass the check a new one does (cal::CheckSession).
    bool Resume(const cal::Session& session, QString* why);
    // What the device holds now, as far as this session knows: as found, then as written.
    cal::Settings Held() const;

    // The last readings of each channel (the trend), oldest first; NaN where a read gave no number.
    const std::deque<double>& Trend(int channel) const { return m_trend[static_cast<std::size_t>(channel)]; }
    const std::optional<cal::Sample>& LastSample() const { return m_runner.LastSample(); }

    // The words of a refused step.
    static QString RefusalText(cal::Refusal refusal);

  signals:
    // The stage changed (a step ended, a point began or was abandoned).
    void StageChanged();
    // A poll brought new readings.
    void Sampled();
    // A message for the technician: what went wrong, or what was done. alarm: shown in red.
    void Told(const QString& text, bool alarm);
    // The records could not keep the step (told after the step's own message); the session goes on.
    void NotKept(const QString& why);
    // The point taken has a reference far from what the chosen channels read: the question to ask,
    // answered by KeepImplausible.
    void Implausible(const QString& question);

  private:
    // The driver's device: DeviceSteps at the main form's station, named for the monitor.
    class StepsDevice : public cal::Device {
      public:
        explicit StepsDevice(CalibrationRun& run) : m_run(run) {}
        void Read(ktr::Quantity quantity, std::function<void(const cal::ReadEnd&)> done) override;
        void Write(const cal::RegisterWrite& write, std::function<void(const cal::WriteEnd&)> done) override;
        void Drop() override { m_run.m_steps.Drop(); }

      private:
        CalibrationRun& m_run;
    };
    struct ClockSwitch : cal::Clock {
        cal::Clock* current = nullptr;
        double Seconds() override { return current->Seconds(); }
        std::int64_t WallMs() override { return current->WallMs(); }
        void After(int ms, std::function<void()> fn) override { current->After(ms, std::move(fn)); }
    };
    struct JournalSwitch : cal::Journal {
        cal::Journal* current = nullptr;
        bool Commit(const cal::Session& s, std::string* why) override {
            return !current || current->Commit(s, why);
        }
        bool Copy(const cal::Session& s, std::string* why) override {
            return !current || current->Copy(s, why);
        }
    };

    void Reported(const cal::Report& report);
    void OnSample();
    bool Refused(cal::Refusal refusal, QString* why);
    bool PortReady(QString* why) const;
    void ClearReadings();
    QString CurrentReferenceText() const;
    // "0.00、50.00": the as-found points' references still to be measured as left.
    QString StillToMeasureText() const;

    Link m_link;
    DeviceSteps m_steps;
    StepsDevice m_device{*this};
    QtClock m_qtClock;
    ClockSwitch m_clockSwitch;
    JournalSwitch m_journalSwitch;
    cal::Runner m_runner;
    int m_station = 1;
    bool m_restoring = false;  // the writes under way put the as-found values back
    std::array<std::deque<double>, cal::kChannels> m_trend;
};

// The words of a channel fault, as the window and its tables show them.
QString FaultText(cal::ChannelFault fault);

}  // namespace calwin

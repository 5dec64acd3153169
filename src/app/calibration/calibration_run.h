// One calibration session as the window drives it, without widgets: the unit's identity and as-found
// registers read at the start, the readings polled while a point settles, and the writes the
// procedure asks for, all through the window's request channel (DeviceSteps). The procedure itself
// (stability, averaging, solving, deciding) is the calibration core's; this class feeds it readings
// and carries out what it plans.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "calibration/calibration.h"
#include "calibration/device_steps.h"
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

class CalibrationRun : public QObject {
    Q_OBJECT
  public:
    // Where the session stands, as the window shows it.
    enum class Stage {
        Idle,      // nothing started
        Starting,  // identity and as-found registers being read
        Ready,     // started: a point may be begun, the points taken solved, the proposal written
        Settling,  // a point's readings are being polled
        Writing,   // registers being written (apply or restore)
    };
    // What the next point is: as found (before any write) or as left (after the proposal was written).
    cal::Phase NextPhase() const { return m_phase; }

    // Readings kept per channel for the window's small trend.
    static constexpr int kTrendLength = 120;

    CalibrationRun(Link link, QObject* parent = nullptr);

    Stage CurrentStage() const { return m_stage; }
    const cal::Session& Session() const { return m_session; }
    int Station() const { return m_station; }

    // Reads the identity and the as-found offsets and B values, then Ready. False, with the reason,
    // when nothing could start (port closed, no station address, no channel chosen); nothing changes.
    bool Start(const cal::Setup& setup, QString* why);

    // The time between two polls of a settling point.
    void SetPollMs(int ms) { m_pollMs = ms; }
    int PollMs() const { return m_pollMs; }

    // The reference temperature of a point, as entered: nullopt (with the reason) for a text that
    // holds no number; nothing changes then.
    static std::optional<double> ParseReference(const QString& text, QString* why);
    // Starts polling for a point at this reference; false with the reason when the session is not
    // ready for one.
    bool BeginPoint(double referenceC, QString* why);
    // Stops polling without taking the point.
    void CancelPoint();
    // Every chosen channel is stable and enough readings are in for the average.
    bool PointReady() const;
    // Takes the point from the last readings: when ready, or on the technician's word (overridden,
    // which is recorded with the channels that were not stable). False with the reason otherwise.
    bool TakePoint(bool overridden, QString* why);
    const cal::StabilityTracker& Stability() const { return m_tracker; }
    int ReadingsIn() const { return static_cast<int>(m_samples.size()); }

    // The registers that bring each chosen channel to the as-found points' references (the
    // calibration core's solver), with the as-found decisions. False with the reason when there is
    // nothing to solve yet.
    bool Solve(QString* why);
    // The registers the proposal changes, written one by one and each read back; then the next point
    // is the as-left one. False with the reason when there is nothing to write (check only, nothing
    // solved, or every channel already holds its proposal).
    bool Apply(QString* why);
    // Writes the as-found offsets and B values of all eight channels back, each read back.
    bool Restore(QString* why);
    // Takes up a session kept in a file: its points, proposal and what it wrote; the next point is the
    // as-left one when it has written. False with the reason while a step is under way.
    bool Resume(const cal::Session& session, QString* why);

    // What the device holds now, as far as this session knows: as found, then as written.
    cal::Settings Held() const;

    // The last readings of each channel (the trend), oldest first; NaN where a read gave no number.
    const std::deque<double>& Trend(int channel) const { return m_trend[static_cast<std::size_t>(channel)]; }
    const std::optional<cal::Sample>& LastSample() const { return m_last; }
    double ReferenceC() const { return m_referenceC; }

  signals:
    // The stage changed (a step ended, a point began or was abandoned).
    void StageChanged();
    // A poll brought new readings.
    void Sampled();
    // A message for the technician: what went wrong, or what was done. alarm: shown in red.
    void Told(const QString& text, bool alarm);

  private:
    void ReadIdentity();
    void ReadAsFound();
    void Started();
    void Poll();
    void PollResistances(cal::Sample sample);
    void PollEnded(const cal::Sample& sample);
    void Abandon(const QString& why);
    void PointTaken(cal::Point point);
    void DecideAsFound();
    void DecideAsLeft(const cal::Point& point);
    void WriteEach(std::vector<ktr::WritePlan> plans, QStringList names, std::function<void(bool)> done);
    void Fail(const QString& why);
    void SetStage(Stage stage);
    void Tell(const QString& text, bool alarm);
    double Seconds() const;

    Link m_link;
    DeviceSteps m_steps;
    Stage m_stage = Stage::Idle;
    cal::Session m_session;
    int m_station = 1;
    int m_pollMs = 1000;
    QTimer m_nextPoll;
    QElapsedTimer m_clock;
    double m_referenceC = 0.0;
    cal::Settings m_held{};  // what the device holds: as found, then as each verified write left it
    cal::Phase m_phase = cal::Phase::AsFound;
    cal::StabilityTracker m_tracker{30.0};
    std::deque<cal::Sample> m_samples;  // the point's last readings, as many as are averaged
    std::optional<cal::Sample> m_last;
    std::array<std::deque<double>, cal::kChannels> m_trend;
};

// The words of a channel fault, as the window and its tables show them.
QString FaultText(cal::ChannelFault fault);

}  // namespace calwin

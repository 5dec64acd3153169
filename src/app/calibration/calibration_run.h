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
#include "calibration/procedure.h"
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
    cal::Phase NextPhase() const;

    // Readings kept per channel for the window's small trend.
    static constexpr int kTrendLength = 120;

    CalibrationRun(Link link, QObject* parent = nullptr);

    Stage CurrentStage() const { return m_stage; }
    const cal::Session& Session() const { return m_cal ? m_cal->session() : m_starting; }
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
    // Starts polling for a point at this reference (as found, or as left once the proposal is
    // written); false with the reason when the session is not ready for one.
    bool BeginPoint(double referenceC, QString* why);
    // Stops polling without taking the point.
    void CancelPoint();
    // The port went (the adapter was pulled): a point in progress is abandoned and told.
    void PortLost();
    // The point is averaging: every chosen channel was stable (or the technician said so).
    bool PointReady() const;
    // The technician's word: the point is averaged from the next readings although not every chosen
    // channel is stable, which the session notes. False with the reason when no point settles.
    bool Override(QString* why);
    // Each channel's reading, drift, scatter and stable mark, and how far the average has come.
    cal::PointView CurrentPoint() const;
    // Readings polled since the point began.
    int ReadingsIn() const { return m_readings; }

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
    // Writes the as-found offsets and B values of all eight channels back, each read back.
    bool Restore(QString* why);
    // Takes up a session kept in a file. False with the reason while a step is under way, or when the
    // session does not pass the check a new one does (cal::CheckSession).
    bool Resume(const cal::Session& session, QString* why);
    // What the device holds now, as far as this session knows: as found, then as written.
    cal::Settings Held() const;

    // The last readings of each channel (the trend), oldest first; NaN where a read gave no number.
    const std::deque<double>& Trend(int channel) const { return m_trend[static_cast<std::size_t>(channel)]; }
    const std::optional<cal::Sample>& LastSample() const { return m_last; }

    // The words of a refused step.
    static QString RefusalText(cal::Refusal refusal);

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
    void PollEnded(const cal::Sample& sample);
    void Abandon(const QString& why);
    void PointTaken();
    void Fail(const QString& why);
    void SetStage(Stage stage);
    void Tell(const QString& text, bool alarm);
    double Seconds() const;
    bool Refused(cal::Refusal refusal, QString* why);
    // Writes each register, then reads every channel's offsets and B values back into done.
    void WriteAndReadBack(const std::vector<cal::RegisterWrite>& writes, const QString& what,
                          std::function<void(std::optional<cal::Settings> readBack)> done);

    Link m_link;
    DeviceSteps m_steps;
    Stage m_stage = Stage::Idle;
    std::optional<cal::Calibration> m_cal;
    cal::Session m_starting;  // identity and as-found registers while they are read
    int m_station = 1;
    int m_pollMs = 1000;
    QTimer m_nextPoll;
    QElapsedTimer m_clock;
    int m_readings = 0;
    std::optional<cal::Sample> m_last;
    std::array<std::deque<double>, cal::kChannels> m_trend;
};

// The words of a channel fault, as the window and its tables show them.
QString FaultText(cal::ChannelFault fault);

}  // namespace calwin

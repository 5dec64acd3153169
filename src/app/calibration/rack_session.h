// The window's side of an unattended rack run (cal::RackRun), without widgets: the run's transmitter
// frames go through the window's request channel (DeviceSteps, so the monitor shows them), the
// temperature source and the reference on lines of their own (ktr::InstrumentLine), its waits on the
// driver's clock (Qt's timers, or a clock a test steps), and its folder kept as the command line's
// cal run keeps it (records/run_folder.h), so that either takes up a run the other began. Every rule
// of the run (what is set, polled, judged, written and when the source is parked) is RackRun's; this
// class carries out its steps and words what it reports. Nothing here waits: each step is answered
// later from the event loop.
#pragma once

#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "bus/station_scan.h"
#include "calibration/calibration_run.h"
#include "calibration/device_steps.h"
#include "calibration/rack_run.h"
#include "records/run_folder.h"
#include "serial/instrument_line.h"

namespace records {
class Store;
}

namespace calwin {

// What the window's form gives for a run.
struct RackOrder {
    cal::RackPlan plan;
    QString source;     // PROFILE:PORT[@BAUD]
    QString reference;  // PROFILE:PORT[@BAUD]
    QString folder;     // run.json and station-<address>.json
};

class RackSession : public QObject {
    Q_OBJECT
  public:
    enum class State {
        Idle,
        Scanning,  // probing addresses for units
        Opening,   // the instruments opened and asked for their identity
        Starting,  // each new unit's identity and as-found registers read
        Running,   // the run's steps
        Ended,     // parked (or never set): the folder holds what was done
    };
    // Readings of the reference and of a few channels kept for the window's trend.
    static constexpr int kTrendStations = 3;

    RackSession(Link link, QObject* parent = nullptr);
    ~RackSession() override;

    // The clock the run waits and stamps by; nullptr for Qt's own. A test steps one of its own.
    void SetClock(cal::Clock* clock) { m_clockSwitch.current = clock ? clock : &m_qtClock; }

    // Probes first..last for units (hardware ID reads through the request channel); ScanEnded follows.
    bool StartScan(int first, int last, QString* why);
    void StopScan();
    // The stations that answered the last scan, in address order.
    const std::vector<int>& Found() const { return m_found; }

    // A new run in an empty (or new) folder, or, with resume, the run its run.json holds: each unit's
    // session taken up from its file, a unit without one started anew. False with the reason when
    // nothing could begin (the plan refused, an instrument or folder not usable); nothing is sent then.
    bool Start(const RackOrder& order, bool resume, QString* why);
    // The plan a folder's run.json and its first unit's session file hold, for 继续 to fill the form;
    // nullopt with the reason.
    static std::optional<RackOrder> OrderOf(const QString& folder, QString* why);
    // 停止: the run parks the source after the exchange under way and stays resumable.
    void Stop();
    // The certificate (PDF) and the raw readings (CSV) of every unit of the folder, from the records;
    // the number written, or -1 with the reason.
    int WriteCertificates(const QString& folder, QString* why);

    State CurrentState() const { return m_state; }
    bool Busy() const { return m_state != State::Idle && m_state != State::Ended; }
    const cal::RackRun* Run() const { return m_run.get(); }
    const cal::RackPlan& Plan() const { return m_order.plan; }
    const QString& Folder() const { return m_order.folder; }
    double SecondsLeft();
    // What the run does now, in the window's words ("点2 调整前 40.00 ℃: 等待参考温度稳定").
    QString Doing() const;
    // The point under way is being averaged: every unit's chosen channels were stable.
    bool Sampling() const { return m_sampling; }

    // The reference and the trend's channels (CH1 of the first units), oldest first: wall ms and °C,
    // NaN for no reading.
    struct TrendSample {
        std::int64_t wallMs = 0;
        double referenceC = 0;
        std::vector<double> channelsC;
    };
    const std::vector<TrendSample>& TrendSamples() const { return m_trend; }
    std::vector<int> TrendStations() const;

  signals:
    void StateChanged();
    void Polled();
    void ScanEnded(const QString& summary);
    void Told(const QString& text, bool alarm);

  private:
    class StationDevice;
    struct Unit;

    void SetState(State state);
    void ProbeNext();
    void OnExchangeEnded(const Request& request, const ExchangeEnd& end);
    void Identify(ktr::InstrumentLine* line, std::function<void()> next);
    void StartUnits(std::size_t from);
    void BeginRun();
    void Pump();
    void Poll(double seconds);
    void Write(const cal::RackStep& step);
    void Event(const cal::RackEvent& event);
    void Keep(int station);
    void WriteRunFile();
    void Finish();
    void Fail(const QString& why);
    void LetGo(State state);
    double Now() { return m_clockSwitch.Seconds(); }

    Link m_link;
    DeviceSteps m_steps;
    QtClock m_qtClock;
    struct ClockSwitch : cal::Clock {
        cal::Clock* current = nullptr;
        double Seconds() override { return current->Seconds(); }
        std::int64_t WallMs() override { return current->WallMs(); }
        void After(int ms, std::function<void()> fn) override { current->After(ms, std::move(fn)); }
    } m_clockSwitch;

    State m_state = State::Idle;
    RackOrder m_order;
    std::unique_ptr<records::Store> m_store;
    std::unique_ptr<ktr::InstrumentLine> m_source;
    std::unique_ptr<ktr::InstrumentLine> m_reference;
    std::vector<std::unique_ptr<Unit>> m_units;  // in the plan's order, started or taken up
    std::unique_ptr<cal::RackRun> m_run;
    bool m_inFlight = false;     // a step of the run is being carried out
    bool m_ending = false;       // the run is over, its instruments being let go
    std::uint64_t m_waitId = 0;  // rises with each wait: a wait overtaken by Stop() is dropped
    int m_pointShown = -1;
    cal::Phase m_phaseShown = cal::Phase::AsFound;
    QString m_doing;
    bool m_sampling = false;
    std::vector<TrendSample> m_trend;

    std::optional<ktr::bus::StationScan> m_scan;
    std::uint64_t m_probeId = 0;
    std::vector<int> m_found;
};

}  // namespace calwin

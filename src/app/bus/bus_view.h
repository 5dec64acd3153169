// The "总线" window: several stations on the open line, scanned for and polled again and again through
// the main window's own request channel, so the monitor shows every frame and a button pressed
// meanwhile is served between two polls.
//
// A scan ("扫描") probes a range of addresses with a read of the hardware ID each, under an answer
// allowance of its own, and fills the station list with those that answered. A run ("开始") is the bus
// poll's (ktr::bus::BusPoll, src/bus): each cycle reads the temperatures and resistances of every
// station of the list; the table shows per station its ID, its last reading per channel, how its polls
// ended and its last error; a station that stopped answering is marked and polled at a slower rate
// until it answers again. This window is the poll's adapter to the request channel: each read the poll
// asks for goes out as a request (PollRequest) and its end goes back (ReadEndOf). Each read ends the
// moment its reply is whole and waits at most its own answer allowance. The CSV log gets one row per
// station polled per cycle, with the station column; the trend chart shows the station chosen in the
// table.
//
// A run whose port goes away (the adapter unplugged) pauses rather than ends: one monitor line, a gap
// in each station's chart and a gap row per station in the log. It waits for the same adapter
// (Link::ports, PortBack, under whatever COMn it comes back), has the main window reopen it with the
// same line settings (Link::reopen) and goes on with a new cycle. A scan ends with its port.
//
// The window knows the main window only through the Link it is given.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "bus/bus_poll.h"
#include "bus/station_scan.h"  // ktr::bus::StationScan, src/bus
#include "live/measurement_log.h"
#include "live/series_store.h"
#include "request_queue.h"

class cComm;
namespace ktr {
class PortWatch;
}
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class TrendChartWindow;
class CommissionWindow;

namespace busview {

// A read of the bus poll as a request of the window's channel, completed by its reply's length, with
// its answer allowance and its monitor name.
Request PollRequest(const ktr::bus::PollRead& read, int answerMs, const QString& name);
// How the channel's exchange ended, as the bus poll takes it.
ktr::bus::ReadEnd ReadEndOf(const ExchangeEnd& end);

}  // namespace busview

class BusViewWindow : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kPeriodsSeconds[] = {0, 1, 2, 5, 10, 30, 60};  // 0: one cycle after another
    static constexpr int kDefaultPollAllowanceMs = 200;
    static constexpr int kDefaultScanAllowanceMs = ktr::bus::kDefaultAnswerAllowanceMs;
    static constexpr int kMinAllowanceMs = 10;
    static constexpr int kMaxAllowanceMs = RequestQueue::kDeviceAnswerMs;
    // How often a wait between cycles looks at the run's clock.
    static constexpr int kClockStepMs = 50;

    // The table's columns.
    enum Column {
        kAddressColumn,
        kIdColumn,
        kFirstChannelColumn,  // CH1; CH8 is kFirstChannelColumn + 7
        kGoodColumn = kFirstChannelColumn + 8,
        kNoReplyColumn,
        kErrorsColumn,
        kStateColumn,
        kLastErrorColumn,
        kColumnCount
    };

    // What the window uses of the main window.
    struct Link {
        RequestQueue* requests = nullptr;
        cComm* comm = nullptr;
        QTimer* portPoll = nullptr;  // the port's own poll: a port found closed on it ends a run
        // Hands a request to the channel as the main window's own are (refusals told there); its id or 0.
        std::function<std::uint64_t(Request request)> send;
        std::function<bool()> tempHigh;  // "0.01度" ticked
        std::function<void(const QString& line)> monitor;
        // The port's adapter, followed while the port is open: a run pauses on PortLost and resumes on
        // PortBack. Without it a lost port ends the run.
        ktr::PortWatch* ports = nullptr;
        // Opens the port again at COMn with the line settings it had; false when it did not open.
        std::function<bool(int port)> reopen;
    };

    BusViewWindow(QWidget* parent, Link link);
    ~BusViewWindow() override;

    // ---- scan
    void SetScanRange(int first, int last);
    void SetScanAllowanceMs(int ms);
    bool StartScan();  // as "扫描"; false when it did not start (told)
    void StopScan();
    bool Scanning() const { return m_scanning; }
    // What the last scan found (final once it is over).
    const std::vector<ktr::bus::StationFinding>& Findings() const { return m_findings; }

    // ---- poll
    // The station list as text ("1-32", spaces allowed); false with the reason shown when it is no list.
    bool SetStations(const QString& text);
    void SetPeriodSeconds(int seconds);
    void SetPollAllowanceMs(int ms);
    // The run's clock, a monotonic count in ms that times the cycles and their period; empty: the
    // tick count. A test steps one of its own.
    void SetClock(ktr::bus::PollClock clock);
    bool Running() const { return m_state != State::Stopped; }
    bool Paused() const { return m_state == State::Paused; }  // waiting for its adapter to come back
    bool Start();  // as "开始"; false when it did not start (told)
    void Stop();   // as "停止"
    // The port was closed (the main window's "关闭", or a vanished device): a run or scan ends at once.
    void WatchPort();
    const ktr::bus::BusPoll& Poll() const { return m_poll; }
    long long CyclesDone() const { return m_cyclesDone; }
    int LastCycleMs() const { return m_lastCycleMs; }

    // ---- log and chart
    bool StartLog(const QString& path);
    void StopLog();
    bool Logging() const { return m_log.IsOpen(); }
    // The trend of this station (one window per station, raised when open); nullptr for a station
    // not in the list.
    TrendChartWindow* ShowChart(int address);
    const live::SeriesStore* Temperatures(int address) const;

    QTableWidget* Table() const { return m_table; }
    // "逐台调试…": the guided commissioning window, made at the first press and shown.
    CommissionWindow* ShowCommission();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    enum class State { Stopped, Waiting, Reading, Paused };
    enum class End { ByUser, LinkLost, NotSent };

    struct Series {
        live::SeriesStore temperatures;
        live::SeriesStore resistances;
        QPointer<TrendChartWindow> chart;
    };

    void BuildControls();
    void FitColumns();
    void UpdateControls();
    void ShowStatus(const QString& text, bool alarm = false);
    void ShowCycles();
    void RebuildTable();
    void ShowStation(const ktr::bus::Station& station);
    int RowOf(int address) const;
    bool PortOpen() const;
    void Monitor(const QString& line);
    long long RunMs();
    // Each station's gap row in the log, at the time the port went.
    void LogGap(const QDateTime& at);

    void WaitDue();
    void CycleDue();
    void SendNext();
    void OnExchangeEnded(const Request& request, const ExchangeEnd& end);
    void OnPollEnded(const Request& request, const ExchangeEnd& end);
    void OnProbeEnded(const Request& request, const ExchangeEnd& end);
    void OnQueueIdle();
    void FinishCycle();
    void StopRun(End why);
    void LinkLost();
    void Pause();
    void Resume(int port);
    void OnPortLost(int port);
    void OnPortBack(int lostPort, int port);
    void FinishScan(bool completed);
    void LogClicked();
    void LogFailed(const QString& error);
    void ChartClicked();
    int SelectedAddress() const;
    // The stations of the text box; nullopt when it holds no list, which has been told.
    std::optional<std::vector<int>> ParsedStations(const QString& text);

    Link m_link;
    QPointer<RequestQueue> m_requests;
    QPointer<cComm> m_comm;
    ktr::bus::BusPoll m_poll{[this] { return RunMs(); }};
    std::optional<ktr::bus::StationScan> m_scan;
    std::optional<ktr::bus::Probe> m_probe;  // on the line
    std::uint64_t m_probeId = 0;
    std::vector<ktr::bus::StationFinding> m_findings;
    bool m_scanning = false;
    int m_scanFirst = 1;
    int m_scanLast = 247;
    State m_state = State::Stopped;
    QTimer m_next;
    QDateTime m_runStarted;
    QDateTime m_pausedAt;
    std::uint32_t m_runTick = 0;
    long long m_runMs = 0;
    ktr::bus::PollClock m_clock;
    long long m_clockBase = 0;
    long long m_cycleStartMs = 0;
    long long m_cyclesDone = 0;
    int m_lastCycleMs = 0;
    MeasurementLog m_log;
    std::map<int, std::unique_ptr<Series>> m_series;
    QHash<int, QString> m_lastError;

    QLineEdit* m_stations = nullptr;
    QComboBox* m_period = nullptr;
    QSpinBox* m_pollAllowance = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_chartButton = nullptr;
    QPushButton* m_logButton = nullptr;
    QPushButton* m_resetButton = nullptr;
    QPushButton* m_commissionButton = nullptr;
    QPointer<CommissionWindow> m_commission;
    QSpinBox* m_scanFirstBox = nullptr;
    QSpinBox* m_scanLastBox = nullptr;
    QSpinBox* m_scanAllowance = nullptr;
    QPushButton* m_scanButton = nullptr;
    QLabel* m_scanState = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_cycles = nullptr;
    QLabel* m_logState = nullptr;
};

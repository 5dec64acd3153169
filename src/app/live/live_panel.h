// The "连续测量" panel: reads the eight channels again and again through the window's own request
// channel, counts how the exchanges end, feeds the trend chart and writes the CSV log.
//
// A cycle (MeasurementCycle) sends the request of "读取所有" of "实时温度(℃)" and, when chosen, of
// "NTC阻值(Ω)", one after the other and each only while no other exchange is on the line or waiting,
// so a button pressed during a run is served between them. Each ends the moment its reply is whole;
// a good reply fills the window's fields through the window's own decoding, and a field keeps its
// value until then. A read that ends without a good reply, or a run that loses its port, has the
// window grey the fields the reads fill (Link::stale) until a good reply renews them. The next cycle
// starts one period after the last began, or at once when a cycle took longer (no backlog); with a
// unit that does not answer that is one cycle per chain of time-outs and quiet lines.
//
// The run's clock is the tick count the request queue times its exchanges by (ktr::GetTickCount),
// and a sample's time is the run's start plus that clock when the cycle's first read went out. The
// waits between cycles are the clock's too (SetClock), so a test steps them instead of waiting.
//
// A run whose port goes away (the adapter unplugged) pauses rather than ends: one monitor line, a
// row marking the gap in the log (outcome "断开"), a gap in the chart. It waits for the same adapter
// (Link::ports, PortBack, under whatever COMn it comes back), has the window reopen it with the same
// line settings (Link::reopen) and goes on at once; each cycle due meanwhile counts as lost.
//
// The panel knows the window only as a widget to sit on and the Link it is given.
#pragma once

#include <QDateTime>
#include <QGroupBox>
#include <QPointer>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "calibration/runner.h"
#include "live/measurement_cycle.h"
#include "live/measurement_log.h"
#include "live/series_store.h"
#include "live/trend_chart.h"
#include "request_queue.h"
#include "transmitter/measurement_csv.h"

class cComm;
namespace ktr {
class PortWatch;
}
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

class LivePanel : public QGroupBox {
    Q_OBJECT
  public:
    // Where the panel stands in the main window, in twips: the free corner right of "模块温度" and
    // "ID", under "NTC阻值(Ω)", above the monitor.
    static constexpr int kLeft = 9720, kTop = 6615, kWidth = 3375, kHeight = 1830;
    static constexpr int kPeriodsSeconds[] = {1, 2, 5, 10, 30, 60};

    struct Counters {
        int cycles = 0;  // cycles whose every exchange has ended
        int good = 0;
        int noReply = 0;
        int crcError = 0;
        int exception = 0;
        int mismatch = 0;
        int lost = 0;  // cycles due while the port was away, and the one it went in
        int Errors() const { return crcError + exception + mismatch; }
    };

    // What the panel uses of the window it sits on.
    struct Link {
        RequestQueue* requests = nullptr;
        cComm* comm = nullptr;
        QTimer* portPoll = nullptr;  // the port's own poll: a port found closed on it ends the run
        // Sends a read row's request without touching the fields; the id admitted, or 0.
        std::function<std::uint64_t(const ktr::ReadCommand& row, bool tempHigh)> sendRead;
        std::function<bool()> tempHigh;  // "0.01度" ticked
        std::function<void(const QString& line)> monitor;
        std::function<void(bool on)> timestamps;  // the monitor's time stamps, "时间戳"
        // The fields this read fills now show values it could not renew.
        std::function<void(const ktr::ReadCommand& row)> stale;
        // The port's adapter, followed while the port is open: a run pauses on PortLost and
        // resumes on PortBack. Without it a lost port ends the run.
        ktr::PortWatch* ports = nullptr;
        // Opens the port again at COMn with the line settings it had; false when it did not open.
        std::function<bool(int port)> reopen;
    };

    // Places itself on the window; the window outlives it (the panel is its child).
    LivePanel(QWidget& window, Link link);
    ~LivePanel() override;

    bool Running() const { return m_state != State::Stopped; }
    // Running, but waiting for the port's adapter to come back.
    bool Paused() const { return m_state == State::Paused; }
    void Start();  // as "开始": tells the user when the port is closed
    void Stop();   // as "停止"
    void SetPeriodSeconds(int seconds);
    void SetReadResistances(bool read);
    // The run's clock: its time, the wall time of its samples and its waits between cycles; nullptr:
    // the tick count and Qt's timers. A wait under way moves to the new clock with what is left of it.
    // The clock outlives the panel or is set back first.
    void SetClock(cal::Clock* clock);
    // The port was closed (the window's "关闭"): a run ends at once; one found closed on the port's
    // poll pauses while its adapter is away, and resumes when the port is open again.
    void WatchPort();

    // Starts the CSV log in this file (the "记录…" dialog's choice); false when it cannot be written,
    // which has been told. StopLog() ends it.
    bool StartLog(const QString& path);
    void StopLog();
    bool Logging() const { return m_log.IsOpen(); }

    TrendChartWindow* ShowChart();  // as "趋势图"
    TrendChartWindow* Chart() const { return m_chart; }

    const Counters& Count() const { return m_counters; }
    const live::SeriesStore& Temperatures() const { return m_temperatures; }
    const live::SeriesStore& Resistances() const { return m_resistances; }

  private:
    enum class State { Stopped, Waiting, Reading, Paused };
    // Why a run ended.
    enum class End { ByUser, LinkLost, NotSent };

    void BuildControls();
    void UpdateControls();
    void LogClicked();
    void CycleDue();
    void SendNext();
    void OnExchangeEnded(const Request& request, const ExchangeEnd& end);
    void OnQueueIdle();
    void FinishCycle();
    void StopRun(End why);
    void LinkLost();
    void Pause();
    void Resume(int port);
    void OnPortLost(int port);
    void OnPortBack(int lostPort, int port);
    void ShowStatus(const QString& text, bool alarm = false);
    long long RunMs();
    long long ClockMs();
    // CycleDue() in ms on the run's clock; a later wait, or CancelWait(), makes it stale.
    void WaitThen(long long ms);
    void CancelWait() { m_wait = 0; }
    bool WaitPending() const { return m_wait != 0; }
    bool PortOpen() const;
    void Monitor(const QString& line);
    void ShowCounters();
    void LogFailed(const QString& error);

    QWidget& m_window;
    Link m_link;
    QPointer<RequestQueue> m_requests;
    QPointer<cComm> m_comm;
    State m_state = State::Stopped;
    std::unique_ptr<cal::Clock> m_tickClock;
    cal::Clock* m_clock = nullptr;  // the run's clock: m_tickClock or a test's
    std::uint64_t m_wait = 0;       // the wait for the next cycle under way; 0: none
    std::uint64_t m_waits = 0;      // waits asked for so far
    long long m_dueMs = 0;          // when it ends, in run ms
    QDateTime m_runStarted;         // "开始", on the wall clock
    long long m_runBaseMs = 0;      // the clock's ms at "开始"
    MeasurementCycle m_cycle;
    Counters m_counters;
    live::SeriesStore m_temperatures;
    live::SeriesStore m_resistances;
    MeasurementLog m_log;
    int m_station = 0;      // of the last cycle's requests, for the gap row
    int m_lostThisGap = 0;  // cycles lost since the pause began
    QDateTime m_pausedAt;
    long long m_pausedMs = 0;  // in run ms
    QPointer<TrendChartWindow> m_chart;

    QComboBox* m_period = nullptr;
    QComboBox* m_what = nullptr;
    QCheckBox* m_timestamps = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_chartButton = nullptr;
    QPushButton* m_logButton = nullptr;
    QLabel* m_cycles = nullptr;
    QLabel* m_good = nullptr;
    QLabel* m_noReply = nullptr;
    QLabel* m_errors = nullptr;
    QLabel* m_logState = nullptr;
    QLabel* m_status = nullptr;
};

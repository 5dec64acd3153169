// The "连续测量" panel: reads the eight channels again and again through the window's own request
// channel, exactly as the "读取所有" buttons would, counts how the exchanges end, feeds the trend
// chart and writes the CSV log.
//
// A cycle presses "读取所有" of "实时温度(℃)" and, when chosen, of "NTC阻值(Ω)", one after the other
// and each only while no other exchange is on the line or waiting, so a button pressed during a run
// is served between them. The next cycle starts one period after the last began, or at once when a
// cycle took longer (no backlog).
#pragma once

#include <QElapsedTimer>
#include <QGroupBox>
#include <QPointer>
#include <QTimer>
#include <array>
#include <cstdint>
#include <optional>

#include "live/measurement_log.h"
#include "live/series_store.h"
#include "live/trend_chart.h"
#include "request_queue.h"
#include "transmitter/measurement_csv.h"

class frmMain;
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
        int Errors() const { return crcError + exception + mismatch; }
    };

    // Places itself on the window; the window outlives it (the panel is its child).
    explicit LivePanel(frmMain& window);
    ~LivePanel() override;

    bool Running() const { return m_state != State::Stopped; }
    void Start();  // as "开始": tells the user when the port is closed
    void Stop();   // as "停止"
    void SetPeriodSeconds(int seconds);
    void SetReadResistances(bool read);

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
    enum class State { Stopped, Waiting, Reading };
    struct Cycle {
        QDateTime started;
        int station = 0;
        bool tempHigh = false;
        std::size_t step = 0;
        std::uint64_t requestId = 0;
        ktr::MeasurementRow row;
        bool failed = false;
    };

    void BuildControls();
    void UpdateControls();
    void LogClicked();
    void CycleDue();
    void PressNext();
    void OnExchangeEnded(const Request& request, const ExchangeEnd& end);
    void OnQueueIdle();
    void FinishCycle();
    void StopRun(const QString& why);
    void WatchPort();
    void ShowCounters();
    void LogFailed(const QString& error);

    frmMain& m_window;
    QPointer<RequestQueue> m_requests;
    State m_state = State::Stopped;
    bool m_readResistances = false;
    int m_periodMs = 1000;
    QTimer m_next;  // one period after the cycle began
    QElapsedTimer m_cycleClock;
    std::optional<Cycle> m_cycle;
    Counters m_counters;
    live::SeriesStore m_temperatures;
    live::SeriesStore m_resistances;
    MeasurementLog m_log;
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
};

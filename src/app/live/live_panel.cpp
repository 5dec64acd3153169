#include "live/live_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <limits>

#include "live/trend_chart.h"
#include "message_box.h"
#include "records/local_time.h"
#include "serial/comm.h"
#include "serial/port_watch.h"
#include "serial/tick_source.h"

namespace {

constexpr int kTwipsPerPixel = 15;
constexpr double kCaptionPoints = 10.5;
constexpr double kControlPoints = 9;
constexpr float kGap = std::numeric_limits<float>::quiet_NaN();
const QColor kAlarm(255, 0, 0);

QRect Twips(int left, int top, int width, int height) {
    return QRect(left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel,
                 height / kTwipsPerPixel);
}

// The window's own family at this size. Set on each control: under the window's style sheet a new
// child does not take its parent's font.
void SetPoints(QWidget* w, const QFont& windowFont, double points) {
    QFont f = windowFont;
    f.setPointSizeF(points);
    w->setFont(f);
}

// Only good readings are points: the error marker, a missing value and an over-range resistance
// (an open channel) are gaps.
live::SampleValues Numbers(const ktr::ChannelReadings& readings) {
    live::SampleValues values;
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = readings[k].Good() ? static_cast<float>(readings[k].value) : kGap;
    return values;
}

live::SampleValues Gaps() {
    live::SampleValues values;
    values.fill(kGap);
    return values;
}

// The tick count the request queue times its exchanges by, widened past its wrap, with Qt's timers.
class TickClock : public cal::Clock {
  public:
    double Seconds() override {
        const std::uint32_t tick = ktr::GetTickCount();
        m_ms += static_cast<std::uint32_t>(tick - m_tick);
        m_tick = tick;
        return static_cast<double>(m_ms) / 1000.0;
    }
    std::int64_t WallMs() override { return QDateTime::currentMSecsSinceEpoch(); }
    void After(int ms, std::function<void()> fn) override {
        QTimer::singleShot(std::max(0, ms), &m_context, std::move(fn));
    }

  private:
    std::uint32_t m_tick = ktr::GetTickCount();
    long long m_ms = 0;
    QObject m_context;  // timers die with the clock
};

}  // namespace

LivePanel::LivePanel(QWidget& window, Link link)
    : QGroupBox(&window),
      m_window(window),
      m_link(std::move(link)),
      m_requests(m_link.requests),
      m_comm(m_link.comm),
      m_tickClock(std::make_unique<TickClock>()),
      m_clock(m_tickClock.get()) {
    setObjectName(QStringLiteral("LivePanel"));
    setTitle(tr("连续测量"));
    SetPoints(this, window.font(), kCaptionPoints);
    setGeometry(Twips(kLeft, kTop, kWidth, kHeight));
    BuildControls();

    if (m_requests) {
        // After the window's own handler, so the fields and the monitor already show the reply.
        connect(m_requests, &RequestQueue::ExchangeEnded, this, &LivePanel::OnExchangeEnded,
                Qt::DirectConnection);
        connect(m_requests, &RequestQueue::Idle, this, &LivePanel::OnQueueIdle, Qt::QueuedConnection);
    }
    // The port's own poll: a port closed by a vanished device pauses the run at once.
    if (m_link.portPoll) connect(m_link.portPoll, &QTimer::timeout, this, &LivePanel::WatchPort);
    if (m_link.ports) {
        connect(m_link.ports, &ktr::PortWatch::PortLost, this, &LivePanel::OnPortLost);
        connect(m_link.ports, &ktr::PortWatch::PortBack, this, &LivePanel::OnPortBack);
    }
    UpdateControls();
    ShowCounters();
}

LivePanel::~LivePanel() {
    CancelWait();
    m_log.Close();
    delete m_chart;  // it draws from this panel's stores
}

void LivePanel::BuildControls() {
    auto place = [this](QWidget* w, const char* name, int left, int top, int width, int height) {
        w->setObjectName(QLatin1String(name));
        SetPoints(w, m_window.font(), kControlPoints);
        w->setGeometry(Twips(left, top, width, height));
    };
    m_period = new QComboBox(this);
    for (int s : kPeriodsSeconds) m_period->addItem(tr("%1秒").arg(s), s);
    m_period->setToolTip(tr("测量周期"));
    place(m_period, "LivePeriod", 90, 300, 870, 330);
    m_what = new QComboBox(this);
    m_what->addItems({tr("温度", "what each cycle reads"), tr("温度+阻值")});
    m_what->setToolTip(tr("每个周期读取的内容，分辨率由“0.01度”和“高阻值”决定"));
    place(m_what, "LiveWhat", 1020, 300, 1350, 330);
    m_timestamps = new QCheckBox(tr("时间戳"), this);
    m_timestamps->setToolTip(tr("监视框每行前加 hh:mm:ss.zzz"));
    place(m_timestamps, "LiveTimestamps", 2430, 300, 900, 330);

    m_start = new QPushButton(tr("开始"), this);
    place(m_start, "LiveStart", 90, 675, 720, 345);
    m_stop = new QPushButton(tr("停止"), this);
    place(m_stop, "LiveStop", 855, 675, 720, 345);
    m_chartButton = new QPushButton(tr("趋势图"), this);
    place(m_chartButton, "LiveChart", 1620, 675, 825, 345);
    m_logButton = new QPushButton(tr("记录…"), this);
    place(m_logButton, "LiveLog", 2490, 675, 825, 345);

    m_cycles = new QLabel(this);
    place(m_cycles, "LiveCycles", 105, 1065, 1560, 240);
    m_good = new QLabel(this);
    place(m_good, "LiveGood", 1710, 1065, 1590, 240);
    m_noReply = new QLabel(this);
    place(m_noReply, "LiveNoReply", 105, 1305, 1560, 240);
    m_errors = new QLabel(this);
    place(m_errors, "LiveErrors", 1710, 1305, 1590, 240);
    m_logState = new QLabel(this);
    place(m_logState, "LiveLogState", 105, 1545, 1560, 240);
    m_status = new QLabel(this);
    place(m_status, "LiveStatus", 1710, 1545, 1590, 240);
    ShowStatus(tr("未运行"));

    connect(m_start, &QPushButton::clicked, this, &LivePanel::Start);
    connect(m_stop, &QPushButton::clicked, this, &LivePanel::Stop);
    connect(m_chartButton, &QPushButton::clicked, this, &LivePanel::ShowChart);
    connect(m_logButton, &QPushButton::clicked, this, &LivePanel::LogClicked);
    connect(m_period, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { m_cycle.SetPeriodMs(1000 * m_period->itemData(index).toInt()); });
    connect(m_what, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { m_cycle.SetReadResistances(index == 1); });
    connect(m_timestamps, &QCheckBox::toggled, this, [this](bool on) {
        if (m_link.timestamps) m_link.timestamps(on);
    });
}

// The one place that enables and disables the panel's controls.
void LivePanel::UpdateControls() {
    const bool running = Running();
    m_start->setEnabled(!running);
    m_stop->setEnabled(running);
    m_period->setEnabled(!running);
    m_what->setEnabled(!running);
    m_logButton->setText(m_log.IsOpen() ? tr("停止记录") : tr("记录…"));
    if (m_log.IsOpen()) {
        const QString name = QFileInfo(m_log.Path()).fileName();
        m_logState->setText(
            fontMetrics().elidedText(tr("记录: ") + name, Qt::ElideMiddle, m_logState->width()));
        m_logState->setToolTip(QDir::toNativeSeparators(m_log.Path()));
    } else {
        m_logState->setText(tr("未记录"));
        m_logState->setToolTip(QString());
    }
}

void LivePanel::ShowCounters() {
    m_cycles->setText(m_counters.lost == 0
                          ? tr("周期 %1").arg(m_counters.cycles)
                          : tr("周期 %1 丢失 %2").arg(m_counters.cycles).arg(m_counters.lost));
    m_cycles->setToolTip(
        tr("完成 %1 个周期，断开期间丢失 %2 个").arg(m_counters.cycles).arg(m_counters.lost));
    m_good->setText(tr("正常 %1").arg(m_counters.good));
    m_noReply->setText(tr("无应答 %1").arg(m_counters.noReply));
    m_errors->setText(tr("错误 %1").arg(m_counters.Errors()));
    m_errors->setToolTip(tr("校验错误 %1，异常应答 %2，应答与请求不符 %3")
                             .arg(m_counters.crcError)
                             .arg(m_counters.exception)
                             .arg(m_counters.mismatch));
}

// The run's state in the panel itself; an alarm (a lost link) in red.
void LivePanel::ShowStatus(const QString& text, bool alarm) {
    m_status->setText(text);
    QPalette palette = m_status->palette();
    palette.setColor(QPalette::WindowText, alarm ? kAlarm : this->palette().color(QPalette::WindowText));
    m_status->setPalette(palette);
}

void LivePanel::SetPeriodSeconds(int seconds) {
    const int index = m_period->findData(seconds);
    if (index >= 0) m_period->setCurrentIndex(index);
}

void LivePanel::SetReadResistances(bool read) {
    m_what->setCurrentIndex(read ? 1 : 0);
}

// ---- the run ---------------------------------------------------------------------------------

long long LivePanel::ClockMs() {
    return std::llround(m_clock->Seconds() * 1000.0);
}

long long LivePanel::RunMs() {
    return ClockMs() - m_runBaseMs;
}

void LivePanel::SetClock(cal::Clock* clock) {
    const long long runMs = RunMs();
    const long long left = WaitPending() ? std::max(0LL, m_dueMs - runMs) : -1;
    m_clock = clock ? clock : m_tickClock.get();
    m_runBaseMs = ClockMs() - runMs;
    if (left >= 0) WaitThen(left);
}

// The clock's own waits cannot be taken back: one that a later wait or a stop has replaced, or that
// outlives the panel, passes without a word.
void LivePanel::WaitThen(long long ms) {
    const std::uint64_t wait = ++m_waits;
    m_wait = wait;
    m_dueMs = RunMs() + ms;
    QPointer<LivePanel> self(this);
    m_clock->After(static_cast<int>(ms), [self, wait] {
        if (!self || self->m_wait != wait) return;
        self->m_wait = 0;
        self->CycleDue();
    });
}

bool LivePanel::PortOpen() const {
    return m_requests && m_comm && m_comm->PortOpen();
}

void LivePanel::Monitor(const QString& line) {
    if (m_link.monitor) m_link.monitor(line);
}

void LivePanel::Start() {
    if (Running()) return;
    if (!PortOpen()) {
        ShowMessage(&m_window, tr("串口未打开!"), QString(), MsgIcon::Information);
        return;
    }
    m_counters = Counters();
    ShowCounters();
    // A new run is not joined to the last one's line.
    const qint64 now = m_clock->WallMs();
    if (!m_temperatures.Empty()) m_temperatures.Append(now, Gaps());
    if (!m_resistances.Empty()) m_resistances.Append(now, Gaps());
    m_state = State::Waiting;
    m_runStarted = QDateTime::fromMSecsSinceEpoch(now);
    m_runBaseMs = ClockMs();
    UpdateControls();
    ShowStatus(tr("测量中"));
    Monitor(tr("连续测量开始: 周期%1秒，读取%2")
                .arg(m_cycle.PeriodMs() / 1000)
                .arg(m_cycle.ReadsResistances() ? tr("温度和阻值") : tr("温度")));
    CycleDue();
}

void LivePanel::Stop() {
    if (!Running()) return;
    StopRun(End::ByUser);
}

void LivePanel::StopRun(End why) {
    CancelWait();
    m_cycle.Clear();
    m_state = State::Stopped;
    UpdateControls();
    QString line = tr("连续测量已停止");
    switch (why) {
        case End::ByUser:
            ShowStatus(tr("已停止"));
            break;
        case End::LinkLost:
            // What the fields show was read before the link went: none of it is current now.
            if (m_link.stale)
                for (const ktr::ReadCommand* row : m_cycle.ReadRows())
                    if (row) m_link.stale(*row);
            line += tr(": 串口已关闭");
            ShowStatus(tr("连接已断开"), true);
            break;
        case End::NotSent:
            line += tr(": 请求未能发送");
            ShowStatus(tr("请求未能发送"), true);
            break;
    }
    Monitor(line + tr("，共%1个周期").arg(m_counters.cycles));
}

void LivePanel::WatchPort() {
    if (!Running()) return;
    if (m_state == State::Paused) {
        if (PortOpen()) {
            Resume(m_comm->PortNumber());  // opened again by hand
        } else if (!m_link.ports || m_link.ports->Followed() == 0) {
            StopRun(End::LinkLost);  // closed by hand: nothing to wait for
        }
        return;
    }
    if (!PortOpen()) LinkLost();
}

// The port failed under the run: a followed adapter is waited for, anything else ends the run.
void LivePanel::LinkLost() {
    if (m_state == State::Paused) return;
    if (m_link.ports && m_link.ports->Followed() != 0) {
        m_link.ports->MarkLost();  // the window closes the port and says so, once
        if (Running() && m_state != State::Paused) Pause();
        return;
    }
    StopRun(End::LinkLost);
}

void LivePanel::OnPortLost(int port) {
    if (!Running() || m_state == State::Paused || !m_comm) return;
    if (m_comm->PortNumber() == port) Pause();
}

void LivePanel::OnPortBack(int lostPort, int port) {
    Q_UNUSED(lostPort);
    if (m_state != State::Paused) return;
    if (!m_link.reopen || !m_link.reopen(port)) {
        // Present but not open yet (its permissions are still being set): asked again shortly.
        if (m_link.ports) m_link.ports->MarkLost();
        return;
    }
    Resume(port);
}

void LivePanel::Pause() {
    // The cycle under way is lost with the port; the schedule runs on to count the ones that follow.
    if (m_state == State::Reading) {
        ++m_counters.lost;
        WaitThen(m_cycle.NextDueInMs(RunMs()));
    } else if (!WaitPending()) {
        WaitThen(m_cycle.PeriodMs());
    }
    if (m_cycle.Active() && m_cycle.Row().station != 0) m_station = m_cycle.Row().station;
    m_cycle.Clear();
    m_state = State::Paused;
    m_lostThisGap = 0;
    m_pausedMs = RunMs();
    m_pausedAt = m_runStarted.addMSecs(m_pausedMs);
    UpdateControls();
    ShowCounters();
    if (m_link.stale)
        for (const ktr::ReadCommand* row : m_cycle.ReadRows())
            if (row) m_link.stale(*row);
    ShowStatus(tr("等待重新连接"), true);
    const int port = m_comm ? m_comm->PortNumber() : 0;
    Monitor(tr("连续测量暂停: COM%1已断开，等待同一适配器重新连接").arg(port));

    const qint64 at = m_pausedAt.toMSecsSinceEpoch();
    m_temperatures.Append(at, Gaps());
    if (m_cycle.ReadsResistances()) m_resistances.Append(at, Gaps());
    if (m_chart) m_chart->SamplesAdded();
    if (m_log.IsOpen()) {
        ktr::MeasurementRow gap;
        gap.time = records::LocalIsoTime(m_pausedAt).toStdString();
        gap.station = m_station;
        gap.disconnected = true;
        QString error;
        if (!m_log.Append(gap, error)) LogFailed(error);
    }
}

void LivePanel::Resume(int port) {
    m_state = State::Waiting;
    CancelWait();
    UpdateControls();
    ShowStatus(tr("测量中"));
    Monitor(tr("连续测量恢复: 适配器现为COM%1，已按原设置重新打开，断开%2秒，丢失%3个周期")
                .arg(port)
                .arg((RunMs() - m_pausedMs) / 1000)
                .arg(m_lostThisGap));
    CycleDue();
}

void LivePanel::CycleDue() {
    if (m_state == State::Paused) {
        ++m_counters.lost;
        ++m_lostThisGap;
        ShowCounters();
        WaitThen(m_cycle.PeriodMs());
        return;
    }
    if (m_state != State::Waiting) return;
    if (!PortOpen()) {
        LinkLost();
        return;
    }
    // The resolution the replies are to be read in, as at the cycle's start.
    m_cycle.Begin(RunMs(), m_link.tempHigh && m_link.tempHigh());
    m_state = State::Reading;
    SendNext();
}

// Sends the cycle's next read, but only on a free line: a button the technician pressed is served
// first, and the read follows when the queue falls idle.
void LivePanel::SendNext() {
    if (m_state != State::Reading || !m_requests) return;
    const ktr::ReadCommand* row = m_cycle.Next();
    if (!row) return;
    if (!m_requests->IsIdle()) return;  // OnQueueIdle() comes back here
    if (!PortOpen()) {
        LinkLost();
        return;
    }
    const std::uint64_t id = m_link.sendRead ? m_link.sendRead(*row, m_cycle.TempHigh()) : 0;
    const Request* current = m_requests ? m_requests->Current() : nullptr;
    if (id == 0 || !current || current->id != id) {
        StopRun(End::NotSent);
        return;
    }
    // On a free line the read went out at once: the sample's time, for its first read.
    m_cycle.Sent(id, current->frame.empty() ? 0 : current->frame.front(), RunMs());
}

void LivePanel::OnQueueIdle() {
    SendNext();
}

void LivePanel::OnExchangeEnded(const Request& request, const ExchangeEnd& end) {
    if (m_state != State::Reading || !m_cycle.Awaits(request.id)) return;
    switch (end.outcome) {
        case ktr::Outcome::Cancelled:
        case ktr::Outcome::LineLost:
            LinkLost();
            return;
        case ktr::Outcome::Good:
            ++m_counters.good;
            break;
        case ktr::Outcome::NoReply:
            ++m_counters.noReply;
            break;
        case ktr::Outcome::BadFrame:
            ++m_counters.crcError;
            break;
        case ktr::Outcome::Exception:
            ++m_counters.exception;
            break;
        case ktr::Outcome::Mismatch:
        case ktr::Outcome::NotKept:
            ++m_counters.mismatch;
            break;
    }
    ktr::ChannelReadings values = ktr::ChannelReadingsOf({});
    if (end.outcome == ktr::Outcome::Good && request.read)
        values = ktr::ChannelReadingsOf(ktr::DecodeReply(request.code, end.Frame(), m_cycle.TempHigh()));
    else if (request.read && m_link.stale)
        m_link.stale(*request.read);
    m_cycle.Ended(end.outcome, values);
    // Not from inside the queue's own signal: the queue first sends what waits.
    if (!m_cycle.Done())
        QTimer::singleShot(0, this, &LivePanel::SendNext);
    else
        QTimer::singleShot(0, this, &LivePanel::FinishCycle);
}

void LivePanel::FinishCycle() {
    if (m_state != State::Reading || !m_cycle.Done()) return;
    ktr::MeasurementRow row = m_cycle.Row();
    const bool resistances = m_cycle.ReadsResistances();
    const int dueInMs = m_cycle.NextDueInMs(RunMs());
    const QDateTime sampled = m_runStarted.addMSecs(m_cycle.SampledMs());
    m_cycle.Clear();
    ++m_counters.cycles;
    ShowCounters();
    m_station = row.station;

    const qint64 at = sampled.toMSecsSinceEpoch();
    m_temperatures.Append(at, Numbers(row.temperatures));
    if (resistances) m_resistances.Append(at, Numbers(row.resistances));
    if (m_chart) m_chart->SamplesAdded();

    // The next cycle is due before the row is written: a failed write's message box must not hold
    // up the run.
    m_state = State::Waiting;
    WaitThen(dueInMs);

    if (m_log.IsOpen()) {
        row.time = records::LocalIsoTime(sampled).toStdString();
        QString error;
        if (!m_log.Append(row, error)) LogFailed(error);
    }
}

// ---- log and chart ---------------------------------------------------------------------------

void LivePanel::LogClicked() {
    if (m_log.IsOpen()) {
        StopLog();
        return;
    }
    const QString suggested = QDir::home().filePath(
        QStringLiteral("ktr5160-%1.csv")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"))));
    const QString path = QFileDialog::getSaveFileName(&m_window, tr("记录到CSV文件"), suggested,
                                                      QStringLiteral("CSV (*.csv)"));
    if (!path.isEmpty()) StartLog(path);
}

bool LivePanel::StartLog(const QString& path) {
    QString error;
    const bool ok = m_log.Open(path, error);
    if (ok)
        Monitor(tr("记录到 ") + QDir::toNativeSeparators(path));
    else
        LogFailed(error);
    UpdateControls();
    return ok;
}

void LivePanel::StopLog() {
    if (!m_log.IsOpen()) return;
    const qint64 rows = m_log.Rows();
    const QString path = m_log.Path();
    m_log.Close();
    Monitor(tr("记录结束: %1，%2行").arg(QDir::toNativeSeparators(path)).arg(rows));
    UpdateControls();
}

void LivePanel::LogFailed(const QString& error) {
    UpdateControls();
    Monitor(error);
    ShowMessage(&m_window, error, QString(), MsgIcon::Warning);
}

TrendChartWindow* LivePanel::ShowChart() {
    if (!m_chart) m_chart = new TrendChartWindow(m_temperatures, m_resistances, &m_window);
    m_chart->show();
    m_chart->raise();
    m_chart->activateWindow();
    return m_chart;
}

#include "live/live_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <cmath>
#include <limits>

#include "frm_main.h"
#include "live/trend_chart.h"
#include "message_box.h"
#include "serial/comm.h"

namespace {

constexpr int kTwipsPerPixel = 15;
constexpr double kCaptionPoints = 10.5;
constexpr double kControlPoints = 9;
constexpr char kTemperaturesButton[] = "Command12";  // "读取所有" of "实时温度(℃)"
constexpr char kResistancesButton[] = "Command66";   // "读取所有" of "NTC阻值(Ω)"
constexpr float kGap = std::numeric_limits<float>::quiet_NaN();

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

ktr::MeasurementOutcome OutcomeOf(ExchangeOutcome outcome) {
    switch (outcome) {
        case ExchangeOutcome::Good:
            return ktr::MeasurementOutcome::Good;
        case ExchangeOutcome::CrcError:
            return ktr::MeasurementOutcome::CrcError;
        case ExchangeOutcome::Exception:
            return ktr::MeasurementOutcome::Exception;
        case ExchangeOutcome::Mismatch:
            return ktr::MeasurementOutcome::Mismatch;
        case ExchangeOutcome::NoReply:
        case ExchangeOutcome::Cancelled:
            break;
    }
    return ktr::MeasurementOutcome::NoReply;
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

}  // namespace

LivePanel::LivePanel(frmMain& window) : QGroupBox(&window), m_window(window), m_requests(window.Requests()) {
    setObjectName(QStringLiteral("LivePanel"));
    setTitle(QStringLiteral("连续测量"));
    SetPoints(this, window.font(), kCaptionPoints);
    setGeometry(Twips(kLeft, kTop, kWidth, kHeight));
    BuildControls();

    m_next.setSingleShot(true);
    connect(&m_next, &QTimer::timeout, this, &LivePanel::CycleDue);
    if (m_requests) {
        // After the window's own handler, so the fields and the monitor already show the reply.
        connect(m_requests, &RequestQueue::ExchangeEnded, this, &LivePanel::OnExchangeEnded,
                Qt::DirectConnection);
        connect(m_requests, &RequestQueue::Idle, this, &LivePanel::OnQueueIdle, Qt::QueuedConnection);
    }
    // The port's own poll: a port closed by "关闭" or by a vanished device ends the run at once.
    if (window.timerPCComm) connect(window.timerPCComm, &QTimer::timeout, this, &LivePanel::WatchPort);
    if (auto* close = window.Control(QStringLiteral("cmdClosePort")))
        connect(qobject_cast<QPushButton*>(close), &QPushButton::clicked, this, &LivePanel::WatchPort);
    UpdateControls();
    ShowCounters();
}

LivePanel::~LivePanel() {
    m_next.stop();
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
    for (int s : kPeriodsSeconds) m_period->addItem(QStringLiteral("%1秒").arg(s), s);
    m_period->setToolTip(QStringLiteral("测量周期"));
    place(m_period, "LivePeriod", 90, 300, 870, 330);
    m_what = new QComboBox(this);
    m_what->addItems({QStringLiteral("温度"), QStringLiteral("温度+阻值")});
    m_what->setToolTip(QStringLiteral("每个周期读取的内容，分辨率由“0.01度”和“高阻值”决定"));
    place(m_what, "LiveWhat", 1020, 300, 1350, 330);
    m_timestamps = new QCheckBox(QStringLiteral("时间戳"), this);
    m_timestamps->setToolTip(QStringLiteral("监视框每行前加 hh:mm:ss.zzz"));
    place(m_timestamps, "LiveTimestamps", 2430, 300, 900, 330);

    m_start = new QPushButton(QStringLiteral("开始"), this);
    place(m_start, "LiveStart", 90, 675, 720, 345);
    m_stop = new QPushButton(QStringLiteral("停止"), this);
    place(m_stop, "LiveStop", 855, 675, 720, 345);
    m_chartButton = new QPushButton(QStringLiteral("趋势图"), this);
    place(m_chartButton, "LiveChart", 1620, 675, 825, 345);
    m_logButton = new QPushButton(QStringLiteral("记录…"), this);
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
    place(m_logState, "LiveLogState", 105, 1545, 3210, 240);

    connect(m_start, &QPushButton::clicked, this, &LivePanel::Start);
    connect(m_stop, &QPushButton::clicked, this, &LivePanel::Stop);
    connect(m_chartButton, &QPushButton::clicked, this, &LivePanel::ShowChart);
    connect(m_logButton, &QPushButton::clicked, this, &LivePanel::LogClicked);
    connect(m_period, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { m_periodMs = 1000 * m_period->itemData(index).toInt(); });
    connect(m_what, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { m_readResistances = index == 1; });
    connect(m_timestamps, &QCheckBox::toggled, this, [this](bool on) { m_window.MonitorTimestamps = on; });
}

// The one place that enables and disables the panel's controls.
void LivePanel::UpdateControls() {
    const bool running = Running();
    m_start->setEnabled(!running);
    m_stop->setEnabled(running);
    m_period->setEnabled(!running);
    m_what->setEnabled(!running);
    m_logButton->setText(m_log.IsOpen() ? QStringLiteral("停止记录") : QStringLiteral("记录…"));
    if (m_log.IsOpen()) {
        const QString name = QFileInfo(m_log.Path()).fileName();
        m_logState->setText(
            fontMetrics().elidedText(QStringLiteral("记录: ") + name, Qt::ElideMiddle, m_logState->width()));
        m_logState->setToolTip(QDir::toNativeSeparators(m_log.Path()));
    } else {
        m_logState->setText(QStringLiteral("未记录"));
        m_logState->setToolTip(QString());
    }
}

void LivePanel::ShowCounters() {
    m_cycles->setText(QStringLiteral("周期 %1").arg(m_counters.cycles));
    m_good->setText(QStringLiteral("正常 %1").arg(m_counters.good));
    m_noReply->setText(QStringLiteral("无应答 %1").arg(m_counters.noReply));
    m_errors->setText(QStringLiteral("错误 %1").arg(m_counters.Errors()));
    m_errors->setToolTip(QStringLiteral("校验错误 %1，异常应答 %2，应答与请求不符 %3")
                             .arg(m_counters.crcError)
                             .arg(m_counters.exception)
                             .arg(m_counters.mismatch));
}

void LivePanel::SetPeriodSeconds(int seconds) {
    const int index = m_period->findData(seconds);
    if (index >= 0) m_period->setCurrentIndex(index);
}

void LivePanel::SetReadResistances(bool read) {
    m_what->setCurrentIndex(read ? 1 : 0);
}

// ---- the run ---------------------------------------------------------------------------------

void LivePanel::Start() {
    if (Running()) return;
    if (!m_requests || !m_window.oComm || !m_window.oComm->PortOpen()) {
        ShowMessage(&m_window, QStringLiteral("串口未打开!"), QString(), MsgIcon::Information);
        return;
    }
    m_counters = Counters();
    ShowCounters();
    // A new run is not joined to the last one's line.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (!m_temperatures.Empty()) m_temperatures.Append(now, Gaps());
    if (!m_resistances.Empty()) m_resistances.Append(now, Gaps());
    m_state = State::Waiting;
    UpdateControls();
    m_window.AppendMonitor(
        QStringLiteral("连续测量开始: 周期%1秒，读取%2")
            .arg(m_periodMs / 1000)
            .arg(m_readResistances ? QStringLiteral("温度和阻值") : QStringLiteral("温度")));
    CycleDue();
}

void LivePanel::Stop() {
    if (!Running()) return;
    StopRun(QStringLiteral("连续测量已停止"));
}

void LivePanel::StopRun(const QString& why) {
    m_next.stop();
    m_cycle.reset();
    m_state = State::Stopped;
    UpdateControls();
    m_window.AppendMonitor(why + QStringLiteral("，共%1个周期").arg(m_counters.cycles));
}

void LivePanel::WatchPort() {
    if (Running() && !(m_window.oComm && m_window.oComm->PortOpen()))
        StopRun(QStringLiteral("连续测量已停止: 串口已关闭"));
}

void LivePanel::CycleDue() {
    if (m_state != State::Waiting) return;
    if (!m_window.oComm || !m_window.oComm->PortOpen()) {
        StopRun(QStringLiteral("连续测量已停止: 串口已关闭"));
        return;
    }
    m_cycleClock.start();
    m_cycle = Cycle{};
    m_state = State::Reading;
    PressNext();
}

// Presses the cycle's next read, but only on a free line: a button the technician pressed is
// served first, and the read follows when the queue falls idle.
void LivePanel::PressNext() {
    if (m_state != State::Reading || !m_cycle || m_cycle->requestId != 0 || !m_requests) return;
    if (m_cycle->step >= (m_readResistances ? 2u : 1u)) return;
    if (!m_requests->IsIdle()) return;  // OnQueueIdle() comes back here
    const char* button = m_cycle->step == 0 ? kTemperaturesButton : kResistancesButton;
    const ktr::ReadCommand* row = ktr::FindReadCommand(button);
    if (!m_window.oComm || !m_window.oComm->PortOpen()) {
        StopRun(QStringLiteral("连续测量已停止: 串口已关闭"));
        return;
    }
    if (m_cycle->step == 0) {
        // The sample's time, and the resolution the reply is to be read in, as at the press.
        m_cycle->started = QDateTime::currentDateTime();
        auto* tempHigh = qobject_cast<QCheckBox*>(m_window.Control(QStringLiteral("temp_High")));
        m_cycle->tempHigh = tempHigh && tempHigh->isChecked();
    }
    if (!row || !m_window.PressRead(*row) || !m_requests->Current()) {
        StopRun(QStringLiteral("连续测量已停止: 请求未能发送"));
        return;
    }
    m_cycle->requestId = m_requests->Current()->id;
    if (m_cycle->step == 0 && !m_requests->Current()->frame.empty())
        m_cycle->station = m_requests->Current()->frame.front();
}

void LivePanel::OnQueueIdle() {
    PressNext();
}

void LivePanel::OnExchangeEnded(const Request& request, const ExchangeEnd& end) {
    if (m_state != State::Reading || !m_cycle || request.id != m_cycle->requestId) return;
    if (end.outcome == ExchangeOutcome::Cancelled) {
        StopRun(QStringLiteral("连续测量已停止: 串口已关闭"));
        return;
    }
    switch (end.outcome) {
        case ExchangeOutcome::Good:
            ++m_counters.good;
            break;
        case ExchangeOutcome::NoReply:
            ++m_counters.noReply;
            break;
        case ExchangeOutcome::CrcError:
            ++m_counters.crcError;
            break;
        case ExchangeOutcome::Exception:
            ++m_counters.exception;
            break;
        case ExchangeOutcome::Mismatch:
            ++m_counters.mismatch;
            break;
        case ExchangeOutcome::Cancelled:
            break;
    }
    Cycle& cycle = *m_cycle;
    if (end.outcome != ExchangeOutcome::Good && !cycle.failed) {
        cycle.failed = true;
        cycle.row.outcome = OutcomeOf(end.outcome);
    }
    const bool temperatures = cycle.step == 0;
    ktr::ChannelReadings values = ktr::ChannelReadingsOf({});
    if (end.outcome == ExchangeOutcome::Good && request.read)
        values = ktr::ChannelReadingsOf(ktr::DecodeReply(request.code, end.reply, cycle.tempHigh));
    (temperatures ? cycle.row.temperatures : cycle.row.resistances) = values;

    cycle.requestId = 0;
    ++cycle.step;
    if (cycle.step == 1 && m_readResistances) {
        // Not from inside the queue's own signal: the queue first sends what waits.
        QTimer::singleShot(0, this, &LivePanel::PressNext);
        return;
    }
    QTimer::singleShot(0, this, &LivePanel::FinishCycle);
}

void LivePanel::FinishCycle() {
    if (m_state != State::Reading || !m_cycle) return;
    Cycle cycle = std::move(*m_cycle);
    m_cycle.reset();
    ++m_counters.cycles;
    ShowCounters();

    const qint64 at = cycle.started.toMSecsSinceEpoch();
    m_temperatures.Append(at, Numbers(cycle.row.temperatures));
    if (m_readResistances) m_resistances.Append(at, Numbers(cycle.row.resistances));
    if (m_chart) m_chart->SamplesAdded();

    // The next cycle is due before the row is written: a failed write's message box must not hold
    // up the run.
    m_state = State::Waiting;
    const qint64 elapsed = m_cycleClock.elapsed();
    m_next.start(static_cast<int>(std::max<qint64>(0, m_periodMs - elapsed)));

    if (m_log.IsOpen()) {
        cycle.row.time = LocalIsoTime(cycle.started).toStdString();
        cycle.row.station = cycle.station;
        QString error;
        if (!m_log.Append(cycle.row, error)) LogFailed(error);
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
    const QString path = QFileDialog::getSaveFileName(&m_window, QStringLiteral("记录到CSV文件"), suggested,
                                                      QStringLiteral("CSV (*.csv)"));
    if (!path.isEmpty()) StartLog(path);
}

bool LivePanel::StartLog(const QString& path) {
    QString error;
    const bool ok = m_log.Open(path, error);
    if (ok)
        m_window.AppendMonitor(QStringLiteral("记录到 ") + QDir::toNativeSeparators(path));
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
    m_window.AppendMonitor(
        QStringLiteral("记录结束: %1，%2行").arg(QDir::toNativeSeparators(path)).arg(rows));
    UpdateControls();
}

void LivePanel::LogFailed(const QString& error) {
    UpdateControls();
    m_window.AppendMonitor(error);
    ShowMessage(&m_window, error, QString(), MsgIcon::Warning);
}

TrendChartWindow* LivePanel::ShowChart() {
    if (!m_chart) m_chart = new TrendChartWindow(m_temperatures, m_resistances, &m_window);
    m_chart->show();
    m_chart->raise();
    m_chart->activateWindow();
    return m_chart;
}

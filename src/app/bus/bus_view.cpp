/*
 * Runs the window that scans a serial line for stations and then polls them in cycles, showing,
 * charting and logging what they answer. Scan and poll run exclude each other and share one path:
 * SendNext() puts a single request on the main window's queue, OnExchangeEnded() picks out its end
 * by id, and the handler records it and posts the next SendNext(), until FinishScan() or
 * FinishCycle(). A run alternates between Waiting and Reading, and goes to Paused while a followed
 * adapter is gone. The table's rows follow the order of the poll's station list, so a new list
 * needs RebuildTable().
 */
#include "bus/bus_view.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QTime>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "accessible_names.h"
#include "bus/commission_window.h"
#include "live/trend_chart.h"
#include "message_box.h"
#include "modbus/frame_codec.h"
#include "outcome_lines.h"
#include "records/local_time.h"
#include "serial/comm.h"
#include "serial/port_watch.h"
#include "serial/tick_source.h"
#include "transmitter/reply_decoder.h"

namespace {

constexpr int kWindowWidth = 1180;
constexpr int kWindowHeight = 760;
constexpr double kControlPoints = 9;
// NaN is unequal even to itself, so a gap has to be tested for with isnan, not with ==.
constexpr float kGap = std::numeric_limits<float>::quiet_NaN();
const QColor kAlarm(255, 0, 0);
const QColor kStale(128, 128, 128);

// The row a scan probe names as its read: a station is recognised by the hardware ID it gives
// back. Channel 0 stands for a quantity that belongs to no channel.
const ktr::ReadCommand* HardwareId() {
    return ktr::FindReadRow(ktr::Quantity::HardwareId, 0);
}

// Only good readings are points: the error marker and a missing value are gaps.
live::SampleValues Numbers(const ktr::ChannelReadings& readings) {
    // The loop runs over the size of SampleValues and indexes the readings with it, so both need
    // the same number of channels.
    live::SampleValues values;
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = readings[k].Good() ? static_cast<float>(readings[k].value) : kGap;
    return values;
}

// A sample of nothing but gaps. Appended when a run pauses and when a new one starts, it breaks
// the chart's line where there were no readings.
live::SampleValues Gaps() {
    live::SampleValues values;
    values.fill(kGap);
    return values;
}

QString CellText(const ktr::Reading& reading) {
    if (reading.state == ktr::ValueState::ErrorMarker)
        return QCoreApplication::translate("BusViewWindow", "错误");
    return QString::fromStdString(ktr::NumberText(reading));
}

// The order of the tests matters: before the first poll s.last says nothing yet, and for a silent
// station the slow polling is more telling than its last outcome.
QString StateText(const ktr::bus::Station& s) {
    if (!s.polled) return QCoreApplication::translate("BusViewWindow", "未轮询");
    if (s.silent) return QCoreApplication::translate("BusViewWindow", "无应答，慢速轮询");
    return QCoreApplication::translate("MeasurementOutcome", ktr::MeasurementOutcomeText(s.last));
}

QString Now() {
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
}

}  // namespace

namespace busview {

// Turns a read planned by the poll into a request for the queue. The caller gives the time allowed
// for an answer; the quiet time after a missing reply is the bus constant that scan probes use as
// well.
Request PollRequest(const ktr::bus::PollRead& read, int answerMs, const QString& name) {
    Request request;
    request.code = read.plan.code;
    request.frame = read.frame;
    request.read = read.plan.row;
    request.name = name;
    request.completion = Request::Completion::ByLength;
    request.fillsFields = false;  // the main window's fields show the station of its own address
    request.answerMs = answerMs;
    request.quietAfterNoReplyMs = ktr::bus::kQuietAfterNoAnswerMs;
    return request;
}

// The frame is handed on for a good outcome alone. For the others the poll gets just the outcome,
// so the bytes of a garbled or refusing reply cannot be taken for readings.
ktr::bus::ReadEnd ReadEndOf(const ExchangeEnd& end) {
    ktr::bus::ReadEnd read;
    read.outcome = end.outcome;
    if (end.outcome == ktr::Outcome::Good) read.frame = end.Frame();
    return read;
}

}  // namespace busview

// m_requests and m_comm are taken from m_link, because link has been moved from by then. This
// needs m_link to be declared before them in the class, since members are initialised in the order
// of declaration.
BusViewWindow::BusViewWindow(QWidget* parent, Link link)
    : QWidget(parent, Qt::Window), m_link(std::move(link)), m_requests(m_link.requests), m_comm(m_link.comm) {
    setObjectName(QStringLiteral("BusView"));
    setWindowTitle(tr("总线"));
    BuildControls();
    // The main window's family, at the size of the live panel's controls. Set on each control: under
    // the window's style sheet a child does not take its parent's font.
    if (parent) {
        QFont f = parent->font();
        f.setPointSizeF(kControlPoints);
        setFont(f);
        for (QWidget* w : findChildren<QWidget*>()) w->setFont(f);
    }
    // Has to follow the font change above, as the column widths and row height are measured with
    // the table's font.
    FitColumns();
    resize(kWindowWidth, kWindowHeight);

    // Each wait is one shot; WaitDue() arms the timer again while time is left, so a paused or
    // stopped run has a single shot to cancel.
    m_next.setSingleShot(true);
    connect(&m_next, &QTimer::timeout, this, &BusViewWindow::WaitDue);
    if (m_requests) {
        // After the main window's own handler, so the monitor already shows the reply.
        connect(m_requests, &RequestQueue::ExchangeEnded, this, &BusViewWindow::OnExchangeEnded,
                Qt::DirectConnection);
        // Queued, unlike the handler above: SendNext() then runs from the event loop, once the
        // queue has returned from its own signal.
        connect(m_requests, &RequestQueue::Idle, this, &BusViewWindow::OnQueueIdle, Qt::QueuedConnection);
    }
    if (m_link.portPoll) connect(m_link.portPoll, &QTimer::timeout, this, &BusViewWindow::WatchPort);
    if (m_link.ports) {
        connect(m_link.ports, &ktr::PortWatch::PortLost, this, &BusViewWindow::OnPortLost);
        connect(m_link.ports, &ktr::PortWatch::PortBack, this, &BusViewWindow::OnPortBack);
    }
    UpdateControls();
    ShowCycles();
    // Names are taken from button texts and from the labels beside the boxes, so this has to come
    // after the layout and after UpdateControls() has set the texts.
    ktr::NameControls(*this);
}

// The charts are children of this window and would otherwise be deleted by the QWidget destructor,
// which runs after m_series and the stores they refer to are gone. Series without a chart hold a
// null pointer, which delete accepts.
BusViewWindow::~BusViewWindow() {
    m_next.stop();
    m_log.Close();
    // The charts draw from this window's stores.
    for (auto& [address, series] : m_series) delete series->chart;
}

// Builds two rows of controls, the table and the status row. The signals are connected at the end,
// so the initial values set here run no handler; that is why Start() reads the period from its box
// again.
void BusViewWindow::BuildControls() {
    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };
    auto allowanceBox = [this](int value) {
        auto* box = new QSpinBox(this);
        box->setRange(kMinAllowanceMs, kMaxAllowanceMs);
        box->setValue(value);
        box->setSuffix(QStringLiteral(" ms"));
        box->setToolTip(tr("请求发完后等待应答开始的时间"));
        return box;
    };

    // Scan row.
    m_scanFirstBox = new QSpinBox(this);
    named(m_scanFirstBox, "BusScanFirst");
    m_scanFirstBox->setRange(ktr::bus::kFirstStation, ktr::bus::kLastStation);
    m_scanFirstBox->setValue(m_scanFirst);
    m_scanLastBox = new QSpinBox(this);
    named(m_scanLastBox, "BusScanLast");
    m_scanLastBox->setRange(ktr::bus::kFirstStation, ktr::bus::kLastStation);
    m_scanLastBox->setValue(m_scanLast);
    m_scanAllowance = allowanceBox(kDefaultScanAllowanceMs);
    named(m_scanAllowance, "BusScanAllowance");
    m_scanButton = new QPushButton(tr("扫描"), this);
    named(m_scanButton, "BusScan");
    m_scanState = new QLabel(tr("未扫描"), this);
    named(m_scanState, "BusScanState");
    auto* scanRow = new QHBoxLayout;
    scanRow->addWidget(new QLabel(tr("扫描站地址"), this));
    scanRow->addWidget(m_scanFirstBox);
    scanRow->addWidget(new QLabel(tr("至"), this));
    scanRow->addWidget(m_scanLastBox);
    scanRow->addSpacing(12);
    scanRow->addWidget(new QLabel(tr("应答时限"), this));
    scanRow->addWidget(m_scanAllowance);
    scanRow->addWidget(m_scanButton);
    scanRow->addSpacing(12);
    scanRow->addWidget(m_scanState, 1);

    // Poll row.
    m_stations = new QLineEdit(this);
    named(m_stations, "BusStations");
    m_stations->setPlaceholderText(tr("如 1-32 或 1,2,5-9"));
    m_stations->setToolTip(tr("要轮询的站地址，逗号分隔，可写范围；扫描后自动填入"));
    m_period = new QComboBox(this);
    named(m_period, "BusPeriod");
    // The text is for the user, the item's data is the period in seconds, which SetPeriodSeconds()
    // searches for and Start() reads. 0 means continuous: the next cycle follows without a wait.
    for (int s : kPeriodsSeconds) m_period->addItem(s == 0 ? tr("连续") : tr("%1秒").arg(s), s);
    m_period->setCurrentIndex(1);
    m_period->setToolTip(tr("轮询周期：一个周期读取每个站一次"));
    m_pollAllowance = allowanceBox(kDefaultPollAllowanceMs);
    named(m_pollAllowance, "BusPollAllowance");
    m_start = new QPushButton(tr("开始"), this);
    named(m_start, "BusStart");
    m_stop = new QPushButton(tr("停止"), this);
    named(m_stop, "BusStop");
    m_chartButton = new QPushButton(tr("趋势图"), this);
    named(m_chartButton, "BusChart");
    m_chartButton->setToolTip(tr("表中所选站的温度趋势"));
    m_logButton = new QPushButton(tr("记录…"), this);
    named(m_logButton, "BusLog");
    m_resetButton = new QPushButton(tr("清零"), this);
    named(m_resetButton, "BusReset");
    m_resetButton->setToolTip(tr("计数、读数和无应答标记清零"));
    m_commissionButton = new QPushButton(tr("逐台调试…"), this);
    named(m_commissionButton, "BusCommission");
    m_commissionButton->setToolTip(tr("新设备逐台连接，按调试计划设置站地址，最后检查总线"));
    auto* pollRow = new QHBoxLayout;
    pollRow->addWidget(new QLabel(tr("站地址"), this));
    pollRow->addWidget(m_stations, 1);
    pollRow->addWidget(new QLabel(tr("周期"), this));
    pollRow->addWidget(m_period);
    pollRow->addWidget(new QLabel(tr("应答时限"), this));
    pollRow->addWidget(m_pollAllowance);
    pollRow->addWidget(m_start);
    pollRow->addWidget(m_stop);
    pollRow->addWidget(m_chartButton);
    pollRow->addWidget(m_logButton);
    pollRow->addWidget(m_resetButton);
    pollRow->addWidget(m_commissionButton);

    m_table = new QTableWidget(0, kColumnCount, this);
    named(m_table, "BusTable");
    // The headers must stand in the order of the column constants ShowStation() writes by: address
    // and ID, eight channels, three counters, state and last error, 2 + 8 + 3 + 2 = 15 in all.
    QStringList headers{tr("站地址"), QStringLiteral("ID")};
    for (int ch = 1; ch <= 8; ++ch) headers << tr("CH%1(℃)").arg(ch);
    headers << tr("正常") << tr("无应答") << tr("错误") << tr("状态") << tr("最后错误");
    m_table->setHorizontalHeaderLabels(headers);
    m_table->verticalHeader()->setVisible(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The last column takes whatever width is left, so FitColumns() leaves it out.
    m_table->horizontalHeader()->setStretchLastSection(true);

    m_status = new QLabel(this);
    named(m_status, "BusStatus");
    m_cycles = new QLabel(this);
    named(m_cycles, "BusCycles");
    m_logState = new QLabel(this);
    named(m_logState, "BusLogState");
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(m_status);
    statusRow->addSpacing(24);
    statusRow->addWidget(m_cycles);
    statusRow->addSpacing(24);
    statusRow->addWidget(m_logState, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(scanRow);
    layout->addLayout(pollRow);
    layout->addWidget(m_table, 1);
    layout->addLayout(statusRow);
    ShowStatus(tr("未运行"));

    // One button for both directions; UpdateControls() changes its text along with m_scanning.
    connect(m_scanButton, &QPushButton::clicked, this, [this] {
        if (m_scanning)
            StopScan();
        else
            StartScan();
    });
    connect(m_commissionButton, &QPushButton::clicked, this, &BusViewWindow::ShowCommission);
    connect(m_start, &QPushButton::clicked, this, &BusViewWindow::Start);
    connect(m_stop, &QPushButton::clicked, this, &BusViewWindow::Stop);
    connect(m_chartButton, &QPushButton::clicked, this, &BusViewWindow::ChartClicked);
    connect(m_logButton, &QPushButton::clicked, this, &BusViewWindow::LogClicked);
    // Can be pressed during a run. The remembered errors are cleared before the rows are redrawn,
    // because ShowStation() writes them back into the table from m_lastError.
    connect(m_resetButton, &QPushButton::clicked, this, [this] {
        m_poll.ResetCounts();
        m_lastError.clear();
        for (const ktr::bus::Station& s : m_poll.Stations()) ShowStation(s);
    });
    // m_scanFirst and m_scanLast follow the boxes through these handlers, whether a user or
    // SetScanRange() changed them; StartScan() and the scan's summary read the members.
    connect(m_scanFirstBox, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int v) { m_scanFirst = v; });
    connect(m_scanLastBox, qOverload<int>(&QSpinBox::valueChanged), this, [this](int v) { m_scanLast = v; });
    // Seconds to milliseconds: an entry with data 5 gives a period of 5000. The box is disabled
    // during a run, so a user cannot change the period under a cycle.
    connect(m_period, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { m_poll.SetPeriodMs(1000 * m_period->itemData(index).toInt()); });
}

// Widths fitted once to the header and a wide value, not at every new reading: a cycle of 32 stations
// would otherwise measure the whole table 32 times over.
void BusViewWindow::FitColumns() {
    const QFontMetrics metrics(m_table->font());
    // Rows as high as a line of text: 32 stations stand in one view.
    m_table->verticalHeader()->setDefaultSectionSize(metrics.height() + 6);
    // A column is as wide as the wider of its header and a sample text, plus 16 pixels: the state
    // column is measured with its longest state, the ID with the largest 16-bit number, the others
    // with a negative reading.
    for (int c = 0; c < kLastErrorColumn; ++c) {
        const QString widest = c == kStateColumn ? tr("无应答，慢速轮询")
                               : c == kIdColumn  ? QStringLiteral("65535")
                                                 : QStringLiteral("-123.45");
        const QString header =
            m_table->horizontalHeaderItem(c) ? m_table->horizontalHeaderItem(c)->text() : QString();
        m_table->setColumnWidth(
            c, std::max(metrics.horizontalAdvance(header), metrics.horizontalAdvance(widest)) + 16);
    }
}

// The one place that enables and disables the window's controls.
void BusViewWindow::UpdateControls() {
    // Call this after a change of m_state, m_scanning or the log. The scan button stays enabled
    // during a scan, since it is also what stops it; the period and the poll's allowance may be
    // changed then, as a scan uses neither.
    const bool running = Running();
    m_start->setEnabled(!running && !m_scanning);
    m_stop->setEnabled(running);
    m_stations->setEnabled(!running && !m_scanning);
    m_period->setEnabled(!running);
    m_pollAllowance->setEnabled(!running);
    m_scanButton->setEnabled(!running);
    m_scanButton->setText(m_scanning ? tr("停止扫描") : tr("扫描"));
    m_scanFirstBox->setEnabled(!m_scanning && !running);
    m_scanLastBox->setEnabled(!m_scanning && !running);
    m_scanAllowance->setEnabled(!m_scanning && !running);
    // The log does not depend on the run and may be opened or closed at any time. Its row count is
    // written here, so during a run it moves on at the end of a cycle and not with each row.
    m_logButton->setText(m_log.IsOpen() ? tr("停止记录") : tr("记录…"));
    if (m_log.IsOpen()) {
        m_logState->setText(tr("记录: ") + QFileInfo(m_log.Path()).fileName() +
                            tr("，%1行").arg(m_log.Rows()));
        m_logState->setToolTip(QDir::toNativeSeparators(m_log.Path()));
    } else {
        m_logState->setText(tr("未记录"));
        m_logState->setToolTip(QString());
    }
}

// An ordinary text takes the window's own colour again, otherwise the red of an earlier alarm
// would stay on the label. this-> is needed because the local palette hides the method of that
// name.
void BusViewWindow::ShowStatus(const QString& text, bool alarm) {
    m_status->setText(text);
    QPalette palette = m_status->palette();
    palette.setColor(QPalette::WindowText, alarm ? kAlarm : this->palette().color(QPalette::WindowText));
    m_status->setPalette(palette);
}

void BusViewWindow::ShowCycles() {
    int silent = 0;
    // The flag adds 0 or 1, so the sum is the number of silent stations.
    for (const ktr::bus::Station& s : m_poll.Stations()) silent += s.silent;
    QString text = tr("周期 %1").arg(m_cyclesDone);
    if (m_cyclesDone > 0) text += tr("，上一周期 %1 ms").arg(m_lastCycleMs);
    text += tr("，%1个站").arg(m_poll.Stations().size());
    if (silent > 0) text += tr("，%1个无应答").arg(silent);
    m_cycles->setText(text);
}

// Brings the table in line with the station list, one row per station in the list's order. Rows no
// longer needed go with their items, and items are made just for empty cells. RowOf() and
// SelectedAddress() take a row number for an index into the list, so this has to follow each
// change of it.
void BusViewWindow::RebuildTable() {
    m_table->setRowCount(static_cast<int>(m_poll.Stations().size()));
    for (int r = 0; r < m_table->rowCount(); ++r)
        for (int c = 0; c < kColumnCount; ++c)
            if (!m_table->item(r, c)) {
                auto* item = new QTableWidgetItem;
                if (c != kLastErrorColumn && c != kStateColumn)
                    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                m_table->setItem(r, c, item);
            }
    for (const ktr::bus::Station& s : m_poll.Stations()) ShowStation(s);
    ShowCycles();
}

int BusViewWindow::RowOf(int address) const {
    const auto& stations = m_poll.Stations();
    for (std::size_t i = 0; i < stations.size(); ++i)
        if (stations[i].address == address) return static_cast<int>(i);
    return -1;
}

// Rewrites one station's row from its current data. A station without a row yet is passed over,
// which can happen between a change of the list and RebuildTable().
void BusViewWindow::ShowStation(const ktr::bus::Station& s) {
    const int row = RowOf(s.address);
    if (row < 0 || row >= m_table->rowCount()) return;
    auto set = [&](int column, const QString& text) {
        if (QTableWidgetItem* item = m_table->item(row, column)) item->setText(text);
    };
    set(kAddressColumn, QString::number(s.address));
    set(kIdColumn, s.id >= 0 ? QString::number(s.id) : QString());
    // Values a failed poll could not renew read grey until a good reply brings new ones.
    const bool fresh = s.polled && s.last == ktr::Outcome::Good;
    for (int ch = 0; ch < 8; ++ch) {
        set(kFirstChannelColumn + ch, CellText(s.temperatures[static_cast<std::size_t>(ch)]));
        // Grey needs both a last poll that was not good and an earlier good reply. A station that
        // was never read has nothing that could be out of date and keeps the normal colour.
        if (QTableWidgetItem* item = m_table->item(row, kFirstChannelColumn + ch))
            item->setForeground(fresh || !s.read ? palette().color(QPalette::Text) : kStale);
    }
    set(kGoodColumn, QString::number(s.count.good));
    set(kNoReplyColumn, QString::number(s.count.noReply));
    set(kErrorsColumn, QString::number(s.count.Errors()));
    if (QTableWidgetItem* item = m_table->item(row, kErrorsColumn))
        item->setToolTip(tr("校验错误 %1，异常应答 %2，应答与请求不符 %3")
                             .arg(s.count.crcError)
                             .arg(s.count.exception)
                             .arg(s.count.mismatch));
    set(kStateColumn, StateText(s));
    // A station not polled yet raises no alarm, although it has shown nothing. Address and state
    // both turn red, so a failing station is also found from the left edge of the table.
    const bool alarm = s.silent || (s.polled && s.last != ktr::Outcome::Good);
    for (int column : {kAddressColumn, kStateColumn})
        if (QTableWidgetItem* item = m_table->item(row, column))
            item->setForeground(alarm ? kAlarm : palette().color(QPalette::Text));
    // The error stays after the station answers well again: a later failure replaces it and the
    // reset button clears it. Without one, value() gives an empty string.
    const QString error = m_lastError.value(s.address);
    set(kLastErrorColumn, error);
    if (QTableWidgetItem* item = m_table->item(row, kLastErrorColumn)) item->setToolTip(error);
}

// ---- settings ------------------------------------------------------------------------------

void BusViewWindow::SetScanRange(int first, int last) {
    // Set through the boxes, which keep the numbers within their range and pass them on to
    // m_scanFirst and m_scanLast. A first address above the last is accepted here and refused by
    // StartScan().
    m_scanFirstBox->setValue(first);
    m_scanLastBox->setValue(last);
}

void BusViewWindow::SetScanAllowanceMs(int ms) {
    m_scanAllowance->setValue(ms);
}

// White space is dropped before parsing, so "1, 2, 5 - 9" is read as "1,2,5-9". An empty text
// counts as invalid too. The user is told here, quoting the text as typed, so callers just give up
// on an empty result.
std::optional<std::vector<int>> BusViewWindow::ParsedStations(const QString& text) {
    QString compact = text;
    compact.remove(QRegularExpression(QStringLiteral("\\s")));
    std::vector<int> stations;
    std::string error;
    if (compact.isEmpty() || !ktr::bus::ParseStations(compact.toStdString(), stations, error)) {
        ShowMessage(this,
                    tr("站地址“%1”无效：应为1到247的站地址或范围，以逗号分隔，每个站只写一次，"
                       "如 1-32 或 1,2,5-9")
                        .arg(text),
                    QString(), MsgIcon::Warning);
        return std::nullopt;
    }
    return stations;
}

// The field gets the list in its normal form. During a run that is all that changes: the run keeps
// its stations, and the next Start() reads the field anew.
bool BusViewWindow::SetStations(const QString& text) {
    const std::optional<std::vector<int>> stations = ParsedStations(text);
    if (!stations) return false;
    m_stations->setText(QString::fromStdString(ktr::bus::StationListText(*stations)));
    if (!Running()) {
        m_poll.SetStations(*stations);
        RebuildTable();
    }
    return true;
}

void BusViewWindow::SetPeriodSeconds(int seconds) {
    // A period that is not among the entries gives index -1 and leaves the choice as it was.
    const int index = m_period->findData(seconds);
    if (index >= 0) m_period->setCurrentIndex(index);
}

void BusViewWindow::SetPollAllowanceMs(int ms) {
    m_pollAllowance->setValue(ms);
}

// ---- the line --------------------------------------------------------------------------------

bool BusViewWindow::PortOpen() const {
    // Without a queue or a port object the line counts as closed, so neither a scan nor a run can
    // start.
    return m_requests && m_comm && m_comm->PortOpen();
}

void BusViewWindow::Monitor(const QString& line) {
    if (m_link.monitor) m_link.monitor(line);
}

// Milliseconds since the run began. The 32-bit tick wraps, so the steps are added up in a wider
// number, each taken as an unsigned difference: from 4294967000 to 704 it is 1000. That holds
// while two calls lie less than 2^32 ms, about 49.7 days, apart. A clock set by SetClock() is read
// directly instead.
long long BusViewWindow::RunMs() {
    if (m_clock) return m_clock() - m_clockBase;
    const std::uint32_t tick = ktr::GetTickCount();
    m_runMs += static_cast<std::uint32_t>(tick - m_runTick);
    m_runTick = tick;
    return m_runMs;
}

// Compares the port with the window's state at each tick of the shared timer. A paused run goes on
// if the port is open again, ends if no adapter is followed, and otherwise keeps waiting. A port
// found closed outside a pause ends a scan and goes to LinkLost() for a run.
void BusViewWindow::WatchPort() {
    if (m_state == State::Paused) {
        if (PortOpen())
            Resume(m_comm->PortNumber());  // opened again by hand
        else if (!m_link.ports || m_link.ports->Followed() == 0)
            StopRun(End::LinkLost);  // closed by hand: nothing to wait for
        return;
    }
    if (PortOpen()) return;
    if (m_scanning) FinishScan(false);
    if (Running()) LinkLost();
}

// The port failed under the run: a followed adapter is waited for, anything else ends the run.
void BusViewWindow::LinkLost() {
    if (m_state == State::Paused || !Running()) return;
    if (m_link.ports && m_link.ports->Followed() != 0) {
        m_link.ports->MarkLost();  // the main window closes the port and says so, once
        // MarkLost() may already have led to a pause through OnPortLost(). Testing again keeps one
        // loss from writing its gaps twice.
        if (Running() && m_state != State::Paused) Pause();
        return;
    }
    StopRun(End::LinkLost);
}

// Losses of other ports are ignored. A scan ends with its port, while a run is paused and can go
// on later.
void BusViewWindow::OnPortLost(int port) {
    if (m_scanning && m_comm && m_comm->PortNumber() == port) FinishScan(false);
    if (!Running() || m_state == State::Paused || !m_comm) return;
    if (m_comm->PortNumber() == port) Pause();
}

// Only a paused run reacts. The adapter can come back under another COM number, so the port given
// here is the one opened and reported, not the one from before.
void BusViewWindow::OnPortBack(int, int port) {
    if (m_state != State::Paused) return;
    if (!m_link.reopen || !m_link.reopen(port)) {
        // Present but not open yet (its permissions are still being set): asked again shortly.
        if (m_link.ports) m_link.ports->MarkLost();
        return;
    }
    Resume(port);
}

void BusViewWindow::Pause() {
    // The cycle under way is lost with the port; the next begins once it is back.
    m_next.stop();
    // Set before anything is logged or shown, so that a second report of the same loss finds the
    // run paused and returns.
    m_state = State::Paused;
    m_pausedAt = QDateTime::currentDateTime();
    LogGap(m_pausedAt);
    UpdateControls();
    ShowStatus(tr("等待重新连接"), true);
    Monitor(tr("总线轮询暂停: COM%1已断开，等待同一适配器重新连接").arg(m_comm ? m_comm->PortNumber() : 0));
    const qint64 at = m_pausedAt.toMSecsSinceEpoch();
    // The gap gets the same moment as the log's rows. It goes to each stored series, also to those
    // of stations no longer in the list, so no chart draws a line across the break.
    for (auto& [address, series] : m_series) {
        series->temperatures.Append(at, Gaps());
        series->resistances.Append(at, Gaps());
        if (series->chart) series->chart->SamplesAdded();
    }
}

void BusViewWindow::LogGap(const QDateTime& at) {
    // Taken whether or not a log is open; the rows are then dropped if there is none.
    std::vector<ktr::MeasurementRow> gaps = m_poll.Lost();
    if (!m_log.IsOpen()) return;
    for (ktr::MeasurementRow& gap : gaps) {
        gap.time = records::LocalIsoTime(at).toStdString();
        QString error;
        if (!m_log.Append(gap, error)) {
            // Writing stops at the first failure, so there is one message and not one per station.
            // It is posted because a pause can start inside a signal of the queue or the port
            // watch.
            QTimer::singleShot(0, this, [this, error] { LogFailed(error); });
            return;
        }
    }
}

void BusViewWindow::Resume(int port) {
    // CycleDue() acts in Waiting alone, so the state is set first. The new cycle begins at once
    // and does not wait for the rest of the old period.
    m_state = State::Waiting;
    UpdateControls();
    ShowStatus(tr("轮询中"));
    Monitor(tr("总线轮询恢复: 适配器现为COM%1，已按原设置重新打开，断开%2秒")
                .arg(port)
                .arg(m_pausedAt.msecsTo(QDateTime::currentDateTime()) / 1000));
    CycleDue();
}

void BusViewWindow::OnQueueIdle() {
    SendNext();
}

// The next probe or poll, but only on a free line: a button pressed in the main window, or the live
// panel's read, is served first, and this one follows when the queue falls idle.
void BusViewWindow::SendNext() {
    if (!m_requests || !m_requests->IsIdle()) return;  // OnQueueIdle() comes back here
    if (m_scanning) {
        // A filled m_probe means that a probe is still on the line; the next one waits for its
        // end.
        if (!m_scan || m_probe) return;
        std::optional<ktr::bus::Probe> probe = m_scan->Next();
        if (!probe) return;
        if (!PortOpen()) {
            FinishScan(false);
            return;
        }
        Request request;
        request.frame = probe->request;
        request.read = HardwareId();
        request.name = tr("站地址扫描 站%1").arg(probe->address);
        request.completion = Request::Completion::ByLength;
        request.fillsFields = false;
        request.answerMs = m_scanAllowance->value();
        request.quietAfterNoReplyMs = ktr::bus::kQuietAfterNoAnswerMs;
        // An id of 0 means the request was not taken, which is also the result when no send
        // function was given. The scan then ends with what it has found so far.
        const std::uint64_t id = m_link.send ? m_link.send(std::move(request)) : 0;
        if (id == 0) {
            FinishScan(false);
            return;
        }
        m_probe = probe;
        m_probeId = id;
        m_scanState->setText(
            tr("扫描中: 站%1，已发送%2个探测").arg(probe->address).arg(m_scan->ProbesSent() + 1));
        return;
    }
    // The queue also falls idle between cycles and during a pause; nothing is sent then.
    if (m_state != State::Reading) return;
    const std::optional<ktr::bus::PollRead> read = m_poll.Next();
    if (!read) return;
    if (!PortOpen()) {
        LinkLost();
        return;
    }
    const QString name = read->plan.quantity == ktr::Quantity::Resistances
                             ? tr("总线轮询 站%1 电阻").arg(read->address)
                             : tr("总线轮询 站%1").arg(read->address);
    const std::uint64_t id =
        m_link.send ? m_link.send(busview::PollRequest(*read, m_pollAllowance->value(), name)) : 0;
    if (id == 0) {
        StopRun(End::NotSent);
        return;
    }
    // The poll recognises the end of its read by this id in OnExchangeEnded(); without it the
    // cycle would wait for ever.
    m_poll.Sent(id);
}

// The queue reports the ends of all requests, the main window's included. The id picks out the one
// this window waits for, and the rest are passed over.
void BusViewWindow::OnExchangeEnded(const Request& request, const ExchangeEnd& end) {
    if (m_scanning && m_probe && request.id == m_probeId)
        OnProbeEnded(request, end);
    else if (m_state == State::Reading && m_poll.Awaits(request.id))
        OnPollEnded(request, end);
}

// ---- scan --------------------------------------------------------------------------------------

bool BusViewWindow::StartScan() {
    // A scan already under way counts as success. The checks come before anything is changed, so a
    // refused start leaves the findings and the station list as they were.
    if (m_scanning) return true;
    if (Running()) {
        ShowMessage(this, tr("请先停止轮询"), QString(), MsgIcon::Information);
        return false;
    }
    if (!PortOpen()) {
        ShowMessage(this, tr("串口未打开!"), QString(), MsgIcon::Information);
        return false;
    }
    if (m_scanFirst > m_scanLast) {
        ShowMessage(this, tr("扫描范围的起点大于终点"), QString(), MsgIcon::Warning);
        return false;
    }
    ktr::bus::ScanPlan plan;
    // Both ends are included: 3 to 5 gives 3, 4, 5, and equal ends probe a single address.
    for (int a = m_scanFirst; a <= m_scanLast; ++a) plan.addresses.push_back(a);
    // SendNext() reads the same box for each request. It is disabled during a scan, so the plan
    // and the requests keep the same allowance.
    plan.answerAllowanceMs = m_scanAllowance->value();
    m_scan.emplace(std::move(plan));
    m_probe.reset();
    m_findings.clear();
    m_scanning = true;
    UpdateControls();
    Monitor(tr("站地址扫描开始: %1至%2，应答时限%3 ms")
                .arg(m_scanFirst)
                .arg(m_scanLast)
                .arg(m_scanAllowance->value()));
    // On a busy queue this sends nothing yet; the Idle signal brings the first probe later.
    SendNext();
    return true;
}

// A probe still on the line is not called back. With m_scanning false, OnExchangeEnded() passes
// its end over.
void BusViewWindow::StopScan() {
    if (m_scanning) FinishScan(false);
}

void BusViewWindow::OnProbeEnded(const Request&, const ExchangeEnd& end) {
    // Emptied first, since SendNext() sends no probe while this one is set.
    m_probe.reset();
    // A cancelled request or a lost line says nothing about the station, so it is not recorded as
    // a finding and the scan ends here.
    if (end.outcome == ktr::Outcome::Cancelled || end.outcome == ktr::Outcome::LineLost) {
        FinishScan(false);
        return;
    }
    m_scan->Record(end.verdict, end.reply);
    // Not from inside the queue's own signal: the queue first sends what waits.
    if (m_scan->Done())
        QTimer::singleShot(0, this, [this] {
            // Tested again because the scan may have been stopped between posting this call and
            // running it.
            if (m_scanning && m_scan && m_scan->Done()) FinishScan(true);
        });
    else
        QTimer::singleShot(0, this, &BusViewWindow::SendNext);
}

// Ends a scan, sums it up and takes over what it found. The flag completed changes the wording
// alone: the stations found by a stopped scan are adopted as well.
void BusViewWindow::FinishScan(bool completed) {
    if (!m_scanning) return;
    m_scanning = false;
    // The count and the findings are copied out before m_scan is reset, as the summary and the
    // station list below need them.
    const int probed = m_scan ? m_scan->ProbesSent() : 0;
    m_findings = m_scan ? m_scan->Findings() : std::vector<ktr::bus::StationFinding>();
    m_scan.reset();
    m_probe.reset();

    std::vector<int> answering;
    std::vector<int> noise;
    // With answers from 1 and 3 and a late one from 5, the list to poll becomes 1, 3, 5 and the
    // summary names 5 as late. Addresses with a collision, garbled replies, a refusal or noise are
    // reported but not polled.
    QStringList collisions, garbled, other, late;
    for (const ktr::bus::StationFinding& f : m_findings) {
        switch (f.finding) {
            case ktr::bus::Finding::Answers:
                answering.push_back(f.address);
                break;
            case ktr::bus::Finding::Late:
                // Found, and polled with the poll's own (longer) allowance.
                answering.push_back(f.address);
                late << QString::number(f.address);
                break;
            case ktr::bus::Finding::Noise:
                noise.push_back(f.address);
                break;
            case ktr::bus::Finding::Collision:
                collisions << QString::number(f.address);
                break;
            case ktr::bus::Finding::Garbled:
                garbled << QString::number(f.address);
                break;
            case ktr::bus::Finding::Refuses:
                other << QString::number(f.address);
                break;
        }
    }
    QString summary =
        completed ? tr("扫描结束: %1至%2，找到%3个站").arg(m_scanFirst).arg(m_scanLast).arg(answering.size())
                  : tr("扫描已停止: 已发送%1个探测，找到%2个站").arg(probed).arg(answering.size());
    if (!collisions.isEmpty())
        summary += tr("；站地址%1疑似地址冲突（多台设备同时应答）").arg(collisions.join(QLatin1Char(',')));
    if (!garbled.isEmpty()) summary += tr("；站地址%1应答错乱").arg(garbled.join(QLatin1Char(',')));
    if (!other.isEmpty()) summary += tr("；站地址%1异常应答，未给出ID").arg(other.join(QLatin1Char(',')));
    if (!late.isEmpty())
        summary += tr("；站地址%1应答迟于应答时限（在下一次探测时到达），请加大应答时限")
                       .arg(late.join(QLatin1Char(',')));
    if (!noise.empty())
        summary += tr("；线路噪声: %1个空地址收到杂乱字节(%2)，不是设备")
                       .arg(noise.size())
                       .arg(QString::fromStdString(ktr::bus::StationListText(noise)));
    if (!PortOpen()) summary += tr("；串口已关闭");
    Monitor(summary);
    m_scanState->setText(summary);
    m_scanState->setToolTip(summary);

    // What answered becomes the list to poll; a scan stopped before anything answered keeps the old one.
    if (!answering.empty()) {
        // The list goes in before the IDs, because an ID is stored with a station of the list. A
        // finding without an ID leaves the station's own untouched.
        m_poll.SetStations(answering);
        for (const ktr::bus::StationFinding& f : m_findings)
            if ((f.finding == ktr::bus::Finding::Answers || f.finding == ktr::bus::Finding::Late) && f.id)
                m_poll.SetId(f.address, *f.id);
        m_stations->setText(QString::fromStdString(ktr::bus::StationListText(answering)));
        RebuildTable();
    }
    UpdateControls();
}

// ---- poll --------------------------------------------------------------------------------------

bool BusViewWindow::Start() {
    // Starts a run with what the controls hold now. A run already going counts as success; a scan,
    // a closed port or an invalid list refuses the start before anything is changed.
    if (Running()) return true;
    if (m_scanning) {
        ShowMessage(this, tr("请先停止扫描"), QString(), MsgIcon::Information);
        return false;
    }
    if (!PortOpen()) {
        ShowMessage(this, tr("串口未打开!"), QString(), MsgIcon::Information);
        return false;
    }
    // Read from the field even after a scan, because the user may have edited it since.
    const std::optional<std::vector<int>> stations = ParsedStations(m_stations->text());
    if (!stations) return false;
    m_poll.SetStations(*stations);
    m_poll.SetPeriodMs(1000 * m_period->currentData().toInt());
    RebuildTable();
    // A new run is not joined to the last one's line.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (auto& [address, series] : m_series)
        if (!series->temperatures.Empty()) {
            // Appended to series that hold something; in an empty one there is no line to break.
            series->temperatures.Append(now, Gaps());
            series->resistances.Append(now, Gaps());
        }
    m_state = State::Waiting;
    // The wall-clock start belongs to the zero of the run's clock set in the next lines.
    // OnPollEnded() adds a poll's run time to it to get the date of a sample, so the two have to
    // be set together.
    m_runStarted = QDateTime::currentDateTime();
    m_runTick = ktr::GetTickCount();
    m_runMs = 0;
    m_clockBase = m_clock ? m_clock() : 0;
    m_cyclesDone = 0;
    UpdateControls();
    ShowStatus(tr("轮询中"));
    Monitor(tr("总线轮询开始: %1个站(%2)，周期%3，应答时限%4 ms")
                .arg(stations->size())
                .arg(QString::fromStdString(ktr::bus::StationListText(*stations)))
                .arg(m_period->currentText())
                .arg(m_pollAllowance->value()));
    // The first cycle begins at once, without waiting for a period.
    CycleDue();
    return true;
}

void BusViewWindow::Stop() {
    if (Running()) StopRun(End::ByUser);
}

// Ends a run for one of three reasons, which choose the status text and the monitor line. A port
// lost outright also leaves gap rows in the log, while a stop by the user or a request that was
// not sent leaves none.
void BusViewWindow::StopRun(End why) {
    m_next.stop();
    if (why == End::LinkLost && m_state != State::Paused)
        LogGap(QDateTime::currentDateTime());  // a paused run has its gap already
    // After LogGap(), which still asks the poll for what the lost cycle leaves open.
    m_poll.Clear();
    m_state = State::Stopped;
    UpdateControls();
    QString line = tr("总线轮询已停止");
    switch (why) {
        case End::ByUser:
            ShowStatus(tr("已停止"));
            break;
        case End::LinkLost:
            line += tr(": 串口已关闭");
            ShowStatus(tr("连接已断开"), true);
            break;
        case End::NotSent:
            line += tr(": 请求未能发送");
            ShowStatus(tr("请求未能发送"), true);
            break;
    }
    Monitor(line + tr("，共%1个周期").arg(m_cyclesDone));
}

// The clock's present reading becomes the zero point, and Start() takes it anew for each run. An
// empty function goes back to the system tick.
void BusViewWindow::SetClock(ktr::bus::PollClock clock) {
    m_clock = std::move(clock);
    m_clockBase = m_clock ? m_clock() : 0;
}

// Between two cycles: the wait follows the run's clock in short steps, so a clock that jumps (a
// test's) is followed as well as one that runs.
void BusViewWindow::WaitDue() {
    // A timeout that comes after the run was paused or stopped does nothing.
    if (m_state != State::Waiting) return;
    const int left = m_poll.NextDueInMs();
    if (left > 0) {
        m_next.start(std::min(left, kClockStepMs));
        return;
    }
    CycleDue();
}

void BusViewWindow::CycleDue() {
    if (m_state != State::Waiting) return;
    if (!PortOpen()) {
        LinkLost();
        return;
    }
    // Taken before the first request goes out, so the cycle time shown later includes any wait for
    // a busy queue.
    m_cycleStartMs = RunMs();
    // Asked anew for each cycle, so a change of this setting in the main window takes effect with
    // the next one. Without the callback it is false.
    m_poll.Begin(m_link.tempHigh && m_link.tempHigh());
    m_state = State::Reading;
    if (m_poll.Done()) {
        // Every station silent and none due: the cycle is over at once.
        QTimer::singleShot(0, this, &BusViewWindow::FinishCycle);
        return;
    }
    SendNext();
}

void BusViewWindow::OnPollEnded(const Request& request, const ExchangeEnd& end) {
    // The line failed, not the station: returning before Ended() keeps this from being counted
    // against it. LinkLost() then decides between a pause and the end of the run.
    if (end.outcome == ktr::Outcome::Cancelled || end.outcome == ktr::Outcome::LineLost) {
        LinkLost();
        return;
    }
    // Recorded before Ended(), while Polling() still names the station whose read has just failed.
    // It also has to be there before ShowStation() fills the last column.
    if (end.outcome != ktr::Outcome::Good)
        m_lastError.insert(m_poll.Polling(), Now() + QLatin1Char(' ') + OutcomeLine(request, end));
    std::optional<ktr::bus::PollEnd> polled = m_poll.Ended(busview::ReadEndOf(end));
    // When no station's result comes out of this read, table, chart and log stay as they are and
    // the cycle goes on below.
    if (polled && polled->station) {
        const ktr::bus::Station& station = *polled->station;
        if (polled->fellSilent)
            Monitor(tr("站%1无应答，改为每%2个周期轮询一次").arg(station.address).arg(m_poll.SlowEvery()));
        if (polled->cameBack) Monitor(tr("站%1恢复应答").arg(station.address));
        ShowStation(station);

        // The sample gets the time its request went out: a run started at 10:00:00.000 and a
        // sentMs of 2500 give 10:00:02.500. Counting from the start keeps the samples evenly
        // placed even if the system's time is set during the run. Chart and log share this value.
        const QDateTime sampled = m_runStarted.addMSecs(polled->sentMs);
        std::unique_ptr<Series>& series = m_series[station.address];
        // Made at a station's first sample. It is held by pointer, so its stores stay in place for
        // an open chart while m_series grows.
        if (!series) series = std::make_unique<Series>();
        series->temperatures.Append(sampled.toMSecsSinceEpoch(), Numbers(polled->row.temperatures));
        series->resistances.Append(sampled.toMSecsSinceEpoch(), Numbers(polled->row.resistances));
        if (series->chart) series->chart->SamplesAdded();

        if (m_log.IsOpen()) {
            polled->row.time = records::LocalIsoTime(sampled).toStdString();
            QString error;
            if (!m_log.Append(polled->row, error))
                QTimer::singleShot(0, this,
                                   [this, error] { LogFailed(error); });  // not inside the queue's signal
        }
    }

    // Not from inside the queue's own signal: the queue first sends what waits.
    if (m_poll.Done())
        QTimer::singleShot(0, this, &BusViewWindow::FinishCycle);
    else
        QTimer::singleShot(0, this, &BusViewWindow::SendNext);
}

void BusViewWindow::FinishCycle() {
    // This call was posted, and the run may have been paused or stopped since; counting a cycle
    // then would be wrong.
    if (m_state != State::Reading || !m_poll.Done()) return;
    const long long now = RunMs();
    m_lastCycleMs = static_cast<int>(now - m_cycleStartMs);
    ++m_cyclesDone;
    // Asked before Clear() gives the cycle up, and used for the timer at the end.
    const int dueInMs = m_poll.NextDueInMs();
    m_poll.Clear();
    m_state = State::Waiting;
    ShowCycles();
    UpdateControls();
    // Even with nothing left to wait for, the next cycle comes through the timer, so the event
    // loop gets a turn between cycles in continuous polling.
    m_next.start(std::min(dueInMs, kClockStepMs));
}

// ---- log and chart -------------------------------------------------------------------------------

void BusViewWindow::LogClicked() {
    // The same button stops an open log. Otherwise a file name is proposed in the home directory,
    // with the time down to the second so that successive logs differ; a cancelled dialog gives an
    // empty path and starts nothing.
    if (m_log.IsOpen()) {
        StopLog();
        return;
    }
    const QString suggested = QDir::home().filePath(
        QStringLiteral("ktr5160-bus-%1.csv")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"))));
    const QString path =
        QFileDialog::getSaveFileName(this, tr("记录到CSV文件"), suggested, QStringLiteral("CSV (*.csv)"));
    if (!path.isEmpty()) StartLog(path);
}

bool BusViewWindow::StartLog(const QString& path) {
    QString error;
    const bool ok = m_log.Open(path, error);
    if (ok)
        Monitor(tr("总线记录到 ") + QDir::toNativeSeparators(path));
    else
        LogFailed(error);
    UpdateControls();
    return ok;
}

void BusViewWindow::StopLog() {
    if (!m_log.IsOpen()) return;
    // Rows and path are read before the log is closed, for the closing line in the monitor.
    const qint64 rows = m_log.Rows();
    const QString path = m_log.Path();
    m_log.Close();
    Monitor(tr("总线记录结束: %1，%2行").arg(QDir::toNativeSeparators(path)).arg(rows));
    UpdateControls();
}

void BusViewWindow::LogFailed(const QString& error) {
    // First, so that the button and the log line show whether the log is still open by the time
    // the message comes up.
    UpdateControls();
    Monitor(error);
    ShowMessage(this, error, QString(), MsgIcon::Warning);
}

// The current row is an index into the station list. With no current row the first station is
// taken, and 0 means the list is empty, which ChartClicked() reports.
int BusViewWindow::SelectedAddress() const {
    const int row = m_table->currentRow();
    const auto& stations = m_poll.Stations();
    if (row >= 0 && row < static_cast<int>(stations.size()))
        return stations[static_cast<std::size_t>(row)].address;
    return stations.empty() ? 0 : stations.front().address;
}

void BusViewWindow::ChartClicked() {
    const int address = SelectedAddress();
    if (address == 0) {
        ShowMessage(this, tr("没有可显示的站，请先扫描或输入站地址"), QString(), MsgIcon::Information);
        return;
    }
    ShowChart(address);
}

TrendChartWindow* BusViewWindow::ShowChart(int address) {
    // An address outside the present list has no chart, even if samples from an earlier run are
    // still stored.
    if (!m_poll.Find(address)) return nullptr;
    std::unique_ptr<Series>& series = m_series[address];
    if (!series) series = std::make_unique<Series>();
    if (!series->chart) {
        // The chart reads this series' stores directly and is therefore deleted before them in the
        // destructor. Later calls bring the same window to the front again.
        series->chart = new TrendChartWindow(series->temperatures, series->resistances, this);
        series->chart->setObjectName(QStringLiteral("BusChart%1").arg(address));
        series->chart->setWindowTitle(tr("趋势图 站%1").arg(address));
    }
    series->chart->show();
    series->chart->raise();
    series->chart->activateWindow();
    return series->chart;
}

CommissionWindow* BusViewWindow::ShowCommission() {
    // Made at the first call and reused after that; the two allowances are passed on with their
    // values at that moment.
    if (!m_commission)
        m_commission = new CommissionWindow(this, m_link, m_pollAllowance->value(), m_scanAllowance->value());
    m_commission->show();
    m_commission->raise();
    m_commission->activateWindow();
    return m_commission;
}

// Null for a station that has neither been sampled nor charted. The store belongs to this window,
// so the pointer must not outlive it.
const live::SeriesStore* BusViewWindow::Temperatures(int address) const {
    const auto it = m_series.find(address);
    return it == m_series.end() ? nullptr : &it->second->temperatures;
}

// The log is closed last, after the run that writes to it has stopped. Stopping a scan here still
// takes over the stations it has found.
void BusViewWindow::closeEvent(QCloseEvent* event) {
    // A closed window polls nothing: what it shows and logs would run on unseen.
    Stop();
    StopScan();
    StopLog();
    QWidget::closeEvent(event);
}

/*
 * Turns what the user types into a run order for a RackSession and shows what that session
 * reports. The form is built once with defaults; starting reads it into a RackOrder through
 * OrderOf(), while resuming first fills it from the stored run and then reads it back the same
 * way. From then on the session drives the display through its signals: a state change redraws the
 * table and the controls, and a poll also adds a sample to the trend. The table is worked out anew
 * from the run's own data at each redraw, so no copy of the results is kept here. The free
 * functions at the top turn states, decisions, errors and durations into translated text and table
 * cells.
 */
#include "calibration/rack_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "accessible_names.h"
#include "bus/station_scan.h"
#include "calibration/procedure_words.h"
#include "live/trend_chart.h"
#include "transmitter/number_text.h"

namespace calwin {

namespace {

const QColor kAlarm(255, 0, 0);

// How a channel stands at a point not yet taken.
enum class CellState { Pending, Waiting, Stable, Sampling, Dropped };
// Pairs a state with its untranslated source text and its text colour. A colour of 0 means the
// table's default; it cannot be mistaken for a real colour, since qRgb() sets the alpha bits and
// even black is non-zero.
struct CellWords {
    CellState state;
    const char* text;
    QRgb colour;
};
// QT_TRANSLATE_NOOP only marks the text for the translation tools; the lookup happens in Tr() when
// a cell is made. The context given here must match the one Tr() passes, or the translation is not
// found.
constexpr CellWords kCellWords[] = {
    {CellState::Pending, "", 0},
    {CellState::Waiting, QT_TRANSLATE_NOOP("calwin::RackWindow", "等待稳定"), qRgb(128, 128, 128)},
    {CellState::Stable, QT_TRANSLATE_NOOP("calwin::RackWindow", "稳定"), qRgb(0, 128, 0)},
    {CellState::Sampling, QT_TRANSLATE_NOOP("calwin::RackWindow", "取点中"), qRgb(0, 0, 192)},
    {CellState::Dropped, QT_TRANSLATE_NOOP("calwin::RackWindow", "已退出"), qRgb(255, 0, 0)},
};

// The same scheme as CellWords, for the decision column.
struct DecisionWords {
    cal::Decision decision;
    const char* text;
    QRgb colour;
};
// NotDecided has empty words, so that a unit still being measured shows a blank decision cell.
constexpr DecisionWords kDecisionWords[] = {
    {cal::Decision::NotDecided, "", 0},
    {cal::Decision::Pass, QT_TRANSLATE_NOOP("calwin::RackWindow", "合格"), qRgb(0, 128, 0)},
    {cal::Decision::Fail, QT_TRANSLATE_NOOP("calwin::RackWindow", "不合格"), qRgb(255, 0, 0)},
    {cal::Decision::Indeterminate, QT_TRANSLATE_NOOP("calwin::RackWindow", "不确定"), qRgb(192, 128, 0)},
    {cal::Decision::ConditionalPass, QT_TRANSLATE_NOOP("calwin::RackWindow", "有条件合格"), qRgb(96, 128, 0)},
    {cal::Decision::ConditionalFail, QT_TRANSLATE_NOOP("calwin::RackWindow", "有条件不合格"),
     qRgb(192, 64, 0)},
};

// Looks up a text marked with QT_TRANSLATE_NOOP. The free functions have no tr() of their own, so
// the context is spelled out and has to stay the class's full name.
QString Tr(const char* text) {
    return QCoreApplication::translate("calwin::RackWindow", text);
}

// Makes a read-only, centred cell. The caller owns the item until it hands it to
// QTableWidget::setItem(), which takes ownership.
QTableWidgetItem* Cell(const QString& text, QRgb colour = 0) {
    auto* item = new QTableWidgetItem(text);
    // Enabled alone leaves out the selectable and editable flags, while the text is still drawn in
    // its normal colour.
    item->setFlags(Qt::ItemIsEnabled);
    item->setTextAlignment(Qt::AlignCenter);
    if (colour) item->setForeground(QColor::fromRgb(colour));
    return item;
}

QTableWidgetItem* StateCell(CellState state) {
    for (const CellWords& w : kCellWords)
        if (w.state == state) return Cell(Tr(w.text), w.colour);
    // A state without an entry in the table gives an empty cell rather than a null item.
    return Cell(QString());
}

QTableWidgetItem* DecisionCell(cal::Decision d) {
    for (const DecisionWords& w : kDecisionWords)
        if (w.decision == d) return Cell(Tr(w.text), w.colour);
    return Cell(QString());
}

// A device minus reference at a point, or why the channel has none.
QTableWidgetItem* TakenCell(const cal::Point& point, int channel) {
    // The channel counts from 0, so CH1 is channels[0].
    const cal::ChannelPoint& c = point.channels[static_cast<std::size_t>(channel)];
    // The fault is looked at first: a channel that has one shows its reason in red and no error is
    // worked out from its mean.
    if (c.fault != cal::ChannelFault::None) return Cell(FaultText(c.fault), qRgb(255, 0, 0));
    // Device minus reference: a mean of 50.012 against a reference of 50.000 shows as +0.012. The
    // plus sign is added by hand because number formatting writes only the minus; zero counts as
    // positive here.
    const double error = c.meanC - point.referenceC;
    return Cell(
        QStringLiteral("%1%2").arg(error >= 0 ? QStringLiteral("+") : QString()).arg(error, 0, 'f', 3));
}

// Words a time with its two largest units: 3725 s gives 1 hour 02 minutes, 125 s gives 2 minutes
// 05 seconds, 42 s gives just the seconds. A negative time is shown as 0 s.
QString Duration(double seconds) {
    // Rounding comes before the unit is chosen, so 59.6 s becomes 60 and shows as 1 minute 00
    // seconds, never as 60 seconds.
    const long s = std::lround(std::max(0.0, seconds));
    if (s >= 3600)
        return Tr(QT_TRANSLATE_NOOP("calwin::RackWindow", "%1小时%2分"))
            .arg(s / 3600)
            .arg((s % 3600) / 60, 2, 10, QLatin1Char('0'));
    if (s >= 60)
        return Tr(QT_TRANSLATE_NOOP("calwin::RackWindow", "%1分%2秒"))
            .arg(s / 60)
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return Tr(QT_TRANSLATE_NOOP("calwin::RackWindow", "%1秒")).arg(s);
}

// Indices into plan.pointsC of the points measured again after the adjustment, in plan order.
// ShowTable() makes one column for each. With three points, AsLeftAt::Last gives {2} and
// AsLeftAt::All gives {0, 1, 2}.
std::vector<int> AsLeftIndices(const cal::RackPlan& plan) {
    std::vector<int> points;
    // A check-only run adjusts nothing, so it has no as-left columns whatever the as-left choice
    // says.
    if (plan.setup.procedure == cal::Procedure::CheckOnly) return points;
    for (int i = 0; i < static_cast<int>(plan.pointsC.size()); ++i)
        if (plan.setup.asLeft == cal::AsLeftAt::All || i + 1 == static_cast<int>(plan.pointsC.size()))
            points.push_back(i);
    return points;
}

}  // namespace

// The controls must exist before the signals are connected and before UpdateControls() and
// NameControls() run, since the handlers and both calls work on them.
RackWindow::RackWindow(Link link, QWidget* parent)
    : QWidget(parent, Qt::Window), m_session(std::move(link), this) {
    setObjectName(QStringLiteral("calwin::RackWindow"));
    setWindowTitle(tr("无人值守标定"));
    // Qt does not pass a parent's font on to a child that is a window of its own, so it is copied
    // here.
    if (parent) setFont(parent->font());
    BuildControls();
    // The trend is left out here: ShowTrend() appends the latest sample each time it is called, so
    // calling it on a state change as well would plot that sample twice.
    connect(&m_session, &RackSession::StateChanged, this, [this] {
        ShowTable();
        UpdateControls();
    });
    connect(&m_session, &RackSession::Polled, this, [this] {
        ShowTable();
        ShowTrend();
        UpdateControls();
    });
    connect(&m_session, &RackSession::Told, this, &RackWindow::ShowStatus);
    connect(&m_session, &RackSession::ScanEnded, this, [this](const QString& summary) {
        m_scanState->setText(summary);
        // A scan that found nothing leaves the typed station list as it was.
        if (!m_session.Found().empty())
            m_stations->setText(QString::fromStdString(ktr::bus::StationListText(m_session.Found())));
        UpdateControls();
    });
    UpdateControls();
    ktr::NameControls(*this);
    resize(980, 760);
}

RackWindow::~RackWindow() = default;

// Creates the controls with their defaults, lays them out and connects the buttons. Enabling is
// left to UpdateControls(). Values are checked in OrderOf() and not by validators on the fields,
// so a field may hold any text until a run is started.
void RackWindow::BuildControls() {
    auto* top = new QVBoxLayout(this);
    auto* setup = new QGroupBox(tr("设置"), this);
    setup->setObjectName(QStringLiteral("RackSetup"));
    auto* grid = new QGridLayout(setup);
    // Makes a line edit owned by the settings group, with an object name by which it can be found.
    auto edit = [setup](const char* name, const QString& text, const QString& tip) {
        auto* e = new QLineEdit(text, setup);
        e->setObjectName(QLatin1String(name));
        e->setToolTip(tip);
        return e;
    };
    auto label = [setup](const QString& text) { return new QLabel(text, setup); };

    m_stations = edit("RackStations", QStringLiteral("1"), tr("站地址，如 1-8 或 1,3,5-7；可扫描"));
    m_scanFirst = new QSpinBox(setup);
    m_scanFirst->setObjectName(QStringLiteral("RackScanFirst"));
    m_scanFirst->setRange(ktr::bus::kFirstStation, ktr::bus::kLastStation);
    m_scanFirst->setValue(1);
    m_scanLast = new QSpinBox(setup);
    m_scanLast->setObjectName(QStringLiteral("RackScanLast"));
    m_scanLast->setRange(ktr::bus::kFirstStation, ktr::bus::kLastStation);
    m_scanLast->setValue(32);
    m_scan = new QPushButton(tr("扫描"), setup);
    m_scan->setObjectName(QStringLiteral("RackScan"));
    m_scan->setToolTip(tr("在所给范围内查找应答的站地址"));
    // Told apart from 扫描 itself and from each other, which their labels alone do not do.
    m_scanFirst->setAccessibleName(tr("扫描起始站地址"));
    m_scanLast->setAccessibleName(tr("扫描终止站地址"));
    m_stations->setAccessibleName(tr("站地址"));
    m_scanState = new QLabel(setup);
    m_scanState->setObjectName(QStringLiteral("RackScanState"));
    auto* stations = new QHBoxLayout;
    stations->addWidget(m_stations, 1);
    stations->addWidget(label(tr("扫描:")));
    stations->addWidget(m_scanFirst);
    stations->addWidget(label(tr("至")));
    stations->addWidget(m_scanLast);
    stations->addWidget(m_scan);
    stations->addWidget(m_scanState, 1);
    grid->addWidget(label(tr("站地址:")), 0, 0);
    grid->addLayout(stations, 0, 1, 1, 5);

    m_points = edit("RackPoints", QStringLiteral("0,50"), tr("设定温度 ℃，按测量顺序，以逗号分隔"));
    m_procedure = new QComboBox(setup);
    m_procedure->setObjectName(QStringLiteral("RackProcedure"));
    // Each entry carries its enum value as item data. OrderOf() and FillForm() go by that data, so
    // the order of the list may change without touching them; only the default index below depends
    // on it.
    for (const ProcedureEntry& p : kProcedures)
        m_procedure->addItem(ProcedureText(p), static_cast<int>(p.procedure));
    // An index into kProcedures, not a procedure value: the third entry is preselected.
    m_procedure->setCurrentIndex(2);
    m_tolerance = edit("RackTolerance", QStringLiteral("0.05"), tr("允许误差 ±℃"));
    grid->addWidget(label(tr("温度点(℃):")), 1, 0);
    grid->addWidget(m_points, 1, 1);
    grid->addWidget(label(tr("方法:")), 1, 2);
    grid->addWidget(m_procedure, 1, 3);
    grid->addWidget(label(tr("允许误差(±℃):")), 1, 4);
    grid->addWidget(m_tolerance, 1, 5);

    m_referenceId = edit("RackReferenceId", QString(), tr("参考温度计的名称或编号"));
    m_uncertainty = edit("RackUncertainty", QStringLiteral("0"), tr("参考温度计的扩展不确定度 ℃"));
    m_technician = edit("RackTechnician", QString(), tr("标定人员"));
    grid->addWidget(label(tr("参考仪器:")), 2, 0);
    grid->addWidget(m_referenceId, 2, 1);
    grid->addWidget(label(tr("不确定度(℃):")), 2, 2);
    grid->addWidget(m_uncertainty, 2, 3);
    grid->addWidget(label(tr("标定人员:")), 2, 4);
    grid->addWidget(m_technician, 2, 5);

    auto* channels = new QHBoxLayout;
    // Labels and object names count from 1 and the array from 0: RackChannel1 is m_channels[0].
    for (int k = 0; k < cal::kChannels; ++k) {
        auto* box = new QCheckBox(QStringLiteral("CH%1").arg(k + 1), setup);
        box->setObjectName(QStringLiteral("RackChannel%1").arg(k + 1));
        box->setChecked(true);
        channels->addWidget(box);
        m_channels[static_cast<std::size_t>(k)] = box;
    }
    channels->addStretch();
    grid->addWidget(label(tr("通道:")), 3, 0);
    grid->addLayout(channels, 3, 1, 1, 5);

    m_samples = edit("RackSamples", QStringLiteral("10"), tr("每点平均的读数个数"));
    m_window = edit("RackWindow", QStringLiteral("30"), tr("判断稳定所用的时间窗口，秒"));
    m_settleTimeout = edit("RackSettleTimeout", QStringLiteral("1800"), tr("每点等待稳定的最长时间，秒"));
    m_asLeft = new QComboBox(setup);
    m_asLeft->setObjectName(QStringLiteral("RackAsLeft"));
    // As with the procedure, the enum travels as item data and the position in the list has no
    // meaning.
    m_asLeft->addItem(tr("最后一点"), static_cast<int>(cal::AsLeftAt::Last));
    m_asLeft->addItem(tr("所有点"), static_cast<int>(cal::AsLeftAt::All));
    m_asLeft->setToolTip(tr("写入后在哪些点测量调整后的误差"));
    m_park = edit("RackPark", QStringLiteral("25"), tr("运行结束、出错或停止时温度源停放的温度 ℃"));
    auto* counts = new QHBoxLayout;
    counts->addWidget(label(tr("平均读数:")));
    counts->addWidget(m_samples);
    counts->addWidget(label(tr("稳定窗口(秒):")));
    counts->addWidget(m_window);
    counts->addWidget(label(tr("稳定时限(秒):")));
    counts->addWidget(m_settleTimeout);
    counts->addWidget(label(tr("调整后测量:")));
    counts->addWidget(m_asLeft);
    counts->addWidget(label(tr("停放温度(℃):")));
    counts->addWidget(m_park);
    grid->addLayout(counts, 4, 0, 1, 6);

    m_source = edit("RackSource", QStringLiteral("ascii:COM7"),
                    tr("温度源(干井炉或恒温槽)，配置:串口[@波特率]，如 ascii:COM7"));
    m_reference = edit("RackReference", QStringLiteral("scpi:COM8"),
                       tr("参考温度计，配置:串口[@波特率]，如 scpi:COM8"));
    grid->addWidget(label(tr("温度源:")), 5, 0);
    grid->addWidget(m_source, 5, 1);
    grid->addWidget(label(tr("参考温度计:")), 5, 2);
    grid->addWidget(m_reference, 5, 3);

    m_folder =
        edit("RackFolder", QString(), tr("运行文件夹: run.json 和各站的会话文件，命令行 cal run 也可继续"));
    m_browse = new QPushButton(tr("浏览…"), setup);
    m_browse->setObjectName(QStringLiteral("RackBrowse"));
    auto* folder = new QHBoxLayout;
    folder->addWidget(m_folder, 1);
    folder->addWidget(m_browse);
    grid->addWidget(label(tr("运行文件夹:")), 6, 0);
    grid->addLayout(folder, 6, 1, 1, 5);
    top->addWidget(setup);

    auto* buttons = new QHBoxLayout;
    m_start = new QPushButton(tr("开始"), this);
    m_start->setObjectName(QStringLiteral("RackStart"));
    m_start->setToolTip(tr("在空的运行文件夹中开始新的运行"));
    m_stop = new QPushButton(tr("停止"), this);
    m_stop->setObjectName(QStringLiteral("RackStop"));
    m_stop->setToolTip(tr("停放温度源，保留运行，可再继续"));
    m_resume = new QPushButton(tr("继续"), this);
    m_resume->setObjectName(QStringLiteral("RackResume"));
    m_resume->setToolTip(tr("从第一个未完成的点继续运行文件夹中的运行"));
    m_certificates = new QPushButton(tr("证书…"), this);
    m_certificates->setObjectName(QStringLiteral("RackCertificates"));
    m_certificates->setToolTip(tr("为运行中的每台设备生成标定证书(PDF)和原始读数(CSV)，放在运行文件夹中"));
    for (QPushButton* b : {m_start, m_stop, m_resume, m_certificates}) buttons->addWidget(b);
    m_doing = new QLabel(this);
    m_doing->setObjectName(QStringLiteral("RackDoing"));
    buttons->addWidget(m_doing, 1);
    m_timeLeft = new QLabel(this);
    m_timeLeft->setObjectName(QStringLiteral("RackTimeLeft"));
    buttons->addWidget(m_timeLeft);
    top->addLayout(buttons);

    // Starts with no rows and one column; ShowTable() sets the real size once a run exists.
    m_table = new QTableWidget(0, 1, this);
    m_table->setObjectName(QStringLiteral("RackTable"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(22);
    top->addWidget(m_table, 2);

    // The chart is handed the window's own sample stores. ShowTrend() therefore appends to
    // m_trendTemperatures and then only has to tell the chart that samples were added.
    m_trend = new TrendChartWindow(m_trendTemperatures, m_trendResistances, this);
    // The chart is a window class; the plain widget flag makes it a child that the layout can
    // place inside this window.
    m_trend->setWindowFlags(Qt::Widget);
    m_trend->setObjectName(QStringLiteral("RackTrend"));
    m_trend->setMinimumHeight(260);
    m_trend->SetSpan(TrendChartWindow::Span::All);  // a run's points are minutes apart: all of it
    // Only the reference can be named before a run; ShowTrend() adds the stations with the first
    // sample.
    m_trend->SetSeriesNames({tr("参考")});
    top->addWidget(m_trend, 1);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("RackStatus"));
    m_status->setWordWrap(true);
    top->addWidget(m_status);

    connect(m_scan, &QPushButton::clicked, this, &RackWindow::ScanClicked);
    connect(m_start, &QPushButton::clicked, this, &RackWindow::StartClicked);
    connect(m_stop, &QPushButton::clicked, this, &RackWindow::StopClicked);
    connect(m_resume, &QPushButton::clicked, this, &RackWindow::ResumeClicked);
    connect(m_certificates, &QPushButton::clicked, this, &RackWindow::CertificatesClicked);
    connect(m_browse, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getExistingDirectory(this, tr("运行文件夹"), QDir::homePath());
        // Cancelling the dialog returns an empty path, which must not wipe the folder already
        // entered.
        if (!path.isEmpty()) m_folder->setText(QDir::toNativeSeparators(path));
    });
}

// The one place that enables and disables the window's controls.
void RackWindow::UpdateControls() {
    // Everything is derived from the session's state at each call, so it can be called at any time
    // and in any order with the other display methods.
    const RackSession::State state = m_session.CurrentState();
    const bool busy = m_session.Busy();
    const bool scanning = state == RackSession::State::Scanning;
    for (QWidget* w : std::initializer_list<QWidget*>{
             m_stations, m_scanFirst, m_scanLast, m_points, m_procedure, m_tolerance, m_uncertainty,
             m_referenceId, m_technician, m_samples, m_window, m_settleTimeout, m_asLeft, m_park, m_source,
             m_reference, m_folder, m_browse})
        w->setEnabled(!busy);
    for (QCheckBox* box : m_channels) box->setEnabled(!busy);
    // The scan button stays usable during a scan because it then serves to stop it; in the other
    // busy states it is disabled.
    m_scan->setEnabled(!busy || scanning);
    m_scan->setText(scanning ? tr("停止扫描") : tr("扫描"));
    m_start->setEnabled(!busy);
    m_resume->setEnabled(!busy);
    m_certificates->setEnabled(!busy);
    // A scan is busy too but is not stopped from here: its own button does that.
    m_stop->setEnabled(state == RackSession::State::Opening || state == RackSession::State::Starting ||
                       state == RackSession::State::Running);
    m_doing->setText(m_session.Doing());
    // The estimate is asked for only while the run's steps are going; in the other states the
    // label is blank.
    m_timeLeft->setText(state == RackSession::State::Running
                            ? tr("剩余时间: 约%1").arg(Duration(m_session.SecondsLeft()))
                            : QString());
}

// Reads the form into an order. The first field that cannot be read ends it with nullopt and a
// reason quoting what was typed; on success why is left untouched. Only the form's syntax and the
// reading count are judged here: whether the plan can be run is decided by Start().
std::optional<RackOrder> RackWindow::OrderOf(QString* why) {
    RackOrder order;
    cal::RackPlan& plan = order.plan;
    QString stations = m_stations->text();
    // Spaces are dropped before parsing, so "1 - 8, 12" is read as "1-8,12". The message below
    // quotes the text as typed.
    stations.remove(QRegularExpression(QStringLiteral("\\s")));
    std::string error;
    if (!ktr::bus::ParseStations(stations.toStdString(), plan.stations, error)) {
        *why = tr("站地址“%1”无效：应为1到247的站地址或范围，以逗号分隔，如 1-8 或 1,3,5-7")
                   .arg(m_stations->text());
        return std::nullopt;
    }
    // The points keep the order typed, which is the order of the table's columns: "0,50" gives {0,
    // 50}. One bad item refuses the whole list.
    for (const QString& item : m_points->text().split(QLatin1Char(','))) {
        const auto c = ktr::ParseDecimalText(item.trimmed().toStdString());
        if (!c || !std::isfinite(*c)) {
            *why = tr("温度点“%1”无效：应为以逗号分隔的温度，如 0,50").arg(m_points->text());
            return std::nullopt;
        }
        plan.pointsC.push_back(*c);
    }
    // One numeric field: where it is read from, where its value goes and its name for the message.
    // The targets point into the local order and the two locals below, so they are valid only
    // within this call.
    struct Number {
        QLineEdit* field;
        double* to;
        const char* name;
    };
    // All the fields are parsed as doubles by one loop; the reading count goes through this local
    // so that it can be checked before it becomes an int.
    double samples = 0;
    double settle = 0;
    const Number numbers[] = {
        {m_tolerance, &plan.setup.toleranceC, QT_TRANSLATE_NOOP("calwin::RackWindow", "允许误差")},
        {m_uncertainty, &plan.setup.uncertaintyC, QT_TRANSLATE_NOOP("calwin::RackWindow", "不确定度")},
        {m_samples, &samples, QT_TRANSLATE_NOOP("calwin::RackWindow", "平均读数")},
        {m_window, &plan.setup.windowSeconds, QT_TRANSLATE_NOOP("calwin::RackWindow", "稳定窗口")},
        {m_settleTimeout, &settle, QT_TRANSLATE_NOOP("calwin::RackWindow", "稳定时限")},
        {m_park, &plan.parkC, QT_TRANSLATE_NOOP("calwin::RackWindow", "停放温度")},
    };
    for (const Number& n : numbers) {
        const auto v = ktr::ParseDecimalText(n.field->text().trimmed().toStdString());
        // Infinity and NaN are refused along with unreadable text, so the code below works with
        // finite numbers.
        if (!v || !std::isfinite(*v)) {
            *why = tr("%1“%2”不是有效数字").arg(Tr(n.name), n.field->text());
            return std::nullopt;
        }
        *n.to = *v;
    }
    // 10.5 is refused because its floor is 10; 0 and 10001 are out of range. This has to come
    // before the cast below, as converting a double that does not fit an int is undefined.
    if (samples != std::floor(samples) || samples < 1 || samples > 10000) {
        *why = tr("平均读数须为1到10000的整数");
        return std::nullopt;
    }
    plan.setup.samples = static_cast<int>(samples);
    plan.settleTimeoutSeconds = settle;
    for (std::size_t k = 0; k < cal::kChannels; ++k) plan.setup.channels[k] = m_channels[k]->isChecked();
    plan.setup.procedure = static_cast<cal::Procedure>(m_procedure->currentData().toInt());
    plan.setup.referenceId = m_referenceId->text().trimmed().toStdString();
    plan.setup.technician = m_technician->text().trimmed().toStdString();
    plan.setup.asLeft = static_cast<cal::AsLeftAt>(m_asLeft->currentData().toInt());
    order.source = m_source->text();
    order.reference = m_reference->text();
    order.folder = m_folder->text();
    return order;
}

// The reverse of OrderOf(), for a stored run. The folder field is not set, since the stored order
// was read from the folder named there. What is written must be readable by OrderOf(), because
// ResumeClicked() reads the form back.
void RackWindow::FillForm(const RackOrder& order) {
    const cal::RackPlan& plan = order.plan;
    m_stations->setText(QString::fromStdString(ktr::bus::StationListText(plan.stations)));
    QStringList points;
    // QString::number() writes a decimal point whatever the locale, so the comma is free to
    // separate the points.
    for (double c : plan.pointsC) points << QString::number(c);
    m_points->setText(points.join(QLatin1Char(',')));
    m_procedure->setCurrentIndex(m_procedure->findData(static_cast<int>(plan.setup.procedure)));
    m_tolerance->setText(QString::number(plan.setup.toleranceC));
    m_uncertainty->setText(QString::number(plan.setup.uncertaintyC));
    m_referenceId->setText(QString::fromStdString(plan.setup.referenceId));
    m_technician->setText(QString::fromStdString(plan.setup.technician));
    for (std::size_t k = 0; k < cal::kChannels; ++k) m_channels[k]->setChecked(plan.setup.channels[k]);
    m_samples->setText(QString::number(plan.setup.samples));
    m_window->setText(QString::number(plan.setup.windowSeconds));
    m_park->setText(QString::number(plan.parkC));
    m_settleTimeout->setText(QString::number(plan.settleTimeoutSeconds));
    m_asLeft->setCurrentIndex(m_asLeft->findData(static_cast<int>(plan.setup.asLeft)));
    m_source->setText(order.source);
    m_reference->setText(order.reference);
}

// One button for both: it stops a scan that is going and otherwise starts one. Its label follows
// in UpdateControls().
void RackWindow::ScanClicked() {
    if (m_session.CurrentState() == RackSession::State::Scanning) {
        m_session.StopScan();
        return;
    }
    QString why;
    if (!m_session.StartScan(m_scanFirst->value(), m_scanLast->value(), &why)) {
        ShowStatus(why, true);
        return;
    }
    // Stays until ScanEnded replaces it with the summary.
    m_scanState->setText(tr("扫描中…"));
}

void RackWindow::StartClicked() {
    QString why;
    const std::optional<RackOrder> order = OrderOf(&why);
    // Either step fills why when it fails, and the short circuit keeps Start() from being called
    // without an order, so one message line serves both.
    if (!order || !m_session.Start(*order, false, &why)) ShowStatus(why, true);
    // An empty store also makes ShowTrend() name the series anew with this run's stations.
    m_trendTemperatures.Clear();
}

void RackWindow::ResumeClicked() {
    QString why;
    // Fails before the form is touched, so a folder without a usable run leaves the user's entries
    // and the trend as they were.
    const std::optional<RackOrder> stored = RackSession::OrderOf(m_folder->text().trimmed(), &why);
    if (!stored) {
        ShowStatus(why, true);
        return;
    }
    FillForm(*stored);
    // The order is read back from the filled form rather than taken from the stored one, so a
    // resumed run passes the same checks as a new one and runs with what the form shows.
    const std::optional<RackOrder> order = OrderOf(&why);
    if (!order || !m_session.Start(*order, true, &why)) ShowStatus(why, true);
    m_trendTemperatures.Clear();
}

void RackWindow::StopClicked() {
    m_session.Stop();
}

void RackWindow::CertificatesClicked() {
    QString why;
    // The folder comes from the form, not from the session's current run, so certificates can be
    // made for a run finished earlier.
    const QString folder = m_folder->text().trimmed();
    const int written = m_session.WriteCertificates(folder, &why);
    // Only a negative number is a failure; why is filled in that case alone.
    if (written < 0)
        ShowStatus(tr("证书未生成: %1").arg(why), true);
    else
        ShowStatus(tr("已在 %1 中生成%2台设备的证书(PDF)和原始读数(CSV)")
                       .arg(QDir::toNativeSeparators(folder))
                       .arg(written),
                   false);
}

void RackWindow::closeEvent(QCloseEvent* event) {
    // Closing a Qt widget hides it and, unless delete-on-close is set, leaves the object and its
    // session alive. The run is therefore told to stop first instead of carrying on behind a
    // hidden window.
    m_session.Stop();
    QWidget::closeEvent(event);
}

void RackWindow::ShowStatus(const QString& text, bool alarm) {
    m_status->setText(text);
    QPalette p = m_status->palette();
    // The colour is set in both cases: the label keeps its palette, so an ordinary message after
    // an alarm would otherwise stay red.
    p.setColor(QPalette::WindowText, alarm ? kAlarm : palette().color(QPalette::WindowText));
    m_status->setPalette(p);
    UpdateControls();
}

// Each unit's chosen channels a row, each point a column: the error once taken, how it settles while
// it is the point under way, and the decision at the end.
void RackWindow::ShowTable() {
    const cal::RackRun* run = m_session.Run();
    // Without a run the table is left as it stands.
    if (!run) return;
    const cal::RackPlan& plan = m_session.Plan();
    const std::vector<int> asLeft = AsLeftIndices(plan);
    // One column per as-found point, one per as-left point and the decision: three points with
    // as-left at the last make 3 + 1 + 1 = 5.
    const int columns = static_cast<int>(plan.pointsC.size() + asLeft.size()) + 1;
    QStringList headers;
    for (double c : plan.pointsC) headers << tr("调整前 %1 ℃").arg(c, 0, 'f', 2);
    for (int i : asLeft)
        headers << tr("调整后 %1 ℃").arg(plan.pointsC[static_cast<std::size_t>(i)], 0, 'f', 2);
    headers << tr("判定");
    std::vector<int> chosen;
    for (int k = 0; k < cal::kChannels; ++k)
        if (plan.setup.channels[static_cast<std::size_t>(k)]) chosen.push_back(k);
    // Rows run by unit and then by chosen channel. The loop that fills the cells below must go in
    // the same order, or the row labels would name the wrong channel.
    QStringList rows;
    for (const cal::RackRun::Unit& u : run->Units())
        for (int k : chosen) rows << tr("站%1 CH%2").arg(u.station).arg(k + 1);
    if (m_table->columnCount() != columns || m_table->rowCount() != rows.size()) {
        m_table->setColumnCount(columns);
        m_table->setRowCount(static_cast<int>(rows.size()));
    }
    // Labels are set even when the size is unchanged, since another plan of the same shape can
    // have other temperatures or stations.
    m_table->setHorizontalHeaderLabels(headers);
    m_table->setVerticalHeaderLabels(rows);
    // Only a run that is going, not finished and without a fault has a point under way; otherwise
    // its column falls back to blank.
    const bool going = m_session.CurrentState() == RackSession::State::Running && !run->Finished() &&
                       run->Fault() == cal::RackFault::None;
    int row = 0;
    for (const cal::RackRun::Unit& u : run->Units()) {
        const cal::Session& s = u.session.session();
        // The session keeps the points of both phases in one list. Splitting them lets a column be
        // looked up by its index within its phase.
        std::vector<const cal::Point*> found, left;
        for (const cal::Point& p : s.points) (p.phase == cal::Phase::AsLeft ? left : found).push_back(&p);
        const cal::StabilityTracker* tracker = run->Stability(u.station);
        const bool decided = s.state == cal::SessionState::Finished;
        for (int k : chosen) {
            for (int col = 0; col + 1 < columns; ++col) {
                const bool isLeft = col >= static_cast<int>(plan.pointsC.size());
                // With three points, column 3 is the first as-left column and so has index 0 in
                // the as-left list.
                const int index = isLeft ? col - static_cast<int>(plan.pointsC.size()) : col;
                const std::vector<const cal::Point*>& taken = isLeft ? left : found;
                QTableWidgetItem* item = nullptr;
                // The order of these cases matters: a point already taken keeps its result even if
                // the unit was dropped later, and dropped is shown only for the points it never
                // reached.
                if (index < static_cast<int>(taken.size())) {
                    item = TakenCell(*taken[static_cast<std::size_t>(index)], k);
                } else if (u.dropped && !decided) {
                    item = StateCell(CellState::Dropped);
                } else if (going && !u.dropped && (run->CurrentPhase() == cal::Phase::AsLeft) == isLeft &&
                           run->PointIndex() == index) {
                    // The tracker may be null, which is shown as still waiting.
                    const bool stable = tracker && tracker->Channel(k).stable;
                    // Sampling belongs to the whole run and not to a channel, so while it lasts
                    // every chosen channel of the units still taking part shows it, ahead of its
                    // own stability.
                    item = StateCell(m_session.Sampling() ? CellState::Sampling
                                     : stable             ? CellState::Stable
                                                          : CellState::Waiting);
                } else {
                    item = StateCell(CellState::Pending);
                }
                // The table takes the new item and deletes the one it replaces, so redrawing at
                // each poll does not pile up items.
                m_table->setItem(row, col, item);
            }
            // A check-only run is judged on its as-found readings, having no others; the other
            // procedures are judged on what was measured after the adjustment.
            const cal::Phase phase =
                s.setup.procedure == cal::Procedure::CheckOnly ? cal::Phase::AsFound : cal::Phase::AsLeft;
            // The decision is asked for only once the unit's session is finished; until then the
            // cell is blank.
            m_table->setItem(
                row, columns - 1,
                DecisionCell(decided ? u.session.PhaseDecision(phase, k) : cal::Decision::NotDecided));
            ++row;
        }
    }
}

// The reference and the first units' CH1, one sample per poll.
void RackWindow::ShowTrend() {
    const auto& samples = m_session.TrendSamples();
    if (samples.empty()) return;
    // Only the newest sample is taken, so this must be called once for each poll: a second call
    // would plot it again, and a skipped one would leave a gap.
    const RackSession::TrendSample& t = samples.back();
    live::SampleValues values;
    // Series without a value stay NaN, so unused ones are not drawn as a line at 0.
    values.fill(std::numeric_limits<float>::quiet_NaN());
    values[0] = static_cast<float>(t.referenceC);
    // Slot 0 is the reference, so channel i goes to slot i + 1; the second condition stops at the
    // end of the fixed array if there are more channels than slots.
    for (std::size_t i = 0; i < t.channelsC.size() && i + 1 < values.size(); ++i)
        values[i + 1] = static_cast<float>(t.channelsC[i]);
    // The names are set with the first sample after the store was cleared. Their order must follow
    // the slots above: the reference first, then the trend stations.
    if (m_trendTemperatures.Empty()) {
        QStringList names{tr("参考")};
        for (int station : m_session.TrendStations()) names << tr("站%1 CH1").arg(station);
        m_trend->SetSeriesNames(names);
    }
    m_trendTemperatures.Append(t.wallMs, values);
    m_trend->SamplesAdded();
}

}  // namespace calwin

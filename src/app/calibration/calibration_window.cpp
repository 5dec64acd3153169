/*
 * Lets a technician run one calibration session from a window: set it up, measure points, solve,
 * write the result to the device, then keep, sign or export the record. The order of the
 * calibration is left to m_run: click handlers check the fields, ask questions and call it, and
 * its signals come back to the Show methods and UpdateControls, which redraw from its session. The
 * window is also m_run's journal, so a step handed to Commit is saved in the store that OpenStore
 * opens on first need. Certificates and signatures are made from the stored record, after it is
 * compared with the session shown. BuildControls must run before m_run's signals are connected,
 * because the handlers use its widgets without checking them.
 */
#include "calibration/calibration_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringListModel>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "accessible_names.h"
#include "calibration/ask.h"
#include "calibration/history_due.h"
#include "calibration/procedure_words.h"
#include "calibration/rack_window.h"
#include "calibration/sign_dialog.h"
#include "calibration/trend_cell.h"
#include "calibration/uncertainty.h"
#include "records/certificate.h"
#include "records/connection.h"
#include "records/lab_profile.h"
#include "records/reference_rule.h"
#include "records/session_file.h"
#include "records/session_json.h"
#include "records/store.h"
#include "saved_settings.h"
#include "transmitter/device_lists.h"
#include "transmitter/number_text.h"

namespace calwin {

namespace {

const QColor kAlarm(255, 0, 0);

// One entry of the as-left list. The text is kept untranslated and goes through translate() when
// the list is filled, since static data is built before a translator can be installed.
struct AsLeftEntry {
    cal::AsLeftAt at;
    const char* text;
};
// The order here is the order in the box, and its first entry is also what TakeUp falls back to
// for a value that is not listed. The box carries the enum value as item data, so entries may be
// moved without changing what SetupOf reads.
constexpr AsLeftEntry kAsLeftEntries[] = {
    {cal::AsLeftAt::Last, QT_TRANSLATE_NOOP("calwin::CalibrationWindow", "最后一点")},
    {cal::AsLeftAt::All, QT_TRANSLATE_NOOP("calwin::CalibrationWindow", "每个校准点")},
};

// Columns of the readings table.
enum ReadingColumn { kReadingC, kResistance, kDrift, kScatter, kStableMark, kTrendColumn, kReadingColumns };
// Columns of the results table.
enum ResultColumn {
    // These positions must match the header captions in BuildControls one for one. kNote has to
    // stay the last real column: the width sum there runs up to it and then gives it its own
    // minimum, and the last section is the one that stretches.
    kOldOffset,
    kOldB,
    kNewOffset,
    kNewB,
    kErrorBefore,
    kErrorAfter,
    kDecisionBefore,
    kErrorLeft,
    kDecisionLeft,
    kUncertainty,
    kTur,
    kNote,
    kResultColumns
};

// Where the window's settings keep the lab profile its certificates name their lab by.
constexpr char kLabProfileKey[] = "CalLabProfile";

// The words and colour of one decision. A colour of 0 means none: qRgb sets the alpha byte to 255,
// so a colour made with it, even black, is never 0, and ShowHistory can test for that.
struct DecisionWords {
    cal::Decision decision;
    const char* text;
    QRgb colour;
};
// NotDecided must stay first, because WordsOf returns entry 0 for a decision it does not find.
constexpr DecisionWords kDecisionWords[] = {
    {cal::Decision::NotDecided, "", 0},
    {cal::Decision::Pass, QT_TRANSLATE_NOOP("calwin::CalibrationWindow", "合格"), qRgb(0, 128, 0)},
    {cal::Decision::Fail, QT_TRANSLATE_NOOP("calwin::CalibrationWindow", "不合格"), qRgb(255, 0, 0)},
    {cal::Decision::Indeterminate, QT_TRANSLATE_NOOP("calwin::CalibrationWindow", "不确定"),
     qRgb(192, 128, 0)},
    {cal::Decision::ConditionalPass, QT_TRANSLATE_NOOP("calwin::CalibrationWindow", "有条件合格"),
     qRgb(96, 128, 0)},
    {cal::Decision::ConditionalFail, QT_TRANSLATE_NOOP("calwin::CalibrationWindow", "有条件不合格"),
     qRgb(192, 64, 0)},
};

// Returns a reference into the static table, which stays good for the life of the program.
const DecisionWords& WordsOf(cal::Decision d) {
    for (const DecisionWords& w : kDecisionWords)
        if (w.decision == d) return w;
    // A decision missing from the table shows as an empty cell, not as a wrong word.
    return kDecisionWords[0];
}

// A value at a fixed number of decimals; one that rounds to nothing is 0, never "-0.000".
QString Fixed(double value, int decimals) {
    // For example -0.0004 at 3 decimals becomes -0.4 after scaling, rounds to zero and is replaced
    // by plain 0, giving "0.000"; -0.0006 scales to -0.6, rounds to -1 and is left alone, giving
    // "-0.001". Values that are not finite skip the test and go to QString::number as they are.
    if (std::isfinite(value) && std::round(value * std::pow(10.0, decimals)) == 0.0) value = 0.0;
    return QString::number(value, 'f', decimals);
}

// Joins a channel's errors in the order of its points. A missing one keeps its place as a dash, so
// position still tells the point: 0.031, NaN, -0.012 gives "0.031 / — / -0.012".
QString Errors(const std::vector<double>& errors) {
    QStringList parts;
    for (double e : errors) parts << (std::isfinite(e) ? Fixed(e, 3) : QStringLiteral("—"));
    return parts.join(QStringLiteral(" / "));
}

// Which reference each of a channel's errors belongs to, one line a point, for the cell's tip.
QString ErrorsByReference(const std::vector<double>& errors, const std::vector<double>& references) {
    QStringList lines;
    // Errors and references are paired by index, so both must be in the same point order. An error
    // of 0.031 at reference 25 gives "25.00 ℃: 0.031"; an error with no reference at its index is
    // listed by itself, so a shorter reference list is never read past its end.
    for (std::size_t i = 0; i < errors.size(); ++i) {
        const QString error = std::isfinite(errors[i]) ? Fixed(errors[i], 3) : QStringLiteral("—");
        lines << (i < references.size() ? QStringLiteral("%1 ℃: %2").arg(Fixed(references[i], 2), error)
                                        : error);
    }
    return lines.join(QLatin1Char('\n'));
}

// Pairs a session state with its untranslated word; StateText translates it at each use.
struct StateWords {
    cal::SessionState state;
    const char* text;
};
constexpr StateWords kStateWords[] = {
    {cal::SessionState::Started, QT_TRANSLATE_NOOP("calwin::CalibrationWindow", "已开始")},
    {cal::SessionState::Measuring, QT_TRANSLATE_NOOP("calwin::CalibrationWindow", "测量中")},
    {cal::SessionState::Solved, QT_TRANSLATE_NOOP("calwin::CalibrationWindow", "已计算")},
    {cal::SessionState::Applied, QT_TRANSLATE_NOOP("calwin::CalibrationWindow", "已写入")},
    {cal::SessionState::Finished, QT_TRANSLATE_NOOP("calwin::CalibrationWindow", "已完成")},
    {cal::SessionState::Restored, QT_TRANSLATE_NOOP("calwin::CalibrationWindow", "已恢复原值")},
    {cal::SessionState::Interrupted, QT_TRANSLATE_NOOP("calwin::CalibrationWindow", "已中断")},
};

QString StateText(cal::SessionState state) {
    for (const StateWords& w : kStateWords)
        if (w.state == state) return QCoreApplication::translate("calwin::CalibrationWindow", w.text);
    // A state not in the table gives an empty string, which callers place into their messages as
    // it is.
    return QString();
}

// Offsets always at their register's two decimals, so that a column reads alike ("0.00" beside "0.07").
QString Centi(int centi) {
    // The registers hold hundredths as whole numbers: 7 becomes "0.07" and -150 becomes "-1.50".
    return Fixed(centi / 100.0, 2);
}

// The line settings by the device's list codes; a code beyond its list as the number it is.
QString ParityName(int code) {
    const auto name = ktr::ParityNameOfCode(code);
    return name ? QString::fromStdString(*name) : QString::number(code);
}

QString StopBitsName(int code) {
    const auto text = ktr::StopTextOfCode(code);
    return text ? QString::fromStdString(*text) : QString::number(code);
}

// Who signed, in what role, and when.
QString SignatureText(const cal::Session::Signature& signature) {
    // The stored time is milliseconds since the epoch; fromMSecsSinceEpoch turns it into the local
    // time of the computer showing it, so the same signature can read differently in another time
    // zone.
    return QStringLiteral("%1(%2) %3")
        .arg(QString::fromStdString(signature.name), QString::fromStdString(signature.role),
             QDateTime::fromMSecsSinceEpoch(signature.signedMs).toString(QStringLiteral("yyyy-MM-dd hh:mm")));
}

// The room the results' notes keep at the least.
constexpr int kNoteColumnMinWidth = 160;

// Makes a centred cell that can be neither selected nor edited, since ItemIsEnabled is its one
// flag. The caller hands it to a table with setItem, which then owns it.
QTableWidgetItem* Cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled);
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

}  // namespace

// m_link takes a copy of the link before m_run moves it away; the copy is needed later to open the
// rack window. Members are initialised in the order the class declares them, not the order written
// here, so m_link has to be declared before m_run.
CalibrationWindow::CalibrationWindow(Link link, QWidget* parent)
    : QWidget(parent, Qt::Window), m_link(link), m_run(std::move(link), this) {
    setObjectName(QStringLiteral("calwin::CalibrationWindow"));
    setWindowTitle(tr("标定"));
    if (parent) setFont(parent->font());
    // Comes before the connections and the first UpdateControls, as both use the widgets made
    // here.
    BuildControls();
    // From here on m_run keeps its steps through this window's Commit.
    m_run.SetJournal(this);
    // A change of stage redraws everything that depends on the session. ShowPoints must come
    // before UpdateControls, which enables the retake and delete buttons by the number of entries
    // in the list of points.
    connect(&m_run, &CalibrationRun::StageChanged, this, [this] {
        ShowIdentity();
        ShowPoints();
        ShowResults();
        ShowSignature();
        UpdateControls();
    });
    connect(&m_run, &CalibrationRun::Sampled, this, &CalibrationWindow::ShowSample);
    connect(&m_run, &CalibrationRun::Told, this, &CalibrationWindow::ShowStatus);
    // A reference far from the readings is most likely typed wrong: kept only on the technician's word.
    connect(&m_run, &CalibrationRun::Implausible, this,
            [this](const QString& question) { m_run.KeepImplausible(AskYes(this, question)); });
    // The reason is added to the status already shown, so the result of the step stays readable
    // beside the news that it was not saved.
    connect(&m_run, &CalibrationRun::NotKept, this,
            [this](const QString& why) { ShowStatus(m_status->text() + tr("；记录未保存: ") + why, true); });
    UpdateControls();
    ktr::NameControls(*this);
    resize(860, 640);
}

// Builds the whole window once, from the constructor, in the order setup, point, results, records,
// status, and connects the buttons last. The object names are fixed strings apart from the
// translated captions, so widgets can be found by name in any language.
void CalibrationWindow::BuildControls() {
    auto* top = new QVBoxLayout(this);

    // ---- setup
    auto* setup = new QGroupBox(tr("设置"), this);
    setup->setObjectName(QStringLiteral("CalSetup"));
    auto* grid = new QGridLayout(setup);
    auto* channels = new QHBoxLayout;
    channels->addWidget(new QLabel(tr("通道:"), setup));
    for (int k = 0; k < cal::kChannels; ++k) {
        // The index is 0-based in the array and 1-based in the caption and the object name: k = 0
        // is CH1.
        auto* box = new QCheckBox(QStringLiteral("CH%1").arg(k + 1), setup);
        box->setObjectName(QStringLiteral("CalChannel%1").arg(k + 1));
        box->setChecked(true);
        channels->addWidget(box);
        m_channels[static_cast<std::size_t>(k)] = box;
    }
    channels->addStretch();
    grid->addLayout(channels, 0, 0, 1, 4);

    // Makes a setup field with its name, first text and tip. The tip given here is the one that
    // comes back after an error mark, since the end of this method stores it in the field's
    // plainTip property.
    auto edit = [setup](const char* name, const QString& text, const QString& tip) {
        auto* e = new QLineEdit(text, setup);
        e->setObjectName(QLatin1String(name));
        e->setToolTip(tip);
        return e;
    };
    m_procedure = new QComboBox(setup);
    m_procedure->setObjectName(QStringLiteral("CalProcedure"));
    for (const ProcedureEntry& p : kProcedures)
        m_procedure->addItem(ProcedureText(p), static_cast<int>(p.procedure));
    // Preselects the second entry of kProcedures, by position; reordering that table would change
    // the default procedure.
    m_procedure->setCurrentIndex(1);
    m_tolerance = edit("CalTolerance", QStringLiteral("0.05"), tr("允许误差 ±℃"));
    m_referenceId = edit("CalReferenceId", QString(), tr("参考温度计的名称或编号"));
    // The 0 shown at first does not count as entered. m_uncertaintyTyped is set by the
    // technician's own editing, so a registered reference may still replace this value.
    m_uncertainty = edit("CalUncertainty", QStringLiteral("0"), tr("参考温度计的扩展不确定度 ℃"));
    m_technician = edit("CalTechnician", QString(), tr("标定人员"));
    m_samples = edit("CalSamples", QStringLiteral("10"), tr("每点平均的读数个数"));
    m_window = edit("CalWindow", QStringLiteral("30"), tr("判断稳定所用的时间窗口，秒"));
    // The default comes from a default-constructed Setup, so the field and the setup cannot drift
    // apart.
    m_interval =
        edit("CalInterval", QString::number(cal::Setup{}.intervalDays), tr("本次标定后多少天须再次标定"));
    // Filled with the enum value as item data; SetupOf and TakeUp go by that data and not by the
    // position in the list.
    m_asLeft = new QComboBox(setup);
    m_asLeft->setObjectName(QStringLiteral("CalAsLeft"));
    m_asLeft->setToolTip(
        tr("写入后在哪些参考温度下测量调整后的点：每个校准点各测一次并逐点判定，或只测一次"));
    for (const AsLeftEntry& e : kAsLeftEntries)
        m_asLeft->addItem(QCoreApplication::translate("calwin::CalibrationWindow", e.text),
                          static_cast<int>(e.at));
    m_adjustLimit =
        edit("CalAdjustLimit", QString(),
             tr("调整前误差均在此限(±℃)内的通道不调整，按调整前判定；不超过允许误差；空: 各通道均调整"));

    auto label = [setup](const QString& text) { return new QLabel(text, setup); };
    grid->addWidget(label(tr("方法:")), 1, 0);
    grid->addWidget(m_procedure, 1, 1);
    QLabel* toleranceLabel = label(tr("允许误差(±℃):"));
    toleranceLabel->setBuddy(m_tolerance);  // the field shares its cell with the interval
    grid->addWidget(toleranceLabel, 1, 2);
    // The interval beside the tolerance, where the row has room.
    auto* tolerance = new QHBoxLayout;
    tolerance->addWidget(m_tolerance);
    tolerance->addWidget(label(tr("校准间隔(天):")));
    tolerance->addWidget(m_interval);
    grid->addLayout(tolerance, 1, 3);
    grid->addWidget(label(tr("参考仪器:")), 2, 0);
    // The register's references are offered as the field is typed in, or all at once by ▾.
    m_referenceIds = new QStringListModel(setup);
    auto* completer = new QCompleter(m_referenceIds, m_referenceId);
    // Typing any part of an id in either case offers it, so "pt" also finds "A-PT-7".
    // ReferenceChanged is stricter: it compares the whole id, case included, so a partly typed id
    // offers a match without yet bringing its uncertainty.
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    m_referenceId->setCompleter(completer);
    m_pickReference = new QPushButton(QStringLiteral("▾"), setup);
    m_pickReference->setObjectName(QStringLiteral("CalPickReference"));
    m_pickReference->setToolTip(tr("从参考仪器登记簿中选择"));
    m_pickReference->setFixedWidth(m_pickReference->fontMetrics().horizontalAdvance(QStringLiteral("▾")) +
                                   16);
    m_allowOverdue = new QCheckBox(tr("允许过期"), setup);
    m_allowOverdue->setObjectName(QStringLiteral("CalAllowOverdue"));
    m_allowOverdue->setToolTip(tr("使用已过校准有效期的参考仪器(记入记录，并印在证书上)"));
    auto* reference = new QHBoxLayout;
    reference->setContentsMargins(0, 0, 0, 0);
    reference->addWidget(m_referenceId, 1);
    reference->addWidget(m_pickReference);
    reference->addWidget(m_allowOverdue);
    grid->addLayout(reference, 2, 1);
    grid->addWidget(label(tr("不确定度(℃):")), 2, 2);
    grid->addWidget(m_uncertainty, 2, 3);
    grid->addWidget(label(tr("标定人员:")), 3, 0);
    grid->addWidget(m_technician, 3, 1);
    auto* counts = new QHBoxLayout;
    counts->addWidget(label(tr("平均读数:")));
    counts->addWidget(m_samples);
    counts->addWidget(label(tr("稳定窗口(秒):")));
    counts->addWidget(m_window);
    grid->addLayout(counts, 3, 2, 1, 2);

    m_start = new QPushButton(tr("开始"), setup);
    m_start->setObjectName(QStringLiteral("CalStart"));
    m_start->setToolTip(tr("读取设备ID和原有偏移值、B值，开始标定"));
    m_identity = new QLabel(tr("设备: 未读取"), setup);
    m_identity->setObjectName(QStringLiteral("CalIdentity"));
    m_identity->setWordWrap(true);
    grid->addWidget(label(tr("调整后测量:")), 4, 0);
    grid->addWidget(m_asLeft, 4, 1);
    grid->addWidget(label(tr("调整限(±℃):")), 4, 2);
    grid->addWidget(m_adjustLimit, 4, 3);
    grid->addWidget(m_start, 5, 0);
    grid->addWidget(m_identity, 5, 1, 1, 3);
    top->addWidget(setup);

    // ---- the point
    auto* point = new QGroupBox(tr("测量点"), this);
    point->setObjectName(QStringLiteral("CalPoint"));
    auto* pointLayout = new QVBoxLayout(point);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("参考温度(℃):"), point));
    m_reference = new QLineEdit(QStringLiteral("25.00"), point);
    m_reference->setObjectName(QStringLiteral("CalReference"));
    m_reference->setToolTip(tr("参考温度计此时的读数"));
    row->addWidget(m_reference);
    m_beginPoint = new QPushButton(tr("测量"), point);
    m_beginPoint->setObjectName(QStringLiteral("CalBeginPoint"));
    m_beginPoint->setToolTip(tr("开始读取各通道，等待读数稳定"));
    row->addWidget(m_beginPoint);
    m_override = new QPushButton(tr("强制取点"), point);
    m_override->setObjectName(QStringLiteral("CalOverride"));
    m_override->setToolTip(tr("不等各通道稳定，平均接下来的读数作为本点；记录在案"));
    row->addWidget(m_override);
    m_cancelPoint = new QPushButton(tr("停止"), point);
    m_cancelPoint->setObjectName(QStringLiteral("CalCancelPoint"));
    row->addWidget(m_cancelPoint);
    m_progress = new QLabel(point);
    m_progress->setObjectName(QStringLiteral("CalProgress"));
    m_progress->setToolTip(tr("各通道稳定后自动平均读数取点"));
    row->addWidget(m_progress);
    row->addStretch();
    pointLayout->addLayout(row);

    // A point taken with a wrong reference is undone here, with the reason, which the session keeps.
    auto* taken = new QHBoxLayout;
    taken->addWidget(new QLabel(tr("已取的点:"), point));
    m_points = new QComboBox(point);
    m_points->setObjectName(QStringLiteral("CalPoints"));
    m_points->setToolTip(tr("调整前已取的点"));
    // The entries come and go with the points, so the box resizes with them; at its first size it
    // is empty.
    m_points->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    taken->addWidget(m_points);
    m_retake = new QPushButton(tr("重测…"), point);
    m_retake->setObjectName(QStringLiteral("CalRetake"));
    m_retake->setToolTip(tr("在上面的参考温度下重新测量所选的点，替换原点；须填写原因，记录在案"));
    taken->addWidget(m_retake);
    m_deletePoint = new QPushButton(tr("删除…"), point);
    m_deletePoint->setObjectName(QStringLiteral("CalDeletePoint"));
    m_deletePoint->setToolTip(tr("删除所选的点；须填写原因，记录在案"));
    taken->addWidget(m_deletePoint);
    taken->addStretch();
    pointLayout->addLayout(taken);

    m_readings = new QTableWidget(cal::kChannels, kReadingColumns, point);
    // One row a channel. ShowSample fills the first five columns through their items and the last
    // through the trend widget.
    m_readings->setObjectName(QStringLiteral("CalReadings"));
    m_readings->setHorizontalHeaderLabels(
        {tr("读数(℃)"), tr("阻值(Ω)"), tr("漂移(℃/分)"), tr("离散(℃)"), tr("稳定"), tr("趋势")});
    QStringList rows;
    for (int k = 0; k < cal::kChannels; ++k) rows << QStringLiteral("CH%1").arg(k + 1);
    m_readings->setVerticalHeaderLabels(rows);
    m_readings->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_readings->setSelectionMode(QAbstractItemView::NoSelection);
    m_readings->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Must follow the call above, which sets all columns to stretch and would otherwise undo the
    // fixed width of the trend.
    m_readings->horizontalHeader()->setSectionResizeMode(kTrendColumn, QHeaderView::Fixed);
    m_readings->setColumnWidth(kTrendColumn, 180);
    m_readings->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_readings->verticalHeader()->setDefaultSectionSize(24);
    for (int k = 0; k < cal::kChannels; ++k) {
        // Each text cell gets its item now, because ShowSample writes through item() without
        // testing for null. The trend column is left out: it holds a widget instead.
        for (int c = 0; c < kTrendColumn; ++c) m_readings->setItem(k, c, Cell(QString()));
        auto* trend = new TrendCell(m_readings);
        trend->setObjectName(QStringLiteral("CalTrend%1").arg(k + 1));
        m_readings->setCellWidget(k, kTrendColumn, trend);
        m_trends[static_cast<std::size_t>(k)] = trend;
    }
    // Keeps all channel rows in view without scrolling. The 24 is the row height set above, so the
    // two must change together.
    m_readings->setMinimumHeight(24 * cal::kChannels + m_readings->horizontalHeader()->sizeHint().height() +
                                 4);
    pointLayout->addWidget(m_readings);
    top->addWidget(point, 1);

    // ---- solve, write, decide
    auto* result = new QGroupBox(tr("计算与判定"), this);
    result->setObjectName(QStringLiteral("CalResult"));
    auto* resultLayout = new QVBoxLayout(result);
    auto* buttons = new QHBoxLayout;
    m_solve = new QPushButton(tr("计算"), result);
    m_solve->setObjectName(QStringLiteral("CalSolve"));
    m_solve->setToolTip(tr("由调整前的点计算新的偏移值和B值，并判定调整前的误差"));
    m_apply = new QPushButton(tr("写入"), result);
    m_apply->setObjectName(QStringLiteral("CalApply"));
    m_apply->setToolTip(tr("写入计算值并回读确认，然后测量调整后的点"));
    m_restore = new QPushButton(tr("恢复原值"), result);
    m_restore->setObjectName(QStringLiteral("CalRestore"));
    m_restore->setToolTip(tr("写回开始时读取的偏移值和B值，并回读确认"));
    buttons->addWidget(m_solve);
    buttons->addWidget(m_apply);
    buttons->addWidget(m_restore);
    buttons->addStretch();
    m_signature = new QLabel(result);
    m_signature->setObjectName(QStringLiteral("CalSignature"));
    m_signature->setTextInteractionFlags(Qt::TextSelectableByMouse);
    buttons->addWidget(m_signature);
    resultLayout->addLayout(buttons);
    m_results = new QTableWidget(cal::kChannels, kResultColumns, result);
    m_results->setObjectName(QStringLiteral("CalResults"));
    m_results->setHorizontalHeaderLabels(
        {tr("原偏移值"), tr("原B值"), tr("新偏移值"), tr("新B值"), tr("调整前误差(℃)"), tr("预计调整后(℃)"),
         tr("调整前判定"), tr("调整后误差(℃)"), tr("调整后判定"), tr("U(k=2)(℃)"), tr("TUR"), tr("说明")});
    m_results->setVerticalHeaderLabels(rows);
    m_results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_results->setSelectionMode(QAbstractItemView::NoSelection);
    m_results->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The note column takes whatever width is left over, as its texts are the longest and vary
    // most.
    m_results->horizontalHeader()->setStretchLastSection(true);
    m_results->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_results->verticalHeader()->setDefaultSectionSize(24);
    // Fills every cell for the same reason as in the readings table: ShowResults uses item()
    // unchecked.
    for (int k = 0; k < cal::kChannels; ++k)
        for (int c = 0; c < kResultColumns; ++c) m_results->setItem(k, c, Cell(QString()));
    m_results->setMinimumHeight(24 * cal::kChannels + m_results->horizontalHeader()->sizeHint().height() + 4);
    // As wide as its columns need, the note's included, so that no column is cut and no scroll bar
    // takes the last row's room: the window grows to hold it (in English its captions are wider).
    int width = m_results->verticalHeader()->sizeHint().width() + 2 * m_results->frameWidth();
    // Adds up what each caption needs, from the first column to the one before the note. The
    // vertical header and both frame edges are already in the sum.
    for (int c = 0; c < kNote; ++c) width += m_results->horizontalHeader()->sectionSizeHint(c);
    // The note counts for at least 160 pixels: a caption needing 60 still reserves 160, one
    // needing 200 reserves 200.
    width += std::max(kNoteColumnMinWidth, m_results->horizontalHeader()->sectionSizeHint(kNote));
    m_results->setMinimumWidth(width);
    resultLayout->addWidget(m_results);
    top->addWidget(result, 1);

    // ---- records
    auto* keep = new QHBoxLayout;
    m_saveFile = new QPushButton(tr("保存…"), this);
    m_saveFile->setObjectName(QStringLiteral("CalSaveFile"));
    m_saveFile->setToolTip(tr("把本次标定保存为会话文件(命令行 cal 也可读取)"));
    m_openFile = new QPushButton(tr("打开…"), this);
    m_openFile->setObjectName(QStringLiteral("CalOpenFile"));
    m_openFile->setToolTip(tr("打开会话文件，继续其中的标定"));
    m_certificate = new QPushButton(tr("证书…"), this);
    m_certificate->setObjectName(QStringLiteral("CalCertificate"));
    m_certificate->setToolTip(tr("生成标定证书(PDF)和原始读数(CSV)"));
    m_history = new QPushButton(tr("历史…"), this);
    m_history->setObjectName(QStringLiteral("CalHistory"));
    m_history->setToolTip(tr("本设备的历次标定和调整前误差"));
    m_sign = new QPushButton(tr("签发…"), this);
    m_sign->setObjectName(QStringLiteral("CalSign"));
    m_sign->setToolTip(tr("签发已完成的标定：签发人确认后记录不再更改"));
    m_lab = new QPushButton(tr("实验室…"), this);
    m_lab->setObjectName(QStringLiteral("CalLab"));
    m_rackButton = new QPushButton(tr("无人值守…"), this);
    m_rackButton->setObjectName(QStringLiteral("CalRack"));
    m_rackButton->setToolTip(tr("无人值守标定: 程序设定温度源、读取参考温度计，一次标定线上的所有设备"));
    for (QPushButton* b : {m_saveFile, m_openFile, m_certificate, m_sign, m_history, m_lab, m_rackButton})
        keep->addWidget(b);
    m_database = new QLabel(this);
    m_database->setObjectName(QStringLiteral("CalDatabase"));
    m_database->setTextInteractionFlags(Qt::TextSelectableByMouse);
    keep->addWidget(m_database, 1);
    top->addLayout(keep);
    // Shows where the records are expected to be without opening them; OpenStore replaces this
    // text once it has tried.
    m_database->setText(tr("记录: ") + DatabaseText());
    m_lab->setToolTip(LabProfilePath().isEmpty()
                          ? tr("选择证书上的实验室资料(JSON 文件)；未选择")
                          : tr("证书上的实验室资料: %1").arg(QDir::toNativeSeparators(LabProfilePath())));

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("CalStatus"));
    m_status->setWordWrap(true);
    top->addWidget(m_status);

    connect(m_start, &QPushButton::clicked, this, &CalibrationWindow::StartClicked);
    connect(m_beginPoint, &QPushButton::clicked, this, &CalibrationWindow::BeginPointClicked);
    // Goes straight to m_run with no check here: UpdateControls enables the button during settling
    // and at no other stage.
    connect(m_cancelPoint, &QPushButton::clicked, &m_run, &CalibrationRun::CancelPoint);
    connect(m_override, &QPushButton::clicked, this, &CalibrationWindow::OverrideClicked);
    connect(m_retake, &QPushButton::clicked, this, &CalibrationWindow::RetakeClicked);
    connect(m_deletePoint, &QPushButton::clicked, this, &CalibrationWindow::DeletePointClicked);
    connect(m_solve, &QPushButton::clicked, this, &CalibrationWindow::SolveClicked);
    connect(m_apply, &QPushButton::clicked, this, &CalibrationWindow::ApplyClicked);
    connect(m_restore, &QPushButton::clicked, this, &CalibrationWindow::RestoreClicked);
    connect(m_saveFile, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getSaveFileName(this, tr("保存会话文件"), QDir::homePath(), tr("会话 (*.json)"));
        // An empty path means the dialog was cancelled, and nothing is then said or done; the
        // other file dialogs below are treated alike.
        if (!path.isEmpty()) SaveSessionFile(path);
    });
    connect(m_openFile, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, tr("打开会话文件"), QDir::homePath(),
                                                          tr("会话 (*.json);;所有文件 (*)"));
        if (!path.isEmpty()) OpenSessionFile(path);
    });
    connect(m_certificate, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, tr("标定证书"), QDir::homePath(),
                                                          QStringLiteral("PDF (*.pdf)"));
        if (!path.isEmpty()) ExportCertificate(path);
    });
    connect(m_history, &QPushButton::clicked, this, &CalibrationWindow::ShowHistory);
    connect(m_sign, &QPushButton::clicked, this, &CalibrationWindow::SignClicked);
    connect(m_lab, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(
            this, tr("实验室资料"), LabProfilePath().isEmpty() ? QDir::homePath() : LabProfilePath(),
            tr("实验室资料 (*.json);;所有文件 (*)"));
        if (!path.isEmpty()) ChooseLabProfile(path);
    });
    connect(m_pickReference, &QPushButton::clicked, this, [this] {
        // Read again at each press, so that a reference registered since the window opened is
        // offered too.
        LoadReferences();
        m_referenceId->setFocus();
        // An empty prefix matches every entry, so the popup lists the whole register even when the
        // field already holds text.
        m_referenceId->completer()->setCompletionPrefix(QString());
        m_referenceId->completer()->complete();
    });
    // The list is read when the technician first types a reference; what the field names is looked up
    // as it changes.
    connect(m_referenceId, &QLineEdit::textEdited, this, [this] {
        // Reads the register when the list is still empty. If it could not be opened, or holds
        // nothing, the next keystroke tries again.
        if (m_referenceIds->rowCount() == 0) LoadReferences();
    });
    // textChanged, unlike textEdited, is also sent when code sets the text, so the lookup runs for
    // a session taken up by TakeUp as well as for typing.
    connect(m_referenceId, &QLineEdit::textChanged, this, &CalibrationWindow::ReferenceChanged);
    // textEdited is sent for the user's own edits alone, so filling the field from the register
    // does not count as typing. Clearing the field counts as not entered, which hands it back to
    // the register.
    connect(m_uncertainty, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_uncertaintyTyped = !text.trimmed().isEmpty();
        // The value is now the technician's. Without this, leaving the reference would put the
        // earlier text back over what was typed.
        m_uncertaintyFilled = false;
    });
    connect(m_rackButton, &QPushButton::clicked, this, &CalibrationWindow::OpenRack);
    // Removes the red mark and the error tip that TellAtField put on a field as soon as the
    // technician edits that field. This covers the fields that exist now, so a line edit added to
    // this window must be created above this loop.
    for (QLineEdit* e : findChildren<QLineEdit*>())
        connect(e, &QLineEdit::textEdited, e, [e] {
            e->setStyleSheet(QString());
            e->setToolTip(e->property("plainTip").toString());
        });
    // Remembers each field's normal tip while it is still the one set above. Storing it later
    // could catch an error message in its place, which would then come back after every edit.
    for (QLineEdit* e : findChildren<QLineEdit*>()) e->setProperty("plainTip", e->toolTip());
}

// The one place that enables and disables the window's controls.
void CalibrationWindow::UpdateControls() {
    // Everything is derived afresh from m_run, with no state kept between calls, so this may be
    // called after any change. It runs at each change of stage, after each sample, and after
    // StartClicked ends a session.
    const CalibrationRun::Stage stage = m_run.CurrentStage();
    // Busy means that m_run is in the middle of talking to the device or waiting for it: starting,
    // measuring a point, or writing.
    const bool busy = stage == CalibrationRun::Stage::Starting || stage == CalibrationRun::Stage::Settling ||
                      stage == CalibrationRun::Stage::Writing;
    // True once the start has been completed, whatever became of the session afterwards; a
    // finished one still counts.
    const bool started = stage != CalibrationRun::Stage::Idle && stage != CalibrationRun::Stage::Starting;
    // The setup is the session's once it started: locked until the session ends or is given up.
    const bool locked = busy || m_run.Going();
    for (QCheckBox* box : m_channels) box->setEnabled(!locked);
    for (QWidget* w : std::initializer_list<QWidget*>{
             m_procedure, m_tolerance, m_referenceId, m_pickReference, m_allowOverdue, m_uncertainty,
             m_technician, m_samples, m_window, m_interval, m_asLeft, m_adjustLimit})
        w->setEnabled(!locked);
    // Stays enabled while a session is under way between steps: StartClicked then offers to end it
    // instead of starting.
    m_start->setEnabled(!busy);
    // A finished session is kept as it is: no point is added to it.
    m_beginPoint->setEnabled(started && stage == CalibrationRun::Stage::Ready && m_run.Going());
    m_cancelPoint->setEnabled(stage == CalibrationRun::Stage::Settling);
    const cal::PointView point = m_run.CurrentPoint();
    // An override makes sense while the channels are still being waited for. Once averaging has
    // begun the stage is still Settling but the point's phase is not, and the button goes grey.
    m_override->setEnabled(stage == CalibrationRun::Stage::Settling &&
                           point.phase == cal::PointPhase::Settling);
    // Three cases: no point under way shows nothing, averaging shows its count, such as 3/10 after
    // the third of ten readings, and anything else in this stage is still waiting for the channels
    // to settle.
    if (stage != CalibrationRun::Stage::Settling)
        m_progress->setText(QString());
    else if (point.phase == cal::PointPhase::Averaging)
        m_progress->setText(tr("取点中: 平均 %1/%2").arg(point.averaged).arg(point.needed));
    else
        m_progress->setText(tr("等待稳定…"));
    const cal::Session& s = m_run.Session();
    // The phase the next point would belong to. It decides whether the session is still before the
    // adjustment, where points may be solved, retaken or deleted, or after it, where they are only
    // measured.
    const bool asFound = m_run.NextPhase() == cal::Phase::AsFound;
    const bool going = m_run.Going();
    m_solve->setEnabled(stage == CalibrationRun::Stage::Ready && asFound && going && !s.points.empty());
    // m_points lists the as-found points alone, so its count is the number that may be undone. The
    // list must already be up to date when this runs.
    const bool undo = stage == CalibrationRun::Stage::Ready && asFound && going && m_points->count() > 0;
    for (QWidget* w : std::initializer_list<QWidget*>{m_points, m_retake, m_deletePoint}) w->setEnabled(undo);
    // m_run decides whether the values may be written; the window only adds that nothing else is
    // going on.
    m_apply->setEnabled(stage == CalibrationRun::Stage::Ready && m_run.ApplyRefusal() == cal::Refusal::None);
    // Offered during settling too, and after the session has ended, so the original values can be
    // put back whenever no write is running. RestoreClicked tells the reason when m_run refuses.
    m_restore->setEnabled(started && stage != CalibrationRun::Stage::Writing);
    // The device's id is the sign that a start got as far as reading the unit; before that there
    // is nothing to save, sign or look up.
    const bool kept = !s.identity.hardwareId.empty();
    m_saveFile->setEnabled(kept && !busy);
    m_openFile->setEnabled(!busy);
    m_certificate->setEnabled(kept && !s.points.empty() && !busy);
    // Needs no idle stage: the save that ShowHistory makes first is skipped by SaveRecord unless
    // m_run is ready.
    m_history->setEnabled(kept);
    // Pressed for a session not finished or signed already, it says why it does not sign.
    m_sign->setEnabled(kept && !busy);
    m_beginPoint->setText(asFound ? tr("测量") : tr("测量调整后"));
}

// Qt by default only hides a closed window, so m_run is told outright; it cannot count on being
// destroyed.
void CalibrationWindow::closeEvent(QCloseEvent* event) {
    m_run.Closed();
    QWidget::closeEvent(event);
}

// Replaces the status line. A caller that must keep the earlier message, as the failed-save
// warnings do, passes it in again with its own text added.
void CalibrationWindow::ShowStatus(const QString& text, bool alarm) {
    m_status->setText(text);
    QPalette palette = m_status->palette();
    // The normal colour is taken from the window's palette and not from the label's, which may
    // still be red from the last alarm.
    palette.setColor(QPalette::WindowText, alarm ? kAlarm : this->palette().color(QPalette::WindowText));
    m_status->setPalette(palette);
}

// Marks a field as the cause of a refusal: red background, the reason as its tip, the focus, and
// the reason in the status line. The handlers at the end of BuildControls take the mark off at the
// next edit.
void CalibrationWindow::TellAtField(QLineEdit* field, const QString& why) {
    field->setStyleSheet(QStringLiteral("QLineEdit { background: #ffd0d0; }"));
    field->setToolTip(why);
    field->setFocus();
    ShowStatus(why, true);
}

// Turns the fields into a setup, or returns nothing at the first value that does not hold. That
// field is marked and, if why is given, the same text is put there. No device or record is
// touched, so a failed call can simply be repeated.
std::optional<cal::Setup> CalibrationWindow::SetupOf(QString* why) {
    cal::Setup setup;
    for (std::size_t k = 0; k < cal::kChannels; ++k) setup.channels[k] = m_channels[k]->isChecked();
    setup.procedure = static_cast<cal::Procedure>(m_procedure->currentData().toInt());
    // A numeric field with its limits, both of which are themselves allowed. The name is
    // untranslated and goes through tr() if it is needed in a message.
    struct Number {
        QLineEdit* field;
        const char* name;
        double low, high;
    };
    // The order fixes the meaning of values[0] to values[3] below. A new row needs the array size
    // and the loop's bound raised with it.
    const Number numbers[] = {
        {m_tolerance, QT_TRANSLATE_NOOP("calwin::CalibrationWindow", "允许误差"), 0.001, 10.0},
        {m_uncertainty, QT_TRANSLATE_NOOP("calwin::CalibrationWindow", "不确定度"), 0.0, 10.0},
        {m_samples, QT_TRANSLATE_NOOP("calwin::CalibrationWindow", "平均读数"), 1, 1000},
        {m_window, QT_TRANSLATE_NOOP("calwin::CalibrationWindow", "稳定窗口"), 1, 3600},
    };
    double values[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        const Number& n = numbers[i];
        // The number is checked before use, so text that is not a number and one out of range give
        // the same message, with the limits and the text as typed.
        const auto v = ktr::ParseDecimalText(n.field->text().toStdString());
        if (!v || *v < n.low || *v > n.high) {
            const QString text =
                tr("%1不是%2到%3之间的数字: %4").arg(tr(n.name)).arg(n.low).arg(n.high).arg(n.field->text());
            TellAtField(n.field, text);
            if (why) *why = text;
            return std::nullopt;
        }
        values[i] = *v;
    }
    setup.toleranceC = values[0];
    setup.uncertaintyC = values[1];
    // A fraction is rounded to a whole count: 10.6 gives 11. The limits are whole numbers and were
    // checked before, so rounding cannot leave 1 to 1000.
    setup.samples = static_cast<int>(std::lround(values[2]));
    setup.windowSeconds = values[3];
    // Whole days only: 365.5 is no interval, never one rounded to 366.
    bool whole = false;
    const int days = m_interval->text().trimmed().toInt(&whole);
    // toInt also clears the flag for a number too large for an int, so the limits are compared
    // with a real value. The field is quoted untrimmed in the message.
    if (!whole || days < 1 || days > cal::kMaxIntervalDays) {
        const QString text = tr("%1不是%2到%3之间的整数: %4")
                                 .arg(tr("校准间隔"))
                                 .arg(1)
                                 .arg(cal::kMaxIntervalDays)
                                 .arg(m_interval->text());
        TellAtField(m_interval, text);
        if (why) *why = text;
        return std::nullopt;
    }
    setup.intervalDays = days;
    setup.asLeft = static_cast<cal::AsLeftAt>(m_asLeft->currentData().toInt());
    // Empty: no limit, every chosen channel is adjusted; otherwise from 0 to the tolerance.
    const QString limitText = m_adjustLimit->text().trimmed();
    // Must come after the tolerance is set, as that is the upper limit here: with a tolerance of
    // 0.05, 0.03 and 0.05 are taken and 0.06 is refused. An empty field leaves the Setup's own
    // default standing.
    if (!limitText.isEmpty()) {
        const auto limit = ktr::ParseDecimalText(limitText.toStdString());
        if (!limit || *limit < 0 || *limit > setup.toleranceC) {
            const QString text = tr("调整限须为0到允许误差(%1 ℃)之间的数字，或留空: %2")
                                     .arg(Fixed(setup.toleranceC, 3), m_adjustLimit->text());
            TellAtField(m_adjustLimit, text);
            if (why) *why = text;
            return std::nullopt;
        }
        setup.adjustLimitC = *limit;
    }
    // Spaces at the ends are dropped, as ReferenceChanged does before its lookup, so both see the
    // same id.
    setup.referenceId = m_referenceId->text().trimmed().toStdString();
    setup.technician = m_technician->text().trimmed().toStdString();
    return setup;
}

// One press does one of three things: ends the session under way after a question, takes up an
// interrupted one from the records, or starts a new one. Ending does not go on to a start; the
// technician checks the unlocked fields and presses again.
void CalibrationWindow::StartClicked() {
    // A session under way is never thrown away by one click: asked first, then kept as interrupted,
    // and the setup is free for the new one.
    if (m_run.Going()) {
        if (!AskYes(this, tr("本次标定尚未完成。结束它(记录为中断)并解锁设置，以开始新的标定？"))) return;
        // Without this the session just ended, now interrupted, would be offered again at the very
        // next press. The id is read before Leave, while the session is surely still the one
        // meant.
        m_notOffered.insert(QString::fromStdString(m_run.Session().id));
        m_run.Leave();
        UpdateControls();
        ShowStatus(tr("上次标定已记录为中断；设置已解锁，确认后按“开始”"), false);
        return;
    }
    // True means that this press has been dealt with, even when taking up the old session failed;
    // the reason is then on the status line and must not be covered by a new start.
    if (OfferInterrupted()) return;
    QString why;
    std::optional<cal::Setup> setup = SetupOf(&why);
    // The reference is looked up for a setup that has passed SetupOf, never for a missing one.
    // Both methods tell their own reasons, so there is nothing to add here.
    if (!setup || !TakeReference(*setup)) return;
    // May refuse for reasons the field limits do not cover, and is given the setup as
    // TakeReference left it, the register's values included.
    if (!m_run.Start(*setup, &why)) {
        ShowStatus(why, true);
        return;
    }
    // The uncertainty the session takes, the register's unless entered, is the one shown.
    if (setup->referenceRegistered && !m_uncertaintyTyped)
        m_uncertainty->setText(QString::number(setup->uncertaintyC));
}

// Looks the reference up in the register and lets the register complete the setup in place. True
// means the start may go on, which includes a reference that is not registered and records that
// cannot be opened; false means the reason has been told.
bool CalibrationWindow::TakeReference(cal::Setup& setup) {
    const QString id = QString::fromStdString(setup.referenceId);
    // A setup refused as entered is told by the start itself.
    if (cal::Calibration::CheckSetup(setup) != cal::Refusal::None) return true;
    if (!OpenStore()) {
        // The calibration goes on without its records (told at 记录); the reference is then taken as
        // given, and the record and certificate say it is not registered.
        ShowStatus(tr("参考仪器登记簿无法读取(%1)：%2 按未登记的参考仪器使用").arg(m_storeProblem, id), true);
        return true;
    }
    // Tells the register which of the technician's choices come before its own: an uncertainty
    // that was typed in, and leave to use a reference past its due date.
    records::ReferenceChoice choice;
    choice.uncertaintyGiven = m_uncertaintyTyped;
    choice.allowOverdue = m_allowOverdue->isChecked();
    // Two separate answers come back: the status says whether the register could be read, the
    // standing says how the reference stands in it. The standing means something only when the
    // status is good.
    records::ReferenceStanding standing = records::ReferenceStanding::NotRegistered;
    records::RegisteredReference registered;
    const records::Status status =
        records::TakeRegisteredReference(*m_store, choice, setup, standing, &registered);
    // Records that opened but fail on this read stop the start, unlike records that did not open
    // at all. Nothing is known about the reference here, so it is not passed off as unregistered.
    if (!status) {
        ShowStatus(tr("参考仪器登记簿无法读取: %1；未开始").arg(status.message), true);
        return false;
    }
    // Told at the reference field and not just in the status line, as that is where the choice is
    // made; the box allowing overdue references sits beside it.
    if (standing == records::ReferenceStanding::OverdueRefused) {
        TellAtField(m_referenceId,
                    tr("参考仪器 %1 的校准有效期至 %2，已过期：请先校准它；如确需使用，勾选“允许过期”"
                       "(记入记录，并印在证书上)。未开始")
                        .arg(id, registered.due));
        return false;
    }
    // What the register brought must hold too (an uncertainty not below the tolerance, a k out of range).
    if (standing == records::ReferenceStanding::NotRegistered) return true;
    if (const cal::Refusal r = cal::Calibration::CheckSetup(setup); r != cal::Refusal::None) {
        ShowStatus(tr("按登记簿中的参考仪器 %1: %2").arg(id, CalibrationRun::RefusalText(r)), true);
        return false;
    }
    return true;
}

void CalibrationWindow::LoadReferences() {
    if (!OpenStore()) return;  // told at 记录
    // Read into a local list first, so a failed read leaves the earlier references in use.
    std::vector<records::RegisteredReference> list;
    if (const records::Status status = m_store->References(list); !status) {
        ShowStatus(tr("参考仪器登记簿无法读取: %1").arg(status.message), true);
        return;
    }
    // Has to be stored before ReferenceChanged below, which searches it.
    m_registered = std::move(list);
    QStringList ids;
    for (const records::RegisteredReference& r : m_registered) ids << r.id;
    m_referenceIds->setStringList(ids);
    // The field's text has not changed but may now name a known reference, and no signal would
    // report that.
    ReferenceChanged();
}

// A registered reference brings its uncertainty (unless the technician entered one) and says how it
// stands; leaving it for one not registered puts back what the field held before.
void CalibrationWindow::ReferenceChanged() {
    const QString id = m_referenceId->text().trimmed();
    // Points into m_registered and is used within this call only, since LoadReferences replaces
    // that list.
    const records::RegisteredReference* found = nullptr;
    for (const records::RegisteredReference& r : m_registered)
        if (r.id == id) found = &r;
    if (!found) {
        // Puts the old text back only if the register's value is still in the field; a value the
        // technician typed has cleared this flag and stays.
        if (m_uncertaintyFilled) m_uncertainty->setText(m_uncertaintyBefore);
        m_uncertaintyFilled = false;
        return;
    }
    if (!m_uncertaintyTyped) {
        // Remembered at the first fill and not again. With 0 in the field, choosing a reference
        // with 0.02 keeps 0 as the earlier text; changing to one with 0.01 still keeps 0, so
        // leaving the register brings back 0 and not 0.02.
        if (!m_uncertaintyFilled) m_uncertaintyBefore = m_uncertainty->text();
        m_uncertainty->setText(QString::number(found->uncertaintyC));
        m_uncertaintyFilled = true;
    }
    // A reference is still good on its due date and overdue from the day after.
    const bool overdue = QDate::fromString(found->due, Qt::ISODate) < QDate::currentDate();
    QString text = tr("登记簿: %1，U = %2 ℃ (k = %3)，校准有效期至 %4")
                       .arg(found->id)
                       .arg(found->uncertaintyC)
                       .arg(found->k)
                       .arg(found->due);
    if (overdue) text += tr("，已过期：勾选“允许过期”才能使用");
    // Overdue is shown as an alarm but does not block anything yet; the refusal comes from
    // TakeReference at the start.
    ShowStatus(text, overdue);
}

// Only a session marked interrupted is offered: one still "started" may be going on at another bench
// of a shared server. The latest is offered; the unit on the line is checked when it is taken up.
bool CalibrationWindow::OfferInterrupted() {
    if (!OpenStore()) return false;  // told beside the records' place; the new session goes on
    std::vector<records::SessionSummary> unfinished;
    // A failed read counts as nothing to offer, so trouble with old sessions does not keep a new
    // one from starting.
    if (!m_store->Unfinished(unfinished)) return false;
    // Finds the latest by save time; of two saved at the same moment the one later in the list
    // wins. The pointer stays good because the list is not changed afterwards.
    const records::SessionSummary* latest = nullptr;
    for (const records::SessionSummary& s : unfinished)
        if (s.state == cal::SessionState::Interrupted && !m_notOffered.contains(s.id) &&
            (!latest || s.savedMs >= latest->savedMs))
            latest = &s;
    if (!latest) return false;
    const QString id = latest->id;
    // Noted before the question, so whichever answer is given, this window does not offer the same
    // session twice.
    m_notOffered.insert(id);
    if (!AskYes(this,
                tr("记录中有未完成的标定(设备ID %1，开始于 %2，已中断)。继续这次标定？选“否”开始新的标定")
                    .arg(latest->hardwareId, QDateTime::fromMSecsSinceEpoch(latest->startedMs)
                                                 .toString(QStringLiteral("yyyy-MM-dd hh:mm")))))
        return false;
    cal::Session session;
    // Failing to load still ends in true below: the technician asked for the old session, and
    // starting a new one in its place would not be what was chosen.
    const records::Status loaded = m_store->Load(id, session);
    if (!loaded) {
        ShowStatus(tr("记录中的标定未打开: ") + loaded.message, true);
        return true;
    }
    // TakeUp has put its reason in the status line, so this just stops.
    if (!TakeUp(session)) return true;
    ShowStatus(tr("已从记录继续标定(设备ID %1，%2)")
                   .arg(QString::fromStdString(session.identity.hardwareId), StateText(session.state)),
               false);
    return true;
}

// Starts a measurement at the reference in the field. The phase, before or after the adjustment,
// is m_run's to choose; the same button serves both.
void CalibrationWindow::BeginPointClicked() {
    QString why;
    const std::optional<double> reference = CalibrationRun::ParseReference(m_reference->text(), &why);
    if (!reference) {
        TellAtField(m_reference, why);
        return;
    }
    cal::Refusal refusal = cal::Refusal::None;
    // m_run returns the kind of refusal beside its text. What is wrong with the reference itself
    // is marked at the field; the rest, which retyping would not cure, goes to the status line.
    if (m_run.BeginPoint(*reference, &why, &refusal)) return;
    if (refusal == cal::Refusal::ReferenceOutOfRange || refusal == cal::Refusal::BadReference)
        TellAtField(m_reference, why);
    else
        ShowStatus(why, true);
}

void CalibrationWindow::ShowIdentity() {
    const cal::Session& s = m_run.Session();
    if (s.identity.hardwareId.empty()) {
        m_identity->setText(tr("设备: 未读取"));
        return;
    }
    // Lists the offset and B value read at the start, not the ones the device holds now, so the
    // line stays the same after a write.
    QStringList found;
    for (std::size_t k = 0; k < cal::kChannels; ++k)
        found << QStringLiteral("CH%1 %2/%3")
                     .arg(k + 1)
                     .arg(QString::fromStdString(ktr::ScaledText(s.asFound[k].offsetCenti, 100)))
                     .arg(s.asFound[k].bKelvin);
    m_identity->setText(tr("设备ID %1，站地址 %2，%3 bit/s，校验 %4，停止位 %5\n原有偏移值/B值: %6")
                            .arg(QString::fromStdString(s.identity.hardwareId))
                            .arg(s.identity.station)
                            .arg(s.identity.baud)
                            .arg(ParityName(s.identity.parityCode))
                            .arg(StopBitsName(s.identity.stopBitsCode))
                            .arg(found.join(tr("，"))));
}

// Puts the latest sample into the readings table. All channels are shown, the ones not chosen in
// grey, but only a chosen one can raise the fault message.
void CalibrationWindow::ShowSample() {
    const auto& sample = m_run.LastSample();
    if (!sample) return;
    QStringList faulty;
    const cal::PointView view = m_run.CurrentPoint();
    for (int k = 0; k < cal::kChannels; ++k) {
        const cal::ChannelSample& c = sample->channels[static_cast<std::size_t>(k)];
        const bool chosen = m_run.Session().setup.channels[static_cast<std::size_t>(k)];
        QString reading, ohms;
        // On a fault the reason stands in the reading's place and the resistance is left blank, so
        // that an unusable number is not taken for a measurement.
        if (c.fault == cal::ChannelFault::None) {
            reading = QString::number(c.temperatureC, 'f', 2);
            ohms = QString::number(c.resistanceOhm, 'f', 0);
        } else {
            reading = FaultText(c.fault);
        }
        m_readings->item(k, kReadingC)->setText(reading);
        m_readings->item(k, kResistance)->setText(ohms);
        m_readings->item(k, kReadingC)->setForeground(chosen ? palette().color(QPalette::Text) : Qt::gray);
        m_trends[static_cast<std::size_t>(k)]->SetValues(m_run.Trend(k));
        // Once the point is taken the marks stay as they were when it was.
        if (view.phase == cal::PointPhase::Idle) continue;
        // Reached only while a point is being measured, so a fault seen between points does not
        // raise the message below.
        const cal::ChannelStability& st = view.channels[static_cast<std::size_t>(k)];
        // Drift and scatter need at least two readings to mean anything; until then their cells
        // stay empty and do not show 0.
        const bool counted = st.count > 1;
        m_readings->item(k, kDrift)->setText(counted ? Fixed(st.driftCPerMinute, 3) : QString());
        m_readings->item(k, kScatter)->setText(counted ? Fixed(st.scatterC, 3) : QString());
        // Not chosen comes first, then stable. After that, a window already full says the readings
        // are still moving, and one not yet full that there are too few to judge.
        QTableWidgetItem* mark = m_readings->item(k, kStableMark);
        if (!chosen)
            mark->setText(tr("未选"));
        else if (st.stable)
            mark->setText(tr("✔ 稳定"));
        else
            mark->setText(st.full ? tr("未稳定") : tr("等待…"));
        mark->setForeground(st.stable ? QColor(0, 128, 0) : QColor(192, 128, 0));
        // The first of these names is turned back into an index for the message below: "CH3"
        // without its first two characters is 3, less 1 is index 2. The label's form and that sum
        // must change together.
        if (chosen && c.fault != cal::ChannelFault::None) faulty << QStringLiteral("CH%1").arg(k + 1);
    }
    // A chosen channel without a reading never settles: the technician is told what to do.
    if (!faulty.isEmpty())
        ShowStatus(
            tr("%1 无有效读数(%2)：请取消选择，或按“强制取点”(该通道判为故障，不写入)")
                .arg(
                    faulty.join(tr("、")),
                    FaultText(
                        sample->channels[static_cast<std::size_t>(faulty.front().mid(2).toInt() - 1)].fault)),
            true);
    else if (m_run.PointReady())
        ShowStatus(view.overridden ? tr("标定人员确认取点，平均读数中…") : tr("各通道已稳定，平均读数中…"),
                   false);
    // Needed at each sample, not just at a change of stage: it shows the averaging count and turns
    // off the override when averaging begins.
    UpdateControls();
}

void CalibrationWindow::ShowPoints() {
    // With an empty list there is no data and this gives 0, which matches no entry below, since
    // numbers start at 1.
    const int chosen = m_points->currentData().toInt();
    m_points->clear();
    const cal::Session& s = m_run.Session();
    // The number is the point's place among all the session's points, which is what m_run's retake
    // and delete expect. As-left points are passed over, but they still take up a number.
    for (std::size_t i = 0; i < s.points.size(); ++i)
        if (s.points[i].phase == cal::Phase::AsFound)
            m_points->addItem(tr("%1: %2 ℃").arg(i + 1).arg(Fixed(s.points[i].referenceC, 2)),
                              static_cast<int>(i + 1));
    // The choice is kept by number, so after a deletion it can rest on the point that moved into
    // that place; if the number is gone, the box keeps its own default.
    const int again = m_points->findData(chosen);
    if (again >= 0) m_points->setCurrentIndex(again);
}

// The point chosen in the list (1-based, over all points), and its reference; 0 when none is chosen.
int CalibrationWindow::ChosenPoint(double* referenceC) {
    const int number = m_points->currentData().toInt();
    const cal::Session& s = m_run.Session();
    // Covers both an empty list, which gives 0, and a number past the end of the session. The
    // caller's reference is left untouched in either case.
    if (number < 1 || number > static_cast<int>(s.points.size())) {
        ShowStatus(tr("请先选择一个已取的点"), true);
        return 0;
    }
    *referenceC = s.points[static_cast<std::size_t>(number - 1)].referenceC;
    return number;
}

// Measures the chosen point again at the reference now in the field, not at its old one, which is
// shown in the question for comparison. Point and reference are checked first, so a reason is not
// asked for in vain.
void CalibrationWindow::RetakeClicked() {
    double was = 0;
    const int number = ChosenPoint(&was);
    if (number == 0) return;
    QString why;
    const std::optional<double> reference = CalibrationRun::ParseReference(m_reference->text(), &why);
    if (!reference) {
        TellAtField(m_reference, why);
        return;
    }
    const std::optional<QString> reason =
        AskText(this, tr("在参考温度 %1 ℃ 下重测第%2点(原为 %3 ℃)，替换原点。原因:")
                          .arg(Fixed(*reference, 2))
                          .arg(number)
                          .arg(Fixed(was, 2)));
    // No reason means no retake, and the old point stays as it is.
    if (!reason) return;
    cal::Refusal refusal = cal::Refusal::None;
    if (m_run.BeginRetake(number, *reference, *reason, &why, &refusal)) return;
    // A reference too near another point is told at the field too, because here another number
    // would put it right.
    if (refusal == cal::Refusal::ReferenceOutOfRange || refusal == cal::Refusal::BadReference ||
        refusal == cal::Refusal::PointsTooClose)
        TellAtField(m_reference, why);
    else
        ShowStatus(why, true);
}

void CalibrationWindow::DeletePointClicked() {
    double was = 0;
    const int number = ChosenPoint(&was);
    if (number == 0) return;
    const std::optional<QString> reason =
        AskText(this, tr("删除第%1点(%2 ℃)。原因:").arg(number).arg(Fixed(was, 2)));
    // Cancelling the question leaves the point in place.
    if (!reason) return;
    QString why;
    if (!m_run.DeletePoint(number, *reason, &why)) ShowStatus(why, true);
}

// Rewrites the results table from the session, so cells left from an earlier session or an earlier
// solution are cleared as well. Each channel's row is made up of the start values, the proposal,
// the as-left points and the uncertainty.
void CalibrationWindow::ShowResults() {
    const cal::Session& s = m_run.Session();
    const cal::Settings held = m_run.Held();
    std::vector<const cal::Point*> asLeft;  // every as-left point, in the order taken
    std::vector<double> asFoundReferences;  // in the order of a proposal's errors
    std::vector<double> asLeftReferences;
    for (const cal::Point& p : s.points) {
        if (p.phase == cal::Phase::AsLeft) {
            asLeft.push_back(&p);
            asLeftReferences.push_back(p.referenceC);
        }
        if (p.phase == cal::Phase::AsFound) asFoundReferences.push_back(p.referenceC);
    }
    for (int k = 0; k < cal::kChannels; ++k) {
        const std::size_t i = static_cast<std::size_t>(k);
        // Writes one cell and resets its tip, except for the note, whose tip repeats the text.
        // Tips of other columns must therefore be set after this call, as is done below; before it
        // they would be wiped.
        auto set = [this, k](int column, const QString& text, QColor colour = QColor()) {
            QTableWidgetItem* item = m_results->item(k, column);
            item->setText(text);
            item->setToolTip(column == kNote ? text : QString());  // a long note is cut at the edge
            item->setForeground(colour.isValid() ? colour : palette().color(QPalette::Text));
        };
        const bool started = !s.identity.hardwareId.empty();
        set(kOldOffset, started ? Centi(s.asFound[i].offsetCenti) : QString());
        set(kOldB, started ? QString::number(s.asFound[i].bKelvin) : QString());
        QString note;
        // The first of several candidates for the note; each later assignment that applies takes
        // its place, and the last one stands.
        if (!s.setup.channels[i]) note = FaultText(cal::ChannelFault::NotChosen);
        if (s.proposal) {
            const cal::ChannelProposal& p = (*s.proposal)[i];
            // NotWritten still counts as solved: the channel has calculated values, which are
            // shown although they are not to be written.
            const bool solved =
                p.fault == cal::ChannelFault::None || p.fault == cal::ChannelFault::NotWritten;
            // A check without adjustment, or a channel that could not be solved, shows its errors
            // before but leaves the new values and the expected errors empty.
            const bool changes = s.setup.procedure != cal::Procedure::CheckOnly && solved;
            set(kNewOffset, changes ? Centi(p.proposed.offsetCenti) : QString());
            set(kNewB, changes ? QString::number(p.proposed.bKelvin) : QString());
            set(kErrorBefore, Errors(p.errorBeforeC));
            set(kErrorAfter, changes ? Errors(p.errorAfterC) : QString());
            m_results->item(k, kErrorBefore)
                ->setToolTip(ErrorsByReference(p.errorBeforeC, asFoundReferences));
            m_results->item(k, kErrorAfter)
                ->setToolTip(changes ? ErrorsByReference(p.errorAfterC, asFoundReferences) : QString());
            // A fault takes the place of the not-chosen note. The remark about the B equation is
            // made only without a fault, so it cannot hide one.
            if (p.fault != cal::ChannelFault::None) note = FaultText(p.fault);
            if (p.fault == cal::ChannelFault::None && !p.modelFits)
                note = tr("读数不符合B方程，只调整偏移值");
            // After a write, a proposal equal to the start values says no adjustment was needed,
            // and one that the device now holds says it was written. In any other case the earlier
            // note stays, so a restored channel does not still claim to be written.
            if (changes && p.fault == cal::ChannelFault::None && s.written)
                note = p.proposed == p.asFound ? tr("无需调整") : held[i] == p.proposed ? tr("已写入") : note;
        } else {
            // Without a proposal the cells are emptied; otherwise the figures of an earlier
            // solution would stay beside points they were not made from.
            for (int c : {kNewOffset, kNewB, kErrorBefore, kErrorAfter}) set(c, QString());
        }
        const DecisionWords& before = WordsOf(m_run.AsFoundDecision(k));
        set(kDecisionBefore, QCoreApplication::translate("calwin::CalibrationWindow", before.text),
            QColor(before.colour));
        std::vector<double> leftErrors;
        // One error for each as-left point, so the list stays in step with asLeftReferences. A
        // mean of 25.03 at a reference of 25.00 gives 0.03; a channel with no readings or a fault
        // gives NaN, which shows as a dash.
        for (const cal::Point* p : asLeft) {
            const cal::ChannelPoint& c = p->channels[i];
            leftErrors.push_back(c.count > 0 && c.fault == cal::ChannelFault::None ? c.meanC - p->referenceC
                                                                                   : std::nan(""));
        }
        // With no usable error at all the cell stays blank, where a row of dashes would look like
        // a measurement.
        const bool anyLeft =
            std::any_of(leftErrors.begin(), leftErrors.end(), [](double e) { return std::isfinite(e); });
        set(kErrorLeft, anyLeft ? Errors(leftErrors) : QString());
        m_results->item(k, kErrorLeft)
            ->setToolTip(anyLeft ? ErrorsByReference(leftErrors, asLeftReferences) : QString());
        const DecisionWords& after = WordsOf(s.asLeftDecision[i]);
        set(kDecisionLeft, QCoreApplication::translate("calwin::CalibrationWindow", after.text),
            QColor(after.colour));
        // The largest U over the channel's points, and the TUR it leaves: what its decisions rest on
        // at worst; the tip gives each point's.
        double largestU = std::nan("");
        QStringList each;
        for (const cal::Point& p : s.points) {
            // The uncertainty belongs to a channel at one point, so it is worked out for each
            // point, as-found and as-left; those without a finite value are passed over.
            const double u = cal::PointBudget(s.setup, p, k).expandedC;
            if (!std::isfinite(u)) continue;
            // Written as "not less or equal" because the search starts from NaN, for which every
            // comparison is false: the first value is therefore taken. After 0.012, a 0.015
            // replaces it and a 0.010 does not. A plain "greater than" would never leave NaN.
            if (!(u <= largestU)) largestU = u;
            each << tr("%1 ℃ %2: U = %3 ℃，TUR = %4")
                        .arg(Fixed(p.referenceC, 2),
                             p.phase == cal::Phase::AsFound ? tr("调整前") : tr("调整后"), Fixed(u, 3),
                             Fixed(cal::TestUncertaintyRatio(s.setup.toleranceC, u), 1));
        }
        const bool known = s.setup.channels[i] && std::isfinite(largestU);
        // May be worked out from NaN when no point had an uncertainty; the known flag keeps such a
        // result off the table.
        const double tur = cal::TestUncertaintyRatio(s.setup.toleranceC, largestU);
        set(kUncertainty, known ? Fixed(largestU, 3) : QString());
        set(kTur, known && std::isfinite(tur) ? Fixed(tur, 1) : QString());
        for (int c : {kUncertainty, kTur})
            m_results->item(k, c)->setToolTip(known ? each.join(QLatin1Char('\n')) : QString());
        set(kNote, note);
    }
}

void CalibrationWindow::OverrideClicked() {
    QString why;
    if (!m_run.Override(&why)) ShowStatus(why, true);
}

void CalibrationWindow::SolveClicked() {
    QString why;
    if (!m_run.Solve(&why)) ShowStatus(why, true);
}

// Asks about the exact changes before writing. The old values are the ones the device holds now,
// which may differ from those read at the start if something was written since.
void CalibrationWindow::ApplyClicked() {
    const cal::Session& s = m_run.Session();
    if (!s.proposal) return;
    QStringList changes;
    for (std::size_t k = 0; k < cal::kChannels; ++k) {
        const cal::ChannelProposal& p = (*s.proposal)[k];
        if (!s.setup.channels[k] || p.fault != cal::ChannelFault::None || p.proposed == m_run.Held()[k])
            continue;
        // Only what changes: a register that keeps its value is not written.
        const cal::ChannelSettings held = m_run.Held()[k];
        QStringList parts;
        // An offset going from 0 to 7 hundredths is listed as 0.00 → 0.07. Since the channel
        // differs from what is held, at least one of the two parts is added.
        if (p.proposed.offsetCenti != held.offsetCenti)
            parts << tr("偏移值 %1 → %2").arg(Centi(held.offsetCenti), Centi(p.proposed.offsetCenti));
        if (p.proposed.bKelvin != held.bKelvin)
            parts << tr("B值 %1 → %2").arg(held.bKelvin).arg(p.proposed.bKelvin);
        changes << tr("CH%1: %2").arg(k + 1).arg(parts.join(tr("，")));
    }
    if (!changes.isEmpty() &&
        !AskYes(this, tr("写入以下计算值并回读确认？\n") + changes.join(QLatin1Char('\n'))))
        return;
    // Also reached when nothing differs, then without a question, so that m_run can carry the
    // session on past the write.
    QString why;
    if (!m_run.Apply(&why)) ShowStatus(why, true);
}

// Checks for a refusal before asking, so the technician does not confirm something that cannot be
// done. NotStarted is let through here and left for Restore to answer.
void CalibrationWindow::RestoreClicked() {
    QString why;
    if (const cal::Refusal r = m_run.RestoreRefusal();
        r != cal::Refusal::None && r != cal::Refusal::NotStarted) {
        ShowStatus(CalibrationRun::RefusalText(r), true);
        return;
    }
    if (!AskYes(this, tr("写回开始时读取的偏移值和B值？"))) return;
    if (!m_run.Restore(&why)) ShowStatus(why, true);
}

// The rack window is made at first use with this window as its parent, and later calls show the
// same one again. Raising and activating it matters when it is already open behind another window.
RackWindow* CalibrationWindow::OpenRack() {
    if (!m_rack) m_rack = new RackWindow(m_link, this);
    m_rack->show();
    m_rack->raise();
    m_rack->activateWindow();
    return m_rack;
}

// ---- records ---------------------------------------------------------------------------------

QString CalibrationWindow::DatabaseText() const {
    // Opens nothing: an existing store gives its location, otherwise the configured connection is
    // described, or the reason why there is none is returned.
    if (m_store) return m_store->location();
    records::Connection connection;
    const records::Status status = records::DefaultConnection(connection);
    return status ? records::Describe(connection) : status.message;
}

bool CalibrationWindow::OpenStore() {
    // Most record methods call this first, so an open store is used again, and one that has closed
    // is replaced by a new connection.
    if (m_store && m_store->isOpen()) return true;
    records::Connection connection;
    records::Status status = records::DefaultConnection(connection);
    // Built apart and handed to m_store only once it is open, so a failed attempt does not replace
    // the store held before.
    auto store = std::make_shared<records::Store>();
    // Tried only with a usable connection; otherwise the status keeps the first failure, which is
    // the one to tell.
    if (status) status = store->Open(connection);
    if (!status) {
        // Kept for the callers, which name this reason in their own messages.
        m_storeProblem = status.message;
        m_database->setText(tr("记录: 无法打开 %1").arg(status.message));
        return false;
    }
    m_store = std::move(store);
    m_storeProblem.clear();
    m_database->setText(tr("记录: ") + m_store->location());
    return true;
}

// Every step the session takes is kept at once (the driver asks after each): an interrupted bench
// loses none of it.
bool CalibrationWindow::Commit(const cal::Session& s, std::string* why) {
    // Unlike SetupOf, this writes to why without testing it, so the caller must pass a valid
    // pointer.
    if (!OpenStore()) {
        *why = m_storeProblem.toStdString();
        return false;
    }
    // Each save goes only while the records hold the session as this window last left it: another
    // bench's save in between is a conflict, told, never overwritten.
    if (s.id != m_versionOf) {
        // The first save of a session by this window: the version is looked up in the records once
        // and then followed from save to save. If the session is not there, kNotSaved stands and
        // it is saved as new.
        cal::Session stored;
        m_versionOf = s.id;
        m_version = records::kNotSaved;
        records::SessionVersion version = records::kNotSaved;
        if (m_store->Load(QString::fromStdString(s.id), stored, version)) m_version = version;
    }
    // Save works on a copy, taken over only when it succeeds. After a failed save the window still
    // names the version it last knew, so a later try cannot pass over a change made elsewhere.
    records::SessionVersion version = m_version;
    const records::Status status = m_store->Save(s, version);
    if (status) m_version = version;
    if (!status) *why = status.message.toStdString();
    return status.ok();
}

// Keeps nothing and reports success; Commit is the one journal call here that writes.
bool CalibrationWindow::Copy(const cal::Session&, std::string*) {
    return true;
}

// Saves the session as it stands, outside the steps m_run asks for; ShowHistory uses it. Nothing
// is written before a device has been read, while m_run is busy, or once the session is over.
void CalibrationWindow::SaveRecord() {
    const cal::Session& s = m_run.Session();
    // A finished or restored session was kept by its last step, and is kept as it is.
    if (s.id.empty() || s.identity.hardwareId.empty() ||
        m_run.CurrentStage() != CalibrationRun::Stage::Ready || !m_run.Going())
        return;
    std::string why;
    // Goes through Commit, so the same check against another bench's save applies.
    if (!Commit(s, &why))
        ShowStatus(m_status->text() + tr("；记录未保存: ") + QString::fromStdString(why), true);
}

// Writes the session in the window to a file without going through the records, so it also works
// when those cannot be opened.
bool CalibrationWindow::SaveSessionFile(const QString& path) {
    const records::Status status = records::WriteSessionFile(path, m_run.Session());
    ShowStatus(status ? tr("已保存会话文件 ") + QDir::toNativeSeparators(path)
                      : tr("会话文件未保存: ") + status.message,
               !status);
    return status.ok();
}

bool CalibrationWindow::OpenSessionFile(const QString& path) {
    cal::Session session;
    const records::Status status = records::ReadSessionFile(path, session);
    if (!status) {
        ShowStatus(tr("会话文件未打开: ") + status.message, true);
        return false;
    }
    // The reason is already on the status line, so it is not covered with a second message.
    if (!TakeUp(session)) return false;
    ShowStatus(tr("已打开会话文件 %1(设备ID %2，%3)")
                   .arg(QDir::toNativeSeparators(path), QString::fromStdString(session.identity.hardwareId),
                        StateText(session.state)),
               false);
    return true;
}

// The session given to the driver, and its setup shown in the (locked) fields.
bool CalibrationWindow::TakeUp(const cal::Session& session) {
    QString why;
    // Comes before any field is changed: if m_run does not accept the session, the window still
    // shows the setup it had.
    if (!m_run.Resume(session, &why)) {
        ShowStatus(why, true);
        return false;
    }
    for (std::size_t k = 0; k < cal::kChannels; ++k) m_channels[k]->setChecked(session.setup.channels[k]);
    m_procedure->setCurrentIndex(m_procedure->findData(static_cast<int>(session.setup.procedure)));
    m_tolerance->setText(QString::number(session.setup.toleranceC));
    // The reference first: what the register would fill in gives way to what the session holds.
    m_referenceId->setText(QString::fromStdString(session.setup.referenceId));
    m_uncertainty->setText(QString::number(session.setup.uncertaintyC));
    // Cleared after both texts are set, since setting the reference can itself fill the field from
    // the register. The session's value is neither typed nor filled, so a later change of
    // reference does not bring back text from before the session.
    m_uncertaintyTyped = m_uncertaintyFilled = false;
    m_allowOverdue->setChecked(session.setup.referenceOverdue);
    m_technician->setText(QString::fromStdString(session.setup.technician));
    m_samples->setText(QString::number(session.setup.samples));
    m_window->setText(QString::number(session.setup.windowSeconds));
    m_interval->setText(QString::number(session.setup.intervalDays));
    // findData gives -1 for a value that is not listed, and setting that would empty the box; the
    // first entry is shown instead.
    m_asLeft->setCurrentIndex(std::max(0, m_asLeft->findData(static_cast<int>(session.setup.asLeft))));
    // A limit that is not finite stands for no limit and is shown as the empty field that SetupOf
    // reads the same way.
    m_adjustLimit->setText(std::isfinite(session.setup.adjustLimitC) ? Fixed(session.setup.adjustLimitC, 3)
                                                                     : QString());
    // Offers the last point's reference as a starting value; without points the field keeps what
    // it had.
    if (!session.points.empty())
        m_reference->setText(QString::number(session.points.back().referenceC, 'f', 2));
    return true;
}

bool CalibrationWindow::ExportCertificate(const QString& pdfPath) {
    const QFileInfo info(pdfPath);
    // The readings go beside the certificate under the same name. completeBaseName cuts only the
    // last suffix, so "unit.7.pdf" gives "unit.7.csv".
    const QString csvPath = info.dir().filePath(info.completeBaseName() + QStringLiteral(".csv"));
    // Tells the reason and returns false, so each check below can refuse in a single statement.
    auto refuse = [this](const QString& why) {
        ShowStatus(tr("证书未生成: ") + why, true);
        return false;
    };
    records::CertificateOptions options;
    // No chosen profile is allowed and leaves the lab details at their defaults. One that was
    // chosen but cannot be read refuses the certificate, so it does not come out silently without
    // its lab.
    const QString lab = LabProfilePath();
    if (!lab.isEmpty())
        if (const records::Status read = records::ReadLabProfile(lab, options.lab); !read)
            return refuse(tr("实验室资料无法读取(%1)；请在“实验室…”中重新选择").arg(read.message));
    // As cal report does: from the record, and only while the window shows what the record holds (a
    // step the records did not keep, a file edited after it was recorded, gives none).
    const cal::Session& shown = m_run.Session();
    if (!OpenStore()) return refuse(tr("记录无法打开(%1)：证书只由记录生成").arg(m_storeProblem));
    cal::Session recorded;
    const records::Status read = m_store->Load(QString::fromStdString(shown.id), recorded);
    // Told apart from other read failures because the message is different: the records work, but
    // this session was never kept in them.
    if (read.problem == records::Problem::NotFound)
        return refuse(tr("本次标定不在记录中(%1)：证书只由记录生成").arg(m_store->location()));
    if (!read) return refuse(read.message);
    // An empty answer means that the two agree; otherwise it names where they differ, and that
    // goes into the message.
    if (const QString at = records::SessionDifference(shown, recorded); !at.isEmpty())
        return refuse(tr("窗口中的标定与记录不同(%1)：证书只由记录生成").arg(at));
    // Both files are written from the recorded session, not from the one in the window. The
    // readings follow only if the certificate was written.
    records::Status status = records::WriteCertificatePdf(pdfPath, recorded, options);
    if (status) status = records::WriteRawReadingsCsv(csvPath, recorded);
    if (!status) return refuse(status.message);
    const bool draft = records::CertificateIsDraft(recorded);
    ShowStatus((draft ? tr("本次标定尚未完成(%1)：已生成证书草稿 %2(每页注明草稿)和原始读数 %3")
                            .arg(StateText(recorded.state), QDir::toNativeSeparators(pdfPath),
                                 QDir::toNativeSeparators(csvPath))
                      : tr("已生成证书 %1 和原始读数 %2")
                            .arg(QDir::toNativeSeparators(pdfPath), QDir::toNativeSeparators(csvPath))),
               false);
    return true;
}

// ---- signing and the lab ---------------------------------------------------------------------

QString CalibrationWindow::SignRefusal() {
    // Returns why the session cannot be signed, or an empty string when it can. The signature is
    // tested first, so a signed session is told as signed whatever its state.
    const cal::Session& s = m_run.Session();
    if (s.signature) return tr("本次标定已签发(%1)；一次标定只签发一次").arg(SignatureText(*s.signature));
    // A restored session counts as finished only if it has a finishing time; one restored midway
    // has none and cannot be signed.
    const bool finished = s.state == cal::SessionState::Finished ||
                          (s.state == cal::SessionState::Restored && s.finishedMs > 0);
    if (s.id.empty() || !finished || m_run.Driver().Busy())
        return tr("本次标定尚未完成(%1)：只有完成的标定才能签发")
            .arg(s.id.empty() ? tr("未开始") : StateText(s.state));
    return QString();
}

SignDialog* CalibrationWindow::SignClicked() {
    // Asked before the dialog opens, so that nobody fills it in for a session that cannot be
    // signed. Returns null in that case.
    if (const QString refusal = SignRefusal(); !refusal.isEmpty()) {
        ShowStatus(refusal, true);
        return nullptr;
    }
    const cal::Session& s = m_run.Session();
    auto* dialog = new SignDialog(
        tr("设备ID %1 的标定(%2)")
            .arg(QString::fromStdString(s.identity.hardwareId),
                 QDateTime::fromMSecsSinceEpoch(s.startedMs).toString(QStringLiteral("yyyy-MM-dd hh:mm"))),
        this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The name and role are read while the dialog still exists, since WA_DeleteOnClose defers its
    // deletion to the event loop.
    connect(dialog, &QDialog::accepted, this, [this, dialog] { Sign(dialog->Name(), dialog->Role()); });
    // open() returns at once, so the caller gets the dialog before anything is signed; the signing
    // happens in the handler above.
    dialog->open();
    return dialog;
}

// Signs the stored record in this order: check the session, the names and the record, store the
// signature, read the record back and show it. A false result usually means nothing was signed;
// the exception is a failure to take the signed record up again, which its message says.
bool CalibrationWindow::Sign(const QString& name, const QString& role) {
    const std::string id = m_run.Session().id;
    // Checked again although SignClicked did so: the dialog does not stop m_run, and the session
    // may have changed while it was open.
    if (const QString refusal = SignRefusal(); !refusal.isEmpty()) {
        ShowStatus(refusal, true);
        return false;
    }
    if (const QString problem = SignDialog::Problem(name, role, name); !problem.isEmpty()) {
        ShowStatus(tr("未签发: ") + problem, true);
        return false;
    }
    // What is signed is the record: the window must show what it holds.
    if (!OpenStore()) {
        ShowStatus(tr("未签发: 记录无法打开(%1)").arg(m_storeProblem), true);
        return false;
    }
    cal::Session recorded;
    records::Status status = m_store->Load(QString::fromStdString(id), recorded);
    // A failed load skips the comparison, and the steps below are skipped with it, so it is told
    // by the common message further down.
    if (status)
        if (const QString at = records::SessionDifference(m_run.Session(), recorded); !at.isEmpty()) {
            ShowStatus(tr("未签发: 窗口中的标定与记录不同(%1)").arg(at), true);
            return false;
        }
    // The signing time is taken from this computer's clock, in milliseconds since the epoch, the
    // form SignatureText reads.
    const cal::Session::Signature signature{name.trimmed().toStdString(), role.trimmed().toStdString(),
                                            QDateTime::currentMSecsSinceEpoch()};
    // Each step runs only if the one before it succeeded. The second load is needed because the
    // copy read above has no signature yet.
    if (status) status = m_store->Sign(QString::fromStdString(id), signature);
    if (status) status = m_store->Load(QString::fromStdString(id), recorded);
    if (!status) {
        ShowStatus(tr("未签发: ") + status.message, true);
        return false;
    }
    // The window takes the session up as the records hold it now, signed.
    m_versionOf.clear();
    QString why;
    // The record is signed by now, so a failure here is reported as signed but not shown again,
    // never as unsigned.
    if (!m_run.Resume(recorded, &why)) {
        ShowStatus(tr("已签发，但窗口未能重新读取记录: ") + why, true);
        return false;
    }
    ShowStatus(tr("已签发: %1(%2)；本次标定的记录不再更改").arg(name.trimmed(), role.trimmed()), false);
    return true;
}

void CalibrationWindow::ShowSignature() {
    const cal::Session& s = m_run.Session();
    m_signature->setText(s.signature ? tr("已签发: %1").arg(SignatureText(*s.signature)) : QString());
}

// Read from the settings at each call, so a new choice takes effect at the next certificate; empty
// means none was chosen.
QString CalibrationWindow::LabProfilePath() const {
    return SavedSettings().Text(kLabProfileKey);
}

// An empty path drops the choice. Any other file is read before it is stored, so one that is not a
// profile leaves the earlier choice in force.
bool CalibrationWindow::ChooseLabProfile(const QString& path) {
    records::LabProfile lab;
    if (!path.isEmpty())
        if (const records::Status read = records::ReadLabProfile(path, lab); !read) {
            ShowStatus(tr("实验室资料未选用: %1；仍用原来的选择").arg(read.message), true);
            return false;
        }
    SavedSettings().SetText(kLabProfileKey, path);
    m_lab->setToolTip(path.isEmpty() ? tr("选择证书上的实验室资料(JSON 文件)；未选择")
                                     : tr("证书上的实验室资料: %1").arg(QDir::toNativeSeparators(path)));
    ShowStatus(path.isEmpty() ? tr("证书上不再注明实验室资料")
                              : tr("证书上的实验室: %1(%2)").arg(lab.name, QDir::toNativeSeparators(path)),
               false);
    return true;
}

// Opens a table of the unit's sessions and returns the dialog, or null with the reason told if the
// records cannot be read. The dialog holds its own copies of the texts and does not follow later
// changes.
QWidget* CalibrationWindow::ShowHistory() {
    SaveRecord();  // the session as it stands now is part of its unit's history
    const QString unit = QString::fromStdString(m_run.Session().identity.hardwareId);
    std::vector<records::HistoryEntry> history;
    // A store that does not open is turned into a failed status too, so both cases share the one
    // message below.
    records::Status status = OpenStore()
                                 ? m_store->History(unit, history)
                                 : records::Status::Fail(records::Problem::CannotOpen, m_storeProblem);
    if (!status) {
        ShowStatus(tr("历史记录无法读取: ") + status.message, true);
        return nullptr;
    }
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("CalHistoryView"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("标定历史 设备ID %1").arg(unit));
    auto* layout = new QVBoxLayout(dialog);
    AddDueAndDrift(layout, dialog, unit, history);
    layout->addWidget(
        new QLabel(tr("各次标定调整前的误差(℃，读数减参考温度)；由上到下为时间先后，可见漂移"), dialog));
    auto* table = new QTableWidget(dialog);
    table->setObjectName(QStringLiteral("CalHistoryTable"));
    // Four fixed columns come before the channels, which is why a channel's cell is at 4 + k
    // below: CH1, with k = 0, is column 4.
    QStringList headers{tr("开始时间"), tr("状态"), tr("标定人员"), tr("参考温度(℃)")};
    for (int k = 1; k <= cal::kChannels; ++k) headers << QStringLiteral("CH%1").arg(k);
    table->setColumnCount(headers.size());
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (const records::HistoryEntry& entry : history) {
        // One row per as-found point of each session, in the order taken.
        const std::vector<records::HistoryPoint> points =
            entry.asFound.empty() ? std::vector<records::HistoryPoint>(1) : entry.asFound;
        // A session without as-found points still gets one row, from a single default point, so it
        // is not missing from the list. Its reference cell is blanked by the same test, as the
        // default value is no measurement.
        for (const records::HistoryPoint& point : points) {
            const int row = table->rowCount();
            table->insertRow(row);
            table->setItem(row, 0,
                           Cell(QDateTime::fromMSecsSinceEpoch(entry.session.startedMs)
                                    .toString(QStringLiteral("yyyy-MM-dd hh:mm"))));
            table->setItem(row, 1, Cell(StateText(entry.session.state)));
            table->setItem(row, 2, Cell(entry.session.technician));
            table->setItem(
                row, 3, Cell(entry.asFound.empty() ? QString() : QString::number(point.referenceC, 'f', 2)));
            for (std::size_t k = 0; k < cal::kChannels; ++k) {
                // No error for this channel at this point leaves the cell empty.
                const std::optional<double>& e = point.errorC[k];
                QTableWidgetItem* item = Cell(e ? QString::number(*e, 'f', 3) : QString());
                // The decision is the session's for the channel, not the point's, so all rows of
                // one session show the channel in the same colour.
                const DecisionWords& d = WordsOf(entry.asFoundDecision[k]);
                // Without a colour the item keeps the table's normal text colour; setting 0 would
                // force it to black.
                if (d.colour != 0) item->setForeground(QColor(d.colour));
                table->setItem(row, static_cast<int>(4 + k), item);
            }
        }
    }
    table->resizeColumnsToContents();
    layout->addWidget(table, 1);
    dialog->resize(1000, 680);
    // Shown without blocking, so the calibration can go on beside it; closing it deletes it.
    dialog->show();
    return dialog;
}

}  // namespace calwin

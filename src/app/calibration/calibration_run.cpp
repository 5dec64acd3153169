/*
 * Drives one calibration session for the window: steps go in to cal::Runner, and what the runner
 * reports comes out as Qt signals with Chinese text. A step that is refused returns false with its
 * reason at once; a step that starts goes on through StepsDevice and DeviceSteps, and its end
 * arrives later through onStage, onSample or onReport. The station, the restoring flag and the
 * trends are shared by both directions. The station must therefore be set before the runner starts
 * reading, and the flag before it starts writing.
 */
#include "calibration/calibration_run.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "calibration/solver.h"
#include "core_texts.h"
#include "outcome_lines.h"
#include "records/fault_words.h"
#include "transmitter/number_text.h"
#include "transmitter/register_map.h"
#include "transmitter/station_address.h"

namespace calwin {

namespace {

// Stands for a missing reading in the trends. NaN compares unequal even to itself, so test for it
// with std::isnan, not with ==.
constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();

// How a step that did not go well ended, in the words of the monitor's outcome lines; a request the
// queue did not take is told as not sent.
QString WordsOf(ktr::Outcome outcome) {
    // Read and Write below report Cancelled for a request that was not sent and for a write that
    // could not be planned, so it gets its own words here instead of the outcome line's.
    if (outcome == ktr::Outcome::Cancelled)
        return QCoreApplication::translate("calwin::CalibrationRun", "请求未能发送");
    return OutcomeWord(outcome);
}

// The monitor's name of each read the driver asks for.
struct ReadName {
    ktr::Quantity quantity;
    const char* atStart;  // while the session starts
    const char* later;    // the check before a write, and the read-back after
};
// The texts stay untranslated constants here and are translated in NameOf at each call. Keep the
// space after 标定: the StartFailed message cuts the name there, so "标定 读取ID" is shown as "读取ID".
constexpr ReadName kReadNames[] = {
    {ktr::Quantity::HardwareId, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "标定 读取ID"), nullptr},
    {ktr::Quantity::StationAddress, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "标定 读取站地址"), nullptr},
    {ktr::Quantity::BaudRate, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "标定 读取波特率"), nullptr},
    {ktr::Quantity::Parity, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "标定 读取校验"), nullptr},
    {ktr::Quantity::StopBits, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "标定 读取停止位"), nullptr},
    {ktr::Quantity::Offsets, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "标定 读取原有偏移值"),
     QT_TRANSLATE_NOOP("calwin::CalibrationRun", "标定 回读偏移值")},
    {ktr::Quantity::BValues, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "标定 读取原有B值"),
     QT_TRANSLATE_NOOP("calwin::CalibrationRun", "标定 回读B值")},
    {ktr::Quantity::Temperatures, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "标定 读取温度"), nullptr},
    {ktr::Quantity::Resistances, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "标定 读取阻值"), nullptr},
};

// A quantity without a later name uses its starting name in both cases. One that has no row gives
// an empty name.
QString NameOf(ktr::Quantity quantity, bool starting) {
    for (const ReadName& r : kReadNames)
        if (r.quantity == quantity)
            return QCoreApplication::translate("calwin::CalibrationRun",
                                               starting || !r.later ? r.atStart : r.later);
    return QString();
}

// A limit of 0 means that RefusalText adds no number from the row. Texts with both %1 and %2 also
// leave it at 0, because RefusalText fills those two from constants itself.
struct RefusalWords {
    cal::Refusal refusal;
    const char* text;
    double limit = 0;  // the %1 of the text, where it has one
};
// The limits are taken from cal's constants, so the numbers the technician reads change along with
// them. A new refusal needs a row here, or the window shows its bare key.
constexpr RefusalWords kRefusalWords[] = {
    {cal::Refusal::None, ""},
    {cal::Refusal::NoChannelChosen, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "请至少选择一个通道")},
    {cal::Refusal::BadSamples, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "平均读数至少为1")},
    {cal::Refusal::BadWindow, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "稳定窗口须为正的秒数")},
    {cal::Refusal::BadTolerance, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "允许误差须为正数")},
    {cal::Refusal::BadUncertainty, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "不确定度不能为负")},
    {cal::Refusal::BadCoverageFactor,
     QT_TRANSLATE_NOOP("calwin::CalibrationRun", "参考仪器的包含因子k须为%1到%2之间的数")},
    {cal::Refusal::BadDrift, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "参考仪器的漂移须为0或正的℃数")},
    {cal::Refusal::BadUniformity, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "介质均匀性须为0或正的℃数")},
    {cal::Refusal::BadCustomer,
     QT_TRANSLATE_NOOP("calwin::CalibrationRun", "委托方名称最多%1个字符，且只占一行"), cal::kMaxReasonChars},
    {cal::Refusal::BadAmbient, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "环境温度须在%1到%2 ℃之间")},
    {cal::Refusal::BadHumidity, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "相对湿度须在0到100 %之间")},
    {cal::Refusal::BadInterval, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "校准间隔须为1到%1之间的整天数"),
     cal::kMaxIntervalDays},
    {cal::Refusal::BadAdjustLimit,
     QT_TRANSLATE_NOOP("calwin::CalibrationRun", "调整限须为0到允许误差之间的数字，或留空")},
    {cal::Refusal::BadReference, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "参考温度不是有效数字")},
    {cal::Refusal::PointInProgress,
     QT_TRANSLATE_NOOP("calwin::CalibrationRun", "正在测量本点，请先取点或停止")},
    {cal::Refusal::NoPointInProgress, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "尚未开始测量")},
    {cal::Refusal::NotSettling, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "本点已在平均读数")},
    {cal::Refusal::CheckOnly, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "仅检查: 不写入任何值")},
    {cal::Refusal::NoAsFoundPoint, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "尚未取点，无法计算")},
    {cal::Refusal::NotSolved, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "请先计算")},
    {cal::Refusal::NothingToWrite,
     QT_TRANSLATE_NOOP("calwin::CalibrationRun", "没有可写入的通道(各通道均无解)")},
    {cal::Refusal::AlreadyApplied, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "已写入；请测量调整后的点")},
    {cal::Refusal::NoAsLeftPoint, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "请先测量调整后的点")},
    {cal::Refusal::AsLeftNotAtPoint,
     QT_TRANSLATE_NOOP("calwin::CalibrationRun", "调整后的点须在尚未复测的调整前点的参考温度±%1 ℃以内"),
     cal::kAsLeftNearC},
    {cal::Refusal::AsLeftIncomplete,
     QT_TRANSLATE_NOOP("calwin::CalibrationRun", "尚有调整前的点未测量调整后的点")},
    {cal::Refusal::NotRestored, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "恢复原值后回读与原值不同")},
    {cal::Refusal::Finished, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "本次标定已结束")},
    {cal::Refusal::Signed,
     QT_TRANSLATE_NOOP("calwin::CalibrationRun", "本次标定已签发，记录不再更改，也不再写入设备")},
    {cal::Refusal::Interrupted, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "本次标定已中断，请先继续")},
    {cal::Refusal::NotInterrupted, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "本次标定未中断")},
    {cal::Refusal::NoReferenceId, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "请填写参考仪器")},
    {cal::Refusal::BadReferenceId,
     QT_TRANSLATE_NOOP("calwin::CalibrationRun", "参考仪器名称最多%1个字符，且不能换行"), cal::kMaxNameChars},
    {cal::Refusal::NoTechnician, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "请填写标定人员")},
    {cal::Refusal::BadTechnician,
     QT_TRANSLATE_NOOP("calwin::CalibrationRun", "标定人员姓名最多%1个字符，且不能换行"), cal::kMaxNameChars},
    {cal::Refusal::BadSessionId,
     QT_TRANSLATE_NOOP("calwin::CalibrationRun", "会话ID须为1到%1个字符，且不能换行"), cal::kMaxNameChars},
    {cal::Refusal::BadHardwareId,
     QT_TRANSLATE_NOOP("calwin::CalibrationRun", "设备ID最多%1个字符，且不能换行"), cal::kMaxNameChars},
    {cal::Refusal::BadNote, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "备注超过%1个字符"),
     cal::kMaxNoteChars},
    {cal::Refusal::UncertaintyNotBelowTolerance,
     QT_TRANSLATE_NOOP("calwin::CalibrationRun", "不确定度须小于允许误差，否则任何通道都不能判为合格")},
    {cal::Refusal::BadAsFound, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "原有偏移值或B值超出寄存器范围")},
    {cal::Refusal::BadPoint, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "测量点的参考温度无效")},
    {cal::Refusal::PointsTooClose,
     QT_TRANSLATE_NOOP("calwin::CalibrationRun", "调整前的各点须至少相距%1 ℃；可重测该点"),
     cal::kMinPointSpacingC},
    {cal::Refusal::NoSuchPoint, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "没有该调整前测量点")},
    {cal::Refusal::NoReason, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "重测或删除测量点须填写原因")},
    {cal::Refusal::BadReason, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "原因最多%1个字符，且不能换行"),
     cal::kMaxReasonChars},
    {cal::Refusal::NotApplied,
     QT_TRANSLATE_NOOP("calwin::CalibrationRun",
                       "尚未写入，也未测量调整后的点：请取足测量点、计算并写入，或恢复原值")},
    {cal::Refusal::ProposalUnchosen, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "计算值写入了未选择的通道")},
    {cal::Refusal::ProposalOutOfRange, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "计算值超出寄存器范围")},
    {cal::Refusal::ProposalNotSolved,
     QT_TRANSLATE_NOOP("calwin::CalibrationRun", "计算值与测量点不符，请重新计算")},
    {cal::Refusal::ReferenceOutOfRange,
     QT_TRANSLATE_NOOP("calwin::CalibrationRun", "参考温度超出设备的测量范围(%1 ~ %2 ℃)")},
    {cal::Refusal::NotStarted, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "请先开始标定")},
    {cal::Refusal::Busy, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "上一步尚未完成")},
};

// Translates for the free functions and the tables in the context that tr() uses inside the class,
// so that all these texts are found under one context.
QString Tr(const char* text) {
    return QCoreApplication::translate("calwin::CalibrationRun", text);
}

// "CH1偏移值、CH2 B值": what a step wrote.
QString WrittenText(const std::vector<cal::WriteTrace>& written) {
    QStringList parts;
    for (const cal::WriteTrace& w : written)
        parts << QStringLiteral("CH%1%2").arg(w.channel).arg(w.bValue ? Tr("B值") : Tr("偏移值"));
    return parts.join(Tr("、"));
}

// Numbers are printed as given, with nothing added, so they must already be the channel numbers
// the technician knows. An empty list gives an empty text.
QString ChannelsText(const std::vector<int>& channels) {
    QStringList parts;
    for (int ch : channels) parts << QStringLiteral("CH%1").arg(ch);
    return parts.join(Tr("、"));
}

}  // namespace

// The words and their translation context both come from records, so a fault reads the same here
// as wherever else those words are used.
QString FaultText(cal::ChannelFault fault) {
    return QCoreApplication::translate(records::kFaultWordsContext, records::FaultWords(fault));
}

// ---- the clock -------------------------------------------------------------------------------------

QtClock::QtClock() {
    // QElapsedTimer gives no meaningful elapsed time until it is started, so this has to happen
    // before the first call of Seconds.
    m_clock.start();
}

// Seconds since this clock was built, for example 2.5 for 2,500,000,000 ns. It is monotonic, so
// setting the computer's clock does not stretch or shrink a measured interval.
double QtClock::Seconds() {
    return static_cast<double>(m_clock.nsecsElapsed()) / 1e9;
}

// Milliseconds since the 1970 epoch, for stamping. This value can jump when the system clock is
// set, so use Seconds for durations.
std::int64_t QtClock::WallMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// A negative wait is raised to 0, so -5 behaves like 0: fn still runs from the event loop and not
// inside this call. Binding the timer to m_context cancels what is pending when the clock is
// destroyed.
void QtClock::After(int ms, std::function<void()> fn) {
    QTimer::singleShot(std::max(0, ms), &m_context, std::move(fn));
}

// ---- the device ------------------------------------------------------------------------------------

void CalibrationRun::StepsDevice::Read(ktr::Quantity quantity,
                                       std::function<void(const cal::ReadEnd&)> done) {
    // Taken when the request is made, because the same quantity has two names: offsets are 读取原有偏移值
    // while the session starts and 回读偏移值 afterwards.
    const bool starting = m_run.m_runner.CurrentStage() == cal::Runner::Stage::Starting;
    m_run.m_steps.Read(quantity, m_run.m_station, NameOf(quantity, starting), [done](const StepEnd& end) {
        cal::ReadEnd r;
        // A request that was not sent counts as Cancelled whatever outcome it carries. The
        // readings are passed on in either case, so the receiver has to look at the outcome first.
        r.outcome = end.sent ? end.outcome : ktr::Outcome::Cancelled;
        r.readings = end.readings;
        done(r);
    });
}

void CalibrationRun::StepsDevice::Write(const cal::RegisterWrite& w,
                                        std::function<void(const cal::WriteEnd&)> done) {
    const int station = m_run.m_station;
    // Only two registers are written here, so whatever is not a B value is planned as an offset.
    // The B value goes as a whole number; the offset is held in hundredths and is scaled to
    // decimal text first, so -125 stands for -1.25.
    const bool b = w.quantity == ktr::Quantity::BValues;
    const auto plan =
        b ? ktr::PlanWrite(ktr::WriteTarget::BValue, w.channel, {std::to_string(w.value)}, station, station)
          : ktr::PlanWrite(ktr::WriteTarget::Offset, w.channel, {ktr::ScaledText(w.value, 100)}, station,
                           station);
    // Null when PlanWrite returned something other than a plan. The reply is then posted through a
    // zero timer, so done does not run while the caller is still inside Write, and it is bound to
    // m_steps so that it is dropped if that object goes first.
    const auto* p = std::get_if<ktr::WritePlan>(&plan);
    if (!p) {
        // Not encodable: nothing goes out, and the driver is told so, later as ever.
        QTimer::singleShot(0, &m_run.m_steps, [done] { done(cal::WriteEnd{ktr::Outcome::Cancelled}); });
        return;
    }
    // The two-argument arg fills %1 and %2 together and the second call fills the channel, giving
    // for example 标定 写入偏移值CH2. m_restoring picks the verb, which is why Apply and Restore set it
    // before they call the runner.
    const QString name = Tr("标定 %1%2CH%3")
                             .arg(m_run.m_restoring ? Tr("恢复") : Tr("写入"), b ? Tr("B值") : Tr("偏移值"))
                             .arg(w.channel);
    m_run.m_steps.Write(*p, name, [done](const StepEnd& end) {
        cal::WriteEnd r;
        // The order of the cases matters. Unsent gives Cancelled, and only a verified write gives
        // Good. A write that was answered well but not verified becomes NotKept, so the runner
        // does not take the answer alone as proof; any other failure keeps its own outcome.
        r.outcome = !end.sent ? ktr::Outcome::Cancelled
                    : end.verified
                        ? ktr::Outcome::Good
                        : (end.outcome == ktr::Outcome::Good ? ktr::Outcome::NotKept : end.outcome);
        done(r);
    });
}

// ---- the run ---------------------------------------------------------------------------------------

CalibrationRun::CalibrationRun(Link link, QObject* parent)
    : QObject(parent),
      m_link(std::move(link)),
      m_steps(m_link.requests, this),
      m_runner(m_device, m_clockSwitch, m_journalSwitch) {
    // ClockSwitch calls its pointer without a null check, so it needs a clock before any step can
    // ask for the time. JournalSwitch needs none: with a null journal it reports each commit as
    // kept.
    m_clockSwitch.current = &m_qtClock;
    m_runner.onStage = [this] { emit StageChanged(); };
    m_runner.onSample = [this] { OnSample(); };
    m_runner.onReport = [this](const cal::Report& r) { Reported(r); };
}

// The handlers capture this, so they are cleared before any member goes. m_trend is declared after
// m_runner and is destroyed before it, so a late sample would otherwise be pushed into a dead
// deque. The device, clocks and journal are declared before m_runner and so outlive it; keep that
// order.
CalibrationRun::~CalibrationRun() {
    m_runner.onStage = nullptr;
    m_runner.onSample = nullptr;
    m_runner.onReport = nullptr;
}

CalibrationRun::Stage CalibrationRun::CurrentStage() const {
    switch (m_runner.CurrentStage()) {
        case cal::Runner::Stage::Idle:
            return Stage::Idle;
        case cal::Runner::Stage::Starting:
            return Stage::Starting;
        case cal::Runner::Stage::Ready:
            return Stage::Ready;
        case cal::Runner::Stage::Settling:
            return Stage::Settling;
        case cal::Runner::Stage::Checking:
            // The driver checks the unit in two situations. With a point under way the check
            // belongs to that point and shows as Settling; without one it comes before a write or
            // restore and shows as Writing.
            return CurrentPoint().phase != cal::PointPhase::Idle ? Stage::Settling : Stage::Writing;
        case cal::Runner::Stage::Writing:
            return Stage::Writing;
    }
    return Stage::Idle;
}

// Resumes a separate Calibration built from the session and reads its state, so asking changes
// nothing in the runner. Sessions that are not interrupted answer with their own state directly.
cal::SessionState CalibrationRun::EffectiveState() const {
    const cal::Session& s = Session();
    if (s.state != cal::SessionState::Interrupted) return s.state;
    cal::Calibration resumed(s);
    resumed.Resume();
    return resumed.session().state;
}

// HasSession is tested first, since the state means nothing without a session. An interrupted
// session still counts as going, so Leave has to test for that itself.
bool CalibrationRun::Going() const {
    return m_runner.HasSession() && Session().state != cal::SessionState::Finished &&
           Session().state != cal::SessionState::Restored;
}

QString CalibrationRun::RefusalText(cal::Refusal refusal) {
    for (const RefusalWords& w : kRefusalWords) {
        if (w.refusal != refusal) continue;
        const QString text = Tr(w.text);
        // The refusals with two placeholders are handled before the general line, which can fill
        // only %1.
        if (refusal == cal::Refusal::ReferenceOutOfRange)
            return text.arg(ktr::reg::kMeasuringLowC).arg(ktr::reg::kMeasuringHighC);
        if (refusal == cal::Refusal::BadCoverageFactor)
            return text.arg(cal::kMinCoverageFactor).arg(cal::kMaxCoverageFactor);
        if (refusal == cal::Refusal::BadAmbient) return text.arg(cal::kMinAmbientC).arg(cal::kMaxAmbientC);
        // Texts without a placeholder are returned as they are, because QString::arg logs a
        // warning when it finds nothing to replace.
        return w.limit > 0 ? text.arg(w.limit) : text;
    }
    return QString::fromLatin1(cal::RefusalKey(refusal));
}

// True means the step was refused, so callers return the negation as their own success. The reason
// is written only on a refusal, and why may be null.
bool CalibrationRun::Refused(cal::Refusal refusal, QString* why) {
    if (refusal == cal::Refusal::None) return false;
    if (why) *why = RefusalText(refusal);
    return true;
}

// A link without a portOpen function counts as a closed port, so no step that asks here goes ahead
// without one.
bool CalibrationRun::PortReady(QString* why) const {
    if (m_link.portOpen && m_link.portOpen()) return true;
    if (why) *why = tr("串口未打开!");
    return false;
}

void CalibrationRun::ClearReadings() {
    for (auto& trend : m_trend) trend.clear();
}

// Goes by the effective state, so a session interrupted after its write continues with as-left
// points and not with new as-found ones. Every state other than Applied gives AsFound.
cal::Phase CalibrationRun::NextPhase() const {
    return EffectiveState() == cal::SessionState::Applied ? cal::Phase::AsLeft : cal::Phase::AsFound;
}

// A restored session may still carry its written settings, so the state is checked as well: after
// a restore the as-found values apply again.
cal::Settings CalibrationRun::Held() const {
    const cal::Session& s = Session();
    return s.written && s.state != cal::SessionState::Restored ? *s.written : s.asFound;
}

bool CalibrationRun::PointReady() const {
    return CurrentStage() == Stage::Settling && CurrentPoint().phase == cal::PointPhase::Averaging;
}

// Blank text and unreadable text get different messages. The finite check also turns away an
// infinity or NaN that the parser might accept. Whether the device can measure the temperature is
// not decided here; the driver has its own refusal for that.
std::optional<double> CalibrationRun::ParseReference(const QString& text, QString* why) {
    const std::optional<double> value = ktr::ParseDecimalText(text.toStdString());
    if (!value || !std::isfinite(*value)) {
        if (why)
            *why = text.trimmed().isEmpty() ? tr("请输入参考温度") : tr("参考温度不是有效数字: %1").arg(text);
        return std::nullopt;
    }
    return value;
}

// The checks run from busy through setup and port to the station address, and nothing is cleared
// or sent until all four pass. True means that the reads are under way, not that they succeeded:
// that comes later as Started or StartFailed.
bool CalibrationRun::Start(const cal::Setup& setup, QString* why) {
    if (m_runner.Busy()) {
        if (why) *why = tr("标定进行中，请先完成或停止当前步骤");
        return false;
    }
    if (Refused(cal::Calibration::CheckSetup(setup), why)) return false;
    if (!PortReady(why)) return false;
    const QString stationText = m_link.stationText ? m_link.stationText() : QString();
    const auto token = ktr::StationAddressToken(stationText.toStdString());
    if (const auto* error = std::get_if<ktr::FieldError>(&token)) {
        if (why) *why = ktr::FieldErrorText(*error);
        return false;
    }
    // The token is read as hexadecimal, so "1F" becomes 31 and "10" becomes 16. It is set before
    // the runner starts, because StepsDevice uses it for each request.
    m_station = std::stoi(std::get<std::string>(token), nullptr, 16);
    ClearReadings();
    if (Refused(m_runner.Start(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(), setup), why))
        return false;
    emit Told(tr("读取设备信息和原有偏移值、B值…"), false);
    return true;
}

// Does nothing while a step is running, so the step must be stopped first. An unfinished session
// is interrupted before Clear so that it can be recorded; one already interrupted is not
// interrupted a second time.
void CalibrationRun::Leave() {
    if (m_runner.Busy()) return;
    if (Going() && Session().state != cal::SessionState::Interrupted)
        m_runner.Interrupt(cal::Interruption::ByTechnician);
    m_runner.Clear();
    ClearReadings();
}

// The trends are emptied before the runner is asked, so readings of the previous point do not mix
// with the new ones. The refusal, None included, is handed back for callers that react to a
// particular one.
bool CalibrationRun::BeginPoint(double referenceC, QString* why, cal::Refusal* refusal) {
    ClearReadings();
    const cal::Refusal r = m_runner.BeginPoint(referenceC);
    if (refusal) *refusal = r;
    return !Refused(r, why);
}

// The reason is trimmed before the driver sees it, so one made of spaces arrives as an empty text
// and cannot pass for an explanation.
bool CalibrationRun::BeginRetake(int number, double referenceC, const QString& reason, QString* why,
                                 cal::Refusal* refusal) {
    ClearReadings();
    const cal::Refusal r = m_runner.BeginRetake(number, referenceC, reason.trimmed().toStdString());
    if (refusal) *refusal = r;
    return !Refused(r, why);
}

// The trends stay as they are, because a deletion starts no new polling.
bool CalibrationRun::DeletePoint(int number, const QString& reason, QString* why) {
    return !Refused(m_runner.DeletePoint(number, reason.trimmed().toStdString()), why);
}

void CalibrationRun::CancelPoint() {
    m_runner.CancelPoint();
}

void CalibrationRun::PortLost() {
    m_runner.LineLost();
}

// A session resting between steps is left as it is; only a running step is interrupted.
void CalibrationRun::Closed() {
    if (m_runner.Busy()) m_runner.Interrupt(cal::Interruption::Closed);
}

bool CalibrationRun::Override(QString* why) {
    const cal::Refusal r = m_runner.Override();
    // For the technician, having no session and having no point come to the same thing here, so
    // NotStarted is reworded as NoPointInProgress. The expression is false in every case and is
    // used to fill in the reason.
    if (r == cal::Refusal::NotStarted) return !Refused(cal::Refusal::NoPointInProgress, why);
    if (Refused(r, why)) return false;
    emit Told(tr("标定人员确认取点: 平均接下来的%1个读数").arg(Session().setup.samples), false);
    // The point has changed to averaging without a new reading, so views are told now and need not
    // wait for the next poll.
    emit Sampled();
    return true;
}

void CalibrationRun::OnSample() {
    const auto& sample = m_runner.LastSample();
    if (!sample) return;
    for (std::size_t k = 0; k < cal::kChannels; ++k) {
        auto& trend = m_trend[k];
        const cal::ChannelSample& c = sample->channels[k];
        // A faulty channel still gets an entry, NaN, so all trends keep the same length and
        // entries at one position come from the same poll. Once 120 are held, the 121st pushes out
        // the oldest.
        trend.push_back(c.fault == cal::ChannelFault::None ? c.temperatureC : kNoNumber);
        while (trend.size() > static_cast<std::size_t>(kTrendLength)) trend.pop_front();
    }
    emit Sampled();
}

bool CalibrationRun::Solve(QString* why) {
    return !Refused(m_runner.Solve(), why);
}

// A decision recorded in the session takes precedence; before that, the as-found points taken so
// far give a preliminary one. A channel that was not chosen, or a session without as-found points,
// stays NotDecided. The channel is used directly as an array index, so it counts from 0.
cal::Decision CalibrationRun::AsFoundDecision(int channel) const {
    const cal::Calibration* c = m_runner.procedure();
    if (!c) return cal::Decision::NotDecided;
    const cal::Session& s = c->session();
    const std::size_t k = static_cast<std::size_t>(channel);
    if (s.asFoundDecision[k] != cal::Decision::NotDecided) return s.asFoundDecision[k];
    if (!s.setup.channels[k] || c->Count().asFoundPoints == 0) return cal::Decision::NotDecided;
    return c->PhaseDecision(cal::Phase::AsFound, channel);
}

// Tries the step on a copy, resumed if the session is interrupted, so the window can ask as often
// as it likes without changing the session. Check-only sessions are answered first, whatever their
// state.
cal::Refusal CalibrationRun::ApplyRefusal() const {
    const cal::Calibration* c = m_runner.procedure();
    if (!c) return cal::Refusal::NotSolved;
    if (c->session().setup.procedure == cal::Procedure::CheckOnly) return cal::Refusal::CheckOnly;
    cal::Calibration resumed = *c;
    if (resumed.session().state == cal::SessionState::Interrupted) resumed.Resume();
    const cal::Refusal r = resumed.CanApply();
    // Every channel within the adjustment limit: 写入 decides the session as found, writing nothing.
    if (r == cal::Refusal::NothingToWrite && resumed.NothingToAdjust()) return cal::Refusal::None;
    return r;
}

// Plans the restore on a copy and throws the list of writes away; only the refusal matters here.
cal::Refusal CalibrationRun::RestoreRefusal() const {
    const cal::Calibration* c = m_runner.procedure();
    if (!c) return cal::Refusal::NotStarted;
    cal::Calibration planned = *c;
    planned.CancelPoint();  // a point under way is given up by the restore itself
    std::vector<cal::RegisterWrite> writes;
    return planned.PlanRestore(&writes);
}

bool CalibrationRun::Decide(QString* why) {
    return !Refused(m_runner.Decide(), why);
}

bool CalibrationRun::Apply(QString* why) {
    // The port is checked only when the runner could act. Without a session, or with a step
    // running, the runner's own refusal tells the technician more than a closed port would.
    if (m_runner.HasSession() && !m_runner.Busy() && !PortReady(why)) return false;
    m_restoring = false;
    if (Refused(m_runner.Apply(), why)) return false;
    // When no channel needs adjusting, Apply can finish the session at once without writing. The
    // message about checking and writing registers would then be wrong, so it is left out.
    if (m_runner.session().state != cal::SessionState::Finished)
        emit Told(tr("检查设备当前的偏移值和B值，写入有变化的寄存器…"), false);
    return true;
}

bool CalibrationRun::Restore(QString* why) {
    if (!m_runner.HasSession() || m_runner.CurrentStage() == cal::Runner::Stage::Starting) {
        if (why) *why = tr("请先开始标定");
        return false;
    }
    // A point that is still settling may be interrupted by a restore, which gives that point up.
    // Any other running step has to end first, so that two sequences of writes do not overlap.
    if (m_runner.Busy() && m_runner.CurrentStage() != cal::Runner::Stage::Settling) {
        if (why) *why = tr("正在写入，请稍候");
        return false;
    }
    if (!PortReady(why)) return false;
    // Set before the runner is called, since Write names its requests by this flag. Apply resets
    // it, as do the reports Restored, WriteStopped and Interrupted.
    m_restoring = true;
    if (Refused(m_runner.Restore(), why)) return false;
    emit Told(tr("恢复原有偏移值和B值…"), false);
    return true;
}

// LatestPoint counts from 1 and gives 0 for none, hence the subtraction: point 3 is points[2].
// Without a point the text is empty.
QString CalibrationRun::CurrentReferenceText() const {
    const cal::Calibration* c = m_runner.procedure();
    const int latest = c ? c->LatestPoint() : 0;
    return latest > 0
               ? QString::number(c->session().points[static_cast<std::size_t>(latest - 1)].referenceC, 'f', 2)
               : QString();
}

QString CalibrationRun::StillToMeasureText() const {
    QStringList references;
    const cal::Session& s = Session();
    // These are positions in points counted from 0, so nothing is subtracted here, unlike with
    // LatestPoint.
    for (int i : cal::AsLeftStillToMeasure(s))
        references << QString::number(s.points[static_cast<std::size_t>(i)].referenceC, 'f', 2);
    return references.join(tr("、"));
}

void CalibrationRun::KeepImplausible(bool keep) {
    if (keep)
        m_runner.KeepImplausible();
    else
        m_runner.DropImplausible();
}

// The old trends go first, since they belong to whatever was polled before this session was taken
// up.
bool CalibrationRun::Resume(const cal::Session& session, QString* why) {
    if (m_runner.Busy()) {
        if (why) *why = tr("标定进行中，请先完成或停止当前步骤");
        return false;
    }
    ClearReadings();
    return !Refused(m_runner.Take(session), why);
}

// Turns each report into one signal and resets m_restoring where a write sequence has ended. The
// session has already moved on when a report arrives, so the texts read the new state from it.
void CalibrationRun::Reported(const cal::Report& r) {
    const cal::Session& s = Session();
    switch (r.event) {
        case cal::Event::Started:
            emit Told(tr("已读取设备ID %1 的原有设置").arg(QString::fromStdString(s.identity.hardwareId)),
                      false);
            return;
        case cal::Event::StartFailed:
            // A refusal means that the session could not start with what was read, so it is told
            // in its own words. Otherwise a read failed, and its quantity picks the message.
            if (r.refusal != cal::Refusal::None)
                emit Told(RefusalText(r.refusal), true);
            else if (r.quantity == ktr::Quantity::Offsets)
                emit Told(tr("读取原有偏移值失败: %1").arg(WordsOf(r.outcome)), true);
            else if (r.quantity == ktr::Quantity::BValues)
                emit Told(tr("读取原有B值失败: %1").arg(WordsOf(r.outcome)), true);
            else
                emit Told(tr("读取设备信息失败(%1): %2")
                              .arg(NameOf(r.quantity, true).section(QLatin1Char(' '), 1), WordsOf(r.outcome)),
                          true);
            return;
        case cal::Event::PointBegun:
            emit Told(tr("%1: 参考温度 %2 ℃，等待读数稳定…")
                          .arg(r.asLeft ? tr("调整后") : tr("调整前"))
                          .arg(CurrentPoint().referenceC, 0, 'f', 2),
                      false);
            return;
        case cal::Event::PointTaken: {
            // Report points count from 1. A number outside the list falls back to the last point,
            // so the index stays within bounds.
            const cal::Point& point = r.point > 0 && r.point <= static_cast<int>(s.points.size())
                                          ? s.points[static_cast<std::size_t>(r.point - 1)]
                                          : s.points.back();
            // The last removed entry is the measurement that the retake replaced, which supplies
            // the old temperature; the empty test guards back(). Finished is tested before the
            // general as-left case, because by then there is no reference left to name.
            if (r.retaken && !s.removed.empty())
                emit Told(tr("已重测第%1点: %2 ℃(原为 %3 ℃)，原因已记录；请再按“计算”")
                              .arg(r.point)
                              .arg(point.referenceC, 0, 'f', 2)
                              .arg(s.removed.back().point.referenceC, 0, 'f', 2),
                          false);
            else if (r.asLeft && s.state == cal::SessionState::Finished)
                emit Told(tr("已取调整后的点 %1 ℃，标定完成").arg(point.referenceC, 0, 'f', 2), false);
            else if (r.asLeft)
                emit Told(tr("已取调整后的点 %1 ℃；请再在 %2 ℃ 下测量调整后的点")
                              .arg(point.referenceC, 0, 'f', 2)
                              .arg(StillToMeasureText()),
                          false);
            else
                emit Told(tr("已取调整前的点 %1 ℃(共%2个)；可在另一参考温度下再取点，或按“计算”")
                              .arg(point.referenceC, 0, 'f', 2)
                              .arg(m_runner.procedure()->Count().asFoundPoints),
                          false);
            return;
        }
        case cal::Event::Implausible:
            // The difference is shown without its sign: -6.5 reads as 6.50. The reference comes
            // from the session's latest point, which is the one in question, and the answer
            // returns through KeepImplausible.
            emit Implausible(
                tr("参考温度 %1 ℃ 与所选通道的平均读数 %2 ℃ 相差 %3 ℃(超过 %4 ℃)，可能输入有误。仍保留此点？")
                    .arg(CurrentReferenceText())
                    .arg(r.plausibility.meanC, 0, 'f', 2)
                    .arg(std::fabs(r.plausibility.differenceC), 0, 'f', 2)
                    .arg(cal::kPlausibleLimitC));
            return;
        case cal::Event::PointAbandoned:
            emit Told(
                tr("设备停止应答(%1)，本点已放弃，未取点；请检查连接后重新开始本点").arg(WordsOf(r.outcome)),
                true);
            return;
        case cal::Event::PointCancelled:
            emit Told(tr("本点已停止，未取点"), false);
            return;
        case cal::Event::PointDeleted:
            // If no removed point is on record, NaN is formatted in place of its temperature,
            // which avoids calling back() on an empty list.
            emit Told(tr("已删除第%1点(%2 ℃)，原因已记录；剩余%3个点")
                          .arg(r.point)
                          .arg(s.removed.empty() ? kNoNumber : s.removed.back().point.referenceC, 0, 'f', 2)
                          .arg(s.points.size()),
                      false);
            return;
        case cal::Event::Solved:
            emit Told(tr("已计算；确认后按“写入”"), false);
            return;
        case cal::Event::Decided:
            // Decided arrives in two ways: from a check-only session, or from an adjusting one in
            // which no channel had anything to write.
            if (s.setup.procedure == cal::Procedure::CheckOnly)
                emit Told(tr("已判定(仅检查，不写入)"), false);
            else
                emit Told(tr("已判定：各通道的调整前误差均在调整限内或无解，未写入，按调整前判定"), false);
            return;
        case cal::Event::OtherUnit:
            // Both IDs are filled in by one arg call, so a percent sign followed by a digit in the
            // first ID is not taken for the second placeholder.
            emit Told(tr("连接的设备(ID %1)不是本会话的设备(ID %2)，未测量也未写入；请连接会话的设备")
                          .arg(QString::fromStdString(r.hardwareId),
                               QString::fromStdString(Session().identity.hardwareId)),
                      true);
            return;
        case cal::Event::UnitChanged:
            // The same event has two meanings. Before an as-left point the listed channels no
            // longer hold what was written; before a write they no longer hold what was read at
            // the start.
            emit Told(r.asLeft
                          ? tr("%1 已不再保持写入的偏移值或B值，未测量调整后的点；请按“恢复原值”")
                                .arg(ChannelsText(r.channels))
                          : tr("%1 的偏移值或B值已不是开始时读取的原值，未写入；请按“恢复原值”或重新开始")
                                .arg(ChannelsText(r.channels)),
                      true);
            return;
        case cal::Event::Applied:
            // The report lists the channels whose write was not confirmed, so an empty list means
            // success and leads on to the as-left measurement.
            if (r.channels.empty())
                emit Told(tr("写入成功(已回读确认)；请在参考温度 %1 ℃ 下测量调整后的点")
                              .arg(m_runner.procedure()->CurrentReferenceC(), 0, 'f', 2),
                          false);
            else
                emit Told(tr("%1个通道写入未确认，见表中说明；可恢复原值").arg(r.channels.size()), true);
            return;
        case cal::Event::Restored:
            m_restoring = false;
            emit Told(r.channels.empty() ? tr("已恢复原有偏移值和B值(已回读确认)")
                                         : tr("恢复原值未确认，请检查连接后再按“恢复原值”"),
                      !r.channels.empty());
            return;
        case cal::Event::WriteStopped:
            // The flag is cleared first; the texts below choose between restore and write by the
            // report's own restore field, so they do not depend on it.
            m_restoring = false;
            // What matters to the technician is whether any register was already changed. If so,
            // the message lists each one, for example CH1偏移值、CH2B值, and points to 恢复原值.
            if (r.written.empty())
                emit Told(
                    (r.restore ? tr("恢复原值未完成(%1)，未写入任何值") : tr("写入未完成(%1)，未写入任何值"))
                        .arg(WordsOf(r.outcome)),
                    true);
            else
                emit Told((r.restore ? tr("恢复原值中断(%1)：已写入 %2；请检查连接后再按“恢复原值”")
                                     : tr("写入中断(%1)：已写入 %2；可按“恢复原值”写回原值"))
                              .arg(WordsOf(r.outcome), WrittenText(r.written)),
                          true);
            return;
        case cal::Event::Interrupted:
            m_restoring = false;
            // A lost line and a closed window are shown as alarms, because they cut a step short.
            // An interruption by the technician was intended, so it is told quietly.
            if (r.why == cal::Interruption::LineLost)
                emit Told(tr("连接已断开，本点已放弃，未取点；本次标定已中断并记录，连接恢复后按“测量”继续"),
                          true);
            else if (r.why == cal::Interruption::Closed)
                emit Told(tr("窗口已关闭: 本次标定已中断并记录，下一步继续"), true);
            else
                emit Told(tr("本次标定已中断并记录"), false);
            return;
        case cal::Event::NotKept:
            emit NotKept(QString::fromStdString(r.message));
            return;
    }
}

}  // namespace calwin

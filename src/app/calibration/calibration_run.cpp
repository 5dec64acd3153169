#include "calibration/calibration_run.h"

#include <QCoreApplication>
#include <QDateTime>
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
#include "transmitter/station_address.h"

namespace calwin {

namespace {

constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();

QString WordsOf(const StepEnd& end) {
    if (!end.sent) return QCoreApplication::translate("calwin::CalibrationRun", "请求未能发送");
    return OutcomeWord(end.outcome);
}

const ktr::Reading* ReadingOf(const StepEnd& end, std::size_t index) {
    return index < end.readings.size() ? &end.readings[index] : nullptr;
}

int RawOf(const StepEnd& end, std::size_t index, int otherwise) {
    const ktr::Reading* r = ReadingOf(end, index);
    return r && r->Good() ? static_cast<int>(r->raw) : otherwise;
}

}  // namespace

QString FaultText(cal::ChannelFault fault) {
    return QCoreApplication::translate(records::kFaultWordsContext, records::FaultWords(fault));
}

CalibrationRun::CalibrationRun(Link link, QObject* parent)
    : QObject(parent), m_link(std::move(link)), m_steps(m_link.requests, this) {
    m_nextPoll.setSingleShot(true);
    connect(&m_nextPoll, &QTimer::timeout, this, &CalibrationRun::Poll);
    m_clock.start();
}

double CalibrationRun::Seconds() const {
    return static_cast<double>(m_clock.nsecsElapsed()) / 1e9;
}

void CalibrationRun::SetStage(Stage stage) {
    m_stage = stage;
    emit StageChanged();
}

void CalibrationRun::Tell(const QString& text, bool alarm) {
    emit Told(text, alarm);
}

bool CalibrationRun::Start(const cal::Setup& setup, QString* why) {
    auto refuse = [why](const QString& text) {
        if (why) *why = text;
        return false;
    };
    if (m_stage == Stage::Starting || m_stage == Stage::Settling || m_stage == Stage::Writing)
        return refuse(tr("标定进行中，请先完成或停止当前步骤"));
    if (const cal::Refusal r = cal::Calibration::CheckSetup(setup); r != cal::Refusal::None)
        return refuse(RefusalText(r));
    if (!m_link.portOpen || !m_link.portOpen()) return refuse(tr("串口未打开!"));
    const QString stationText = m_link.stationText ? m_link.stationText() : QString();
    const auto token = ktr::StationAddressToken(stationText.toStdString());
    if (const auto* error = std::get_if<ktr::FieldError>(&token)) return refuse(ktr::FieldErrorText(*error));
    m_station = std::stoi(std::get<std::string>(token), nullptr, 16);

    m_starting = cal::Session();
    m_cal.reset();
    m_starting.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    m_starting.setup = setup;
    m_starting.startedMs = QDateTime::currentMSecsSinceEpoch();
    m_last.reset();
    m_readings = 0;
    for (auto& trend : m_trend) trend.clear();
    SetStage(Stage::Starting);
    Tell(tr("读取设备信息和原有偏移值、B值…"), false);
    ReadIdentity();
    return true;
}

void CalibrationRun::ReadIdentity() {
    // One value after another; the first that fails ends the start.
    struct Item {
        ktr::Quantity quantity;
        const char* name;
    };
    static const Item kItems[] = {
        {ktr::Quantity::HardwareId, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "标定 读取ID")},
        {ktr::Quantity::StationAddress, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "标定 读取站地址")},
        {ktr::Quantity::BaudRate, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "标定 读取波特率")},
        {ktr::Quantity::Parity, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "标定 读取校验")},
        {ktr::Quantity::StopBits, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "标定 读取停止位")},
    };
    auto failed = std::make_shared<bool>(false);
    for (const Item& item : kItems) {
        m_steps.Read(item.quantity, m_station, tr(item.name), [this, item, failed](const StepEnd& end) {
            if (*failed) return;
            if (end.outcome != ktr::Outcome::Good || end.readings.empty()) {
                *failed = true;
                m_steps.Drop();
                Fail(tr("读取设备信息失败(%1): %2")
                         .arg(tr(item.name).section(QLatin1Char(' '), 1))
                         .arg(WordsOf(end)));
                return;
            }
            const ktr::Reading& r = end.readings.front();
            cal::Identity& id = m_starting.identity;
            switch (item.quantity) {
                case ktr::Quantity::HardwareId:
                    id.hardwareId = ktr::NumberText(r);
                    break;
                case ktr::Quantity::StationAddress:
                    id.station = static_cast<int>(r.raw);
                    break;
                case ktr::Quantity::BaudRate:
                    id.baud = r.Good() ? static_cast<int>(r.value) : 0;
                    break;
                case ktr::Quantity::Parity:
                    id.parityCode = static_cast<int>(r.raw);
                    break;
                case ktr::Quantity::StopBits:
                    id.stopBitsCode = static_cast<int>(r.raw);
                    ReadAsFound();
                    break;
                default:
                    break;
            }
        });
    }
}

void CalibrationRun::ReadAsFound() {
    m_steps.Read(ktr::Quantity::Offsets, m_station, tr("标定 读取原有偏移值"), [this](const StepEnd& end) {
        if (end.outcome != ktr::Outcome::Good) {
            Fail(tr("读取原有偏移值失败: %1").arg(WordsOf(end)));
            return;
        }
        for (std::size_t k = 0; k < cal::kChannels; ++k) m_starting.asFound[k].offsetCenti = RawOf(end, k, 0);
        m_steps.Read(ktr::Quantity::BValues, m_station, tr("标定 读取原有B值"), [this](const StepEnd& b) {
            if (b.outcome != ktr::Outcome::Good) {
                Fail(tr("读取原有B值失败: %1").arg(WordsOf(b)));
                return;
            }
            for (std::size_t k = 0; k < cal::kChannels; ++k) m_starting.asFound[k].bKelvin = RawOf(b, k, 0);
            Started();
        });
    });
}

void CalibrationRun::Started() {
    cal::Refusal refusal = cal::Refusal::None;
    m_cal = cal::Calibration::Start(m_starting.id, m_starting.identity, m_starting.setup, m_starting.asFound,
                                    m_starting.startedMs, &refusal);
    if (!m_cal) {
        Fail(RefusalText(refusal));
        return;
    }
    SetStage(Stage::Ready);
    Tell(tr("已读取设备ID %1 的原有设置").arg(QString::fromStdString(m_starting.identity.hardwareId)), false);
}

void CalibrationRun::Fail(const QString& why) {
    m_nextPoll.stop();
    m_steps.Drop();
    SetStage(m_cal ? Stage::Ready : Stage::Idle);
    Tell(why, true);
}

std::optional<double> CalibrationRun::ParseReference(const QString& text, QString* why) {
    const std::optional<double> value = ktr::ParseDecimalText(text.toStdString());
    if (!value || !std::isfinite(*value) || *value < -273.15 || *value > 1000.0) {
        if (why)
            *why = text.trimmed().isEmpty() ? tr("请输入参考温度") : tr("参考温度不是有效数字: %1").arg(text);
        return std::nullopt;
    }
    return value;
}

namespace {

struct RefusalWords {
    cal::Refusal refusal;
    const char* text;
    double limit = 0;  // the %1 of the text, where it has one
};
constexpr RefusalWords kRefusalWords[] = {
    {cal::Refusal::None, ""},
    {cal::Refusal::NoChannelChosen, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "请至少选择一个通道")},
    {cal::Refusal::BadSamples, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "平均读数至少为1")},
    {cal::Refusal::BadWindow, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "稳定窗口须为正的秒数")},
    {cal::Refusal::BadTolerance, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "允许误差须为正数")},
    {cal::Refusal::BadUncertainty, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "不确定度不能为负")},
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
    {cal::Refusal::NotRestored, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "恢复原值后回读与原值不同")},
    {cal::Refusal::Finished, QT_TRANSLATE_NOOP("calwin::CalibrationRun", "本次标定已结束")},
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
};

bool WritesNothing(const cal::Session& s) {
    return s.setup.procedure == cal::Procedure::CheckOnly;
}

}  // namespace

QString CalibrationRun::RefusalText(cal::Refusal refusal) {
    for (const RefusalWords& w : kRefusalWords) {
        if (w.refusal != refusal) continue;
        const QString text = QCoreApplication::translate("calwin::CalibrationRun", w.text);
        return w.limit > 0 ? text.arg(w.limit) : text;
    }
    return QString::fromLatin1(cal::RefusalKey(refusal));
}

bool CalibrationRun::Refused(cal::Refusal refusal, QString* why) {
    if (refusal == cal::Refusal::None) return false;
    if (why) *why = RefusalText(refusal);
    return true;
}

cal::Phase CalibrationRun::NextPhase() const {
    return m_cal && m_cal->session().state == cal::SessionState::Applied ? cal::Phase::AsLeft
                                                                         : cal::Phase::AsFound;
}

cal::Settings CalibrationRun::Held() const {
    const cal::Session& s = Session();
    return s.written && s.state != cal::SessionState::Restored ? *s.written : s.asFound;
}

cal::PointView CalibrationRun::CurrentPoint() const {
    return m_cal ? m_cal->CurrentPoint() : cal::PointView();
}

bool CalibrationRun::PointReady() const {
    return m_stage == Stage::Settling && CurrentPoint().phase == cal::PointPhase::Averaging;
}

bool CalibrationRun::BeginPoint(double referenceC, QString* why) {
    if (!m_cal) {
        if (why) *why = tr("请先开始标定");
        return false;
    }
    if (m_stage != Stage::Ready) {
        if (why) *why = tr("上一步尚未完成");
        return false;
    }
    if (Refused(m_cal->BeginPoint(referenceC), why)) return false;
    m_last.reset();
    m_readings = 0;
    for (auto& trend : m_trend) trend.clear();
    SetStage(Stage::Settling);
    Tell(tr("%1: 参考温度 %2 ℃，等待读数稳定…")
             .arg(CurrentPoint().kind == cal::Phase::AsFound ? tr("调整前") : tr("调整后"))
             .arg(referenceC, 0, 'f', 2),
         false);
    Poll();
    return true;
}

void CalibrationRun::CancelPoint() {
    if (m_stage != Stage::Settling || !m_cal) return;
    m_nextPoll.stop();
    m_steps.Drop();
    m_cal->CancelPoint();
    SetStage(Stage::Ready);
    Tell(tr("本点已停止，未取点"), false);
}

void CalibrationRun::PortLost() {
    if (m_stage == Stage::Settling) Abandon(tr("连接已断开"));
}

bool CalibrationRun::Override(QString* why) {
    if (!m_cal || m_stage != Stage::Settling) {
        if (why) *why = RefusalText(cal::Refusal::NoPointInProgress);
        return false;
    }
    if (Refused(m_cal->Override(), why)) return false;
    Tell(tr("标定人员确认取点: 平均接下来的%1个读数").arg(m_cal->session().setup.samples), false);
    emit Sampled();
    return true;
}

void CalibrationRun::Poll() {
    if (m_stage != Stage::Settling) return;
    const double seconds = Seconds();
    const std::int64_t wallMs = QDateTime::currentMSecsSinceEpoch();
    m_steps.Read(ktr::Quantity::Temperatures, m_station, tr("标定 读取温度"),
                 [this, seconds, wallMs](const StepEnd& temperatures) {
                     if (m_stage != Stage::Settling) return;
                     if (temperatures.outcome != ktr::Outcome::Good) {
                         Abandon(WordsOf(temperatures));
                         return;
                     }
                     m_steps.Read(ktr::Quantity::Resistances, m_station, tr("标定 读取阻值"),
                                  [this, seconds, wallMs, temperatures](const StepEnd& resistances) {
                                      if (m_stage != Stage::Settling) return;
                                      if (resistances.outcome != ktr::Outcome::Good) {
                                          Abandon(WordsOf(resistances));
                                          return;
                                      }
                                      std::vector<ktr::Reading> readings = temperatures.readings;
                                      readings.insert(readings.end(), resistances.readings.begin(),
                                                      resistances.readings.end());
                                      PollEnded(cal::SampleFrom(seconds, wallMs, readings));
                                  });
                 });
}

void CalibrationRun::PollEnded(const cal::Sample& sample) {
    m_last = sample;
    ++m_readings;
    for (std::size_t k = 0; k < cal::kChannels; ++k) {
        auto& trend = m_trend[k];
        const cal::ChannelSample& c = sample.channels[k];
        trend.push_back(c.fault == cal::ChannelFault::None ? c.temperatureC : kNoNumber);
        while (trend.size() > static_cast<std::size_t>(kTrendLength)) trend.pop_front();
    }
    const cal::SampleResult result = m_cal ? m_cal->AddSample(sample) : cal::SampleResult::Ignored;
    emit Sampled();
    if (result == cal::SampleResult::PointTaken) {
        PointTaken();
        return;
    }
    const int elapsedMs = static_cast<int>((Seconds() - sample.seconds) * 1000.0);
    m_nextPoll.start(std::max(0, m_pollMs - elapsedMs));
}

void CalibrationRun::PointTaken() {
    const cal::Session& s = m_cal->session();
    const cal::Point& point = s.points.back();
    if (point.phase == cal::Phase::AsLeft) {
        m_cal->Decide(QDateTime::currentMSecsSinceEpoch());
        SetStage(Stage::Ready);
        Tell(tr("已取调整后的点 %1 ℃，标定完成").arg(point.referenceC, 0, 'f', 2), false);
        return;
    }
    SetStage(Stage::Ready);
    Tell(tr("已取调整前的点 %1 ℃(共%2个)；可在另一参考温度下再取点，或按“计算”")
             .arg(point.referenceC, 0, 'f', 2)
             .arg(m_cal->Count().asFoundPoints),
         false);
}

void CalibrationRun::Abandon(const QString& how) {
    // Readings on both sides of a gap are never averaged together: the point starts again.
    m_nextPoll.stop();
    m_steps.Drop();
    m_last.reset();
    if (m_cal) m_cal->CancelPoint();
    SetStage(Stage::Ready);
    Tell(tr("设备停止应答(%1)，本点已放弃，未取点；请检查连接后重新开始本点").arg(how), true);
}

bool CalibrationRun::Solve(QString* why) {
    if (!m_cal) {
        if (why) *why = tr("请先开始标定");
        return false;
    }
    if (m_stage != Stage::Ready) {
        if (why) *why = tr("上一步尚未完成");
        return false;
    }
    // A session that writes nothing is decided as it stands; the others get their proposal.
    const cal::Refusal refusal =
        WritesNothing(m_cal->session()) ? m_cal->Decide(QDateTime::currentMSecsSinceEpoch()) : m_cal->Solve();
    if (Refused(refusal, why)) return false;
    SetStage(Stage::Ready);
    Tell(WritesNothing(m_cal->session()) ? tr("已判定(仅检查，不写入)") : tr("已计算；确认后按“写入”"),
         false);
    return true;
}

cal::Decision CalibrationRun::AsFoundDecision(int channel) const {
    if (!m_cal) return cal::Decision::NotDecided;
    const cal::Session& s = m_cal->session();
    if (s.asFoundDecision[static_cast<std::size_t>(channel)] != cal::Decision::NotDecided)
        return s.asFoundDecision[static_cast<std::size_t>(channel)];
    if (!s.setup.channels[static_cast<std::size_t>(channel)] || m_cal->Count().asFoundPoints == 0)
        return cal::Decision::NotDecided;
    return m_cal->PhaseDecision(cal::Phase::AsFound, channel);
}

cal::Refusal CalibrationRun::ApplyRefusal() const {
    return m_cal ? m_cal->CanApply() : cal::Refusal::NotSolved;
}

bool CalibrationRun::Decide(QString* why) {
    if (!m_cal) {
        if (why) *why = tr("请先开始标定");
        return false;
    }
    if (Refused(m_cal->Decide(QDateTime::currentMSecsSinceEpoch()), why)) return false;
    SetStage(Stage::Ready);
    return true;
}

bool CalibrationRun::Apply(QString* why) {
    if (!m_cal || m_stage != Stage::Ready) {
        if (why) *why = m_cal ? tr("上一步尚未完成") : tr("请先开始标定");
        return false;
    }
    if (WritesNothing(m_cal->session()) && Refused(cal::Refusal::CheckOnly, why)) return false;
    std::vector<cal::RegisterWrite> writes;
    if (Refused(m_cal->PlanWrites(&writes), why)) return false;
    if (!m_link.portOpen || !m_link.portOpen()) {
        if (why) *why = tr("串口未打开!");
        return false;
    }
    // Only what the proposal changes goes out.
    const cal::Settings held = Held();
    std::vector<cal::RegisterWrite> changes;
    for (const cal::RegisterWrite& w : writes) {
        const cal::ChannelSettings& h = held[static_cast<std::size_t>(w.channel - 1)];
        const int now = w.quantity == ktr::Quantity::BValues ? h.bKelvin : h.offsetCenti;
        if (w.value != now) changes.push_back(w);
    }
    SetStage(Stage::Writing);
    Tell(tr("写入%1个寄存器…").arg(changes.size()), false);
    WriteAndReadBack(changes, tr("写入"), [this](std::optional<cal::Settings> readBack) {
        if (!readBack) {
            SetStage(Stage::Ready);
            Tell(tr("写入后回读失败，写入未确认；可恢复原值或重新写入"), true);
            return;
        }
        m_cal->Applied(*readBack);
        int failed = 0;
        for (const cal::ChannelProposal& p : *m_cal->session().proposal)
            failed += p.fault == cal::ChannelFault::NotWritten;
        SetStage(Stage::Ready);
        Tell(failed == 0 ? tr("写入成功(已回读确认)；请在参考温度 %1 ℃ 下测量调整后的点")
                               .arg(m_cal->CurrentReferenceC(), 0, 'f', 2)
                         : tr("%1个通道写入未确认，见表中说明；可恢复原值").arg(failed),
             failed != 0);
    });
    return true;
}

bool CalibrationRun::Restore(QString* why) {
    if (!m_cal || m_stage == Stage::Starting) {
        if (why) *why = tr("请先开始标定");
        return false;
    }
    if (m_stage == Stage::Writing) {
        if (why) *why = tr("正在写入，请稍候");
        return false;
    }
    if (!m_link.portOpen || !m_link.portOpen()) {
        if (why) *why = tr("串口未打开!");
        return false;
    }
    if (m_stage == Stage::Settling) {
        m_nextPoll.stop();
        m_steps.Drop();
        m_cal->CancelPoint();
    }
    std::vector<cal::RegisterWrite> writes;
    if (Refused(m_cal->PlanRestore(&writes), why)) return false;
    SetStage(Stage::Writing);
    Tell(tr("恢复原有偏移值和B值…"), false);
    WriteAndReadBack(writes, tr("恢复"), [this](std::optional<cal::Settings> readBack) {
        const cal::Refusal r = readBack ? m_cal->Restored(*readBack) : cal::Refusal::NotRestored;
        SetStage(Stage::Ready);
        Tell(r == cal::Refusal::None ? tr("已恢复原有偏移值和B值(已回读确认)")
                                     : tr("恢复原值未确认，请检查连接后再按“恢复原值”"),
             r != cal::Refusal::None);
    });
    return true;
}

bool CalibrationRun::Resume(const cal::Session& session, QString* why) {
    if (m_stage == Stage::Starting || m_stage == Stage::Settling || m_stage == Stage::Writing) {
        if (why) *why = tr("标定进行中，请先完成或停止当前步骤");
        return false;
    }
    // A session taken up passes the check a new one does.
    cal::Refusal refusal = cal::Refusal::None;
    std::optional<cal::Calibration> taken = cal::Calibration::Load(session, &refusal);
    if (!taken) {
        if (why) *why = RefusalText(refusal);
        return false;
    }
    if (session.state == cal::SessionState::Interrupted) taken->Resume();
    m_cal = std::move(taken);
    m_starting = session;
    m_last.reset();
    m_readings = 0;
    for (auto& trend : m_trend) trend.clear();
    SetStage(Stage::Ready);
    return true;
}

void CalibrationRun::WriteAndReadBack(const std::vector<cal::RegisterWrite>& writes, const QString& what,
                                      std::function<void(std::optional<cal::Settings>)> done) {
    // Each register is written on its own, each confirmed by the window's read-back; then every
    // channel's offsets and B values are read to tell the procedure what the unit holds.
    for (const cal::RegisterWrite& w : writes) {
        const bool b = w.quantity == ktr::Quantity::BValues;
        const auto plan = b ? ktr::PlanWrite(ktr::WriteTarget::BValue, w.channel, {std::to_string(w.value)},
                                             m_station, m_station)
                            : ktr::PlanWrite(ktr::WriteTarget::Offset, w.channel,
                                             {ktr::ScaledText(w.value, 100)}, m_station, m_station);
        const auto* p = std::get_if<ktr::WritePlan>(&plan);
        if (!p) continue;  // not encodable: the read-back below shows the register unchanged
        m_steps.Write(*p, tr("标定 %1%2CH%3").arg(what, b ? tr("B值") : tr("偏移值")).arg(w.channel),
                      [](const StepEnd&) {});
    }
    auto settings = std::make_shared<cal::Settings>();
    m_steps.Read(ktr::Quantity::Offsets, m_station, tr("标定 回读偏移值"),
                 [this, settings, done](const StepEnd& offsets) {
                     if (offsets.outcome != ktr::Outcome::Good) {
                         done(std::nullopt);
                         return;
                     }
                     for (std::size_t k = 0; k < cal::kChannels; ++k)
                         (*settings)[k].offsetCenti = RawOf(offsets, k, 0);
                     m_steps.Read(ktr::Quantity::BValues, m_station, tr("标定 回读B值"),
                                  [settings, done](const StepEnd& bs) {
                                      if (bs.outcome != ktr::Outcome::Good) {
                                          done(std::nullopt);
                                          return;
                                      }
                                      for (std::size_t k = 0; k < cal::kChannels; ++k)
                                          (*settings)[k].bKelvin = RawOf(bs, k, 0);
                                      done(*settings);
                                  });
                 });
}

}  // namespace calwin

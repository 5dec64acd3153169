#include "calibration/calibration_run.h"

#include <QDateTime>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "calibration/solver.h"
#include "transmitter/number_text.h"
#include "transmitter/station_address.h"

namespace calwin {

namespace {

constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();

// How a step that did not go well ended, in the words of the monitor's outcome lines.
struct OutcomeWords {
    ktr::Outcome outcome;
    const char* text;
};
constexpr OutcomeWords kOutcomeWords[] = {
    {ktr::Outcome::NoReply, "无应答"},     {ktr::Outcome::BadFrame, "校验错误"},
    {ktr::Outcome::Exception, "异常应答"}, {ktr::Outcome::Mismatch, "应答与请求不符"},
    {ktr::Outcome::Cancelled, "已取消"},   {ktr::Outcome::LineLost, "连接已断开"},
    {ktr::Outcome::NotKept, "写入未保持"}, {ktr::Outcome::Good, "正常"},
};

QString WordsOf(const StepEnd& end) {
    if (!end.sent) return QStringLiteral("请求未能发送");
    for (const OutcomeWords& w : kOutcomeWords)
        if (w.outcome == end.outcome) return QString::fromUtf8(w.text);
    return QString();
}

struct FaultWords {
    cal::ChannelFault fault;
    const char* text;
};
constexpr FaultWords kFaultWords[] = {
    {cal::ChannelFault::None, ""},
    {cal::ChannelFault::NotChosen, "未选择"},
    {cal::ChannelFault::ErrorMarker, "读数为错误"},
    {cal::ChannelFault::OpenChannel, "通道开路(无热敏电阻)"},
    {cal::ChannelFault::NoReading, "无有效读数"},
    {cal::ChannelFault::TooFewPoints, "测量点数不足"},
    {cal::ChannelFault::NoSolution, "无解(B值不可能存在)"},
    {cal::ChannelFault::BOutOfRange, "B值超出寄存器范围"},
    {cal::ChannelFault::OffsetOutOfRange, "偏移值超出-10.00~+10.00"},
    {cal::ChannelFault::NotWritten, "写入未确认"},
};

const ktr::Reading* ReadingOf(const StepEnd& end, std::size_t index) {
    return index < end.readings.size() ? &end.readings[index] : nullptr;
}

int RawOf(const StepEnd& end, std::size_t index, int otherwise) {
    const ktr::Reading* r = ReadingOf(end, index);
    return r && r->Good() ? static_cast<int>(r->raw) : otherwise;
}

}  // namespace

QString FaultText(cal::ChannelFault fault) {
    for (const FaultWords& w : kFaultWords)
        if (w.fault == fault) return QString::fromUtf8(w.text);
    return QString();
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
        return refuse(QStringLiteral("标定进行中，请先完成或停止当前步骤"));
    bool any = false;
    for (bool chosen : setup.channels) any = any || chosen;
    if (!any) return refuse(QStringLiteral("请至少选择一个通道"));
    if (!m_link.portOpen || !m_link.portOpen()) return refuse(QStringLiteral("串口未打开!"));
    const QString stationText = m_link.stationText ? m_link.stationText() : QString();
    const auto token = ktr::StationAddressToken(stationText.toStdString());
    if (const auto* error = std::get_if<ktr::FieldError>(&token))
        return refuse(QString::fromStdString(error->message));
    m_station = std::stoi(std::get<std::string>(token), nullptr, 16);

    m_session = cal::Session();
    m_session.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    m_session.setup = setup;
    m_session.startedMs = QDateTime::currentMSecsSinceEpoch();
    m_last.reset();
    m_samples.clear();
    m_phase = cal::Phase::AsFound;
    for (auto& trend : m_trend) trend.clear();
    SetStage(Stage::Starting);
    Tell(QStringLiteral("读取设备信息和原有偏移值、B值…"), false);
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
        {ktr::Quantity::HardwareId, "标定 读取ID"},   {ktr::Quantity::StationAddress, "标定 读取站地址"},
        {ktr::Quantity::BaudRate, "标定 读取波特率"}, {ktr::Quantity::Parity, "标定 读取校验"},
        {ktr::Quantity::StopBits, "标定 读取停止位"},
    };
    auto failed = std::make_shared<bool>(false);
    for (const Item& item : kItems) {
        m_steps.Read(item.quantity, m_station, QString::fromUtf8(item.name),
                     [this, item, failed](const StepEnd& end) {
                         if (*failed) return;
                         if (end.outcome != ktr::Outcome::Good || end.readings.empty()) {
                             *failed = true;
                             m_steps.Drop();
                             Fail(QStringLiteral("读取设备信息失败(%1): %2")
                                      .arg(QString::fromUtf8(item.name).section(QLatin1Char(' '), 1))
                                      .arg(WordsOf(end)));
                             return;
                         }
                         const ktr::Reading& r = end.readings.front();
                         cal::Identity& id = m_session.identity;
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
    m_steps.Read(ktr::Quantity::Offsets, m_station, QStringLiteral("标定 读取原有偏移值"),
                 [this](const StepEnd& end) {
                     if (end.outcome != ktr::Outcome::Good) {
                         Fail(QStringLiteral("读取原有偏移值失败: %1").arg(WordsOf(end)));
                         return;
                     }
                     for (std::size_t k = 0; k < cal::kChannels; ++k)
                         m_session.asFound[k].offsetCenti = RawOf(end, k, 0);
                     m_steps.Read(ktr::Quantity::BValues, m_station, QStringLiteral("标定 读取原有B值"),
                                  [this](const StepEnd& b) {
                                      if (b.outcome != ktr::Outcome::Good) {
                                          Fail(QStringLiteral("读取原有B值失败: %1").arg(WordsOf(b)));
                                          return;
                                      }
                                      for (std::size_t k = 0; k < cal::kChannels; ++k)
                                          m_session.asFound[k].bKelvin = RawOf(b, k, 0);
                                      m_held = m_session.asFound;
                                      Started();
                                  });
                 });
}

void CalibrationRun::Started() {
    m_session.state = cal::SessionState::Started;
    SetStage(Stage::Ready);
    Tell(QStringLiteral("已读取设备ID %1 的原有设置")
             .arg(QString::fromStdString(m_session.identity.hardwareId)),
         false);
}

void CalibrationRun::Fail(const QString& why) {
    m_nextPoll.stop();
    m_steps.Drop();
    SetStage(m_session.startedMs != 0 && m_stage != Stage::Starting ? Stage::Ready : Stage::Idle);
    Tell(why, true);
}

std::optional<double> CalibrationRun::ParseReference(const QString& text, QString* why) {
    const std::optional<double> value = ktr::ParseDecimalText(text.toStdString());
    if (!value || !std::isfinite(*value) || *value < -273.15 || *value > 1000.0) {
        if (why)
            *why = text.trimmed().isEmpty() ? QStringLiteral("请输入参考温度")
                                            : QStringLiteral("参考温度不是有效数字: %1").arg(text);
        return std::nullopt;
    }
    return value;
}

bool CalibrationRun::BeginPoint(double referenceC, QString* why) {
    if (m_stage != Stage::Ready) {
        if (why)
            *why = m_stage == Stage::Idle ? QStringLiteral("请先开始标定") : QStringLiteral("上一步尚未完成");
        return false;
    }
    m_referenceC = referenceC;
    m_last.reset();
    m_samples.clear();
    m_tracker = cal::StabilityTracker(m_session.setup.windowSeconds);
    for (auto& trend : m_trend) trend.clear();
    if (m_phase == cal::Phase::AsFound) m_session.state = cal::SessionState::Measuring;
    SetStage(Stage::Settling);
    Tell(QStringLiteral("%1: 参考温度 %2 ℃，等待读数稳定…")
             .arg(m_phase == cal::Phase::AsFound ? QStringLiteral("调整前") : QStringLiteral("调整后"))
             .arg(referenceC, 0, 'f', 2),
         false);
    Poll();
    return true;
}

void CalibrationRun::CancelPoint() {
    if (m_stage != Stage::Settling) return;
    m_nextPoll.stop();
    m_steps.Drop();
    SetStage(Stage::Ready);
    Tell(QStringLiteral("本点已停止，未取点"), false);
}

void CalibrationRun::Poll() {
    if (m_stage != Stage::Settling) return;
    const double seconds = Seconds();
    const std::int64_t wallMs = QDateTime::currentMSecsSinceEpoch();
    m_steps.Read(ktr::Quantity::Temperatures, m_station, QStringLiteral("标定 读取温度"),
                 [this, seconds, wallMs](const StepEnd& temperatures) {
                     if (m_stage != Stage::Settling) return;
                     if (temperatures.outcome != ktr::Outcome::Good) {
                         Abandon(WordsOf(temperatures));
                         return;
                     }
                     m_steps.Read(ktr::Quantity::Resistances, m_station, QStringLiteral("标定 读取阻值"),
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
    m_tracker.Add(sample);
    m_samples.push_back(sample);
    while (m_samples.size() > static_cast<std::size_t>(std::max(1, m_session.setup.samples)))
        m_samples.pop_front();
    for (std::size_t k = 0; k < cal::kChannels; ++k) {
        auto& trend = m_trend[k];
        const cal::ChannelSample& c = sample.channels[k];
        trend.push_back(c.fault == cal::ChannelFault::None ? c.temperatureC : kNoNumber);
        while (trend.size() > static_cast<std::size_t>(kTrendLength)) trend.pop_front();
    }
    emit Sampled();
    const int elapsedMs = static_cast<int>((Seconds() - sample.seconds) * 1000.0);
    m_nextPoll.start(std::max(0, m_pollMs - elapsedMs));
}

void CalibrationRun::Abandon(const QString& how) {
    // Readings on both sides of a gap are never averaged together: the point starts again.
    m_nextPoll.stop();
    m_steps.Drop();
    m_last.reset();
    m_samples.clear();
    m_tracker.Clear();
    SetStage(Stage::Ready);
    Tell(QStringLiteral("设备停止应答(%1)，本点已放弃，未取点；请检查连接后重新开始本点").arg(how), true);
}

}  // namespace calwin

namespace calwin {

namespace {

// The worse of two decisions: a fail outweighs an indeterminate, which outweighs a pass.
cal::Decision Worse(cal::Decision a, cal::Decision b) {
    auto rank = [](cal::Decision d) {
        switch (d) {
            case cal::Decision::Pass:
                return 1;
            case cal::Decision::Indeterminate:
                return 2;
            case cal::Decision::Fail:
                return 3;
            case cal::Decision::NotDecided:
                break;
        }
        return 0;
    };
    return rank(a) >= rank(b) ? a : b;
}

QString ChannelList(const std::vector<int>& channels) {
    QStringList names;
    for (int k : channels) names << QStringLiteral("CH%1").arg(k + 1);
    return names.join(QStringLiteral("、"));
}

}  // namespace

bool CalibrationRun::Resume(const cal::Session& session, QString* why) {
    if (m_stage == Stage::Starting || m_stage == Stage::Settling || m_stage == Stage::Writing) {
        if (why) *why = QStringLiteral("标定进行中，请先完成或停止当前步骤");
        return false;
    }
    m_session = session;
    m_held = session.written ? *session.written : session.asFound;
    m_phase = session.written && session.state != cal::SessionState::Restored ? cal::Phase::AsLeft
                                                                              : cal::Phase::AsFound;
    for (const cal::Point& p : session.points) m_referenceC = p.referenceC;
    m_last.reset();
    m_samples.clear();
    for (auto& trend : m_trend) trend.clear();
    SetStage(Stage::Ready);
    return true;
}

cal::Settings CalibrationRun::Held() const {
    return m_held;
}

bool CalibrationRun::PointReady() const {
    return m_stage == Stage::Settling && m_tracker.Ready(m_session.setup.channels) &&
           static_cast<int>(m_samples.size()) >= std::max(1, m_session.setup.samples);
}

bool CalibrationRun::TakePoint(bool overridden, QString* why) {
    if (m_stage != Stage::Settling || m_samples.empty()) {
        if (why) *why = QStringLiteral("尚无读数，无法取点");
        return false;
    }
    if (!overridden && !PointReady()) {
        if (why) *why = QStringLiteral("读数尚未稳定，未取点");
        return false;
    }
    cal::Point point;
    point.phase = m_phase;
    point.referenceC = m_referenceC;
    point.takenMs = QDateTime::currentMSecsSinceEpoch();
    point.settings = m_held;
    point.samples.assign(m_samples.begin(), m_samples.end());
    point.channels = cal::Average(point.samples);
    point.overridden = overridden && !PointReady();
    if (point.overridden) {
        std::vector<int> unsettled;
        for (int k = 0; k < cal::kChannels; ++k)
            if (m_session.setup.channels[static_cast<std::size_t>(k)] && !m_tracker.Channel(k).stable)
                unsettled.push_back(k);
        m_session.notes.push_back(
            QStringLiteral("%1 ℃ 的点在读数稳定前由标定人员确认取点(%2个读数)%3")
                .arg(m_referenceC, 0, 'f', 2)
                .arg(point.samples.size())
                .arg(unsettled.empty() ? QString() : QStringLiteral("，未稳定: ") + ChannelList(unsettled))
                .toStdString());
    }
    m_nextPoll.stop();
    m_steps.Drop();
    PointTaken(std::move(point));
    return true;
}

void CalibrationRun::PointTaken(cal::Point point) {
    const cal::Phase phase = point.phase;
    m_session.points.push_back(point);
    if (phase == cal::Phase::AsFound) {
        DecideAsFound();
        SetStage(Stage::Ready);
        Tell(QStringLiteral("已取调整前的点 %1 ℃(共%2个调整前的点)；可在另一参考温度下再取点，或计算")
                 .arg(point.referenceC, 0, 'f', 2)
                 .arg(std::count_if(m_session.points.begin(), m_session.points.end(),
                                    [](const cal::Point& p) { return p.phase == cal::Phase::AsFound; })),
             false);
        return;
    }
    DecideAsLeft(point);
    m_session.state = cal::SessionState::Finished;
    m_session.finishedMs = QDateTime::currentMSecsSinceEpoch();
    SetStage(Stage::Ready);
    Tell(QStringLiteral("已取调整后的点 %1 ℃，标定完成").arg(point.referenceC, 0, 'f', 2), false);
}

void CalibrationRun::DecideAsFound() {
    const cal::Setup& setup = m_session.setup;
    for (std::size_t k = 0; k < cal::kChannels; ++k) {
        // Every as-found point decides; one that cannot be decided leaves the channel undecided.
        cal::Decision d = cal::Decision::NotDecided;
        bool undecided = !setup.channels[k];
        for (const cal::Point& p : m_session.points) {
            if (p.phase != cal::Phase::AsFound) continue;
            const cal::ChannelPoint& c = p.channels[k];
            if (c.fault != cal::ChannelFault::None || c.count == 0)
                undecided = true;
            else
                d = Worse(d, cal::Decide(c.meanC - p.referenceC, setup.toleranceC, setup.uncertaintyC));
        }
        if (undecided) d = cal::Decision::NotDecided;
        m_session.asFoundDecision[k] = d;
    }
}

void CalibrationRun::DecideAsLeft(const cal::Point& point) {
    const cal::Setup& setup = m_session.setup;
    for (std::size_t k = 0; k < cal::kChannels; ++k) {
        const cal::ChannelPoint& c = point.channels[k];
        m_session.asLeftDecision[k] =
            setup.channels[k] && c.fault == cal::ChannelFault::None && c.count > 0
                ? cal::Decide(c.meanC - point.referenceC, setup.toleranceC, setup.uncertaintyC)
                : cal::Decision::NotDecided;
    }
}

bool CalibrationRun::Solve(QString* why) {
    if (m_stage != Stage::Ready || m_phase != cal::Phase::AsFound) {
        if (why)
            *why = m_stage == Stage::Idle          ? QStringLiteral("请先开始标定")
                   : m_phase == cal::Phase::AsLeft ? QStringLiteral("已写入，请测量调整后的点")
                                                   : QStringLiteral("上一步尚未完成");
        return false;
    }
    const bool anyPoint = std::any_of(m_session.points.begin(), m_session.points.end(),
                                      [](const cal::Point& p) { return p.phase == cal::Phase::AsFound; });
    if (!anyPoint) {
        if (why) *why = QStringLiteral("尚未取点，无法计算");
        return false;
    }
    m_session.proposal = cal::Solve(m_session);
    m_session.state = cal::SessionState::Solved;
    for (std::size_t k = 0; k < cal::kChannels; ++k) {
        const cal::ChannelProposal& p = (*m_session.proposal)[k];
        if (m_session.setup.channels[k] && p.fault == cal::ChannelFault::None && !p.modelFits)
            m_session.notes.push_back(
                QStringLiteral("CH%1 的读数不符合B方程，只调整偏移值").arg(k + 1).toStdString());
    }
    DecideAsFound();
    SetStage(Stage::Ready);
    Tell(m_session.setup.procedure == cal::Procedure::CheckOnly ? QStringLiteral("已判定(仅检查，不写入)")
                                                                : QStringLiteral("已计算；确认后按“写入”"),
         false);
    return true;
}

bool CalibrationRun::Apply(QString* why) {
    auto refuse = [why](const QString& text) {
        if (why) *why = text;
        return false;
    };
    if (m_stage != Stage::Ready) return refuse(QStringLiteral("上一步尚未完成"));
    if (m_session.setup.procedure == cal::Procedure::CheckOnly)
        return refuse(QStringLiteral("仅检查: 不写入任何值"));
    if (!m_session.proposal || m_phase != cal::Phase::AsFound) return refuse(QStringLiteral("请先计算"));
    std::vector<ktr::WritePlan> plans;
    QStringList names;
    for (int k = 0; k < cal::kChannels; ++k) {
        const cal::ChannelProposal& p = (*m_session.proposal)[static_cast<std::size_t>(k)];
        if (!m_session.setup.channels[static_cast<std::size_t>(k)] || p.fault != cal::ChannelFault::None)
            continue;
        const cal::ChannelSettings& held = m_held[static_cast<std::size_t>(k)];
        if (p.proposed.bKelvin != held.bKelvin) {
            const auto plan = ktr::PlanWrite(ktr::WriteTarget::BValue, k + 1,
                                             {std::to_string(p.proposed.bKelvin)}, m_station, m_station);
            if (const auto* w = std::get_if<ktr::WritePlan>(&plan)) {
                plans.push_back(*w);
                names << QStringLiteral("标定 写入B值CH%1").arg(k + 1);
            }
        }
        if (p.proposed.offsetCenti != held.offsetCenti) {
            const auto plan =
                ktr::PlanWrite(ktr::WriteTarget::Offset, k + 1,
                               {ktr::ScaledText(p.proposed.offsetCenti, 100)}, m_station, m_station);
            if (const auto* w = std::get_if<ktr::WritePlan>(&plan)) {
                plans.push_back(*w);
                names << QStringLiteral("标定 写入偏移值CH%1").arg(k + 1);
            }
        }
    }
    if (!m_link.portOpen || !m_link.portOpen()) return refuse(QStringLiteral("串口未打开!"));
    m_phase = cal::Phase::AsLeft;
    if (plans.empty()) {
        m_session.written = m_held;
        m_session.state = cal::SessionState::Applied;
        SetStage(Stage::Ready);
        Tell(QStringLiteral("各通道已是计算值，无需写入；请测量调整后的点"), false);
        return true;
    }
    SetStage(Stage::Writing);
    Tell(QStringLiteral("写入%1个寄存器…").arg(plans.size()), false);
    WriteEach(std::move(plans), names, [this](bool allKept) {
        m_session.written = m_held;
        m_session.state = cal::SessionState::Applied;
        for (std::size_t k = 0; k < cal::kChannels; ++k) {
            cal::ChannelProposal& p = (*m_session.proposal)[k];
            if (m_session.setup.channels[k] && p.fault == cal::ChannelFault::None && m_held[k] != p.proposed)
                p.fault = cal::ChannelFault::NotWritten;
        }
        SetStage(Stage::Ready);
        Tell(allKept ? QStringLiteral("写入成功(已回读确认)；请在参考温度 %1 ℃ 下测量调整后的点")
                           .arg(m_referenceC, 0, 'f', 2)
                     : QStringLiteral("部分写入未确认，见表中说明；可恢复原值"),
             !allKept);
    });
    return true;
}

bool CalibrationRun::Restore(QString* why) {
    auto refuse = [why](const QString& text) {
        if (why) *why = text;
        return false;
    };
    if (m_stage == Stage::Idle || m_stage == Stage::Starting) return refuse(QStringLiteral("请先开始标定"));
    if (m_stage == Stage::Writing) return refuse(QStringLiteral("正在写入，请稍候"));
    if (!m_link.portOpen || !m_link.portOpen()) return refuse(QStringLiteral("串口未打开!"));
    if (m_stage == Stage::Settling) {
        m_nextPoll.stop();
        m_steps.Drop();
    }
    std::vector<std::string> offsets, bs;
    for (const cal::ChannelSettings& c : m_session.asFound) {
        offsets.push_back(ktr::ScaledText(c.offsetCenti, 100));
        bs.push_back(std::to_string(c.bKelvin));
    }
    std::vector<ktr::WritePlan> plans;
    for (const auto& plan : {ktr::PlanWrite(ktr::WriteTarget::BValues, 0, bs, m_station, m_station),
                             ktr::PlanWrite(ktr::WriteTarget::Offsets, 0, offsets, m_station, m_station)}) {
        if (const auto* w = std::get_if<ktr::WritePlan>(&plan))
            plans.push_back(*w);
        else
            return refuse(QStringLiteral("原值无法写入: %1")
                              .arg(QString::fromStdString(std::get<ktr::FieldError>(plan).message)));
    }
    SetStage(Stage::Writing);
    Tell(QStringLiteral("恢复原有偏移值和B值…"), false);
    WriteEach(std::move(plans), {QStringLiteral("标定 恢复B值"), QStringLiteral("标定 恢复偏移值")},
              [this](bool allKept) {
                  if (allKept) {
                      m_session.state = cal::SessionState::Restored;
                      m_phase = cal::Phase::AsFound;
                  }
                  SetStage(Stage::Ready);
                  Tell(allKept ? QStringLiteral("已恢复原有偏移值和B值(已回读确认)")
                               : QStringLiteral("恢复原值未确认，请检查连接后再按“恢复原值”"),
                       !allKept);
              });
    return true;
}

void CalibrationRun::WriteEach(std::vector<ktr::WritePlan> plans, QStringList names,
                               std::function<void(bool)> done) {
    auto allKept = std::make_shared<bool>(true);
    const std::size_t count = plans.size();
    for (std::size_t i = 0; i < count; ++i) {
        const ktr::WritePlan plan = plans[i];
        const QString name =
            i < static_cast<std::size_t>(names.size()) ? names.at(static_cast<int>(i)) : QString();
        const bool last = i + 1 == count;
        m_steps.Write(plan, name, [this, plan, allKept, last, done](const StepEnd& end) {
            if (end.verified) {
                // What the device now holds, from the values written.
                const ktr::Bytes reply = ktr::ReplyHolding(plan);
                const std::vector<ktr::Value> values = ktr::ValuesOf(plan.readBack, reply);
                const bool bValues = plan.readBack.quantity == ktr::Quantity::BValues;
                for (std::size_t v = 0; v < values.size(); ++v) {
                    const int channel =
                        values.size() == 1 ? plan.readBack.row->channel - 1 : static_cast<int>(v);
                    if (channel < 0 || channel >= cal::kChannels || !values[v].present) continue;
                    cal::ChannelSettings& held = m_held[static_cast<std::size_t>(channel)];
                    if (bValues)
                        held.bKelvin = static_cast<int>(values[v].reading.raw);
                    else
                        held.offsetCenti = static_cast<int>(values[v].reading.raw);
                }
            } else {
                *allKept = false;
            }
            if (last) done(*allKept);
        });
    }
}

}  // namespace calwin

#include "calibration/calibration_run.h"

#include <QDateTime>
#include <QUuid>
#include <cmath>
#include <limits>
#include <variant>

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
    for (auto& trend : m_trend) trend.clear();
    m_session.state = cal::SessionState::Measuring;
    SetStage(Stage::Settling);
    Tell(QStringLiteral("参考温度 %1 ℃，等待读数稳定…").arg(referenceC, 0, 'f', 2), false);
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
    cal::Sample sample;
    sample.seconds = Seconds();
    sample.wallMs = QDateTime::currentMSecsSinceEpoch();
    m_steps.Read(ktr::Quantity::Temperatures, m_station, QStringLiteral("标定 读取温度"),
                 [this, sample](const StepEnd& end) mutable {
                     if (m_stage != Stage::Settling) return;
                     if (end.outcome != ktr::Outcome::Good) {
                         Abandon(WordsOf(end));
                         return;
                     }
                     for (std::size_t k = 0; k < cal::kChannels; ++k) {
                         const ktr::Reading* r = ReadingOf(end, k);
                         cal::ChannelSample& c = sample.channels[k];
                         if (r && r->Good()) {
                             c.temperatureC = r->value;
                         } else {
                             c.fault = r && r->state == ktr::ValueState::ErrorMarker
                                           ? cal::ChannelFault::ErrorMarker
                                           : cal::ChannelFault::NoReading;
                         }
                     }
                     PollResistances(sample);
                 });
}

void CalibrationRun::PollResistances(cal::Sample sample) {
    m_steps.Read(ktr::Quantity::Resistances, m_station, QStringLiteral("标定 读取阻值"),
                 [this, sample](const StepEnd& end) mutable {
                     if (m_stage != Stage::Settling) return;
                     if (end.outcome != ktr::Outcome::Good) {
                         Abandon(WordsOf(end));
                         return;
                     }
                     for (std::size_t k = 0; k < cal::kChannels; ++k) {
                         const ktr::Reading* r = ReadingOf(end, k);
                         cal::ChannelSample& c = sample.channels[k];
                         if (r && r->Good()) {
                             c.resistanceOhm = r->value;
                         } else if (c.fault == cal::ChannelFault::None) {
                             c.fault = r && r->state == ktr::ValueState::OverRange
                                           ? cal::ChannelFault::OpenChannel
                                           : cal::ChannelFault::NoReading;
                         }
                     }
                     PollEnded(sample);
                 });
}

void CalibrationRun::PollEnded(const cal::Sample& sample) {
    m_last = sample;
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
    SetStage(Stage::Ready);
    Tell(QStringLiteral("设备停止应答(%1)，本点已放弃，未取点；请检查连接后重新开始本点").arg(how), true);
}

}  // namespace calwin

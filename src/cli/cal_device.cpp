#include "cli/cal_device.h"

#include <QDateTime>
#include <cmath>

#include "calibration/stability.h"
#include "cli/write.h"
#include "transmitter/register_map.h"

namespace cli {

namespace {

std::variant<std::vector<ktr::Value>, Failure> ReadAll(Session& session, ktr::Quantity q, int station,
                                                       bool fine = false, bool wide = false) {
    const auto plan = ktr::PlanRead(q, 0, fine, wide, station);
    return session.Read(*plan);
}

std::string NameOf(ktr::Quantity quantity) {
    switch (quantity) {
        case ktr::Quantity::HardwareId:
            return "hardware ID";
        case ktr::Quantity::StationAddress:
            return "station address";
        case ktr::Quantity::BaudRate:
            return "baud rate";
        case ktr::Quantity::Parity:
            return "parity";
        case ktr::Quantity::StopBits:
            return "stop bits";
        default:
            return "value";
    }
}

}  // namespace

std::variant<ktr::Value, Failure> SingleValue(ktr::Quantity quantity, const std::vector<ktr::Value>& values) {
    if (!values.empty() && values.front().present) return values.front();
    // Named by what was asked for: a reply that gave no value has no label to borrow.
    return Failure{kExitBadReply, "bad reply", "the transmitter's " + NameOf(quantity) + " is missing"};
}

std::variant<cal::Identity, Failure> ReadIdentity(Session& session, int station) {
    cal::Identity id;
    for (const auto q : {ktr::Quantity::HardwareId, ktr::Quantity::StationAddress, ktr::Quantity::BaudRate,
                         ktr::Quantity::Parity, ktr::Quantity::StopBits}) {
        auto values = ReadAll(session, q, station);
        if (auto* f = std::get_if<Failure>(&values)) return *f;
        auto single = SingleValue(q, std::get<std::vector<ktr::Value>>(values));
        if (auto* f = std::get_if<Failure>(&single)) return *f;
        const ktr::Value& v = std::get<ktr::Value>(single);
        const ktr::Reading& r = v.reading;
        switch (q) {
            case ktr::Quantity::HardwareId:
                id.hardwareId = v.text;
                break;
            case ktr::Quantity::StationAddress:
                id.station = static_cast<int>(r.raw);
                break;
            case ktr::Quantity::BaudRate:
                id.baud = v.number ? static_cast<int>(*v.number) : 0;
                break;
            case ktr::Quantity::Parity:
                id.parityCode = static_cast<int>(r.raw);
                break;
            default:
                id.stopBitsCode = static_cast<int>(r.raw);
                break;
        }
    }
    return id;
}

std::variant<cal::Settings, Failure> ReadSettings(Session& session, int station) {
    cal::Settings s{};
    auto offsets = ReadAll(session, ktr::Quantity::Offsets, station);
    if (auto* f = std::get_if<Failure>(&offsets)) return *f;
    auto bs = ReadAll(session, ktr::Quantity::BValues, station);
    if (auto* f = std::get_if<Failure>(&bs)) return *f;
    const auto& o = std::get<std::vector<ktr::Value>>(offsets);
    const auto& b = std::get<std::vector<ktr::Value>>(bs);
    for (int k = 0; k < cal::kChannels; ++k) {
        if (k >= static_cast<int>(o.size()) || k >= static_cast<int>(b.size()) || !o[k].present ||
            !b[k].present)
            return Failure{kExitBadReply, "bad reply",
                           "the reply lacks the offset or B value of CH" + std::to_string(k + 1)};
        s[k].offsetCenti = static_cast<int>(o[k].reading.raw);
        s[k].bKelvin = static_cast<int>(b[k].reading.raw);
    }
    return s;
}

std::variant<cal::Sample, Failure> ReadSample(Session& session, int station, double seconds) {
    const std::int64_t wallMs = QDateTime::currentMSecsSinceEpoch();
    std::vector<ktr::Reading> readings;
    for (const bool fine : {true, false}) {
        auto values = ReadAll(session, fine ? ktr::Quantity::Temperatures : ktr::Quantity::Resistances,
                              station, fine, !fine);
        if (auto* f = std::get_if<Failure>(&values)) return *f;
        for (const auto& v : std::get<std::vector<ktr::Value>>(values)) readings.push_back(v.reading);
    }
    return cal::SampleFrom(seconds, wallMs, readings);
}

SettingsWriteResult WriteSettings(Session& session, int station, const cal::Settings& before,
                                  const SettingsWrite& write) {
    SettingsWriteResult result;
    result.held = before;
    auto done = [&result](const std::string& what) {
        result.done += (result.done.empty() ? "" : ", ") + what;
    };
    for (int k = 0; k < cal::kChannels; ++k) {
        const std::string ch = "CH" + std::to_string(k + 1);
        bool verified = true;
        for (const bool offset : {true, false}) {
            if (!(offset ? write.offsets[k] : write.bValues[k])) continue;
            const std::string label = std::string(offset ? "offset " : "B value ") + ch;
            const auto value =
                offset ? OffsetValue(label, write.values[k].offsetCenti / double(ktr::reg::kHundredths), "")
                       : BValue(label, write.values[k].bKelvin, "");
            if (const auto* e = std::get_if<std::string>(&value)) {
                result.failure = Failure{kExitUsage, "usage error", *e};
                return result;
            }
            const auto plan = ktr::PlanWrite(offset ? ktr::WriteTarget::Offset : ktr::WriteTarget::BValue,
                                             k + 1, {std::get<RegisterValue>(value).text}, station, station);
            if (std::get_if<ktr::FieldError>(&plan)) {
                result.failure = Failure{kExitUsage, "usage error", label + " cannot be written"};
                return result;
            }
            auto report = session.Write(std::get<ktr::WritePlan>(plan));
            if (auto* f = std::get_if<Failure>(&report)) {
                result.failure = *f;
                result.failure->message = label + ": " + f->message;
                return result;
            }
            const WriteReport& r = std::get<WriteReport>(report);
            result.written[k] = true;
            done(label);
            if (!r.verified || r.readBack.empty() || !r.readBack.front().present) {
                verified = false;
                if (!r.readBack.empty() && r.readBack.front().present) {
                    const auto raw = static_cast<int>(r.readBack.front().reading.raw);
                    (offset ? result.held[k].offsetCenti : result.held[k].bKelvin) = raw;
                }
                continue;
            }
            (offset ? result.held[k].offsetCenti : result.held[k].bKelvin) =
                offset ? write.values[k].offsetCenti : write.values[k].bKelvin;
        }
        result.verified[k] = verified;
    }
    return result;
}

}  // namespace cli

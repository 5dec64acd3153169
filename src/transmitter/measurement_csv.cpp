#include "transmitter/measurement_csv.h"

#include <cstdio>
#include <cstdlib>

#include "transmitter/number_text.h"
#include "transmitter/reply_decoder.h"

namespace ktr {

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr char kErrorText[] = "错误";

void AppendChannels(std::string& line, const ChannelTexts& values) {
    for (const auto& value : values) {
        line += ',';
        if (value) line += CsvField(*value);
    }
}

}  // namespace

const char* MeasurementOutcomeText(MeasurementOutcome outcome) {
    switch (outcome) {
        case MeasurementOutcome::Good:
            return "正常";
        case MeasurementOutcome::NoReply:
            return "无应答";
        case MeasurementOutcome::CrcError:
            return "校验错误";
        case MeasurementOutcome::Exception:
            return "异常应答";
        case MeasurementOutcome::Mismatch:
            return "应答与请求不符";
    }
    return "";
}

std::string MeasurementCsvHeader() {
    std::string line = "time,station";
    for (int k = 1; k <= reg::kChannels; ++k) line += ",CH" + std::to_string(k) + " (°C)";
    for (int k = 1; k <= reg::kChannels; ++k) line += ",CH" + std::to_string(k) + " (Ω)";
    line += ",outcome";
    return line + kLineEnd;
}

std::string MeasurementCsvRow(const MeasurementRow& row) {
    std::string line = CsvField(row.time) + ',' + std::to_string(row.station);
    AppendChannels(line, row.temperatures);
    AppendChannels(line, row.resistances);
    line += ',';
    line += CsvField(MeasurementOutcomeText(row.outcome));
    return line + kLineEnd;
}

ChannelTexts DecodeChannelValues(const std::vector<std::string>& fields, int pendingCode, const Bytes& reply,
                                 bool tempHighTicked) {
    ChannelTexts values;
    const DecodedReply decoded = DecodeReply(pendingCode, reply, tempHighTicked);
    if (!decoded.row || decoded.row->fields != fields) return values;
    for (const Reading& r : decoded.readings) {
        const std::size_t k = static_cast<std::size_t>(r.channel - 1);
        const std::string text = NumberText(r);
        if (k < values.size() && !text.empty()) values[k] = text;
    }
    return values;
}

std::optional<std::string> MeasuredText(const std::string& fieldText) {
    if (fieldText == kErrorText || !ParseDecimalText(fieldText)) return std::nullopt;
    std::size_t begin = fieldText.find_first_not_of(' ');
    std::size_t end = fieldText.find_last_not_of(' ');
    return fieldText.substr(begin, end - begin + 1);
}

std::string IsoLocalTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                         int offsetSeconds) {
    const int offsetMinutes = std::abs(offsetSeconds) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", year, month, day, hour,
                  minute, second, millisecond, offsetSeconds < 0 ? '-' : '+', offsetMinutes / 60,
                  offsetMinutes % 60);
    return text;
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace ktr

/*
 * Formats measurement rows as CSV lines that end in CR LF. The header and each row must keep the
 * same column order: time, station, all temperatures, all resistances, outcome. ChannelReadingsOf
 * sorts a decoded reply into fixed channel slots, and MeasurementCell turns each slot into a cell,
 * empty where there is no usable value.
 */
#include "transmitter/measurement_csv.h"

#include <cstdio>
#include <cstdlib>

#include "modbus/tr_noop.h"

namespace ktr {

namespace {

constexpr char kLineEnd[] = "\r\n";

void AppendChannels(std::string& line, const ChannelReadings& readings) {
    // The comma goes before each cell, so an empty reading still takes up its column.
    for (const Reading& reading : readings) {
        line += ',';
        line += CsvField(MeasurementCell(reading));
    }
}

}  // namespace

const char* MeasurementOutcomeText(Outcome outcome) {
    switch (outcome) {
        case Outcome::Good:
            return KTR_TR_NOOP("MeasurementOutcome", "正常");
        // A cancelled request and a lost line are reported as no reply, so the log does not tell
        // the three apart.
        case Outcome::NoReply:
        case Outcome::Cancelled:
        case Outcome::LineLost:
            return KTR_TR_NOOP("MeasurementOutcome", "无应答");
        case Outcome::BadFrame:
            return KTR_TR_NOOP("MeasurementOutcome", "校验错误");
        case Outcome::Exception:
            return KTR_TR_NOOP("MeasurementOutcome", "异常应答");
        case Outcome::Mismatch:
        case Outcome::NotKept:
            return KTR_TR_NOOP("MeasurementOutcome", "应答与请求不符");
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
    const MeasurementRow empty;
    // A disconnected row takes its cells from a default row and its outcome text from
    // kDisconnectedText, whatever readings or outcome it still carries.
    AppendChannels(line, row.disconnected ? empty.temperatures : row.temperatures);
    AppendChannels(line, row.disconnected ? empty.resistances : row.resistances);
    line += ',';
    line += CsvField(row.disconnected ? kDisconnectedText : MeasurementOutcomeText(row.outcome));
    return line + kLineEnd;
}

ChannelReadings ChannelReadingsOf(const DecodedReply& decoded) {
    ChannelReadings readings;
    // Numbers the slots first, so that channels without a reading still know which channel they
    // are.
    for (std::size_t k = 0; k < readings.size(); ++k) readings[k].channel = static_cast<int>(k) + 1;
    // Replies for a single channel or without a row are not spread over the slots; the numbered
    // defaults are returned.
    if (!decoded.row || decoded.row->ChannelCount() != reg::kChannels) return readings;
    for (const Reading& r : decoded.readings) {
        // Channel 0 wraps to a huge unsigned index, so the one bounds check below rejects numbers
        // that are too low as well as too high.
        const std::size_t k = static_cast<std::size_t>(r.channel - 1);
        if (k < readings.size()) readings[k] = r;
    }
    return readings;
}

std::string MeasurementCell(const Reading& reading) {
    switch (reading.state) {
        case ValueState::Good:
            return NumberText(reading);
        case ValueState::OverRange:
            return kOverRangeText;
        default:
            return "";
    }
}

std::string IsoLocalTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                         int offsetSeconds) {
    // The sign is written separately, as it would be lost where the hours are 0: -1800 s is 30
    // minutes, "-00:30", and -12600 s is 210 minutes, "-03:30". Odd seconds are dropped.
    const int offsetMinutes = std::abs(offsetSeconds) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", year, month, day, hour,
                  minute, second, millisecond, offsetSeconds < 0 ? '-' : '+', offsetMinutes / 60,
                  offsetMinutes % 60);
    return text;
}

}  // namespace ktr

// One row of a continuous-measurement log as CSV (RFC 4180, UTF-8, CR LF line ends): the window's
// log file and the command line's watch share these columns, so one script reads both.
//
// Columns: time, station, CH1..CH8 in °C, CH1..CH8 in Ω, outcome. A value column holds the decimal
// text the window's field shows for that channel ("25.03", "10000"); it is empty where the channel
// reported its error marker ("错误") or where the block was not read or got no fitting reply.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "modbus/frame_codec.h"
#include "transmitter/register_map.h"

namespace ktr {

// How one cycle's exchanges ended; a cycle of several exchanges takes its first failure.
enum class MeasurementOutcome { Good, NoReply, CrcError, Exception, Mismatch };

// "正常", "无应答", "校验错误", "异常应答", "应答与请求不符".
const char* MeasurementOutcomeText(MeasurementOutcome outcome);

// One decimal text per channel, CH1 first; nullopt for an empty column.
using ChannelTexts = std::array<std::optional<std::string>, reg::kChannels>;

struct MeasurementRow {
    std::string time;  // ISO 8601 local time with milliseconds and offset, see IsoLocalTime
    int station = 0;   // the station address the requests went to
    ChannelTexts temperatures;
    ChannelTexts resistances;
    MeasurementOutcome outcome = MeasurementOutcome::Good;
};

// The header row, CR LF included.
std::string MeasurementCsvHeader();
// One data row, CR LF included.
std::string MeasurementCsvRow(const MeasurementRow& row);

// The values a reply carries for the given fields (a read-all command's fields, "CH1".."CH8" or
// "RES0".."RES7"), decoded under pendingCode exactly as the window fills those fields. A field the
// reply does not fill, or fills with "错误", gives nullopt; so does every field of a rejected reply.
// The reply is assumed to fit its request: the caller has checked station, function and length.
ChannelTexts DecodeChannelValues(const std::vector<std::string>& fields, int pendingCode, const Bytes& reply,
                                 bool tempHighTicked);

// The number a field's text stands for: the text itself when it is a decimal number, nullopt for
// "错误", a blank field or anything else.
std::optional<std::string> MeasuredText(const std::string& fieldText);

// "2026-12-31T09:18:27.123+08:00": local date and time, milliseconds, and the offset from UTC.
std::string IsoLocalTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                         int offsetSeconds);

// One RFC 4180 field: quoted when it holds a comma, a double quote, CR or LF; quotes doubled.
std::string CsvField(const std::string& text);

}  // namespace ktr

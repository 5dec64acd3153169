// One row of a continuous-measurement log as CSV (RFC 4180, UTF-8, CR LF line ends): the window's
// log file and the command line's watch share these columns, so one script reads both.
//
// Columns: time, station, CH1..CH8 in °C, CH1..CH8 in Ω, outcome. A value column holds the decimal
// text of a good reading at its register's scale ("25.03", "10000"), kOverRangeText for a resistance
// at the top of its register's range, and is empty where the channel reported its error marker
// ("错误") or where the block was not read or got no fitting reply.
#pragma once

#include <array>
#include <string>

#include "modbus/exchange_core.h"
#include "transmitter/csv_cell.h"
#include "transmitter/register_map.h"
#include "transmitter/reply_decoder.h"

namespace ktr {

// The outcome column: how one cycle's exchanges ended (a cycle of several exchanges takes its first
// failure). "正常", "无应答", "校验错误", "异常应答", "应答与请求不符"; an exchange that never finished
// (cancelled, line lost) got no reply, and a write not kept is a reply that does not fit.
const char* MeasurementOutcomeText(Outcome outcome);

// One reading per channel, CH1 first; a channel not read is Missing.
using ChannelReadings = std::array<Reading, reg::kChannels>;

// The cell of an over-range resistance: the thermistor is open or colder than the register can show.
inline constexpr const char* kOverRangeText = "OL";

// The outcome of the row that marks a gap: the port was lost at its time, and no cycle ran until the
// next row.
inline constexpr const char* kDisconnectedText = "断开";

struct MeasurementRow {
    std::string time;  // ISO 8601 local time with milliseconds and offset, see IsoLocalTime
    int station = 0;   // the station address the requests went to
    ChannelReadings temperatures;
    ChannelReadings resistances;
    Outcome outcome = Outcome::Good;
    bool disconnected = false;  // the gap row: outcome kDisconnectedText, the values empty
};

// The header row, CR LF included.
std::string MeasurementCsvHeader();
// One data row, CR LF included.
std::string MeasurementCsvRow(const MeasurementRow& row);

// The readings of a read of all eight channels, each at its channel's place; all Missing for a
// reply that carries none (rejected, an exception, or of another read).
ChannelReadings ChannelReadingsOf(const DecodedReply& decoded);

// The cell of one reading: its number text, kOverRangeText, or empty.
std::string MeasurementCell(const Reading& reading);

// "2026-12-31T09:18:27.123+08:00": local date and time, milliseconds, and the offset from UTC.
std::string IsoLocalTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                         int offsetSeconds);

}  // namespace ktr

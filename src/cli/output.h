// What the commands print: human-readable tables by default, JSON for scripts.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <string>
#include <vector>

#include "cli/session.h"
#include "transmitter/device_access.h"
#include "transmitter/measurement_csv.h"

namespace cli {

// JSON key of a quantity: "temperatures", "resistances", "offsets", "b_values", "module_temperature",
// "id", "address", "baud", "parity", "stop".
std::string KeyOf(ktr::Quantity q);
// "temperature", "offset", "B value", "module temperature", "baud", ...
std::string NameOf(ktr::Quantity q);
// The JSON outputs' one vocabulary, each output described by its schema in docs/json/. Every document
// carries "format" ("ktr5160-cli.read": the command's words joined by '-') and "version". A value is a
// number (a list value its word, "even"), or null when it is not good, with its state word beside it:
// a channel as {"channel": 1, "value": 25.03, "state": "good"}, a single value as "baud": 9600 with
// "baud_state" beside it when not good.
inline constexpr int kJsonVersion = 1;
// The format every document of this run carries, from the command's words ("cal point").
void SetJsonFormat(const std::string& commandWords);
// "good", "error" (the error marker), "over_range", "not_supported", "missing", "not_in_list".
const char* StateWord(ktr::ValueState state);
// The English key word of an outcome: "good", "no_reply", "bad_frame", "exception", "mismatch"; a
// watch's gap row is "disconnected".
const char* OutcomeWord(ktr::Outcome outcome);
// A value as JSON: its number, its word for list values such as "even"; null unless it is good.
QJsonValue JsonOf(const ktr::Value& v);
// One channel's value: {"channel", "value", "state"}.
QJsonObject ChannelJson(int channel, const ktr::Reading& reading);
QJsonArray ChannelsJson(const std::vector<ktr::Value>& values);
// Per-channel values as an array of ChannelJson under key; a single value under key, and its state
// word under key + "_state" when it is not good.
void InsertValues(QJsonObject& o, const std::string& key, const std::vector<ktr::Value>& values,
                  bool perChannel);
// A unit's hardware ID as the records hold it (decimal text), as the number a read gives; a text that
// is no number stays a text.
QJsonValue IdJson(const std::string& hardwareId);
// One cycle of a watch: time, station, temperatures and resistances by channel, outcome word.
QJsonObject MeasurementRowJson(const ktr::MeasurementRow& row);

// "25.03 °C", "错误", "9600".
std::string TextOf(const ktr::Value& v, const std::string& unit);

struct ReadBlock {
    ktr::Quantity quantity;
    std::vector<ktr::Value> values;
    std::string heading;  // "temperature °C"
};
// Rows under a heading, each column as wide as its widest cell (a CJK character two columns).
std::string Columns(const std::vector<std::vector<std::string>>& rows);
// Per-channel blocks as one table (a row per channel), then single values one per line.
std::string Table(const std::vector<ReadBlock>& blocks);

// The English name of a Modbus exception code ("illegal data value"); "" for a code without one.
std::string ExceptionNameOf(int code);

// The document with its format and version, indented, on standard output.
void PrintJson(const QJsonObject& object);
// The document with its format and version as one line of JSON lines output, newline included.
std::string JsonLine(const QJsonObject& object);
// {"kind", "message", "exit"}: the value of "error" in every failure's JSON.
QJsonObject ErrorJson(const Failure& failure);
// The failure on standard error, and with --json as {"error": ...} on standard output too.
int Report(const Failure& failure, bool json);
// The same for output made of JSON lines (watch): the error object as one line.
int ReportLine(const Failure& failure, bool json);

}  // namespace cli

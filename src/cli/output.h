// What the commands print: human-readable tables by default, JSON for scripts.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <string>
#include <vector>

#include "cli/session.h"
#include "transmitter/device_access.h"

namespace cli {

// JSON key of a quantity: "temperatures", "resistances", "offsets", "b_values", "module_temperature",
// "id", "address", "baud", "parity", "stop".
std::string KeyOf(ktr::Quantity q);
// "temperature", "offset", "B value", "module temperature", "baud", ...
std::string NameOf(ktr::Quantity q);
// A value as JSON: its number, its text for list values such as "even", null for "错误" or missing.
QJsonValue JsonOf(const ktr::Value& v);
// Per-channel values as {"CH1": ..}, a single value as itself.
QJsonValue JsonOf(const std::vector<ktr::Value>& values, bool perChannel);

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

void PrintJson(const QJsonObject& object);
// {"kind", "message", "exit"}: the value of "error" in every failure's JSON.
QJsonObject ErrorJson(const Failure& failure);
// The failure on standard error, and with --json as {"error": ...} on standard output too.
int Report(const Failure& failure, bool json);
// The same for output made of JSON lines (watch): the error object as one line.
int ReportLine(const Failure& failure, bool json);

}  // namespace cli

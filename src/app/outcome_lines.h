// The monitor's texts for the request channel: frames as hex, how a request is named, and the one
// line that tells how an exchange ended. Every outcome's words are in one table here.
#pragma once

#include <QString>
#include <cstddef>

#include "modbus/exchange_core.h"
#include "modbus/frame_codec.h"
#include "request_queue.h"

// The words of an outcome ("无应答", "校验错误", …), as the monitor's outcome line begins with them.
QString OutcomeWord(ktr::Outcome outcome);
// "01 03 00 28 00 01 04 02".
QString HexText(const ktr::Bytes& bytes);
// At most ktr::kMaxQuotedBytes of the bytes, then " …(共N字节)" when `total` (every byte that came,
// the quoted ones included) is more than were quoted.
QString HexAtMost(const ktr::Bytes& bytes, std::size_t total);
// "实时温度(℃) 读取CH1 01 03 00 28 00 01 04 02": the panel, the button and the frame.
QString RequestTitle(const Request& request);
// What about a good frame does not fit its request: "站地址02，请求的是01", "写入应答未回显请求", ...
QString MismatchReason(const ktr::Verdict& verdict);
// The outcome line of an exchange; empty for a read that went well (its fields show it).
QString OutcomeLine(const Request& request, const ExchangeEnd& end);
// Bytes that no request awaits (a late reply, noise, what came after an answering frame).
QString StrayLine(const ktr::Bytes& bytes, std::size_t total);

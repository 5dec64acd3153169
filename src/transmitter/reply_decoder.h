// Replies turned into typed readings by the pending code: what each register holds, as a number in
// its unit with a state. The window, the log, the chart and the command line each make their own
// texts from these.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "modbus/frame_codec.h"
#include "transmitter/quantity.h"
#include "transmitter/read_commands.h"

namespace ktr {

enum class ValueState {
    Good,          // value is the reading
    ErrorMarker,   // a temperature register held the error marker: the channel has no valid reading
    NotSupported,  // a list code that names no setting the device runs at (baud rate code 0, "不支持")
    Missing,       // the reply did not hold this value's bytes
    OverRange,     // a resistance at the top of its register's range: the true value is that or more
    NotInList,     // a list code beyond its list
};

struct Reading {
    Quantity quantity = Quantity::HardwareId;
    int channel = 0;       // 1..8, 0 for a single value
    std::int64_t raw = 0;  // the register value as read: signed for temperatures and offsets, unsigned
                           // otherwise (a B value above 32767 stays so); a list's code
    double value = std::numeric_limits<double>::quiet_NaN();  // in its unit: °C, Ω, K, bit/s, stop bits,
                                                              // a parity's code; NaN unless Good or OverRange
    ValueState state = ValueState::Missing;
    int decimals = 0;  // decimal places of the register's scale (1 for 0.1 °C, 2 for 0.01 °C)

    bool Good() const { return state == ValueState::Good; }
};

struct DecodedReply {
    bool accepted = false;             // at least 3 bytes with a good CRC: the reply is logged as "接收: "
    const ReadCommand* row = nullptr;  // the read the pending code belongs to; nullptr for an exception
                                       // reply and for a code no read sets (0 after a write)
    ReplyKind kind = ReplyKind::Unsigned16;  // how the row's reply was decoded under that code
    std::vector<Reading> readings;           // one per value of the row, in register order
};

// pendingCode -1 yields nothing (not accepted). tempHighTicked is "0.01度" at decoding time: it sets
// the scale of temperatures, whichever register was read.
DecodedReply DecodeReply(int pendingCode, const Bytes& reply, bool tempHighTicked);

// The reading's value as exact decimal text at its register's scale: "25.3", "-0.05", "10000",
// "9600", "1.5"; "" for a reading that holds no number (error marker, missing, not supported).
std::string NumberText(const Reading& reading);

// Shortest exact decimal text of raw / divisor (divisor 10 or 100): 253/10 -> "25.3", -5/100 -> "-0.05".
std::string ScaledText(int raw, int divisor);

}  // namespace ktr

// The transmitter's values by name, for callers other than the window (the command line): which row
// of the read and write tables serves each, the request it sends to a given station, and the values
// a reply carries, decoded by the reply decoder.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "modbus/frame_codec.h"
#include "transmitter/field_error.h"
#include "transmitter/quantity.h"
#include "transmitter/read_commands.h"
#include "transmitter/reply_decoder.h"
#include "transmitter/write_commands.h"

namespace ktr {

struct ReadPlan {
    Quantity quantity = Quantity::Temperatures;
    const ReadCommand* row = nullptr;
    bool ticked = false;  // the row's check box: fine temperatures or wide resistances
    int code = 0;         // pending code the reply is decoded under
    std::string text;     // request text without CRC
};

// channel 0 reads all eight of a per-channel quantity, 1..8 one channel. station 0..255 opens the
// request (the window's two read-all rows that always go to 00 are sent to `station` too).
// nullopt for a channel outside 0..8, or a channel given for a single-value quantity.
std::optional<ReadPlan> PlanRead(Quantity quantity, int channel, bool fine, bool wide, int station);

// A reading as the command line prints it, made from the decoded reading.
struct Value {
    std::string label;  // "CH1" .. "CH8", or the quantity's own name ("module", "id", ...)
    Reading reading;
    bool present = false;          // the reply held this value's bytes (and, for a list, a code it has)
    bool errorMarker = false;      // the register held the error marker: text is "错误"
    std::string text;              // as the window shows it: "25.3", "错误", "10000", "9600", "even"
    std::optional<double> number;  // the value in its unit; nullopt for "错误", "不支持" and missing
};

// The values of a reply with a good CRC, decoded under the plan's code; labels in register order.
std::vector<Value> ValuesOf(const ReadPlan& plan, const Bytes& reply);

enum class WriteTarget { Offset, Offsets, BValue, BValues, StationAddress, BaudRate, Parity, StopBits };

struct WritePlan {
    const WriteCommand* row = nullptr;
    std::string text;   // request text without CRC
    ReadPlan readBack;  // the read that shows what the write left in the device
};

// values: one decimal text per written register (one, or eight for Offsets and BValues), a B value
// as its signed 16-bit word, whose range the caller has checked; for the list targets the list code
// as decimal text. readBackStation opens the read-back request (after a
// new station address the device answers there). A value the encoding cannot hold gives the
// FieldError the window would show.
std::variant<WritePlan, FieldError> PlanWrite(WriteTarget target, int channel,
                                              const std::vector<std::string>& values, int station,
                                              int readBackStation);

// The reply a read would get if the device held exactly what a write sends: lets the written values
// be decoded in the read's units and compared with the read-back.
Bytes ReplyHolding(const WritePlan& plan);

}  // namespace ktr

/*
 * Plans reads and writes of the device's values and turns replies into labelled values. PlanRead
 * picks a table row and composes the request; ValuesOf needs that same plan to decode the reply.
 * PlanWrite composes a write together with the plan of the read that follows it. ReplyHolding
 * turns the write's text into the reply such a read would get, so expected and actual values can
 * go through the same ValuesOf call. The plans point to table rows rather than holding copies of
 * them.
 */
#include "transmitter/device_access.h"

#include "modbus/function_codes.h"
#include "transmitter/device_lists.h"
#include "transmitter/number_text.h"
#include "transmitter/register_map.h"
#include "transmitter/station_address.h"

namespace ktr {

namespace {

constexpr int kChannels = reg::kChannels;

std::string SingleLabel(Quantity q) {
    switch (q) {
        case Quantity::ModuleTemperature:
            return "module";
        case Quantity::HardwareId:
            return "id";
        case Quantity::StationAddress:
            return "address";
        case Quantity::BaudRate:
            return "baud";
        case Quantity::Parity:
            return "parity";
        case Quantity::StopBits:
            return "stop";
        default:
            return {};
    }
}

// The command line's view of a reading: "错误" for the error marker, "不支持" for baud rate code 0,
// the parity's name, otherwise the number at its register's scale.
Value ValueOf(Quantity q, const Reading& r) {
    // The label and the decoded reading are filled in for every state, so a caller can still tell
    // Missing from NotInList, although both leave present false and the text empty.
    Value v;
    v.label = PerChannel(q) ? "CH" + std::to_string(r.channel) : SingleLabel(q);
    v.reading = r;
    switch (r.state) {
        case ValueState::Missing:
        case ValueState::NotInList:
            return v;
        case ValueState::ErrorMarker:
            v.present = true;
            v.errorMarker = true;
            v.text = "错误";
            return v;
        case ValueState::NotSupported:
            v.present = true;
            v.text = "不支持";
            return v;
        case ValueState::Good:
        case ValueState::OverRange:
            break;
    }
    v.present = true;
    // Parity is shown by name, so its number stays unset; a code without a name shows as "?".
    if (q == Quantity::Parity) {
        v.text = ParityNameOfCode(static_cast<int>(r.raw)).value_or("?");
        return v;
    }
    v.text = NumberText(r);
    v.number = r.value;
    return v;
}

}  // namespace

// Checks the channel and station, finds the row, lets ComposeRead build the request, and keeps its
// code and text. A missing row or a composition error gives nullopt as well, so a returned plan
// always has a row.
std::optional<ReadPlan> PlanRead(Quantity quantity, int channel, bool fine, bool wide, int station) {
    if (channel < 0 || channel > kChannels || (!PerChannel(quantity) && channel != 0)) return std::nullopt;
    if (station < 0 || station > 255) return std::nullopt;
    ReadPlan plan;
    plan.quantity = quantity;
    plan.row = FindReadRow(quantity, channel);
    if (!plan.row) return std::nullopt;
    const std::string stationText = std::to_string(station);
    const auto composed = ComposeRead(*plan.row, fine, wide, stationText);
    const auto* request = std::get_if<ReadRequest>(&composed);
    if (!request) return std::nullopt;
    plan.code = request->code;
    // A flag counts only on a row that has the matching check box, so asking for fine values on a
    // row without one leaves ticked false.
    plan.ticked =
        (plan.row->box == CheckBox::TempHigh && fine) || (plan.row->box == CheckBox::HighRes && wide);
    plan.text = request->text;
    if (plan.row->wholeText) {
        // The row's own station token is 00; this caller names its station.
        const auto token = StationAddressToken(stationText);
        // Swaps the first two characters, the row's station token, for the caller's and keeps the
        // rest: for station 1, "00 ..." becomes "01 ...". std::get throws if the token is an error
        // instead of a string; the range check at the top limits what gets here to 0..255.
        plan.text = std::get<std::string>(token) + plan.text.substr(2);
    }
    return plan;
}

// Gives one value per channel of the plan's row, whatever the reply holds, so callers can rely on
// the count and the order. plan.row must not be null.
std::vector<Value> ValuesOf(const ReadPlan& plan, const Bytes& reply) {
    // ticked can also stand for wide resistances, so only a temperature plan may pass it on as
    // fine.
    const bool fine = plan.quantity == Quantity::Temperatures && plan.ticked;
    DecodedReply decoded = DecodeReply(plan.code, reply, fine);
    // Readings decoded for another row would carry the wrong labels; dropping them makes every
    // value missing.
    if (decoded.row != plan.row) decoded.readings.clear();
    std::vector<Value> values;
    for (int k = 0; k < plan.row->ChannelCount(); ++k) {
        Reading r;
        if (static_cast<std::size_t>(k) < decoded.readings.size()) {
            r = decoded.readings[static_cast<std::size_t>(k)];
        } else {
            // An exception reply or a reply that did not decode: every value is missing.
            r.quantity = plan.quantity;
            // A row for a single channel keeps its own channel number, so a missing CH5 is still
            // labelled CH5 and not CH1.
            r.channel = plan.row->ChannelCount() > 1 ? k + 1 : plan.row->channel;
        }
        values.push_back(ValueOf(plan.quantity, r));
    }
    return values;
}

// Maps the target to a quantity, a write kind and a read-back channel, then finds the row, plans
// the read-back, checks the number of values and composes the request. Errors without a field
// concern the request itself; the others name the value at fault.
std::variant<WritePlan, FieldError> PlanWrite(WriteTarget target, int channel,
                                              const std::vector<std::string>& values, int station,
                                              int readBackStation) {
    // These defaults are the complete setting for WriteTarget::Offset, which is why its case only
    // breaks.
    Quantity quantity = Quantity::Offsets;
    WriteKind kind = WriteKind::Offset;
    int readChannel = channel;
    switch (target) {
        case WriteTarget::Offset:
            break;
        case WriteTarget::Offsets:
            kind = WriteKind::OffsetAll;
            readChannel = 0;
            break;
        case WriteTarget::BValue:
            quantity = Quantity::BValues;
            kind = WriteKind::BValue;
            break;
        case WriteTarget::BValues:
            quantity = Quantity::BValues;
            kind = WriteKind::BValueAll;
            readChannel = 0;
            break;
        case WriteTarget::StationAddress:
            quantity = Quantity::StationAddress;
            kind = WriteKind::StationAddress;
            readChannel = 0;
            break;
        case WriteTarget::BaudRate:
            quantity = Quantity::BaudRate;
            kind = WriteKind::ListCode;
            readChannel = 0;
            break;
        case WriteTarget::Parity:
            quantity = Quantity::Parity;
            kind = WriteKind::ListCode;
            readChannel = 0;
            break;
        case WriteTarget::StopBits:
            quantity = Quantity::StopBits;
            kind = WriteKind::ListCode;
            readChannel = 0;
            break;
    }
    // Only single-channel writes use the channel argument; for the other targets it is ignored and
    // the row is looked up under channel 0.
    const bool single = kind == WriteKind::Offset || kind == WriteKind::BValue;
    if (single && (channel < 1 || channel > kChannels))
        return FieldError{std::nullopt, "channel out of range"};
    WritePlan plan;
    plan.row = FindWriteRow(kind, quantity, single ? channel : 0);
    const auto readBack = PlanRead(quantity, readChannel, false, false, readBackStation);
    if (!plan.row || !readBack) return FieldError{std::nullopt, "no such write"};
    plan.readBack = *readBack;
    const std::size_t count = single || !PerChannel(quantity) ? 1 : kChannels;
    // Past this check values is never empty, which values.front() below relies on.
    if (values.size() != count) return FieldError{std::nullopt, std::to_string(count) + " value(s) expected"};

    // The row reads its values channel by channel, as the window reads its fields.
    const std::vector<FieldRef> fields = plan.row->Fields();
    FieldReader reader;
    reader.registerWords = true;
    // Finds a value by the position of its field in the row, so values must be in the row's order.
    // Both callbacks refer to locals of this function and must not outlive the call.
    reader.text = [&](const FieldRef& field) {
        for (std::size_t i = 0; i < fields.size() && i < values.size(); ++i)
            if (fields[i] == field) return values[i];
        return std::string();
    };
    reader.selection = [&](const FieldRef&) {
        const auto number = ParseDecimalText(values.front());
        // Text that is no whole number from 0 up, such as "1.5" or "-1", is passed on as 1048576,
        // far beyond the list codes, instead of being rounded to a valid code.
        if (!number || *number != static_cast<int>(*number) || *number < 0) return 1 << 20;
        return static_cast<int>(*number);
    };
    const WriteOutcome outcome = ComposeWrite(*plan.row, reader, std::to_string(station));
    if (outcome.action != WriteOutcome::Action::Send) {
        if (outcome.action == WriteOutcome::Action::Refuse) return outcome.error;
        return FieldError{fields.front(), "no value"};
    }
    plan.text = outcome.text;
    return plan;
}

Bytes ReplyHolding(const WritePlan& plan) {
    // Text that does not parse leaves the request empty; the reply then opens with kAnyStation and
    // carries no words.
    const Bytes request = GetByteArrForHexString(plan.text, " ").value_or(Bytes{});
    Bytes reply{request.empty() ? kAnyStation : request[0], kReadHoldingRegisters};
    Bytes words;
    // In a write of several registers the data follows station, function, start address, register
    // count and byte count, so it begins at byte 7 and runs to the end, as the text has no CRC. A
    // single write has its one word in bytes 4 and 5.
    if (request.size() >= 7 && request[1] == kWriteMultipleRegisters)
        words.assign(request.begin() + 7, request.end());
    else if (request.size() >= 6)
        words.assign(request.begin() + 4, request.begin() + 6);
    // The byte count of a read reply: 2 for one register, 16 for eight.
    reply.push_back(static_cast<std::uint8_t>(words.size()));
    reply.insert(reply.end(), words.begin(), words.end());
    return CloseFrame(reply);
}

}  // namespace ktr

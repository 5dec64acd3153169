#include "transmitter/device_access.h"

#include "modbus/function_codes.h"
#include "transmitter/device_lists.h"
#include "transmitter/number_text.h"
#include "transmitter/register_map.h"
#include "transmitter/reply_decoder.h"
#include "transmitter/station_address.h"

namespace ktr {

namespace {

constexpr int kChannels = reg::kChannels;

// The window's field names, which the read and write rows and the decoder speak in.
std::string ChannelField(Quantity q, int k) {
    switch (q) {
        case Quantity::Temperatures:
            return "CH" + std::to_string(k);
        case Quantity::Resistances:
            return "RES" + std::to_string(k - 1);
        case Quantity::Offsets:
            return "just" + std::to_string(k);
        case Quantity::BValues:
            return "Array_type_CH" + std::to_string(k);
        default:
            return {};
    }
}

std::string SingleField(Quantity q) {
    switch (q) {
        case Quantity::ModuleTemperature:
            return "NtcTemp";
        case Quantity::HardwareId:
            return "random_ID";
        case Quantity::StationAddress:
            return "fhGPRSaddr";
        case Quantity::BaudRate:
            return "bt";
        case Quantity::Parity:
            return "usart_PS";
        case Quantity::StopBits:
            return "usart_stop";
        default:
            return {};
    }
}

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

std::vector<std::string> FieldsOf(Quantity q, int channel) {
    if (!PerChannel(q)) return {SingleField(q)};
    if (channel != 0) return {ChannelField(q, channel)};
    std::vector<std::string> fields;
    for (int k = 1; k <= kChannels; ++k) fields.push_back(ChannelField(q, k));
    return fields;
}

std::string LabelOfField(Quantity q, const std::string& field) {
    if (!PerChannel(q)) return SingleLabel(q);
    for (int k = 1; k <= kChannels; ++k)
        if (ChannelField(q, k) == field) return "CH" + std::to_string(k);
    return field;
}

const ReadCommand* ReadRowFor(const std::vector<std::string>& fields) {
    for (const auto& row : ReadCommands())
        if (row.fields == fields) return &row;
    return nullptr;
}

const WriteCommand* WriteRowFor(WriteKind kind, const std::vector<std::string>& fields) {
    for (const auto& row : WriteCommands())
        if (row.kind == kind && row.fields == fields) return &row;
    return nullptr;
}

// The list value a decoded selection stands for.
void ListValue(Quantity q, int code, Value& v) {
    v.present = true;
    if (q == Quantity::BaudRate) {
        const auto baud = BaudOfCode(code);
        v.text = baud ? std::to_string(*baud) : "不支持";
        if (baud) v.number = *baud;
    } else if (q == Quantity::Parity) {
        v.text = ParityNameOfCode(code).value_or("?");
    } else {
        const auto stop = StopTextOfCode(code);
        v.text = stop.value_or("?");
        if (stop) v.number = ParseDecimalText(*stop);
    }
}

}  // namespace

std::string UnitOf(Quantity quantity) {
    switch (quantity) {
        case Quantity::Temperatures:
        case Quantity::Offsets:
        case Quantity::ModuleTemperature:
            return "°C";
        case Quantity::Resistances:
            return "Ω";
        case Quantity::BValues:
            return "K";
        default:
            return "";
    }
}

bool PerChannel(Quantity quantity) {
    return quantity == Quantity::Temperatures || quantity == Quantity::Resistances ||
           quantity == Quantity::Offsets || quantity == Quantity::BValues;
}

std::optional<ReadPlan> PlanRead(Quantity quantity, int channel, bool fine, bool wide, int station) {
    if (channel < 0 || channel > kChannels || (!PerChannel(quantity) && channel != 0)) return std::nullopt;
    if (station < 0 || station > 255) return std::nullopt;
    ReadPlan plan;
    plan.quantity = quantity;
    plan.row = ReadRowFor(FieldsOf(quantity, channel));
    if (!plan.row) return std::nullopt;
    const std::string stationText = std::to_string(station);
    const auto composed = ComposeRead(*plan.row, fine, wide, stationText);
    const auto* request = std::get_if<ReadRequest>(&composed);
    if (!request) return std::nullopt;
    plan.code = request->code;
    plan.ticked =
        (plan.row->box == CheckBox::TempHigh && fine) || (plan.row->box == CheckBox::HighRes && wide);
    plan.text = request->text;
    if (plan.row->wholeText) {
        // The row's own station token is 00; this caller names its station.
        const auto token = StationAddressToken(stationText);
        plan.text = std::get<std::string>(token) + plan.text.substr(2);
    }
    return plan;
}

std::vector<Value> ValuesOf(const ReadPlan& plan, const Bytes& reply) {
    std::vector<Value> values;
    for (const auto& field : plan.row->fields) {
        Value v;
        v.label = LabelOfField(plan.quantity, field);
        values.push_back(v);
    }
    const bool fine = plan.quantity == Quantity::Temperatures && plan.ticked;
    const DecodeResult decoded = DecodeReplyFrame(plan.code, reply, fine);
    for (const FieldUpdate& u : decoded.updates) {
        for (std::size_t i = 0; i < plan.row->fields.size(); ++i) {
            if (plan.row->fields[i] != u.field) continue;
            Value& v = values[i];
            if (u.kind == FieldUpdate::Kind::Selection) {
                ListValue(plan.quantity, u.selection, v);
            } else if (u.kind == FieldUpdate::Kind::Text) {
                v.present = true;
                v.text = u.text;
                v.number = ParseDecimalText(u.text);
                v.errorMarker = !v.number;
            }
        }
    }
    return values;
}

std::variant<WritePlan, FieldError> PlanWrite(WriteTarget target, int channel,
                                              const std::vector<std::string>& values, int station,
                                              int readBackStation) {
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
    const bool single = kind == WriteKind::Offset || kind == WriteKind::BValue;
    if (single && (channel < 1 || channel > kChannels)) return FieldError{"channel", "channel out of range"};
    const std::vector<std::string> fields = FieldsOf(quantity, single ? channel : 0);
    if (values.size() != fields.size())
        return FieldError{"values", std::to_string(fields.size()) + " value(s) expected"};

    WritePlan plan;
    plan.row = WriteRowFor(kind, fields);
    const auto readBack = PlanRead(quantity, readChannel, false, false, readBackStation);
    if (!plan.row || !readBack) return FieldError{"target", "no such write"};
    plan.readBack = *readBack;

    FieldReader reader;
    reader.text = [&](const std::string& field) {
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i] == field) return values[i];
        return std::string();
    };
    reader.selection = [&](const std::string&) {
        const auto number = ParseDecimalText(values.front());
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
    const Bytes request = GetByteArrForHexString(plan.text, " ").value_or(Bytes{});
    Bytes reply{request.empty() ? kAnyStation : request[0], kReadHoldingRegisters};
    Bytes words;
    if (request.size() >= 7 && request[1] == kWriteMultipleRegisters)
        words.assign(request.begin() + 7, request.end());
    else if (request.size() >= 6)
        words.assign(request.begin() + 4, request.begin() + 6);
    reply.push_back(static_cast<std::uint8_t>(words.size()));
    reply.insert(reply.end(), words.begin(), words.end());
    return CloseFrame(reply);
}

}  // namespace ktr

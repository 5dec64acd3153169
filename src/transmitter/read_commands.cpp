#include "transmitter/read_commands.h"

#include <utility>

#include "modbus/function_codes.h"
#include "transmitter/field_messages.h"
#include "transmitter/register_map.h"
#include "transmitter/station_address.h"

namespace ktr {

namespace {

std::vector<std::string> Channels(const std::string& prefix, int first) {
    std::vector<std::string> names;
    for (int k = 0; k < reg::kChannels; ++k) names.push_back(prefix + std::to_string(first + k));
    return names;
}

// One row per read button; the templates are the request texts after the station token, in the
// letter case the panels were written with, and each row names the register it reads (k is 0 for CH1).
std::vector<ReadCommand> BuildReadCommands() {
    const auto T = ClearTo::Space;
    const auto E = ClearTo::Empty;
    using R = ReplyKind;
    // The registers a row reads and how its reply is decoded, box not ticked and ticked.
    auto Reads = [](ReadCommand row, int first, int firstTicked, ReplyKind kind, ReplyKind kindTicked) {
        row.reg = static_cast<std::uint16_t>(first);
        row.regTicked = static_cast<std::uint16_t>(firstTicked);
        row.kind = kind;
        row.kindTicked = kindTicked;
        return row;
    };
    // What a row's reply carries: a channel 1..8 of a per-channel quantity, all eight (0), or the
    // single value (0).
    auto Of = [](ReadCommand row, Quantity quantity, int channel) {
        row.quantity = quantity;
        row.channel = channel;
        return row;
    };
    // A row that no check box changes.
    auto Plain = [&](std::string control, std::vector<std::string> fields, ClearTo clearTo, int code,
                     std::string tmpl, int first, ReplyKind kind, Quantity quantity, int channel = 0,
                     bool wholeText = false) {
        return Of(Reads({std::move(control), std::move(fields), clearTo, CheckBox::None, code, code, tmpl,
                         tmpl, wholeText},
                        first, first, kind, kind),
                  quantity, channel);
    };
    // 实时温度(℃): "0.01度" picks the fine-resolution block, the code stays.
    auto Temp = [&](std::string control, std::vector<std::string> fields, int code, std::string tmpl,
                    std::string tmplTicked, int k) {
        const bool all = fields.size() > 1;
        const ReplyKind kind = all ? R::TemperatureBanded : R::Temperature;
        return Of(Reads({std::move(control), std::move(fields), T, CheckBox::TempHigh, code, code,
                         std::move(tmpl), std::move(tmplTicked)},
                        reg::kTemperature + k, reg::kFineTemperature + k, kind, kind),
                  Quantity::Temperatures, all ? 0 : k + 1);
    };
    // NTC阻值(Ω): "高阻值" picks the 32-bit block and, with it, the code.
    auto Res = [&](std::string control, std::vector<std::string> fields, int code, std::string tmpl,
                   int codeTicked, std::string tmplTicked, int k) {
        const bool all = fields.size() > 1;
        return Of(Reads({std::move(control), std::move(fields), E, CheckBox::HighRes, code, codeTicked,
                         std::move(tmpl), std::move(tmplTicked)},
                        reg::kResistance + k, reg::kHighResistance + k * reg::kRegistersPerHighResistance,
                        R::Unsigned16, R::Unsigned32),
                  Quantity::Resistances, all ? 0 : k + 1);
    };
    auto Off = [](int k) { return reg::kOffset + k; };
    auto BVal = [](int k) { return reg::kBValue + k; };
    return {
        Temp("Command8", {"CH1"}, 2, " 03 00 28 00 01", " 03 00 3c 00 01", 0),
        Temp("Command9", {"CH2"}, 3, " 03 00 29 00 01", " 03 00 3D 00 01", 1),
        Temp("Command10", {"CH3"}, 4, " 03 00 2A 00 01", " 03 00 3E 00 01", 2),
        Temp("Command11", {"CH4"}, 5, " 03 00 2B 00 01", " 03 00 3F 00 01", 3),
        Temp("Command31", {"CH5"}, 11, " 03 00 2C 00 01", " 03 00 40 00 01", 4),
        Temp("Command30", {"CH6"}, 12, " 03 00 2D 00 01", " 03 00 41 00 01", 5),
        Temp("Command29", {"CH7"}, 13, " 03 00 2E 00 01", " 03 00 42 00 01", 6),
        Temp("Command28", {"CH8"}, 14, " 03 00 2F 00 01", " 03 00 43 00 01", 7),
        Temp("Command12", Channels("CH", 1), 6, " 03 00 28 00 08", " 03 00 3c 00 08", 0),

        // 偏移值设置
        Plain("Command2", {"just1"}, T, 31, " 03 01 F4 00 01", Off(0), R::Offset, Quantity::Offsets, 1),
        Plain("Command14", {"just2"}, T, 32, " 03 01 F5 00 01", Off(1), R::Offset, Quantity::Offsets, 2),
        Plain("Command16", {"just3"}, T, 33, " 03 01 F6 00 01", Off(2), R::Offset, Quantity::Offsets, 3),
        Plain("Command18", {"just4"}, T, 34, " 03 01 F7 00 01", Off(3), R::Offset, Quantity::Offsets, 4),
        Plain("Command39", {"just5"}, T, 35, " 03 01 F8 00 01", Off(4), R::Offset, Quantity::Offsets, 5),
        Plain("Command36", {"just6"}, T, 36, " 03 01 F9 00 01", Off(5), R::Offset, Quantity::Offsets, 6),
        Plain("Command34", {"just7"}, T, 37, " 03 01 Fa 00 01", Off(6), R::Offset, Quantity::Offsets, 7),
        Plain("Command32", {"just8"}, T, 38, " 03 01 Fb 00 01", Off(7), R::Offset, Quantity::Offsets, 8),
        Plain("Command22", Channels("just", 1), T, 39, "00 03 01 F4 00 08", Off(0), R::Offset,
              Quantity::Offsets, 0, true),

        // 传感器B值设置
        Plain("Command27", {"Array_type_CH1"}, E, 20, " 03 02 58 00 01", BVal(0), R::Unsigned16,
              Quantity::BValues, 1),
        Plain("Command40", {"Array_type_CH2"}, E, 21, " 03 02 59 00 01", BVal(1), R::Unsigned16,
              Quantity::BValues, 2),
        Plain("Command42", {"Array_type_CH3"}, E, 22, " 03 02 5a 00 01", BVal(2), R::Unsigned16,
              Quantity::BValues, 3),
        Plain("Command44", {"Array_type_CH4"}, E, 23, " 03 02 5b 00 01", BVal(3), R::Unsigned16,
              Quantity::BValues, 4),
        Plain("Command46", {"Array_type_CH5"}, E, 24, " 03 02 5c 00 01", BVal(4), R::Unsigned16,
              Quantity::BValues, 5),
        Plain("Command48", {"Array_type_CH6"}, E, 25, " 03 02 5d 00 01", BVal(5), R::Unsigned16,
              Quantity::BValues, 6),
        Plain("Command50", {"Array_type_CH7"}, E, 26, " 03 02 5e 00 01", BVal(6), R::Unsigned16,
              Quantity::BValues, 7),
        Plain("Command52", {"Array_type_CH8"}, E, 27, " 03 02 5f 00 01", BVal(7), R::Unsigned16,
              Quantity::BValues, 8),
        Plain("Command54", Channels("Array_type_CH", 1), E, 28, "00 03 02 58 00 08", BVal(0), R::Unsigned16,
              Quantity::BValues, 0, true),

        Res("Command70", {"RES0"}, 50, " 03 00 50 00 01", 60, " 03 03 20 00 02", 0),
        Res("Command69", {"RES1"}, 51, " 03 00 51 00 01", 61, " 03 03 22 00 02", 1),
        Res("Command68", {"RES2"}, 52, " 03 00 52 00 01", 62, " 03 03 24 00 02", 2),
        Res("Command67", {"RES3"}, 53, " 03 00 53 00 01", 63, " 03 03 26 00 02", 3),
        Res("Command63", {"RES4"}, 54, " 03 00 54 00 01", 64, " 03 03 28 00 02", 4),
        Res("Command62", {"RES5"}, 55, " 03 00 55 00 01", 65, " 03 03 2A 00 02", 5),
        Res("Command61", {"RES6"}, 56, " 03 00 56 00 01", 66, " 03 03 2C 00 02", 6),
        Res("Command59", {"RES7"}, 57, " 03 00 57 00 01", 67, " 03 03 2E 00 02", 7),
        Res("Command66", Channels("RES", 0), 58, " 03 00 50 00 08", 68, " 03 03 20 00 10", 0),

        // Panels with one value. Every read clears what its reply fills, so that a read that gets no
        // good reply never leaves an older value standing as its answer.
        Plain("Command20", {"fhGPRSaddr"}, T, 9, " 03 00 01 00 01", reg::kStationAddress, R::Unsigned16,
              Quantity::StationAddress),
        Plain("Command7", {"bt"}, ClearTo::NoSelection, 10, " 03 00 03 00 01", reg::kBaudRate, R::ListCode,
              Quantity::BaudRate),
        Plain("Command57", {"usart_PS"}, ClearTo::NoSelection, 41, " 03 00 09 00 01", reg::kParity,
              R::ListCode, Quantity::Parity),
        Plain("Command65", {"usart_stop"}, ClearTo::NoSelection, 40, " 03 00 08 00 01", reg::kStopBits,
              R::ListCode, Quantity::StopBits),
        Plain("Command25", {"NtcTemp"}, ClearTo::Empty, 8, " 03 00 20 00 01", reg::kModuleTemperature,
              R::ModuleTemperature, Quantity::ModuleTemperature),
        Plain("Command58", {"random_ID"}, ClearTo::Empty, 7, " 03 00 21 00 01", reg::kHardwareId,
              R::Unsigned16, Quantity::HardwareId),
    };
}

}  // namespace

const std::vector<ReadCommand>& ReadCommands() {
    static const std::vector<ReadCommand> table = BuildReadCommands();
    return table;
}

int RegistersPerField(ReplyKind kind) {
    return kind == ReplyKind::Unsigned32 ? reg::kRegistersPerHighResistance : 1;
}

int ReadCommand::ChannelCount() const {
    return PerChannel(quantity) && channel == 0 ? reg::kChannels : 1;
}

int ReadCommand::RegisterCount(bool ticked) const {
    return ChannelCount() * RegistersPerField(ticked ? kindTicked : kind);
}

ReadCodeMatch FindReadCode(int code) {
    for (const auto& row : ReadCommands()) {
        if (row.code == code) return {&row, false};
        if (row.codeTicked == code) return {&row, true};
    }
    return {};
}

std::string ProbeRequestText() {
    return HexByteToken(kAnyStation) + " " + HexByteToken(kReadHoldingRegisters) + " " +
           HexWordTokens(reg::kProbeBlock) + " " + HexWordTokens(reg::kProbeCount);
}

const ReadCommand* FindReadCommand(const std::string& control) {
    for (const auto& row : ReadCommands()) {
        if (row.control == control) return &row;
    }
    return nullptr;
}

const ReadCommand* FindReadRow(Quantity quantity, int channel) {
    for (const auto& row : ReadCommands()) {
        if (row.quantity == quantity && row.channel == channel) return &row;
    }
    return nullptr;
}

std::variant<ReadRequest, FieldError> ComposeRead(const ReadCommand& command, bool tempHighTicked,
                                                  bool highResTicked, const std::string& slaveaddrText) {
    const bool ticked = (command.box == CheckBox::TempHigh && tempHighTicked) ||
                        (command.box == CheckBox::HighRes && highResTicked);
    ReadRequest request;
    request.clearTo = command.clearTo;
    if (command.clearTo != ClearTo::Nothing) request.clearFields = command.fields;
    request.code = ticked ? command.codeTicked : command.code;
    const std::string& tmpl = ticked ? command.tmplTicked : command.tmpl;
    if (command.wholeText) {
        request.text = tmpl;
        return request;
    }
    auto station = StationAddressToken(slaveaddrText);
    if (auto* error = std::get_if<FieldError>(&station)) return *error;
    request.text = std::get<std::string>(station) + tmpl;
    return request;
}

}  // namespace ktr

#include "transmitter/read_commands.h"

#include <utility>

#include "transmitter/register_map.h"
#include "transmitter/station_address.h"

namespace ktr {

namespace {

std::vector<std::string> Channels(const std::string& prefix, int first) {
    std::vector<std::string> names;
    for (int k = 0; k < reg::kChannels; ++k) names.push_back(prefix + std::to_string(first + k));
    return names;
}

// One row per read button; the templates are the request texts after the station token.
std::vector<ReadCommand> BuildReadCommands() {
    const auto T = ClearTo::Space;
    const auto E = ClearTo::Empty;
    const auto Temp = CheckBox::TempHigh;
    const auto Res = CheckBox::HighRes;
    // A row that no check box changes.
    auto Plain = [](std::string control, std::vector<std::string> fields, ClearTo clearTo, int code,
                    std::string tmpl, bool wholeText = false) {
        return ReadCommand{
            std::move(control), std::move(fields), clearTo, CheckBox::None, code, code, tmpl, tmpl,
            wholeText};
    };
    return {
        // 实时温度(℃): "0.01度" picks the fine-resolution block, the code stays.
        {"Command8", {"CH1"}, T, Temp, 2, 2, " 03 00 28 00 01", " 03 00 3c 00 01"},
        {"Command9", {"CH2"}, T, Temp, 3, 3, " 03 00 29 00 01", " 03 00 3D 00 01"},
        {"Command10", {"CH3"}, T, Temp, 4, 4, " 03 00 2A 00 01", " 03 00 3E 00 01"},
        {"Command11", {"CH4"}, T, Temp, 5, 5, " 03 00 2B 00 01", " 03 00 3F 00 01"},
        {"Command31", {"CH5"}, T, Temp, 11, 11, " 03 00 2C 00 01", " 03 00 40 00 01"},
        {"Command30", {"CH6"}, T, Temp, 12, 12, " 03 00 2D 00 01", " 03 00 41 00 01"},
        {"Command29", {"CH7"}, T, Temp, 13, 13, " 03 00 2E 00 01", " 03 00 42 00 01"},
        {"Command28", {"CH8"}, T, Temp, 14, 14, " 03 00 2F 00 01", " 03 00 43 00 01"},
        {"Command12", Channels("CH", 1), T, Temp, 6, 6, " 03 00 28 00 08", " 03 00 3c 00 08"},

        // 偏移值设置
        Plain("Command2", {"just1"}, T, 31, " 03 01 F4 00 01"),
        Plain("Command14", {"just2"}, T, 32, " 03 01 F5 00 01"),
        Plain("Command16", {"just3"}, T, 33, " 03 01 F6 00 01"),
        Plain("Command18", {"just4"}, T, 34, " 03 01 F7 00 01"),
        Plain("Command39", {"just5"}, T, 35, " 03 01 F8 00 01"),
        Plain("Command36", {"just6"}, T, 36, " 03 01 F9 00 01"),
        Plain("Command34", {"just7"}, T, 37, " 03 01 Fa 00 01"),
        Plain("Command32", {"just8"}, T, 38, " 03 01 Fb 00 01"),
        Plain("Command22", Channels("just", 1), T, 39, "00 03 01 F4 00 08", true),

        // 传感器B值设置
        Plain("Command27", {"Array_type_CH1"}, E, 20, " 03 02 58 00 01"),
        Plain("Command40", {"Array_type_CH2"}, E, 21, " 03 02 59 00 01"),
        Plain("Command42", {"Array_type_CH3"}, E, 22, " 03 02 5a 00 01"),
        Plain("Command44", {"Array_type_CH4"}, E, 23, " 03 02 5b 00 01"),
        Plain("Command46", {"Array_type_CH5"}, E, 24, " 03 02 5c 00 01"),
        Plain("Command48", {"Array_type_CH6"}, E, 25, " 03 02 5d 00 01"),
        Plain("Command50", {"Array_type_CH7"}, E, 26, " 03 02 5e 00 01"),
        Plain("Command52", {"Array_type_CH8"}, E, 27, " 03 02 5f 00 01"),
        Plain("Command54", Channels("Array_type_CH", 1), E, 28, "00 03 02 58 00 08", true),

        // NTC阻值(Ω): "高阻值" picks the 32-bit block and, with it, the code.
        {"Command70", {"RES0"}, E, Res, 50, 60, " 03 00 50 00 01", " 03 03 20 00 02"},
        {"Command69", {"RES1"}, E, Res, 51, 61, " 03 00 51 00 01", " 03 03 22 00 02"},
        {"Command68", {"RES2"}, E, Res, 52, 62, " 03 00 52 00 01", " 03 03 24 00 02"},
        {"Command67", {"RES3"}, E, Res, 53, 63, " 03 00 53 00 01", " 03 03 26 00 02"},
        {"Command63", {"RES4"}, E, Res, 54, 64, " 03 00 54 00 01", " 03 03 28 00 02"},
        {"Command62", {"RES5"}, E, Res, 55, 65, " 03 00 55 00 01", " 03 03 2A 00 02"},
        {"Command61", {"RES6"}, E, Res, 56, 66, " 03 00 56 00 01", " 03 03 2C 00 02"},
        {"Command59", {"RES7"}, E, Res, 57, 67, " 03 00 57 00 01", " 03 03 2E 00 02"},
        {"Command66", Channels("RES", 0), E, Res, 58, 68, " 03 00 50 00 08", " 03 03 20 00 10"},

        // Panels with one value; the baud rate, module temperature and ID reads clear nothing.
        Plain("Command20", {"fhGPRSaddr"}, T, 9, " 03 00 01 00 01"),
        Plain("Command7", {"bt"}, ClearTo::Nothing, 10, " 03 00 03 00 01"),
        Plain("Command57", {"usart_PS"}, ClearTo::NoSelection, 41, " 03 00 09 00 01"),
        Plain("Command65", {"usart_stop"}, ClearTo::NoSelection, 40, " 03 00 08 00 01"),
        Plain("Command25", {"NtcTemp"}, ClearTo::Nothing, 8, " 03 00 20 00 01"),
        Plain("Command58", {"random_ID"}, ClearTo::Nothing, 7, " 03 00 21 00 01"),
    };
}

}  // namespace

const std::vector<ReadCommand>& ReadCommands() {
    static const std::vector<ReadCommand> table = BuildReadCommands();
    return table;
}

const ReadCommand* FindReadCommand(const std::string& control) {
    for (const auto& row : ReadCommands()) {
        if (row.control == control) return &row;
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

#include "transmitter/read_commands.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "modbus/frame_codec.h"
#include "modbus/function_codes.h"
#include "transmitter/register_map.h"

namespace ktr {
namespace {

using Fields = std::vector<std::string>;
const Fields kTemps = {"CH1", "CH2", "CH3", "CH4", "CH5", "CH6", "CH7", "CH8"};
const Fields kOffsets = {"just1", "just2", "just3", "just4", "just5", "just6", "just7", "just8"};
const Fields kBValues = {"Array_type_CH1", "Array_type_CH2", "Array_type_CH3", "Array_type_CH4",
                         "Array_type_CH5", "Array_type_CH6", "Array_type_CH7", "Array_type_CH8"};
const Fields kResistances = {"RES0", "RES1", "RES2", "RES3", "RES4", "RES5", "RES6", "RES7"};

struct ReadCase {
    const char* control;
    char box;  // 'T' "0.01度" picks the variant, 'R' "高阻值", '-' none
    ClearTo clearTo;
    Fields clears;
    int code;
    const char* frame;  // Slaveaddr "7", box not ticked
    int codeTicked;
    const char* frameTicked;
};

// Every read button, as the frames go out on the line (CRC included).
// clang-format off
const ReadCase kReadCases[] = {
        {"Command8", 'T', ClearTo::Space, {"CH1"}, 2, "07 03 00 28 00 01 04 64", 2, "07 03 00 3C 00 01 44 60"},
        {"Command9", 'T', ClearTo::Space, {"CH2"}, 3, "07 03 00 29 00 01 55 A4", 3, "07 03 00 3D 00 01 15 A0"},
        {"Command10", 'T', ClearTo::Space, {"CH3"}, 4, "07 03 00 2A 00 01 A5 A4", 4, "07 03 00 3E 00 01 E5 A0"},
        {"Command11", 'T', ClearTo::Space, {"CH4"}, 5, "07 03 00 2B 00 01 F4 64", 5, "07 03 00 3F 00 01 B4 60"},
        {"Command31", 'T', ClearTo::Space, {"CH5"}, 11, "07 03 00 2C 00 01 45 A5", 11, "07 03 00 40 00 01 85 B8"},
        {"Command30", 'T', ClearTo::Space, {"CH6"}, 12, "07 03 00 2D 00 01 14 65", 12, "07 03 00 41 00 01 D4 78"},
        {"Command29", 'T', ClearTo::Space, {"CH7"}, 13, "07 03 00 2E 00 01 E4 65", 13, "07 03 00 42 00 01 24 78"},
        {"Command28", 'T', ClearTo::Space, {"CH8"}, 14, "07 03 00 2F 00 01 B5 A5", 14, "07 03 00 43 00 01 75 B8"},
        {"Command12", 'T', ClearTo::Space, kTemps, 6, "07 03 00 28 00 08 C4 62", 6, "07 03 00 3C 00 08 84 66"},
        {"Command2", '-', ClearTo::Space, {"just1"}, 31, "07 03 01 F4 00 01 C4 62", 31, "07 03 01 F4 00 01 C4 62"},
        {"Command14", '-', ClearTo::Space, {"just2"}, 32, "07 03 01 F5 00 01 95 A2", 32, "07 03 01 F5 00 01 95 A2"},
        {"Command16", '-', ClearTo::Space, {"just3"}, 33, "07 03 01 F6 00 01 65 A2", 33, "07 03 01 F6 00 01 65 A2"},
        {"Command18", '-', ClearTo::Space, {"just4"}, 34, "07 03 01 F7 00 01 34 62", 34, "07 03 01 F7 00 01 34 62"},
        {"Command39", '-', ClearTo::Space, {"just5"}, 35, "07 03 01 F8 00 01 04 61", 35, "07 03 01 F8 00 01 04 61"},
        {"Command36", '-', ClearTo::Space, {"just6"}, 36, "07 03 01 F9 00 01 55 A1", 36, "07 03 01 F9 00 01 55 A1"},
        {"Command34", '-', ClearTo::Space, {"just7"}, 37, "07 03 01 FA 00 01 A5 A1", 37, "07 03 01 FA 00 01 A5 A1"},
        {"Command32", '-', ClearTo::Space, {"just8"}, 38, "07 03 01 FB 00 01 F4 61", 38, "07 03 01 FB 00 01 F4 61"},
        {"Command22", '-', ClearTo::Space, kOffsets, 39, "00 03 01 F4 00 08 05 D3", 39, "00 03 01 F4 00 08 05 D3"},
        {"Command27", '-', ClearTo::Empty, {"Array_type_CH1"}, 20, "07 03 02 58 00 01 04 07", 20, "07 03 02 58 00 01 04 07"},
        {"Command40", '-', ClearTo::Empty, {"Array_type_CH2"}, 21, "07 03 02 59 00 01 55 C7", 21, "07 03 02 59 00 01 55 C7"},
        {"Command42", '-', ClearTo::Empty, {"Array_type_CH3"}, 22, "07 03 02 5A 00 01 A5 C7", 22, "07 03 02 5A 00 01 A5 C7"},
        {"Command44", '-', ClearTo::Empty, {"Array_type_CH4"}, 23, "07 03 02 5B 00 01 F4 07", 23, "07 03 02 5B 00 01 F4 07"},
        {"Command46", '-', ClearTo::Empty, {"Array_type_CH5"}, 24, "07 03 02 5C 00 01 45 C6", 24, "07 03 02 5C 00 01 45 C6"},
        {"Command48", '-', ClearTo::Empty, {"Array_type_CH6"}, 25, "07 03 02 5D 00 01 14 06", 25, "07 03 02 5D 00 01 14 06"},
        {"Command50", '-', ClearTo::Empty, {"Array_type_CH7"}, 26, "07 03 02 5E 00 01 E4 06", 26, "07 03 02 5E 00 01 E4 06"},
        {"Command52", '-', ClearTo::Empty, {"Array_type_CH8"}, 27, "07 03 02 5F 00 01 B5 C6", 27, "07 03 02 5F 00 01 B5 C6"},
        {"Command54", '-', ClearTo::Empty, kBValues, 28, "00 03 02 58 00 08 C5 B6", 28, "00 03 02 58 00 08 C5 B6"},
        {"Command70", 'R', ClearTo::Empty, {"RES0"}, 50, "07 03 00 50 00 01 84 7D", 60, "07 03 03 20 00 02 C5 E3"},
        {"Command69", 'R', ClearTo::Empty, {"RES1"}, 51, "07 03 00 51 00 01 D5 BD", 61, "07 03 03 22 00 02 64 23"},
        {"Command68", 'R', ClearTo::Empty, {"RES2"}, 52, "07 03 00 52 00 01 25 BD", 62, "07 03 03 24 00 02 84 22"},
        {"Command67", 'R', ClearTo::Empty, {"RES3"}, 53, "07 03 00 53 00 01 74 7D", 63, "07 03 03 26 00 02 25 E2"},
        {"Command63", 'R', ClearTo::Empty, {"RES4"}, 54, "07 03 00 54 00 01 C5 BC", 64, "07 03 03 28 00 02 44 21"},
        {"Command62", 'R', ClearTo::Empty, {"RES5"}, 55, "07 03 00 55 00 01 94 7C", 65, "07 03 03 2A 00 02 E5 E1"},
        {"Command61", 'R', ClearTo::Empty, {"RES6"}, 56, "07 03 00 56 00 01 64 7C", 66, "07 03 03 2C 00 02 05 E0"},
        {"Command59", 'R', ClearTo::Empty, {"RES7"}, 57, "07 03 00 57 00 01 35 BC", 67, "07 03 03 2E 00 02 A4 20"},
        {"Command66", 'R', ClearTo::Empty, kResistances, 58, "07 03 00 50 00 08 44 7B", 68, "07 03 03 20 00 10 45 EE"},
        {"Command20", '-', ClearTo::Space, {"fhGPRSaddr"}, 9, "07 03 00 01 00 01 D5 AC", 9, "07 03 00 01 00 01 D5 AC"},
        {"Command7", '-', ClearTo::NoSelection, {"bt"}, 10, "07 03 00 03 00 01 74 6C", 10, "07 03 00 03 00 01 74 6C"},
        {"Command57", '-', ClearTo::NoSelection, {"usart_PS"}, 41, "07 03 00 09 00 01 54 6E", 41, "07 03 00 09 00 01 54 6E"},
        {"Command65", '-', ClearTo::NoSelection, {"usart_stop"}, 40, "07 03 00 08 00 01 05 AE", 40, "07 03 00 08 00 01 05 AE"},
        {"Command25", '-', ClearTo::Empty, {"NtcTemp"}, 8, "07 03 00 20 00 01 85 A6", 8, "07 03 00 20 00 01 85 A6"},
        {"Command58", '-', ClearTo::Empty, {"random_ID"}, 7, "07 03 00 21 00 01 D4 66", 7, "07 03 00 21 00 01 D4 66"},
};
// clang-format on

std::string FrameOf(const ReadRequest& request) {
    const auto bytes = GetByteArrForHexString(request.text, " ");
    EXPECT_TRUE(bytes.has_value()) << request.text;
    return GetHEXString(CloseFrame(bytes.value_or(Bytes{})));
}

TEST(ReadCommands, EveryButtonInEveryCheckBoxState) {
    for (const auto& c : kReadCases) {
        const ReadCommand* command = FindReadCommand(c.control);
        ASSERT_NE(command, nullptr) << c.control;
        for (bool tempHigh : {false, true}) {
            for (bool highRes : {false, true}) {
                SCOPED_TRACE(std::string(c.control) + (tempHigh ? " 0.01度" : "") +
                             (highRes ? " 高阻值" : ""));
                const bool ticked = (c.box == 'T' && tempHigh) || (c.box == 'R' && highRes);
                const auto result = ComposeRead(*command, tempHigh, highRes, "7");
                ASSERT_TRUE(std::holds_alternative<ReadRequest>(result));
                const auto& request = std::get<ReadRequest>(result);
                EXPECT_EQ(request.clearTo, c.clearTo);
                EXPECT_EQ(request.clearFields, c.clears);
                EXPECT_EQ(request.code, ticked ? c.codeTicked : c.code);
                EXPECT_EQ(FrameOf(request), ticked ? c.frameTicked : c.frame);
            }
        }
    }
}

TEST(ReadCommands, TableHoldsEachButtonOnce) {
    std::set<std::string> expected;
    for (const auto& c : kReadCases) expected.insert(c.control);
    std::set<std::string> seen;
    for (const auto& row : ReadCommands()) EXPECT_TRUE(seen.insert(row.control).second) << row.control;
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(FindReadCommand("Command3"), nullptr);  // a write button
}

TEST(ReadCommands, TemplatesKeepTheirLetterCase) {
    struct Case {
        const char* control;
        bool ticked;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {"Command8", false, "01 03 00 28 00 01"},
        {"Command8", true, "01 03 00 3c 00 01"},
        {"Command34", false, "01 03 01 Fa 00 01"},
        {"Command42", false, "01 03 02 5a 00 01"},
        {"Command22", false, "00 03 01 F4 00 08"},
    };
    // clang-format on
    for (const auto& c : cases) {
        const auto result = ComposeRead(*FindReadCommand(c.control), c.ticked, c.ticked, "1");
        ASSERT_TRUE(std::holds_alternative<ReadRequest>(result)) << c.control;
        EXPECT_EQ(std::get<ReadRequest>(result).text, c.text) << c.control;
    }
}

TEST(ReadCommands, StationTokenFromSlaveaddr) {
    const ReadCommand& ch1 = *FindReadCommand("Command8");
    struct Case {
        const char* slaveaddr;
        const char* text;
    };
    const Case cases[] = {{"1", "01 03 00 28 00 01"},   {"255", "FF 03 00 28 00 01"},
                          {"256", "00 03 00 28 00 01"}, {"-1", "FF 03 00 28 00 01"},
                          {"2.5", "02 03 00 28 00 01"}, {" 10 ", "0A 03 00 28 00 01"}};
    for (const auto& c : cases) {
        const auto result = ComposeRead(ch1, false, false, c.slaveaddr);
        ASSERT_TRUE(std::holds_alternative<ReadRequest>(result)) << c.slaveaddr;
        EXPECT_EQ(std::get<ReadRequest>(result).text, c.text);
    }
    // The worked example: station 1, "读取CH1" goes out as 01 03 00 28 00 01 04 02.
    EXPECT_EQ(FrameOf(std::get<ReadRequest>(ComposeRead(ch1, false, false, "1"))), "01 03 00 28 00 01 04 02");
}

TEST(ReadCommands, SlaveaddrWithoutNumberRefusesAllButTheStationZeroReads) {
    for (const auto& row : ReadCommands()) {
        for (const char* slaveaddr : {"", "abc", "1,5", "1e3", "99999999999"}) {
            const auto result = ComposeRead(row, false, false, slaveaddr);
            if (row.control == "Command22" || row.control == "Command54") {
                ASSERT_TRUE(std::holds_alternative<ReadRequest>(result)) << row.control;
                EXPECT_EQ(std::get<ReadRequest>(result).text.substr(0, 3), "00 ");
            } else {
                ASSERT_TRUE(std::holds_alternative<FieldError>(result)) << row.control << " " << slaveaddr;
                const auto& error = std::get<FieldError>(result);
                EXPECT_EQ(error.field, "Slaveaddr");
                EXPECT_EQ(error.message.rfind("地址", 0), 0u) << error.message;
            }
        }
    }
}

// The template's own numbers agree with the register the row names and the fields it fills.
TEST(ReadCommands, TemplatesReadTheRegistersTheRowsName) {
    for (const auto& row : ReadCommands()) {
        for (bool ticked : {false, true}) {
            SCOPED_TRACE(row.control + (ticked ? " ticked" : ""));
            const std::string& tmpl = ticked ? row.tmplTicked : row.tmpl;
            const auto bytes = GetByteArrForHexString(row.wholeText ? tmpl : "01" + tmpl, " ");
            ASSERT_TRUE(bytes.has_value()) << tmpl;
            ASSERT_EQ(bytes->size(), 6u) << tmpl;
            const Bytes& b = *bytes;
            if (row.wholeText) {
                EXPECT_EQ(b[0], kAnyStation);
            }
            EXPECT_EQ(b[1], kReadHoldingRegisters);
            EXPECT_EQ(b[2] * 256 + b[3], ticked ? row.regTicked : row.reg);
            EXPECT_EQ(b[4] * 256 + b[5], row.RegisterCount(ticked));
        }
    }
}

TEST(ReadCommands, EachPendingCodeLeadsBackToItsRow) {
    std::set<int> codes;
    for (const auto& row : ReadCommands()) {
        for (bool ticked : {false, true}) {
            const int code = ticked ? row.codeTicked : row.code;
            const ReadCodeMatch match = FindReadCode(code);
            EXPECT_EQ(match.command, &row) << row.control << " code " << code;
            if (row.codeTicked != row.code) {
                EXPECT_EQ(match.ticked, ticked) << row.control;
            }
            codes.insert(code);
        }
    }
    EXPECT_EQ(codes.size(), 51u);  // the table of pending codes without -1 and 0
    for (int code : {-1, 0, 1, 15, 29, 30, 42, 59, 69}) {
        EXPECT_EQ(FindReadCode(code).command, nullptr) << code;
    }
}

// Callers other than the window find a read by what it reads: each quantity and channel has one row.
TEST(ReadCommands, EachRowIsFoundByItsQuantityAndChannel) {
    const std::pair<const char*, std::pair<Quantity, int>> cases[] = {
        {"Command8", {Quantity::Temperatures, 1}},
        {"Command28", {Quantity::Temperatures, 8}},
        {"Command12", {Quantity::Temperatures, 0}},
        {"Command70", {Quantity::Resistances, 1}},
        {"Command59", {Quantity::Resistances, 8}},
        {"Command66", {Quantity::Resistances, 0}},
        {"Command2", {Quantity::Offsets, 1}},
        {"Command22", {Quantity::Offsets, 0}},
        {"Command52", {Quantity::BValues, 8}},
        {"Command54", {Quantity::BValues, 0}},
        {"Command20", {Quantity::StationAddress, 0}},
        {"Command7", {Quantity::BaudRate, 0}},
        {"Command57", {Quantity::Parity, 0}},
        {"Command65", {Quantity::StopBits, 0}},
        {"Command25", {Quantity::ModuleTemperature, 0}},
        {"Command58", {Quantity::HardwareId, 0}},
    };
    for (const auto& [control, what] : cases) {
        const ReadCommand* row = FindReadRow(what.first, what.second);
        ASSERT_NE(row, nullptr) << control;
        EXPECT_EQ(row->control, control);
    }
    for (const auto& row : ReadCommands()) {
        EXPECT_EQ(FindReadRow(row.quantity, row.channel), &row) << row.control;
        EXPECT_EQ(static_cast<std::size_t>(row.ChannelCount()), row.fields.size()) << row.control;
    }
    EXPECT_EQ(FindReadRow(Quantity::HardwareId, 1), nullptr);
    EXPECT_EQ(FindReadRow(Quantity::Temperatures, 9), nullptr);
}

TEST(ReadCommands, ProbeReadsFiveRegistersFromRegisterZeroAtStationZero) {
    EXPECT_EQ(ProbeRequestText(), "00 03 00 00 00 05");
}

}  // namespace
}  // namespace ktr

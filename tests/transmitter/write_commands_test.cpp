#include "transmitter/write_commands.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "modbus/frame_codec.h"
#include "modbus/function_codes.h"
#include "transmitter/register_map.h"

namespace ktr {
namespace {

// The window as a write sees it: texts and list selections by control name.
struct Window {
    std::map<std::string, std::string> texts;
    std::map<std::string, int> selections;
    std::vector<std::string> read;  // controls the write looked at

    FieldReader Reader() {
        return {[this](const std::string& field) {
                    read.push_back(field);
                    auto it = texts.find(field);
                    return it == texts.end() ? std::string("0") : it->second;
                },
                [this](const std::string& list) {
                    read.push_back(list);
                    auto it = selections.find(list);
                    return it == selections.end() ? -1 : it->second;
                }};
    }
};

WriteOutcome Press(const char* control, Window& window, const std::string& slaveaddr = "1") {
    const WriteCommand* command = FindWriteCommand(control);
    EXPECT_NE(command, nullptr) << control;
    if (!command) return {};
    return ComposeWrite(*command, window.Reader(), slaveaddr);
}

std::string Frame(const WriteOutcome& outcome) {
    EXPECT_EQ(outcome.action, WriteOutcome::Action::Send) << outcome.error.message;
    const auto bytes = GetByteArrForHexString(outcome.text, " ");
    EXPECT_TRUE(bytes.has_value()) << outcome.text;
    return GetHEXString(CloseFrame(bytes.value_or(Bytes{})));
}

std::string Sent(const char* control, const char* field, const std::string& text) {
    Window window;
    window.texts[field] = text;
    return Frame(Press(control, window));
}

TEST(WriteCommands, EveryValueButtonWritesItsRegister) {
    struct Case {
        const char* control;
        const char* field;
        const char* text;
        const char* frame;
    };
    // clang-format off
    const Case cases[] = {
        {"Command3", "just1", "-1.23", "01 06 01 F4 FF 85 49 97"},
        {"Command13", "just2", "-1.23", "01 06 01 F5 FF 85 18 57"},
        {"Command15", "just3", "-1.23", "01 06 01 F6 FF 85 E8 57"},
        {"Command17", "just4", "-1.23", "01 06 01 F7 FF 85 B9 97"},
        {"Command38", "just5", "-1.23", "01 06 01 F8 FF 85 89 94"},
        {"Command37", "just6", "-1.23", "01 06 01 F9 FF 85 D8 54"},
        {"Command35", "just7", "-1.23", "01 06 01 FA FF 85 28 54"},
        {"Command33", "just8", "-1.23", "01 06 01 FB FF 85 79 94"},
        {"Command26", "Array_type_CH1", "4100", "01 06 02 58 10 04 05 A2"},
        {"Command41", "Array_type_CH2", "4100", "01 06 02 59 10 04 54 62"},
        {"Command43", "Array_type_CH3", "4100", "01 06 02 5A 10 04 A4 62"},
        {"Command45", "Array_type_CH4", "4100", "01 06 02 5B 10 04 F5 A2"},
        {"Command47", "Array_type_CH5", "4100", "01 06 02 5C 10 04 44 63"},
        {"Command49", "Array_type_CH6", "4100", "01 06 02 5D 10 04 15 A3"},
        {"Command51", "Array_type_CH7", "4100", "01 06 02 5E 10 04 E5 A3"},
        {"Command53", "Array_type_CH8", "4100", "01 06 02 5F 10 04 B4 63"},
        {"Command21", "fhGPRSaddr", "300", "01 06 00 01 01 2C D8 47"},
    };
    // clang-format on
    for (const auto& c : cases) {
        Window window;
        window.texts[c.field] = c.text;
        EXPECT_EQ(Frame(Press(c.control, window)), c.frame) << c.control;
        EXPECT_EQ(window.read, std::vector<std::string>{c.field}) << c.control;
    }
}

TEST(WriteCommands, EveryListButtonWritesTheSelectedIndex) {
    struct Case {
        const char* control;
        const char* list;
        int index;
        const char* frame;
    };
    // clang-format off
    const Case cases[] = {
        {"Command6", "bt", 2, "01 06 00 03 00 02 F8 0B"},
        {"Command60", "usart_PS", 2, "01 06 00 09 00 02 D8 09"},
        {"Command64", "usart_stop", 2, "01 06 00 08 00 02 89 C9"},
        {"Command6", "bt", 5, "01 06 00 03 00 05 B9 C9"},  // "9600"
        {"Command6", "bt", 0, "01 06 00 03 00 00 79 CA"},  // "不支持" is an entry like the others
    };
    // clang-format on
    for (const auto& c : cases) {
        Window window;
        window.selections[c.list] = c.index;
        EXPECT_EQ(Frame(Press(c.control, window)), c.frame) << c.control;
    }
}

TEST(WriteCommands, TemplatesKeepTheirLetterCase) {
    Window window;
    window.texts["just7"] = "1.5";
    window.texts["Array_type_CH3"] = "3950";
    EXPECT_EQ(Press("Command35", window).text, "01 06 01 Fa 00 96");
    EXPECT_EQ(Press("Command43", window).text, "01 06 02 5a 0F 6E");
}

TEST(WriteCommands, OffsetIsHundredthsHalvesToEven) {
    struct Case {
        const char* text;
        const char* frame;
    };
    // clang-format off
    const Case cases[] = {
        {"1.5", "01 06 01 F4 00 96 49 AA"},
        {"20", "01 06 01 F4 07 D0 CA 68"},  // outside the tip's range, sent all the same
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(Sent("Command3", "just1", c.text), c.frame) << c.text;

    struct Tokens {
        const char* text;
        const char* value;
    };
    // clang-format off
    const Tokens tokens[] = {
        {"-0.5", "FF CE"},   {"0.125", "00 0C"},   {"0.375", "00 26"},  {"327.67", "7F FF"},
        {"-327.68", "80 00"}, {" +0.01 ", "00 01"}, {"-20.48", "F8 00"}, {"0", "00 00"},
        {".5", "00 32"},     {"3.", "01 2C"},
    };
    // clang-format on
    for (const auto& t : tokens) {
        Window window;
        window.texts["just1"] = t.text;
        EXPECT_EQ(Press("Command3", window).text, std::string("01 06 01 F4 ") + t.value) << t.text;
    }
}

TEST(WriteCommands, BValueAndStationAddressValues) {
    EXPECT_EQ(Sent("Command26", "Array_type_CH1", "3950"), "01 06 02 58 0F 6E 8D BD");
    EXPECT_EQ(Sent("Command53", "Array_type_CH8", "-1"), "01 06 02 5F FF FF B9 D0");
    struct Case {
        const char* control;
        const char* field;
        const char* text;
        const char* value;
    };
    // clang-format off
    const Case cases[] = {
        {"Command26", "Array_type_CH1", "32767", "7F FF"}, {"Command26", "Array_type_CH1", "-32768", "80 00"},
        {"Command26", "Array_type_CH1", "3950.5", "0F 6E"}, {"Command26", "Array_type_CH1", "3951.5", "0F 70"},
        {"Command26", "Array_type_CH1", "-32768.5", "80 00"},
        {"Command21", "fhGPRSaddr", "300", "01 2C"},          {"Command21", "fhGPRSaddr", "65535", "FF FF"},
        {"Command21", "fhGPRSaddr", "65536", "00 00"},        {"Command21", "fhGPRSaddr", "65537", "00 01"},
        {"Command21", "fhGPRSaddr", "2147483647", "FF FF"},   {"Command21", "fhGPRSaddr", "0", "00 00"},
        {"Command21", "fhGPRSaddr", "-0.4", "00 00"},         {"Command21", "fhGPRSaddr", "2.5", "00 02"},
    };
    // clang-format on
    for (const auto& c : cases) {
        Window window;
        window.texts[c.field] = c.text;
        const auto outcome = Press(c.control, window);
        ASSERT_EQ(outcome.action, WriteOutcome::Action::Send) << c.text << ": " << outcome.error.message;
        EXPECT_EQ(outcome.text.substr(outcome.text.size() - 5), c.value) << c.text;
    }
}

TEST(WriteCommands, SetAllSendsEightValuesInChannelOrder) {
    Window zeros;
    for (int k = 1; k <= 8; ++k) zeros.texts["just" + std::to_string(k)] = "0";
    EXPECT_EQ(Frame(Press("Command19", zeros)),
              "01 10 01 F4 00 08 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 AC 7D");

    Window mixed;
    const char* offsets[] = {"1", "-1", "0", "0.01", "-0.01", "327.67", "-327.68", "10"};
    for (int k = 1; k <= 8; ++k) mixed.texts["just" + std::to_string(k)] = offsets[k - 1];
    EXPECT_EQ(Frame(Press("Command19", mixed)),
              "01 10 01 F4 00 08 10 00 64 FF 9C 00 00 00 01 FF FF 7F FF 80 00 03 E8 9C 0A");

    Window bValues;
    const char* values[] = {"3950", "3435", "3380", "1", "-1", "32767", "-32768", "0"};
    for (int k = 1; k <= 8; ++k) bValues.texts["Array_type_CH" + std::to_string(k)] = values[k - 1];
    EXPECT_EQ(Frame(Press("Command55", bValues)),
              "01 10 02 58 00 08 10 0F 6E 0D 6B 0D 34 00 01 FF FF 7F FF 80 00 00 00 57 67");
}

TEST(WriteCommands, ResetFillsTheFieldsAndThenSetAllSendsThem) {
    Window window;
    const auto reset = Press("Command56", window);
    ASSERT_EQ(reset.action, WriteOutcome::Action::Reset);
    EXPECT_TRUE(window.read.empty());
    ASSERT_EQ(reset.resets.size(), 8u);
    for (int k = 1; k <= 8; ++k) {
        EXPECT_EQ(reset.resets[k - 1].first, "Array_type_CH" + std::to_string(k));
        EXPECT_EQ(reset.resets[k - 1].second, "3950");
    }
    for (const auto& [field, text] : reset.resets) window.texts[field] = text;
    const auto setAll = Press("Command55", window);
    EXPECT_EQ(Frame(setAll), "01 10 02 58 00 08 10 0F 6E 0F 6E 0F 6E 0F 6E 0F 6E 0F 6E 0F 6E 0F 6E EE 09");

    const auto offsets = Press("Command24", window);
    ASSERT_EQ(offsets.action, WriteOutcome::Action::Reset);
    ASSERT_EQ(offsets.resets.size(), 8u);
    for (int k = 1; k <= 8; ++k) {
        EXPECT_EQ(offsets.resets[k - 1].first, "just" + std::to_string(k));
        EXPECT_EQ(offsets.resets[k - 1].second, "0");
    }
    // Reset sends nothing, even with a Slaveaddr that holds no number.
    EXPECT_EQ(Press("Command24", window, "abc").action, WriteOutcome::Action::Reset);
}

TEST(WriteCommands, ListWithoutSelectionAsksFirst) {
    for (const char* control : {"Command6", "Command60", "Command64"}) {
        Window window;
        // Asked before Slaveaddr is looked at.
        const auto outcome = Press(control, window, "abc");
        EXPECT_EQ(outcome.action, WriteOutcome::Action::AskSelection) << control;
        EXPECT_TRUE(outcome.text.empty());
    }
    EXPECT_STREQ(kAskSelectionText, "请先选择\r\n");
}

TEST(WriteCommands, RefusedValuesNameTheField) {
    const std::string hugeNumber(10000, '9');
    struct Case {
        const char* control;
        const char* field;
        const char* text;
        const char* message;
    };
    // clang-format off
    const Case cases[] = {
        {"Command15", "just3", "abc", "偏移值设置 CH3不是有效数字!"},
        {"Command15", "just3", "", "偏移值设置 CH3不是有效数字!"},
        {"Command15", "just3", "1,5", "偏移值设置 CH3不是有效数字!"},
        {"Command15", "just3", "1e2", "偏移值设置 CH3不是有效数字!"},
        {"Command15", "just3", "327.68", "偏移值设置 CH3超出范围(-327.68~327.67)!"},
        {"Command15", "just3", "327.675", "偏移值设置 CH3超出范围(-327.68~327.67)!"},
        {"Command15", "just3", "-327.69", "偏移值设置 CH3超出范围(-327.68~327.67)!"},
        {"Command15", "just3", hugeNumber.c_str(), "偏移值设置 CH3超出范围(-327.68~327.67)!"},
        {"Command26", "Array_type_CH1", "32768", "传感器B值设置 CH1超出范围(-32768~32767)!"},
        {"Command26", "Array_type_CH1", "32767.5", "传感器B值设置 CH1超出范围(-32768~32767)!"},
        {"Command26", "Array_type_CH1", "-32769", "传感器B值设置 CH1超出范围(-32768~32767)!"},
        {"Command53", "Array_type_CH8", "0x10", "传感器B值设置 CH8不是有效数字!"},
        {"Command21", "fhGPRSaddr", "-1", "站地址设置超出范围(0~2147483647)!"},
        {"Command21", "fhGPRSaddr", "2147483648", "站地址设置超出范围(0~2147483647)!"},
        {"Command21", "fhGPRSaddr", "NaN", "站地址设置不是有效数字!"},
    };
    // clang-format on
    for (const auto& c : cases) {
        Window window;
        window.texts[c.field] = c.text;
        const auto outcome = Press(c.control, window);
        ASSERT_EQ(outcome.action, WriteOutcome::Action::Refuse) << c.control << " " << c.text;
        EXPECT_EQ(outcome.error.field, c.field);
        EXPECT_EQ(outcome.error.message, c.message);
        EXPECT_TRUE(outcome.text.empty());
    }
}

TEST(WriteCommands, FirstBadFieldStopsSetAll) {
    Window window;
    for (int k = 1; k <= 8; ++k) window.texts["just" + std::to_string(k)] = "1";
    window.texts["just3"] = "999";
    window.texts["just5"] = "x";
    auto outcome = Press("Command19", window);
    ASSERT_EQ(outcome.action, WriteOutcome::Action::Refuse);
    EXPECT_EQ(outcome.error.field, "just3");
    EXPECT_EQ(outcome.error.message, "偏移值设置 CH3超出范围(-327.68~327.67)!");

    window.texts["just3"] = "1";
    outcome = Press("Command19", window);
    ASSERT_EQ(outcome.action, WriteOutcome::Action::Refuse);
    EXPECT_EQ(outcome.error.message, "偏移值设置 CH5不是有效数字!");

    Window bValues;
    bValues.texts["Array_type_CH8"] = "40000";
    outcome = Press("Command55", bValues);
    ASSERT_EQ(outcome.action, WriteOutcome::Action::Refuse);
    EXPECT_EQ(outcome.error.field, "Array_type_CH8");
}

TEST(WriteCommands, SlaveaddrWithoutNumberRefusesEveryWrite) {
    for (const auto& row : WriteCommands()) {
        if (row.kind == WriteKind::Reset) continue;
        Window window;
        for (const char* list : {"bt", "usart_PS", "usart_stop"}) window.selections[list] = 1;
        const auto outcome = ComposeWrite(row, window.Reader(), "1.2.3");
        ASSERT_EQ(outcome.action, WriteOutcome::Action::Refuse) << row.control;
        EXPECT_EQ(outcome.error.field, "Slaveaddr");
        EXPECT_EQ(outcome.error.message, "地址不是有效数字!");
    }
    Window window;
    window.texts["just1"] = "1";
    EXPECT_EQ(Press("Command3", window, "4294967297").error.message, "地址超出范围(-2147483648~2147483647)!");
    EXPECT_EQ(Press("Command3", window, "-1").text, "FF 06 01 F4 00 64");
}

TEST(WriteCommands, ListIndexTheListDoesNotHaveIsRefused) {
    Window window;
    window.selections["usart_PS"] = 3;
    const auto outcome = Press("Command60", window);
    ASSERT_EQ(outcome.action, WriteOutcome::Action::Refuse);
    EXPECT_EQ(outcome.error.field, "usart_PS");
    window.selections["bt"] = 11;
    EXPECT_EQ(Press("Command6", window).text, "01 06 00 03 00 0B");
    window.selections["bt"] = 12;
    EXPECT_EQ(Press("Command6", window).action, WriteOutcome::Action::Refuse);
}

TEST(WriteCommands, TableHoldsEachButtonOnce) {
    const std::set<std::string> expected = {"Command3",  "Command13", "Command15", "Command17", "Command38",
                                            "Command37", "Command35", "Command33", "Command19", "Command24",
                                            "Command26", "Command41", "Command43", "Command45", "Command47",
                                            "Command49", "Command51", "Command53", "Command55", "Command56",
                                            "Command21", "Command6",  "Command60", "Command64"};
    std::set<std::string> seen;
    for (const auto& row : WriteCommands()) EXPECT_TRUE(seen.insert(row.control).second) << row.control;
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(FindWriteCommand("Command8"), nullptr);
}

TEST(WriteCommands, EachRowIsFoundByItsKindQuantityAndChannel) {
    struct Case {
        const char* control;
        WriteKind kind;
        Quantity quantity;
        int channel;
    };
    const Case cases[] = {
        {"Command3", WriteKind::Offset, Quantity::Offsets, 1},
        {"Command33", WriteKind::Offset, Quantity::Offsets, 8},
        {"Command19", WriteKind::OffsetAll, Quantity::Offsets, 0},
        {"Command24", WriteKind::Reset, Quantity::Offsets, 0},
        {"Command41", WriteKind::BValue, Quantity::BValues, 2},
        {"Command55", WriteKind::BValueAll, Quantity::BValues, 0},
        {"Command56", WriteKind::Reset, Quantity::BValues, 0},
        {"Command21", WriteKind::StationAddress, Quantity::StationAddress, 0},
        {"Command6", WriteKind::ListCode, Quantity::BaudRate, 0},
        {"Command60", WriteKind::ListCode, Quantity::Parity, 0},
        {"Command64", WriteKind::ListCode, Quantity::StopBits, 0},
    };
    for (const Case& c : cases) {
        const WriteCommand* row = FindWriteRow(c.kind, c.quantity, c.channel);
        ASSERT_NE(row, nullptr) << c.control;
        EXPECT_EQ(row->control, c.control);
    }
    for (const auto& row : WriteCommands()) {
        EXPECT_EQ(FindWriteRow(row.kind, row.quantity, row.channel), &row) << row.control;
        const std::size_t values = PerChannel(row.quantity) && row.channel == 0 ? 8 : 1;
        EXPECT_EQ(row.fields.size(), values) << row.control;
    }
    EXPECT_EQ(FindWriteRow(WriteKind::Offset, Quantity::BValues, 1), nullptr);
}

TEST(BaudListRule, OnlyFortyThreeThousandMoves) {
    for (int index = -1; index < 12; ++index) EXPECT_EQ(BaudListRule(index), index == 8 ? 5 : index) << index;
}

TEST(WriteCommands, TemplatesWriteTheRegistersTheRowsName) {
    for (const auto& row : WriteCommands()) {
        SCOPED_TRACE(row.control);
        if (row.kind == WriteKind::Reset) {
            EXPECT_TRUE(row.tmpl.empty());
            continue;
        }
        const auto bytes = GetByteArrForHexString("01" + row.tmpl + "00", " ");
        ASSERT_TRUE(bytes.has_value()) << row.tmpl;
        const Bytes& b = *bytes;
        ASSERT_GE(b.size(), 5u);
        EXPECT_EQ(b[2] * 256 + b[3], row.reg);
        const bool all = row.kind == WriteKind::OffsetAll || row.kind == WriteKind::BValueAll;
        if (all) {
            EXPECT_EQ(b[1], kWriteMultipleRegisters);
            EXPECT_EQ(row.fields.size(), static_cast<std::size_t>(reg::kChannels));
            EXPECT_EQ(GetHEXString(Bytes(b.begin() + 4, b.end())), "00 08 10 00");  // 8 registers, 16 bytes
        } else {
            EXPECT_EQ(b[1], kWriteSingleRegister);
            EXPECT_EQ(row.fields.size(), 1u);
            // A list code's template holds the value's high byte 00 already.
            EXPECT_EQ(b.size(), row.kind == WriteKind::ListCode ? 6u : 5u);
        }
    }
}

}  // namespace
}  // namespace ktr

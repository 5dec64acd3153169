/*
 * Checks how table rows and the contents of the window become write requests. Window stands in for
 * the real fields: it supplies texts and selections through a FieldReader and logs which ones were
 * looked at. Single, SetAll and ResetOf find a row, Press composes it, and Frame closes the
 * resulting text with a CRC. A WriteOutcome has one of four actions, Send, Refuse, AskSelection or
 * Reset, and its text is meant for sending just in the first case. The last tests compare the
 * table with the registers and fields its rows name.
 */
#include "transmitter/write_commands.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "modbus/frame_codec.h"
#include "modbus/function_codes.h"
#include "transmitter/register_map.h"

namespace ktr {
namespace {

FieldRef Off(int channel) {
    return FieldRef::Of(Quantity::Offsets, channel);
}
FieldRef BV(int channel) {
    return FieldRef::Of(Quantity::BValues, channel);
}
// The address value to be written into the device. It is a different field from
// FieldRef::Station(), the address a frame is sent to, and errors must name the right one of the
// two.
const FieldRef kAddress = FieldRef::Of(Quantity::StationAddress);
const FieldRef kBaud = FieldRef::Of(Quantity::BaudRate);
const FieldRef kParity = FieldRef::Of(Quantity::Parity);
const FieldRef kStop = FieldRef::Of(Quantity::StopBits);

std::string Name(const FieldRef& field) {
    // The station flag is looked at first, because such a field is not identified by quantity and
    // channel.
    return field.station ? std::string("station")
                         : "quantity " + std::to_string(static_cast<int>(field.quantity)) + " channel " +
                               std::to_string(field.channel);
}

std::string Name(const WriteCommand& row) {
    // The kind has to be part of the name, since setting all offsets and resetting them share the
    // quantity and channel 0.
    return "kind " + std::to_string(static_cast<int>(row.kind)) + " " +
           Name(FieldRef::Of(row.quantity, row.channel));
}

// The write of one value: an offset or B value of one channel, the station address, a list code.
const WriteCommand* Single(const FieldRef& field) {
    // ListCode is the starting value for the baud rate, parity and stop bits; the three lines
    // below replace it for the other writable quantities.
    WriteKind kind = WriteKind::ListCode;
    if (field.quantity == Quantity::Offsets) kind = WriteKind::Offset;
    if (field.quantity == Quantity::BValues) kind = WriteKind::BValue;
    if (field.quantity == Quantity::StationAddress) kind = WriteKind::StationAddress;
    const WriteCommand* row = FindWriteRow(kind, field.quantity, field.channel);
    // A missing row is reported here and null is returned; Press copes with that, so the test goes
    // on without a crash.
    EXPECT_NE(row, nullptr) << Name(field);
    return row;
}

// The write of all eight offsets or B values, and their reset.
const WriteCommand* SetAll(Quantity quantity) {
    // Any quantity other than Offsets is taken as B values, so these are the two arguments it is
    // meant for.
    const WriteCommand* row = FindWriteRow(
        quantity == Quantity::Offsets ? WriteKind::OffsetAll : WriteKind::BValueAll, quantity, 0);
    EXPECT_NE(row, nullptr);
    return row;
}
const WriteCommand* ResetOf(Quantity quantity) {
    // Both resets have the same kind and channel 0, so the quantity alone tells them apart.
    const WriteCommand* row = FindWriteRow(WriteKind::Reset, quantity, 0);
    EXPECT_NE(row, nullptr);
    return row;
}

// The window as a write sees it: texts and list selections by the value they hold.
struct Window {
    // A field that was not filled in reads as "0", which is valid for an offset or the station
    // address but refused for a B value.
    std::map<FieldRef, std::string> texts;
    // A list without an entry reads as -1, which means nothing is selected.
    std::map<FieldRef, int> selections;
    // Texts and selections go into one log in the order they are asked for, so a test can show
    // that a write read exactly its own field, or none.
    std::vector<FieldRef> read;  // values the write looked at

    // Both functions capture this window by pointer, so the window must outlive the reader.
    // Reading also changes the window, as it adds to the log.
    FieldReader Reader() {
        return {[this](const FieldRef& field) {
                    read.push_back(field);
                    auto it = texts.find(field);
                    return it == texts.end() ? std::string("0") : it->second;
                },
                [this](const FieldRef& list) {
                    read.push_back(list);
                    auto it = selections.find(list);
                    return it == selections.end() ? -1 : it->second;
                }};
    }
};

WriteOutcome Press(const WriteCommand* command, Window& window, const std::string& slaveaddr = "1") {
    // The lookup has already recorded the failure, so an empty outcome is enough to carry on with.
    if (!command) return {};
    return ComposeWrite(*command, window.Reader(), slaveaddr);
}

std::string Frame(const WriteOutcome& outcome) {
    // The refusal message is printed on failure, which shows why a write expected to go out did
    // not.
    EXPECT_EQ(outcome.action, WriteOutcome::Action::Send) << outcome.error.message;
    const auto bytes = GetByteArrForHexString(outcome.text, " ");
    EXPECT_TRUE(bytes.has_value()) << outcome.text;
    return GetHEXString(CloseFrame(bytes.value_or(Bytes{})));
}

// For the common case of one filled field; the whole way from the text to the closed frame is
// covered.
std::string Sent(const FieldRef& field, const std::string& text) {
    Window window;
    window.texts[field] = text;
    return Frame(Press(Single(field), window));
}

TEST(WriteCommands, EveryValueButtonWritesItsRegister) {
    struct Case {
        FieldRef field;
        const char* text;
        const char* frame;
    };
    // clang-format off
    const Case cases[] = {
        {Off(1), "-1.23", "01 06 01 F4 FF 85 49 97"},
        {Off(2), "-1.23", "01 06 01 F5 FF 85 18 57"},
        {Off(3), "-1.23", "01 06 01 F6 FF 85 E8 57"},
        {Off(4), "-1.23", "01 06 01 F7 FF 85 B9 97"},
        {Off(5), "-1.23", "01 06 01 F8 FF 85 89 94"},
        {Off(6), "-1.23", "01 06 01 F9 FF 85 D8 54"},
        {Off(7), "-1.23", "01 06 01 FA FF 85 28 54"},
        {Off(8), "-1.23", "01 06 01 FB FF 85 79 94"},
        {BV(1), "4100", "01 06 02 58 10 04 05 A2"},
        {BV(2), "4100", "01 06 02 59 10 04 54 62"},
        {BV(3), "4100", "01 06 02 5A 10 04 A4 62"},
        {BV(4), "4100", "01 06 02 5B 10 04 F5 A2"},
        {BV(5), "4100", "01 06 02 5C 10 04 44 63"},
        {BV(6), "4100", "01 06 02 5D 10 04 15 A3"},
        {BV(7), "4100", "01 06 02 5E 10 04 E5 A3"},
        {BV(8), "4100", "01 06 02 5F 10 04 B4 63"},
        {kAddress, "300", "01 06 00 01 01 2C D8 47"},
    };
    // clang-format on
    for (const auto& c : cases) {
        Window window;
        // -1.23 is -123 hundredths, and 65536 - 123 = 65413 is FF 85. For the station address, 300
        // is 256 + 44 and gives 01 2C.
        window.texts[c.field] = c.text;
        EXPECT_EQ(Frame(Press(Single(c.field), window)), c.frame) << Name(c.field);
        // The write must look at its own field once and at no other, so a bad text in another
        // field cannot block it.
        EXPECT_EQ(window.read, std::vector<FieldRef>{c.field}) << Name(c.field);
    }
}

TEST(WriteCommands, EveryListButtonWritesTheSelectedIndex) {
    struct Case {
        FieldRef list;
        int index;
        const char* frame;
    };
    // clang-format off
    const Case cases[] = {
        {kBaud, 2, "01 06 00 03 00 02 F8 0B"},
        {kParity, 2, "01 06 00 09 00 02 D8 09"},
        {kStop, 2, "01 06 00 08 00 02 89 C9"},
        {kBaud, 5, "01 06 00 03 00 05 B9 C9"},  // "9600"
        {kBaud, 0, "01 06 00 03 00 00 79 CA"},  // "不支持" is an entry like the others
    };
    // clang-format on
    for (const auto& c : cases) {
        Window window;
        // The position in the list is what goes out, not the number shown there: "9600" is entry 5
        // and is sent as 00 05.
        window.selections[c.list] = c.index;
        EXPECT_EQ(Frame(Press(Single(c.list), window)), c.frame) << Name(c.list);
    }
}

// Compared before the conversion to bytes, which would lose the difference between "Fa" and "FA".
// The templates keep their case, while the values filled in use capitals.
TEST(WriteCommands, TemplatesKeepTheirLetterCase) {
    Window window;
    window.texts[Off(7)] = "1.5";
    window.texts[BV(3)] = "3950";
    EXPECT_EQ(Press(Single(Off(7)), window).text, "01 06 01 Fa 00 96");
    EXPECT_EQ(Press(Single(BV(3)), window).text, "01 06 02 5a 0F 6E");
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
    for (const auto& c : cases) EXPECT_EQ(Sent(Off(1), c.text), c.frame) << c.text;

    // Halves show the rounding: 0.125 is 12.5 hundredths and goes to 12 (00 0C), 0.375 is 37.5 and
    // goes to 38 (00 26). The two range ends are 7F FF and 80 00.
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
        window.texts[Off(1)] = t.text;
        EXPECT_EQ(Press(Single(Off(1)), window).text, std::string("01 06 01 F4 ") + t.value) << t.text;
    }
}

TEST(WriteCommands, BValueAndStationAddressValues) {
    EXPECT_EQ(Sent(BV(1), "3950"), "01 06 02 58 0F 6E 8D BD");
    EXPECT_EQ(Sent(BV(8), "1"), "01 06 02 5F 00 01 79 A0");
    // B values round to even as well: 3950.5 gives 3950 and 3951.5 gives 3952. An address keeps
    // its low 16 bits, so 65536 is sent as 00 00 and 65537 as 00 01.
    struct Case {
        FieldRef field;
        const char* text;
        const char* value;
    };
    // clang-format off
    const Case cases[] = {
        {BV(1), "32767", "7F FF"}, {BV(1), "1", "00 01"},
        {BV(1), "3950.5", "0F 6E"}, {BV(1), "3951.5", "0F 70"},
        {BV(1), "1.5", "00 02"},
        {kAddress, "300", "01 2C"},          {kAddress, "65535", "FF FF"},
        {kAddress, "65536", "00 00"},        {kAddress, "65537", "00 01"},
        {kAddress, "2147483647", "FF FF"},   {kAddress, "0", "00 00"},
        {kAddress, "-0.4", "00 00"},         {kAddress, "2.5", "00 02"},
    };
    // clang-format on
    for (const auto& c : cases) {
        Window window;
        window.texts[c.field] = c.text;
        const auto outcome = Press(Single(c.field), window);
        // Has to be fatal: a refused write has an empty text, and size() - 5 below would wrap
        // around.
        ASSERT_EQ(outcome.action, WriteOutcome::Action::Send) << c.text << ": " << outcome.error.message;
        // The last five characters are the two value bytes with the blank between them.
        EXPECT_EQ(outcome.text.substr(outcome.text.size() - 5), c.value) << c.text;
    }
}

TEST(WriteCommands, SetAllSendsEightValuesInChannelOrder) {
    Window zeros;
    for (int k = 1; k <= 8; ++k) zeros.texts[Off(k)] = "0";
    // After the start register come 00 08 for eight registers and 10 for the 16 data bytes, then
    // the values.
    EXPECT_EQ(Frame(Press(SetAll(Quantity::Offsets), zeros)),
              "01 10 01 F4 00 08 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 AC 7D");

    Window mixed;
    // Eight different values, so a swapped pair of channels would show. They include both ends of
    // the range, and -0.01 as FF FF.
    const char* offsets[] = {"1", "-1", "0", "0.01", "-0.01", "327.67", "-327.68", "10"};
    for (int k = 1; k <= 8; ++k) mixed.texts[Off(k)] = offsets[k - 1];
    EXPECT_EQ(Frame(Press(SetAll(Quantity::Offsets), mixed)),
              "01 10 01 F4 00 08 10 00 64 FF 9C 00 00 00 01 FF FF 7F FF 80 00 03 E8 9C 0A");

    Window bValues;
    const char* values[] = {"3950", "3435", "3380", "1", "2", "32767", "4250", "10000"};
    for (int k = 1; k <= 8; ++k) bValues.texts[BV(k)] = values[k - 1];
    EXPECT_EQ(Frame(Press(SetAll(Quantity::BValues), bValues)),
              "01 10 02 58 00 08 10 0F 6E 0D 6B 0D 34 00 01 00 02 7F FF 10 9A 27 10 23 BF");
    // A B value of 0 or below stops the whole request at its channel.
    bValues.texts[BV(6)] = "0";
    // The five valid channels before CH6 do not lead to a partial request.
    const auto refused = Press(SetAll(Quantity::BValues), bValues);
    EXPECT_EQ(refused.action, WriteOutcome::Action::Refuse);
    EXPECT_EQ(refused.error.message, "传感器B值设置 CH6超出范围(1~32767)!");
}

TEST(WriteCommands, ResetFillsTheFieldsAndThenSetAllSendsThem) {
    Window window;
    const auto reset = Press(ResetOf(Quantity::BValues), window);
    ASSERT_EQ(reset.action, WriteOutcome::Action::Reset);
    // The reset values come from the command and not from what the fields hold.
    EXPECT_TRUE(window.read.empty());
    ASSERT_EQ(reset.resets.size(), 8u);
    for (int k = 1; k <= 8; ++k) {
        EXPECT_EQ(reset.resets[k - 1].first, BV(k));
        EXPECT_EQ(reset.resets[k - 1].second, "3950");
    }
    // Does what a caller is expected to do with a reset: put the texts into the fields. The reset
    // itself gives no frame; the device gets the values with the set-all write that follows.
    for (const auto& [field, text] : reset.resets) window.texts[field] = text;
    const auto setAll = Press(SetAll(Quantity::BValues), window);
    EXPECT_EQ(Frame(setAll), "01 10 02 58 00 08 10 0F 6E 0F 6E 0F 6E 0F 6E 0F 6E 0F 6E 0F 6E 0F 6E EE 09");

    const auto offsets = Press(ResetOf(Quantity::Offsets), window);
    ASSERT_EQ(offsets.action, WriteOutcome::Action::Reset);
    ASSERT_EQ(offsets.resets.size(), 8u);
    for (int k = 1; k <= 8; ++k) {
        EXPECT_EQ(offsets.resets[k - 1].first, Off(k));
        EXPECT_EQ(offsets.resets[k - 1].second, "0");
    }
    // Reset sends nothing, even with a station address that holds no number.
    EXPECT_EQ(Press(ResetOf(Quantity::Offsets), window, "abc").action, WriteOutcome::Action::Reset);
}

TEST(WriteCommands, ListWithoutSelectionAsksFirst) {
    for (const FieldRef& list : {kBaud, kParity, kStop}) {
        // The window stays empty, so each list reports -1.
        Window window;
        // Asked before the station address is looked at.
        const auto outcome = Press(Single(list), window, "abc");
        EXPECT_EQ(outcome.action, WriteOutcome::Action::AskSelection) << Name(list);
        EXPECT_TRUE(outcome.text.empty());
    }
    EXPECT_STREQ(kAskSelectionText, "请先选择\r\n");
}

TEST(WriteCommands, RefusedValuesNameTheField) {
    // Kept in a variable because the cases hold a pointer to its characters. It is well formed but
    // huge, so it must count as out of range and not as an invalid number.
    const std::string hugeNumber(10000, '9');
    // Ranges are checked after rounding: 327.675 becomes 32768 hundredths and is refused, and a B
    // value of 0.5 becomes 0, below the minimum of 1. A written address of -1 is refused too,
    // although the station token accepts -1.
    struct Case {
        FieldRef field;
        const char* text;
        const char* message;
    };
    // clang-format off
    const Case cases[] = {
        {Off(3), "abc", "偏移值设置 CH3不是有效数字!"},
        {Off(3), "", "偏移值设置 CH3不是有效数字!"},
        {Off(3), "1,5", "偏移值设置 CH3不是有效数字!"},
        {Off(3), "1e2", "偏移值设置 CH3不是有效数字!"},
        {Off(3), "327.68", "偏移值设置 CH3超出范围(-327.68~327.67)!"},
        {Off(3), "327.675", "偏移值设置 CH3超出范围(-327.68~327.67)!"},
        {Off(3), "-327.69", "偏移值设置 CH3超出范围(-327.68~327.67)!"},
        {Off(3), hugeNumber.c_str(), "偏移值设置 CH3超出范围(-327.68~327.67)!"},
        {BV(1), "32768", "传感器B值设置 CH1超出范围(1~32767)!"},
        {BV(1), "32767.5", "传感器B值设置 CH1超出范围(1~32767)!"},
        // With a B value of 0 or below the device computes no temperature: the channel reads 错误.
        {BV(1), "0", "传感器B值设置 CH1超出范围(1~32767)!"},
        {BV(1), "0.5", "传感器B值设置 CH1超出范围(1~32767)!"},
        {BV(1), "-1", "传感器B值设置 CH1超出范围(1~32767)!"},
        {BV(1), "-32768", "传感器B值设置 CH1超出范围(1~32767)!"},
        {BV(1), "-32769", "传感器B值设置 CH1超出范围(1~32767)!"},
        {BV(8), "0x10", "传感器B值设置 CH8不是有效数字!"},
        {kAddress, "-1", "站地址设置超出范围(0~2147483647)!"},
        {kAddress, "2147483648", "站地址设置超出范围(0~2147483647)!"},
        {kAddress, "NaN", "站地址设置不是有效数字!"},
    };
    // clang-format on
    for (const auto& c : cases) {
        Window window;
        window.texts[c.field] = c.text;
        const auto outcome = Press(Single(c.field), window);
        ASSERT_EQ(outcome.action, WriteOutcome::Action::Refuse) << Name(c.field) << " " << c.text;
        EXPECT_EQ(outcome.error.field, c.field);
        EXPECT_EQ(outcome.error.message, c.message);
        // No text may be left over that could be sent in spite of the refusal.
        EXPECT_TRUE(outcome.text.empty());
    }
}

TEST(WriteCommands, FirstBadFieldStopsSetAll) {
    Window window;
    for (int k = 1; k <= 8; ++k) window.texts[Off(k)] = "1";
    // Two channels are bad in different ways, so the message shows which one was met first.
    window.texts[Off(3)] = "999";
    window.texts[Off(5)] = "x";
    auto outcome = Press(SetAll(Quantity::Offsets), window);
    ASSERT_EQ(outcome.action, WriteOutcome::Action::Refuse);
    EXPECT_EQ(outcome.error.field, Off(3));
    EXPECT_EQ(outcome.error.message, "偏移值设置 CH3超出范围(-327.68~327.67)!");

    // With CH3 repaired, the check gets as far as CH5 and reports that one.
    window.texts[Off(3)] = "1";
    outcome = Press(SetAll(Quantity::Offsets), window);
    ASSERT_EQ(outcome.action, WriteOutcome::Action::Refuse);
    EXPECT_EQ(outcome.error.message, "偏移值设置 CH5不是有效数字!");

    Window bValues;
    for (int k = 1; k <= 8; ++k) bValues.texts[BV(k)] = "3950";
    // The last channel, so the check has to run through all eight.
    bValues.texts[BV(8)] = "40000";
    outcome = Press(SetAll(Quantity::BValues), bValues);
    ASSERT_EQ(outcome.action, WriteOutcome::Action::Refuse);
    EXPECT_EQ(outcome.error.field, BV(8));
}

TEST(WriteCommands, AddressWithoutNumberRefusesEveryWrite) {
    for (const auto& row : WriteCommands()) {
        // A reset composes no frame and so does not need the station address.
        if (row.kind == WriteKind::Reset) continue;
        Window window;
        // Everything else must be valid, or another outcome would come first: a list without a
        // selection asks for one, and a B value left at "0" could be refused in its own name.
        for (const FieldRef& list : {kBaud, kParity, kStop}) window.selections[list] = 1;
        for (int k = 1; k <= 8; ++k) window.texts[BV(k)] = "3950";
        const auto outcome = ComposeWrite(row, window.Reader(), "1.2.3");
        ASSERT_EQ(outcome.action, WriteOutcome::Action::Refuse) << Name(row);
        EXPECT_EQ(outcome.error.field, FieldRef::Station());
        EXPECT_EQ(outcome.error.message, "地址不是有效数字!");
    }
    Window window;
    window.texts[Off(1)] = "1";
    // 4294967297 is 2^32 + 1. Cut to its low bits it would pass as station 01, so the range check
    // has to see the full number.
    EXPECT_EQ(Press(Single(Off(1)), window, "4294967297").error.message,
              "地址超出范围(-2147483648~2147483647)!");
    EXPECT_EQ(Press(Single(Off(1)), window, "-1").text, "FF 06 01 F4 00 64");
}

TEST(WriteCommands, ListIndexTheListDoesNotHaveIsRefused) {
    Window window;
    // Parity has entries 0 to 2, so 3 is the first index past its end.
    window.selections[kParity] = 3;
    const auto outcome = Press(Single(kParity), window);
    ASSERT_EQ(outcome.action, WriteOutcome::Action::Refuse);
    EXPECT_EQ(outcome.error.field, kParity);
    // Entry 11 is the last baud rate and goes out as 00 0B; 12 is one too many.
    window.selections[kBaud] = 11;
    EXPECT_EQ(Press(Single(kBaud), window).text, "01 06 00 03 00 0B");
    window.selections[kBaud] = 12;
    EXPECT_EQ(Press(Single(kBaud), window).action, WriteOutcome::Action::Refuse);
}

// A write is found by what it writes: each kind, quantity and channel has one row.
TEST(WriteCommands, EachRowIsFoundByItsKindQuantityAndChannel) {
    // The expected table, written out apart from the real one; the fields also fix the order in
    // which the values are sent.
    struct Case {
        WriteKind kind;
        Quantity quantity;
        int channel;
        std::vector<FieldRef> fields;  // the values it reads or resets, in channel order
    };
    std::vector<Case> cases;
    for (int k = 1; k <= 8; ++k) {
        cases.push_back({WriteKind::Offset, Quantity::Offsets, k, {Off(k)}});
        cases.push_back({WriteKind::BValue, Quantity::BValues, k, {BV(k)}});
    }
    const std::vector<FieldRef> offsets = {Off(1), Off(2), Off(3), Off(4), Off(5), Off(6), Off(7), Off(8)};
    const std::vector<FieldRef> bValues = {BV(1), BV(2), BV(3), BV(4), BV(5), BV(6), BV(7), BV(8)};
    cases.push_back({WriteKind::OffsetAll, Quantity::Offsets, 0, offsets});
    cases.push_back({WriteKind::Reset, Quantity::Offsets, 0, offsets});
    cases.push_back({WriteKind::BValueAll, Quantity::BValues, 0, bValues});
    cases.push_back({WriteKind::Reset, Quantity::BValues, 0, bValues});
    cases.push_back({WriteKind::StationAddress, Quantity::StationAddress, 0, {kAddress}});
    cases.push_back({WriteKind::ListCode, Quantity::BaudRate, 0, {kBaud}});
    cases.push_back({WriteKind::ListCode, Quantity::Parity, 0, {kParity}});
    cases.push_back({WriteKind::ListCode, Quantity::StopBits, 0, {kStop}});
    for (const Case& c : cases) {
        const WriteCommand* row = FindWriteRow(c.kind, c.quantity, c.channel);
        ASSERT_NE(row, nullptr) << Name(FieldRef::Of(c.quantity, c.channel));
        EXPECT_EQ(row->Fields(), c.fields) << Name(*row);
    }
    // 16 single-channel writes and 8 others make 24. As every case was found above, equal sizes
    // leave no room for an extra row.
    EXPECT_EQ(WriteCommands().size(), cases.size());  // each row once
    for (const auto& row : WriteCommands()) {
        // Address identity shows that no earlier row with the same key hides this one.
        EXPECT_EQ(FindWriteRow(row.kind, row.quantity, row.channel), &row) << Name(row);
        // Channel 0 means eight values for offsets and B values, but one for the station address
        // and the lists, which have no channels.
        const std::size_t values = PerChannel(row.quantity) && row.channel == 0 ? 8 : 1;
        EXPECT_EQ(row.Fields().size(), values) << Name(row);
    }
    // The kind alone is not enough for a match; its quantity has to fit as well.
    EXPECT_EQ(FindWriteRow(WriteKind::Offset, Quantity::BValues, 1), nullptr);
}

TEST(BaudListRule, OnlyFortyThreeThousandMoves) {
    // Index 8 is the 43000 entry and moves to 5, the 9600 entry. The other indices, and -1 for no
    // selection, come back unchanged.
    for (int index = -1; index < 12; ++index) EXPECT_EQ(BaudListRule(index), index == 8 ? 5 : index) << index;
}

TEST(WriteCommands, TemplatesWriteTheRegistersTheRowsName) {
    for (const auto& row : WriteCommands()) {
        SCOPED_TRACE(Name(row));
        if (row.kind == WriteKind::Reset) {
            // A reset has nothing to send, so it has no bytes to check.
            EXPECT_TRUE(row.tmpl.empty());
            continue;
        }
        // The template has neither the station in front nor the value at the end. A byte on each
        // side completes it far enough to be parsed.
        const auto bytes = GetByteArrForHexString("01" + row.tmpl + "00", " ");
        ASSERT_TRUE(bytes.has_value()) << row.tmpl;
        const Bytes& b = *bytes;
        // Covers the indices used below, up to the start of the value or count at position 4.
        ASSERT_GE(b.size(), 5u);
        EXPECT_EQ(b[2] * 256 + b[3], row.reg);
        const bool all = row.kind == WriteKind::OffsetAll || row.kind == WriteKind::BValueAll;
        if (all) {
            EXPECT_EQ(b[1], kWriteMultipleRegisters);
            EXPECT_EQ(row.Fields().size(), static_cast<std::size_t>(reg::kChannels));
            // The last 00 is the byte added above, so the template itself ends with the byte count
            // and the eight values follow it.
            EXPECT_EQ(GetHEXString(Bytes(b.begin() + 4, b.end())), "00 08 10 00");  // 8 registers, 16 bytes
        } else {
            EXPECT_EQ(b[1], kWriteSingleRegister);
            EXPECT_EQ(row.Fields().size(), 1u);
            // A list code's template holds the value's high byte 00 already.
            EXPECT_EQ(b.size(), row.kind == WriteKind::ListCode ? 6u : 5u);
        }
    }
}

}  // namespace
}  // namespace ktr

// What the window shows of each reply: the field view of the decoded readings.
#include "field_view.h"

#include <gtest/gtest.h>

#include <set>

#include "transmitter/read_commands.h"
#include "transmitter/write_commands.h"

namespace ktr {
namespace {

using Updates = std::vector<std::string>;

// EXPECT_TRUE records a failure but lets the function return, so a mistyped hex text yields empty
// Bytes and the calling test goes on to fail there as well.
Bytes Hex(const std::string& text) {
    auto bytes = GetByteArrForHexString(text, " ");
    EXPECT_TRUE(bytes.has_value()) << text;
    return bytes.value_or(Bytes{});
}

// A reply closed with its CRC.
Bytes Reply(const std::string& message) {
    // Takes the message without its CRC: "01 03 02 00 FA" becomes the seven-byte frame 01 03 02 00
    // FA 38 07. Text that already ends in a CRC goes through Hex instead.
    return CloseFrame(Hex(message));
}

// The window's field changes for a reply, as the window decodes it.
struct Decoded {
    // Kept apart from the updates because an accepted reply may change no field: an empty list
    // alone does not tell a dropped reply from one that is just logged.
    bool accepted;
    std::vector<FieldUpdate> updates;
};
Decoded DecodeReplyFrame(int code, const Bytes& reply, bool tempHigh) {
    const DecodedReply decoded = DecodeReply(code, reply, tempHigh);
    return {decoded.accepted, FieldUpdatesOf(decoded)};
}

// "CH1=25" a text, "CH1:red" / "CH1:button" a colour, "bt#8" a selection.
Updates Render(const Decoded& result) {
    Updates out;
    for (const auto& u : result.updates) {
        switch (u.kind) {
            case FieldUpdate::Kind::Text:
                out.push_back(u.field + "=" + u.text);
                break;
            case FieldUpdate::Kind::Colour:
                // Two colours are told apart here: whatever is not Red renders as ":button".
                out.push_back(u.field + (u.colour == TextColour::Red ? ":red" : ":button"));
                break;
            case FieldUpdate::Kind::Selection:
                out.push_back(u.field + "#" + std::to_string(u.selection));
                break;
        }
    }
    return out;
}

// Checks acceptance before rendering, so an expected Updates{} means "accepted, nothing to show".
// Tests of dropped replies call DecodeReplyFrame directly, since this helper would fail them.
Updates Decode(int code, const Bytes& reply, bool tempHigh = false) {
    const auto result = DecodeReplyFrame(code, reply, tempHigh);
    EXPECT_TRUE(result.accepted) << code << ": " << GetHEXString(reply);
    return Render(result);
}

TEST(DecodeReply, WorkedExamples) {
    // 00 FA is 250: in tenths that is 25.0, shown without its trailing zero, and with tempHigh the
    // same register counts hundredths and gives 2.5.
    EXPECT_EQ(Decode(2, Hex("01 03 02 00 FA 38 07")), Updates{"CH1=25"});
    EXPECT_EQ(Decode(2, Hex("01 03 02 00 FA 38 07"), true), Updates{"CH1=2.5"});
    EXPECT_EQ(Decode(2, Hex("01 03 02 F8 00 FB 84")), Updates{"CH1=错误"});
    EXPECT_EQ(Decode(60, Hex("01 03 04 00 01 86 A0 C9 EB")), Updates{"RES0=100000"});
    // After a write the echo is only logged.
    EXPECT_EQ(Decode(0, Hex("01 06 01 F4 00 96 49 AA")), Updates{});
}

// The rows sit at the edges of each encoding. F8 01 is -2047 and reads -204.7, one step above the
// error marker F8 00. Code 10 selects by the low byte, so FF 0B gives entry 11, while 12 is past
// the last entry and gives no update. Offsets are signed hundredths (FF CE is -50, so -0.5); B
// values and resistances are unsigned.
TEST(DecodeReply, EachCodeFillsItsField) {
    struct Case {
        int code;
        const char* reply;  // without CRC
        Updates updates;
    };
    // clang-format off
    const Case cases[] = {
        {2, "01 03 02 01 02", {"CH1=25.8"}},        {3, "01 03 02 01 02", {"CH2=25.8"}},
        {4, "01 03 02 01 02", {"CH3=25.8"}},        {5, "01 03 02 01 02", {"CH4=25.8"}},
        {11, "01 03 02 01 02", {"CH5=25.8"}},       {12, "01 03 02 01 02", {"CH6=25.8"}},
        {13, "01 03 02 01 02", {"CH7=25.8"}},       {14, "01 03 02 F8 01", {"CH8=-204.7"}},
        {7, "01 03 02 FF FF", {"random_ID=65535"}}, {8, "01 03 02 00 FD", {"NtcTemp=25.3"}},
        {8, "01 03 02 F8 00", {"NtcTemp=错误"}},    {9, "01 03 02 01 2C", {"fhGPRSaddr=300"}},
        {10, "01 03 02 00 05", {"bt#5"}},           {10, "01 03 02 FF 0B", {"bt#11"}},
        {10, "01 03 02 00 0C", {}},                 {40, "01 03 02 00 02", {"usart_stop#2"}},
        {40, "01 03 02 00 03", {}},                 {41, "01 03 02 12 01", {"usart_PS#1"}},
        {41, "01 03 02 00 03", {}},                 {41, "01 03 02 00 FF", {}},
        {20, "01 03 02 0F 6E", {"Array_type_CH1=3950"}}, {27, "01 03 02 FF FF", {"Array_type_CH8=65535"}},
        {31, "01 03 02 FF CE", {"just1=-0.5"}},     {38, "01 03 02 F8 00", {"just8=-20.48"}},
        {50, "01 03 02 27 10", {"RES0=10000"}},     {57, "01 03 02 FF FF", {"RES7=65535"}},
        {60, "01 03 04 00 01 00 00", {"RES0=65536"}}, {67, "01 03 04 7F FF FF FF", {"RES7=2147483647"}},
        {63, "01 03 04 80 00 00 00", {"RES3=2147483648"}}, {64, "01 03 04 FF FF FF FF", {"RES4=4294967295"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Non-fatal, and labelled with code and reply, so one run reports each failing row of the
        // table.
        EXPECT_EQ(Decode(c.code, Reply(c.reply)), c.updates) << c.code << ": " << c.reply;
    }
}

TEST(DecodeReply, TemperatureScaleFollowsTheBoxAtDecoding) {
    const Bytes reply = Reply("01 03 02 00 FD");  // 253
    EXPECT_EQ(Decode(4, reply, false), Updates{"CH3=25.3"});
    EXPECT_EQ(Decode(4, reply, true), Updates{"CH3=2.53"});
    // The module temperature keeps one decimal whatever the box shows.
    EXPECT_EQ(Decode(8, reply, true), Updates{"NtcTemp=25.3"});
    // The error marker only means something on temperatures.
    EXPECT_EQ(Decode(31, Reply("01 03 02 F8 00"), true), Updates{"just1=-20.48"});
}

TEST(DecodeReply, AllEightTemperaturesWithTheColourRule) {
    // 2506, 2494, 2505, 2495, -2048, 2500, 0, -1
    const Bytes reply = Reply("01 03 10 09 CA 09 BE 09 C9 09 BF F8 00 09 C4 00 00 FF FF");
    // The colour turns red when the value lies more than 5 steps from 2500: 2506 and 2494 are red,
    // 2505 and 2495 are not. The error text on CH5 comes without a colour. The parentheses around
    // Updates{...} keep the preprocessor from splitting the macro arguments at the commas inside
    // the braces.
    EXPECT_EQ(Decode(6, reply, true), (Updates{"CH1=25.06", "CH1:red", "CH2=24.94", "CH2:red", "CH3=25.05",
                                               "CH3:button", "CH4=24.95", "CH4:button", "CH5=错误", "CH6=25",
                                               "CH6:button", "CH7=0", "CH7:red", "CH8=-0.01", "CH8:red"}));
    // Not ticked: the texts only, colours stay as an earlier read left them.
    EXPECT_EQ(Decode(6, reply, false), (Updates{"CH1=250.6", "CH2=249.4", "CH3=250.5", "CH4=249.5",
                                                "CH5=错误", "CH6=250", "CH7=0", "CH8=-0.1"}));
}

TEST(DecodeReply, EightValueBlocks) {
    // One data block goes through three codes, so the differences come from the code alone: F8 00
    // is -20.48 as an offset but 63488 as a B value or a 16-bit resistance. The station byte is 00
    // here, and the reply is accepted all the same.
    const Bytes reply = Reply("00 03 10 F8 00 00 01 FF FF 7F FF 80 00 03 E8 FC 18 00 00");
    EXPECT_EQ(Decode(39, reply), (Updates{"just1=-20.48", "just2=0.01", "just3=-0.01", "just4=327.67",
                                          "just5=-327.68", "just6=10", "just7=-10", "just8=0"}));
    EXPECT_EQ(
        Decode(28, reply),
        (Updates{"Array_type_CH1=63488", "Array_type_CH2=1", "Array_type_CH3=65535", "Array_type_CH4=32767",
                 "Array_type_CH5=32768", "Array_type_CH6=1000", "Array_type_CH7=64536", "Array_type_CH8=0"}));
    EXPECT_EQ(Decode(58, reply), (Updates{"RES0=63488", "RES1=1", "RES2=65535", "RES3=32767", "RES4=32768",
                                          "RES5=1000", "RES6=64536", "RES7=0"}));
}

TEST(DecodeReply, SixteenRegisterResistances) {
    // The byte count 20 hex is 32 bytes, two registers per channel with the high word first: 00 01
    // and 86 A0 join to 0x000186A0, which is 100000.
    const Bytes reply = Reply(
        "01 03 20 80 00 00 00 00 01 86 A0 00 00 27 10 FF FF FF FF 00 01 00 00 00 00 00 00 7F FF FF FF 00 00 "
        "FF FF");
    // The first channel is past the signed range and shown as its unsigned value.
    EXPECT_EQ(Decode(68, reply), (Updates{"RES0=2147483648", "RES1=100000", "RES2=10000", "RES3=4294967295",
                                          "RES4=65536", "RES5=0", "RES6=2147483647", "RES7=65535"}));
}

TEST(DecodeReply, ShortReplyFillsOnlyTheFieldsItHasDataFor) {
    // One register where eight are awaited: the CRC bytes are no value.
    const Bytes one = Reply("01 03 02 00 FA");
    // The red colour follows from the same rule as in a full reply: 250 is far from 2500. CH2 to
    // CH8 get neither a text nor a colour.
    EXPECT_EQ(Decode(6, one, true), (Updates{"CH1=2.5", "CH1:red"}));
    EXPECT_EQ(Decode(28, one), Updates{"Array_type_CH1=250"});
    EXPECT_EQ(Decode(39, one), Updates{"just1=2.5"});
    EXPECT_EQ(Decode(68, Reply("01 03 04 00 01 86 A0")), Updates{"RES0=100000"});
    // A register cut in half gives nothing.
    EXPECT_EQ(Decode(39, Reply("01 03 03 00 FA 01")), Updates{"just1=2.5"});
    // Code 60 needs four data bytes for its one value, so two bytes give no update rather than a
    // half-read number.
    EXPECT_EQ(Decode(60, Reply("01 03 02 00 01")), Updates{});
    EXPECT_EQ(Decode(2, Reply("01 03 01 00")), Updates{});
    // Three bytes with a good CRC: accepted and logged, no data at all.
    EXPECT_EQ(Decode(10, Reply("01")), Updates{});
    EXPECT_EQ(Decode(2, Reply("01 03")), Updates{});
}

// The byte count need not match what the code awaits: code 2 takes 00 FA and leaves 01 00 alone,
// and code 10 takes 00 03, not the later 00 07.
TEST(DecodeReply, LongerReplyDecodesItsFirstBytes) {
    EXPECT_EQ(Decode(2, Reply("01 03 04 00 FA 01 00")), Updates{"CH1=25"});
    EXPECT_EQ(Decode(10, Reply("01 03 04 00 03 00 07")), Updates{"bt#3"});
}

TEST(DecodeReply, ExceptionReplyIsLoggedButChangesNothing) {
    const Bytes exception = Hex("01 83 02 C0 F1");
    // One code or more from each reply layout: single value, eight values, list selection and
    // 32-bit resistance. The exception's 02 must not be taken for data by any of them.
    for (int code : {2, 6, 10, 28, 39, 60, 68}) {
        const auto result = DecodeReplyFrame(code, exception, false);
        EXPECT_TRUE(result.accepted) << code;
        EXPECT_TRUE(result.updates.empty()) << code;
    }
}

TEST(DecodeReply, BaudCodeEightEndsOnNineSixHundred) {
    // Goes past Render to get at the selection number, which BaudListRule then maps to list
    // position 5. The size is asserted first because updates[0] on an empty vector would be
    // undefined.
    const auto updates = DecodeReplyFrame(10, Reply("01 03 02 00 08"), false).updates;
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].kind, FieldUpdate::Kind::Selection);
    EXPECT_EQ(BaudListRule(updates[0].selection), 5);
    EXPECT_EQ(Decode(10, Reply("01 03 02 00 00")), Updates{"bt#0"});
}

TEST(DecodeReply, DroppedReplies) {
    const Bytes good = Hex("01 03 02 00 FA 38 07");
    const Bytes badCrc = Hex("01 03 02 00 FA 38 F8");
    // FF FF is the Modbus CRC of an empty message, so a CRC comparison alone would let it through;
    // it has to fail on length. The last case carries the right CRC bytes in swapped order.
    const Bytes cases[] = {badCrc,  Hex("FF FF"), Hex("01"),
                           Bytes{}, Hex("38 07"), Hex("01 03 02 00 FA 07 38")};
    for (const auto& reply : cases) {
        // Code 0 is among them to show that a bad frame is refused even where no field would be
        // filled.
        for (int code : {0, 2, 6, 10, 68}) {
            const auto result = DecodeReplyFrame(code, reply, true);
            EXPECT_FALSE(result.accepted) << GetHEXString(reply);
            EXPECT_TRUE(result.updates.empty());
        }
    }
    // During an auto-detect run the window decodes and logs nothing, whatever arrives.
    const auto probe = DecodeReplyFrame(-1, good, false);
    // The frame is the valid one from WorkedExamples, so the refusal comes from code -1 and not
    // from the bytes.
    EXPECT_FALSE(probe.accepted);
    EXPECT_TRUE(probe.updates.empty());
}

TEST(DecodeReply, UnlistedCodesOnlyLog) {
    const Bytes reply = Reply("01 03 10 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08");
    // Most of these sit right beside the codes in use, such as 15 after 14 and 69 after 68. -2 is
    // accepted, unlike -1, so the refusal belongs to that one value and not to negative codes.
    for (int code : {0, 1, 15, 19, 29, 30, 42, 49, 59, 69, 100, -2, 2147483647}) {
        const auto result = DecodeReplyFrame(code, reply, true);
        EXPECT_TRUE(result.accepted) << code;
        EXPECT_TRUE(result.updates.empty()) << code;
    }
}

// A full reply of the registers a row reads fills exactly that row's fields, under each of its codes.
TEST(DecodeReply, FullReplyFillsExactlyTheRowsFields) {
    // Driven by the command table, so a row added there is checked without a change here. The
    // check box that picks the code and the temperature scale vary independently, which gives four
    // passes per row.
    for (const auto& row : ReadCommands()) {
        for (bool ticked : {false, true}) {
            const int code = ticked ? row.codeTicked : row.code;
            const int count = row.RegisterCount(ticked);
            // The byte count is two per register, so eight registers give 16, written as 10 in
            // hex. The value 1 used below is a valid entry for the list fields too, so no field is
            // left out for being out of range.
            std::string message = "01 03 " + GetHEXString({static_cast<std::uint8_t>(2 * count)});
            for (int r = 0; r < count; ++r) message += " 00 01";  // list entry 1, 0.1 degC, 1 ohm ...
            for (bool tempHigh : {false, true}) {
                SCOPED_TRACE(ButtonOf(row) + " code " + std::to_string(code) + (tempHigh ? " 0.01度" : ""));
                const auto result = DecodeReplyFrame(code, Reply(message), tempHigh);
                ASSERT_TRUE(result.accepted);
                std::vector<std::string> texts;
                std::set<std::string> changed;
                for (const auto& u : result.updates) {
                    changed.insert(u.field);
                    // A channel can give both a text and a colour. Colours are left out of texts
                    // so that the comparison sees each field once, but stay in changed, where one
                    // for a field outside the row would show.
                    if (u.kind != FieldUpdate::Kind::Colour) texts.push_back(u.field);
                }
                const std::vector<std::string> fields = FieldsOf(row.Fields());
                EXPECT_EQ(texts, fields);  // each field once, in channel order
                EXPECT_EQ(changed, std::set<std::string>(fields.begin(), fields.end()));
            }
        }
    }
}

}  // namespace
}  // namespace ktr

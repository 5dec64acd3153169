/*
 * Checks how a table row, the state of two check boxes and the typed station address become a read
 * request. Expected results come from kReadCases, while other tests walk ReadCommands() itself, so
 * a row present on one side but not on the other shows up. ComposeRead yields either a ReadRequest
 * or a FieldError, and the tests assert which one it is before taking it out of the variant. A
 * request's text carries no CRC; FrameOf turns it into bytes, closes the frame and formats it for
 * comparison. The tests share constant data alone, so they can run in any order.
 */
#include "transmitter/read_commands.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "modbus/frame_codec.h"
#include "modbus/function_codes.h"
#include "transmitter/register_map.h"

namespace ktr {
namespace {

using Fields = std::vector<FieldRef>;

// The eight channels of a quantity, CH1 first.
Fields All(Quantity quantity) {
    // The order matters to callers: clearFields and Fields() are compared as vectors, so the same
    // eight channels in another order would fail.
    Fields fields;
    for (int k = 1; k <= 8; ++k) fields.push_back(FieldRef::Of(quantity, k));
    return fields;
}

// The key of a read. Channel 1 to 8 names one channel; channel 0 stands for all eight of a
// per-channel quantity, and is also the channel of quantities that have none, such as the baud
// rate.
struct What {
    Quantity quantity;
    int channel;
};

// Besides labelling failures, this text is the set key in TableHoldsEachReadOnce, so it has to
// differ for every quantity and channel pair.
std::string Name(const What& what) {
    return "quantity " + std::to_string(static_cast<int>(what.quantity)) + " channel " +
           std::to_string(what.channel);
}

// Goes through What so that a table row and an expected case with the same key give the same text
// and can be compared as strings.
std::string Name(const ReadCommand& row) {
    return Name(What{row.quantity, row.channel});
}

// One read with its expected outcome for both states of the check box that concerns it. Where no
// box concerns it, both halves hold the same code and frame.
struct ReadCase {
    What what;
    char box;  // 'T' "0.01度" picks the variant, 'R' "高阻值", '-' none
    // How the fields are blanked on the press; it differs by quantity, for example Space for
    // temperatures and NoSelection for the lists.
    ClearTo clearTo;
    Fields clears;
    // The pending code that later tells the decoder which read a reply belongs to.
    int code;
    const char* frame;  // station address "7", box not ticked
    // Equal to code for temperatures, whose reply has the same layout in both variants.
    // Resistances need a second code (50 becomes 60 for CH1) because the ticked read returns two
    // registers per channel instead of one.
    int codeTicked;
    // Ticking moves the start register, and for resistances also the count: CH1 goes from 00 50
    // with 00 01 to 03 20 with 00 02.
    const char* frameTicked;
};

// Every read, as the frames go out on the line (CRC included).
// clang-format off
const ReadCase kReadCases[] = {
        {{Quantity::Temperatures, 1}, 'T', ClearTo::Space, {FieldRef::Of(Quantity::Temperatures, 1)}, 2, "07 03 00 28 00 01 04 64", 2, "07 03 00 3C 00 01 44 60"},
        {{Quantity::Temperatures, 2}, 'T', ClearTo::Space, {FieldRef::Of(Quantity::Temperatures, 2)}, 3, "07 03 00 29 00 01 55 A4", 3, "07 03 00 3D 00 01 15 A0"},
        {{Quantity::Temperatures, 3}, 'T', ClearTo::Space, {FieldRef::Of(Quantity::Temperatures, 3)}, 4, "07 03 00 2A 00 01 A5 A4", 4, "07 03 00 3E 00 01 E5 A0"},
        {{Quantity::Temperatures, 4}, 'T', ClearTo::Space, {FieldRef::Of(Quantity::Temperatures, 4)}, 5, "07 03 00 2B 00 01 F4 64", 5, "07 03 00 3F 00 01 B4 60"},
        {{Quantity::Temperatures, 5}, 'T', ClearTo::Space, {FieldRef::Of(Quantity::Temperatures, 5)}, 11, "07 03 00 2C 00 01 45 A5", 11, "07 03 00 40 00 01 85 B8"},
        {{Quantity::Temperatures, 6}, 'T', ClearTo::Space, {FieldRef::Of(Quantity::Temperatures, 6)}, 12, "07 03 00 2D 00 01 14 65", 12, "07 03 00 41 00 01 D4 78"},
        {{Quantity::Temperatures, 7}, 'T', ClearTo::Space, {FieldRef::Of(Quantity::Temperatures, 7)}, 13, "07 03 00 2E 00 01 E4 65", 13, "07 03 00 42 00 01 24 78"},
        {{Quantity::Temperatures, 8}, 'T', ClearTo::Space, {FieldRef::Of(Quantity::Temperatures, 8)}, 14, "07 03 00 2F 00 01 B5 A5", 14, "07 03 00 43 00 01 75 B8"},
        {{Quantity::Temperatures, 0}, 'T', ClearTo::Space, All(Quantity::Temperatures), 6, "07 03 00 28 00 08 C4 62", 6, "07 03 00 3C 00 08 84 66"},
        {{Quantity::Offsets, 1}, '-', ClearTo::Space, {FieldRef::Of(Quantity::Offsets, 1)}, 31, "07 03 01 F4 00 01 C4 62", 31, "07 03 01 F4 00 01 C4 62"},
        {{Quantity::Offsets, 2}, '-', ClearTo::Space, {FieldRef::Of(Quantity::Offsets, 2)}, 32, "07 03 01 F5 00 01 95 A2", 32, "07 03 01 F5 00 01 95 A2"},
        {{Quantity::Offsets, 3}, '-', ClearTo::Space, {FieldRef::Of(Quantity::Offsets, 3)}, 33, "07 03 01 F6 00 01 65 A2", 33, "07 03 01 F6 00 01 65 A2"},
        {{Quantity::Offsets, 4}, '-', ClearTo::Space, {FieldRef::Of(Quantity::Offsets, 4)}, 34, "07 03 01 F7 00 01 34 62", 34, "07 03 01 F7 00 01 34 62"},
        {{Quantity::Offsets, 5}, '-', ClearTo::Space, {FieldRef::Of(Quantity::Offsets, 5)}, 35, "07 03 01 F8 00 01 04 61", 35, "07 03 01 F8 00 01 04 61"},
        {{Quantity::Offsets, 6}, '-', ClearTo::Space, {FieldRef::Of(Quantity::Offsets, 6)}, 36, "07 03 01 F9 00 01 55 A1", 36, "07 03 01 F9 00 01 55 A1"},
        {{Quantity::Offsets, 7}, '-', ClearTo::Space, {FieldRef::Of(Quantity::Offsets, 7)}, 37, "07 03 01 FA 00 01 A5 A1", 37, "07 03 01 FA 00 01 A5 A1"},
        {{Quantity::Offsets, 8}, '-', ClearTo::Space, {FieldRef::Of(Quantity::Offsets, 8)}, 38, "07 03 01 FB 00 01 F4 61", 38, "07 03 01 FB 00 01 F4 61"},
        {{Quantity::Offsets, 0}, '-', ClearTo::Space, All(Quantity::Offsets), 39, "00 03 01 F4 00 08 05 D3", 39, "00 03 01 F4 00 08 05 D3"},
        {{Quantity::BValues, 1}, '-', ClearTo::Empty, {FieldRef::Of(Quantity::BValues, 1)}, 20, "07 03 02 58 00 01 04 07", 20, "07 03 02 58 00 01 04 07"},
        {{Quantity::BValues, 2}, '-', ClearTo::Empty, {FieldRef::Of(Quantity::BValues, 2)}, 21, "07 03 02 59 00 01 55 C7", 21, "07 03 02 59 00 01 55 C7"},
        {{Quantity::BValues, 3}, '-', ClearTo::Empty, {FieldRef::Of(Quantity::BValues, 3)}, 22, "07 03 02 5A 00 01 A5 C7", 22, "07 03 02 5A 00 01 A5 C7"},
        {{Quantity::BValues, 4}, '-', ClearTo::Empty, {FieldRef::Of(Quantity::BValues, 4)}, 23, "07 03 02 5B 00 01 F4 07", 23, "07 03 02 5B 00 01 F4 07"},
        {{Quantity::BValues, 5}, '-', ClearTo::Empty, {FieldRef::Of(Quantity::BValues, 5)}, 24, "07 03 02 5C 00 01 45 C6", 24, "07 03 02 5C 00 01 45 C6"},
        {{Quantity::BValues, 6}, '-', ClearTo::Empty, {FieldRef::Of(Quantity::BValues, 6)}, 25, "07 03 02 5D 00 01 14 06", 25, "07 03 02 5D 00 01 14 06"},
        {{Quantity::BValues, 7}, '-', ClearTo::Empty, {FieldRef::Of(Quantity::BValues, 7)}, 26, "07 03 02 5E 00 01 E4 06", 26, "07 03 02 5E 00 01 E4 06"},
        {{Quantity::BValues, 8}, '-', ClearTo::Empty, {FieldRef::Of(Quantity::BValues, 8)}, 27, "07 03 02 5F 00 01 B5 C6", 27, "07 03 02 5F 00 01 B5 C6"},
        {{Quantity::BValues, 0}, '-', ClearTo::Empty, All(Quantity::BValues), 28, "00 03 02 58 00 08 C5 B6", 28, "00 03 02 58 00 08 C5 B6"},
        {{Quantity::Resistances, 1}, 'R', ClearTo::Empty, {FieldRef::Of(Quantity::Resistances, 1)}, 50, "07 03 00 50 00 01 84 7D", 60, "07 03 03 20 00 02 C5 E3"},
        {{Quantity::Resistances, 2}, 'R', ClearTo::Empty, {FieldRef::Of(Quantity::Resistances, 2)}, 51, "07 03 00 51 00 01 D5 BD", 61, "07 03 03 22 00 02 64 23"},
        {{Quantity::Resistances, 3}, 'R', ClearTo::Empty, {FieldRef::Of(Quantity::Resistances, 3)}, 52, "07 03 00 52 00 01 25 BD", 62, "07 03 03 24 00 02 84 22"},
        {{Quantity::Resistances, 4}, 'R', ClearTo::Empty, {FieldRef::Of(Quantity::Resistances, 4)}, 53, "07 03 00 53 00 01 74 7D", 63, "07 03 03 26 00 02 25 E2"},
        {{Quantity::Resistances, 5}, 'R', ClearTo::Empty, {FieldRef::Of(Quantity::Resistances, 5)}, 54, "07 03 00 54 00 01 C5 BC", 64, "07 03 03 28 00 02 44 21"},
        {{Quantity::Resistances, 6}, 'R', ClearTo::Empty, {FieldRef::Of(Quantity::Resistances, 6)}, 55, "07 03 00 55 00 01 94 7C", 65, "07 03 03 2A 00 02 E5 E1"},
        {{Quantity::Resistances, 7}, 'R', ClearTo::Empty, {FieldRef::Of(Quantity::Resistances, 7)}, 56, "07 03 00 56 00 01 64 7C", 66, "07 03 03 2C 00 02 05 E0"},
        {{Quantity::Resistances, 8}, 'R', ClearTo::Empty, {FieldRef::Of(Quantity::Resistances, 8)}, 57, "07 03 00 57 00 01 35 BC", 67, "07 03 03 2E 00 02 A4 20"},
        {{Quantity::Resistances, 0}, 'R', ClearTo::Empty, All(Quantity::Resistances), 58, "07 03 00 50 00 08 44 7B", 68, "07 03 03 20 00 10 45 EE"},
        {{Quantity::StationAddress, 0}, '-', ClearTo::Space, {FieldRef::Of(Quantity::StationAddress)}, 9, "07 03 00 01 00 01 D5 AC", 9, "07 03 00 01 00 01 D5 AC"},
        {{Quantity::BaudRate, 0}, '-', ClearTo::NoSelection, {FieldRef::Of(Quantity::BaudRate)}, 10, "07 03 00 03 00 01 74 6C", 10, "07 03 00 03 00 01 74 6C"},
        {{Quantity::Parity, 0}, '-', ClearTo::NoSelection, {FieldRef::Of(Quantity::Parity)}, 41, "07 03 00 09 00 01 54 6E", 41, "07 03 00 09 00 01 54 6E"},
        {{Quantity::StopBits, 0}, '-', ClearTo::NoSelection, {FieldRef::Of(Quantity::StopBits)}, 40, "07 03 00 08 00 01 05 AE", 40, "07 03 00 08 00 01 05 AE"},
        {{Quantity::ModuleTemperature, 0}, '-', ClearTo::Empty, {FieldRef::Of(Quantity::ModuleTemperature)}, 8, "07 03 00 20 00 01 85 A6", 8, "07 03 00 20 00 01 85 A6"},
        {{Quantity::HardwareId, 0}, '-', ClearTo::Empty, {FieldRef::Of(Quantity::HardwareId)}, 7, "07 03 00 21 00 01 D4 66", 7, "07 03 00 21 00 01 D4 66"},
};
// clang-format on

std::string FrameOf(const ReadRequest& request) {
    // A fatal ASSERT cannot be used in a function that returns a value, so a bad text is recorded
    // with EXPECT and an empty message is closed in its place; the caller's comparison then fails
    // too.
    const auto bytes = GetByteArrForHexString(request.text, " ");
    EXPECT_TRUE(bytes.has_value()) << request.text;
    return GetHEXString(CloseFrame(bytes.value_or(Bytes{})));
}

TEST(ReadCommands, EveryReadInEveryCheckBoxState) {
    for (const auto& c : kReadCases) {
        // The row is dereferenced below, so a missing one has to end the test here.
        const ReadCommand* command = FindReadRow(c.what.quantity, c.what.channel);
        ASSERT_NE(command, nullptr) << Name(c.what);
        // All four combinations run for each read, which also shows that the box of the other
        // quantity has no influence: Temperatures CH1 with just the resistance box ticked must
        // still ask for register 00 28.
        for (bool tempHigh : {false, true}) {
            for (bool highRes : {false, true}) {
                SCOPED_TRACE(Name(c.what) + (tempHigh ? " 0.01度" : "") + (highRes ? " 高阻值" : ""));
                // Decides which half of the case applies. For box '-' both terms are false, so the
                // unticked half is expected in all four combinations.
                const bool ticked = (c.box == 'T' && tempHigh) || (c.box == 'R' && highRes);
                // With address "7" most frames start with 07. Reading all offsets or all B values
                // keeps 00, because those rows bring their own station byte.
                const auto result = ComposeRead(*command, tempHigh, highRes, "7");
                ASSERT_TRUE(std::holds_alternative<ReadRequest>(result));
                const auto& request = std::get<ReadRequest>(result);
                EXPECT_EQ(request.clearTo, c.clearTo);
                EXPECT_EQ(request.clearFields, c.clears);
                // Checked separately from the frame, since a right frame with a wrong code would
                // have its reply decoded as another quantity or width.
                EXPECT_EQ(request.code, ticked ? c.codeTicked : c.code);
                EXPECT_EQ(FrameOf(request), ticked ? c.frameTicked : c.frame);
            }
        }
    }
}

// Compares the table with kReadCases in both directions. A failed insert reveals a duplicate row;
// the final set comparison reveals a row that is absent or one that has no case.
TEST(ReadCommands, TableHoldsEachReadOnce) {
    std::set<std::string> expected;
    for (const auto& c : kReadCases) expected.insert(Name(c.what));
    std::set<std::string> seen;
    for (const auto& row : ReadCommands()) EXPECT_TRUE(seen.insert(Name(row)).second) << Name(row);
    EXPECT_EQ(seen, expected);
}

// The frame comparison cannot see letter case, because formatting bytes as hex again gives
// capitals. This test therefore compares the request text itself, in which "3c", "Fa" and "5a"
// keep the mixed case of their templates.
TEST(ReadCommands, TemplatesKeepTheirLetterCase) {
    struct Case {
        What what;
        bool ticked;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {{Quantity::Temperatures, 1}, false, "01 03 00 28 00 01"},
        {{Quantity::Temperatures, 1}, true, "01 03 00 3c 00 01"},
        {{Quantity::Offsets, 7}, false, "01 03 01 Fa 00 01"},
        {{Quantity::BValues, 3}, false, "01 03 02 5a 00 01"},
        {{Quantity::Offsets, 0}, false, "00 03 01 F4 00 08"},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The one flag is passed for both boxes, as each row reacts to its own box at most. The
        // row is dereferenced directly, so a case added here must name a read that exists.
        const auto result =
            ComposeRead(*FindReadRow(c.what.quantity, c.what.channel), c.ticked, c.ticked, "1");
        ASSERT_TRUE(std::holds_alternative<ReadRequest>(result)) << Name(c.what);
        EXPECT_EQ(std::get<ReadRequest>(result).text, c.text) << Name(c.what);
    }
}

// The address text is rounded to an integer and its low eight bits become the first byte: 256 is
// 0x100 and gives 00, -1 gives FF, 2.5 rounds to the even 2, and blanks around the number are
// ignored.
TEST(ReadCommands, StationTokenFromTheAddressText) {
    const ReadCommand& ch1 = *FindReadRow(Quantity::Temperatures, 1);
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

// Two rows carry a complete text including station 00, so they compose without looking at the
// address. The rest need a station byte and must return an error instead of a request.
TEST(ReadCommands, AddressWithoutNumberRefusesAllButTheStationZeroReads) {
    for (const auto& row : ReadCommands()) {
        // Covers an empty text, letters, a decimal comma, an exponent, and a number too large for
        // a signed 32-bit integer.
        for (const char* slaveaddr : {"", "abc", "1,5", "1e3", "99999999999"}) {
            const auto result = ComposeRead(row, false, false, slaveaddr);
            // Channel 0 alone is not enough as a test: reading all temperatures or all resistances
            // does use the typed address and is refused like the single reads.
            const bool allOfAList =
                row.channel == 0 && (row.quantity == Quantity::Offsets || row.quantity == Quantity::BValues);
            if (allOfAList) {
                ASSERT_TRUE(std::holds_alternative<ReadRequest>(result)) << Name(row);
                // Two digits and the separator are compared, so the first token must be exactly
                // 00.
                EXPECT_EQ(std::get<ReadRequest>(result).text.substr(0, 3), "00 ");
            } else {
                ASSERT_TRUE(std::holds_alternative<FieldError>(result)) << Name(row) << " " << slaveaddr;
                const auto& error = std::get<FieldError>(result);
                EXPECT_EQ(error.field, FieldRef::Station());
                // rfind with position 0 looks at the start alone, making this a prefix check. The
                // not-a-number and the out-of-range message both begin this way, and the list
                // above provokes both.
                EXPECT_EQ(error.message.rfind("地址", 0), 0u) << error.message;
            }
        }
    }
}

// The template's own numbers agree with the register the row names and the fields it fills.
TEST(ReadCommands, TemplatesReadTheRegistersTheRowsName) {
    for (const auto& row : ReadCommands()) {
        for (bool ticked : {false, true}) {
            SCOPED_TRACE(Name(row) + (ticked ? " ticked" : ""));
            const std::string& tmpl = ticked ? row.tmplTicked : row.tmpl;
            // A template that is not a whole text lacks the station, so 01 is put in front to get
            // a complete message to parse.
            const auto bytes = GetByteArrForHexString(row.wholeText ? tmpl : "01" + tmpl, " ");
            ASSERT_TRUE(bytes.has_value()) << tmpl;
            // Station, function, two register bytes and two count bytes. The indexing below relies
            // on this size.
            ASSERT_EQ(bytes->size(), 6u) << tmpl;
            const Bytes& b = *bytes;
            if (row.wholeText) {
                EXPECT_EQ(b[0], kAnyStation);
            }
            EXPECT_EQ(b[1], kReadHoldingRegisters);
            // Registers travel high byte first: 03 20 is 3 * 256 + 32 = 800.
            EXPECT_EQ(b[2] * 256 + b[3], ticked ? row.regTicked : row.reg);
            // The count depends on the box as well: all eight resistances take 8 registers
            // unticked and 16 ticked.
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
            // Compares addresses, not contents, so the lookup has to return a pointer into the
            // same table that ReadCommands() exposes, not to a copy.
            EXPECT_EQ(match.command, &row) << Name(row) << " code " << code;
            // When both states share one code, the code cannot tell them apart, so the ticked flag
            // is checked only for rows with two codes.
            if (row.codeTicked != row.code) {
                EXPECT_EQ(match.ticked, ticked) << Name(row);
            }
            codes.insert(code);
        }
    }
    // Nine reads each for temperatures, offsets and B values, nine resistance reads with two codes
    // each, and six single settings: 27 + 18 + 6 = 51. A code shared by two rows would make the
    // set smaller.
    EXPECT_EQ(codes.size(), 51u);  // the table of pending codes without -1 and 0
    // These lie in the gaps between the runs of used codes, for example 59 between 50..58 and
    // 60..68, and must match no row.
    for (int code : {-1, 0, 1, 15, 29, 30, 42, 59, 69}) {
        EXPECT_EQ(FindReadCode(code).command, nullptr) << code;
    }
}

// A read is found by what it reads: each quantity and channel has one row.
TEST(ReadCommands, EachRowIsFoundByItsQuantityAndChannel) {
    for (const auto& c : kReadCases) {
        const ReadCommand* row = FindReadRow(c.what.quantity, c.what.channel);
        ASSERT_NE(row, nullptr) << Name(c.what);
        EXPECT_EQ(row->quantity, c.what.quantity);
        EXPECT_EQ(row->channel, c.what.channel);
        EXPECT_EQ(row->Fields(), c.clears) << Name(c.what);  // what the reply fills is what the press clears
    }
    for (const auto& row : ReadCommands()) {
        // Identity again: if two rows had the same key, the lookup could return just one of them
        // and the check would fail for the other.
        EXPECT_EQ(FindReadRow(row.quantity, row.channel), &row) << Name(row);
        // ChannelCount sets how many readings a decoded reply has, so it must agree with the
        // number of fields waiting for them.
        EXPECT_EQ(static_cast<std::size_t>(row.ChannelCount()), row.Fields().size()) << Name(row);
    }
    // A quantity without channels is found under channel 0 and nowhere else, and a channel past 8
    // gives null instead of a neighbouring row.
    EXPECT_EQ(FindReadRow(Quantity::HardwareId, 1), nullptr);
    EXPECT_EQ(FindReadRow(Quantity::Temperatures, 9), nullptr);
}

TEST(ReadCommands, ProbeReadsFiveRegistersFromRegisterZeroAtStationZero) {
    // Like the other request texts this one has no CRC yet. Function 03 with start 00 00 and count
    // 00 05 reads registers 0 to 4.
    EXPECT_EQ(ProbeRequestText(), "00 03 00 00 00 05");
}

}  // namespace
}  // namespace ktr

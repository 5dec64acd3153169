// Named reads and writes compose the window's own frames and decode in the window's units.
#include "transmitter/device_access.h"

#include <gtest/gtest.h>

#include <variant>

#include "transmitter/device_lists.h"

namespace {

using ktr::Quantity;

// Closes hex text with its CRC and prints it again, so two requests compare as readable byte
// strings and a failed check shows the bytes. Text that is not hex makes value() throw, which
// fails the test instead of comparing empty frames.
std::string Frame(const std::string& text) {
    return ktr::GetHEXString(ktr::CloseFrame(ktr::GetByteArrForHexString(text, " ").value()));
}

TEST(DeviceAccess, ReadsComposeTheTablesRequestsAtTheGivenStation) {
    struct Case {
        Quantity q;
        int channel;
        bool fine, wide;
        int station;
        const char* text;
    };
    // Channel 0 asks for the whole block, 1 to 8 for one channel at start + (channel - 1) * width.
    // Fine temperatures of channel 3 start at 0x3C + 2 = 0x3E. Wide resistances take two registers
    // per channel, so channel 8 starts at 0x320 + 7 * 2 = 0x32E with a count of 2.
    const Case cases[] = {
        {Quantity::Temperatures, 0, false, false, 1, "01 03 00 28 00 08"},
        {Quantity::Temperatures, 0, true, false, 1, "01 03 00 3C 00 08"},
        {Quantity::Temperatures, 3, true, false, 1, "01 03 00 3E 00 01"},
        {Quantity::Resistances, 0, false, true, 2, "02 03 03 20 00 10"},
        {Quantity::Resistances, 8, false, true, 2, "02 03 03 2E 00 02"},
        // The window sends these two to 00 whatever Slaveaddr says; a named station is kept here.
        {Quantity::Offsets, 0, false, false, 5, "05 03 01 F4 00 08"},
        {Quantity::BValues, 0, false, false, 0, "00 03 02 58 00 08"},
        {Quantity::StopBits, 0, false, false, 1, "01 03 00 08 00 01"},
    };
    for (const Case& c : cases) {
        const auto plan = ktr::PlanRead(c.q, c.channel, c.fine, c.wide, c.station);
        ASSERT_TRUE(plan) << c.text;
        EXPECT_EQ(Frame(plan->text), Frame(c.text));
    }
    // Each call breaks one limit: channel 9 is past the eighth, the hardware id has no channels,
    // and station 256 does not fit the one address byte.
    EXPECT_FALSE(ktr::PlanRead(Quantity::Temperatures, 9, false, false, 1));
    EXPECT_FALSE(ktr::PlanRead(Quantity::HardwareId, 1, false, false, 1));
    EXPECT_FALSE(ktr::PlanRead(Quantity::HardwareId, 0, false, false, 256));
}

TEST(DeviceAccess, ValuesInTheirUnits) {
    const auto temps = ktr::PlanRead(Quantity::Temperatures, 0, true, false, 1);
    // The byte count 0x10 covers eight registers: 09 C4 is 2500, 09 C7 is 2503 and F8 00 is the
    // error marker. With the fine flag set in the plan, values are in hundredths.
    const auto values = ktr::ValuesOf(
        *temps, ktr::CloseFrame(ktr::GetByteArrForHexString(
                                    "01 03 10 09 C4 09 C7 F8 00 00 00 00 00 00 00 00 00 00 00", " ")
                                    .value()));
    ASSERT_EQ(values.size(), 8u);
    EXPECT_EQ(values[0].label, "CH1");
    EXPECT_EQ(*values[0].number, 25.0);
    // The comparison is exact, so scaling has to land on the very double that the literal names;
    // 2503 / 100.0 does.
    EXPECT_EQ(*values[1].number, 25.03);
    EXPECT_TRUE(values[2].errorMarker);
    EXPECT_EQ(values[2].text, "错误");
    // An error marker has a text but no number, so a caller must test number before dereferencing
    // it.
    EXPECT_FALSE(values[2].number);

    const auto baud = ktr::PlanRead(Quantity::BaudRate, 0, false, false, 1);
    const auto b = ktr::ValuesOf(*baud, ktr::CloseFrame({0x01, 0x03, 0x02, 0x00, 0x08}));
    EXPECT_EQ(b[0].text, "43000") << "the raw code, not the window's list rule";
    const auto parity = ktr::PlanRead(Quantity::Parity, 0, false, false, 1);
    EXPECT_EQ(ktr::ValuesOf(*parity, ktr::CloseFrame({0x01, 0x03, 0x02, 0x00, 0x02}))[0].text, "even");
    // Code 3 names no parity. The value keeps its place in the list and is only marked as not
    // present, so indexing [0] still works.
    EXPECT_FALSE(ktr::ValuesOf(*parity, ktr::CloseFrame({0x01, 0x03, 0x02, 0x00, 0x03}))[0].present);
}

TEST(DeviceAccess, WritesComposeTheTablesFramesAndTheirReadBack) {
    struct Case {
        ktr::WriteTarget target;
        int channel;
        std::vector<std::string> values;
        int station, readBackStation;
        const char* frame;
        const char* readBack;
    };
    // "1.5" is sent in hundredths, 150 = 0x96, and "-1" as the two's complement FF FF. Station 300
    // is 0x012C, whose low byte 0x2C = 44 is the address the read-back goes to. The baud rate is
    // given as its list code, not as a rate.
    const Case cases[] = {
        {ktr::WriteTarget::Offset, 1, {"1.5"}, 1, 1, "01 06 01 F4 00 96 49 AA", "01 03 01 F4 00 01"},
        {ktr::WriteTarget::BValue, 8, {"-1"}, 1, 1, "01 06 02 5F FF FF B9 D0", "01 03 02 5F 00 01"},
        {ktr::WriteTarget::StationAddress, 0, {"300"}, 1, 44, "01 06 00 01 01 2C D8 47", "2C 03 00 01 00 01"},
        {ktr::WriteTarget::BaudRate, 0, {"5"}, 1, 1, "01 06 00 03 00 05 B9 C9", "01 03 00 03 00 01"},
    };
    for (const Case& c : cases) {
        const auto plan = ktr::PlanWrite(c.target, c.channel, c.values, c.station, c.readBackStation);
        // An assertion, because std::get on the next line throws when the plan is a FieldError.
        ASSERT_TRUE(std::holds_alternative<ktr::WritePlan>(plan)) << c.frame;
        const auto& p = std::get<ktr::WritePlan>(plan);
        // The write frames spell out their CRC bytes, so the checksum itself is compared here; for
        // the read-back, Frame appends it to both sides.
        EXPECT_EQ(ktr::GetHEXString(ktr::CloseFrame(ktr::GetByteArrForHexString(p.text, " ").value())),
                  c.frame);
        EXPECT_EQ(Frame(p.readBack.text), Frame(c.readBack));
    }
    // Eight values travel in a single function 10 frame: 00 08 registers, then 0x10 = 16 data
    // bytes.
    const auto all = ktr::PlanWrite(ktr::WriteTarget::Offsets, 0, std::vector<std::string>(8, "0"), 1, 1);
    const auto& p = std::get<ktr::WritePlan>(all);
    EXPECT_EQ(ktr::GetHEXString(ktr::CloseFrame(ktr::GetByteArrForHexString(p.text, " ").value())),
              "01 10 01 F4 00 08 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 AC 7D");
    // ReplyHolding builds the reply that the read-back would get from a device holding the written
    // values, so it decodes with the plan's own readBack and needs no device.
    const auto written = ktr::ValuesOf(p.readBack, ktr::ReplyHolding(p));
    ASSERT_EQ(written.size(), 8u);
    EXPECT_EQ(written[7].text, "0");

    // In hundredths 400 would be 40000, past the 32767 that a signed register can hold.
    EXPECT_TRUE(
        std::holds_alternative<ktr::FieldError>(ktr::PlanWrite(ktr::WriteTarget::Offset, 1, {"400"}, 1, 1)));
    EXPECT_TRUE(
        std::holds_alternative<ktr::FieldError>(ktr::PlanWrite(ktr::WriteTarget::Offset, 1, {"x"}, 1, 1)));
    // A write of all offsets needs one value for each of the eight channels; two are refused, not
    // padded.
    EXPECT_TRUE(std::holds_alternative<ktr::FieldError>(
        ktr::PlanWrite(ktr::WriteTarget::Offsets, 0, {"1", "2"}, 1, 1)));
    EXPECT_TRUE(
        std::holds_alternative<ktr::FieldError>(ktr::PlanWrite(ktr::WriteTarget::Parity, 0, {"3"}, 1, 1)));
}

TEST(DeviceLists, CodesAndValues) {
    EXPECT_EQ(ktr::BaudOfCode(5), 9600);
    EXPECT_EQ(ktr::BaudOfCode(11), 115200);
    // Codes run from 1 to 11, and the neighbours on both sides give an empty result, not a default
    // rate.
    EXPECT_FALSE(ktr::BaudOfCode(0));
    EXPECT_FALSE(ktr::BaudOfCode(12));
    EXPECT_EQ(ktr::CodeOfBaud(56000), 9);
    EXPECT_FALSE(ktr::CodeOfBaud(300));
    int count = 0;
    ktr::DeviceBauds(count);
    // The count comes back through the reference argument and has to agree with the highest code
    // checked above, 11.
    EXPECT_EQ(count, 11);
    EXPECT_EQ(ktr::CodeOfParityName("odd"), 1);
    EXPECT_EQ(ktr::CodeOfStopBits(2), 2);
    EXPECT_FALSE(ktr::CodeOfStopBits(3));
}

}  // namespace

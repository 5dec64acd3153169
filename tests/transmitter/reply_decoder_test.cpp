// Replies decoded into typed readings: the number, its unit's scale and its state for every kind of
// register. What the window shows of them is tested with the field view (tests/app).
#include "transmitter/reply_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "transmitter/read_commands.h"

namespace ktr {
namespace {

// Appends the CRC to a message given as hex, so the cases below can be written without one and
// still pass the decoder's frame check.
Bytes Reply(const std::string& message) {
    auto bytes = GetByteArrForHexString(message, " ");
    EXPECT_TRUE(bytes.has_value()) << message;
    return CloseFrame(bytes.value_or(Bytes{}));
}

// Marks an expected reading without a number. NaN is unequal even to itself, so it has to be
// tested with isnan and not with an equality check.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using S = ValueState;
using Q = Quantity;

// The expected content of one Reading. For state Missing the raw and decimals entries are not
// compared, so the zeros written there mean nothing.
struct Want {
    Quantity quantity;
    int channel;
    // Wide enough for both signed 16-bit and unsigned 32-bit registers: -2048 and 4294967295 both
    // have to fit.
    std::int64_t raw;
    double value;  // NaN: no number
    ValueState state;
    // Digits after the point that belong to the scale, not those shown: an offset of -0.5 has 2
    // decimals although its text has one.
    int decimals;
};

// Compares one reading field by field. The where text is added to each failure, since the callers
// go through many readings in loops.
void ExpectReading(const Reading& got, const Want& want, const std::string& where) {
    EXPECT_EQ(got.quantity, want.quantity) << where;
    EXPECT_EQ(got.channel, want.channel) << where;
    EXPECT_EQ(got.state, want.state) << where;
    if (std::isnan(want.value)) {
        EXPECT_TRUE(std::isnan(got.value)) << where << ": " << got.value;
    } else {
        // Allows a few units in the last place, because a scaled value such as 25.3 is not exact
        // in binary.
        EXPECT_DOUBLE_EQ(got.value, want.value) << where;
    }
    if (want.state != S::Missing) {
        EXPECT_EQ(got.raw, want.raw) << where;
        EXPECT_EQ(got.decimals, want.decimals) << where;
    }
}

// Each case feeds one reply to the decoder under the pending code of a single read, then checks
// both the typed reading and its text.
TEST(DecodeReply, OneReadingOfEachKind) {
    struct Case {
        // The reply itself does not say which quantity it holds; this code does. The same bytes 00
        // FD are CH1's temperature under 2 and the module temperature under 8.
        int code;
        const char* reply;  // without CRC
        // Passed on every call, but it changes temperature channels alone: 253 becomes 25.3 or
        // 2.53 there, while the module temperature stays 25.3 and offsets stay hundredths.
        bool tempHigh;
        // Signed registers use two's complement: F8 01 is 63489 - 65536 = -2047, hence -204.7 in
        // tenths. List registers are cut to the low byte first, so FF 0B is code 11 and yields
        // 115200.
        Want want;
        // Empty where the reading has no number. An over-range resistance does keep its digits, so
        // the state and not the text tells it from a normal value.
        const char* text;  // NumberText
    };
    // clang-format off
    const Case cases[] = {
        // Temperatures: the scale follows "0.01度" at decoding, the marker is no number.
        {2, "01 03 02 00 FD", false, {Q::Temperatures, 1, 253, 25.3, S::Good, 1}, "25.3"},
        {2, "01 03 02 00 FD", true, {Q::Temperatures, 1, 253, 2.53, S::Good, 2}, "2.53"},
        {14, "01 03 02 F8 01", false, {Q::Temperatures, 8, -2047, -204.7, S::Good, 1}, "-204.7"},
        {11, "01 03 02 F8 00", false, {Q::Temperatures, 5, -2048, kNaN, S::ErrorMarker, 1}, ""},
        {8, "01 03 02 00 FD", true, {Q::ModuleTemperature, 0, 253, 25.3, S::Good, 1}, "25.3"},
        {8, "01 03 02 F8 00", false, {Q::ModuleTemperature, 0, -2048, kNaN, S::ErrorMarker, 1}, ""},
        // Offsets are signed hundredths and know no marker.
        {31, "01 03 02 FF CE", false, {Q::Offsets, 1, -50, -0.5, S::Good, 2}, "-0.5"},
        {38, "01 03 02 F8 00", true, {Q::Offsets, 8, -2048, -20.48, S::Good, 2}, "-20.48"},
        {33, "01 03 02 7F FF", false, {Q::Offsets, 3, 32767, 327.67, S::Good, 2}, "327.67"},
        // B values, addresses and IDs are unsigned: above 32767 they stay so.
        {20, "01 03 02 0F 6E", false, {Q::BValues, 1, 3950, 3950, S::Good, 0}, "3950"},
        {27, "01 03 02 FF FF", false, {Q::BValues, 8, 65535, 65535, S::Good, 0}, "65535"},
        {21, "01 03 02 80 00", false, {Q::BValues, 2, 32768, 32768, S::Good, 0}, "32768"},
        {9, "01 03 02 01 2C", false, {Q::StationAddress, 0, 300, 300, S::Good, 0}, "300"},
        {7, "01 03 02 FF FF", false, {Q::HardwareId, 0, 65535, 65535, S::Good, 0}, "65535"},
        // Resistances: the top of the register's range is over range, one below is a value.
        {50, "01 03 02 27 10", false, {Q::Resistances, 1, 10000, 10000, S::Good, 0}, "10000"},
        {57, "01 03 02 FF FE", false, {Q::Resistances, 8, 65534, 65534, S::Good, 0}, "65534"},
        {57, "01 03 02 FF FF", false, {Q::Resistances, 8, 65535, 65535, S::OverRange, 0}, "65535"},
        {60, "01 03 04 00 01 00 00", false, {Q::Resistances, 1, 65536, 65536, S::Good, 0}, "65536"},
        {60, "01 03 04 00 00 FF FF", false, {Q::Resistances, 1, 65535, 65535, S::Good, 0}, "65535"},
        {63, "01 03 04 80 00 00 00", false, {Q::Resistances, 4, 2147483648, 2147483648.0, S::Good, 0}, "2147483648"},
        {64, "01 03 04 FF FF FF FE", false, {Q::Resistances, 5, 4294967294, 4294967294.0, S::Good, 0}, "4294967294"},
        {64, "01 03 04 FF FF FF FF", false, {Q::Resistances, 5, 4294967295, 4294967295.0, S::OverRange, 0}, "4294967295"},
        // Lists: the low byte is the code, the value what it stands for.
        {10, "01 03 02 00 05", false, {Q::BaudRate, 0, 5, 9600, S::Good, 0}, "9600"},
        {10, "01 03 02 FF 0B", false, {Q::BaudRate, 0, 11, 115200, S::Good, 0}, "115200"},
        {10, "01 03 02 00 08", false, {Q::BaudRate, 0, 8, 43000, S::Good, 0}, "43000"},
        {10, "01 03 02 00 00", false, {Q::BaudRate, 0, 0, kNaN, S::NotSupported, 0}, ""},
        {10, "01 03 02 00 0C", false, {Q::BaudRate, 0, 12, kNaN, S::NotInList, 0}, ""},
        {41, "01 03 02 12 02", false, {Q::Parity, 0, 2, 2, S::Good, 0}, "2"},
        {41, "01 03 02 00 FF", false, {Q::Parity, 0, 255, kNaN, S::NotInList, 0}, ""},
        {40, "01 03 02 00 01", false, {Q::StopBits, 0, 1, 1.5, S::Good, 1}, "1.5"},
        {40, "01 03 02 00 02", false, {Q::StopBits, 0, 2, 2, S::Good, 0}, "2"},
        {40, "01 03 02 00 03", false, {Q::StopBits, 0, 3, kNaN, S::NotInList, 0}, ""},
        // Bytes the reply does not hold: a register cut in half, a 32-bit value in one register.
        {2, "01 03 01 00", false, {Q::Temperatures, 1, 0, kNaN, S::Missing, 0}, ""},
        {60, "01 03 02 00 01", false, {Q::Resistances, 1, 0, kNaN, S::Missing, 0}, ""},
        {10, "01", false, {Q::BaudRate, 0, 0, kNaN, S::Missing, 0}, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        const std::string where = std::to_string(c.code) + ": " + c.reply;
        const DecodedReply decoded = DecodeReply(c.code, Reply(c.reply), c.tempHigh);
        // Accepted refers to the frame, not to its content: even the replies too short for their
        // register are accepted.
        ASSERT_TRUE(decoded.accepted) << where;
        // A single read gives exactly one reading even if its bytes are absent; the reading is
        // then marked Missing. Asserted because element 0 is used next.
        ASSERT_EQ(decoded.readings.size(), 1u) << where;
        ExpectReading(decoded.readings[0], c.want, where);
        EXPECT_EQ(NumberText(decoded.readings[0]), c.text) << where;
    }
}

TEST(DecodeReply, ReadsOfAllChannelsNumberThemOneToEight) {
    // 2506, 2494, -2048, 1, then a reply that ends after four registers.
    const DecodedReply temps = DecodeReply(6, Reply("01 03 08 09 CA 09 BE F8 00 00 01"), true);
    // The byte count 08 covers four registers, yet eight readings are required, so the remaining
    // channels show up as Missing instead of being left out.
    ASSERT_EQ(temps.readings.size(), 8u);
    EXPECT_EQ(temps.kind, ReplyKind::TemperatureBanded);
    // 09 CA is 2506, and with the box ticked the scale is hundredths, giving 25.06.
    ExpectReading(temps.readings[0], {Q::Temperatures, 1, 2506, 25.06, S::Good, 2}, "CH1");
    ExpectReading(temps.readings[2], {Q::Temperatures, 3, -2048, kNaN, S::ErrorMarker, 2}, "CH3");
    ExpectReading(temps.readings[3], {Q::Temperatures, 4, 1, 0.01, S::Good, 2}, "CH4");
    // k is the zero-based index and k + 1 the channel, so this covers CH5 to CH8.
    for (int k = 4; k < 8; ++k)
        ExpectReading(temps.readings[k], {Q::Temperatures, k + 1, 0, kNaN, S::Missing, 0},
                      "CH" + std::to_string(k + 1));

    // 0x20 is 32 data bytes, four for each channel, with the high register first: 00 01 86 A0 is
    // 65536 + 34464 = 100000.
    const DecodedReply wide = DecodeReply(
        68,
        Reply("01 03 20 FF FF FF FF 00 01 86 A0 00 00 FF FF 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 03 "
              "00 00 00 04"),
        false);
    ASSERT_EQ(wide.readings.size(), 8u);
    EXPECT_EQ(wide.kind, ReplyKind::Unsigned32);
    ExpectReading(wide.readings[0], {Q::Resistances, 1, 4294967295, 4294967295.0, S::OverRange, 0}, "CH1");
    ExpectReading(wide.readings[1], {Q::Resistances, 2, 100000, 100000, S::Good, 0}, "CH2");
    // 65535 is an ordinary value here; in a 32-bit reading the over-range mark is FF FF FF FF.
    ExpectReading(wide.readings[2], {Q::Resistances, 3, 65535, 65535, S::Good, 0}, "CH3");
    ExpectReading(wide.readings[7], {Q::Resistances, 8, 4, 4, S::Good, 0}, "CH8");

    // The counterpart in 16 bits: the same FF FF in a one-register reading is the top of the range
    // and therefore OverRange.
    const DecodedReply narrow =
        DecodeReply(58, Reply("01 03 10 FF FF 00 01 00 00 00 00 00 00 00 00 00 00 00 00"), false);
    ExpectReading(narrow.readings[0], {Q::Resistances, 1, 65535, 65535, S::OverRange, 0}, "CH1");
    ExpectReading(narrow.readings[1], {Q::Resistances, 2, 1, 1, S::Good, 0}, "CH2");
}

TEST(DecodeReply, RepliesWithoutValues) {
    // An exception reply, a write's echo and a code nobody sets are accepted but carry no readings.
    for (const auto& [code, reply] :
         {std::pair{6, Reply("01 83 02")}, std::pair{0, Reply("01 06 01 F4 00 96")},
          std::pair{100, Reply("01 03 02 00 01")}}) {
        // 83 is function 03 with the top bit set, which is how Modbus marks an exception reply. It
        // has to stop the decoder although code 6 belongs to a read.
        const DecodedReply decoded = DecodeReply(code, reply, false);
        EXPECT_TRUE(decoded.accepted) << code;
        EXPECT_EQ(decoded.row, nullptr) << code;
        EXPECT_TRUE(decoded.readings.empty()) << code;
    }
    // Starts from a valid frame and inverts the last CRC byte, so the checksum is the sole reason
    // for the refusal.
    Bytes bad = Reply("01 03 02 00 FA");
    bad.back() ^= 0xFF;
    EXPECT_FALSE(DecodeReply(2, bad, false).accepted);
    // Code -1 refuses even a frame with a correct CRC, unlike code 0, which accepts a frame
    // without giving readings.
    EXPECT_FALSE(DecodeReply(-1, Reply("01 03 02 00 FA"), false).accepted);
}

TEST(DecodeReply, ArbitraryBytesNeverReadPastTheEnd) {
    // Every length up to 40 and every code: decoding must stay inside the reply (checked under ASan).
    std::srand(7);
    // The generator is seeded with a fixed number, so a failing run can be repeated with the same
    // library.
    for (std::size_t length = 0; length <= 40; ++length) {
        Bytes message(length);
        for (auto& b : message) b = static_cast<std::uint8_t>(std::rand());
        // Sets the function to a register read, since with a random byte here few messages would
        // get as far as decoding values. The byte count stays random and may claim more data than
        // there is.
        if (length > 1) message[1] = 0x03;
        // A correct CRC is needed as well, otherwise the message would be rejected before any
        // register is looked at.
        const Bytes reply = CloseFrame(message);
        for (int code = -1; code <= 70; ++code) {
            const auto result = DecodeReply(code, reply, code % 2 == 0);
            // The two CRC bytes count towards the size, so a message of one byte is the shortest
            // that is accepted, at 1 + 2 = 3.
            EXPECT_EQ(result.accepted, code != -1 && reply.size() >= 3);
            if (result.row) {
                // Whatever the length, the number of readings follows the row and not the data.
                EXPECT_EQ(result.readings.size(), std::size_t(result.row->ChannelCount()));
            }
        }
    }
}

// The shortest plain decimal text (no exponent) that reads back as the same float.
std::string ShortestFloat(float value) {
    char buffer[64];
    // Fewest decimals first, so the first text that reads back equal is the shortest: 25.3f fails
    // as "25" and succeeds as "25.3".
    for (int decimals = 0; decimals <= 9; ++decimals) {
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, static_cast<double>(value));
        // The exact comparison is intended, because the text must lead back to the same float and
        // not to a neighbour.
        if (std::strtof(buffer, nullptr) == value) break;
    }
    return buffer;
}

// Compares ScaledText with the slower search above for both register scales over the whole signed
// 16-bit range, 131072 values in all.
TEST(ScaledText, MatchesTheShortestFloatTextForEverySixteenBitValue) {
    for (int divisor : {10, 100}) {
        for (int raw = -32768; raw <= 32767; ++raw) {
            const float quotient = static_cast<float>(raw) / static_cast<float>(divisor);
            // ASSERT ends the test at the first mismatch, so a general error does not print
            // thousands of failures.
            ASSERT_EQ(ScaledText(raw, divisor), ShortestFloat(quotient)) << raw << "/" << divisor;
        }
    }
}

TEST(ScaledText, Examples) {
    struct Case {
        int raw;
        int divisor;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {250, 10, "25"},      {250, 100, "2.5"},    {253, 10, "25.3"},     {253, 100, "2.53"},
        {-5, 10, "-0.5"},     {-5, 100, "-0.05"},   {2500, 10, "250"},     {2500, 100, "25"},
        {32767, 10, "3276.7"}, {32767, 100, "327.67"}, {-32768, 100, "-327.68"}, {0, 100, "0"},
        {-100, 100, "-1"},    {7, 100, "0.07"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(ScaledText(c.raw, c.divisor), c.text) << c.raw << "/" << c.divisor;
    // Other divisors fall back to the shortest float text.
    EXPECT_EQ(ScaledText(10, 4), "2.5");
    // Not a power of ten, so the digits cannot be had by just placing the point in the raw number.
    EXPECT_EQ(ScaledText(-7, 2), "-3.5");
    // Eight decimals are needed: "0.3333333" reads back as the neighbouring float.
    EXPECT_EQ(ScaledText(1, 3), "0.33333334");
}

}  // namespace
}  // namespace ktr

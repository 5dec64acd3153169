/*
 * Exercises the byte-level helpers under a Modbus RTU frame: the CRC, closing and checking a
 * frame, and turning bytes into hex text, hex text into bytes and a byte pair into a number. Many
 * inputs are written as hex text and go through the codec's own parser, so a parser fault also
 * shows up in the CRC and frame tests. The frame tests compare against fixed bytes, or close a
 * message with CloseFrame, damage it and expect the check to refuse it. The parser has tables of
 * its own for accepted and refused texts.
 */
#include "modbus/frame_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace ktr {
namespace {

Bytes Hex(const std::string& text) {
    auto bytes = GetByteArrForHexString(text, " ");
    // A refused text is recorded as a failure but does not stop the test, which goes on with no
    // bytes.
    EXPECT_TRUE(bytes.has_value()) << text;
    return bytes.value_or(Bytes{});
}

// The expected CRC is held as two bytes: the check value 0x4B37 is crcL 0x37 and crcH 0x4B.
struct CrcCase {
    const char* message;
    std::uint8_t crcL;
    std::uint8_t crcH;
};

TEST(GetCRC, KnownVectors) {
    // clang-format off
    const CrcCase cases[] = {
        {"01 03 00 28 00 01", 0x04, 0x02},
        {"00 03 00 00 00 05", 0x84, 0x18},
        {"31 32 33 34 35 36 37 38 39", 0x37, 0x4B},  // "123456789": check value 0x4B37
        {"00 03 01 F4 00 08", 0x05, 0xD3},
        {"01 06 01 F4 00 96", 0x49, 0xAA},
    };
    // clang-format on
    for (const auto& c : cases) {
        const Bytes data = Hex(c.message);
        // No expected byte in the table is 00, so an output that GetCRC left unwritten would fail.
        std::uint8_t crcL = 0, crcH = 0;
        GetCRC(data, static_cast<std::int16_t>(data.size()), crcL, crcH);
        EXPECT_EQ(crcL, c.crcL) << c.message;
        EXPECT_EQ(crcH, c.crcH) << c.message;
    }
}

TEST(GetCRC, NoBytesCoveredGivesInitialValue) {
    const Bytes data = Hex("01 03 00 28 00 01");
    // The count is signed. Zero and negative counts cover nothing and leave the CRC at its start
    // value 0xFFFF, even though the array holds six bytes.
    for (std::int16_t nums : {0, -1, -32768}) {
        std::uint8_t crcL = 0, crcH = 0;
        GetCRC(data, nums, crcL, crcH);
        EXPECT_EQ(crcL, 0xFF);
        EXPECT_EQ(crcH, 0xFF);
    }
}

TEST(GetCRC, CoversOnlyTheLeadingBytes) {
    std::uint8_t crcL = 0, crcH = 0;
    // Only six of the eight bytes count, so AA BB must not change the result from that of the
    // plain six-byte message.
    GetCRC(Hex("01 03 00 28 00 01 AA BB"), 6, crcL, crcH);
    EXPECT_EQ(crcL, 0x04);
    EXPECT_EQ(crcH, 0x02);
    // A count past the end covers what is there instead of reading beyond it.
    GetCRC(Hex("01 03 00 28 00 01"), 100, crcL, crcH);
    EXPECT_EQ(crcL, 0x04);
    EXPECT_EQ(crcH, 0x02);
}

TEST(CloseFrame, AppendsCrcLowByteFirst) {
    // The CRC 0x0204 goes out as 04 02, low byte first.
    EXPECT_EQ(GetHEXString(CloseFrame(Hex("01 03 00 28 00 01"))), "01 03 00 28 00 01 04 02");
    EXPECT_EQ(GetHEXString(CloseFrame(Hex("00 03 01 F4 00 08"))), "00 03 01 F4 00 08 05 D3");
}

TEST(CheckCRC, AcceptsOnlyAGoodFrameOfThreeBytesOrMore) {
    const Bytes good = Hex("01 03 00 28 00 01 04 02");
    EXPECT_TRUE(CheckCRC(good, 8));
    EXPECT_TRUE(CheckFrameCRC(good));
    // The right CRC with its two bytes exchanged: a check that took the high byte first would
    // accept it.
    const Bytes swapped = Hex("01 03 00 28 00 01 02 04");
    EXPECT_FALSE(CheckCRC(swapped, 8));
    EXPECT_FALSE(CheckFrameCRC(swapped));
    // The first Nums bytes are the frame; what follows is not looked at.
    EXPECT_TRUE(CheckCRC(Hex("01 03 00 28 00 01 04 02 FF"), 8));

    // Two bytes are never a frame, even when they are the CRC of nothing.
    const Bytes crcOfNothing = Hex("FF FF");
    // The CRC over no bytes is FF FF, so comparing CRCs alone would accept this pair. The minimum
    // length is what refuses it.
    EXPECT_FALSE(CheckCRC(crcOfNothing, 2));
    EXPECT_FALSE(CheckFrameCRC(crcOfNothing));
    EXPECT_FALSE(CheckCRC(Bytes{}, 0));
    EXPECT_FALSE(CheckFrameCRC(Bytes{}));
    // A count beyond the array is refused, not read.
    EXPECT_FALSE(CheckCRC(Hex("01 03 00 28 00 01 04 02"), 9));
    // The array holds a good frame; the negative count alone makes the check fail.
    EXPECT_FALSE(CheckCRC(good, -5));
}

TEST(CheckFrameCRC, HandlesFramesLongerThanASignedCount) {
    // With its CRC the frame is 40002 bytes, above the 32767 an int16_t can hold; cast to that
    // type the size would become -25534. CheckFrameCRC therefore has to work from the array's own
    // size.
    Bytes message(40000, 0x5A);
    const Bytes frame = CloseFrame(message);
    EXPECT_TRUE(CheckFrameCRC(frame));
    Bytes broken = frame;
    broken[20000] ^= 0x01;
    EXPECT_FALSE(CheckFrameCRC(broken));
}

TEST(CheckCRC, AnyOneBitFlipIsCaught) {
    const Bytes good = Hex("01 03 10 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 00");
    // The last two zeros only hold the CRC's place: they are dropped and CloseFrame appends the
    // real CRC, giving 21 bytes again.
    const Bytes frame = CloseFrame(Bytes(good.begin(), good.end() - 2));
    // The loop runs over the CRC bytes too, so damage to the check value itself must also be
    // caught: 21 bytes of 8 bits, 168 flips.
    for (std::size_t byte = 0; byte < frame.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes flipped = frame;
            flipped[byte] ^= static_cast<std::uint8_t>(1u << bit);
            EXPECT_FALSE(CheckCRC(flipped, static_cast<std::int16_t>(flipped.size()))) << byte << ":" << bit;
        }
    }
}

TEST(GetHEXString, UpperCaseTwoDigitsOneSpaceApart) {
    EXPECT_EQ(GetHEXString(Bytes{0x0A, 0xFF, 0x00}), "0A FF 00");
    EXPECT_EQ(GetHEXString(Bytes{0x7}), "07");
    EXPECT_EQ(GetHEXString(Bytes{}), "");
}

// Spaces at either end are dropped, letters may be of either case, and a token may have one digit
// or many. Leading zeros add nothing, so "000ff" is the single byte 0xFF.
TEST(GetByteArrForHexString, AcceptedTexts) {
    struct Case {
        const char* text;
        Bytes bytes;
    };
    // clang-format off
    const Case cases[] = {
        {"01 03 00 28 00 01", {0x01, 0x03, 0x00, 0x28, 0x00, 0x01}},
        {"   01 03 00 28 00 01  ", {0x01, 0x03, 0x00, 0x28, 0x00, 0x01}},
        {"01 03 00 3c 00 01", {0x01, 0x03, 0x00, 0x3C, 0x00, 0x01}},
        {"0A 0a A a", {0x0A, 0x0A, 0x0A, 0x0A}},
        {"FF 000ff 0", {0xFF, 0xFF, 0x00}},
        {"7", {0x07}},
        {"01 ", {0x01}},
    };
    // clang-format on
    for (const auto& c : cases) {
        const auto bytes = GetByteArrForHexString(c.text, " ");
        // Stops the test here on a refused text, because the next line dereferences the optional.
        ASSERT_TRUE(bytes.has_value()) << c.text;
        EXPECT_EQ(*bytes, c.bytes) << c.text;
    }
    const auto comma = GetByteArrForHexString("01,02,FF", ",");
    ASSERT_TRUE(comma.has_value());
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(*comma, (Bytes{0x01, 0x02, 0xFF}));
}

// Spaces at the ends are dropped, but two spaces between tokens leave an empty token and the whole
// text is refused. Signs and a 0x prefix are refused too, although common number parsers take
// them.
TEST(GetByteArrForHexString, RefusedTexts) {
    // Empty token, above 255, not hex, and white space other than the space.
    const char* cases[] = {"",     "   ",    "01  03", "100",       "FFF", "01 0G",
                           "0x10", "01\t02", "\t01",   "01 03\r\n", "+1",  "-1"};
    for (const char* text : cases) {
        EXPECT_FALSE(GetByteArrForHexString(text, " ").has_value()) << '"' << text << '"';
    }
    // A long token of zeros is one byte; a long token of value is refused without overflow.
    EXPECT_TRUE(GetByteArrForHexString(std::string(5000, '0') + "1", " ").has_value());
    EXPECT_FALSE(GetByteArrForHexString(std::string(5000, 'F'), " ").has_value());
    EXPECT_FALSE(GetByteArrForHexString("01 02", "").has_value());
}

// The first byte is the high one and the pair is read as two's complement: FF 9C is 65436, less
// 65536 gives -100. A float holds each 16-bit integer exactly, so comparing for equality is sound.
TEST(ByteToInteger, SignedHighByteFirst) {
    struct Case {
        std::uint8_t a, b;
        float value;
    };
    // clang-format off
    const Case cases[] = {
        {0x00, 0xEB, 235},   {0xFF, 0x9C, -100}, {0xF8, 0x00, -2048}, {0x80, 0x00, -32768},
        {0x7F, 0xFF, 32767}, {0xFF, 0xFF, -1},   {0x00, 0xFF, 255},   {0x01, 0x00, 256},
    };
    // clang-format on
    for (const auto& c : cases) {
        // 12345 is no expected value, so a call that leaves the output alone fails in each row.
        float value = 12345;
        byte_to_Integer(value, c.a, c.b);
        EXPECT_EQ(value, c.value) << int(c.a) << " " << int(c.b);
    }
}

}  // namespace
}  // namespace ktr

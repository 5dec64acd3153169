// Modbus TCP framing as a gateway meets it: requests whole, in pieces, back to back, and bytes that are
// no Modbus TCP at all; the answer's header.
#include "modbus/mbap.h"

#include <gtest/gtest.h>

#include "modbus/frame_codec.h"

namespace ktr {
namespace {

Bytes Hex(const char* text) {
    return *text ? GetByteArrForHexString(text, " ").value_or(Bytes{}) : Bytes{};
}

TEST(Mbap, TakesWholeRequestsWaitsForPartsAndRefusesWhatIsNoModbusTcp) {
    struct Case {
        const char* bytes;
        MbapTake take;
        std::uint16_t transaction;
        std::uint8_t unit;
        const char* pdu;
        std::size_t left;  // bytes left after the take
    };
    const Case cases[] = {
        {"00 01 00 00 00 06 02 03 00 28 00 08", MbapTake::Frame, 1, 2, "03 00 28 00 08", 0},
        {"AB CD 00 00 00 06 11 06 01 F4 FF E7 00 07", MbapTake::Frame, 0xABCD, 0x11, "06 01 F4 FF E7", 2},
        {"00 01 00 00 00 06 02 03 00", MbapTake::More, 0, 0, "", 9},
        {"00 01 00", MbapTake::More, 0, 0, "", 3},
        {"", MbapTake::More, 0, 0, "", 0},
        {"00 01 00 01 00 06 02 03 00 28 00 08", MbapTake::Malformed, 0, 0, "", 12},  // protocol 1
        {"47 45 54 20 2F 20", MbapTake::Malformed, 0, 0, "", 6},                     // "GET / "
        {"00 01 00 00 00 01 02", MbapTake::Malformed, 0, 0, "", 7},                  // no function code
        {"00 01 00 00 00 FF 02", MbapTake::Malformed, 0, 0, "", 7},                  // longer than any PDU
    };
    for (const Case& c : cases) {
        Bytes bytes = Hex(c.bytes);
        MbapRequest r;
        EXPECT_EQ(TakeMbap(bytes, r), c.take) << c.bytes;
        EXPECT_EQ(bytes.size(), c.left) << c.bytes;
        if (c.take != MbapTake::Frame) continue;
        EXPECT_EQ(r.transaction, c.transaction) << c.bytes;
        EXPECT_EQ(r.unit, c.unit) << c.bytes;
        EXPECT_EQ(r.pdu, Hex(c.pdu)) << c.bytes;
    }
    // The longest PDU fits; back to back, each is taken in turn.
    Bytes longest = Hex("00 07 00 00 00 FE 01");
    longest.resize(kMbapHeaderBytes + kMaxPduBytes, 0x10);
    Bytes two = Hex("00 01 00 00 00 06 02 03 00 28 00 08 00 02 00 00 00 06 03 03 00 30 00 08");
    MbapRequest r;
    EXPECT_EQ(TakeMbap(longest, r), MbapTake::Frame);
    EXPECT_EQ(r.pdu.size(), kMaxPduBytes);
    ASSERT_EQ(TakeMbap(two, r), MbapTake::Frame);
    ASSERT_EQ(TakeMbap(two, r), MbapTake::Frame);
    EXPECT_EQ(r.transaction, 2);
    EXPECT_EQ(r.unit, 3);
    EXPECT_TRUE(two.empty());
}

TEST(Mbap, AnAnswerCarriesTheMastersTransactionAndItsOwnLength) {
    EXPECT_EQ(MbapFrame(0x1234, 2, Hex("03 04 00 FA 00 FB")), Hex("12 34 00 00 00 07 02 03 04 00 FA 00 FB"));
    EXPECT_EQ(MbapFrame(7, 9, ExceptionPdu(0x03, kGatewayTargetFailedToRespond)),
              Hex("00 07 00 00 00 03 09 83 0B"));
}

}  // namespace
}  // namespace ktr

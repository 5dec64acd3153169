/*
 * Checks how a reply is judged against the request that caused it, and how long a reply to a given
 * request can be. CheckReply gets both frames and returns a verdict: the reply fits, is damaged,
 * is an exception from the device, or is well formed but answers something else, in which case a
 * reason is given. LongestReplyBytes works from the request alone.
 */
#include "modbus/reply_check.h"

#include <gtest/gtest.h>

#include <string>

namespace ktr {
namespace {

// The frame of the message with its CRC appended.
Bytes Frame(const std::string& message) {
    // A text the parser refuses makes value() throw, so a mistyped frame fails the test instead of
    // passing as an empty one.
    return CloseFrame(GetByteArrForHexString(message, " ").value());
}
// The bytes exactly as written, for replies whose CRC is wrong or which are too short to have one.
Bytes Raw(const std::string& text) {
    return GetByteArrForHexString(text, " ").value();
}

using V = ReplyCheck::Verdict;

// An exception counts only when its function is the request's with the top bit set: 83 answers 03,
// while 86 is a mismatch. It must also be exactly five bytes long with its CRC. A read reply needs
// a byte count of twice the registers asked for and at least that much data; a write reply must
// match the request's address and value or count, and may not be longer.
TEST(CheckReply, JudgesEachReplyByItsRequestFrameAlone) {
    struct Case {
        const char* request;  // without CRC
        Bytes reply;
        V verdict;
        // Compared in each row, so the other verdicts must leave the reason empty.
        const char* reason;  // Mismatch only
    };
    const Case cases[] = {
        {"01 03 00 28 00 01", Frame("01 03 02 00 FA"), V::Fits, ""},
        {"01 03 00 28 00 08", Frame("01 03 10 00 FA 00 FA 00 FA 00 FA 00 FA 00 FA 00 FA 00 FA"), V::Fits, ""},
        {"01 03 03 20 00 02", Frame("01 03 04 00 01 86 A0"), V::Fits, ""},
        // Station 00 is answered by the transmitter's own address.
        {"00 03 01 F4 00 08", Frame("05 03 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), V::Fits, ""},
        // Longer than its byte count: decoded from its first bytes.
        {"01 03 00 28 00 01", Frame("01 03 02 00 FA 11 22"), V::Fits, ""},
        {"01 06 01 F4 00 96", Frame("01 06 01 F4 00 96"), V::Fits, ""},
        // A write to station 00 is echoed from the transmitter's own address.
        {"00 06 01 F4 00 96", Frame("01 06 01 F4 00 96"), V::Fits, ""},
        {"00 10 01 F4 00 08 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", Frame("07 10 01 F4 00 08"),
         V::Fits, ""},
        {"01 10 01 F4 00 08 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", Frame("01 10 01 F4 00 08"),
         V::Fits, ""},

        {"01 03 00 28 00 01", Raw("01 03 02 00 FA 38 08"), V::BadFrame, ""},
        {"01 03 00 28 00 01", Raw("01 03"), V::BadFrame, ""},
        {"01 03 00 28 00 01", Raw("01"), V::BadFrame, ""},
        {"01 03 00 28 00 01", Bytes{}, V::BadFrame, ""},

        {"01 03 00 10 00 01", Raw("01 83 02 C0 F1"), V::Exception, ""},
        {"01 06 00 01 01 2C", Frame("01 86 03"), V::Exception, ""},

        {"01 03 00 28 00 01", Frame("02 03 02 00 FA"), V::Mismatch, "站地址02，请求的是01"},
        {"01 03 00 28 00 01", Frame("01 04 02 00 FA"), V::Mismatch, "功能码04，请求的是03"},
        {"01 03 00 28 00 01", Frame("01 86 02"), V::Mismatch, "功能码86，请求的是03"},
        {"01 03 00 28 00 08", Frame("01 03 02 00 FA"), V::Mismatch, "字节数2，请求8个寄存器"},
        {"01 03 00 28 00 08", Frame("01 03 10 00 FA"), V::Mismatch, "数据只有2字节"},
        {"01 06 01 F4 00 96", Frame("01 06 01 F4 00 97"), V::Mismatch, "写入应答未回显请求"},
        {"00 06 01 F4 00 96", Frame("01 06 01 F5 00 96"), V::Mismatch, "写入应答未回显请求"},
        {"01 06 01 F4 00 96", Frame("01 06 01 F4 00 96 00"), V::Mismatch, "写入应答未回显请求"},
        {"01 10 01 F4 00 08 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", Frame("01 10 01 F4 00 07"),
         V::Mismatch, "写入应答未回显请求"},
        {"01 03 00 28 00 01", Frame("01 83 02 00"), V::Mismatch, "异常应答长度6字节"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request) + " <- " + GetHEXString(c.reply));
        const ReplyCheck check = CheckReply(Frame(c.request), c.reply);
        EXPECT_EQ(check.verdict, c.verdict);
        EXPECT_EQ(check.reason, c.reason);
    }
}

TEST(CheckReply, AnExceptionCarriesItsFunctionAndCode) {
    const ReplyCheck check = CheckReply(Frame("01 03 00 10 00 01"), Raw("01 83 02 C0 F1"));
    // The function is kept as received, with the exception bit: 0x03 with 0x80 set is 0x83.
    EXPECT_EQ(check.function, 0x83);
    EXPECT_EQ(check.exceptionCode, 0x02);
    EXPECT_EQ(ExceptionName(check.exceptionCode), "非法数据地址");
}

// A read reply is address, function, byte count, two bytes a register and the CRC, so 5 + 2 *
// registers: 7 for one, 21 for eight, 37 for sixteen.
TEST(LongestReplyBytes, ByFunctionAndRegisterCount) {
    EXPECT_EQ(LongestReplyBytes(Frame("01 03 00 28 00 01")), 7u);
    EXPECT_EQ(LongestReplyBytes(Frame("01 03 00 28 00 08")), 21u);
    EXPECT_EQ(LongestReplyBytes(Frame("01 03 03 20 00 10")), 37u);
    // 65535 registers would come to 131075 bytes by the same sum.
    EXPECT_EQ(LongestReplyBytes(Frame("01 03 00 00 FF FF")), 256u);  // capped at an RTU frame
    // Both write functions are answered in 8 bytes, however much data the request carried.
    EXPECT_EQ(LongestReplyBytes(Frame("01 06 01 F4 00 96")), 8u);
    EXPECT_EQ(LongestReplyBytes(Frame("01 10 01 F4 00 01 02 00 00")), 8u);
    // For a function whose reply length is not worked out from the request, the limit is a whole
    // RTU frame; a request too short to hold a function gets the same.
    EXPECT_EQ(LongestReplyBytes(Frame("01 2B 0E 01 00")), 256u);
    EXPECT_EQ(LongestReplyBytes(Raw("01")), 256u);
}

}  // namespace
}  // namespace ktr

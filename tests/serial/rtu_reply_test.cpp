// The fast exchange's verdicts on what came back for a request, as line captures.
#include "serial/rtu_reply.h"

#include <gtest/gtest.h>

#include "modbus/frame_codec.h"
#include "serial/rtu_exchange.h"

namespace {

using ktr::Bytes;
using ktr::ReplyStatus;

Bytes Hex(const std::string& text) {
    return ktr::GetByteArrForHexString(text, " ").value();
}
Bytes Framed(const std::string& text) {
    return ktr::CloseFrame(Hex(text));
}

TEST(RtuReply, VerdictsAgainstTheRequest) {
    const Bytes read1 = Framed("01 03 00 28 00 01");
    const Bytes readAt0 = Framed("00 03 00 28 00 01");
    const Bytes write = Framed("01 06 01 F4 00 96");
    const Bytes writeAll = Framed("01 10 01 F4 00 08 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    struct Case {
        const char* name;
        Bytes request;
        Bytes reply;
        ReplyStatus status;
        int exception;
    };
    const Case cases[] = {
        {"one register", read1, Framed("01 03 02 00 FA"), ReplyStatus::Ok, 0},
        {"station 0 takes any station", readAt0, Framed("07 03 02 00 FA"), ReplyStatus::Ok, 0},
        {"nothing", read1, {}, ReplyStatus::NoReply, 0},
        {"first byte only", read1, Hex("01"), ReplyStatus::ShortReply, 0},
        {"stops inside the data", read1, Hex("01 03 02 00"), ReplyStatus::ShortReply, 0},
        {"garbled CRC", read1, Hex("01 03 02 00 FA 00 00"), ReplyStatus::BadCrc, 0},
        {"extra data under a good CRC", read1, Framed("01 03 02 00 FA 11 22"), ReplyStatus::LongReply, 0},
        {"another station", read1, Framed("02 03 02 00 FA"), ReplyStatus::WrongStation, 0},
        {"exception 02", read1, Framed("01 83 02"), ReplyStatus::Exception, 2},
        {"another function", read1, Framed("01 04 02 00 FA"), ReplyStatus::WrongFunction, 0},
        {"byte count of two registers", read1, Framed("01 03 04 00 FA 00 FB"), ReplyStatus::WrongByteCount,
         0},
        {"write echoed", write, write, ReplyStatus::Ok, 0},
        {"write echo with another value", write, Framed("01 06 01 F4 00 97"), ReplyStatus::BadEcho, 0},
        {"write-multiple reply", writeAll, Framed("01 10 01 F4 00 08"), ReplyStatus::Ok, 0},
        {"write-multiple reply, other count", writeAll, Framed("01 10 01 F4 00 07"), ReplyStatus::BadEcho, 0},
        {"unknown function, good CRC", read1, Framed("01 2B 0E 01"), ReplyStatus::WrongFunction, 0},
    };
    for (const Case& c : cases) {
        const ktr::ReplyJudgement check = ktr::JudgeReply(c.request, c.reply);
        EXPECT_EQ(check.status, c.status) << c.name << ": " << ktr::ReplyStatusName(check.status);
        EXPECT_EQ(check.exceptionCode, c.exception) << c.name;
    }
}

// Whole the moment the frame's own length is in with a good CRC, not before, not on a bad CRC.
TEST(RtuReply, WholeByTheFramesOwnLength) {
    const Bytes reply = Framed("01 03 10 00 FA 00 FA 00 FA 00 FC 00 EF FF 6A 00 FB F8 00");
    ktr::RtuReplyFramer framer(Framed("01 03 00 28 00 08"));
    for (std::size_t i = 0; i + 1 < reply.size(); ++i) {
        framer.Feed(&reply[i], 1);
        EXPECT_FALSE(framer.Whole()) << "after " << i + 1 << " bytes";
    }
    framer.Feed(&reply.back(), 1);
    EXPECT_TRUE(framer.Whole());

    ktr::RtuReplyFramer exception(Framed("01 03 00 28 00 08"));
    const Bytes e = Framed("01 83 02");
    exception.Feed(e.data(), e.size());
    EXPECT_TRUE(exception.Whole());

    ktr::RtuReplyFramer bad(Framed("01 03 00 28 00 01"));
    const Bytes b = Hex("01 03 02 00 FA 00 00");
    bad.Feed(b.data(), b.size());
    EXPECT_FALSE(bad.Whole()) << "a bad CRC waits for the gap: more bytes may follow";

    EXPECT_EQ(ktr::InterFrameGapUs(9600, 10), 3646);
    EXPECT_EQ(ktr::InterFrameGapUs(19200, 11), 2005);
    EXPECT_EQ(ktr::InterFrameGapUs(38400, 10), 1750);
    EXPECT_EQ(ktr::InterFrameGapUs(115200, 11), 1750);
}

}  // namespace

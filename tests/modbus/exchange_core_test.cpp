#include "modbus/exchange_core.h"

#include <gtest/gtest.h>

#include "../support/verdict_cases.h"

namespace {

using ktr::LineParity;
using ktr::LineTiming;
using ktr::Outcome;
using namespace verdict_cases;

class JudgeTable : public ::testing::TestWithParam<Case> {};

TEST_P(JudgeTable, GivesTheOneVerdict) {
    const Case& c = GetParam();
    // What waited before the request is the path's to drop; the judge sees only what came after.
    const ktr::Verdict v = ktr::Judge(c.request, c.reply);
    EXPECT_EQ(ktr::OutcomeName(v.outcome), std::string(ktr::OutcomeName(c.outcome)));
    EXPECT_EQ(static_cast<int>(v.mismatch), static_cast<int>(c.mismatch));
    if (c.outcome == Outcome::Exception) {
        EXPECT_EQ(v.exceptionCode, c.exceptionCode);
    }
    if (c.outcome == Outcome::Good) {
        EXPECT_EQ(v.frameBytes + v.strayBytes, c.reply.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JudgeTable, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Judge, NamesWhatDoesNotFit) {
    const ktr::Bytes temps = Frame(kReadTemps);
    ktr::Verdict v = ktr::Judge(temps, Frame("02 83 02"));
    EXPECT_EQ(v.mismatch, ktr::MismatchKind::Station);
    EXPECT_EQ(v.got, 2u);
    EXPECT_EQ(v.expected, 1u);
    v = ktr::Judge(temps, Frame("01 03 02 00 01"));
    EXPECT_EQ(v.mismatch, ktr::MismatchKind::ByteCount);
    EXPECT_EQ(v.got, 2u);
    EXPECT_EQ(v.expected, 16u);
}

TEST(Judge, ARequestToStationZeroTakesAnyStation) {
    const ktr::Verdict v =
        ktr::Judge(Frame("00 03 00 00 00 05"), Frame("07 03 0A 00 00 00 07 00 00 00 05 00 00"));
    EXPECT_EQ(v.outcome, Outcome::Good);
}

// Two units answering station 0 at once: their replies OR-ed where they overlap ("01 03 02 09 C4 .." and
// "02 03 02 0A 8C .." make a frame from station 03 whose CRC fails). Only a request to station 0 draws
// several answers; the same bytes to station 1 are a bad frame and nothing more.
TEST(Judge, GarbledBytesToStationZeroLookLikeSeveralUnits) {
    const ktr::Bytes one = Frame("01 03 02 09 C4");
    const ktr::Bytes two = Frame("02 03 02 0A 8C");
    ktr::Bytes ored(one.size());
    for (std::size_t i = 0; i < one.size(); ++i) ored[i] = one[i] | two[i];
    struct Row {
        const char* name;
        ktr::Bytes request;
        ktr::Bytes reply;
        bool several;
    };
    const Row rows[] = {
        {"OR-ed replies to 00", Frame("00 03 00 28 00 01"), ored, true},
        {"a fragment to 00", Frame("00 03 00 28 00 01"), Head(ored, 4), true},
        {"a good reply to 00", Frame("00 03 00 28 00 01"), one, false},
        {"no reply to 00", Frame("00 03 00 28 00 01"), {}, false},
        {"OR-ed replies to 01", Frame("01 03 00 28 00 01"), ored, false},
        {"a mismatch to 01", Frame("01 03 00 28 00 01"), two, false},
    };
    for (const Row& r : rows) {
        const ktr::Verdict v = ktr::Judge(r.request, r.reply);
        EXPECT_EQ(v.severalAnswers, r.several) << r.name;
    }
}

TEST(Judge, TellsTheStrayBytesAfterTheFrame) {
    const ktr::Bytes good = Frame(kTempsData);
    const ktr::Verdict v = ktr::Judge(Frame(kReadTemps), Cat(good, good));
    EXPECT_EQ(v.frameBytes, good.size());
    EXPECT_EQ(v.strayBytes, good.size());
}

TEST(ReplyFrameLength, FromFunctionCodeAndByteCount) {
    EXPECT_EQ(ktr::ReplyFrameLength(Raw("01")), 0u);
    EXPECT_EQ(ktr::ReplyFrameLength(Raw("01 03")), 0u);
    EXPECT_EQ(ktr::ReplyFrameLength(Raw("01 03 10")), 21u);
    EXPECT_EQ(ktr::ReplyFrameLength(Raw("01 03 00")), 5u);
    EXPECT_EQ(ktr::ReplyFrameLength(Raw("01 83")), 5u);
    EXPECT_EQ(ktr::ReplyFrameLength(Raw("01 06")), 8u);
    EXPECT_EQ(ktr::ReplyFrameLength(Raw("01 10")), 8u);
    EXPECT_EQ(ktr::ReplyFrameLength(Raw("01 04 10")), 0u);
}

TEST(LongestReplyBytes, ByFunctionAndRegisterCount) {
    EXPECT_EQ(ktr::LongestReplyBytes(Frame("01 03 00 28 00 01")), 7u);
    EXPECT_EQ(ktr::LongestReplyBytes(Frame("01 03 00 28 00 08")), 21u);
    EXPECT_EQ(ktr::LongestReplyBytes(Frame("01 03 03 20 00 10")), 37u);
    EXPECT_EQ(ktr::LongestReplyBytes(Frame("01 03 00 00 FF FF")), 256u);  // capped at an RTU frame
    EXPECT_EQ(ktr::LongestReplyBytes(Frame("01 06 01 F4 00 96")), 8u);
    EXPECT_EQ(ktr::LongestReplyBytes(Frame("01 10 01 F4 00 01 02 00 00")), 8u);
    EXPECT_EQ(ktr::LongestReplyBytes(Frame("01 2B 0E 01 00")), 256u);
    EXPECT_EQ(ktr::LongestReplyBytes(Raw("01")), 256u);
}

TEST(Judge, AnExceptionCarriesItsFunctionAndCode) {
    const ktr::Verdict v = ktr::Judge(Frame("01 03 00 10 00 01"), Raw("01 83 02 C0 F1"));
    EXPECT_EQ(v.outcome, Outcome::Exception);
    EXPECT_EQ(v.function, 0x83);
    EXPECT_EQ(v.exceptionCode, 0x02);
}

// Room for the longest reply and a copy of it (a device that answers twice): both are kept, and the
// judge takes the first and counts the copy as stray.
TEST(ReplyAssembler, KeepsTheLongestReplyAndItsCopy) {
    const ktr::Bytes request = Frame("01 03 00 00 00 7D");  // 125 registers
    std::string data = "01 03 FA";
    for (int i = 0; i < 250; ++i) data += " 5A";
    const ktr::Bytes longest = Frame(data);
    ASSERT_EQ(longest.size(), ktr::LongestReplyBytes(request));
    ktr::ReplyAssembler a;
    a.Feed(Cat(longest, longest));
    EXPECT_EQ(a.Received(), Cat(longest, longest));
    EXPECT_EQ(a.Overflow(), 0u);
    const ktr::Verdict v = ktr::Judge(request, a.Received());
    EXPECT_EQ(v.outcome, Outcome::Good);
    EXPECT_EQ(v.strayBytes, longest.size());
}

TEST(ReplyAssembler, IsWholeByLengthAndKeepsAtMostItsCap) {
    ktr::ReplyAssembler a;
    const ktr::Bytes good = Frame(kTempsData);
    a.Feed(Head(good, 20));
    EXPECT_FALSE(a.Whole());
    a.Feed(Raw("00"));
    EXPECT_TRUE(a.Whole());
    const ktr::Bytes flood(100000, 0x55);
    a.Feed(flood);
    EXPECT_EQ(a.Received().size(), ktr::kMaxKeptBytes);
    EXPECT_EQ(a.Overflow(), good.size() + flood.size() - ktr::kMaxKeptBytes);
}

TEST(LineTiming, CountsEveryBitOfACharacter) {
    struct Row {
        int baud;
        LineParity parity;
        int stop;
        int bits;
        long charUs;
        long gapUs;
    };
    const Row rows[] = {
        {9600, LineParity::None, 1, 10, 1042, 3646},  {9600, LineParity::Even, 1, 11, 1146, 4011},
        {9600, LineParity::Odd, 1, 11, 1146, 4011},   {9600, LineParity::Mark, 1, 11, 1146, 4011},
        {9600, LineParity::None, 2, 11, 1146, 4011},  {9600, LineParity::Even, 2, 12, 1250, 4375},
        {1200, LineParity::None, 1, 10, 8334, 29167}, {19200, LineParity::None, 1, 10, 521, 1823},
        {38400, LineParity::Even, 1, 11, 287, 1750},  {115200, LineParity::None, 2, 11, 96, 1750},
    };
    for (const Row& r : rows) {
        LineTiming line;
        line.baud = r.baud;
        line.parity = r.parity;
        line.stopBits = r.stop;
        SCOPED_TRACE(r.baud);
        EXPECT_EQ(line.BitsPerChar(), r.bits);
        EXPECT_EQ(line.CharTimeUs(), r.charUs);
        EXPECT_EQ(line.InterFrameGapUs(), r.gapUs);
    }
}

TEST(LineTiming, TimesAFrameAndAnExchange) {
    LineTiming line;                     // 9600 8N1
    EXPECT_EQ(line.LineTimeMs(8), 9);    // 80 bits = 8.33 ms, rounded up
    EXPECT_EQ(line.LineTimeMs(21), 22);  // 210 bits = 21.9 ms
    EXPECT_EQ(line.LineTimeUs(21), 21875);
    line.parity = LineParity::Even;
    EXPECT_EQ(line.LineTimeMs(21), 25);  // 231 bits = 24.06 ms
    EXPECT_EQ(ktr::ExchangeTimeoutMs(line, 8, 21, 1500, 200), 10 + 1500 + 25 + 200);
    line.baud = 0;  // never opened: timed at the default rate
    EXPECT_EQ(line.LineTimeMs(8), 10);
}

TEST(QuietPolicy, KeepsTheLineQuietAfterNoReplyForTheAnswerTime) {
    ktr::QuietPolicy quiet(1500);
    const LineTiming line;
    quiet.Ended(Outcome::NoReply, 1'000'000, line);
    EXPECT_EQ(quiet.WaitUs(1'000'000), 1'500'000);
    EXPECT_FALSE(quiet.Quiet(2'499'999));
    EXPECT_TRUE(quiet.Quiet(2'500'000));
    // A late reply still arriving at the end holds the next request one gap past its last byte...
    quiet.ByteSeen(2'499'000);
    EXPECT_EQ(quiet.WaitUs(2'500'000), 2'499'000 + line.InterFrameGapUs() - 2'500'000);
    // ...but a stream cannot hold it for ever.
    for (long long t = 2'500'000; t < 5'000'000; t += 1000) quiet.ByteSeen(t);
    EXPECT_TRUE(quiet.Quiet(1'000'000 + 1'500'000 + ktr::kMaxDrainMs * 1000LL));
}

TEST(QuietPolicy, AfterAGoodReplyTheNextMayGoAtOnceAfterABadOneAGapLater) {
    ktr::QuietPolicy quiet(1000);
    const LineTiming line;
    quiet.Ended(Outcome::Good, 5'000, line);
    EXPECT_TRUE(quiet.Quiet(5'000));
    quiet.Ended(Outcome::BadFrame, 10'000, line);
    EXPECT_EQ(quiet.WaitUs(10'000), line.InterFrameGapUs());
    quiet.Ended(Outcome::Exception, 20'000, line);
    EXPECT_TRUE(quiet.Quiet(20'000));
}

// The quiet after each way an exchange can end: the answer time after none, a gap after bytes that
// answered wrongly (the rest of a reply whose length byte lied, or another station's), none after an
// answer.
TEST(QuietPolicy, EachOutcomeHasItsQuiet) {
    const LineTiming line;
    const long long gap = line.InterFrameGapUs();
    const struct {
        Outcome outcome;
        long long waitUs;
    } rows[] = {
        {Outcome::Good, 0},          {Outcome::Exception, 0},  {Outcome::NotKept, 0},
        {Outcome::NoReply, 800'000}, {Outcome::BadFrame, gap}, {Outcome::Mismatch, gap},
        {Outcome::Cancelled, 0},     {Outcome::LineLost, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(ktr::OutcomeName(r.outcome));
        ktr::QuietPolicy quiet(800);
        quiet.Ended(r.outcome, 1'000'000, line);
        EXPECT_EQ(quiet.WaitUs(1'000'000), r.waitUs);
    }
}

// A line that does not rest holds the next request back a gap past each byte, up to the answer time
// and the drain's bound after the exchange, and no further.
TEST(QuietPolicy, AStreamHoldsTheLineUpToTheBoundAndNoLonger) {
    const LineTiming line;
    for (const Outcome outcome : {Outcome::NoReply, Outcome::BadFrame, Outcome::Mismatch}) {
        SCOPED_TRACE(ktr::OutcomeName(outcome));
        ktr::QuietPolicy quiet(1500);
        const long long end = 1'000'000;
        const long long bound = end + 1'500'000 + ktr::kMaxDrainMs * 1000LL;
        quiet.Ended(outcome, end, line);
        long long t = end;
        for (; t < bound - 2'000; t += 1'000) {
            quiet.ByteSeen(t);
            ASSERT_FALSE(quiet.Quiet(t)) << "quiet at " << t - end << " us while bytes still came";
        }
        quiet.ByteSeen(t);
        EXPECT_EQ(quiet.WaitUs(t), bound - t);
        EXPECT_TRUE(quiet.Quiet(bound));
    }
}

}  // namespace

namespace {

TEST(Judge, SaysWhyBytesAreNoFrame) {
    const ktr::Bytes temps = verdict_cases::Frame(verdict_cases::kReadTemps);
    const ktr::Bytes good = verdict_cases::Frame(verdict_cases::kTempsData);
    struct Row {
        const char* name;
        ktr::Bytes reply;
        ktr::FrameFault fault;
    };
    const Row rows[] = {
        {"one byte", verdict_cases::Raw("01"), ktr::FrameFault::Fragment},
        {"fragment", verdict_cases::Head(good, 10), ktr::FrameFault::Fragment},
        {"bad CRC", verdict_cases::FlipLast(good), ktr::FrameFault::Crc},
        {"longer than its count", verdict_cases::Frame(verdict_cases::kTempsData + " 00 F5 00"),
         ktr::FrameFault::Longer},
        {"unknown shape, bad CRC", verdict_cases::Raw("01 04 02 00 FA 00 00"), ktr::FrameFault::Crc},
        {"good", good, ktr::FrameFault::None},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(static_cast<int>(ktr::Judge(temps, r.reply).fault), static_cast<int>(r.fault));
    }
}

}  // namespace

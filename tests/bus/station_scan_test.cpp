// The station scan as a step machine over verdicts: which addresses it probes and how often, and what
// it makes of each address from the replies.
#include "bus/station_scan.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using ktr::Bytes;
using ktr::Outcome;
using namespace ktr::bus;

TEST(StationList, ParsesRangesAndListsAndRefusesWhatIsNoAddress) {
    struct Case {
        // `addresses` also decides which way a row goes: a list that is not empty must parse to
        // exactly those stations, and an empty one means the text must be refused. `error` is only
        // a piece of the message and is looked at on refused rows alone, so the rest of the
        // wording may change freely.
        const char* text;
        std::vector<int> addresses;  // empty: refused
        const char* error;
    };
    const Case cases[] = {
        {"7", {7}, ""},
        {"1-3", {1, 2, 3}, ""},
        {"1,2,5-7", {1, 2, 5, 6, 7}, ""},
        {"9,3", {9, 3}, ""},
        {"247", {247}, ""},
        {"0", {}, "'0' is not"},
        {"248", {}, "'248' is not"},
        {"5-2", {}, "'5-2' is not"},
        {"1,,2", {}, "'' is not"},
        {"", {}, "'' is not"},
        {"1-", {}, "'1-' is not"},
        {"x", {}, "'x' is not"},
        {"+3", {}, "'+3' is not"},
        {"1-3,2", {}, "station 2 is given twice"},
    };
    for (const Case& c : cases) {
        // The 99 stands in the output before the call, so a parser that clears the vector, or
        // leaves the stations it read before the bad part, is caught. "1-3,2" is such a text:
        // stations 1 to 3 are good, and the second 2 spoils the list.
        std::vector<int> got{99};
        std::string error;
        const bool ok = ParseStations(c.text, got, error);
        EXPECT_EQ(ok, !c.addresses.empty()) << c.text;
        if (ok)
            EXPECT_EQ(got, c.addresses) << c.text;
        else {
            EXPECT_EQ(got, std::vector<int>{99}) << c.text << ": unchanged on a refusal";
            EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
        }
    }
    // The widest range, with both ends included. The rows above show that 0 and 248, one step
    // beyond either end, are refused.
    std::vector<int> all;
    std::string error;
    ASSERT_TRUE(ParseStations("1-247", all, error));
    EXPECT_EQ(all.size(), 247u);
}

TEST(StationList, TextIsShortestAndParsesBackToTheSameStations) {
    // The input may be unsorted and hold a station twice, while the text is sorted with each
    // station once. A run becomes a range from three stations on: 1, 2, 3 gives "1-3", but 10, 11
    // stays "10,11", because "10-11" would be no shorter.
    const std::pair<std::vector<int>, const char*> cases[] = {
        {{}, ""},
        {{7}, "7"},
        {{1, 2}, "1,2"},
        {{1, 2, 3}, "1-3"},
        {{3, 1, 2, 2, 10, 11, 20, 21, 22, 23}, "1-3,10,11,20-23"},
        {{247, 1}, "1,247"},
    };
    for (const auto& [stations, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(StationListText(stations), text);
        // Only lists that hold a station go the way back. The text is compared again rather than
        // the vector, since the parsed list is sorted and without the repeat, unlike the input.
        if (!stations.empty()) {
            std::vector<int> parsed;
            std::string error;
            ASSERT_TRUE(ParseStations(text, parsed, error)) << error;
            EXPECT_EQ(StationListText(parsed), text);
        }
    }
}

TEST(StationScan, TheProbeReadsTheIdAndItsTimeOutFollowsTheLine) {
    // Function 3 reads one register, at address 0x0021, from station 0x11. `CloseFrame` completes
    // both frames, so only the bytes before the checksum are spelled out.
    EXPECT_EQ(ktr::GetHEXString(IdProbe(0x11)),
              ktr::GetHEXString(ktr::CloseFrame({0x11, 0x03, 0x00, 0x21, 0x00, 0x01})));
    // The ID is the reply's two data bytes, high byte first: 5A 3C gives 0x5A3C.
    EXPECT_EQ(IdOfReply(ktr::CloseFrame({0x11, 0x03, 0x02, 0x5A, 0x3C})), 0x5A3C);
    // Request and reply are rounded up separately, not as a sum. At 9600 baud the 80 bits of the
    // request take 8.33 ms and count as 9, and the 70 bits of the reply take 7.29 ms and count as
    // 8. That makes 17 ms, where rounding the 15.6 ms total would give 16.
    ktr::LineTiming slow;
    slow.baud = 9600;
    ktr::LineTiming fast;
    fast.baud = 115200;
    // 8 + 7 characters of 10 bits: 15.6 ms at 9600, 1.3 ms at 115200, each rounded up, plus the allowance.
    EXPECT_EQ(ProbeTimeoutMs(slow, 50), 50 + 9 + 8);
    EXPECT_EQ(ProbeTimeoutMs(fast, 50), 50 + 1 + 1);
    EXPECT_EQ(ProbeTimeoutMs(fast, 10), 10 + 1 + 1);
}

// A line described by what each address answers: "good", "garbled", "exception", or a sequence for
// an address that answers differently on each probe.
struct LineCase {
    const char* name;
    std::map<int, std::vector<Outcome>> replies;  // address -> outcome of each probe; absent: silent
    // Listed in the order `Findings` returns them. A silent address has no entry, so the number of
    // findings is checked too.
    std::vector<std::pair<int, Finding>> findings;
    // One probe for each of the five addresses, plus the repeats.
    int probes;
};

TEST(StationScan, JudgesEachAddressFromItsProbes) {
    const LineCase cases[] = {
        {"nothing on the line", {}, {}, 5},
        {"two units answer",
         {{2, {Outcome::Good}}, {4, {Outcome::Good}}},
         {{2, Finding::Answers}, {4, Finding::Answers}},
         5},
        {"a collision beside clean answers",
         {{1, {Outcome::Good}}, {3, {Outcome::BadFrame, Outcome::BadFrame, Outcome::Mismatch}}},
         {{1, Finding::Answers}, {3, Finding::Collision}},
         7},
        {"garbled once, then clean: noise, not a collision",
         {{1, {Outcome::Good}}, {3, {Outcome::BadFrame, Outcome::Good}}},
         {{1, Finding::Answers}, {3, Finding::Answers}},
         6},
        {"garbled everywhere: the line, not the units",
         {{2, {Outcome::BadFrame, Outcome::BadFrame, Outcome::BadFrame}}},
         {{2, Finding::Garbled}},
         7},
        {"garbled, then silent: noise on the line, not a collision",
         {{2, {Outcome::Good}}, {3, {Outcome::BadFrame, Outcome::NoReply}}},
         {{2, Finding::Answers}, {3, Finding::Noise}},
         6},
        {"garbled twice, then silent: still noise",
         {{2, {Outcome::Good}}, {3, {Outcome::BadFrame, Outcome::BadFrame, Outcome::NoReply}}},
         {{2, Finding::Answers}, {3, Finding::Noise}},
         7},
        {"an exception is a unit without an ID", {{5, {Outcome::Exception}}}, {{5, Finding::Refuses}}, 5},
        {"a reply that fits no request, every time, beside a clean answer: a collision, not silence",
         {{1, {Outcome::Good}}, {3, {Outcome::Mismatch, Outcome::Mismatch, Outcome::Mismatch}}},
         {{1, Finding::Answers}, {3, Finding::Collision}},
         7},
        {"a unit that refuses is a clean answer for the collision call",
         {{1, {Outcome::Exception}}, {3, {Outcome::BadFrame, Outcome::BadFrame, Outcome::BadFrame}}},
         {{1, Finding::Refuses}, {3, Finding::Collision}},
         7},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The closing 2 is the number of repeats a doubtful address may get. An address garbled
        // each time is thus probed three times, 5 + 2 = 7 in all, and one that is clean on its
        // second probe makes it 5 + 1 = 6.
        StationScan scan({{1, 2, 3, 4, 5}, 50, 2});
        std::map<int, std::size_t> asked;
        // `Next` and `Record` must alternate: the verdict recorded decides whether the same
        // address is probed again or the scan moves on. The loop ends when `Next` has no probe
        // left.
        while (auto probe = scan.Next()) {
            const auto it = c.replies.find(probe->address);
            // Counts the probes of this address, so that its nth probe gets the nth outcome of the
            // row. Past the end of the list, or for an address not in the row, `v` keeps its
            // default outcome, which stands for silence.
            const std::size_t n = asked[probe->address]++;
            ktr::Verdict v;
            Bytes bytes;
            if (it != c.replies.end() && n < it->second.size()) v.outcome = it->second[n];
            // Only a good reply needs bytes, since the ID is read from them. The ID is 0x1000 plus
            // the address, so an ID credited to the wrong station would show below.
            if (v.outcome == Outcome::Good)
                bytes = ktr::CloseFrame({static_cast<std::uint8_t>(probe->address), 0x03, 0x02, 0x10,
                                         static_cast<std::uint8_t>(probe->address)});
            scan.Record(v, bytes);
        }
        EXPECT_TRUE(scan.Done());
        EXPECT_EQ(scan.ProbesSent(), c.probes);
        const auto findings = scan.Findings();
        ASSERT_EQ(findings.size(), c.findings.size());
        for (std::size_t i = 0; i < findings.size(); ++i) {
            EXPECT_EQ(findings[i].address, c.findings[i].first);
            EXPECT_EQ(FindingName(findings[i].finding), std::string(FindingName(c.findings[i].second)));
            if (findings[i].finding == Finding::Answers)
                EXPECT_EQ(findings[i].id, 0x1000 + findings[i].address);
            else
                EXPECT_FALSE(findings[i].id);
        }
    }
}

// A unit that answers past the allowance: its reply lands in the next address's probe, as a good
// frame from another station. It is found late by its own address, with its ID; the address whose
// probe it took is probed again and found empty, not a collision.
TEST(StationScan, ALateAnswerIsTheLateStationsAndNotACollisionOfTheNextAddress) {
    // The data bytes 00 65 are 101 in decimal.
    const Bytes reply1 = ktr::CloseFrame({0x01, 0x03, 0x02, 0x00, 0x65});  // ID 101
    struct Case {
        const char* name;
        std::vector<int> addresses;
        std::vector<std::pair<int, Finding>> findings;
        int probes;
    };
    const Case cases[] = {
        {"unit 1 late, unit 3 on time", {1, 2, 3}, {{1, Finding::Late}, {3, Finding::Answers}}, 4},
        {"the last address answers late: it comes in no probe", {2, 3, 1}, {{3, Finding::Answers}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationScan scan({c.addresses, 50, 2});
        bool owed = false;  // unit 1's answer is on its way
        while (auto probe = scan.Next()) {
            ktr::Verdict v;
            Bytes bytes;
            // `owed` is used up here before it is set again further down, so the answer to a probe
            // of unit 1 arrives in the probe after it. For 1, 2, 3: probe 1 is silent, probe 2
            // gets unit 1's reply, 2 is probed again and is silent, and 3 answers, which makes 4
            // probes. With 1 as the last address no probe follows, and unit 1 is not found.
            if (owed) {
                v = ktr::Judge(probe->request, reply1);
                bytes = reply1;
                owed = false;
            } else if (probe->address == 3) {
                bytes = ktr::CloseFrame({0x03, 0x03, 0x02, 0x01, 0x2F});
                v = ktr::Judge(probe->request, bytes);
            }
            if (probe->address == 1) owed = true;
            scan.Record(v, bytes);
        }
        EXPECT_EQ(scan.ProbesSent(), c.probes);
        const auto findings = scan.Findings();
        ASSERT_EQ(findings.size(), c.findings.size());
        for (std::size_t i = 0; i < findings.size(); ++i) {
            EXPECT_EQ(findings[i].address, c.findings[i].first);
            EXPECT_EQ(FindingName(findings[i].finding), std::string(FindingName(c.findings[i].second)));
        }
        if (findings[0].finding == Finding::Late) {
            EXPECT_EQ(findings[0].id, 101);
        }
    }

    // A station heard late on every probe of an address leaves that address unknown, not garbled.
    StationScan busy({{2}, 50, 2});
    while (auto probe = busy.Next()) busy.Record(ktr::Judge(probe->request, reply1), reply1);
    // One probe and two repeats, each filled by the reply of station 1. The finding names address
    // 1, although the scan was asked about address 2 alone.
    EXPECT_EQ(busy.ProbesSent(), 3);
    const auto findings = busy.Findings();
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].address, 1);
    EXPECT_EQ(findings[0].finding, Finding::Late);
}

}  // namespace

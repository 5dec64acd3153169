// The bus view's data without widgets: the station list text and the poll (silent stations marked,
// slowed and back, one poll a station a cycle, the log rows, what each station shows).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus_poll.h"
#include "bus/station_list.h"
#include "bus/station_scan.h"  // ktr::bus::ParseStations

namespace {

using busview::BusPoll;
using ktr::Outcome;

// ---- the station list ----------------------------------------------------------------------------

TEST(StationList, TextIsShortestAndParsesBackToTheSameStations) {
    // Expected texts show when a range is used: three or more neighbours become "1-3", while a
    // pair stays "1,2", as "1-2" would be no shorter. The fifth list is unsorted and holds 2
    // twice, so the text must also sort and drop duplicates.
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
        EXPECT_EQ(busview::StationListText(stations), text);
        if (!stations.empty()) {
            std::vector<int> parsed;
            std::string error;
            ASSERT_TRUE(ktr::bus::ParseStations(text, parsed, error)) << error;
            // Compares texts rather than station vectors, because the input may be unsorted or
            // hold duplicates.
            EXPECT_EQ(busview::StationListText(parsed), text);
        }
    }
}

// ---- the poll schedule ---------------------------------------------------------------------------

ktr::ChannelReadings ReadingsOf(double celsius) {
    // Starts from the same readings a failed poll is given, then overwrites each channel with one
    // good temperature.
    ktr::ChannelReadings readings = ktr::ChannelReadingsOf({});
    for (ktr::Reading& r : readings) {
        r.quantity = ktr::Quantity::Temperatures;
        r.state = ktr::ValueState::Good;
        r.value = celsius;
        // Raw, decimals and value have to agree: 25.0 becomes 250 with one decimal.
        r.raw = static_cast<int>(celsius * 10);
        r.decimals = 1;
    }
    return readings;
}

// Runs one cycle at `nowMs`: each station read answers as `answers` says; returns the addresses read.
template <typename Answers>
std::vector<int> RunCycle(BusPoll& poll, long long nowMs, Answers answers,
                          std::vector<ktr::MeasurementRow>* rows = nullptr) {
    // Static, so ids keep rising over repeated calls with the same callback type. Being in a
    // template, the counter starts again for another lambda.
    static std::uint64_t id = 0;
    std::vector<int> read;
    poll.Begin(nowMs, false);
    while (const busview::Station* s = poll.Next()) {
        // Copied out first, so the checks after Ended() don't depend on what the station pointer
        // then refers to.
        const int address = s->address;
        poll.Sent(++id, nowMs);
        EXPECT_EQ(poll.Next(), nullptr) << "one read at a time";
        EXPECT_TRUE(poll.Awaits(id));
        const Outcome outcome = answers(address);
        // The temperature carries the address, so a reading stored under the wrong station shows
        // up: station 5 reads 25.0, station 32 reads 52.0.
        const busview::PollEnd end = poll.Ended(
            outcome, outcome == Outcome::Good ? ReadingsOf(20 + address) : ktr::ChannelReadingsOf({}));
        EXPECT_EQ(end.row.station, address);
        EXPECT_EQ(end.row.outcome, outcome);
        if (rows) rows->push_back(end.row);
        read.push_back(address);
    }
    // Next() is also null while a read is outstanding, so its null alone does not prove that the
    // cycle is over.
    EXPECT_TRUE(poll.Done());
    return read;
}

// Both ends are included; from above to gives an empty list.
std::vector<int> Range(int from, int to) {
    std::vector<int> v;
    for (int a = from; a <= to; ++a) v.push_back(a);
    return v;
}

TEST(BusPollSchedule, EveryStationOnceACycleInAddressOrderWithOneRowEach) {
    BusPoll poll;
    // Five entries, unsorted and with 3 twice, must become four stations.
    poll.SetStations({5, 3, 32, 1, 3});
    std::vector<ktr::MeasurementRow> rows;
    EXPECT_EQ(RunCycle(
                  poll, 0, [](int) { return Outcome::Good; }, &rows),
              (std::vector<int>{1, 3, 5, 32}));
    // Fatal on a mismatch, because the lines below index into rows.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2].station, 5);
    EXPECT_EQ(rows[2].temperatures[0].value, 25.0);
    EXPECT_EQ(rows[2].resistances[0].state, ktr::ValueState::Missing) << "a bus reads no resistances";
    const busview::Station* s = poll.Find(32);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->read);
    // Index 7 is the eighth channel, so this also shows that the readings are kept past the first
    // one.
    EXPECT_EQ(s->temperatures[7].value, 52.0);
    EXPECT_EQ(s->count.good, 1);
    EXPECT_EQ(poll.Find(2), nullptr);
}

// A station that stops answering: marked at its first miss, then read in one cycle out of five, never
// twice in a cycle, while every other station is read in every cycle; a reply brings it back.
TEST(BusPollSchedule, ASilentStationIsMarkedSlowedAndComesBack) {
    BusPoll poll;
    poll.SetStations(Range(1, 32));
    bool silent = true;
    // Captures silent by reference: clearing the flag later brings station 7 back through the same
    // callback.
    auto answers = [&](int address) { return address == 7 && silent ? Outcome::NoReply : Outcome::Good; };
    std::vector<long long> cyclesRead;  // the cycles station 7 was read in
    for (int cycle = 1; cycle <= 20; ++cycle) {
        const std::vector<int> read = RunCycle(poll, cycle * 1000, answers);
        const bool has7 = std::find(read.begin(), read.end(), 7) != read.end();
        if (has7) cyclesRead.push_back(cycle);
        EXPECT_EQ(read.size(), has7 ? 32u : 31u);
        EXPECT_EQ(std::count(read.begin(), read.end(), 7), has7 ? 1 : 0);
    }
    // The miss in cycle 1 marks the station, and its turns then come five cycles apart. Four turns
    // fit into 20 cycles, hence four unanswered polls below, and the next turn is cycle 21.
    EXPECT_EQ(cyclesRead, (std::vector<long long>{1, 6, 11, 16}));
    const busview::Station* s7 = poll.Find(7);
    EXPECT_TRUE(s7->silent);
    EXPECT_EQ(s7->count.noReply, 4);
    EXPECT_EQ(s7->count.good, 0);
    EXPECT_EQ(poll.Find(8)->count.good, 20);

    // It answers at its next turn and is read in every cycle after that.
    silent = false;
    std::vector<int> cameBack;
    for (int cycle = 21; cycle <= 25; ++cycle) {
        // The cycle is driven by hand here because RunCycle does not hand back the cameBack flag.
        poll.Begin(cycle * 1000, false);
        while (const busview::Station* s = poll.Next()) {
            const int address = s->address;
            // Addresses stay below 100, so cycle and address give a unique id: cycle 21, station 7
            // is 2107.
            poll.Sent(static_cast<std::uint64_t>(cycle * 100 + address), cycle * 1000);
            const busview::PollEnd end = poll.Ended(answers(address), ReadingsOf(1));
            // A negative entry is a read that reported the return. The expected -21, 22, 23 and so
            // on mean it is reported once and the slow schedule ends at once.
            if (address == 7) cameBack.push_back(end.cameBack ? -cycle : cycle);
        }
    }
    EXPECT_EQ(cameBack, (std::vector<int>{-21, 22, 23, 24, 25}));
    EXPECT_FALSE(poll.Find(7)->silent);
}

// Garbled replies, exceptions and mismatches show a station is there: they never mark it silent, and
// any reply takes the mark off.
TEST(BusPollSchedule, OnlyAPollWithNoReplyMarksAStationSilent) {
    struct Case {
        std::vector<Outcome> outcomes;
        bool silent;
        // Holds the latest marking when there are several: no reply, good, no reply marks at polls
        // 1 and 3 and expects 3. A further miss while already silent is not a new marking, so the
        // last case expects 2, not 3.
        int markedAt;  // the poll (1-based) that marked it, 0 for none
    };
    const Case cases[] = {
        {{Outcome::Good}, false, 0},
        {{Outcome::NoReply}, true, 1},
        {{Outcome::NoReply, Outcome::Good}, false, 1},
        {{Outcome::NoReply, Outcome::Good, Outcome::NoReply}, true, 3},
        {{Outcome::BadFrame, Outcome::BadFrame, Outcome::BadFrame}, false, 0},
        {{Outcome::Exception, Outcome::Mismatch, Outcome::BadFrame}, false, 0},
        {{Outcome::NoReply, Outcome::BadFrame}, false, 1},
        {{Outcome::BadFrame, Outcome::NoReply, Outcome::NoReply}, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.outcomes.size()) + " polls, marked at " +
                     std::to_string(c.markedAt));
        BusPoll poll;
        // With a single station a cycle holds at most one read, so the nth outcome is the nth
        // poll.
        poll.SetStations({1});
        int markedAt = 0;
        int n = 0;
        for (Outcome o : c.outcomes) {
            // A silent station's turn comes within kSilentEveryCycles cycles.
            for (int k = 0; k < BusPoll::kSilentEveryCycles && !poll.Next(); ++k) poll.Begin(n * 1000, false);
            ASSERT_NE(poll.Next(), nullptr);
            poll.Sent(static_cast<std::uint64_t>(n + 1), n * 1000);
            ++n;
            if (poll.Ended(o, ktr::ChannelReadingsOf({})).fellSilent) markedAt = n;
        }
        EXPECT_EQ(poll.Find(1)->silent, c.silent);
        EXPECT_EQ(markedAt, c.markedAt);
        const busview::StationCounters& k = poll.Find(1)->count;
        EXPECT_EQ(k.polls, static_cast<int>(c.outcomes.size()));
        // Each poll must land in exactly one group; a missing reply counted among the errors as
        // well would break the sum.
        EXPECT_EQ(k.good + k.noReply + k.Errors(), k.polls);
    }
}

TEST(BusPollSchedule, AFailedPollKeepsTheLastGoodReadingsAndTheListKeepsWhatItsStationsShowed) {
    BusPoll poll;
    poll.SetStations({1, 2});
    RunCycle(poll, 0, [](int) { return Outcome::Good; });
    // Station 1's garbled poll comes with empty readings, so the 21.0 checked below can only be
    // from the first cycle.
    RunCycle(poll, 1000, [](int a) { return a == 1 ? Outcome::BadFrame : Outcome::Good; });
    EXPECT_TRUE(poll.Find(1)->read);
    EXPECT_EQ(poll.Find(1)->temperatures[0].value, 21.0);
    EXPECT_EQ(poll.Find(1)->last, Outcome::BadFrame);
    EXPECT_EQ(poll.Find(1)->count.crcError, 1);

    poll.SetId(2, 23100);
    poll.SetId(9, 1);  // not on the list: nothing
    // Drops 1, keeps 2 and adds 3: station 2 must carry over its ID and both good polls, while 3
    // starts unpolled with ID -1.
    poll.SetStations({2, 3});
    ASSERT_EQ(poll.Stations().size(), 2u);
    EXPECT_EQ(poll.Find(2)->id, 23100);
    EXPECT_EQ(poll.Find(2)->count.good, 2);
    EXPECT_FALSE(poll.Find(3)->polled);
    EXPECT_EQ(poll.Find(3)->id, -1);

    // Clears the read flag along with the counters, but leaves the ID.
    poll.ResetCounts();
    EXPECT_EQ(poll.Find(2)->count.polls, 0);
    EXPECT_FALSE(poll.Find(2)->read);
    EXPECT_EQ(poll.Find(2)->id, 23100) << "the ID is the unit's, not a count";
}

TEST(BusPollSchedule, TheNextCycleIsDueOnePeriodAfterTheLastBeganOrAtOnce) {
    struct Case {
        int periodMs;
        long long tookMs;
        int dueInMs;
    };
    // The wait is the period less the time since the cycle began, never below zero: 1000 - 300 =
    // 700, while 2500 ms into a 1000 ms period gives 0.
    const Case cases[] = {
        {1000, 300, 700}, {1000, 1000, 0}, {1000, 2500, 0}, {0, 40, 0}, {5000, 0, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.periodMs);
        BusPoll poll;
        poll.SetStations({1});
        poll.SetPeriodMs(c.periodMs);
        // Begins at 10000 rather than 0, so that a due time not measured from the cycle's start
        // would fail.
        RunCycle(poll, 10000, [](int) { return Outcome::Good; });
        EXPECT_EQ(poll.NextDueInMs(10000 + c.tookMs), c.dueInMs);
    }
}

TEST(BusPollSchedule, AnEndThatIsNotAwaitedChangesNothing) {
    BusPoll poll;
    poll.SetStations({1, 2});
    EXPECT_EQ(poll.Ended(Outcome::Good, ReadingsOf(1)).station, nullptr) << "no cycle";
    poll.Begin(0, false);
    EXPECT_EQ(poll.Ended(Outcome::Good, ReadingsOf(1)).station, nullptr) << "nothing sent";
    // Id 0 must not pass for an awaited read while none is outstanding.
    EXPECT_FALSE(poll.Awaits(0));
    poll.Sent(5, 0);
    EXPECT_FALSE(poll.Awaits(4));
    // Drops the outstanding read 5 but keeps the station list, as Find(1) is still used below.
    poll.Clear();
    EXPECT_FALSE(poll.Awaits(5)) << "a stopped run awaits nothing";
    EXPECT_FALSE(poll.Find(1)->polled);
}

}  // namespace

// The bus poll without a line: which reads a cycle sends (temperatures, then resistances, of each
// station in address order), silent stations marked, slowed and back, the log rows, what each station
// shows, the gap rows when the line goes, and the period on a clock of the test's own.
#include "bus/bus_poll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modbus/frame_codec.h"

namespace {

using ktr::Bytes;
using ktr::Outcome;
using ktr::bus::BusPoll;
using ktr::bus::ReadEnd;

// Eight registers of one value each, as a read-all reply from `address`.
Bytes Reply(int address, int raw) {
    Bytes message{static_cast<std::uint8_t>(address), 0x03, 0x10};
    for (int k = 0; k < 8; ++k) {
        message.push_back(static_cast<std::uint8_t>((raw >> 8) & 0xFF));
        message.push_back(static_cast<std::uint8_t>(raw & 0xFF));
    }
    return ktr::CloseFrame(message);
}

struct FakeClock {
    long long ms = 0;
    ktr::bus::PollClock Clock() {
        return [this] { return ms; };
    }
};

// Runs one cycle: each station's temperature read ends as `answers` says (20 + address °C when good),
// its resistance read, when asked for, is good (10000 Ω); returns the addresses polled.
template <typename Answers>
std::vector<int> RunCycle(BusPoll& poll, Answers answers, std::vector<ktr::MeasurementRow>* rows = nullptr) {
    static std::uint64_t id = 0;
    std::vector<int> polled;
    poll.Begin(false);
    while (const auto read = poll.Next()) {
        const int address = read->address;
        poll.Sent(++id);
        EXPECT_FALSE(poll.Next()) << "one read at a time";
        EXPECT_TRUE(poll.Awaits(id));
        EXPECT_EQ(poll.Polling(), address);
        ReadEnd end;
        if (read->plan.quantity == ktr::Quantity::Temperatures) {
            end.outcome = answers(address);
            if (end.outcome == Outcome::Good) end.frame = Reply(address, (20 + address) * 10);
        } else {
            end.outcome = Outcome::Good;
            end.frame = Reply(address, 10000);
        }
        const std::optional<ktr::bus::PollEnd> ended = poll.Ended(end);
        if (!ended) continue;
        EXPECT_EQ(ended->row.station, address);
        EXPECT_EQ(ended->row.outcome, answers(address));
        if (rows) rows->push_back(ended->row);
        polled.push_back(address);
    }
    EXPECT_TRUE(poll.Done());
    return polled;
}

std::vector<int> Range(int from, int to) {
    std::vector<int> v;
    for (int a = from; a <= to; ++a) v.push_back(a);
    return v;
}

TEST(BusPoll, EveryStationOnceACycleInAddressOrderTemperaturesThenResistancesWithOneRowEach) {
    BusPoll poll;
    poll.SetStations({5, 3, 32, 1, 3});
    poll.Begin(false);
    std::vector<std::string> frames;
    while (const auto read = poll.Next()) {
        frames.push_back(ktr::GetHEXString(read->frame));
        poll.Sent();
        poll.Ended({Outcome::Good, Reply(read->address, 250)});
    }
    // Station 3's two reads, as a line capture shows them.
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_EQ(frames[2], ktr::GetHEXString(ktr::CloseFrame({0x03, 0x03, 0x00, 0x28, 0x00, 0x08})));
    EXPECT_EQ(frames[3].substr(0, 8), "03 03 00") << "then its resistances";
    EXPECT_NE(frames[3], frames[2]);

    std::vector<ktr::MeasurementRow> rows;
    EXPECT_EQ(RunCycle(
                  poll, [](int) { return Outcome::Good; }, &rows),
              (std::vector<int>{1, 3, 5, 32}));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2].station, 5);
    EXPECT_EQ(rows[2].temperatures[0].value, 25.0);
    EXPECT_EQ(rows[2].resistances[0].value, 10000.0) << "a bus reads the resistances too";
    const ktr::bus::Station* s = poll.Find(32);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->read);
    EXPECT_EQ(s->temperatures[7].value, 52.0);
    EXPECT_EQ(s->resistances[7].value, 10000.0);
    EXPECT_EQ(s->count.good, 2);
    EXPECT_EQ(poll.Find(2), nullptr);

    // In 0.01 °C when asked.
    poll.Begin(true);
    const auto fine = poll.Next();
    ASSERT_TRUE(fine);
    EXPECT_TRUE(fine->plan.ticked);
    poll.Sent();
    poll.Ended({Outcome::Good, Reply(1, 2512)});
    EXPECT_FALSE(poll.Next()->plan.quantity == ktr::Quantity::Temperatures);
    poll.Sent();
    const auto row = poll.Ended({Outcome::Good, Reply(1, 10000)});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->row.temperatures[0].value, 25.12);
}

// A station that stops answering: marked at its first miss, then read in one cycle out of five, never
// twice in a cycle, while every other station is read in every cycle; a reply brings it back.
TEST(BusPoll, ASilentStationIsMarkedSlowedAndComesBack) {
    BusPoll poll;
    poll.SetStations(Range(1, 32));
    bool silent = true;
    auto answers = [&](int address) { return address == 7 && silent ? Outcome::NoReply : Outcome::Good; };
    std::vector<long long> cyclesRead;  // the cycles station 7 was read in
    for (int cycle = 1; cycle <= 20; ++cycle) {
        const std::vector<int> read = RunCycle(poll, answers);
        const bool has7 = std::find(read.begin(), read.end(), 7) != read.end();
        if (has7) cyclesRead.push_back(cycle);
        EXPECT_EQ(read.size(), has7 ? 32u : 31u);
        EXPECT_EQ(std::count(read.begin(), read.end(), 7), has7 ? 1 : 0);
    }
    EXPECT_EQ(cyclesRead, (std::vector<long long>{1, 6, 11, 16}));
    const ktr::bus::Station* s7 = poll.Find(7);
    EXPECT_TRUE(s7->silent);
    EXPECT_EQ(s7->count.noReply, 4);
    EXPECT_EQ(s7->count.good, 0);
    EXPECT_EQ(poll.Find(8)->count.good, 20);

    // It answers at its next turn and is read in every cycle after that.
    silent = false;
    std::vector<int> cameBack;
    for (int cycle = 21; cycle <= 25; ++cycle) {
        poll.Begin(false);
        while (const auto read = poll.Next()) {
            const int address = read->address;
            poll.Sent();
            const auto end = poll.Ended({answers(address), Reply(address, 10)});
            if (end && address == 7) cameBack.push_back(end->cameBack ? -cycle : cycle);
        }
    }
    EXPECT_EQ(cameBack, (std::vector<int>{-21, 22, 23, 24, 25}));
    EXPECT_FALSE(poll.Find(7)->silent);
}

// Garbled replies, exceptions and mismatches show a station is there: they never mark it silent, and
// any reply takes the mark off. A station silent at its temperatures is not asked for its
// resistances; one that answers in any way is.
TEST(BusPoll, OnlyAPollWithNoReplyMarksAStationSilent) {
    struct Case {
        std::vector<Outcome> outcomes;
        bool silent;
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
        poll.SetStations({1});
        int markedAt = 0;
        int n = 0;
        int reads = 0;
        for (Outcome o : c.outcomes) {
            // A silent station's turn comes within its slower rate.
            for (int k = 0; k < poll.SlowEvery() && !poll.Next(); ++k) poll.Begin(false);
            ASSERT_TRUE(poll.Next());
            ++n;
            poll.Sent();
            ++reads;
            std::optional<ktr::bus::PollEnd> end =
                poll.Ended({o, o == Outcome::Good ? Reply(1, 10) : Bytes()});
            if (!end) {
                ASSERT_NE(o, Outcome::NoReply) << "a silent station is asked nothing more";
                ASSERT_TRUE(poll.Next());
                EXPECT_EQ(poll.Next()->plan.quantity, ktr::Quantity::Resistances);
                poll.Sent();
                ++reads;
                end = poll.Ended({Outcome::Good, Reply(1, 10000)});
            }
            ASSERT_TRUE(end);
            EXPECT_EQ(end->row.outcome, o) << "the poll takes its first failure";
            if (end->fellSilent) markedAt = n;
        }
        EXPECT_EQ(poll.Find(1)->silent, c.silent);
        EXPECT_EQ(markedAt, c.markedAt);
        const ktr::bus::StationCounters& k = poll.Find(1)->count;
        EXPECT_EQ(k.polls, static_cast<int>(c.outcomes.size()));
        EXPECT_EQ(k.good + k.noReply + k.Errors(), k.polls);
        EXPECT_EQ(reads, 2 * k.polls - k.noReply);
    }
}

TEST(BusPoll, AFailedPollKeepsTheLastGoodReadingsAndTheListKeepsWhatItsStationsShowed) {
    BusPoll poll;
    poll.SetStations({1, 2});
    RunCycle(poll, [](int) { return Outcome::Good; });
    RunCycle(poll, [](int a) { return a == 1 ? Outcome::BadFrame : Outcome::Good; });
    EXPECT_TRUE(poll.Find(1)->read);
    EXPECT_EQ(poll.Find(1)->temperatures[0].value, 21.0);
    EXPECT_EQ(poll.Find(1)->last, Outcome::BadFrame);
    EXPECT_EQ(poll.Find(1)->count.crcError, 1);

    poll.SetId(2, 23100);
    poll.SetId(9, 1);  // not on the list: nothing
    poll.SetStations({2, 3});
    ASSERT_EQ(poll.Stations().size(), 2u);
    EXPECT_EQ(poll.Find(2)->id, 23100);
    EXPECT_EQ(poll.Find(2)->count.good, 2);
    EXPECT_FALSE(poll.Find(3)->polled);
    EXPECT_EQ(poll.Find(3)->id, -1);

    poll.ResetCounts();
    EXPECT_EQ(poll.Find(2)->count.polls, 0);
    EXPECT_FALSE(poll.Find(2)->read);
    EXPECT_EQ(poll.Find(2)->id, 23100) << "the ID is the unit's, not a count";
}

// The period on the poll's own clock: the next cycle is due one period after the last began, or at
// once; the first read's time is the row's.
TEST(BusPoll, TheNextCycleIsDueOnePeriodAfterTheLastBeganOrAtOnce) {
    struct Case {
        int periodMs;
        long long tookMs;
        int dueInMs;
    };
    const Case cases[] = {
        {1000, 300, 700}, {1000, 1000, 0}, {1000, 2500, 0}, {0, 40, 0}, {5000, 0, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.periodMs);
        FakeClock clock;
        clock.ms = 10000;
        BusPoll poll(clock.Clock());
        poll.SetStations({1});
        poll.SetPeriodMs(c.periodMs);
        poll.Begin(false);
        clock.ms += 7;
        poll.Sent();
        clock.ms = 10000 + c.tookMs;
        poll.Ended({Outcome::NoReply, {}});
        EXPECT_TRUE(poll.Done());
        EXPECT_EQ(poll.NextDueInMs(), c.dueInMs);
    }
    FakeClock clock;
    BusPoll poll(clock.Clock());
    poll.SetStations({1});
    poll.Begin(false);
    clock.ms = 42;
    poll.Sent();
    clock.ms = 90;
    const auto end = poll.Ended({Outcome::NoReply, {}});
    ASSERT_TRUE(end);
    EXPECT_EQ(end->sentMs, 42);
}

TEST(BusPoll, AnEndThatIsNotAwaitedChangesNothing) {
    BusPoll poll;
    poll.SetStations({1, 2});
    EXPECT_FALSE(poll.Ended({Outcome::Good, Reply(1, 1)})) << "no cycle";
    poll.Begin(false);
    EXPECT_FALSE(poll.Ended({Outcome::Good, Reply(1, 1)})) << "nothing sent";
    EXPECT_FALSE(poll.Awaits(0));
    poll.Sent(5);
    EXPECT_FALSE(poll.Awaits(4));
    poll.Clear();
    EXPECT_FALSE(poll.Awaits(5)) << "a stopped run awaits nothing";
    EXPECT_FALSE(poll.Find(1)->polled);
}

// The line goes mid-cycle: the cycle is given up, and every station's log has a gap row.
TEST(BusPoll, ALostLineGivesUpTheCycleWithAGapRowForEveryStation) {
    BusPoll poll;
    poll.SetStations({3, 1, 2});
    poll.Begin(false);
    poll.Sent();
    const std::vector<ktr::MeasurementRow> gaps = poll.Lost();
    ASSERT_EQ(gaps.size(), 3u);
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        EXPECT_EQ(gaps[i].station, static_cast<int>(i) + 1);
        EXPECT_TRUE(gaps[i].disconnected);
        EXPECT_EQ(gaps[i].temperatures[0].state, ktr::ValueState::Missing);
    }
    EXPECT_FALSE(poll.Active());
    EXPECT_FALSE(poll.Next());
    EXPECT_FALSE(poll.Find(1)->polled) << "the read on the line counts for nothing";
}

}  // namespace

// A live run's cycle without widgets: what it reads next, the row its replies make, and when the
// next cycle is due.
#include "live/measurement_cycle.h"

#include <gtest/gtest.h>

#include "controls.h"

namespace {

// Starts from readings without any reply, then makes channel 0 alone good, so a test can trace one
// number into the row.
ktr::ChannelReadings Readings(double first) {
    ktr::ChannelReadings r = ktr::ChannelReadingsOf({});
    r[0].state = ktr::ValueState::Good;
    r[0].value = first;
    return r;
}

TEST(MeasurementCycle, ReadsTheTemperaturesThenWhenChosenTheResistancesOneAtATime) {
    for (const bool resistances : {false, true}) {
        SCOPED_TRACE(resistances);
        MeasurementCycle cycle;
        cycle.SetReadResistances(resistances);
        EXPECT_EQ(cycle.Next(), nullptr) << "no cycle begun";
        cycle.Begin(0, true);
        EXPECT_TRUE(cycle.TempHigh());
        // Next() returns a pointer that is compared by identity with the button table's entry.
        // Without this check, a null on both sides would pass as equal.
        ASSERT_NE(cycle.Next(), nullptr);
        EXPECT_EQ(cycle.Next(), ktr::ReadButton("Command12"));
        // The arguments are the request's id, the station and the time sent. Awaits() matches on
        // the id, which tells the run's own reply from that of another request.
        cycle.Sent(7, 1, 0);
        EXPECT_EQ(cycle.Next(), nullptr) << "one read on the line at a time";
        EXPECT_FALSE(cycle.Awaits(6));
        EXPECT_TRUE(cycle.Awaits(7));
        cycle.Ended(ktr::Outcome::Good, Readings(25));
        if (resistances) {
            EXPECT_FALSE(cycle.Done());
            ASSERT_NE(cycle.Next(), nullptr);
            EXPECT_EQ(cycle.Next(), ktr::ReadButton("Command66"));
            cycle.Sent(8, 1, 40);
            cycle.Ended(ktr::Outcome::Good, Readings(10000));
            EXPECT_EQ(cycle.Row().resistances[0].value, 10000);
        }
        EXPECT_TRUE(cycle.Done());
        EXPECT_EQ(cycle.Next(), nullptr);
        const auto rows = cycle.ReadRows();
        ASSERT_EQ(rows.size(), resistances ? 2u : 1u);
        EXPECT_EQ(rows.back(), ktr::ReadButton(resistances ? "Command66" : "Command12"));
        // The second read's 10000 must not have touched the temperatures of the first.
        EXPECT_EQ(cycle.Row().temperatures[0].value, 25);
        EXPECT_EQ(cycle.Row().outcome, ktr::Outcome::Good);
    }
}

TEST(MeasurementCycle, TheRowTakesTheFirstFailureAndTheFirstReadsStation) {
    MeasurementCycle cycle;
    cycle.SetReadResistances(true);
    cycle.Begin(0, false);
    // A press on the line held the first read back; the second waited out the quiet after no reply.
    cycle.Sent(1, 3, 300);
    cycle.Ended(ktr::Outcome::NoReply, ktr::ChannelReadingsOf({}));
    // A failed first read does not end the cycle: the second is still sent, and neither its
    // station 4 nor its BadFrame replaces what the first one left in the row.
    cycle.Sent(2, 4, 3500);
    cycle.Ended(ktr::Outcome::BadFrame, ktr::ChannelReadingsOf({}));
    EXPECT_EQ(cycle.Row().outcome, ktr::Outcome::NoReply);
    EXPECT_EQ(cycle.Row().station, 3);
    EXPECT_FALSE(cycle.Row().temperatures[0].Good());
    EXPECT_EQ(cycle.SampledMs(), 300) << "the sample is when the first read went out";
    // No period is set in this test, so the default of 1000 ms applies: due at 1000, already past
    // at 3600, and the wait is 0 instead of negative.
    EXPECT_EQ(cycle.NextDueInMs(3600), 0);

    // The next cycle starts with a clean row.
    cycle.Begin(4000, false);
    EXPECT_EQ(cycle.Row().outcome, ktr::Outcome::Good);
    EXPECT_FALSE(cycle.Done());
    // Until a read has gone out, the sample time is the cycle's begin.
    EXPECT_EQ(cycle.SampledMs(), 4000);
    EXPECT_EQ(cycle.NextDueInMs(4100), 900) << "the period counts from the cycle's begin, not its send";
}

TEST(MeasurementCycle, TheNextIsDueOnePeriodAfterThisBeganAndAtOnceWhenItTookLonger) {
    struct Case {
        long long endedAtMs;
        int dueInMs;
    };
    // The cycle begins at 1000 with a period of 1000, so the next is due at 2000: ending at 1030
    // leaves 970, and ending at 3500 leaves 0, not -1500. In the last case the clock reads earlier
    // than the begin; the plain difference would be 2000, but the wait is held to one period.
    const Case cases[] = {{1000, 1000}, {1030, 970}, {1999, 1}, {2000, 0}, {3500, 0}, {0, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endedAtMs);
        MeasurementCycle cycle;
        cycle.SetPeriodMs(1000);
        cycle.Begin(1000, false);
        EXPECT_EQ(cycle.NextDueInMs(c.endedAtMs), c.dueInMs);
    }
}

}  // namespace

// The bus poll schedule: a station that stops answering is polled at the slower rate until it answers,
// and the others are polled every cycle throughout.
#include "bus/poll_schedule.h"

#include <gtest/gtest.h>

namespace {

using namespace ktr::bus;

TEST(PollSchedule, ASilentStationIsPolledAtTheSlowerRateUntilItAnswers) {
    PollSchedule s({1, 2, 3}, 3);
    // Station 2 is silent from cycle 0 to 6, answers again at its next poll after that.
    std::vector<std::vector<int>> cycles;
    for (int cycle = 0; cycle < 12; ++cycle) {
        const std::vector<int> polled = s.NextCycle();
        cycles.push_back(polled);
        for (int a : polled) s.Polled(a, a != 2 || cycle > 6);
    }
    const std::vector<std::vector<int>> expected = {
        {1, 2, 3}, {1, 3},    {1, 3},    {1, 2, 3}, {1, 3}, {1, 3}, {1, 2, 3},  // silent: once in 3 cycles
        {1, 3},    {1, 3},    {1, 2, 3},                                        // its turn, and it answers
        {1, 2, 3}, {1, 2, 3},                                                   // back at the full rate
    };
    EXPECT_EQ(cycles, expected);
    const StationPollState* two = s.Find(2);
    ASSERT_NE(two, nullptr);
    EXPECT_FALSE(two->marked);
    EXPECT_EQ(two->silent, 3);
    EXPECT_EQ(two->answered, 3);
    EXPECT_EQ(s.Find(1)->answered, 12);
    EXPECT_EQ(s.Find(9), nullptr);
}

TEST(PollSchedule, EveryStationSilentStillPollsEachAtTheSlowerRate) {
    PollSchedule s({4, 5}, 2);
    std::size_t polls = 0;
    for (int cycle = 0; cycle < 10; ++cycle)
        for (int a : s.NextCycle()) {
            ++polls;
            s.Polled(a, false);
            EXPECT_TRUE(s.Find(a)->marked);
        }
    EXPECT_EQ(polls, 2u + 2u * 4u);  // the first cycle, then every second one
}

}  // namespace

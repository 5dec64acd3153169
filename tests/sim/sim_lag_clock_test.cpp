// The register bank's first-order lag on a clock the test moves: however the time is cut into steps,
// the sensors arrive where one step of the whole time puts them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "register_bank.h"

namespace {

using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

sim::RegisterBank LaggedBank(double lagSeconds) {
    sim::RegisterBank bank;
    sim::Physics physics;
    physics.lagSeconds = lagSeconds;
    physics.bathCenti = 2000;
    std::string error;
    EXPECT_TRUE(bank.Configure(physics, 1, error)) << error;
    return bank;
}

TEST(SimLagClock, AnyStepsGiveTheExactFirstOrderResponse) {
    struct Case {
        const char* name;
        std::vector<int> stepsMs;  // each a move of the clock after the step of the bath
    } const cases[] = {
        {"one step", {2000}},
        {"a millisecond at a time", std::vector<int>(2000, 1)},
        {"uneven", {1, 999, 0, 500, 250, 250}},
        {"a pause, then the rest", {0, 0, 1700, 300}},
    };
    constexpr double kLag = 0.5;
    // 20 °C to 60 °C: after 2 s, 60 - 40 * exp(-4).
    const double expected = 60.0 - 40.0 * std::exp(-2.0 / kLag);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::RegisterBank bank = LaggedBank(kLag);
        TimePoint now{};
        bank.Follow(now);
        std::string error;
        ASSERT_TRUE(bank.SetBathCenti(6000, error)) << error;
        for (int ms : c.stepsMs) bank.Follow(now += milliseconds(ms));
        EXPECT_NEAR(bank.Truth(0).sensorCelsius, expected, 1e-9);
        EXPECT_EQ(bank.Read(0x003C, 1, nullptr)[0], std::lround(expected * 100));
    }
}

TEST(SimLagClock, TheClockGoingBackOrStandingStillMovesNothing) {
    sim::RegisterBank bank = LaggedBank(1.0);
    TimePoint now = TimePoint{} + std::chrono::hours(1);
    bank.Follow(now);
    std::string error;
    ASSERT_TRUE(bank.SetChannelCenti(2, 3000, error)) << error;
    bank.Follow(now);
    bank.Follow(now - milliseconds(500));
    EXPECT_EQ(bank.Truth(2).sensorCelsius, 20.0);
    bank.Follow(now + milliseconds(1000));  // one time constant from the last moment seen
    EXPECT_NEAR(bank.Truth(2).sensorCelsius, 30.0 - 10.0 * std::exp(-1.0), 1e-9);
    EXPECT_EQ(bank.Truth(1).sensorCelsius, 20.0) << "only channel 3's medium moved";
}

}  // namespace

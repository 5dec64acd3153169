// The drift trend: a line through a channel's as-found errors over its sessions, and when it leaves the
// tolerance.
#include "calibration/drift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kOrigin = 1798736400000;  // 2027-01-01 local noon, about

// Makes a sample from a day count and an error. The day may be a fraction and is rounded to a
// whole millisecond.
cal::DriftSample At(double day, double errorC) {
    return {kOrigin + std::int64_t(std::llround(day * cal::kMsPerDay)), errorC};
}

TEST(Drift, EachHistoryHasItsOutlook) {
    const double nan = std::nan("");
    struct Case {
        const char* what;
        std::vector<cal::DriftSample> samples;
        cal::DriftOutlook outlook;
        double leavesDay;  // days after kOrigin, for Leaves
        // NaN where the slope is not to be checked.
        double slopePerYear;
        // Sessions with a reading only: the row with one NaN error among two sessions expects 1.
        int samplesUsed;
    };
    // The leaving day follows from the line at the last session. Rising: 0.02 at day 730 has 0.03
    // left to the tolerance of 0.05, at 0.01 a year, so 1095 days. Being out is judged on the last
    // error and on the line, and either is enough: errors 0, 0, 0, -0.051 put the line at -0.036
    // on day 3, while -0.2, 0, 0.04 put it at 0.067 on day 2.
    const Case cases[] = {
        {"rising a hundredth a year",
         {At(0, 0.0), At(365, 0.01), At(730, 0.02)},
         cal::DriftOutlook::Leaves,
         730 + 1095,
         0.01,
         3},
        {"falling two hundredths a year",
         {At(0, 0.0), At(365, -0.02), At(730, -0.04)},
         cal::DriftOutlook::Leaves,
         730 + 182.5,
         -0.02,
         3},
        {"in any order",
         {At(730, 0.02), At(0, 0.0), At(365, 0.01)},
         cal::DriftOutlook::Leaves,
         730 + 1095,
         0.01,
         3},
        {"flat", {At(0, 0.01), At(200, 0.01), At(400, 0.01)}, cal::DriftOutlook::NotDrifting, 0, 0.0, 3},
        {"moving toward zero", {At(0, 0.04), At(365, 0.02)}, cal::DriftOutlook::NotDrifting, 0, -0.02, 2},
        {"negative and moving toward zero",
         {At(0, -0.04), At(365, -0.01)},
         cal::DriftOutlook::NotDrifting,
         0,
         0.03,
         2},
        {"too slow to leave within a century",
         {At(0, 0.0), At(365, 1e-6)},
         cal::DriftOutlook::NotDrifting,
         0,
         1e-6,
         2},
        {"one session", {At(0, 0.03)}, cal::DriftOutlook::NotEnoughHistory, 0, nan, 1},
        {"no session", {}, cal::DriftOutlook::NotEnoughHistory, 0, nan, 0},
        {"two sessions at one time",
         {At(10, 0.01), At(10, 0.02)},
         cal::DriftOutlook::NotEnoughHistory,
         0,
         nan,
         2},
        {"a session without a reading",
         {At(0, 0.01), At(100, nan)},
         cal::DriftOutlook::NotEnoughHistory,
         0,
         nan,
         1},
        // A line through the scatter: mean day 150, mean error 0.015, slope 8e-5 per day; at day 300 the
        // line stands at 0.027 and reaches 0.05 287.5 days later.
        {"noisy",
         {At(0, 0.0), At(100, 0.02), At(200, 0.01), At(300, 0.03)},
         cal::DriftOutlook::Leaves,
         300 + 287.5,
         8e-5 * 365,
         4},
        {"already out as found",
         {At(0, 0.02), At(365, 0.04), At(730, 0.06)},
         cal::DriftOutlook::AlreadyOut,
         0,
         0.02,
         3},
        {"out as found last, the line within",
         {At(0, 0.0), At(1, 0.0), At(2, 0.0), At(3, -0.051)},
         cal::DriftOutlook::AlreadyOut,
         0,
         nan,
         4},
        {"the line out, the last error within",
         {At(0, -0.2), At(1, 0.0), At(2, 0.04)},
         cal::DriftOutlook::AlreadyOut,
         0,
         0.12 * 365,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const cal::DriftTrend t = cal::PredictDrift(c.samples, 0.05);
        // Compared as text, so a failure shows the two keys; the `std::string` on one side makes
        // it a comparison of characters, not of pointers.
        EXPECT_EQ(std::string(cal::DriftOutlookKey(t.outlook)), cal::DriftOutlookKey(c.outlook));
        EXPECT_EQ(t.samples, c.samplesUsed);
        if (!std::isnan(c.slopePerYear)) {
            EXPECT_NEAR(t.slopeCPerDay * 365, c.slopePerYear, 1e-9);
        }
        if (c.outlook == cal::DriftOutlook::Leaves) {
            // Back from wall-clock milliseconds to days after `kOrigin`, the unit of the table. A
            // day has 1440 minutes, hence the bound.
            const double day = double(t.leavesMs - kOrigin) / cal::kMsPerDay;
            EXPECT_NEAR(day, c.leavesDay, 1.0 / 1440) << "within a minute";
            EXPECT_GT(t.leavesMs, t.latestMs);
        } else {
            // Zero means no date is predicted, also when the channel is already out.
            EXPECT_EQ(t.leavesMs, 0);
        }
    }
}

// The trend at the latest session is the line's value there, not the last error itself.
TEST(Drift, TheTrendAtTheLatestSessionIsTheLinesValue) {
    const cal::DriftTrend t =
        cal::PredictDrift({At(0, 0.0), At(100, 0.02), At(200, 0.01), At(300, 0.03)}, 0.05);
    // The last error is 0.03, so a trend that merely repeated it would miss by 0.003.
    EXPECT_NEAR(t.latestC, 0.027, 1e-12);
    // Only the time of this sample is used; its error of 0 plays no part.
    EXPECT_EQ(t.latestMs, At(300, 0).wallMs);
    // No tolerance to leave: no prediction.
    EXPECT_EQ(cal::PredictDrift({At(0, 0.0), At(1, 0.01)}, 0.0).outlook, cal::DriftOutlook::NotEnoughHistory);
}

}  // namespace

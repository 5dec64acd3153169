#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "calibration/calibration.h"

namespace {

struct DecisionCase {
    double error, tolerance, uncertainty;
    cal::Decision expected;
};

// The guard band: the reference's uncertainty narrows the pass zone and widens the fail zone.
TEST(CalibrationDecision, GuardBandSplitsPassIndeterminateFail) {
    const DecisionCase cases[] = {
        {0.00, 0.05, 0.01, cal::Decision::Pass},
        {0.04, 0.05, 0.01, cal::Decision::Pass},
        {-0.04, 0.05, 0.01, cal::Decision::Pass},
        {0.045, 0.05, 0.01, cal::Decision::Indeterminate},
        {-0.06, 0.05, 0.01, cal::Decision::Indeterminate},
        {0.061, 0.05, 0.01, cal::Decision::Fail},
        {-0.2, 0.05, 0.01, cal::Decision::Fail},
        {0.05, 0.05, 0.0, cal::Decision::Pass},
        {0.03, 0.05, 0.06, cal::Decision::Indeterminate},  // uncertainty wider than the tolerance: never a
                                                           // pass
        {NAN, 0.05, 0.01, cal::Decision::NotDecided},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cal::Decide(c.error, c.tolerance, c.uncertainty), c.expected)
            << "error " << c.error << " tolerance " << c.tolerance << " uncertainty " << c.uncertainty;
    }
}

// Each rule over the same errors, tolerance 0.05 and U 0.01: the zones split at T - U, T and T + U.
TEST(CalibrationDecision, EachRuleSplitsTheErrorsAtItsOwnLimits) {
    using cal::Decision;
    struct Case {
        double error;
        Decision simple, guardBand, nonBinary;
    };
    const Case cases[] = {
        {0.00, Decision::Pass, Decision::Pass, Decision::Pass},
        {-0.04, Decision::Pass, Decision::Pass, Decision::Pass},  // T - U
        {0.045, Decision::Pass, Decision::Indeterminate, Decision::ConditionalPass},
        {-0.05, Decision::Pass, Decision::Indeterminate, Decision::ConditionalPass},  // T
        {0.055, Decision::Fail, Decision::Indeterminate, Decision::ConditionalFail},
        {-0.06, Decision::Fail, Decision::Indeterminate, Decision::ConditionalFail},  // T + U
        {0.061, Decision::Fail, Decision::Fail, Decision::Fail},
        {NAN, Decision::NotDecided, Decision::NotDecided, Decision::NotDecided},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(cal::Decide(cal::DecisionRule::Simple, c.error, 0.05, 0.01), c.simple);
        EXPECT_EQ(cal::Decide(cal::DecisionRule::GuardBand, c.error, 0.05, 0.01), c.guardBand);
        EXPECT_EQ(cal::Decide(cal::DecisionRule::NonBinary, c.error, 0.05, 0.01), c.nonBinary);
    }
    // No uncertainty known: nothing decided, whatever the rule.
    EXPECT_EQ(cal::Decide(cal::DecisionRule::Simple, 0.0, 0.05, NAN), Decision::NotDecided);
}

// Over several points, each error with its own U: the worst point decides; a point without an error
// leaves the channel undecided unless another fails it.
TEST(CalibrationDecision, OverPointsTheWorstDecidesEachWithItsOwnUncertainty) {
    using cal::Decision;
    struct Case {
        std::vector<double> errors, uncertainties;
        Decision expected;
    };
    const Case cases[] = {
        // 0.045 passes with U 0.004 but is a conditional pass with U 0.01.
        {{0.045, 0.01}, {0.004, 0.01}, Decision::Pass},
        {{0.01, 0.045}, {0.004, 0.01}, Decision::ConditionalPass},
        // A smaller error with a larger U can be the worse one.
        {{0.055, 0.048}, {0.001, 0.01}, Decision::Fail},
        {{0.048, 0.052}, {0.01, 0.01}, Decision::ConditionalFail},
        {{0.01, NAN}, {0.01, 0.01}, Decision::NotDecided},
        {{0.2, NAN}, {0.01, 0.01}, Decision::Fail},
        {{0.01, 0.01}, {0.01, NAN}, Decision::NotDecided},
        {{}, {}, Decision::NotDecided},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cal::DecideEach(cal::DecisionRule::NonBinary, c.errors, c.uncertainties, 0.05), c.expected)
            << c.errors.size() << " points, first " << (c.errors.empty() ? 0.0 : c.errors[0]);
}

TEST(CalibrationDecision, RuleNamesRoundTripAndUnknownIsRefused) {
    for (auto r : {cal::DecisionRule::Simple, cal::DecisionRule::GuardBand, cal::DecisionRule::NonBinary})
        EXPECT_EQ(cal::ParseDecisionRule(cal::DecisionRuleName(r)), r);
    EXPECT_FALSE(cal::ParseDecisionRule("guard band").has_value());
}

TEST(CalibrationDecision, ProcedureNamesRoundTripAndUnknownIsRefused) {
    for (auto p : {cal::Procedure::CheckOnly, cal::Procedure::Offset, cal::Procedure::TwoPoint,
                   cal::Procedure::Multi}) {
        EXPECT_EQ(cal::ParseProcedure(cal::ProcedureName(p)), p);
    }
    EXPECT_FALSE(cal::ParseProcedure("two point").has_value());
    EXPECT_FALSE(cal::ParseProcedure("").has_value());
}

}  // namespace

#include <gtest/gtest.h>

#include <cmath>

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

TEST(CalibrationDecision, ProcedureNamesRoundTripAndUnknownIsRefused) {
    for (auto p : {cal::Procedure::CheckOnly, cal::Procedure::Offset, cal::Procedure::TwoPoint,
                   cal::Procedure::Multi}) {
        EXPECT_EQ(cal::ParseProcedure(cal::ProcedureName(p)), p);
    }
    EXPECT_FALSE(cal::ParseProcedure("two point").has_value());
    EXPECT_FALSE(cal::ParseProcedure("").has_value());
}

}  // namespace

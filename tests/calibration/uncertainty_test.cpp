#include "calibration/uncertainty.h"

#include <gtest/gtest.h>

#include <cmath>

#include "calibration/procedure.h"

namespace {

using cal::UncertaintySource;

double Component(const cal::UncertaintyBudget& b, UncertaintySource source) {
    for (const auto& c : b.components)
        if (c.source == source) return c.standardC;
    return -1.0;  // not listed
}

struct BudgetCase {
    const char* what;
    cal::BudgetInputs in;
    // Worked by hand: each standard uncertainty, the sum of squares, U = 2 sqrt(sum).
    double reference, drift, repeatability, stability, uniformity;
    double sumOfSquares;
    double expanded;
};

TEST(UncertaintyBudget, ComponentsCombineInQuadratureAndExpandWithKTwo) {
    const double resolution = 0.01 / std::sqrt(12.0);  // 0.0028868
    const BudgetCase cases[] = {
        // U_ref 0.02/2 = 0.01; s/sqrt(n) = 0.004/4 = 0.001; no readout: the channel's s = 0.004 stands
        // for the medium; no drift given (not listed), no uniformity.
        // 1e-4 + 1e-6 + 8.333e-6 + 1.6e-5 + 0 = 1.25333e-4, sqrt 0.0111952, U 0.0223905.
        {"reference and readings",
         {0.02, 2.0, 0.0, 0.004, 16, NAN, 0.0},
         0.01,
         -1.0,
         0.001,
         0.004,
         0.0,
         1.253333e-4,
         0.0223905},
        // U_ref 0.03/2.5 = 0.012; drift 0.006/sqrt3 = 0.0034641; s/sqrt(n) = 0.01/2 = 0.005; the
        // readout's s 0.002; uniformity 0.009/sqrt3 = 0.0051962.
        // 1.44e-4 + 1.2e-5 + 2.5e-5 + 8.333e-6 + 4e-6 + 2.7e-5 = 2.20333e-4, sqrt 0.0148436, U 0.0296873.
        {"every component",
         {0.03, 2.5, 0.006, 0.01, 4, 0.002, 0.009},
         0.012,
         0.0034641,
         0.005,
         0.002,
         0.0051962,
         2.203333e-4,
         0.0296873},
        // A perfect reference and a steady medium leave the unit's last digit: 2 * 0.0028868.
        {"resolution alone",
         {0.0, 2.0, 0.0, 0.0, 10, NAN, 0.0},
         0.0,
         -1.0,
         0.0,
         0.0,
         0.0,
         8.333333e-6,
         0.0057735},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const cal::UncertaintyBudget b = cal::Budget(c.in);
        EXPECT_NEAR(Component(b, UncertaintySource::Reference), c.reference, 1e-7);
        EXPECT_NEAR(Component(b, UncertaintySource::ReferenceDrift), c.drift, 1e-7);
        EXPECT_NEAR(Component(b, UncertaintySource::Repeatability), c.repeatability, 1e-7);
        EXPECT_NEAR(Component(b, UncertaintySource::Resolution), resolution, 1e-7);
        EXPECT_NEAR(Component(b, UncertaintySource::MediumStability), c.stability, 1e-7);
        EXPECT_NEAR(Component(b, UncertaintySource::MediumUniformity), c.uniformity, 1e-7);
        EXPECT_NEAR(b.combinedC * b.combinedC, c.sumOfSquares, 1e-9);
        EXPECT_EQ(b.k, 2.0);
        EXPECT_NEAR(b.expandedC, c.expanded, 1e-7);
    }
}

TEST(UncertaintyBudget, TurIsToleranceOverUAndUnknownWithoutReadings) {
    EXPECT_NEAR(cal::TestUncertaintyRatio(0.05, 0.0223905), 2.23309, 1e-5);
    EXPECT_NEAR(cal::TestUncertaintyRatio(0.1, 0.025), 4.0, 1e-12);
    EXPECT_TRUE(std::isnan(cal::TestUncertaintyRatio(0.05, 0.0)));
    EXPECT_TRUE(std::isnan(cal::TestUncertaintyRatio(0.05, NAN)));

    cal::BudgetInputs none{0.02, 2.0, 0.0, 0.0, 0, NAN, 0.0};  // no reading averaged
    EXPECT_TRUE(std::isnan(cal::Budget(none).expandedC));
}

// A point's budget takes the reference, its k, drift and the uniformity from the setup and the
// repeatability from the channel's average there; a channel without a good average has none.
TEST(UncertaintyBudget, APointsBudgetComesFromTheSetupAndTheChannelsAverage) {
    cal::Setup setup;
    setup.uncertaintyC = 0.03;
    setup.referenceK = 2.5;
    setup.referenceDriftC = 0.006;
    setup.uniformityC = 0.009;
    cal::Point point;
    point.channels[0] = {25.01, 0.01, 10000.0, 4, cal::ChannelFault::None};
    point.channels[1] = {NAN, NAN, NAN, 0, cal::ChannelFault::ErrorMarker};
    const cal::UncertaintyBudget b = cal::PointBudget(setup, point, 0);
    // As "every component" above with the channel's own s = 0.01 for the medium in place of a readout's:
    // 2.20333e-4 - 4e-6 + 1e-4 = 3.16333e-4, U = 2 * 0.0177858.
    EXPECT_NEAR(Component(b, UncertaintySource::MediumStability), 0.01, 1e-12);
    EXPECT_NEAR(b.expandedC, 0.0355715, 1e-6);
    EXPECT_TRUE(std::isnan(cal::PointBudget(setup, point, 1).expandedC));
    // A point whose reference a readout gave: the readout's own scatter is the medium's.
    point.referenceStddevC = 0.004;
    const cal::UncertaintyBudget read = cal::PointBudget(setup, point, 0);
    EXPECT_NEAR(Component(read, UncertaintySource::MediumStability), 0.004, 1e-12);
    EXPECT_NEAR(read.expandedC, 2 * std::sqrt(3.16333e-4 - 1e-4 + 1.6e-5), 1e-6);
}

// The inputs the budget takes from a setup are checked with it.
TEST(UncertaintyBudget, TheSetupsInputsAreChecked) {
    struct Case {
        void (*change)(cal::Setup&);
        cal::Refusal expected;
    };
    const Case cases[] = {
        {[](cal::Setup&) {}, cal::Refusal::None},
        {[](cal::Setup& s) { s.referenceK = 0.5; }, cal::Refusal::BadCoverageFactor},
        {[](cal::Setup& s) { s.referenceK = NAN; }, cal::Refusal::BadCoverageFactor},
        {[](cal::Setup& s) { s.referenceDriftC = -0.01; }, cal::Refusal::BadDrift},
        {[](cal::Setup& s) { s.uniformityC = INFINITY; }, cal::Refusal::BadUniformity},
    };
    for (const auto& c : cases) {
        cal::Setup s;
        s.channels[0] = true;
        s.referenceId = "SPRT-1";
        s.technician = "Li";
        c.change(s);
        EXPECT_EQ(cal::CheckSetup(s), c.expected) << cal::RefusalKey(c.expected);
    }
}

}  // namespace

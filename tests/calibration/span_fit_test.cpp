#include "calibration/span_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "calibration/device_model.h"
#include "calibration/solver.h"

namespace {

// A 10 kOhm thermistor that follows a Steinhart-Hart equation exactly (the common coefficients).
constexpr double kA = 1.129148e-3, kB = 2.34125e-4, kC = 8.76741e-8;

double OhmAt(double tempC) {
    const double y = 1.0 / (tempC + cal::kKelvinAtZeroC);
    double l = 9.2;  // Newton on A + B l + C l^3 = y
    for (int i = 0; i < 50; ++i) l -= (kA + kB * l + kC * l * l * l - y) / (kB + 3 * kC * l * l);
    return std::exp(l);
}

// A multi-point session of one channel on that thermistor, the unit computing by its nominal B.
cal::Session SessionOver(const std::vector<double>& referencesC) {
    cal::Session s;
    s.id = "span";
    s.setup.channels[0] = true;
    s.setup.procedure = cal::Procedure::Multi;
    s.setup.toleranceC = 0.05;
    for (double t : referencesC) {
        cal::Point p;
        p.referenceC = t;
        const double ohm = OhmAt(t);
        p.channels[0] = {cal::DeviceC(ohm, 10000.0, 3950.0, 0.0), 0.002, ohm, 10, cal::ChannelFault::None};
        for (int ch = 1; ch < cal::kChannels; ++ch) p.channels[ch].fault = cal::ChannelFault::NotChosen;
        s.points.push_back(p);
    }
    s.proposal = cal::Solve(s);
    return s;
}

// The Steinhart-Hart fit of points that follow it exactly leaves nothing; too few points or a
// resistance that is no number give no fit.
TEST(SpanFit, SteinhartHartFitsItsOwnCurveAndNeedsThreeGoodPoints) {
    std::vector<double> ohm, ref;
    for (double t : {0.0, 25.0, 50.0, 75.0, 100.0}) {
        ohm.push_back(OhmAt(t));
        ref.push_back(t);
    }
    const std::vector<double> r = cal::SteinhartHartResiduals(ohm, ref);
    ASSERT_EQ(r.size(), 5u);
    for (double v : r) EXPECT_LT(std::fabs(v), 1e-6);
    EXPECT_TRUE(cal::SteinhartHartResiduals({ohm[0], ohm[1]}, {0.0, 25.0}).empty());
    EXPECT_TRUE(cal::SteinhartHartResiduals({ohm[0], NAN, ohm[2]}, {0.0, 25.0, 50.0}).empty());
    EXPECT_TRUE(cal::SteinhartHartResiduals({ohm[0], ohm[0], ohm[0]}, {0.0, 0.0, 0.0}).empty());
}

// Over 0 to 100 degC the B equation cannot follow the thermistor within a third of 0.05: the span is too
// wide, while Steinhart-Hart would; over 20 to 30 degC the B equation does.
TEST(SpanFit, AWideSpanLeavesBResidualsBeyondAThirdOfTheTolerance) {
    const cal::Session wide = SessionOver({0.0, 25.0, 50.0, 75.0, 100.0});
    const auto fit = cal::FitOverSpan(wide, 0);
    ASSERT_TRUE(fit.has_value());
    ASSERT_EQ(fit->bResidualC.size(), 5u);
    EXPECT_TRUE(fit->spanTooWide);
    double worst = 0;
    for (double v : fit->bResidualC) worst = std::max(worst, std::fabs(v));
    EXPECT_GT(worst, 0.05 / 3);
    ASSERT_EQ(fit->steinhartHartResidualC.size(), 5u);
    for (double v : fit->steinhartHartResidualC) EXPECT_LT(std::fabs(v), 1e-3);

    const auto narrow = cal::FitOverSpan(SessionOver({20.0, 25.0, 30.0}), 0);
    ASSERT_TRUE(narrow.has_value());
    EXPECT_FALSE(narrow->spanTooWide);
    // Two points, or a channel not solved: no fit over the span.
    EXPECT_FALSE(cal::FitOverSpan(SessionOver({20.0, 30.0}), 0).has_value());
    EXPECT_FALSE(cal::FitOverSpan(wide, 1).has_value());
}

}  // namespace

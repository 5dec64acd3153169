/*
 * Feeds the solver made-up sessions whose right answer is known beforehand and compares the
 * registers, faults and predicted errors it returns. A thermistor curve gives a resistance at a
 * reference temperature, the as-found registers turn that into the reading the device would show,
 * and both go into a session's points. The solver sees just the session, so the true B and offset
 * stay on the test's side for comparison. The device equation is checked first, because the
 * helpers build their data with it. Later tests drop the quantisation and compare the solver with
 * a brute-force search.
 */
#include "calibration/solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "calibration/device_model.h"

namespace {

using cal::ChannelFault;
using cal::Procedure;

// Gives the multiple of step nearest to value, with halves going away from zero: 24.876 with step
// 0.01 becomes 24.88. The step must not be zero, since it is the divisor.
double Round(double value, double step) {
    return std::round(value / step) * step;
}

// Goes from temperature to resistance and back through both inverses. ThermistorOhm knows nothing
// of the offset, so the reading is expected at tempC + offsetC, and NominalOhmFor takes that shown
// temperature together with the offset to remove again.
TEST(CalibrationModel, EquationAndItsInversesAgree) {
    struct Case {
        double tempC, nominalOhm, b, offsetC;
    };
    const Case cases[] = {
        {25.0, 10000, 3950, 0.0}, {-40.0, 10000, 3950, 0.5},   {0.0, 4700, 3435, -1.25},
        {50.0, 30000, 4100, 0.0}, {125.0, 100000, 4250, 9.99}, {25.0, 2252, 3950, -10.0},
    };
    for (const auto& c : cases) {
        const double ohm = cal::ThermistorOhm(c.tempC, c.nominalOhm, c.b);
        EXPECT_NEAR(cal::DeviceC(ohm, c.nominalOhm, c.b, c.offsetC), c.tempC + c.offsetC, 1e-9) << c.tempC;
        // The tolerance is relative because the nominal values run from 2252 to 100000 ohm; a
        // fixed one would be far stricter for the large values than for the small.
        EXPECT_NEAR(cal::NominalOhmFor(ohm, c.tempC + c.offsetC, c.b, c.offsetC), c.nominalOhm,
                    c.nominalOhm * 1e-12)
            << c.tempC;
    }
    // At its nominal resistance the device shows 25 degC plus the offset, whatever B.
    EXPECT_NEAR(cal::DeviceC(4700, 4700, 1234, 0.3), 25.3, 1e-12);
    // Colder is more resistance.
    EXPECT_GT(cal::ThermistorOhm(0, 10000, 3950), cal::ThermistorOhm(1, 10000, 3950));
}

TEST(CalibrationModel, NoNumberWhereTheEquationHasNone) {
    EXPECT_TRUE(std::isnan(cal::DeviceC(0, 10000, 3950, 0)));
    EXPECT_TRUE(std::isnan(cal::DeviceC(-5, 10000, 3950, 0)));
    EXPECT_TRUE(std::isnan(cal::DeviceC(1000, 0, 3950, 0)));
    EXPECT_TRUE(std::isnan(cal::DeviceC(1000, 10000, 0, 0)));
    EXPECT_TRUE(std::isnan(cal::DeviceC(1000, 10000, -3950, 0)));
    // In the B equation 1/T = 1/298.15 + ln(1/1e9)/100, which is 0.0034 - 0.2072. The reciprocal
    // is negative, so no absolute temperature matches, although each argument is positive and
    // finite.
    EXPECT_TRUE(std::isnan(cal::DeviceC(1, 1e9, 100, 0)));  // beyond the pole: no temperature exists
    // -300 degC lies below absolute zero, so the resistance is valid here but the shown
    // temperature is not.
    EXPECT_TRUE(std::isnan(cal::NominalOhmFor(10000, -300, 3950, 0)));
    // This is exactly 0 K, where the 1/T in the equation has no value.
    EXPECT_TRUE(std::isnan(cal::ThermistorOhm(-273.15, 10000, 3950)));
}

// A synthetic unit: the device holds nominalOhm and the as-found registers; the registers that would
// make it agree with the reference are trueB and trueOffsetC. Readings are quantised as the device's.
struct Channel {
    double nominalOhm;
    // Written as {offsetCenti, bKelvin}: the offset in hundredths of a degC, B in whole kelvin.
    cal::ChannelSettings asFound;
    double trueB;
    // In degC, unlike the register. It is the whole offset the device should end up with, not a
    // change to the as-found one.
    double trueOffsetC;
};

cal::ChannelPoint Measured(const Channel& ch, double referenceC) {
    // The thermistor is placed at the reference minus the true offset, so a device holding trueB
    // and trueOffsetC would show the reference. With reference 25 and true offset 0.12 it sits at
    // 24.88; an as-found offset of 0 shows 24.88, and the solver has to propose +12 hundredths.
    const double ohm = cal::ThermistorOhm(referenceC - ch.trueOffsetC, ch.nominalOhm, ch.trueB);
    cal::ChannelPoint cp;
    cp.meanOhm = std::round(ohm);
    // The reading is computed from the already rounded resistance, so both values describe the
    // same measurement. Using the exact resistance would add a mismatch between them that the
    // solver could take for a different nominal resistance.
    cp.meanC = Round(
        cal::DeviceC(cp.meanOhm, ch.nominalOhm, ch.asFound.bKelvin, ch.asFound.offsetCenti / 100.0), 0.01);
    cp.stddevC = 0.006;
    // Must not be zero: a point without readings in its average is failed as NoReading, as a later
    // test shows.
    cp.count = 10;
    return cp;
}

// Element i of channels becomes channel i of the session, so the list may not be longer than the
// session's channel array. Points keep the order of references, which lets the tests match errors
// to references by index.
cal::Session SessionOf(Procedure procedure, const std::vector<double>& references,
                       const std::vector<Channel>& channels) {
    cal::Session s;
    s.setup.procedure = procedure;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        s.setup.channels[i] = true;
        s.asFound[i] = channels[i].asFound;
    }
    for (double ref : references) {
        cal::Point p;
        p.referenceC = ref;
        // Copies the registers filled in by the loop above, so that loop has to run first.
        p.settings = s.asFound;
        for (std::size_t i = 0; i < channels.size(); ++i) p.channels[i] = Measured(channels[i], ref);
        s.points.push_back(p);
    }
    return s;
}

TEST(CalibrationSolver, RecoversKnownCurves) {
    struct Case {
        const char* what;
        Procedure procedure;
        std::vector<double> references;
        Channel channel;
        // Zero for the offset cases, where trueB equals the as-found B and must come back
        // unchanged.
        int bSlack;  // kelvin the quantised readings leave B free by
    };
    // The channel reads {nominalOhm, {offsetCenti, bKelvin}, trueB, trueOffsetC}. For {4700, {20,
    // 3950}, 3950, -0.35} at 25 degC the thermistor sits at 25.35 and the device shows 25.55; the
    // as-found 0.20 plus the correction of -0.55 gives -0.35.
    const Case cases[] = {
        {"offset at 25, 10 kOhm", Procedure::Offset, {25.0}, {10000, {0, 3950}, 3950, 0.12}, 0},
        {"offset at 25, 4.7 kOhm, as-found offset",
         Procedure::Offset,
         {25.0},
         {4700, {20, 3950}, 3950, -0.35},
         0},
        {"offset away from 25", Procedure::Offset, {37.5}, {10000, {-150, 3435}, 3435, 1.5}, 0},
        {"offset at two points", Procedure::Offset, {20.0, 30.0}, {10000, {0, 3950}, 3950, -0.08}, 0},
        {"two points 0/50", Procedure::TwoPoint, {0.0, 50.0}, {10000, {0, 3950}, 3980, 0.07}, 1},
        {"two points, 30 kOhm, B far off",
         Procedure::TwoPoint,
         {0.0, 50.0},
         {30000, {-50, 3950}, 3435, 0.25},
         1},
        {"two points in the cold", Procedure::TwoPoint, {-30.0, 10.0}, {10000, {0, 3950}, 3900, -0.4}, 1},
        {"multi 0/25/50", Procedure::Multi, {0.0, 25.0, 50.0}, {10000, {0, 3950}, 4100, -0.3}, 1},
        {"multi -20..80", Procedure::Multi, {-20, 0, 20, 40, 60, 80}, {30000, {100, 3950}, 3600, 1.0}, 1},
        {"two points at 100 kOhm", Procedure::TwoPoint, {10.0, 90.0}, {100000, {0, 4250}, 4190, 0.0}, 1},
    };
    for (const auto& c : cases) {
        const auto s = SessionOf(c.procedure, c.references, {c.channel});
        const auto p = cal::SolveChannel(s, 0);
        SCOPED_TRACE(c.what);
        // Stops here on a fault, because a failed channel keeps its as-found registers and the
        // comparisons below would only add noise.
        ASSERT_EQ(p.fault, ChannelFault::None);
        EXPECT_TRUE(p.modelFits);
        // One step of the temperature register far from 25 degC moves the inferred R25 by a few 1e-4.
        EXPECT_NEAR(p.nominalOhm, c.channel.nominalOhm, c.channel.nominalOhm * 5e-4);
        EXPECT_EQ(p.asFound, c.channel.asFound);
        EXPECT_NEAR(p.proposed.bKelvin, c.channel.trueB, c.bSlack);
        // Compared in hundredths of a degC, so 1.0 allows one step of the offset register.
        EXPECT_NEAR(p.proposed.offsetCenti, c.channel.trueOffsetC * 100, 1.0);
        ASSERT_EQ(p.errorBeforeC.size(), c.references.size());
        ASSERT_EQ(p.errorAfterC.size(), c.references.size());
        for (std::size_t i = 0; i < c.references.size(); ++i) {
            // Errors are device minus reference: a device that reads too hot has a positive error.
            const double before = s.points[i].channels[0].meanC - c.references[i];
            EXPECT_DOUBLE_EQ(p.errorBeforeC[i], before);
            // One 0.01 step of the reading with a little room, since the registers cannot correct
            // more finely than their own steps.
            EXPECT_LE(std::fabs(p.errorAfterC[i]), 0.011) << "point " << i;
        }
    }
}

// Each session starts out solvable and is then spoilt in one respect, or is built with a value out
// of range, so the expected fault has a single cause.
TEST(CalibrationSolver, ChannelsWithoutASoundSolutionAreFailedAndKeepTheirRegisters) {
    auto swapped = SessionOf(Procedure::TwoPoint, {0.0, 50.0}, {{10000, {0, 3950}, 3950, 0.0}});
    // Only the references change places; the readings stay. The high resistance now belongs to 50
    // degC and the low one to 0 degC, which a positive B cannot describe.
    std::swap(swapped.points[0].referenceC, swapped.points[1].referenceC);  // colder reads as hotter
    auto flat = SessionOf(Procedure::TwoPoint, {0.0, 50.0}, {{10000, {0, 3950}, 3950, 0.0}});
    // Both points now hold the same resistance and reading, so nothing is left from which a B
    // could be found.
    flat.points[1].channels[0] = flat.points[0].channels[0];  // the reading does not follow the bath
    flat.points[1].referenceC = 50.0;
    auto marker = SessionOf(Procedure::Offset, {25.0}, {{10000, {0, 3950}, 3950, 0.1}});
    marker.points[0].channels[0].fault = ChannelFault::ErrorMarker;
    auto open = SessionOf(Procedure::TwoPoint, {0.0, 50.0}, {{10000, {0, 3950}, 3950, 0.1}});
    // The other point stays good: one faulty point is enough to fail the channel, and its fault is
    // passed on.
    open.points[1].channels[0].fault = ChannelFault::OpenChannel;
    auto empty = SessionOf(Procedure::Offset, {25.0}, {{10000, {0, 3950}, 3950, 0.1}});
    empty.points[0].channels[0].count = 0;
    auto shorted = SessionOf(Procedure::Offset, {25.0}, {{10000, {0, 3950}, 3950, 0.1}});
    shorted.points[0].channels[0].meanOhm = 0;
    auto noNumber = SessionOf(Procedure::TwoPoint, {0.0, 50.0}, {{10000, {0, 3950}, 3950, 0.1}});
    noNumber.points[1].channels[0].meanC = NAN;
    auto unchosen = SessionOf(Procedure::Offset, {25.0}, {{10000, {0, 3950}, 3950, 0.1}});
    // The readings remain good, so the result shows that the choice in the setup decides and not
    // the presence of data.
    unchosen.setup.channels[0] = false;

    struct Case {
        const char* what;
        cal::Session session;
        ChannelFault expected;
    };
    // Two cases need their numbers. With as-found -9.00 and true offset 10.3 the device shows 5.70
    // at 25 degC; the correction of 19.30 is added to -9.00 and gives 10.30, past the limit. In
    // the multi case 50.0 and 50.2 are too close to count as two points, so three readings are
    // still one point short.
    const Case cases[] = {
        {"references swapped: B would be negative", swapped, ChannelFault::NoSolution},
        {"reading does not move with the bath", flat, ChannelFault::NoSolution},
        {"B beyond the register",
         SessionOf(Procedure::TwoPoint, {20.0, 30.0}, {{100000, {0, 3950}, 40000, 0.0}}),
         ChannelFault::BOutOfRange},
        {"offset above +10.00", SessionOf(Procedure::Offset, {25.0}, {{10000, {0, 3950}, 3950, 10.2}}),
         ChannelFault::OffsetOutOfRange},
        {"offset below -10.00 after B",
         SessionOf(Procedure::TwoPoint, {0.0, 50.0}, {{10000, {0, 3950}, 3900, -10.5}}),
         ChannelFault::OffsetOutOfRange},
        {"as-found offset adds up past +10.00",
         SessionOf(Procedure::Offset, {25.0}, {{10000, {-900, 3950}, 3950, 10.3}}),
         ChannelFault::OffsetOutOfRange},
        {"error marker", marker, ChannelFault::ErrorMarker},
        {"open channel at one point", open, ChannelFault::OpenChannel},
        {"no reading in the average", empty, ChannelFault::NoReading},
        {"no resistance", shorted, ChannelFault::NoReading},
        {"a mean that is no number", noNumber, ChannelFault::NoReading},
        {"two-point with one point", SessionOf(Procedure::TwoPoint, {25.0}, {{10000, {0, 3950}, 3950, 0.1}}),
         ChannelFault::TooFewPoints},
        {"two-point with points too close",
         SessionOf(Procedure::TwoPoint, {25.0, 25.5}, {{10000, {0, 3950}, 3950, 0.1}}),
         ChannelFault::TooFewPoints},
        {"multi with two points",
         SessionOf(Procedure::Multi, {0.0, 50.0, 50.2}, {{10000, {0, 3950}, 3950, 0.1}}),
         ChannelFault::TooFewPoints},
        {"offset with no point", SessionOf(Procedure::Offset, {}, {{10000, {0, 3950}, 3950, 0.1}}),
         ChannelFault::TooFewPoints},
        {"not chosen", unchosen, ChannelFault::NotChosen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto p = cal::SolveChannel(c.session, 0);
        EXPECT_EQ(p.fault, c.expected);
        EXPECT_EQ(p.proposed, p.asFound);  // nothing to write
        // Holds for failed channels too, so code that walks both lists with one index stays in
        // bounds.
        EXPECT_EQ(p.errorAfterC.size(), p.errorBeforeC.size());
    }
    // Just inside the offset fields' range is still a solution.
    const auto inside =
        cal::SolveChannel(SessionOf(Procedure::Offset, {25.0}, {{10000, {0, 3950}, 3950, 9.95}}), 0);
    EXPECT_EQ(inside.fault, ChannelFault::None);
    EXPECT_EQ(inside.proposed.offsetCenti, 995);
}

// The device's readings follow another curve than its B equation: the nominal resistance its points
// give disagrees by more than the registers' resolution explains, so only the offset is corrected.
TEST(CalibrationSolver, AChannelOffTheModelIsCorrectedByItsOffsetAlone) {
    auto s = SessionOf(Procedure::TwoPoint, {0.0, 50.0}, {{10000, {10, 3950}, 3990, 0.2}});
    // Only the reading is shifted, not the resistance, so this point implies another nominal
    // resistance than the first.
    s.points[1].channels[0].meanC += 0.30;  // as if the device computed differently when hot
    const auto p = cal::SolveChannel(s, 0);
    EXPECT_EQ(p.fault, ChannelFault::None);
    EXPECT_FALSE(p.modelFits);
    ASSERT_EQ(p.nominalOhmAtPoint.size(), 2u);
    // At 50 degC a shift of 0.30 degC changes the inferred nominal resistance by about 3950 /
    // 323.15^2 * 0.30 = 1.1 %, roughly 110 ohm here, well clear of the limit of 10.
    EXPECT_GT(std::fabs(p.nominalOhmAtPoint[0] - p.nominalOhmAtPoint[1]), 10.0);
    // B stays at the as-found 3950 although the channel was built with 3990: off the model, a B
    // drawn from these points would not be meaningful.
    EXPECT_EQ(p.proposed.bKelvin, 3950);
    // Each point asks for as-found offset + (reference - reading); the mean of those is proposed.
    const double asked =
        (0.10 + (0.0 - s.points[0].channels[0].meanC) + 0.10 + (50.0 - s.points[1].channels[0].meanC)) / 2;
    EXPECT_EQ(p.proposed.offsetCenti, static_cast<int>(std::round(asked * 100)));
    ASSERT_EQ(p.errorAfterC.size(), 2u);
    // With the mean offset, two errors are equal and opposite. Rounding the offset moves both the
    // same way by up to 0.005, so their sum can reach 0.01.
    EXPECT_NEAR(p.errorAfterC[0], -p.errorAfterC[1], 0.011);  // the misfit split between the points

    // The same readings within one step of each register still fit.
    auto near = SessionOf(Procedure::TwoPoint, {0.0, 50.0}, {{10000, {10, 3950}, 3990, 0.2}});
    near.points[1].channels[0].meanC += 0.01;
    near.points[1].channels[0].meanOhm += 1;
    EXPECT_TRUE(cal::SolveChannel(near, 0).modelFits);
}

// Real thermistors spread by +-1 % in R25 and in B, on a device that holds 10 kOhm and 3950 K: the
// readings are the device's computation of the true resistance, the reference the bath.
TEST(CalibrationSolver, ThermistorSpreadIsCalibratedToTheBath) {
    const double spreads[] = {0.99, 1.0, 1.01};
    struct Thermistor {
        double r25, b;
    };
    std::vector<Thermistor> units;
    // Three R25 values times three B values give nine thermistors, including the one that matches
    // the device exactly.
    for (double r : spreads)
        for (double b : spreads) units.push_back({10000 * r, 3950 * b});

    // What the device would show for a thermistor with the given registers. It computes with its
    // own 10000 ohm whatever the real R25 is. The registers are a parameter so that the same
    // function yields the as-found reading and, later, the reading with the proposed registers.
    auto measure = [](const Thermistor& t, const cal::ChannelSettings& regs, double bathC) {
        return cal::DeviceC(std::round(cal::ThermistorOhm(bathC, t.r25, t.b)), 10000, regs.bKelvin,
                            regs.offsetCenti / 100.0);
    };
    auto sessionAt = [&](const Thermistor& t, Procedure procedure, const std::vector<double>& baths) {
        cal::Session s;
        s.setup.procedure = procedure;
        s.setup.channels[0] = true;
        s.asFound[0] = {0, 3950};
        for (double bath : baths) {
            cal::Point p;
            p.referenceC = bath;
            p.settings = s.asFound;
            p.channels[0].meanOhm = std::round(cal::ThermistorOhm(bath, t.r25, t.b));
            p.channels[0].meanC = Round(measure(t, s.asFound[0], bath), 0.01);
            p.channels[0].count = 10;
            s.points.push_back(p);
        }
        return s;
    };
    for (const auto& t : units) {
        SCOPED_TRACE(testing::Message() << "R25 " << t.r25 << " B " << t.b);
        const auto two = cal::SolveChannel(sessionAt(t, Procedure::TwoPoint, {0.0, 50.0}), 0);
        ASSERT_EQ(two.fault, ChannelFault::None);
        EXPECT_TRUE(two.modelFits);
        // The solver infers the nominal resistance held by the device, not the R25 of the
        // thermistor. It is therefore 10000 even for units of 9900 or 10100 ohm, and the model
        // fits because the device does follow its own equation.
        EXPECT_NEAR(two.nominalOhm, 10000, 2.0);
        for (double bath : {0.0, 50.0}) EXPECT_NEAR(measure(t, two.proposed, bath), bath, 0.02) << bath;
        // 25 degC is not among the two calibration points, so this checks the curve between them.
        EXPECT_NEAR(measure(t, two.proposed, 25.0), 25.0, 0.03);

        // A single point corrects R25 spread at that temperature alone. A 10100 ohm unit reads
        // about 0.22 degC low at 25 degC, which an offset of +22 hundredths makes good; B is left
        // as found.
        const auto one = cal::SolveChannel(sessionAt(t, Procedure::Offset, {25.0}), 0);
        ASSERT_EQ(one.fault, ChannelFault::None);
        EXPECT_EQ(one.proposed.bKelvin, 3950);
        EXPECT_NEAR(measure(t, one.proposed, 25.0), 25.0, 0.01);
    }
}

// Channel 1 needs an offset of 12.00, beyond the register, and sits between two solvable channels,
// so a fault that leaked to a neighbour would show. Channels from 3 on were not selected and must
// say so.
TEST(CalibrationSolver, EveryChannelIsSolvedOnItsOwn) {
    auto s = SessionOf(
        Procedure::TwoPoint, {0.0, 50.0},
        {{10000, {0, 3950}, 3980, 0.07}, {10000, {0, 3950}, 3950, 12.0}, {4700, {0, 3950}, 3435, 0.0}});
    const auto proposal = cal::Solve(s);
    EXPECT_EQ(proposal[0].fault, ChannelFault::None);
    EXPECT_EQ(proposal[1].fault, ChannelFault::OffsetOutOfRange);
    EXPECT_EQ(proposal[2].fault, ChannelFault::None);
    EXPECT_NEAR(proposal[2].proposed.bKelvin, 3435, 1);
    for (int ch = 3; ch < cal::kChannels; ++ch) EXPECT_EQ(proposal[ch].fault, ChannelFault::NotChosen);
}

// Readings without quantisation from a device that holds 10 kOhm and 3950 K, of a thermistor (10 kOhm,
// trueB) whose own temperature is each reference plus its offBy (a bath's gradient): the solver's answer
// can then be told exactly.
cal::Session ExactSession(Procedure procedure, const std::vector<double>& references, double trueB,
                          const std::vector<double>& offBy) {
    cal::Session s;
    s.setup.procedure = procedure;
    s.setup.channels[0] = true;
    s.asFound[0] = {0, 3950};
    for (std::size_t i = 0; i < references.size(); ++i) {
        cal::Point p;
        p.referenceC = references[i];
        p.settings = s.asFound;
        // A reference into p, so the values have to be written before push_back copies the point
        // into the session.
        auto& c = p.channels[0];
        // offBy is read with the index of references and must be at least as long.
        c.meanOhm = cal::ThermistorOhm(references[i] + offBy[i], 10000, trueB);
        // Uses the same B and zero offset as the as-found registers above; if they differed, the
        // inferred nominal resistance would no longer be 10000.
        c.meanC = cal::DeviceC(c.meanOhm, 10000, 3950, 0.0);
        c.count = 10;
        s.points.push_back(p);
    }
    return s;
}

// The whole kelvin of least squares over every point, found by trying each: the offset for a B is
// the mean of what the points ask for, the cost the scatter about it.
struct Best {
    int b;
    int offsetCenti;
};
// Looks at the first points entries only, which lets the caller leave out the last one. It must be
// at least 1, since the mean divides by it.
Best BestByTrying(const cal::Session& s, std::size_t points) {
    auto offsetFor = [&](double b) {
        double sum = 0;
        for (std::size_t i = 0; i < points; ++i)
            sum += s.points[i].referenceC - cal::DeviceC(s.points[i].channels[0].meanOhm, 10000, b, 0.0);
        return sum / static_cast<double>(points);
    };
    Best best{0, 0};
    double bestCost = INFINITY;
    // The range has to contain the answer: a best B outside 3000 to 5000 would come back as one of
    // the ends. The cases use true values from 3900 to 4050.
    for (int b = 3000; b <= 5000; ++b) {
        const double offset = offsetFor(b);
        double cost = 0;
        for (std::size_t i = 0; i < points; ++i) {
            // What remains at this point once the shared offset is taken out. A constant shift of
            // all points therefore costs nothing, and only a wrong slope or scatter does.
            const double r = s.points[i].referenceC -
                             cal::DeviceC(s.points[i].channels[0].meanOhm, 10000, b, 0.0) - offset;
            cost += r * r;
        }
        // Strictly less, so the lower B wins a tie.
        if (cost < bestCost) {
            bestCost = cost;
            best = {b, static_cast<int>(std::lround(offset * 100))};
        }
    }
    return best;
}

// Exact readings pin what the solver must give: B to the nearest kelvin of least squares over every
// point, the offset for that B, and the predicted errors as device minus reference with those registers;
// two references exactly kMinPointSpacingC apart are two points.
TEST(CalibrationSolver, ExactReadingsGiveTheNearestKelvinOfLeastSquaresOverEveryPoint) {
    struct Case {
        const char* what;
        Procedure procedure;
        std::vector<double> references;
        double trueB;
        std::vector<double> offBy;
    };
    // The first two cases tell rounding from cutting off or rounding up: 3950.7 must give 3951 and
    // 3987.4 must give 3987. Equal offBy values shift the whole curve and belong in the offset;
    // unequal ones bend it and leave a residual that the fit has to share out.
    const Case cases[] = {
        {"two points, B just past a half kelvin", Procedure::TwoPoint, {0.0, 50.0}, 3950.7, {0.0, 0.0}},
        {"two points, B just below a half kelvin", Procedure::TwoPoint, {0.0, 50.0}, 3987.4, {0.1, 0.1}},
        {"two points exactly 1 degC apart", Procedure::TwoPoint, {25.0, 26.0}, 3900.0, {0.013, 0.013}},
        {"three points, the last one off the curve",
         Procedure::Multi,
         {0.0, 25.0, 50.0},
         3950.0,
         {0.0, 0.0, 0.4}},
        {"four points, the last one off the curve",
         Procedure::Multi,
         {-10.0, 10.0, 30.0, 60.0},
         4050.0,
         {0.05, -0.05, 0.0, -0.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto s = ExactSession(c.procedure, c.references, c.trueB, c.offBy);
        const auto p = cal::SolveChannel(s, 0);
        ASSERT_EQ(p.fault, ChannelFault::None);
        ASSERT_TRUE(p.modelFits);
        EXPECT_NEAR(p.nominalOhm, 10000, 1e-6);
        const Best best = BestByTrying(s, s.points.size());
        EXPECT_EQ(p.proposed.bKelvin, best.b);
        EXPECT_EQ(p.proposed.offsetCenti, best.offsetCenti);
        // Left out for two points: dropping one would leave a single point, which any B fits
        // without scatter.
        if (c.references.size() > 2) {
            // The case tells every point from all but the last.
            const Best withoutLast = BestByTrying(s, s.points.size() - 1);
            EXPECT_NE(withoutLast.b, best.b);
        }
        ASSERT_EQ(p.errorAfterC.size(), c.references.size());
        double largest = 0;
        for (std::size_t i = 0; i < c.references.size(); ++i) {
            // Recomputed from the unrounded resistance and the proposed registers, independently
            // of the solver's own prediction.
            const double after = cal::DeviceC(s.points[i].channels[0].meanOhm, p.nominalOhm,
                                              p.proposed.bKelvin, p.proposed.offsetCenti / 100.0) -
                                 c.references[i];
            EXPECT_NEAR(p.errorAfterC[i], after, 1e-9) << "point " << i;
            largest = std::max(largest, std::fabs(after));
        }
        // If all the errors were near zero, a prediction with the wrong sign would pass the
        // comparison above as well.
        EXPECT_GT(largest, 1e-3) << "the predicted errors show their sign";
    }
}

// These are minimums, not exact counts: an offset is also solved from two points in an earlier
// test. Check-only needs none because it has nothing to solve.
TEST(CalibrationSolver, PointsNeededPerProcedure) {
    EXPECT_EQ(cal::PointsNeeded(Procedure::CheckOnly), 0);
    EXPECT_EQ(cal::PointsNeeded(Procedure::Offset), 1);
    EXPECT_EQ(cal::PointsNeeded(Procedure::TwoPoint), 2);
    EXPECT_EQ(cal::PointsNeeded(Procedure::Multi), 3);
}

}  // namespace

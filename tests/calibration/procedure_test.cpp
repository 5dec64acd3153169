#include "calibration/procedure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>

#include "calibration/device_model.h"
#include "lag_series.h"
#include "transmitter/register_map.h"

namespace {

using cal::Calibration;
using cal::ChannelFault;
using cal::Decision;
using cal::Procedure;
using cal::Refusal;
using cal::SessionState;

// A unit on the bench: eight thermistors spread around 10 kOhm and 3950 K, a device that holds 10 kOhm
// and computes with its registers, a bath the channels follow at once, and the device's noise.
struct Unit {
    std::array<double, cal::kChannels> r25{}, b{};
    cal::Settings registers{};
    double bathC = 25.0;
    std::array<bool, cal::kChannels> marker{};  // the channel reads the error marker
    std::mt19937 rng{7};
    int n = 0;

    Unit() {
        const double spread[cal::kChannels] = {-0.01, 0.01, 0.0, 0.005, -0.005, 0.01, -0.01, 0.0};
        for (int ch = 0; ch < cal::kChannels; ++ch) {
            r25[ch] = 10000 * (1 + spread[ch]);
            b[ch] = 3950 * (1 - spread[(ch + 3) % cal::kChannels]);
            registers[ch] = {0, 3950};
        }
    }
    double TrueDeviceC(int ch, double bath) const {
        return cal::DeviceC(std::round(cal::ThermistorOhm(bath, r25[ch], b[ch])), 10000,
                            registers[ch].bKelvin, registers[ch].offsetCenti / 100.0);
    }
    cal::Sample Next() {
        std::uniform_real_distribution<double> noise(-0.01, 0.01);
        cal::Sample s;
        s.seconds = n;
        s.wallMs = 1'700'000'000'000 + 1000LL * n;
        ++n;
        for (int ch = 0; ch < cal::kChannels; ++ch) {
            s.channels[ch].resistanceOhm = std::round(cal::ThermistorOhm(bathC, r25[ch], b[ch]));
            s.channels[ch].temperatureC = std::round((TrueDeviceC(ch, bathC) + noise(rng)) * 100) / 100;
            if (marker[ch]) s.channels[ch].fault = ChannelFault::ErrorMarker;
        }
        return s;
    }
    // Writes the listed registers as the device would hold them.
    void Write(const std::vector<cal::RegisterWrite>& writes) {
        for (const auto& w : writes) {
            auto& r = registers[w.channel - 1];
            (w.quantity == ktr::Quantity::Offsets ? r.offsetCenti : r.bKelvin) = w.value;
        }
    }
};

cal::Setup SetupOf(Procedure procedure, int channels = cal::kChannels) {
    cal::Setup setup;
    setup.procedure = procedure;
    for (int ch = 0; ch < channels; ++ch) setup.channels[ch] = true;
    setup.toleranceC = 0.05;
    setup.uncertaintyC = 0.01;
    setup.referenceId = "PT100 ref 7";
    setup.technician = "Li";
    return setup;
}

Calibration Started(const Unit& unit, Procedure procedure, int channels = cal::kChannels) {
    auto c = Calibration::Start("s1", {"123456", 1, 9600, 0, 0}, SetupOf(procedure, channels), unit.registers,
                                1'700'000'000'000);
    EXPECT_TRUE(c.has_value());
    return *c;
}

// Feeds samples until the point is taken; false when it is not within the limit.
bool Measure(Calibration& c, Unit& unit, double bathC, int limit = 600) {
    unit.bathC = bathC;
    if (c.BeginPoint(bathC) != Refusal::None) return false;
    for (int i = 0; i < limit; ++i) {
        if (c.AddSample(unit.Next()) == cal::SampleResult::PointTaken) return true;
    }
    return false;
}

// With a 20 s lag after a step, a point is taken within twice the time the readings need to settle
// within 0.01 degC, and none of the readings it averages comes before that time.
TEST(CalibrationProcedure, LaggedPointIsTakenAfterSettlingAndWithinTwiceThat) {
    const caltest::LagSeries steps[] = {{25.0, 0.0}, {0.0, 50.0}, {50.0, 25.0}, {25.0, 25.5}, {20.0, 25.0}};
    for (const auto& step : steps) {
        for (unsigned seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(testing::Message() << step.fromC << " -> " << step.toC << " seed " << seed);
            Unit unit;
            auto c = Started(unit, Procedure::TwoPoint);
            ASSERT_EQ(c.BeginPoint(step.toC), Refusal::None);
            std::mt19937 rng(seed);
            const double settled = step.SettledAt();
            int n = 0;
            while (n < 4 * settled &&
                   c.AddSample(caltest::SampleAt(step, n, rng)) != cal::SampleResult::PointTaken) {
                ++n;
            }
            ASSERT_EQ(c.session().points.size(), 1u) << "never taken";
            const auto& point = c.session().points[0];
            ASSERT_EQ(point.samples.size(), static_cast<std::size_t>(c.session().setup.samples));
            EXPECT_GE(point.samples.front().seconds, settled);
            EXPECT_LE(point.samples.back().seconds, 2 * settled);
            EXPECT_EQ(point.takenMs, point.samples.back().wallMs);
            EXPECT_FALSE(point.overridden);
            for (const auto& ch : point.channels) {
                EXPECT_NEAR(ch.meanC, step.toC, 0.01);
                EXPECT_EQ(ch.count, c.session().setup.samples);
            }
        }
    }
}

// Two points at 0 and 50 degC, the write, the as-left point at 50 degC and the decisions.
TEST(CalibrationProcedure, TwoPointSessionWritesSolvedChannelsAndDecides) {
    Unit unit;
    unit.r25[6] = 10000 * 2.0;  // CH7 needs an offset beyond +-10.00
    auto c = Started(unit, Procedure::TwoPoint);
    EXPECT_EQ(c.session().state, SessionState::Started);
    ASSERT_TRUE(Measure(c, unit, 0.0));
    EXPECT_EQ(c.session().state, SessionState::Measuring);
    ASSERT_TRUE(Measure(c, unit, 50.0));
    ASSERT_EQ(c.Solve(), Refusal::None);
    EXPECT_EQ(c.session().state, SessionState::Solved);
    const auto& proposal = *c.session().proposal;
    EXPECT_EQ(proposal[6].fault, ChannelFault::OffsetOutOfRange);
    const auto counts = c.Count();
    EXPECT_EQ(counts.chosen, 8);
    EXPECT_EQ(counts.asFoundPoints, 2);
    EXPECT_EQ(counts.solved, 7);
    EXPECT_EQ(counts.failed, 1);

    std::vector<cal::RegisterWrite> writes;
    ASSERT_EQ(c.PlanWrites(&writes), Refusal::None);
    ASSERT_EQ(writes.size(), 14u);  // offset and B of each solved channel, CH7 left out
    for (const auto& w : writes) {
        EXPECT_NE(w.channel, 7);
        const auto& p = proposal[w.channel - 1].proposed;
        if (w.quantity == ktr::Quantity::Offsets) {
            EXPECT_EQ(w.address, ktr::reg::kOffset + w.channel - 1);
            EXPECT_EQ(w.value, p.offsetCenti);
        } else {
            EXPECT_EQ(w.quantity, ktr::Quantity::BValues);
            EXPECT_EQ(w.address, ktr::reg::kBValue + w.channel - 1);
            EXPECT_EQ(w.value, p.bKelvin);
        }
    }
    unit.Write(writes);
    ASSERT_EQ(c.Applied(unit.registers), Refusal::None);
    EXPECT_EQ(c.session().state, SessionState::Applied);
    EXPECT_EQ(*c.session().written, unit.registers);

    // As left at the current point, with the written registers.
    EXPECT_EQ(c.CurrentReferenceC(), 50.0);
    ASSERT_TRUE(Measure(c, unit, c.CurrentReferenceC()));
    const auto& asLeft = c.session().points.back();
    EXPECT_EQ(asLeft.phase, cal::Phase::AsLeft);
    EXPECT_EQ(asLeft.settings, unit.registers);
    ASSERT_EQ(c.Decide(1'700'000'100'000), Refusal::None);
    EXPECT_EQ(c.session().state, SessionState::Finished);
    EXPECT_EQ(c.session().finishedMs, 1'700'000'100'000);
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        SCOPED_TRACE(testing::Message() << "CH" << ch + 1);
        // +-1 % is tenths of a degree; CH8's thermistor is the device's own
        EXPECT_EQ(c.session().asFoundDecision[ch], ch == 7 ? Decision::Pass : Decision::Fail);
        EXPECT_EQ(c.session().asLeftDecision[ch], ch == 6 ? Decision::Fail : Decision::Pass);
        if (ch != 6) {
            for (double bath : {0.0, 25.0, 50.0}) {
                EXPECT_NEAR(unit.TrueDeviceC(ch, bath), bath, bath == 25.0 ? 0.03 : 0.02) << bath;
            }
        }
    }
    EXPECT_TRUE(c.session().notes.empty());
}

TEST(CalibrationProcedure, CheckOnlyMeasuresAndDecidesButWritesNothing) {
    Unit unit;
    unit.registers[2].offsetCenti = 5;  // CH3 reads 0.05 high: within the guard band
    auto setup = SetupOf(Procedure::CheckOnly, 0);
    setup.channels[0] = setup.channels[2] = setup.channels[7] = true;
    auto c = *Calibration::Start("s2", {}, setup, unit.registers, 0);
    ASSERT_TRUE(Measure(c, unit, 25.0));
    std::vector<cal::RegisterWrite> writes;
    EXPECT_EQ(c.Solve(), Refusal::CheckOnly);
    EXPECT_EQ(c.PlanWrites(&writes), Refusal::CheckOnly);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(c.Applied(unit.registers), Refusal::CheckOnly);
    EXPECT_FALSE(c.session().written.has_value());
    ASSERT_EQ(c.Decide(1), Refusal::None);
    const auto& s = c.session();
    EXPECT_EQ(s.asFoundDecision[0], Decision::Fail);  // R25 1 % low: 0.22 degC high at 25
    EXPECT_EQ(s.asFoundDecision[2], Decision::Indeterminate);
    EXPECT_EQ(s.asFoundDecision[7], Decision::Pass);
    EXPECT_EQ(s.asLeftDecision, s.asFoundDecision);         // left as found
    EXPECT_EQ(s.asFoundDecision[5], Decision::NotDecided);  // not chosen
    EXPECT_NEAR(c.WorstErrorC(cal::Phase::AsFound, 2), 0.05, 0.005);
    EXPECT_NEAR(c.WorstErrorC(cal::Phase::AsFound, 0), 0.22, 0.01);
}

// Every step out of order is refused with its reason and leaves the session as it was.
TEST(CalibrationProcedure, OutOfOrderStepsAreRefused) {
    using Step = std::function<Refusal(Calibration&, Unit&)>;
    auto measure = [](double bath) {
        return [bath](Calibration& c, Unit& u) {
            return Measure(c, u, bath) ? Refusal::None : Refusal::Finished;
        };
    };
    std::vector<cal::RegisterWrite> w;
    const Step solve = [](Calibration& c, Unit&) { return c.Solve(); };
    const Step plan = [&w](Calibration& c, Unit&) { return c.PlanWrites(&w); };
    const Step apply = [&w](Calibration& c, Unit& u) {
        c.PlanWrites(&w);
        u.Write(w);
        return c.Applied(u.registers);
    };
    const Step decide = [](Calibration& c, Unit&) { return c.Decide(5); };
    const Step begin = [](Calibration& c, Unit&) { return c.BeginPoint(25.0); };
    const Step override_ = [](Calibration& c, Unit&) { return c.Override(); };
    const Step cancel = [](Calibration& c, Unit&) { return c.CancelPoint(); };
    const Step interrupt = [](Calibration& c, Unit&) { return c.Interrupt(cal::Interruption::ByTechnician); };
    const Step resume = [](Calibration& c, Unit&) { return c.Resume(); };
    const Step restore = [&w](Calibration& c, Unit&) { return c.PlanRestore(&w); };
    const Step averaging = [](Calibration& c, Unit& u) {
        c.BeginPoint(25.0);
        c.Override();
        c.AddSample(u.Next());
        return Refusal::None;
    };
    struct Case {
        const char* what;
        Procedure procedure;
        std::vector<Step> before;
        Step step;
        Refusal expected;
    };
    const Case cases[] = {
        {"write before solve", Procedure::TwoPoint, {measure(0), measure(50)}, plan, Refusal::NotSolved},
        {"apply before solve", Procedure::TwoPoint, {measure(0), measure(50)}, apply, Refusal::NotSolved},
        {"solve before any point", Procedure::Offset, {}, solve, Refusal::NoAsFoundPoint},
        {"decide before any point", Procedure::Offset, {}, decide, Refusal::NoAsFoundPoint},
        {"solve a check", Procedure::CheckOnly, {measure(25)}, solve, Refusal::CheckOnly},
        {"write a check", Procedure::CheckOnly, {measure(25)}, apply, Refusal::CheckOnly},
        {"decide after the write before as-left",
         Procedure::Offset,
         {measure(25), solve, apply},
         decide,
         Refusal::NoAsLeftPoint},
        {"solve again after the write",
         Procedure::Offset,
         {measure(25), solve, apply},
         solve,
         Refusal::AlreadyApplied},
        {"write twice", Procedure::Offset, {measure(25), solve, apply}, plan, Refusal::AlreadyApplied},
        {"a point during a point", Procedure::Offset, {begin}, begin, Refusal::PointInProgress},
        {"solve during a point", Procedure::Offset, {measure(25), begin}, solve, Refusal::PointInProgress},
        {"decide during a point", Procedure::Offset, {measure(25), begin}, decide, Refusal::PointInProgress},
        {"restore during a point", Procedure::Offset, {begin}, restore, Refusal::PointInProgress},
        {"override with no point", Procedure::Offset, {}, override_, Refusal::NoPointInProgress},
        {"cancel with no point", Procedure::Offset, {}, cancel, Refusal::NoPointInProgress},
        {"override while averaging", Procedure::Offset, {averaging}, override_, Refusal::NotSettling},
        {"a point after the decision", Procedure::Offset, {measure(25), decide}, begin, Refusal::Finished},
        {"interrupt after the decision",
         Procedure::Offset,
         {measure(25), decide},
         interrupt,
         Refusal::Finished},
        {"a point while interrupted", Procedure::Offset, {interrupt}, begin, Refusal::Interrupted},
        {"solve while interrupted", Procedure::Offset, {measure(25), interrupt}, solve, Refusal::Interrupted},
        {"interrupt twice", Procedure::Offset, {interrupt}, interrupt, Refusal::Interrupted},
        {"resume what runs", Procedure::Offset, {}, resume, Refusal::NotInterrupted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Unit unit;
        auto cal = Started(unit, c.procedure);
        for (const auto& step : c.before) ASSERT_EQ(step(cal, unit), Refusal::None);
        const cal::Session before = cal.session();
        const cal::PointView pointBefore = cal.CurrentPoint();
        EXPECT_EQ(c.step(cal, unit), c.expected) << cal::RefusalKey(c.expected);
        const cal::Session& after = cal.session();
        EXPECT_EQ(after.state, before.state);
        EXPECT_EQ(after.points.size(), before.points.size());
        EXPECT_EQ(after.proposal.has_value(), before.proposal.has_value());
        EXPECT_EQ(after.written.has_value(), before.written.has_value());
        EXPECT_EQ(after.notes, before.notes);
        EXPECT_EQ(cal.CurrentPoint().phase, pointBefore.phase);
    }
}

TEST(CalibrationProcedure, BadSetupOrReferenceIsRefused) {
    struct Case {
        const char* what;
        std::function<void(cal::Setup&)> change;
        Refusal expected;
    };
    const Case cases[] = {
        {"no channel", [](cal::Setup& s) { s.channels = {}; }, Refusal::NoChannelChosen},
        {"no readings", [](cal::Setup& s) { s.samples = 0; }, Refusal::BadSamples},
        {"no window", [](cal::Setup& s) { s.windowSeconds = 0; }, Refusal::BadWindow},
        {"window no number", [](cal::Setup& s) { s.windowSeconds = NAN; }, Refusal::BadWindow},
        {"tolerance zero", [](cal::Setup& s) { s.toleranceC = 0; }, Refusal::BadTolerance},
        {"tolerance no number", [](cal::Setup& s) { s.toleranceC = NAN; }, Refusal::BadTolerance},
        {"uncertainty negative", [](cal::Setup& s) { s.uncertaintyC = -0.01; }, Refusal::BadUncertainty},
        {"uncertainty infinite", [](cal::Setup& s) { s.uncertaintyC = INFINITY; }, Refusal::BadUncertainty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto setup = SetupOf(Procedure::Offset);
        c.change(setup);
        Refusal why = Refusal::None;
        EXPECT_FALSE(Calibration::Start("x", {}, setup, {}, 0, &why).has_value());
        EXPECT_EQ(why, c.expected);
        auto running = *Calibration::Start("x", {}, SetupOf(Procedure::Offset), {}, 0);
        if (c.expected == Refusal::BadSamples || c.expected == Refusal::BadWindow) {
            EXPECT_EQ(running.SetSampling(setup.samples, setup.windowSeconds), c.expected);
            EXPECT_EQ(running.session().setup.samples, cal::Setup{}.samples);
        }
    }
    Unit unit;
    auto c = Started(unit, Procedure::Offset);
    for (double bad : {double(NAN), double(INFINITY), -273.15, -300.0})
        EXPECT_EQ(c.BeginPoint(bad), Refusal::BadReference);
    EXPECT_EQ(c.CurrentPoint().phase, cal::PointPhase::Idle);
    EXPECT_EQ(c.SetSampling(3, 5.0), Refusal::None);
    ASSERT_TRUE(Measure(c, unit, 25.0));
    EXPECT_EQ(c.session().points[0].samples.size(), 3u);
}

// The technician's word takes the point before every channel is stable: recorded in the point and a
// note; a channel that read the error marker is failed by the solve with that reason.
TEST(CalibrationProcedure, OverrideIsRecordedAndAnErrorMarkerFailsItsChannel) {
    Unit unit;
    unit.marker[3] = true;
    auto c = Started(unit, Procedure::Offset);
    unit.bathC = 25.0;
    ASSERT_EQ(c.BeginPoint(25.0), Refusal::None);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(c.AddSample(unit.Next()), cal::SampleResult::Settling);
    auto view = c.CurrentPoint();
    EXPECT_EQ(view.phase, cal::PointPhase::Settling);
    EXPECT_EQ(view.number, 1);
    EXPECT_EQ(view.sinceSeconds, 59);
    EXPECT_TRUE(view.channels[0].stable);
    EXPECT_FALSE(view.channels[3].stable);
    EXPECT_EQ(view.channels[3].fault, ChannelFault::ErrorMarker);
    ASSERT_EQ(c.Override(), Refusal::None);
    view = c.CurrentPoint();
    EXPECT_EQ(view.phase, cal::PointPhase::Averaging);
    EXPECT_TRUE(view.overridden);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(c.AddSample(unit.Next()), cal::SampleResult::Averaging);
    EXPECT_EQ(c.CurrentPoint().averaged, 9);
    EXPECT_EQ(c.CurrentPoint().needed, 10);
    EXPECT_EQ(c.AddSample(unit.Next()), cal::SampleResult::PointTaken);
    EXPECT_EQ(c.AddSample(unit.Next()), cal::SampleResult::Ignored);
    const auto& point = c.session().points[0];
    EXPECT_TRUE(point.overridden);
    EXPECT_EQ(point.channels[3].fault, ChannelFault::ErrorMarker);
    ASSERT_EQ(c.session().notes.size(), 1u);
    EXPECT_NE(c.session().notes[0].find("CH4"), std::string::npos);
    EXPECT_EQ(c.session().notes[0].find("CH1,"), std::string::npos);
    ASSERT_EQ(c.Solve(), Refusal::None);
    EXPECT_EQ((*c.session().proposal)[3].fault, ChannelFault::ErrorMarker);
    EXPECT_EQ((*c.session().proposal)[0].fault, ChannelFault::None);
    std::vector<cal::RegisterWrite> writes;
    ASSERT_EQ(c.PlanWrites(&writes), Refusal::None);
    for (const auto& w : writes) EXPECT_NE(w.channel, 4);
}

TEST(CalibrationProcedure, NothingToWriteWhenNoChannelIsSolved) {
    Unit unit;
    auto c = Started(unit, Procedure::TwoPoint, 2);
    ASSERT_TRUE(Measure(c, unit, 25.0));  // one point where two are needed
    ASSERT_EQ(c.Solve(), Refusal::None);
    EXPECT_EQ((*c.session().proposal)[0].fault, ChannelFault::TooFewPoints);
    std::vector<cal::RegisterWrite> writes;
    EXPECT_EQ(c.PlanWrites(&writes), Refusal::NothingToWrite);
    // Another point drops the proposal; the solve then has what it needs.
    ASSERT_TRUE(Measure(c, unit, 50.0));
    EXPECT_FALSE(c.session().proposal.has_value());
    ASSERT_EQ(c.Solve(), Refusal::None);
    EXPECT_EQ(c.PlanWrites(&writes), Refusal::None);
    EXPECT_EQ(writes.size(), 4u);
}

// Either register that does not read back as written fails its channel: the offset, and the B value
// as much (a B the unit did not keep would shift every reading away from the points).
TEST(CalibrationProcedure, AWriteThatDoesNotReadBackFailsItsChannel) {
    const struct {
        const char* what;
        Procedure procedure;
        cal::ChannelSettings change;  // added to CH2's read-back
    } rows[] = {
        {"an offset not kept", Procedure::Offset, {1, 0}},
        {"a B value not kept", Procedure::Offset, {0, 1}},
        {"a solved B value not kept", Procedure::TwoPoint, {0, -7}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Unit unit;
        auto c = Started(unit, r.procedure, 3);
        ASSERT_TRUE(Measure(c, unit, 25.0));
        if (r.procedure == Procedure::TwoPoint) {
            ASSERT_TRUE(Measure(c, unit, 50.0));
        }
        ASSERT_EQ(c.Solve(), Refusal::None);
        std::vector<cal::RegisterWrite> writes;
        ASSERT_EQ(c.PlanWrites(&writes), Refusal::None);
        unit.Write(writes);
        auto readBack = unit.registers;
        readBack[1].offsetCenti += r.change.offsetCenti;
        readBack[1].bKelvin += r.change.bKelvin;
        ASSERT_EQ(c.Applied(readBack), Refusal::None);
        EXPECT_EQ((*c.session().proposal)[1].fault, ChannelFault::NotWritten);
        EXPECT_EQ((*c.session().proposal)[0].fault, ChannelFault::None);
        EXPECT_EQ(c.Count().failed, 1);
    }
}

TEST(CalibrationProcedure, InterruptedSessionResumesWhereItStood) {
    Unit unit;
    auto c = Started(unit, Procedure::Offset);
    ASSERT_TRUE(Measure(c, unit, 25.0));
    ASSERT_EQ(c.Solve(), Refusal::None);
    ASSERT_EQ(c.BeginPoint(30.0), Refusal::None);  // a further as-found point drops the proposal
    c.AddSample(unit.Next());
    ASSERT_EQ(c.Interrupt(cal::Interruption::UnitStoppedAnswering), Refusal::None);
    EXPECT_EQ(c.session().state, SessionState::Interrupted);
    EXPECT_EQ(c.CurrentPoint().phase, cal::PointPhase::Idle);
    EXPECT_EQ(c.AddSample(unit.Next()), cal::SampleResult::Ignored);
    ASSERT_EQ(c.session().notes.size(), 1u);
    EXPECT_NE(c.session().notes[0].find("point 2 (30.00 degC) dropped"), std::string::npos);

    // A stored session carries on from what it holds.
    Calibration again(c.session());
    ASSERT_EQ(again.Resume(), Refusal::None);
    EXPECT_EQ(again.session().state, SessionState::Measuring);
    ASSERT_EQ(again.Solve(), Refusal::None);
    std::vector<cal::RegisterWrite> writes;
    ASSERT_EQ(again.PlanWrites(&writes), Refusal::None);
    unit.Write(writes);
    ASSERT_EQ(again.Applied(unit.registers), Refusal::None);
    ASSERT_EQ(again.Interrupt(cal::Interruption::Closed), Refusal::None);
    Calibration third(again.session());
    ASSERT_EQ(third.Resume(), Refusal::None);
    EXPECT_EQ(third.session().state, SessionState::Applied);
    ASSERT_TRUE(Measure(third, unit, 25.0));
    EXPECT_EQ(third.session().points.back().phase, cal::Phase::AsLeft);
    EXPECT_EQ(third.Decide(9), Refusal::None);
}

TEST(CalibrationProcedure, RestoreWritesEveryAsFoundRegisterBack) {
    Unit unit;
    unit.registers[4] = {-120, 3435};
    const auto asFound = unit.registers;
    auto c = Started(unit, Procedure::Offset);
    ASSERT_TRUE(Measure(c, unit, 25.0));
    ASSERT_EQ(c.Solve(), Refusal::None);
    std::vector<cal::RegisterWrite> writes;
    ASSERT_EQ(c.PlanWrites(&writes), Refusal::None);
    unit.Write(writes);
    ASSERT_EQ(c.Applied(unit.registers), Refusal::None);
    ASSERT_NE(unit.registers, asFound);
    ASSERT_EQ(c.Interrupt(cal::Interruption::ByTechnician), Refusal::None);  // restore works at any time

    ASSERT_EQ(c.PlanRestore(&writes), Refusal::None);
    ASSERT_EQ(writes.size(), 16u);
    auto partly = unit;
    partly.Write({writes.begin() + 2, writes.end()});  // CH1 not written
    EXPECT_EQ(c.Restored(partly.registers), Refusal::NotRestored);
    EXPECT_EQ(c.session().state, SessionState::Interrupted);
    EXPECT_NE(c.session().notes.back().find("CH1 "), std::string::npos);
    auto allButAB = unit;
    allButAB.Write(writes);
    allButAB.registers[4].bKelvin += 1;  // CH5's B value not put back
    EXPECT_EQ(c.Restored(allButAB.registers), Refusal::NotRestored);
    EXPECT_NE(c.session().notes.back().find("CH5 "), std::string::npos);
    unit.Write(writes);
    EXPECT_EQ(unit.registers, asFound);
    EXPECT_EQ(c.Restored(unit.registers), Refusal::None);
    EXPECT_EQ(c.session().state, SessionState::Restored);
    EXPECT_EQ(c.BeginPoint(25.0), Refusal::Finished);
}

TEST(CalibrationProcedure, AMisfitChannelIsNotedWhenSolved) {
    Unit unit;
    auto c = Started(unit, Procedure::TwoPoint, 1);
    ASSERT_TRUE(Measure(c, unit, 0.0));
    unit.registers[0].offsetCenti = 40;  // the device computes otherwise when hot
    ASSERT_TRUE(Measure(c, unit, 50.0));
    unit.registers[0].offsetCenti = 0;
    ASSERT_EQ(c.Solve(), Refusal::None);
    EXPECT_FALSE((*c.session().proposal)[0].modelFits);
    ASSERT_EQ(c.session().notes.size(), 1u);
    EXPECT_EQ(c.session().notes[0].rfind("model: CH1 ", 0), 0u);
    ASSERT_EQ(c.Solve(), Refusal::None);  // solving again says it once
    EXPECT_EQ(c.session().notes.size(), 1u);
}

TEST(CalibrationProcedure, RefusalKeysAreDistinct) {
    std::set<std::string> keys;
    for (int r = 0; r <= static_cast<int>(Refusal::NotInterrupted); ++r) {
        keys.insert(cal::RefusalKey(static_cast<Refusal>(r)));
    }
    EXPECT_EQ(keys.size(), static_cast<std::size_t>(Refusal::NotInterrupted) + 1);
}

}  // namespace

/*
 * Drives calibration sessions against a simulated eight-channel unit and checks what the steps
 * yield, what they refuse and what they leave in the session. `Unit` turns a bath temperature into
 * noisy samples through its own registers, `Started` opens a session on those registers, and
 * `Measure` feeds samples until a point is taken. The usual path is then Solve, PlanWrites,
 * `Unit::Write`, Applied with the registers read back, an as-left point and Decide. Session and
 * unit are joined only by what the test passes between them, so later samples reflect a write only
 * after `Unit::Write`. Other tests edit a stored session or build points by hand.
 */
#include "calibration/procedure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>

#include "calibration/device_model.h"
#include "calibration/solver.h"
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
    // The thermistors as they really are. The device computes with 10 kOhm and its registers
    // instead, and the gap between the two is the error a session has to find.
    std::array<double, cal::kChannels> r25{}, b{};
    cal::Settings registers{};
    double bathC = 25.0;
    // Only the fault is set for such a channel; its sample still carries a temperature and a
    // resistance.
    std::array<bool, cal::kChannels> marker{};  // the channel reads the error marker
    // A fixed seed, so each run of a test sees the same noise.
    std::mt19937 rng{7};
    // Runs on across points and is not reset, so the samples of one unit keep rising in time
    // through a whole session.
    int n = 0;

    Unit() {
        // `r25` takes a channel's own entry and `b` the entry three channels on, with the sign
        // turned. CH1 gets 9900 ohm and 3950 * (1 - 0.005) = 3930.25 K. CH8 gets 0 from both
        // places and matches the device exactly; CH3 gets 10000 ohm but 3910.5 K, so it is true at
        // 25 degC and off elsewhere. Tests below rely on both, so a change to this table changes
        // their expected decisions.
        const double spread[cal::kChannels] = {-0.01, 0.01, 0.0, 0.005, -0.005, 0.01, -0.01, 0.0};
        for (int ch = 0; ch < cal::kChannels; ++ch) {
            r25[ch] = 10000 * (1 + spread[ch]);
            b[ch] = 3950 * (1 - spread[(ch + 3) % cal::kChannels]);
            registers[ch] = {0, 3950};
        }
    }
    // What the device would show without noise and without rounding to 0.01 degC: the resistance
    // in whole ohms, converted with 10 kOhm and the channel's registers. `Next` builds its samples
    // on it, and the two-point test uses it to judge a correction at a temperature where no point
    // was taken.
    double TrueDeviceC(int ch, double bath) const {
        return cal::DeviceC(std::round(cal::ThermistorOhm(bath, r25[ch], b[ch])), 10000,
                            registers[ch].bKelvin, registers[ch].offsetCenti / 100.0);
    }
    // One sample a second. The noise is added before the rounding to 0.01 degC, as in a reading
    // that is resolved last, and the resistance is given without noise.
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
        // Channels count from 1 in a write and from 0 in the arrays. The registers change at once,
        // so the next sample already reflects them.
        for (const auto& w : writes) {
            auto& r = registers[w.channel - 1];
            (w.quantity == ktr::Quantity::Offsets ? r.offsetCenti : r.bKelvin) = w.value;
        }
    }
};

// `channels` is a count from CH1 upward; 0 chooses none and leaves the choice to the caller. The
// reference and the technician are filled in because a setup without either is refused, which
// would hide the refusal a test is after.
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

// The registers the unit holds at this moment become the session's as-found values. A change made
// to `unit.registers` later is unknown to the session until it is passed to Applied or Restored.
Calibration Started(const Unit& unit, Procedure procedure, int channels = cal::kChannels) {
    auto c = Calibration::Start("s1", {"123456", 1, 9600, 0, 0}, SetupOf(procedure, channels), unit.registers,
                                1'700'000'000'000);
    EXPECT_TRUE(c.has_value());
    return *c;
}

// Feeds samples until the point is taken; false when it is not within the limit.
bool Measure(Calibration& c, Unit& unit, double bathC, int limit = 600) {
    // The bath moves before the point is begun and the channels follow at once, so no sample of
    // the point comes from the old temperature. A reference that is refused also returns false,
    // with the bath already moved. The limit of 600 samples is ten minutes of the unit's time.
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
            // Lends only its registers to the session; the samples here come from `SampleAt`,
            // which knows nothing of thermistors.
            Unit unit;
            auto c = Started(unit, Procedure::TwoPoint);
            ASSERT_EQ(c.BeginPoint(step.toC), Refusal::None);
            std::mt19937 rng(seed);
            // For 25 to 0 degC this is 20 * ln(25 / 0.01) = 156.5 s. The averaged readings must
            // then lie between 156.5 s and 313 s, and the loop gives up at 626 s, so a gate that
            // never opens ends in a failure and not in an endless loop.
            const double settled = step.SettledAt();
            int n = 0;
            while (n < 4 * settled &&
                   c.AddSample(caltest::SampleAt(step, n, rng)) != cal::SampleResult::PointTaken) {
                ++n;
            }
            ASSERT_EQ(c.session().points.size(), 1u) << "never taken";
            const auto& point = c.session().points[0];
            // The point keeps just the readings it averages, so its first and last sample bound
            // them in the checks that follow.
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
    // A channel without a usable result does not stop the solve: the step succeeds, and the fault
    // stays with the channel. That is why the counts split the 8 chosen into 7 solved and 1
    // failed.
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
            // The registers of one quantity lie side by side in channel order, so the address is
            // the base plus the channel less one: CH1 sits on the base itself.
            EXPECT_EQ(w.address, ktr::reg::kOffset + w.channel - 1);
            EXPECT_EQ(w.value, p.offsetCenti);
        } else {
            EXPECT_EQ(w.quantity, ktr::Quantity::BValues);
            EXPECT_EQ(w.address, ktr::reg::kBValue + w.channel - 1);
            EXPECT_EQ(w.value, p.bKelvin);
        }
    }
    unit.Write(writes);
    // Applied takes what the unit holds after the write, not the list of writes, and keeps it as
    // `written`. The as-left point carries the same registers, which ties its readings to the
    // values they were made with.
    ASSERT_EQ(c.Applied(unit.registers), Refusal::None);
    EXPECT_EQ(c.session().state, SessionState::Applied);
    EXPECT_EQ(*c.session().written, unit.registers);

    // As left at the current point, with the written registers.
    EXPECT_EQ(c.CurrentReferenceC(), 50.0);
    // The bath is still at the last as-found temperature, so the as-left point is taken there
    // without a new step. Once the write is applied, a new point counts as as-left by itself.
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
        // CH7 was left out of the writes and still has its as-found registers, so its as-left
        // reading is as far off as before.
        EXPECT_EQ(c.session().asLeftDecision[ch], ch == 6 ? Decision::Fail : Decision::Pass);
        if (ch != 6) {
            // The correction is solved from readings at 0 and 50 degC. 25 degC lies between them,
            // where no point holds it, and gets 0.03 instead of 0.02. This looks at the noiseless
            // device, so the noise cannot excuse a poor fit.
            for (double bath : {0.0, 25.0, 50.0}) {
                EXPECT_NEAR(unit.TrueDeviceC(ch, bath), bath, bath == 25.0 ? 0.03 : 0.02) << bath;
            }
        }
    }
    // A channel that fails the solve adds no note; its fault in the proposal says it.
    EXPECT_TRUE(c.session().notes.empty());
}

// A point judged elsewhere (a rack run) is taken at once at its reference, averaging the last of the
// samples the setup takes; short of them it is refused and nothing changes.
TEST(CalibrationProcedure, AJudgedPointIsTakenInOneStep) {
    Unit unit;
    Calibration c = Started(unit, Procedure::Offset);
    unit.bathC = 30.0;
    std::vector<cal::Sample> samples;
    // Twelve samples where the setup takes ten. Nine are one short and are refused; of the twelve,
    // the last ten are averaged, so the point begins with `samples[2]`.
    for (int i = 0; i < 12; ++i) samples.push_back(unit.Next());
    EXPECT_EQ(c.TakeJudgedPoint(30.02, std::vector<cal::Sample>(samples.begin(), samples.begin() + 9)),
              Refusal::BadSamples);
    EXPECT_EQ(c.Count().asFoundPoints, 0);
    ASSERT_EQ(c.TakeJudgedPoint(30.02, samples), Refusal::None);
    ASSERT_EQ(c.session().points.size(), 1u);
    const cal::Point& p = c.session().points[0];
    // The reference is the one passed in, 30.02, and not the 30.0 of the bath behind the samples.
    EXPECT_DOUBLE_EQ(p.referenceC, 30.02);
    ASSERT_EQ(p.samples.size(), 10u);
    EXPECT_EQ(p.samples.front().seconds, samples[2].seconds);
    EXPECT_EQ(c.CurrentPoint().phase, cal::PointPhase::Idle);
    // A NaN reference is refused although the samples alone would do.
    EXPECT_EQ(c.TakeJudgedPoint(std::nan(""), samples), Refusal::BadReference);
}

TEST(CalibrationProcedure, CheckOnlyMeasuresAndDecidesButWritesNothing) {
    Unit unit;
    unit.registers[2].offsetCenti = 5;  // CH3 reads 0.05 high: within the guard band
    // Zero channels from `SetupOf`, then CH1, CH3 and CH8 by hand, so that the others can be seen
    // to stay undecided.
    auto setup = SetupOf(Procedure::CheckOnly, 0);
    setup.channels[0] = setup.channels[2] = setup.channels[7] = true;
    auto c = *Calibration::Start("s2", {}, setup, unit.registers, 0);
    ASSERT_TRUE(Measure(c, unit, 25.0));
    std::vector<cal::RegisterWrite> writes;
    // The procedure is what refuses: a point has been taken, so a lack of readings is not the
    // reason.
    EXPECT_EQ(c.Solve(), Refusal::CheckOnly);
    EXPECT_EQ(c.PlanWrites(&writes), Refusal::CheckOnly);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(c.Applied(unit.registers), Refusal::CheckOnly);
    EXPECT_FALSE(c.session().written.has_value());
    ASSERT_EQ(c.Decide(1), Refusal::None);
    const auto& s = c.session();
    EXPECT_EQ(s.asFoundDecision[0], Decision::Fail);  // R25 1 % low: 0.22 degC high at 25
    // An error of about 0.05 sits on the tolerance itself, in the middle of the guard band, so
    // noise of a hundredth cannot move it to a pass or a fail.
    EXPECT_EQ(s.asFoundDecision[2], Decision::Indeterminate);
    EXPECT_EQ(s.asFoundDecision[7], Decision::Pass);
    EXPECT_EQ(s.asLeftDecision, s.asFoundDecision);         // left as found
    EXPECT_EQ(s.asFoundDecision[5], Decision::NotDecided);  // not chosen
    // Channels are indices from 0 here: 2 is CH3 and 0 is CH1.
    EXPECT_NEAR(c.WorstErrorC(cal::Phase::AsFound, 2), 0.05, 0.005);
    EXPECT_NEAR(c.WorstErrorC(cal::Phase::AsFound, 0), 0.22, 0.01);
}

// Every step out of order is refused with its reason and leaves the session as it was.
TEST(CalibrationProcedure, OutOfOrderStepsAreRefused) {
    using Step = std::function<Refusal(Calibration&, Unit&)>;
    // Builds a step that measures a point at `bath`. A point that is not taken is reported as
    // `Refusal::Finished`, which only has to differ from None: the loop below demands None from
    // each step of `before`.
    auto measure = [](double bath) {
        return [bath](Calibration& c, Unit& u) {
            return Measure(c, u, bath) ? Refusal::None : Refusal::Finished;
        };
    };
    // Shared by the steps through their captures, so the plan made by one step is at hand for the
    // write.
    std::vector<cal::RegisterWrite> w;
    const Step solve = [](Calibration& c, Unit&) { return c.Solve(); };
    const Step plan = [&w](Calibration& c, Unit&) { return c.PlanWrites(&w); };
    // The result of PlanWrites is not looked at. In the rows where no plan is given, the refusal
    // under test is the one from Applied, which is the step's result.
    const Step apply = [&w](Calibration& c, Unit& u) {
        c.PlanWrites(&w);
        u.Write(w);
        return c.Applied(u.registers);
    };
    const Step decide = [](Calibration& c, Unit&) { return c.Decide(5); };
    const Step begin = [](Calibration& c, Unit&) { return c.BeginPoint(25.0); };
    // 30 degC, since a second point at 25 would be refused for being too close to the one
    // `measure(25)` took, and would never be in progress.
    const Step beginAnother = [](Calibration& c, Unit&) { return c.BeginPoint(30.0); };
    const Step override_ = [](Calibration& c, Unit&) { return c.Override(); };
    const Step cancel = [](Calibration& c, Unit&) { return c.CancelPoint(); };
    const Step interrupt = [](Calibration& c, Unit&) { return c.Interrupt(cal::Interruption::ByTechnician); };
    const Step resume = [](Calibration& c, Unit&) { return c.Resume(); };
    const Step restore = [&w](Calibration& c, Unit&) { return c.PlanRestore(&w); };
    // Leaves a point in its averaging phase: the override ends the settling at once, and one
    // reading of the ten is not enough to take the point.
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
    // Where several reasons could apply, a row also fixes which one is given. After the decision,
    // `begin` asks for 25 degC, where a point already stands, and the answer is Finished and not
    // the spacing. A check that has its point is refused a solve as CheckOnly.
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
        {"solve during a point",
         Procedure::Offset,
         {measure(25), beginAnother},
         solve,
         Refusal::PointInProgress},
        {"decide during a point",
         Procedure::Offset,
         {measure(25), beginAnother},
         decide,
         Refusal::PointInProgress},
        {"restore during a point", Procedure::Offset, {begin}, restore, Refusal::PointInProgress},
        {"override with no point", Procedure::Offset, {}, override_, Refusal::NoPointInProgress},
        {"cancel with no point", Procedure::Offset, {}, cancel, Refusal::NoPointInProgress},
        {"override while averaging", Procedure::Offset, {averaging}, override_, Refusal::NotSettling},
        {"a point after the decision", Procedure::CheckOnly, {measure(25), decide}, begin, Refusal::Finished},
        {"interrupt after the decision",
         Procedure::CheckOnly,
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
        // A copy, because `session()` refers to the live session; a reference would change along
        // with it and the comparisons below would hold whatever the step did.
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
        // Spoils one field of a setup that is otherwise good, so the refusal can only come from
        // that field.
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
        {"interval zero", [](cal::Setup& s) { s.intervalDays = 0; }, Refusal::BadInterval},
        {"interval negative", [](cal::Setup& s) { s.intervalDays = -30; }, Refusal::BadInterval},
        {"interval beyond ten years", [](cal::Setup& s) { s.intervalDays = cal::kMaxIntervalDays + 1; },
         Refusal::BadInterval},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto setup = SetupOf(Procedure::Offset);
        c.change(setup);
        Refusal why = Refusal::None;
        EXPECT_FALSE(Calibration::Start("x", {}, setup, {}, 0, &why).has_value());
        EXPECT_EQ(why, c.expected);
        // A sound session already running: the readings and the window are held to the same rules
        // by SetSampling as at the start, and a refused change leaves the old values. The other
        // rows have no counterpart there.
        auto running = *Calibration::Start("x", {}, SetupOf(Procedure::Offset), {}, 0);
        if (c.expected == Refusal::BadSamples || c.expected == Refusal::BadWindow) {
            EXPECT_EQ(running.SetSampling(setup.samples, setup.windowSeconds), c.expected);
            EXPECT_EQ(running.session().setup.samples, cal::Setup{}.samples);
        }
    }
    Unit unit;
    auto c = Started(unit, Procedure::Offset);
    // -273.15 is refused along with what lies below it: a reference must be above absolute zero.
    for (double bad : {double(NAN), double(INFINITY), -273.15, -300.0})
        EXPECT_EQ(c.BeginPoint(bad), Refusal::BadReference);
    EXPECT_EQ(c.CurrentPoint().phase, cal::PointPhase::Idle);
    // Sampling may be changed in a running session before a point is begun; that point then
    // averages 3 readings.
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
    // CH4 reads the error marker and never becomes stable. It holds the point in settling for all
    // 60 samples, although CH1 is stable by then.
    for (int i = 0; i < 60; ++i) EXPECT_EQ(c.AddSample(unit.Next()), cal::SampleResult::Settling);
    auto view = c.CurrentPoint();
    EXPECT_EQ(view.phase, cal::PointPhase::Settling);
    EXPECT_EQ(view.number, 1);
    // From the first sample, at second 0, to the sixtieth, at second 59.
    EXPECT_EQ(view.sinceSeconds, 59);
    EXPECT_TRUE(view.channels[0].stable);
    EXPECT_FALSE(view.channels[3].stable);
    EXPECT_EQ(view.channels[3].fault, ChannelFault::ErrorMarker);
    ASSERT_EQ(c.Override(), Refusal::None);
    view = c.CurrentPoint();
    EXPECT_EQ(view.phase, cal::PointPhase::Averaging);
    EXPECT_TRUE(view.overridden);
    // With ten readings to average, nine report Averaging, the tenth takes the point and an
    // eleventh is ignored, as no point is running any more.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(c.AddSample(unit.Next()), cal::SampleResult::Averaging);
    EXPECT_EQ(c.CurrentPoint().averaged, 9);
    EXPECT_EQ(c.CurrentPoint().needed, 10);
    EXPECT_EQ(c.AddSample(unit.Next()), cal::SampleResult::PointTaken);
    EXPECT_EQ(c.AddSample(unit.Next()), cal::SampleResult::Ignored);
    const auto& point = c.session().points[0];
    EXPECT_TRUE(point.overridden);
    EXPECT_EQ(point.channels[3].fault, ChannelFault::ErrorMarker);
    ASSERT_EQ(c.session().notes.size(), 1u);
    // The note names the channels that were not stable. The comma in "CH1," looks for CH1 as an
    // entry of a list.
    EXPECT_NE(c.session().notes[0].find("CH4"), std::string::npos);
    EXPECT_EQ(c.session().notes[0].find("CH1,"), std::string::npos);
    ASSERT_EQ(c.Solve(), Refusal::None);
    // The fault recorded in the point carries over into the proposal, and from there it keeps CH4
    // out of the writes.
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
    // Solve itself succeeded, so it is the plan that has to say that no channel has a value to
    // write.
    EXPECT_EQ(c.PlanWrites(&writes), Refusal::NothingToWrite);
    // Another point drops the proposal; the solve then has what it needs.
    ASSERT_TRUE(Measure(c, unit, 50.0));
    EXPECT_FALSE(c.session().proposal.has_value());
    ASSERT_EQ(c.Solve(), Refusal::None);
    EXPECT_EQ(c.PlanWrites(&writes), Refusal::None);
    // Two channels, each with an offset and a B value.
    EXPECT_EQ(writes.size(), 4u);
}

// Either register that does not read back as written fails its channel: the offset, and the B value
// as much (a B the unit did not keep would shift every reading away from the points).
TEST(CalibrationProcedure, AWriteThatDoesNotReadBackFailsItsChannel) {
    const struct {
        const char* what;
        Procedure procedure;
        // In the order offset, then B. The B row under the offset procedure counts as well, since
        // an offset session writes both registers.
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
        // A copy is altered, so the unit holds what was written and only the values reported to
        // the session differ.
        auto readBack = unit.registers;
        readBack[1].offsetCenti += r.change.offsetCenti;
        readBack[1].bKelvin += r.change.bKelvin;
        // Applied accepts the read-back as a whole and marks just the channel that differs. The
        // session moves on with the other two, and CH2 counts as failed.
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
    // An interruption drops the running point with its samples, and samples that arrive meanwhile
    // are ignored. What was already taken stays, and the note tells which point was lost.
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
    // 25 degC again, where the as-found point was taken. That is allowed because this one is an
    // as-left point.
    ASSERT_TRUE(Measure(third, unit, 25.0));
    EXPECT_EQ(third.session().points.back().phase, cal::Phase::AsLeft);
    EXPECT_EQ(third.Decide(9), Refusal::None);
}

TEST(CalibrationProcedure, RestoreWritesEveryAsFoundRegisterBack) {
    Unit unit;
    // CH5 starts with registers of its own, so a restore that simply wrote 0 and 3950 to each
    // channel would fail here.
    unit.registers[4] = {-120, 3435};
    const auto asFound = unit.registers;
    auto c = Started(unit, Procedure::Offset);
    ASSERT_TRUE(Measure(c, unit, 25.0));
    ASSERT_EQ(c.Solve(), Refusal::None);
    std::vector<cal::RegisterWrite> writes;
    ASSERT_EQ(c.PlanWrites(&writes), Refusal::None);
    unit.Write(writes);
    ASSERT_EQ(c.Applied(unit.registers), Refusal::None);
    // Makes sure the write changed something; otherwise the restore would have nothing to prove.
    ASSERT_NE(unit.registers, asFound);
    ASSERT_EQ(c.Interrupt(cal::Interruption::ByTechnician), Refusal::None);  // restore works at any time

    ASSERT_EQ(c.PlanRestore(&writes), Refusal::None);
    // Both registers of all eight channels, whether or not a channel was solved or written.
    ASSERT_EQ(writes.size(), 16u);
    // Each attempt that must fail works on a copy, so the unit itself still holds the calibrated
    // values when the full restore comes. The writes are ordered by channel, two to a channel, so
    // skipping the first two leaves out CH1.
    auto partly = unit;
    partly.Write({writes.begin() + 2, writes.end()});  // CH1 not written
    EXPECT_EQ(c.Restored(partly.registers), Refusal::NotRestored);
    // A restore that does not read back leaves the session in its state, so the restore can be
    // tried again, as happens below.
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
    // A restored session is closed for good and answers like a finished one.
    EXPECT_EQ(c.BeginPoint(25.0), Refusal::Finished);
}

TEST(CalibrationProcedure, AMisfitChannelIsNotedWhenSolved) {
    Unit unit;
    auto c = Started(unit, Procedure::TwoPoint, 1);
    ASSERT_TRUE(Measure(c, unit, 0.0));
    // The offset changes after the session has noted the as-found registers. At 50 degC the device
    // shows 0.40 more than its resistance and the as-found values would give, so the two points
    // cannot both fit the model.
    unit.registers[0].offsetCenti = 40;  // the device computes otherwise when hot
    ASSERT_TRUE(Measure(c, unit, 50.0));
    unit.registers[0].offsetCenti = 0;
    ASSERT_EQ(c.Solve(), Refusal::None);
    EXPECT_FALSE((*c.session().proposal)[0].modelFits);
    ASSERT_EQ(c.session().notes.size(), 1u);
    // `rfind` with position 0 looks at the start of the string only, so this checks a prefix.
    EXPECT_EQ(c.session().notes[0].rfind("model: CH1 ", 0), 0u);
    ASSERT_EQ(c.Solve(), Refusal::None);  // solving again says it once
    EXPECT_EQ(c.session().notes.size(), 1u);
}

TEST(CalibrationProcedure, RefusalKeysAreDistinct) {
    std::set<std::string> keys;
    // The loop takes `ProposalNotSolved` as the last value of the enumeration. A refusal added
    // after it would not be covered until this bound moves. The set drops equal keys, so two
    // refusals that share one make it too small.
    for (int r = 0; r <= static_cast<int>(Refusal::ProposalNotSolved); ++r) {
        keys.insert(cal::RefusalKey(static_cast<Refusal>(r)));
    }
    EXPECT_EQ(keys.size(), static_cast<std::size_t>(Refusal::ProposalNotSolved) + 1);
}

// A session as the records or a file hold it: started, with its setup and as-found registers.
cal::Session Stored() {
    // Returned by value: the calibration is a temporary and is gone when the function ends, so a
    // reference to its session would dangle.
    Unit unit;
    return Started(unit, Procedure::TwoPoint).session();
}

// A new session and every stored one pass the same check; a stored one that fails it is not taken up.
TEST(CalibrationProcedure, EveryStoredSessionPassesTheSetupCheckOfANewOne) {
    const std::string longest(cal::kMaxNameChars, 'x');
    std::string chinese;
    // Each of these characters takes three bytes in UTF-8. The name is accepted at this length and
    // refused with one character more, so the limit counts characters, not bytes.
    for (std::size_t i = 0; i < cal::kMaxNameChars; ++i) chinese += "张";
    struct Case {
        const char* what;
        std::function<void(cal::Session&)> change;
        Refusal expected;
    };
    // Each row starts from a stored session that passes and spoils one thing. The rows at a limit
    // show on which side it lies: a name of exactly the longest length passes, while an
    // uncertainty equal to the tolerance is already refused.
    const Case cases[] = {
        {"as started", [](cal::Session&) {}, Refusal::None},
        {"names at their longest",
         [&](cal::Session& s) {
             s.setup.referenceId = longest;
             s.setup.technician = chinese;
             s.id = chinese;
         },
         Refusal::None},
        {"window zero", [](cal::Session& s) { s.setup.windowSeconds = 0; }, Refusal::BadWindow},
        {"window negative", [](cal::Session& s) { s.setup.windowSeconds = -30; }, Refusal::BadWindow},
        {"window no number", [](cal::Session& s) { s.setup.windowSeconds = NAN; }, Refusal::BadWindow},
        {"window infinite", [](cal::Session& s) { s.setup.windowSeconds = INFINITY; }, Refusal::BadWindow},
        {"window beyond an hour", [](cal::Session& s) { s.setup.windowSeconds = 3601; }, Refusal::BadWindow},
        {"readings beyond the limit", [](cal::Session& s) { s.setup.samples = cal::kMaxSamples + 1; },
         Refusal::BadSamples},
        {"tolerance beyond the limit", [](cal::Session& s) { s.setup.toleranceC = 1e308; },
         Refusal::BadTolerance},
        {"uncertainty equal to the tolerance",
         [](cal::Session& s) { s.setup.uncertaintyC = s.setup.toleranceC; },
         Refusal::UncertaintyNotBelowTolerance},
        {"uncertainty larger than the tolerance", [](cal::Session& s) { s.setup.uncertaintyC = 0.5; },
         Refusal::UncertaintyNotBelowTolerance},
        {"no reference", [](cal::Session& s) { s.setup.referenceId.clear(); }, Refusal::NoReferenceId},
        {"a blank reference", [](cal::Session& s) { s.setup.referenceId = "  "; }, Refusal::NoReferenceId},
        {"a reference too long", [&](cal::Session& s) { s.setup.referenceId = longest + "x"; },
         Refusal::BadReferenceId},
        {"a reference over two lines", [](cal::Session& s) { s.setup.referenceId = "PRT\n#A12"; },
         Refusal::BadReferenceId},
        {"no technician", [](cal::Session& s) { s.setup.technician.clear(); }, Refusal::NoTechnician},
        {"a technician too long", [&](cal::Session& s) { s.setup.technician = chinese + "伟"; },
         Refusal::BadTechnician},
        {"a 50 MB session ID", [](cal::Session& s) { s.id = std::string(50'000'000, 'a'); },
         Refusal::BadSessionId},
        {"no session ID", [](cal::Session& s) { s.id.clear(); }, Refusal::BadSessionId},
        {"a hardware ID too long", [&](cal::Session& s) { s.identity.hardwareId = longest + "1"; },
         Refusal::BadHardwareId},
        {"a note too long",
         [](cal::Session& s) { s.notes.push_back(std::string(cal::kMaxNoteChars + 1, 'n')); },
         Refusal::BadNote},
        {"an as-found B no register holds", [](cal::Session& s) { s.asFound[7].bKelvin = 70000; },
         Refusal::BadAsFound},
        {"a point without a reference",
         [](cal::Session& s) {
             s.points.emplace_back();
             s.points.back().referenceC = NAN;
         },
         Refusal::BadPoint},
        {"a point below absolute zero",
         [](cal::Session& s) {
             s.points.emplace_back();
             s.points.back().referenceC = -300;
         },
         Refusal::BadPoint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cal::Session s = Stored();
        c.change(s);
        EXPECT_EQ(cal::CheckSession(s), c.expected) << cal::RefusalKey(c.expected);
        // Starts as something other than None, so a load that succeeds must have written None
        // itself.
        Refusal why = Refusal::Finished;
        EXPECT_EQ(Calibration::Load(s, &why).has_value(), c.expected == Refusal::None);
        EXPECT_EQ(why, c.expected);
        // A new session is refused alike, before anything is kept.
        why = Refusal::Finished;
        const auto started = Calibration::Start(s.id, s.identity, s.setup, s.asFound, 0, &why);
        // Start is given no points and no notes, so it cannot refuse the rows that spoil those.
        // For them its result is not checked.
        if (s.points.empty() && s.notes.empty()) {
            EXPECT_EQ(started.has_value(), c.expected == Refusal::None);
            EXPECT_EQ(why, c.expected);
        }
    }
}

// A point less than 1 degC from another as-found point is refused when it is begun, not at the solve;
// exactly 1 degC apart is two points. The as-left point is measured where an as-found one was.
TEST(CalibrationProcedure, PointsCloserThanTheSpacingAreRefusedAtThePoint) {
    Unit unit;
    auto c = Started(unit, Procedure::TwoPoint, 2);
    ASSERT_TRUE(Measure(c, unit, 25.0));
    // 24.01 and 25.99 are each 0.99 degC from the point at 25, just inside the spacing on either
    // side; 26.0 below is the first that may be taken.
    for (double close : {25.0, 25.5, 24.01, 25.99}) {
        EXPECT_EQ(c.BeginPoint(close), Refusal::PointsTooClose) << close;
        EXPECT_EQ(c.CurrentPoint().phase, cal::PointPhase::Idle);
    }
    ASSERT_TRUE(Measure(c, unit, 26.0));
    ASSERT_EQ(c.Solve(), Refusal::None);
    EXPECT_EQ((*c.session().proposal)[0].fault, ChannelFault::None);
    std::vector<cal::RegisterWrite> writes;
    ASSERT_EQ(c.PlanWrites(&writes), Refusal::None);
    unit.Write(writes);
    ASSERT_EQ(c.Applied(unit.registers), Refusal::None);
    EXPECT_TRUE(Measure(c, unit, 26.0));
}

// One point of a two-point session solves to nothing: apply has nothing to write and the session is
// not decided as though it had been calibrated.
TEST(CalibrationProcedure, NothingAppliedIsNeitherWrittenNorDecided) {
    Unit unit;
    auto c = Started(unit, Procedure::TwoPoint, 2);
    ASSERT_TRUE(Measure(c, unit, 25.0));
    // Solve reports success even though neither channel could be solved. Whether there is
    // something to write must be asked of CanApply.
    ASSERT_EQ(c.Solve(), Refusal::None);
    EXPECT_EQ(c.CanApply(), Refusal::NothingToWrite);
    EXPECT_EQ(c.Decide(7), Refusal::NotApplied);
    EXPECT_EQ(c.session().state, SessionState::Solved);
    // The refused decision leaves no trace: the state is still Solved and the channel undecided.
    EXPECT_EQ(c.session().asLeftDecision[0], Decision::NotDecided);
    // An offset session before its solve, too.
    auto offset = Started(unit, Procedure::Offset, 2);
    ASSERT_TRUE(Measure(offset, unit, 25.0));
    EXPECT_EQ(offset.CanApply(), Refusal::NotSolved);
    // The as-found point alone would allow a decision in a check. A procedure that adjusts must
    // have applied its values first.
    EXPECT_EQ(offset.Decide(7), Refusal::NotApplied);
    ASSERT_EQ(offset.Solve(), Refusal::None);
    EXPECT_EQ(offset.CanApply(), Refusal::None);
}

// What can be decided is: an error beyond the band fails a channel whatever its other points hold.
TEST(CalibrationProcedure, AFailAtOnePointFailsTheChannelThoughAnotherHasNoReading) {
    struct Case {
        std::vector<double> errors;
        Decision expected;
    };
    // With tolerance 0.05 and U 0.01, an error passes up to 0.04 and fails beyond 0.06. 0.05 lies
    // between, so together with a missing reading it decides nothing, whereas 0.07 or -0.061 fails
    // on its own. An infinite error counts as a missing one, and so does having no point at all.
    const Case cases[] = {
        {{-272.0, NAN}, Decision::Fail},
        {{NAN, 0.07}, Decision::Fail},
        {{0.01, NAN}, Decision::NotDecided},
        {{0.05, NAN}, Decision::NotDecided},
        {{0.01, -0.02}, Decision::Pass},
        {{0.01, 0.05}, Decision::Indeterminate},
        {{-0.061, 0.01}, Decision::Fail},
        {{}, Decision::NotDecided},
        {{NAN, double(INFINITY)}, Decision::NotDecided},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.errors));
        EXPECT_EQ(cal::DecideAll(c.errors, 0.05, 0.01), c.expected);
    }
    // In a session: CH1 reads -272 degC at 0 degC, and the error marker at 50 degC.
    Unit unit;
    auto c = Started(unit, Procedure::CheckOnly, 2);
    ASSERT_TRUE(Measure(c, unit, 0.0));
    unit.marker[0] = true;
    ASSERT_EQ(c.BeginPoint(50.0), Refusal::None);
    unit.bathC = 50.0;
    // The marker keeps CH1 from becoming stable, so the point would not be taken without the
    // override that follows.
    for (int i = 0; i < 40; ++i) c.AddSample(unit.Next());
    ASSERT_EQ(c.Override(), Refusal::None);
    while (c.AddSample(unit.Next()) != cal::SampleResult::PointTaken) {
    }
    // The stored session is edited and loaded into a new `Calibration`, since the simulated unit
    // would not read -272 degC in a bath at 0.
    cal::Session s = c.session();
    s.points[0].channels[0].meanC = -272.0;
    Calibration edited(s);
    ASSERT_EQ(edited.Decide(3), Refusal::None);
    EXPECT_EQ(edited.session().asFoundDecision[0], Decision::Fail);
    EXPECT_EQ(edited.PhaseDecision(cal::Phase::AsFound, 0), Decision::Fail);
}

// A session decides under its own rule, each point with the U of its own budget, not the reference's
// alone: 0.039 high with a reference of U 0.01 passes by the reference's U, but the budget adds the
// resolution and the medium (U 2 * sqrt(0.005^2 + 0.0029^2 + s^2) >= 0.0116) and leaves it in the band.
TEST(CalibrationProcedure, ChannelsAreDecidedUnderTheSessionsRuleWithTheirPointsUncertainty) {
    struct Case {
        cal::DecisionRule rule;
        double uniformityC;
        double errorC;
        Decision expected;
    };
    // With uniformity 0, U is about 0.0116, so the guard band passes up to about 0.038: 0.037 is
    // in and 0.039 is out. An error of 0.030 would pass there too, but a uniformity of 0.02 widens
    // U enough to put it in the band. The simple rule looks at the tolerance alone, so 0.049
    // passes and -0.051 fails.
    const Case cases[] = {
        {cal::DecisionRule::GuardBand, 0.0, 0.037, Decision::Pass},
        {cal::DecisionRule::GuardBand, 0.0, 0.039, Decision::Indeterminate},
        {cal::DecisionRule::GuardBand, 0.02, 0.030, Decision::Indeterminate},  // U 0.027
        {cal::DecisionRule::NonBinary, 0.0, 0.045, Decision::ConditionalPass},
        {cal::DecisionRule::NonBinary, 0.0, -0.055, Decision::ConditionalFail},
        {cal::DecisionRule::Simple, 0.0, 0.049, Decision::Pass},
        {cal::DecisionRule::Simple, 0.0, -0.051, Decision::Fail},
    };
    for (const auto& c : cases) {
        cal::Session s;
        s.id = "rule";
        s.setup = SetupOf(Procedure::CheckOnly, 1);
        s.setup.uncertaintyC = 0.01;
        s.setup.uniformityC = c.uniformityC;
        s.setup.decisionRule = c.rule;
        cal::Point p;
        p.referenceC = 25.0;
        // Only CH1 carries readings, with a small scatter of 0.001 over 10 of them, so the error
        // is exactly the one in the table. The other channels are marked as not chosen.
        p.channels[0] = {25.0 + c.errorC, 0.001, 10000.0, 10, ChannelFault::None};
        for (int ch = 1; ch < cal::kChannels; ++ch) p.channels[ch].fault = ChannelFault::NotChosen;
        s.points.push_back(p);
        // The state that taking the point through samples would have left; a session built by hand
        // must be given it.
        s.state = SessionState::Measuring;
        Calibration cal(s);
        ASSERT_EQ(cal.Decide(1), Refusal::None);
        EXPECT_EQ(cal.session().asFoundDecision[0], c.expected)
            << cal::DecisionRuleName(c.rule) << " error " << c.errorC << " uniformity " << c.uniformityC;
    }
}

// A wrong reference is put right by taking the point again, or deleting it, with a reason: the point
// taken out is kept with it, and noted.
TEST(CalibrationProcedure, APointIsRetakenOrDeletedWithItsReasonKept) {
    Unit unit;
    auto c = Started(unit, Procedure::TwoPoint, 3);
    ASSERT_TRUE(Measure(c, unit, 0.0));
    // `Measure` would set bath and reference to the same value, so the wrong entry is made by
    // hand: the bath stands at 50 and the reference says 150.
    unit.bathC = 50.0;
    ASSERT_EQ(c.BeginPoint(150.0), Refusal::None);  // typed 150 for a 50 degC bath
    while (c.AddSample(unit.Next()) != cal::SampleResult::PointTaken) {
    }
    const auto implausible = c.LatestPlausibility();
    EXPECT_FALSE(implausible.plausible);
    EXPECT_EQ(implausible.channels, 3);
    // The difference is the reference less the mean of the channels, 150 - 50, so a reference that
    // is too high gives a positive one.
    EXPECT_NEAR(implausible.differenceC, 100.0, 0.5);
    // A proposal exists from here on, so the refused steps below can be seen to leave it alone.
    ASSERT_EQ(c.Solve(), Refusal::None);

    // Refused, and nothing changes.
    struct Case {
        const char* what;
        std::function<Refusal(Calibration&)> step;
        Refusal expected;
    };
    const Case refused[] = {
        {"no point 3", [](Calibration& k) { return k.BeginRetake(3, 50, "typo", 1); }, Refusal::NoSuchPoint},
        {"no point 0", [](Calibration& k) { return k.DeletePoint(0, "typo", 1); }, Refusal::NoSuchPoint},
        {"no reason", [](Calibration& k) { return k.BeginRetake(2, 50, " ", 1); }, Refusal::NoReason},
        {"a reason too long",
         [](Calibration& k) { return k.DeletePoint(2, std::string(cal::kMaxReasonChars + 1, 'r'), 1); },
         Refusal::BadReason},
        {"a retake beside another point", [](Calibration& k) { return k.BeginRetake(2, 0.5, "typo", 1); },
         Refusal::PointsTooClose},
        {"a retake below absolute zero", [](Calibration& k) { return k.BeginRetake(2, -300, "typo", 1); },
         Refusal::BadReference},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        // Each refused step gets its own copy, so one that did change something could not affect
        // the next row or the session used afterwards.
        Calibration k = c;
        EXPECT_EQ(r.step(k), r.expected);
        EXPECT_EQ(k.session().points.size(), 2u);
        EXPECT_TRUE(k.session().removed.empty());
        EXPECT_TRUE(k.session().proposal.has_value());
        EXPECT_EQ(k.CurrentPoint().phase, cal::PointPhase::Idle);
    }

    // A retake cancelled changes nothing but the proposal; one taken replaces the point in its place.
    ASSERT_EQ(c.BeginRetake(2, 50.0, "typed 150 for a 50 degC bath", 1'700'000'500'000), Refusal::None);
    // A retake runs as a further point, here number 3, while point 2 stays in place until the new
    // one is complete. That is what lets the cancel put nothing back.
    EXPECT_EQ(c.CurrentPoint().number, 3);
    ASSERT_EQ(c.CancelPoint(), Refusal::None);
    EXPECT_TRUE(c.session().removed.empty());
    ASSERT_EQ(c.BeginRetake(2, 50.0, "typed 150 for a 50 degC bath", 1'700'000'500'000), Refusal::None);
    while (c.AddSample(unit.Next()) != cal::SampleResult::PointTaken) {
    }
    const cal::Session& s = c.session();
    ASSERT_EQ(s.points.size(), 2u);
    EXPECT_EQ(s.points[1].referenceC, 50.0);
    EXPECT_TRUE(c.LatestPlausibility().plausible);
    // The replaced point is kept whole, with the number it had, counted from 1, and with the
    // reason and time given when the retake was begun.
    ASSERT_EQ(s.removed.size(), 1u);
    EXPECT_EQ(s.removed[0].number, 2);
    EXPECT_TRUE(s.removed[0].retaken);
    EXPECT_EQ(s.removed[0].reason, "typed 150 for a 50 degC bath");
    EXPECT_EQ(s.removed[0].removedMs, 1'700'000'500'000);
    EXPECT_EQ(s.removed[0].point.referenceC, 150.0);
    ASSERT_FALSE(s.notes.empty());
    EXPECT_EQ(s.notes.back(), "retake: point 2 (150.00 degC) measured again: typed 150 for a 50 degC bath");
    // The retake dropped the old proposal, so the session must be solved again before it can be
    // applied.
    ASSERT_EQ(c.Solve(), Refusal::None);
    EXPECT_EQ(c.CanApply(), Refusal::None);
    {
        // A retake's plausibility is its own point's, wherever it stands.
        Calibration k = c;
        // The bath is still at 50, so a reference of 10 is 40 degC off. Point 1 is the one taken
        // last although point 2 stands behind it, and the check must look at point 1, not at the
        // end of the list.
        ASSERT_EQ(k.BeginRetake(1, 10.0, "the bath was at 50", 1), Refusal::None);
        while (k.AddSample(unit.Next()) != cal::SampleResult::PointTaken) {
        }
        EXPECT_EQ(k.LatestPoint(), 1);
        EXPECT_FALSE(k.LatestPlausibility().plausible);
    }

    // Deleted: the point goes, the proposal with it.
    ASSERT_EQ(c.DeletePoint(1, "bath not stirred", 9), Refusal::None);
    // The points behind a deleted one move up: the 50 degC point is now number 1, which is why the
    // next delete names 1 again. With no point left the session falls back to Started.
    EXPECT_EQ(c.session().points.size(), 1u);
    EXPECT_EQ(c.session().points[0].referenceC, 50.0);
    EXPECT_FALSE(c.session().proposal.has_value());
    EXPECT_EQ(c.session().state, SessionState::Measuring);
    ASSERT_EQ(c.session().removed.size(), 2u);
    EXPECT_FALSE(c.session().removed[1].retaken);
    EXPECT_EQ(c.session().notes.back(), "delete: point 1 (0.00 degC) deleted: bath not stirred");
    EXPECT_EQ(cal::CheckSession(c.session()), Refusal::None);
    ASSERT_EQ(c.DeletePoint(1, "start over", 10), Refusal::None);
    EXPECT_EQ(c.session().state, SessionState::Started);

    // Once written, the as-found points stay as they were written from.
    auto applied = Started(unit, Procedure::Offset, 1);
    unit.bathC = 25.0;
    ASSERT_TRUE(Measure(applied, unit, 25.0));
    ASSERT_EQ(applied.Solve(), Refusal::None);
    std::vector<cal::RegisterWrite> writes;
    ASSERT_EQ(applied.PlanWrites(&writes), Refusal::None);
    // The unit is not written to, so this read-back is still the as-found one. Applied accepts it
    // all the same, and that is enough to close the as-found points to a retake or a delete.
    ASSERT_EQ(applied.Applied(unit.registers), Refusal::None);
    EXPECT_EQ(applied.DeletePoint(1, "late", 1), Refusal::AlreadyApplied);
    EXPECT_EQ(applied.BeginRetake(1, 25, "late", 1), Refusal::AlreadyApplied);
}

TEST(CalibrationProcedure, PlausibilityComparesTheReferenceWithTheChosenChannelsMean) {
    cal::Point p;
    p.referenceC = 50.0;
    // The four entries not given are false, so CH1 to CH3 are chosen. The 500 of CH4 must not
    // count: the mean is (49.9 + 50.1 + 50.3) / 3 = 50.1, and the difference 50.0 - 50.1 = -0.1.
    std::array<bool, cal::kChannels> chosen{true, true, true, false};
    const double means[cal::kChannels] = {49.9, 50.1, 50.3, 500.0, 0, 0, 0, 0};
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        p.channels[ch].meanC = means[ch];
        p.channels[ch].count = 5;
    }
    auto check = cal::CheckPlausible(p, chosen);
    EXPECT_TRUE(check.plausible);
    EXPECT_EQ(check.channels, 3);
    EXPECT_NEAR(check.meanC, 50.1, 1e-9);
    EXPECT_NEAR(check.differenceC, -0.1, 1e-9);
    p.referenceC = 150.0;
    EXPECT_FALSE(cal::CheckPlausible(p, chosen).plausible);
    p.referenceC = 50.1 + cal::kPlausibleLimitC;  // at the limit, still plausible
    EXPECT_TRUE(cal::CheckPlausible(p, chosen).plausible);
    // The third argument replaces the usual limit.
    EXPECT_FALSE(cal::CheckPlausible(p, chosen, 1.0).plausible);
    // A faulty channel has no say; with none left there is nothing to compare.
    p.referenceC = 150.0;
    p.channels[2].fault = ChannelFault::ErrorMarker;
    EXPECT_EQ(cal::CheckPlausible(p, chosen).channels, 2);
    p.channels[0].fault = p.channels[1].fault = ChannelFault::OpenChannel;
    check = cal::CheckPlausible(p, chosen);
    // With nothing to compare, the answer is still plausible. Only the channel count of 0 tells
    // this from a real agreement.
    EXPECT_TRUE(check.plausible);
    EXPECT_EQ(check.channels, 0);
}

TEST(CalibrationProcedure, AnImplausiblePointKeptIsNoted) {
    Unit unit;
    auto c = Started(unit, Procedure::Offset, 2);
    EXPECT_EQ(c.KeepImplausible(), Refusal::NoSuchPoint);
    ASSERT_TRUE(Measure(c, unit, 25.0));
    ASSERT_EQ(c.KeepImplausible(), Refusal::None);  // plausible: nothing to note
    EXPECT_TRUE(c.session().notes.empty());
    // Clears the session, so the implausible point below is again number 1, the number its note
    // must give.
    ASSERT_EQ(c.DeletePoint(1, "again", 1), Refusal::None);
    unit.bathC = 25.0;
    // 15 degC above the bath, and taken like any other point: an implausible reference is not
    // refused, only noted once it is kept.
    ASSERT_EQ(c.BeginPoint(40.0), Refusal::None);
    while (c.AddSample(unit.Next()) != cal::SampleResult::PointTaken) {
    }
    ASSERT_EQ(c.KeepImplausible(), Refusal::None);
    EXPECT_EQ(c.session().notes.back().rfind("plausibility: point 1 (40.00 degC) kept", 0), 0u)
        << c.session().notes.back();
}

// What apply would write is checked against the solver's rules before anything is planned: an edited
// proposal, or a setup no decision can use, is refused with the channel it concerns.
TEST(CalibrationProcedure, AProposalIsWrittenOnlyAsTheSolverGivesIt) {
    Unit unit;
    // Three channels are chosen, so CH4 to CH8 are the unchosen ones in the rows below.
    auto solved = Started(unit, Procedure::TwoPoint, 3);
    ASSERT_TRUE(Measure(solved, unit, 0.0));
    ASSERT_TRUE(Measure(solved, unit, 50.0));
    ASSERT_EQ(solved.Solve(), Refusal::None);
    ASSERT_EQ(cal::CheckProposal(solved.session()).refusal, Refusal::None);
    struct Case {
        const char* what;
        std::function<void(cal::Session&)> change;
        Refusal expected;
        int channel;
    };
    auto proposal = [](cal::Session& s, int ch) -> cal::ChannelProposal& { return (*s.proposal)[ch - 1]; };
    // The rows separate the checks. A B of 40000 or 0 is out of range on its face; a B of 1 on CH1
    // is within the register and is caught only because the solver gives something else. An edited
    // reading is found in the same way: the proposal is untouched, but solving from the points no
    // longer leads to it. Channel 0 means the refusal concerns no single channel.
    const Case cases[] = {
        {"an unchosen CH8 given 327.67 and B 65535",
         [&](cal::Session& s) {
             proposal(s, 8).fault = ChannelFault::None;
             proposal(s, 8).proposed = {32767, 65535};
         },
         Refusal::ProposalUnchosen, 8},
        {"an unchosen CH4 given what it holds",
         [&](cal::Session& s) { proposal(s, 4).fault = ChannelFault::None; }, Refusal::ProposalUnchosen, 4},
        {"CH1 at -327.68 and B 1",
         [&](cal::Session& s) {
             proposal(s, 1).proposed = {-32768, 1};
         },
         Refusal::ProposalOutOfRange, 1},
        {"CH2 at B 0", [&](cal::Session& s) { proposal(s, 2).proposed.bKelvin = 0; },
         Refusal::ProposalOutOfRange, 2},
        {"CH3 at B 40000", [&](cal::Session& s) { proposal(s, 3).proposed.bKelvin = 40000; },
         Refusal::ProposalOutOfRange, 3},
        {"CH1 at B 1, within the register", [&](cal::Session& s) { proposal(s, 1).proposed.bKelvin = 1; },
         Refusal::ProposalNotSolved, 1},
        {"CH2 one hundredth off", [&](cal::Session& s) { proposal(s, 2).proposed.offsetCenti += 1; },
         Refusal::ProposalNotSolved, 2},
        {"CH3 failed though it solves",
         [&](cal::Session& s) { proposal(s, 3).fault = ChannelFault::NoSolution; },
         Refusal::ProposalNotSolved, 3},
        {"CH1's as-found values edited", [&](cal::Session& s) { proposal(s, 1).asFound.bKelvin = 3435; },
         Refusal::ProposalNotSolved, 1},
        {"a point's reading edited", [](cal::Session& s) { s.points[1].channels[1].meanC += 0.5; },
         Refusal::ProposalNotSolved, 2},
        {"a tolerance of 1e308", [](cal::Session& s) { s.setup.toleranceC = 1e308; }, Refusal::BadTolerance,
         0},
        {"an uncertainty beyond the tolerance", [](cal::Session& s) { s.setup.uncertaintyC = 1.0; },
         Refusal::UncertaintyNotBelowTolerance, 0},
        {"no proposal", [](cal::Session& s) { s.proposal.reset(); }, Refusal::NotSolved, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cal::Session s = solved.session();
        c.change(s);
        const cal::ProposalCheck check = cal::CheckProposal(s);
        EXPECT_EQ(check.refusal, c.expected) << cal::RefusalKey(check.refusal);
        EXPECT_EQ(check.channel, c.channel);
        // The plan and the question whether apply may go give the same refusal, and no write.
        const Calibration k(s);
        // Holds one entry beforehand, so the list is empty afterwards only if a refused plan
        // cleared it. A caller that ignored the refusal would then have nothing to write.
        std::vector<cal::RegisterWrite> writes{{}};
        EXPECT_EQ(k.PlanWrites(&writes), c.expected);
        EXPECT_TRUE(writes.empty());
        EXPECT_EQ(k.CanApply(), c.expected);
    }
}

// Like `Started`, for tests that set fields which `SetupOf` leaves at their defaults.
Calibration StartedWith(const Unit& unit, const cal::Setup& setup) {
    auto c = Calibration::Start("s1", {"123456", 1, 9600, 0, 0}, setup, unit.registers, 1'700'000'000'000);
    EXPECT_TRUE(c.has_value());
    return *c;
}

// The limit is given or not, and never beyond the tolerance: a channel kept within it could fail.
TEST(CalibrationProcedure, TheAdjustmentLimitIsAtMostTheToleranceAndHoldsEveryAsFoundError) {
    const struct {
        // NaN stands for a limit that is not given.
        double limitC;
        Refusal expected;
    } setups[] = {
        {NAN, Refusal::None},
        {0.0, Refusal::None},
        {0.02, Refusal::None},
        {0.05, Refusal::None},
        {0.0501, Refusal::BadAdjustLimit},
        {-0.001, Refusal::BadAdjustLimit},
        {INFINITY, Refusal::BadAdjustLimit},
    };
    for (const auto& c : setups) {
        cal::Setup setup = SetupOf(Procedure::Offset);  // tolerance 0.05
        setup.adjustLimitC = c.limitC;
        EXPECT_EQ(cal::CheckSetup(setup), c.expected) << c.limitC;
    }
    const struct {
        // An error equal to the limit is within it, on either side of zero. One error beyond it,
        // one missing or none at all means the channel is adjusted. Without a limit not even an
        // error of 0 is within, while a limit of 0 keeps a channel only when it reads exactly
        // true.
        double limitC;
        std::vector<double> errorsC;
        bool within;
    } errors[] = {
        {0.02, {0.02, -0.02}, true}, {0.02, {0.019, 0.0201}, false},
        {0.02, {0.0, NAN}, false},   {0.02, {}, false},
        {NAN, {0.0}, false},         {0.0, {0.0, -0.0}, true},
        {0.0, {0.001}, false},
    };
    for (const auto& c : errors) {
        cal::Setup setup = SetupOf(Procedure::Offset);
        setup.adjustLimitC = c.limitC;
        EXPECT_EQ(cal::WithinAdjustLimit(setup, c.errorsC), c.within)
            << c.limitC << " over " << c.errorsC.size() << " errors";
    }
}

// CH3 and CH8 read true at 25 degC: within the limit they keep their registers, are left out of the
// writes, and are decided as left as they were as found, whatever their as-left readings say.
TEST(CalibrationProcedure, AChannelWithinTheAdjustmentLimitKeepsItsValuesAndIsDecidedAsFound) {
    Unit unit;
    cal::Setup setup = SetupOf(Procedure::Offset);
    setup.adjustLimitC = 0.02;
    auto c = StartedWith(unit, setup);
    ASSERT_TRUE(Measure(c, unit, 25.0));
    ASSERT_EQ(c.Solve(), Refusal::None);
    const cal::Proposal& proposal = *c.session().proposal;
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        // Indices 2 and 7 are CH3 and CH8.
        const bool kept = ch == 2 || ch == 7;
        EXPECT_EQ(proposal[ch].fault, kept ? ChannelFault::WithinAdjustLimit : ChannelFault::None) << ch;
        if (kept) {
            EXPECT_EQ(proposal[ch].proposed, proposal[ch].asFound);
        }
    }
    // A kept channel is neither solved nor failed: 2 + 6 + 0 make up the eight chosen. The writes
    // follow the solved ones, two for each of the six.
    EXPECT_EQ(c.Count().kept, 2);
    EXPECT_EQ(c.Count().solved, 6);
    EXPECT_EQ(c.Count().failed, 0);
    EXPECT_FALSE(c.NothingToAdjust());
    EXPECT_EQ(cal::CheckProposal(c.session()).refusal, Refusal::None);
    std::vector<cal::RegisterWrite> writes;
    ASSERT_EQ(c.PlanWrites(&writes), Refusal::None);
    EXPECT_EQ(writes.size(), 12u);
    for (const auto& w : writes) EXPECT_TRUE(w.channel != 3 && w.channel != 8) << w.channel;
    unit.Write(writes);
    ASSERT_EQ(c.Applied(unit.registers), Refusal::None);
    // CH3 goes 0.3 degC off after the write: its as-left reading fails, its decision is as found.
    unit.registers[2].offsetCenti = 30;
    ASSERT_TRUE(Measure(c, unit, 25.0));
    ASSERT_EQ(c.Decide(7), Refusal::None);
    const cal::Session& s = c.session();
    EXPECT_GT(std::fabs(c.WorstErrorC(cal::Phase::AsLeft, 2)), 0.2);
    // PhaseDecision judges the as-left readings themselves and fails CH3. The session's as-left
    // decision is a separate value, taken from as found for a kept channel and from PhaseDecision
    // for the rest.
    EXPECT_EQ(c.PhaseDecision(cal::Phase::AsLeft, 2), Decision::Fail);
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        EXPECT_EQ(s.asLeftDecision[ch],
                  ch == 2 || ch == 7 ? s.asFoundDecision[ch] : c.PhaseDecision(cal::Phase::AsLeft, ch))
            << ch;
    }
    EXPECT_EQ(s.asLeftDecision[2], Decision::Pass);
    EXPECT_EQ(s.asFoundDecision[0], Decision::Fail);
    EXPECT_EQ(s.asLeftDecision[0], Decision::Pass);
}

// Every chosen channel within the limit: nothing to write, and the session is decided as found without
// a write or an as-left point. Without the limit the same unit is adjusted, and not decided unwritten.
TEST(CalibrationProcedure, EveryChannelWithinTheAdjustmentLimitIsDecidedAsFoundWithoutAWrite) {
    for (const bool limit : {true, false}) {
        SCOPED_TRACE(limit ? "with the limit" : "without it");
        Unit unit;
        // All thermistors now match the device, so the noise is the only error left and each
        // channel lies within 0.02.
        unit.r25.fill(10000);
        unit.b.fill(3950);
        cal::Setup setup = SetupOf(Procedure::Offset);
        if (limit) setup.adjustLimitC = 0.02;
        auto c = StartedWith(unit, setup);
        ASSERT_TRUE(Measure(c, unit, 25.0));
        ASSERT_EQ(c.Solve(), Refusal::None);
        EXPECT_EQ(c.NothingToAdjust(), limit);
        if (!limit) {
            EXPECT_EQ(c.CanApply(), Refusal::None);
            EXPECT_EQ(c.Decide(7), Refusal::NotApplied);
            continue;
        }
        // Nothing to write is refused here as it is when no channel could be solved, but the
        // session can still be decided. What makes the difference is NothingToAdjust: the channels
        // were kept, not failed.
        EXPECT_EQ(c.CanApply(), Refusal::NothingToWrite);
        ASSERT_EQ(c.Decide(7), Refusal::None);
        const cal::Session& s = c.session();
        EXPECT_EQ(s.state, SessionState::Finished);
        EXPECT_FALSE(s.written.has_value());
        EXPECT_EQ(s.asLeftDecision, s.asFoundDecision);
        for (int ch = 0; ch < cal::kChannels; ++ch) EXPECT_EQ(s.asFoundDecision[ch], Decision::Pass) << ch;
    }
}

// Which as-found points an as-left point stands for: the nearest one still without, within
// kAsLeftNearC; as left once, any as-left point ends it.
TEST(CalibrationProcedure, EachAsLeftPointStandsForTheNearestAsFoundPointStillToMeasure) {
    // References of 50.6 twice: the first is 0.6 from 50 and 0.9 from 51.5 and goes to 50; the
    // second finds 50 taken and goes to 51.5. A distance of exactly 2 still counts, so -2.0 stands
    // for 0 and 53.5 for 51.5, but -2.01 stands for none. With `Last` the distance does not
    // matter: 25.0 ends it.
    const struct {
        cal::AsLeftAt at;
        std::vector<double> asLeftC;
        std::vector<int> still;  // indices of the as-found points 0, 50 and 51.5 degC
    } cases[] = {
        {cal::AsLeftAt::All, {}, {0, 1, 2}},
        {cal::AsLeftAt::All, {50.3}, {0, 2}},
        {cal::AsLeftAt::All, {50.6, 50.6}, {0}},  // the second goes to 51.5, the one still without
        {cal::AsLeftAt::All, {25.0}, {0, 1, 2}},  // near none
        {cal::AsLeftAt::All, {-2.0, 49.0, 53.5}, {}},
        {cal::AsLeftAt::All, {-2.01}, {0, 1, 2}},
        {cal::AsLeftAt::Last, {}, {2}},
        {cal::AsLeftAt::Last, {25.0}, {}},
    };
    for (const auto& c : cases) {
        cal::Session s;
        s.setup.asLeft = c.at;
        for (double r : {0.0, 50.0, 51.5}) {
            // A new point counts as as-found; only the second loop sets the phase.
            cal::Point p;
            p.referenceC = r;
            s.points.push_back(p);
        }
        for (double r : c.asLeftC) {
            cal::Point p;
            p.phase = cal::Phase::AsLeft;
            p.referenceC = r;
            s.points.push_back(p);
        }
        EXPECT_EQ(cal::AsLeftStillToMeasure(s), c.still)
            << cal::AsLeftAtName(c.at) << " after " << c.asLeftC.size() << " as-left points";
    }
}

// As left at every point: each as-found temperature is measured again, a reference near none still to
// measure is refused, the session is decided after the last, and a channel passes only when it passes
// at every as-left point.
TEST(CalibrationProcedure, AsLeftAtEveryPointIsMeasuredAtEachAsFoundTemperatureAndDecidedOnAll) {
    Unit unit;
    cal::Setup setup = SetupOf(Procedure::TwoPoint);
    setup.asLeft = cal::AsLeftAt::All;
    auto c = StartedWith(unit, setup);
    ASSERT_TRUE(Measure(c, unit, 0.0));
    ASSERT_TRUE(Measure(c, unit, 50.0));
    ASSERT_EQ(c.Solve(), Refusal::None);
    std::vector<cal::RegisterWrite> writes;
    ASSERT_EQ(c.PlanWrites(&writes), Refusal::None);
    unit.Write(writes);
    ASSERT_EQ(c.Applied(unit.registers), Refusal::None);
    // Indices into the session's points, from 0, not the point numbers from 1 used by a retake or
    // a delete.
    EXPECT_EQ(cal::AsLeftStillToMeasure(c.session()), (std::vector<int>{0, 1}));
    EXPECT_EQ(c.Decide(7), Refusal::NoAsLeftPoint);

    EXPECT_EQ(c.BeginPoint(25.0), Refusal::AsLeftNotAtPoint);
    EXPECT_EQ(c.CurrentPoint().phase, cal::PointPhase::Idle);
    // 50.3 is near enough to stand for the as-found point at 50, which leaves the one at 0. A
    // reference of 50.0 is then refused below, since it is near nothing that is still to be
    // measured.
    ASSERT_TRUE(Measure(c, unit, 50.3));
    EXPECT_EQ(c.session().state, SessionState::Applied);
    EXPECT_FALSE(c.AsLeftComplete());
    EXPECT_EQ(cal::AsLeftStillToMeasure(c.session()), std::vector<int>{0});
    EXPECT_EQ(c.Decide(7), Refusal::AsLeftIncomplete);
    EXPECT_EQ(c.session().state, SessionState::Applied);
    EXPECT_EQ(c.BeginPoint(50.0), Refusal::AsLeftNotAtPoint) << "50 degC is measured as left already";

    // CH2 goes 0.2 degC off between the two: it passes at 50 degC, fails at 0 degC.
    unit.registers[1].offsetCenti += 20;
    ASSERT_TRUE(Measure(c, unit, 0.2));
    EXPECT_TRUE(c.AsLeftComplete());
    ASSERT_EQ(c.Decide(7), Refusal::None);
    const cal::Session& s = c.session();
    EXPECT_EQ(c.Count().asLeftPoints, 2);
    EXPECT_EQ(s.asLeftDecision[1], Decision::Fail);
    // Points 0 and 1 are as found, so 2 is the first as-left one, at 50.3. CH2 is within the
    // tolerance there, which shows that its fail comes from the other as-left point alone.
    const cal::Point& at50 = s.points[2];
    EXPECT_LT(std::fabs(at50.channels[1].meanC - at50.referenceC), 0.05);
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        if (ch == 1) continue;
        EXPECT_EQ(s.asLeftDecision[ch], Decision::Pass) << ch;
    }
}

}  // namespace

// The rack run's plan and steps on a fake clock, against a small plant of the test's own: a block
// that follows its set point, a reference reading it, and units whose sensors lag it, each channel a
// thermistor off its nominal values, so a solve has something to correct.
#include "calibration/rack_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "calibration/device_model.h"

namespace {

using namespace cal;

constexpr double kNominalOhm = 10000.0;
constexpr double kBeta = 3950.0;

struct UnitModel {
    int station = 1;
    double lagSeconds = 8.0;
    std::array<double, kChannels> r25{};
    Settings registers{};
    double sensorC = 25.0;
    double silentFrom = 1e18;  // seconds
    int written = 0;
};

struct Plant {
    double blockC = 25.0;
    double setC = 25.0;
    double tauSeconds = 5.0;
    double slewCPerMinute = 60.0;
    double referenceOffsetC = 0.0;
    double referenceScatterC = 0.0;
    bool sourceSilent = false;
    bool referenceGarbage = false;
    bool unsettled = false;
    int noiseCenti = 0;  // each reading's sensor off by a whole -n..n hundredths, as the simulator draws
    std::vector<UnitModel> units;
    std::vector<double> sets;  // every set point sent, the park included
    double now = 0;
    std::mt19937 rng{7};

    void Advance(double to) {
        while (now < to) {
            const double dt = std::min(0.1, to - now);
            now += dt;
            double target = setC + (unsettled ? 0.5 * std::sin(now / 6.0) : 0.0);
            double step = (target - blockC) * (1 - std::exp(-dt / tauSeconds));
            const double limit = slewCPerMinute / 60.0 * dt;
            blockC += std::clamp(step, -limit, limit);
            for (UnitModel& u : units)
                u.sensorC = blockC + (u.sensorC - blockC) * std::exp(-dt / u.lagSeconds);
        }
    }
    Sample SampleOf(const UnitModel& u) {
        Sample s;
        s.seconds = now;
        s.wallMs = 1'700'000'000'000 + static_cast<std::int64_t>(now * 1000);
        std::uniform_int_distribution<int> noise(-noiseCenti, noiseCenti);
        for (int ch = 0; ch < kChannels; ++ch) {
            const double ohm = ThermistorOhm(u.sensorC + noise(rng) / 100.0, u.r25[ch], kBeta);
            const double c =
                DeviceC(ohm, kNominalOhm, u.registers[ch].bKelvin, u.registers[ch].offsetCenti / 100.0);
            s.channels[ch] = {std::round(c * 100.0) / 100.0, std::round(ohm), ChannelFault::None};
        }
        return s;
    }
};

Setup SetupOf(Procedure procedure) {
    Setup s;
    s.channels.fill(true);
    s.procedure = procedure;
    s.toleranceC = 0.1;
    s.uncertaintyC = 0.02;
    s.referenceId = "REF-1";
    s.technician = "Li";
    s.samples = 5;
    s.windowSeconds = 10.0;
    return s;
}

Plant PlantOf(int units) {
    Plant p;
    for (int i = 0; i < units; ++i) {
        UnitModel u;
        u.station = i + 1;
        for (int ch = 0; ch < kChannels; ++ch) u.r25[ch] = kNominalOhm * (1.0 + 0.004 * (ch - 3) + 0.002 * i);
        p.units.push_back(u);
    }
    return p;
}

RackPlan PlanOf(const Plant& plant, std::vector<double> points, Procedure procedure = Procedure::TwoPoint) {
    RackPlan plan;
    for (const UnitModel& u : plant.units) plan.stations.push_back(u.station);
    plan.pointsC = std::move(points);
    plan.setup = SetupOf(procedure);
    plan.settleTimeoutSeconds = 600;
    plan.slewCPerMinute = plant.slewCPerMinute;
    plan.sourceTauSeconds = plant.tauSeconds;
    plan.unitLagSeconds = 8.0;
    return plan;
}

std::vector<RackRun::Unit> SessionsOf(const Plant& plant, const RackPlan& plan) {
    std::vector<RackRun::Unit> units;
    for (const UnitModel& u : plant.units) {
        auto c = Calibration::Start("s" + std::to_string(u.station),
                                    {std::to_string(23100 + u.station), u.station}, plan.setup, u.registers,
                                    1'700'000'000'000);
        EXPECT_TRUE(c);
        units.push_back({u.station, std::move(*c)});
    }
    return units;
}

struct Trace {
    std::vector<RackStep::Kind> steps;  // every step but Wait and Poll
    std::vector<RackEvent> events;
    int writes = 0;
};

// Runs the machine against the plant until it is done (or stopAt passes, when Stop() is called).
Trace Drive(RackRun& run, Plant& plant, double maxSeconds = 20000, double stopAt = -1,
            std::optional<double> limitC = std::nullopt) {
    Trace trace;
    run.onEvent = [&](const RackEvent& e) { trace.events.push_back(e); };
    bool stopped = false;
    for (int guard = 0; guard < 1000000 && plant.now < maxSeconds; ++guard) {
        if (stopAt >= 0 && !stopped && plant.now >= stopAt) {
            stopped = true;
            run.Stop();
        }
        const RackStep step = run.Next(plant.now);
        if (step.kind != RackStep::Kind::Wait && step.kind != RackStep::Kind::Poll)
            trace.steps.push_back(step.kind);
        switch (step.kind) {
            case RackStep::Kind::SetSource:
            case RackStep::Kind::Park: {
                ins::Fault fault = ins::Fault::None;
                if (limitC && step.valueC > *limitC) fault = ins::Fault::OutOfLimits;
                if (fault == ins::Fault::None) {
                    plant.setC = step.valueC;
                    plant.sets.push_back(step.valueC);
                }
                if (step.kind == RackStep::Kind::Park)
                    run.Parked(fault);
                else
                    run.SourceSet(plant.now, fault);
                break;
            }
            case RackStep::Kind::Poll: {
                RackPoll poll;
                poll.seconds = plant.now;
                poll.wallMs = 1'700'000'000'000 + static_cast<std::int64_t>(plant.now * 1000);
                poll.source.fault = plant.sourceSilent ? ins::Fault::Silent : ins::Fault::None;
                poll.source.valueC = plant.blockC;
                std::normal_distribution<double> scatter(0.0, plant.referenceScatterC);
                poll.reference.valueC = plant.blockC + plant.referenceOffsetC +
                                        (plant.referenceScatterC > 0 ? scatter(plant.rng) : 0.0);
                if (plant.referenceGarbage) poll.reference.fault = ins::Fault::Garbage;
                for (const int station : run.Polling()) {
                    const UnitModel& u = plant.units[static_cast<std::size_t>(station - 1)];
                    UnitReading r;
                    r.station = station;
                    if (plant.now >= u.silentFrom)
                        r.outcome = ktr::Outcome::NoReply;
                    else
                        r.sample = plant.SampleOf(u);
                    poll.units.push_back(r);
                }
                run.Polled(poll);
                break;
            }
            case RackStep::Kind::Wait:
                plant.Advance(step.untilSeconds);
                break;
            case RackStep::Kind::Write: {
                UnitModel& u = plant.units[static_cast<std::size_t>(step.station - 1)];
                for (const RegisterWrite& w : step.writes) {
                    (w.quantity == ktr::Quantity::Offsets ? u.registers[w.channel - 1].offsetCenti
                                                          : u.registers[w.channel - 1].bKelvin) = w.value;
                    ++trace.writes;
                    ++u.written;
                }
                run.Written(step.station, ktr::Outcome::Good, u.registers);
                break;
            }
            case RackStep::Kind::Done:
                return trace;
        }
    }
    ADD_FAILURE() << "the run did not end by " << maxSeconds << " s";
    return trace;
}

std::vector<RackStep::Kind> Kinds(std::initializer_list<RackStep::Kind> k) {
    return k;
}
using K = RackStep::Kind;

TEST(RackRun, ATwoPointRunCalibratesEveryUnitAndParks) {
    Plant plant = PlantOf(3);
    plant.referenceOffsetC = 0.03;
    RackPlan plan = PlanOf(plant, {0.0, 50.0});
    RackRun run(plan, SessionsOf(plant, plan));
    const double estimate = run.SecondsLeft(0);
    const Trace trace = Drive(run, plant);
    ASSERT_TRUE(run.Finished());
    EXPECT_EQ(run.Fault(), RackFault::None);
    EXPECT_EQ(trace.steps, Kinds({K::SetSource, K::SetSource, K::Write, K::Write, K::Write, K::SetSource,
                                  K::Park, K::Done}));
    EXPECT_EQ(plant.sets, (std::vector<double>{0.0, 50.0, 50.0, 25.0}));
    ASSERT_EQ(run.ReferenceAtPoints().size(), 3u);
    for (const RackRun::Unit& u : run.Units()) {
        const Session& s = u.session.session();
        EXPECT_EQ(s.state, SessionState::Finished) << u.station;
        ASSERT_EQ(s.points.size(), 3u);
        // The reference's own error is in every point, as it read: never hidden.
        for (std::size_t i = 0; i < s.points.size(); ++i)
            EXPECT_DOUBLE_EQ(s.points[i].referenceC, run.ReferenceAtPoints()[i].first);
        EXPECT_NEAR(s.points[0].referenceC, 0.03, 0.01);
        EXPECT_EQ(s.points[2].phase, Phase::AsLeft);
        for (int ch = 0; ch < kChannels; ++ch) {
            EXPECT_EQ(u.session.PhaseDecision(Phase::AsLeft, ch), Decision::Pass)
                << u.station << " CH" << ch + 1;
            EXPECT_LT(std::abs(u.session.WorstErrorC(Phase::AsLeft, ch)), 0.02);
        }
    }
    // The time left at the start is of the order the physics took.
    EXPECT_GT(estimate, 0.5 * plant.now);
    EXPECT_LT(estimate, 2.0 * plant.now);
    EXPECT_EQ(run.SecondsLeft(plant.now), 0.0);
}

// With the device's noise, some one of 32 units' 256 channels fails its window's test by chance at
// nearly every poll: the units are stable once each channel has settled, not when all pass at once.
TEST(RackRun, ARackOfManyNoisyChannelsSettlesWithinAFewWindows) {
    for (const int units : {1, 8, 32}) {
        SCOPED_TRACE(testing::Message() << units << " units");
        Plant plant = PlantOf(units);
        plant.noiseCenti = 2;
        plant.tauSeconds = 1.0;
        plant.slewCPerMinute = 600.0;
        for (UnitModel& u : plant.units) u.lagSeconds = 1.0;
        RackPlan plan = PlanOf(plant, {25.0}, Procedure::CheckOnly);
        plan.setup.windowSeconds = 30.0;
        plan.settleTimeoutSeconds = 1200.0;
        RackRun run(plan, SessionsOf(plant, plan));
        const Trace trace = Drive(run, plant);
        EXPECT_EQ(run.Fault(), RackFault::None) << RackFaultKey(run.Fault());
        EXPECT_TRUE(std::any_of(trace.events.begin(), trace.events.end(),
                                [](const RackEvent& e) { return e.kind == RackEvent::Kind::UnitsStable; }));
        // The source's window, then the units' own, a few polls over: well within four windows.
        EXPECT_LT(plant.now, 4 * plan.setup.windowSeconds);
        for (const RackRun::Unit& u : run.Units())
            EXPECT_EQ(u.session.session().state, SessionState::Finished) << u.station;
    }
}

TEST(RackRun, AsLeftAtEveryPointOrTheLast) {
    for (AsLeftAt at : {AsLeftAt::All, AsLeftAt::Last}) {
        Plant plant = PlantOf(1);
        RackPlan plan = PlanOf(plant, {10.0, 30.0, 60.0}, Procedure::Multi);
        plan.asLeft = at;
        RackRun run(plan, SessionsOf(plant, plan));
        Drive(run, plant);
        EXPECT_EQ(run.Units()[0].session.Count().asLeftPoints, at == AsLeftAt::All ? 3 : 1);
        EXPECT_EQ(run.Units()[0].session.session().state, SessionState::Finished);
    }
}

// Each instrument fault ends the point, parks the source and writes nothing to any unit.
TEST(RackRun, EachInstrumentFaultParksAndWritesNothing) {
    struct Case {
        const char* name;
        std::function<void(Plant&, RackPlan&)> make;
        std::optional<double> limitC;
        RackFault fault;
        ins::Fault instrument;
    } cases[] = {
        {"silent source",
         [](Plant& p, RackPlan&) { p.sourceSilent = true; },
         {},
         RackFault::Source,
         ins::Fault::Silent},
        {"garbled reference",
         [](Plant& p, RackPlan&) { p.referenceGarbage = true; },
         {},
         RackFault::Reference,
         ins::Fault::Garbage},
        {"source never there",
         [](Plant& p, RackPlan& plan) {
             p.unsettled = true;
             plan.settleTimeoutSeconds = 120;
         },
         {},
         RackFault::Source,
         ins::Fault::NotSettled},
        {"reference never settles",
         [](Plant& p, RackPlan& plan) {
             p.referenceScatterC = 0.2;
             plan.settleTimeoutSeconds = 120;
         },
         {},
         RackFault::Reference,
         ins::Fault::NeverStable},
        {"reference far from the set point",
         [](Plant& p, RackPlan& plan) {
             p.referenceOffsetC = 2.0;
             plan.settleTimeoutSeconds = 120;
         },
         {},
         RackFault::Reference,
         ins::Fault::NeverStable},
        {"set point beyond the source", [](Plant&, RackPlan&) {}, 40.0, RackFault::Source,
         ins::Fault::OutOfLimits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plant plant = PlantOf(2);
        RackPlan plan = PlanOf(plant, {0.0, 50.0});
        c.make(plant, plan);
        RackRun run(plan, SessionsOf(plant, plan));
        const Trace trace = Drive(run, plant, 20000, -1, c.limitC);
        ASSERT_TRUE(run.Finished());
        EXPECT_EQ(run.Fault(), c.fault);
        EXPECT_EQ(run.InstrumentFault(), c.instrument);
        EXPECT_EQ(trace.writes, 0);
        ASSERT_FALSE(plant.sets.empty());
        EXPECT_EQ(plant.sets.back(), 25.0) << "parked";
        EXPECT_EQ(trace.steps.end()[-2], K::Park);
        for (const RackRun::Unit& u : run.Units())
            EXPECT_NE(u.session.session().state, SessionState::Applied);
    }
}

TEST(RackRun, AUnitThatStopsAnsweringIsDroppedAndTheOthersGoOn) {
    Plant plant = PlantOf(3);
    plant.units[1].silentFrom = 30;
    RackPlan plan = PlanOf(plant, {0.0, 50.0});
    RackRun run(plan, SessionsOf(plant, plan));
    const Trace trace = Drive(run, plant);
    EXPECT_EQ(run.Fault(), RackFault::None);
    EXPECT_TRUE(run.Units()[1].dropped);
    EXPECT_EQ(run.Units()[1].droppedBy, ktr::Outcome::NoReply);
    EXPECT_EQ(run.Units()[1].session.session().state, SessionState::Interrupted);
    EXPECT_EQ(plant.units[1].written, 0);
    EXPECT_EQ(run.Units()[0].session.session().state, SessionState::Finished);
    EXPECT_EQ(run.Units()[2].session.session().state, SessionState::Finished);
    const auto dropped = std::count_if(trace.events.begin(), trace.events.end(), [](const RackEvent& e) {
        return e.kind == RackEvent::Kind::UnitDropped && e.station == 2;
    });
    EXPECT_EQ(dropped, 1);

    Plant silent = PlantOf(2);
    for (UnitModel& u : silent.units) u.silentFrom = 5;
    RackPlan all = PlanOf(silent, {0.0, 50.0});
    RackRun none(all, SessionsOf(silent, all));
    Drive(none, silent);
    EXPECT_EQ(none.Fault(), RackFault::NoUnitsLeft);
    EXPECT_EQ(silent.sets.back(), 25.0);
}

// Stopped after the first point, the run parks; resumed from the sessions it kept, it starts at the
// second point and never measures the first again.
TEST(RackRun, AStoppedRunParksAndResumesAtTheFirstUnfinishedPoint) {
    Plant plant = PlantOf(2);
    RackPlan plan = PlanOf(plant, {0.0, 50.0});
    RackRun run(plan, SessionsOf(plant, plan));
    double firstTaken = -1;
    run.onEvent = [&](const RackEvent& e) {
        if (e.kind == RackEvent::Kind::PointTaken && firstTaken < 0) firstTaken = plant.now;
    };
    // Find when the first point is taken, then stop a little after it.
    {
        Plant probe = plant;
        RackRun again(plan, SessionsOf(probe, plan));
        const Trace t = Drive(again, probe);
        ASSERT_FALSE(t.events.empty());
    }
    const Trace first = Drive(run, plant, 20000, 200);
    EXPECT_EQ(run.Fault(), RackFault::Stopped);
    EXPECT_EQ(plant.sets.back(), 25.0);
    std::vector<RackRun::Unit> kept;
    for (const RackRun::Unit& u : run.Units()) {
        EXPECT_EQ(u.session.Count().asFoundPoints, 1) << "stop at 200 s falls in the second point";
        kept.push_back({u.station, Calibration(u.session.session())});
    }
    RackRun resumed(plan, std::move(kept));
    EXPECT_EQ(resumed.PointIndex(), 1);
    const std::size_t setsBefore = plant.sets.size();
    const Trace second = Drive(resumed, plant);
    EXPECT_EQ(resumed.Fault(), RackFault::None);
    EXPECT_EQ(
        std::vector<double>(plant.sets.begin() + static_cast<std::ptrdiff_t>(setsBefore), plant.sets.end()),
        (std::vector<double>{50.0, 50.0, 25.0}));
    for (const RackRun::Unit& u : resumed.Units()) {
        EXPECT_EQ(u.session.session().state, SessionState::Finished);
        EXPECT_EQ(u.session.Count().asFoundPoints, 2);
    }
    (void)first;
    (void)second;
}

TEST(RackRun, CheckOnlyDecidesWithoutWriting) {
    Plant plant = PlantOf(2);
    RackPlan plan = PlanOf(plant, {25.0}, Procedure::CheckOnly);
    RackRun run(plan, SessionsOf(plant, plan));
    const Trace trace = Drive(run, plant);
    EXPECT_EQ(trace.writes, 0);
    EXPECT_EQ(trace.steps, Kinds({K::SetSource, K::Park, K::Done}));
    for (const RackRun::Unit& u : run.Units()) EXPECT_EQ(u.session.session().state, SessionState::Finished);
}

TEST(RackRun, BadPlansAreRefused) {
    const Plant plant = PlantOf(2);
    struct Case {
        std::function<void(RackPlan&)> change;
        RackRefusal refusal;
    } cases[] = {
        {[](RackPlan& p) { p.stations.clear(); }, RackRefusal::NoStations},
        {[](RackPlan& p) {
             p.stations = {1, 248};
         },
         RackRefusal::StationOutOfRange},
        {[](RackPlan& p) {
             p.stations = {3, 3};
         },
         RackRefusal::StationTwice},
        {[](RackPlan& p) { p.pointsC.clear(); }, RackRefusal::NoPoints},
        {[](RackPlan& p) { p.pointsC = {20.0}; }, RackRefusal::PointsTooFew},
        {[](RackPlan& p) {
             p.pointsC = {0.0, std::nan("")};
         },
         RackRefusal::BadPoint},
        {[](RackPlan& p) { p.settleTimeoutSeconds = 0; }, RackRefusal::BadTimeout},
        {[](RackPlan& p) { p.sourceBandC = -1; }, RackRefusal::BadBand},
        {[](RackPlan& p) { p.parkC = -300; }, RackRefusal::BadPark},
        {[](RackPlan& p) { p.pollSeconds = 0; }, RackRefusal::BadPoll},
        {[](RackPlan& p) { p.setup.technician.clear(); }, RackRefusal::Setup},
    };
    for (const Case& c : cases) {
        RackPlan plan = PlanOf(plant, {0.0, 50.0});
        c.change(plan);
        EXPECT_EQ(CheckPlan(plan), c.refusal) << RackRefusalKey(c.refusal);
    }
    EXPECT_EQ(CheckPlan(PlanOf(plant, {0.0, 50.0})), RackRefusal::None);
}

}  // namespace

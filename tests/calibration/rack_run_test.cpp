// The rack run's plan and steps on a fake clock, against a small plant of the test's own: a block
// that follows its set point, a reference reading it, and units whose sensors lag it, each channel a
// thermistor off its nominal values, so a solve has something to correct.
#include "calibration/rack_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <random>
#include <utility>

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
    int answerWrites = 1 << 30;      // in its apply: writes answered before it falls silent
    bool lineLostInApply = false;    // ... before the line goes, rather than the unit
    bool stopInApply = false;        // the run is stopped (a signal) after its first write
    bool changeBeforeApply = false;  // its CH3 offset changed behind the run's back before its apply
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
    double lineLostFrom = 1e18;  // seconds: the units' line is gone from then on (every poll ends LineLost)
    std::optional<double> sourceStableFrom;  // its profile asks it: it says it is stable from then on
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

// A unit's registers as the calibration driver sees them during its apply: every exchange done on the
// next turn, the clock the plant's. Writes that go in are counted on the unit.
struct ApplyBench : Device, Clock, Journal {
    UnitModel& unit;
    double now;
    int answerWrites = 1 << 30;  // writes answered before the unit falls silent
    bool lineLost = false;       // then the line goes instead
    bool changeBeforeApply = false;
    std::deque<std::function<void()>> due;
    std::vector<Session> commits;

    ApplyBench(UnitModel& u, double t) : unit(u), now(t) {}
    static ktr::Reading Good(ktr::Quantity q, int ch, std::int64_t raw) {
        ktr::Reading r;
        r.quantity = q;
        r.channel = ch;
        r.raw = raw;
        r.value = static_cast<double>(raw);
        r.state = ktr::ValueState::Good;
        return r;
    }
    void Read(ktr::Quantity q, std::function<void(const ReadEnd&)> done) override {
        ReadEnd end;
        end.outcome = ktr::Outcome::Good;
        if (q == ktr::Quantity::HardwareId) {
            end.readings = {Good(q, 0, 23100 + unit.station)};
        } else {
            if (changeBeforeApply) unit.registers[2].offsetCenti = 33;
            for (int ch = 1; ch <= kChannels; ++ch) {
                const ChannelSettings& reg = unit.registers[ch - 1];
                end.readings.push_back(
                    Good(q, ch, q == ktr::Quantity::Offsets ? reg.offsetCenti : reg.bKelvin));
            }
        }
        due.push_back([done, end] { done(end); });
    }
    void Write(const RegisterWrite& w, std::function<void(const WriteEnd&)> done) override {
        WriteEnd end;
        end.outcome = answerWrites-- > 0 ? ktr::Outcome::Good
                      : lineLost         ? ktr::Outcome::LineLost
                                         : ktr::Outcome::NoReply;
        if (end.outcome == ktr::Outcome::Good) {
            (w.quantity == ktr::Quantity::Offsets ? unit.registers[w.channel - 1].offsetCenti
                                                  : unit.registers[w.channel - 1].bKelvin) = w.value;
            ++unit.written;
        }
        due.push_back([done, end] { done(end); });
    }
    void Drop() override { due.clear(); }
    double Seconds() override { return now; }
    std::int64_t WallMs() override { return 1'700'000'000'000 + static_cast<std::int64_t>(now * 1000); }
    void After(int, std::function<void()> fn) override { due.push_back(std::move(fn)); }
    bool Commit(const Session& s, std::string*) override {
        commits.push_back(s);
        return true;
    }
    bool Copy(const Session&, std::string*) override { return true; }
    std::function<void()> afterFirstWrite;
    void Run() {
        while (!due.empty()) {
            auto fn = std::move(due.front());
            due.pop_front();
            fn();
            // Its answer still due: the stop comes between the write and its read-back.
            if (afterFirstWrite && unit.written > 0) std::exchange(afterFirstWrite, nullptr)();
        }
    }
};

struct Trace {
    std::vector<RackStep::Kind> steps;  // every step but Wait and Poll
    std::vector<RackEvent> events;
    int writes = 0;
    int applyCommits = 0;  // the driver kept the session during the applies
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
                if (plant.sourceStableFrom) {
                    ins::Answer word;
                    word.stable = plant.now >= *plant.sourceStableFrom;
                    word.text = word.stable ? "1" : "0";
                    poll.sourceStability = word;
                }
                for (const int station : run.Polling()) {
                    const UnitModel& u = plant.units[static_cast<std::size_t>(station - 1)];
                    UnitReading r;
                    r.station = station;
                    if (plant.now >= plant.lineLostFrom)
                        r.outcome = ktr::Outcome::LineLost;
                    else if (plant.now >= u.silentFrom)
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
                // The apply is the calibration driver's own, as in every other flow.
                UnitModel& u = plant.units[static_cast<std::size_t>(step.station - 1)];
                ApplyBench bench(u, plant.now);
                bench.answerWrites = u.answerWrites;
                bench.lineLost = u.lineLostInApply;
                bench.changeBeforeApply = u.changeBeforeApply;
                Runner runner(bench, bench, bench);
                if (u.stopInApply)
                    bench.afterFirstWrite = [&] {
                        runner.Interrupt(Interruption::ByTechnician);
                        run.Stop();
                    };
                Report end;
                runner.onReport = [&](const Report& r) {
                    if (r.event != Event::NotKept) end = r;
                };
                const Session& held =
                    std::find_if(run.Units().begin(), run.Units().end(), [&](const auto& x) {
                        return x.station == step.station;
                    })->session.session();
                const int before = u.written;
                EXPECT_EQ(runner.Take(held), Refusal::None);
                EXPECT_EQ(runner.Apply(), Refusal::None);
                bench.Run();
                trace.writes += u.written - before;
                trace.applyCommits += static_cast<int>(bench.commits.size());
                run.Applied(step.station, runner.session(), end);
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
        for (std::size_t i = 0; i < s.points.size(); ++i) {
            EXPECT_DOUBLE_EQ(s.points[i].referenceC, run.ReferenceAtPoints()[i].first);
            // Its scatter over the point too, for the medium's stability in the uncertainty.
            EXPECT_DOUBLE_EQ(s.points[i].referenceStddevC, run.ReferenceAtPoints()[i].second);
        }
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
        plan.setup.asLeft = at;
        RackRun run(plan, SessionsOf(plant, plan));
        Drive(run, plant);
        EXPECT_EQ(run.Units()[0].session.Count().asLeftPoints, at == AsLeftAt::All ? 3 : 1);
        EXPECT_EQ(run.Units()[0].session.session().state, SessionState::Finished);
    }
}

// A channel within the adjustment limit at every point is not written to and is decided as found;
// the others are adjusted and measured as left at every point.
TEST(RackRun, AChannelWithinTheAdjustmentLimitIsNotWritten) {
    Plant plant = PlantOf(1);
    plant.units[0].r25[3] = kNominalOhm;  // CH4 reads true
    RackPlan plan = PlanOf(plant, {10.0, 40.0});
    plan.setup.adjustLimitC = 0.03;
    plan.setup.asLeft = AsLeftAt::All;
    const Settings before = plant.units[0].registers;
    RackRun run(plan, SessionsOf(plant, plan));
    Drive(run, plant);
    const Session& s = run.Units()[0].session.session();
    ASSERT_EQ(s.state, SessionState::Finished);
    ASSERT_TRUE(s.proposal);
    EXPECT_EQ((*s.proposal)[3].fault, ChannelFault::WithinAdjustLimit);
    EXPECT_EQ(plant.units[0].registers[3], before[3]);
    EXPECT_EQ(s.asLeftDecision[3], s.asFoundDecision[3]);
    EXPECT_EQ(run.Units()[0].session.Count().asLeftPoints, 2);
    for (int ch = 0; ch < kChannels; ++ch) {
        if (ch == 3) continue;
        EXPECT_EQ((*s.proposal)[ch].fault, ChannelFault::None) << ch;
        EXPECT_NE(plant.units[0].registers[ch], before[ch]) << ch;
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

// Each unit's apply keeps the driver's rules: checked first, every write traced in its session, and a
// unit that changed or stopped half way dropped with what went in named, while the others go on.
TEST(RackRun, EachUnitIsAppliedByTheCalibrationDriversRules) {
    struct Case {
        const char* name;
        int answerWrites;
        bool changed;
        bool inPart;
        int written;  // to unit 2
    } cases[] = {
        {"applied", 1 << 30, false, false, -1},
        {"changed before apply", 1 << 30, true, false, 0},
        {"silent after two writes", 2, false, true, 2},
        {"silent at the first write", 0, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plant plant = PlantOf(3);
        plant.units[1].answerWrites = c.answerWrites;
        plant.units[1].changeBeforeApply = c.changed;
        RackPlan plan = PlanOf(plant, {0.0, 50.0});
        RackRun run(plan, SessionsOf(plant, plan));
        std::vector<RackEvent> drops;
        const Trace trace = Drive(run, plant);
        for (const RackEvent& e : trace.events)
            if (e.kind == RackEvent::Kind::UnitDropped) drops.push_back(e);
        EXPECT_EQ(run.Fault(), RackFault::None);
        EXPECT_EQ(trace.applyCommits, c.changed ? 2 : 3) << "the driver keeps each apply in the records";
        for (const int i : {0, 2}) {
            const Session& s = run.Units()[i].session.session();
            EXPECT_EQ(s.state, SessionState::Finished);
            // Every register that went in is traced, with what it held before.
            EXPECT_EQ(static_cast<int>(s.writes.size()), plant.units[i].written);
            for (const WriteTrace& w : s.writes) EXPECT_TRUE(w.kept);
        }
        const RackRun::Unit& u = run.Units()[1];
        EXPECT_EQ(u.writtenInPart, c.inPart);
        if (c.written < 0) {
            EXPECT_FALSE(u.dropped);
            EXPECT_EQ(u.session.session().state, SessionState::Finished);
            EXPECT_TRUE(drops.empty());
            continue;
        }
        EXPECT_TRUE(u.dropped);
        EXPECT_EQ(plant.units[1].written, c.written);
        EXPECT_NE(u.session.session().state, SessionState::Finished);
        ASSERT_EQ(drops.size(), 1u);
        EXPECT_EQ(drops[0].station, 2);
        ASSERT_TRUE(drops[0].apply);
        EXPECT_EQ(drops[0].apply->event, c.changed ? Event::UnitChanged : Event::WriteStopped);
        // The trace holds the writes answered and the one that was not.
        const auto answered =
            std::count_if(u.session.session().writes.begin(), u.session.session().writes.end(),
                          [](const WriteTrace& w) { return w.answered; });
        EXPECT_EQ(answered, c.written);
        EXPECT_EQ(u.session.session().writes.size(),
                  c.changed ? 0u : static_cast<std::size_t>(c.written + 1));
    }
}

// The source's own word on its stability, when its profile asks for it, is heard beside the run's own
// gate: a point waits for both, and a source that never says it is stable has not settled.
TEST(RackRun, TheSourcesOwnStabilityWordIsHeardBesideTheGate) {
    auto firstSettled = [](const Trace& t) {
        for (const RackEvent& e : t.events)
            if (e.kind == RackEvent::Kind::SourceReached) return true;
        return false;
    };
    double gateAlone = 0;
    {
        Plant plant = PlantOf(1);
        RackPlan plan = PlanOf(plant, {0.0});
        plan.setup.procedure = Procedure::Offset;
        RackRun run(plan, SessionsOf(plant, plan));
        run.onEvent = [&](const RackEvent& e) {
            if (e.kind == RackEvent::Kind::SourceReached && gateAlone == 0) gateAlone = plant.now;
        };
        for (int guard = 0; guard < 100000 && gateAlone == 0; ++guard) {
            const RackStep step = run.Next(plant.now);
            if (step.kind == RackStep::Kind::SetSource) {
                plant.setC = step.valueC;
                run.SourceSet(plant.now, ins::Fault::None);
            } else if (step.kind == RackStep::Kind::Wait) {
                plant.Advance(step.untilSeconds);
            } else if (step.kind == RackStep::Kind::Poll) {
                RackPoll poll;
                poll.seconds = plant.now;
                poll.source.valueC = poll.reference.valueC = plant.blockC;
                for (const UnitModel& u : plant.units)
                    poll.units.push_back({u.station, ktr::Outcome::Good, plant.SampleOf(u)});
                run.Polled(poll);
            }
        }
        ASSERT_GT(gateAlone, 0);
    }
    // Said stable well after the gate alone would have settled: the point waits for it.
    Plant late = PlantOf(1);
    late.sourceStableFrom = gateAlone + 60;
    RackPlan plan = PlanOf(late, {0.0});
    plan.setup.procedure = Procedure::Offset;
    RackRun run(plan, SessionsOf(late, plan));
    const Trace trace = Drive(run, late);
    EXPECT_TRUE(firstSettled(trace));
    EXPECT_EQ(run.Fault(), RackFault::None);
    EXPECT_EQ(run.Units()[0].session.session().state, SessionState::Finished);
    EXPECT_GE(run.Units()[0].session.session().points.front().samples.front().seconds,
              *late.sourceStableFrom + plan.setup.windowSeconds);

    // Never said stable: the source has not settled, however well it holds its band.
    Plant never = PlantOf(1);
    never.sourceStableFrom = 1e18;
    RackPlan timed = PlanOf(never, {0.0});
    timed.setup.procedure = Procedure::Offset;
    timed.settleTimeoutSeconds = 120;
    RackRun stuck(timed, SessionsOf(never, timed));
    const Trace t = Drive(stuck, never);
    EXPECT_EQ(stuck.Fault(), RackFault::Source);
    EXPECT_EQ(stuck.InstrumentFault(), ins::Fault::NotSettled);
    EXPECT_FALSE(firstSettled(t));
    EXPECT_EQ(t.writes, 0);
    EXPECT_EQ(never.sets.back(), 25.0);
}

// A run stopped during a unit's apply (by a view, while the apply is under way) ends with nothing
// dropped: the unit's session is kept as interrupted with its write traced, and the source is parked.
TEST(RackRun, AStopDuringAnApplyDropsNoUnit) {
    Plant plant = PlantOf(2);
    plant.units[0].stopInApply = true;
    RackPlan plan = PlanOf(plant, {0.0, 50.0});
    RackRun run(plan, SessionsOf(plant, plan));
    const Trace trace = Drive(run, plant);
    EXPECT_EQ(run.Fault(), RackFault::Stopped);
    EXPECT_EQ(plant.sets.back(), 25.0);
    for (const RackEvent& e : trace.events) EXPECT_NE(e.kind, RackEvent::Kind::UnitDropped);
    EXPECT_FALSE(run.Units()[0].dropped);
    EXPECT_EQ(run.Units()[0].session.session().state, SessionState::Interrupted);
    // The write under way is kept, unanswered: it may have gone in.
    ASSERT_EQ(run.Units()[0].session.session().writes.size(), 1u);
    EXPECT_FALSE(run.Units()[0].session.session().writes[0].answered);
    EXPECT_EQ(plant.units[1].written, 0) << "nothing written after the stop";
}

// The units' line going (unplugged) is no unit's fault: nothing is dropped, every session is kept as
// interrupted, the source parked, and the run resumed from the sessions goes on where it stopped, during a
// point or half way through a unit's apply.
TEST(RackRun, ALostLineEndsTheRunResumably) {
    struct Case {
        const char* name;
        double lostAt;
        bool inApply;
    } cases[] = {{"during the second point", 200, false}, {"in the second unit's apply", 1e18, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plant plant = PlantOf(3);
        plant.lineLostFrom = c.lostAt;
        if (c.inApply) {
            plant.units[1].answerWrites = 2;
            plant.units[1].lineLostInApply = true;
        }
        RackPlan plan = PlanOf(plant, {0.0, 50.0});
        RackRun run(plan, SessionsOf(plant, plan));
        const Trace trace = Drive(run, plant);
        EXPECT_EQ(run.Fault(), RackFault::LineLost);
        EXPECT_EQ(plant.sets.back(), 25.0) << "parked";
        for (const RackEvent& e : trace.events) EXPECT_NE(e.kind, RackEvent::Kind::UnitDropped);
        for (const RackRun::Unit& u : run.Units()) {
            EXPECT_FALSE(u.dropped) << u.station;
            if (!c.inApply || u.station != 1) {
                EXPECT_EQ(u.session.session().state, SessionState::Interrupted) << u.station;
            }
        }
        if (c.inApply) {
            EXPECT_TRUE(run.Units()[1].writtenInPart);
            EXPECT_EQ(plant.units[2].written, 0) << "nothing written after the line went";
        }
        // Back: the run resumed from the sessions goes on.
        plant.lineLostFrom = 1e18;
        plant.units[1].answerWrites = 1 << 30;
        std::vector<RackRun::Unit> kept;
        for (const RackRun::Unit& u : run.Units())
            kept.push_back({u.station, Calibration(u.session.session())});
        RackRun resumed(plan, std::move(kept));
        const Trace again = Drive(resumed, plant);
        EXPECT_EQ(resumed.Fault(), RackFault::None);
        for (const RackRun::Unit& u : resumed.Units()) {
            // A unit left written in part is not written over: its check before apply finds it changed.
            const bool inPart = c.inApply && u.station == 2;
            EXPECT_EQ(u.session.session().state == SessionState::Finished, !inPart) << u.station;
            EXPECT_EQ(u.writtenInPart, inPart) << u.station;
            EXPECT_EQ(u.session.Count().asFoundPoints, 2) << u.station;
        }
    }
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
        // As left at every point, a reference taken a degree from the set point both times could stand
        // for no as-found point.
        {[](RackPlan& p) {
             p.setup.asLeft = AsLeftAt::All;
             p.referenceNearC = 1.5;
         },
         RackRefusal::BadBand},
        {[](RackPlan& p) { p.setup.adjustLimitC = 0.2; }, RackRefusal::Setup},
    };
    for (const Case& c : cases) {
        RackPlan plan = PlanOf(plant, {0.0, 50.0});
        c.change(plan);
        EXPECT_EQ(CheckPlan(plan), c.refusal) << RackRefusalKey(c.refusal);
    }
    EXPECT_EQ(CheckPlan(PlanOf(plant, {0.0, 50.0})), RackRefusal::None);
}

}  // namespace

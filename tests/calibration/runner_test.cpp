// The calibration driver's rules against a unit of the test's own: a bank of registers, thermistors the
// device computes with its registers, and a clock the test steps. Each rule is a case: the poll period,
// the reference's range, what apply writes and what it checks first (every time), restore, the
// records at every step and first, and an interruption kept and resumed.
#include "calibration/runner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>

#include "calibration/device_model.h"
#include "transmitter/register_map.h"

namespace {

using cal::Event;
using cal::Refusal;
using cal::SessionState;
using Stage = cal::Runner::Stage;

// A unit on the bench and the bench's clock: every exchange ends on the next turn of Run(), timers
// fire in time order, and the clock jumps to the next timer when nothing else is due.
struct Bench : cal::Device, cal::Clock, cal::Journal {
    std::array<double, cal::kChannels> r25{};
    cal::Settings registers{};
    double bathC = 25.0;
    double now = 0.0;
    std::deque<std::function<void()>> due;
    std::multimap<double, std::function<void()>> timers;
    std::vector<std::string> frames;  // "R offsets", "W CH1 offset 7", ...
    bool forget = false;              // the unit drops what is written (it reads back the old value)
    int silentAfter = -1;             // exchanges answered before the unit falls silent
    bool lineLostNow = false;
    int exchanges = 0;
    std::int64_t hardwareId = 23100;  // the unit on the line

    // The journal: the records' commits and the copies after them, in order.
    std::vector<cal::Session> commits;
    std::vector<std::string> order;
    bool refuseCommit = false;

    Bench() {
        const double spread[cal::kChannels] = {-0.01, 0.01, 0.0, 0.005, -0.005, 0.01, -0.01, 0.0};
        for (int ch = 0; ch < cal::kChannels; ++ch) {
            r25[ch] = 10000 * (1 + spread[ch]);
            registers[ch] = {0, 3950};
        }
    }

    ktr::Outcome Answer() {
        ++exchanges;
        if (lineLostNow) return ktr::Outcome::LineLost;
        if (silentAfter >= 0 && exchanges > silentAfter) return ktr::Outcome::NoReply;
        return ktr::Outcome::Good;
    }
    static ktr::Reading Good(ktr::Quantity q, int ch, std::int64_t raw, double value) {
        ktr::Reading r;
        r.quantity = q;
        r.channel = ch;
        r.raw = raw;
        r.value = value;
        r.state = ktr::ValueState::Good;
        return r;
    }
    void Read(ktr::Quantity q, std::function<void(const cal::ReadEnd&)> done) override {
        cal::ReadEnd end;
        end.outcome = Answer();
        frames.push_back("R " + std::to_string(static_cast<int>(q)));
        if (end.outcome == ktr::Outcome::Good) {
            switch (q) {
                case ktr::Quantity::HardwareId:
                    end.readings = {Good(q, 0, hardwareId, static_cast<double>(hardwareId))};
                    break;
                case ktr::Quantity::StationAddress:
                    end.readings = {Good(q, 0, 1, 1)};
                    break;
                case ktr::Quantity::BaudRate:
                    end.readings = {Good(q, 0, 5, 9600)};
                    break;
                case ktr::Quantity::Parity:
                case ktr::Quantity::StopBits:
                    end.readings = {Good(q, 0, 0, 0)};
                    break;
                default:
                    for (int ch = 1; ch <= cal::kChannels; ++ch) {
                        const cal::ChannelSettings& reg = registers[ch - 1];
                        const double ohm = std::round(cal::ThermistorOhm(bathC, r25[ch - 1], 3950));
                        if (q == ktr::Quantity::Offsets)
                            end.readings.push_back(Good(q, ch, reg.offsetCenti, reg.offsetCenti / 100.0));
                        else if (q == ktr::Quantity::BValues)
                            end.readings.push_back(Good(q, ch, reg.bKelvin, reg.bKelvin));
                        else if (q == ktr::Quantity::Resistances)
                            end.readings.push_back(Good(q, ch, static_cast<std::int64_t>(ohm), ohm));
                        else {
                            const double c = std::round(
                                cal::DeviceC(ohm, 10000, reg.bKelvin, reg.offsetCenti / 100.0) * 100);
                            end.readings.push_back(Good(q, ch, static_cast<std::int64_t>(c), c / 100));
                        }
                    }
            }
        }
        due.push_back([done, end] { done(end); });
    }
    void Write(const cal::RegisterWrite& w, std::function<void(const cal::WriteEnd&)> done) override {
        cal::WriteEnd end;
        end.outcome = Answer();
        const bool b = w.quantity == ktr::Quantity::BValues;
        frames.push_back("W CH" + std::to_string(w.channel) + (b ? " b " : " offset ") +
                         std::to_string(w.value));
        if (end.outcome == ktr::Outcome::Good) {
            if (forget)
                end.outcome = ktr::Outcome::NotKept;
            else
                (b ? registers[w.channel - 1].bKelvin : registers[w.channel - 1].offsetCenti) = w.value;
        }
        due.push_back([done, end] { done(end); });
    }
    void Drop() override {
        due.clear();
        timers.clear();
    }
    double Seconds() override { return now; }
    std::int64_t WallMs() override { return 1'700'000'000'000 + static_cast<std::int64_t>(now * 1000); }
    void After(int ms, std::function<void()> fn) override {
        timers.emplace(now + ms / 1000.0, std::move(fn));
    }
    bool Commit(const cal::Session& s, std::string* why) override {
        order.push_back("commit " + std::to_string(static_cast<int>(s.state)));
        if (refuseCommit) {
            *why = "the records are read-only";
            return false;
        }
        commits.push_back(s);
        return true;
    }
    bool Copy(const cal::Session& s, std::string*) override {
        order.push_back("copy " + std::to_string(static_cast<int>(s.state)));
        return true;
    }

    // Runs until nothing is due, or until stop says so.
    void Run(const std::function<bool()>& stop = {}) {
        for (int turns = 0; turns < 100000; ++turns) {
            if (stop && stop()) return;
            if (!due.empty()) {
                auto fn = std::move(due.front());
                due.pop_front();
                fn();
                continue;
            }
            if (timers.empty()) return;
            auto first = timers.begin();
            now = std::max(now, first->first);
            auto fn = std::move(first->second);
            timers.erase(first);
            fn();
        }
        FAIL() << "the bench never came to rest";
    }
    int Writes() const {
        int n = 0;
        for (const auto& f : frames) n += f[0] == 'W';
        return n;
    }
};

class RunnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        runner.onReport = [this](const cal::Report& r) { reports.push_back(r); };
        setup.channels.fill(true);
        setup.procedure = cal::Procedure::Offset;
        setup.referenceId = "PT100-7";
        setup.technician = "Li Wei";
        setup.samples = 3;
        setup.windowSeconds = 2.0;
    }
    bool Told(Event e) const {
        for (const auto& r : reports)
            if (r.event == e) return true;
        return false;
    }
    void Started() {
        ASSERT_EQ(runner.Start("s1", setup), Refusal::None);
        bench.Run();
        ASSERT_EQ(runner.CurrentStage(), Stage::Ready);
        ASSERT_TRUE(Told(Event::Started));
    }
    void PointAt(double c) {
        ASSERT_EQ(runner.BeginPoint(c), Refusal::None);
        bench.Run();
        ASSERT_EQ(runner.CurrentStage(), Stage::Ready);
    }
    // Started, one point at the bath, solved.
    void Solved() {
        Started();
        PointAt(bench.bathC + 0.1);  // every channel reads 0.1 degC low: each gets an offset
        ASSERT_EQ(runner.Solve(), Refusal::None);
    }

    Bench bench;
    cal::Runner runner{bench, bench, bench};
    cal::Setup setup;
    std::vector<cal::Report> reports;
};

TEST(RunnerRules, APointIsPolledTenTimesAWindowAndNoSlowerThanOnceASecond) {
    struct Case {
        double window;
        int ms;
    } cases[] = {{30, 1000}, {10, 1000}, {5, 500}, {1.5, 150}, {0.5, 100}, {0.1, 100}};
    for (const Case& c : cases) {
        cal::Setup s;
        s.windowSeconds = c.window;
        EXPECT_EQ(cal::PollPeriodMs(s), c.ms) << c.window;
    }
}

TEST_F(RunnerTest, APointPollsAtThePeriodAndIsKeptInTheRecords) {
    Started();
    ASSERT_EQ(runner.BeginPoint(25.0), Refusal::None);
    std::vector<double> times;
    runner.onSample = [&] { times.push_back(runner.LastSample()->seconds); };
    bench.Run();
    ASSERT_TRUE(Told(Event::PointTaken));
    ASSERT_GE(times.size(), 4u);
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 0.2, 1e-9);
    ASSERT_FALSE(bench.commits.empty());
    EXPECT_EQ(bench.commits.back().points.size(), 1u);
    EXPECT_EQ(bench.commits.back().state, SessionState::Measuring);
}

// The unit's measuring range, and nothing is sent for a reference outside it.
TEST_F(RunnerTest, AReferenceOutsideTheMeasuringRangeIsRefusedBeforeAnyFrame) {
    Started();
    const std::size_t sent = bench.frames.size();
    for (double c : {-60.01, 200.01, -273.15, 1000.0, std::nan("")})
        EXPECT_NE(runner.BeginPoint(c), Refusal::None) << c;
    EXPECT_EQ(runner.BeginPoint(250), Refusal::ReferenceOutOfRange);
    EXPECT_EQ(bench.frames.size(), sent);
    EXPECT_EQ(runner.BeginPoint(ktr::reg::kMeasuringLowC), Refusal::None);
    EXPECT_EQ(runner.CancelPoint(), Refusal::None);
}

TEST_F(RunnerTest, ApplyWritesOnlyWhatDiffersAndChecksTheUnitFirstEveryTime) {
    // CH3 already holds what the solve will propose for it; its offset is not written again.
    Solved();
    const cal::Proposal proposal = *runner.session().proposal;
    ASSERT_EQ(proposal[0].proposed.bKelvin, 3950) << "offset only: the B values stay";
    const std::size_t before = bench.frames.size();
    ASSERT_EQ(runner.Apply(), Refusal::None);
    bench.Run();
    ASSERT_TRUE(Told(Event::Applied));
    int writes = 0;
    for (std::size_t i = before; i < bench.frames.size(); ++i) writes += bench.frames[i][0] == 'W';
    int changes = 0;
    for (const auto& p : proposal) changes += p.proposed.offsetCenti != p.asFound.offsetCenti;
    EXPECT_EQ(writes, changes) << "no B value written: the unit holds it already";
    EXPECT_EQ(runner.session().state, SessionState::Applied);
    EXPECT_EQ(runner.session().writes.size(), static_cast<std::size_t>(changes));
    EXPECT_TRUE(runner.session().writes.front().kept);

    // The unit lost what was written (a power cut): the as-left point is refused, nothing measured.
    for (auto& r : bench.registers) r = {0, 3950};
    reports.clear();
    ASSERT_EQ(runner.BeginPoint(25.1), Refusal::None);
    bench.Run();
    ASSERT_TRUE(Told(Event::UnitChanged));
    EXPECT_EQ(runner.CurrentStage(), Stage::Ready);
    EXPECT_EQ(runner.session().points.size(), 1u) << "no as-left point";
    EXPECT_EQ(runner.CurrentPoint().phase, cal::PointPhase::Idle);
}

// A session taken up (from its file) is the unit's it was started on: before its first exchange
// with the unit, the driver reads the ID on the line and goes no further on another unit.
TEST_F(RunnerTest, ASessionTakenUpTalksOnlyToItsOwnUnit) {
    Solved();
    const cal::Session stored = runner.session();
    struct Step {
        const char* what;
        std::function<Refusal(cal::Runner&)> begin;
    } steps[] = {
        {"apply", [](cal::Runner& r) { return r.Apply(); }},
        {"restore", [](cal::Runner& r) { return r.Restore(); }},
        {"a point", [](cal::Runner& r) { return r.BeginPoint(30.0); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        Bench other;
        other.hardwareId = 24200;
        other.registers = bench.registers;
        cal::Runner taken{other, other, other};
        std::vector<cal::Report> told;
        taken.onReport = [&](const cal::Report& r) { told.push_back(r); };
        ASSERT_EQ(taken.Take(stored), Refusal::None);
        ASSERT_EQ(step.begin(taken), Refusal::None);
        other.Run();
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back().event, Event::OtherUnit);
        EXPECT_EQ(told.back().hardwareId, "24200");
        EXPECT_EQ(
            other.frames,
            std::vector<std::string>{"R " + std::to_string(static_cast<int>(ktr::Quantity::HardwareId))})
            << "nothing but the ID read";
        EXPECT_EQ(taken.CurrentStage(), Stage::Ready);
        EXPECT_EQ(taken.session().points.size(), stored.points.size());
        EXPECT_EQ(taken.session().state, stored.state);
        EXPECT_TRUE(other.commits.empty());

        // The session's own unit: the step goes on after the one read of its ID.
        other.hardwareId = 23100;
        told.clear();
        ASSERT_EQ(step.begin(taken), Refusal::None);
        other.Run();
        for (const auto& r : told) EXPECT_NE(r.event, Event::OtherUnit);
        EXPECT_GT(other.frames.size(), 2u);
    }
    // A caller that read the unit itself says so: no second read of the ID.
    Bench same;
    same.registers = bench.registers;
    cal::Runner known{same, same, same};
    ASSERT_EQ(known.Take(stored, true), Refusal::None);
    ASSERT_EQ(known.Apply(), Refusal::None);
    same.Run();
    EXPECT_NE(same.frames.front(), "R " + std::to_string(static_cast<int>(ktr::Quantity::HardwareId)));
}

TEST_F(RunnerTest, ApplyIsRefusedWhenTheUnitNoLongerHoldsItsAsFoundValues) {
    Solved();
    bench.registers[4].bKelvin = 3977;  // someone wrote CH5's B value meanwhile
    ASSERT_EQ(runner.Apply(), Refusal::None);
    bench.Run();
    ASSERT_TRUE(Told(Event::UnitChanged));
    EXPECT_EQ(reports.back().channels, std::vector<int>{5});
    EXPECT_EQ(bench.Writes(), 0);
    EXPECT_EQ(runner.session().state, SessionState::Solved);
}

// A write without an answer: what went in before is told and kept, never "nothing done".
TEST_F(RunnerTest, AWriteThatGetsNoAnswerIsAPartialWriteInTheRecords) {
    Solved();
    bench.silentAfter = bench.exchanges + 2 + 3;  // the check's two reads, then three writes
    ASSERT_EQ(runner.Apply(), Refusal::None);
    bench.Run();
    ASSERT_TRUE(Told(Event::WriteStopped));
    const cal::Report& r = reports.back().event == Event::WriteStopped ? reports.back() : reports.front();
    EXPECT_EQ(r.outcome, ktr::Outcome::NoReply);
    EXPECT_EQ(r.written.size(), 3u);
    ASSERT_FALSE(bench.commits.empty());
    EXPECT_EQ(bench.commits.back().writes.size(), 4u) << "three kept and the one without an answer";
    EXPECT_FALSE(bench.commits.back().writes.back().answered);
    EXPECT_EQ(runner.CurrentStage(), Stage::Ready);
}

// Interrupted with a write sent and its answer not yet in (the technician's Ctrl-C between the two):
// that write may have gone in, and the session kept as interrupted says so.
TEST_F(RunnerTest, AnInterruptionWithAWriteUnderWayKeepsThatWriteAsUnanswered) {
    Solved();
    ASSERT_EQ(runner.Apply(), Refusal::None);
    bench.Run([&] { return bench.Writes() == 2; });  // the second sent, its answer still due
    ASSERT_EQ(runner.CurrentStage(), Stage::Writing);
    ASSERT_EQ(runner.Interrupt(cal::Interruption::ByTechnician), Refusal::None);
    bench.Run();
    ASSERT_FALSE(bench.commits.empty());
    const cal::Session& kept = bench.commits.back();
    EXPECT_EQ(kept.state, SessionState::Interrupted);
    ASSERT_EQ(kept.writes.size(), 2u) << "the one answered and the one under way";
    EXPECT_TRUE(kept.writes[0].kept);
    EXPECT_FALSE(kept.writes[1].answered);
    EXPECT_FALSE(kept.writes[1].kept);
}

TEST_F(RunnerTest, RestoreWritesOnlyWhatDiffersAndOfAFinishedSessionIsARestoredRecord) {
    Solved();
    ASSERT_EQ(runner.Apply(), Refusal::None);
    bench.Run();
    PointAt(25.1);
    ASSERT_EQ(runner.session().state, SessionState::Finished);
    bench.registers[1].offsetCenti = 0;  // CH2 went back by itself
    const int writesBefore = bench.Writes();
    reports.clear();
    ASSERT_EQ(runner.Restore(), Refusal::None);
    bench.Run();
    ASSERT_TRUE(Told(Event::Restored));
    EXPECT_TRUE(reports.front().wasFinished);
    EXPECT_TRUE(reports.front().channels.empty());
    EXPECT_EQ(bench.Writes() - writesBefore, 7) << "every offset but CH2's";
    EXPECT_EQ(bench.commits.back().state, SessionState::Restored);
    int restores = 0;
    for (const auto& w : bench.commits.back().writes) restores += w.kind == cal::WriteKind::Restore;
    EXPECT_EQ(restores, 7);
    for (const auto& r : bench.registers) EXPECT_EQ(r, (cal::ChannelSettings{0, 3950}));
}

// A signed session is kept as it was signed: its restore is refused before any frame, so that the unit
// is never left otherwise than the record shows it.
TEST_F(RunnerTest, ASignedSessionIsNotRestored) {
    Solved();
    ASSERT_EQ(runner.Apply(), Refusal::None);
    bench.Run();
    PointAt(25.1);
    cal::Session s = runner.session();
    ASSERT_EQ(s.state, SessionState::Finished);
    s.signature = cal::Session::Signature{"Zhang Min", "Technical manager", 1'700'000'100'000};
    ASSERT_EQ(runner.Take(s), Refusal::None);
    const std::size_t frames = bench.frames.size();
    const std::size_t commits = bench.commits.size();
    EXPECT_EQ(runner.Restore(), Refusal::Signed);
    bench.Run();
    EXPECT_EQ(bench.frames.size(), frames);
    EXPECT_EQ(bench.commits.size(), commits);
    EXPECT_EQ(runner.session().state, SessionState::Finished);
    EXPECT_EQ(runner.CurrentStage(), Stage::Ready);
}

// The records first, then the copy; a step the records refuse leaves no copy.
TEST_F(RunnerTest, TheCopyIsWrittenOnlyAfterTheRecordsHaveTheStep) {
    Started();
    EXPECT_EQ(bench.order, (std::vector<std::string>{"commit 0", "copy 0"}));
    bench.refuseCommit = true;
    bench.order.clear();
    reports.clear();
    PointAt(25.0);
    EXPECT_EQ(bench.order, std::vector<std::string>{"commit 1"});
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[1].event, Event::PointTaken);
    EXPECT_EQ(reports[2].event, Event::NotKept) << "after the step's own report";
    EXPECT_EQ(reports[2].message, "the records are read-only");
}

TEST_F(RunnerTest, AnInterruptionIsKeptAndTheNextStepResumes) {
    struct Case {
        const char* name;
        std::function<void(cal::Runner&, Bench&)> interrupt;
        cal::Interruption why;
    };
    const Case cases[] = {
        {"closed", [](cal::Runner& r, Bench&) { r.Interrupt(cal::Interruption::Closed); },
         cal::Interruption::Closed},
        {"signal", [](cal::Runner& r, Bench&) { r.Interrupt(cal::Interruption::ByTechnician); },
         cal::Interruption::ByTechnician},
        {"port watch", [](cal::Runner& r, Bench&) { r.LineLost(); }, cal::Interruption::LineLost},
        {"exchange", [](cal::Runner&, Bench& b) { b.lineLostNow = true; }, cal::Interruption::LineLost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        cal::Runner r(b, b, b);
        std::vector<cal::Report> told;
        r.onReport = [&](const cal::Report& rep) { told.push_back(rep); };
        ASSERT_EQ(r.Start("s", setup), Refusal::None);
        b.Run();
        ASSERT_EQ(r.BeginPoint(25.0), Refusal::None);
        int polls = 0;
        b.Run([&] { return ++polls > 6; });  // a few readings into the point
        ASSERT_EQ(r.CurrentStage(), Stage::Settling);
        c.interrupt(r, b);
        b.Run();
        ASSERT_EQ(r.CurrentStage(), Stage::Ready);
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back().event, Event::Interrupted);
        EXPECT_EQ(told.back().why, c.why);
        EXPECT_EQ(b.commits.back().state, SessionState::Interrupted);
        EXPECT_TRUE(b.commits.back().points.empty());

        // The next step takes it up where it stood, on this runner or on one that took it from the records.
        b.lineLostNow = false;
        cal::Runner again(b, b, b);
        ASSERT_EQ(again.Take(b.commits.back()), Refusal::None);
        ASSERT_EQ(again.BeginPoint(25.0), Refusal::None);
        b.Run();
        EXPECT_EQ(b.commits.back().state, SessionState::Measuring);
        EXPECT_EQ(b.commits.back().points.size(), 1u);
        EXPECT_EQ(b.commits.back().notes.back(), "resumed");
    }
}

// A wrong reference undone: the point is measured again in its place or taken out, each with its
// reason, and the records hold the step at once; the retake is told as one, in the place it took.
TEST_F(RunnerTest, APointRetakenOrDeletedWithItsReasonIsKeptInTheRecords) {
    Started();
    PointAt(25.0);
    PointAt(27.0);
    ASSERT_EQ(runner.Solve(), Refusal::None);
    const std::size_t sent = bench.frames.size();
    EXPECT_EQ(runner.DeletePoint(1, ""), Refusal::NoReason);
    EXPECT_EQ(runner.DeletePoint(3, "typo"), Refusal::NoSuchPoint);
    EXPECT_EQ(bench.frames.size(), sent);

    reports.clear();
    ASSERT_EQ(runner.BeginRetake(1, 25.5, "bath not settled"), Refusal::None);
    bench.Run();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().event, Event::PointTaken);
    EXPECT_TRUE(reports.back().retaken);
    EXPECT_EQ(reports.back().point, 1);
    const cal::Session& kept = bench.commits.back();
    ASSERT_EQ(kept.points.size(), 2u);
    EXPECT_DOUBLE_EQ(kept.points[0].referenceC, 25.5);
    ASSERT_EQ(kept.removed.size(), 1u);
    EXPECT_TRUE(kept.removed[0].retaken);
    EXPECT_EQ(kept.removed[0].reason, "bath not settled");
    EXPECT_FALSE(kept.proposal.has_value());

    const std::size_t commits = bench.commits.size();
    const std::size_t polled = bench.frames.size();
    ASSERT_EQ(runner.DeletePoint(2, "wrong bath"), Refusal::None);
    EXPECT_EQ(bench.frames.size(), polled);  // nothing is sent
    ASSERT_EQ(bench.commits.size(), commits + 1);
    EXPECT_EQ(reports.back().event, Event::PointDeleted);
    EXPECT_EQ(reports.back().point, 2);
    EXPECT_EQ(bench.commits.back().points.size(), 1u);
    ASSERT_EQ(bench.commits.back().removed.size(), 2u);
    EXPECT_FALSE(bench.commits.back().removed[1].retaken);
    EXPECT_EQ(bench.commits.back().removed[1].reason, "wrong bath");
    EXPECT_NE(bench.commits.back().notes.back().find("wrong bath"), std::string::npos);
    EXPECT_EQ(runner.CurrentStage(), Stage::Ready);
}

// A unit that falls silent during a point: the point is dropped and told, the session goes on.
TEST_F(RunnerTest, ASilentUnitAbandonsThePointAndTheSessionGoesOn) {
    Started();
    bench.silentAfter = bench.exchanges + 4;
    ASSERT_EQ(runner.BeginPoint(25.0), Refusal::None);
    bench.Run();
    ASSERT_TRUE(Told(Event::PointAbandoned));
    EXPECT_EQ(reports.back().outcome, ktr::Outcome::NoReply);
    EXPECT_EQ(runner.CurrentStage(), Stage::Ready);
    EXPECT_FALSE(runner.LastSample().has_value());
    EXPECT_EQ(runner.session().state, SessionState::Measuring);
}

TEST_F(RunnerTest, EveryRefusalComesBeforeTheFirstFrame) {
    cal::Setup bad = setup;
    bad.channels.fill(false);
    EXPECT_EQ(runner.Start("s", bad), Refusal::NoChannelChosen);
    EXPECT_EQ(runner.BeginPoint(25), Refusal::NotStarted);
    EXPECT_TRUE(bench.frames.empty());
    Started();
    const std::size_t sent = bench.frames.size();
    EXPECT_EQ(runner.Apply(), Refusal::NotSolved);
    EXPECT_EQ(runner.Solve(), Refusal::NoAsFoundPoint);
    ASSERT_EQ(runner.BeginPoint(25), Refusal::None);
    EXPECT_EQ(runner.Start("t", setup), Refusal::Busy);
    EXPECT_EQ(runner.Apply(), Refusal::Busy);
    EXPECT_EQ(runner.CancelPoint(), Refusal::None);
    EXPECT_EQ(bench.frames.size(), sent + 1) << "the point's first read alone";
}

// As left at every point: the driver measures as left at each as-found temperature, refuses one near
// none before any frame, and decides the session only after the last.
TEST_F(RunnerTest, AsLeftAtEveryPointIsDecidedAfterTheLastAsLeftPoint) {
    setup.procedure = cal::Procedure::TwoPoint;
    setup.asLeft = cal::AsLeftAt::All;
    Started();
    bench.bathC = 0.0;
    PointAt(0.0);
    bench.bathC = 50.0;
    PointAt(50.0);
    ASSERT_EQ(runner.Solve(), Refusal::None);
    ASSERT_EQ(runner.Apply(), Refusal::None);
    bench.Run();
    ASSERT_TRUE(Told(Event::Applied));

    const std::size_t sent = bench.frames.size();
    EXPECT_EQ(runner.BeginPoint(25.0), Refusal::AsLeftNotAtPoint);
    EXPECT_EQ(bench.frames.size(), sent);
    reports.clear();
    PointAt(50.0);
    ASSERT_TRUE(Told(Event::PointTaken));
    EXPECT_TRUE(reports.back().asLeft);
    EXPECT_EQ(runner.session().state, SessionState::Applied);
    EXPECT_EQ(bench.commits.back().state, SessionState::Applied);
    EXPECT_EQ(runner.Decide(), Refusal::AsLeftIncomplete);

    bench.bathC = 0.0;
    PointAt(0.0);
    EXPECT_EQ(runner.session().state, SessionState::Finished);
    EXPECT_EQ(bench.commits.back().state, SessionState::Finished);
    EXPECT_EQ(runner.procedure()->Count().asLeftPoints, 2);
}

// The adjustment limit: channels within it are not written; with every channel within it, apply
// writes nothing and decides the session as found.
TEST_F(RunnerTest, ChannelsWithinTheAdjustmentLimitAreNotWritten) {
    setup.adjustLimitC = 0.02;
    Started();
    PointAt(bench.bathC);  // CH3 and CH8 hold their nominal 10 kOhm: they read true
    ASSERT_EQ(runner.Solve(), Refusal::None);
    ASSERT_EQ(runner.Apply(), Refusal::None);
    bench.Run();
    ASSERT_TRUE(Told(Event::Applied));
    int writes = 0;
    for (const auto& f : bench.frames) {
        writes += f[0] == 'W';
        EXPECT_EQ(f.rfind("W CH3 ", 0), std::string::npos) << f;
        EXPECT_EQ(f.rfind("W CH8 ", 0), std::string::npos) << f;
    }
    EXPECT_EQ(writes, 6);

    Bench exact;
    exact.r25.fill(10000);
    cal::Runner second{exact, exact, exact};
    std::vector<cal::Report> told;
    second.onReport = [&](const cal::Report& r) { told.push_back(r); };
    ASSERT_EQ(second.Start("s2", setup), Refusal::None);
    exact.Run();
    ASSERT_EQ(second.BeginPoint(exact.bathC), Refusal::None);
    exact.Run();
    ASSERT_EQ(second.Solve(), Refusal::None);
    ASSERT_EQ(second.Apply(), Refusal::None);
    exact.Run();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back().event, Event::Decided);
    EXPECT_EQ(exact.Writes(), 0);
    EXPECT_EQ(second.session().state, SessionState::Finished);
    EXPECT_EQ(second.session().asLeftDecision, second.session().asFoundDecision);
    EXPECT_EQ(exact.commits.back().state, SessionState::Finished);
}

}  // namespace

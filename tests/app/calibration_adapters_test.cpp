// The one calibration driver through both of its adapters against the same simulator: the window's
// (CalibrationRun over the request channel, on a stepped clock) and the command line's (Driven over the
// exchange, in real time). Each session of the table goes through both, from the same registers and
// readings, and both must send the same register writes, keep the same records and decide the same.
#include <QTemporaryDir>

#include "calibration/calibration_run.h"
#include "cli/cal_device.h"
#include "cli/command.h"
#include "records/store.h"
#include "sim_window.h"
#include "step_clock.h"

namespace {

using Stage = calwin::CalibrationRun::Stage;

// Each channel's reading with its offset at zero.
constexpr double kSpreadC[8] = {24.93, 25.07, 24.98, 25.12, 24.88, 25.04, 25.00, 24.95};

enum class Step {
    Point,    // an as-found point at 25 degC
    Solve,    // solve (or, check only, decide)
    Apply,    // apply
    AsLeft,   // the as-left point at 25 degC
    Restore,  // restore
    Tamper,   // someone writes CH2's offset behind the session's back
};

struct Case {
    const char* name;
    cal::Procedure procedure;
    std::vector<Step> steps;
    int writes;  // register writes the unit receives
};

// The records as the driver committed them, in a SQLite file of the test's own.
class StoreJournal : public cal::Journal {
  public:
    explicit StoreJournal(records::Store& store) : m_store(store) {}
    bool Commit(const cal::Session& s, std::string* why) override {
        const records::Status saved = m_store.Save(s);
        if (!saved) *why = saved.message.toStdString();
        return saved.ok();
    }
    bool Copy(const cal::Session&, std::string*) override { return true; }

  private:
    records::Store& m_store;
};

// What must agree between the two adapters: no times, no raw readings.
struct Outcome {
    cal::SessionState state{};
    std::vector<std::pair<cal::Phase, double>> points;
    std::vector<cal::ChannelSettings> proposed;
    std::optional<cal::Settings> written;
    std::array<cal::Decision, cal::kChannels> asFound{}, asLeft{};
    std::vector<std::tuple<cal::WriteKind, int, bool, int, int, bool>> writes;
    QStringList frames;  // the write frames the simulator received

    static Outcome Of(const cal::Session& s) {
        Outcome o;
        o.state = s.state;
        for (const cal::Point& p : s.points) o.points.emplace_back(p.phase, p.referenceC);
        if (s.proposal)
            for (const cal::ChannelProposal& p : *s.proposal) o.proposed.push_back(p.proposed);
        o.written = s.written;
        o.asFound = s.asFoundDecision;
        o.asLeft = s.asLeftDecision;
        for (const cal::WriteTrace& w : s.writes)
            o.writes.emplace_back(w.kind, w.channel, w.bValue, w.before, w.value, w.kept);
        return o;
    }
};

class CalibrationAdapters : public SimWindow {
  protected:
    void SetUp() override {
        SimWindow::SetUp();
        Edit(*window, "Slaveaddr")->setText(QStringLiteral("1"));
        records::Connection connection;
        connection.sqlitePath = dir.filePath(QStringLiteral("records.sqlite"));
        ASSERT_TRUE(store.Open(connection).ok());
    }

    void Reset() {
        for (int k = 0; k < 8; ++k) {
            ASSERT_TRUE(sim->Control(QStringLiteral("set %1 0").arg(0x01F4 + k)));
            ASSERT_TRUE(sim->Control(QStringLiteral("set %1 3950").arg(0x0258 + k)));
            ASSERT_TRUE(sim->Control(QStringLiteral("temp %1 %2").arg(k + 1).arg(kSpreadC[k])));
        }
    }
    static QStringList WriteFrames(int from) {
        QStringList writes;
        const QStringList log = SimLog();
        for (int i = from; i < log.size(); ++i)
            if (log[i].startsWith(QStringLiteral("RX 01 06")) ||
                log[i].startsWith(QStringLiteral("RX 01 10")))
                writes << log[i];
        return writes;
    }
    cal::Setup SetupFor(const Case& c) {
        cal::Setup s;
        s.channels.fill(true);
        s.procedure = c.procedure;
        s.referenceId = "PT100-7";
        s.technician = "Li Wei";
        s.uncertaintyC = 0.01;
        s.samples = 3;
        s.windowSeconds = 1.5;
        return s;
    }
    cal::Session Stored(const std::string& id) {
        cal::Session s;
        EXPECT_TRUE(store.Load(QString::fromStdString(id), s).ok()) << id;
        return s;
    }

    // Each step through the runner as the adapter holds it; `settle` runs the adapter until it rests.
    void Walk(cal::Runner& runner, const Case& c, const std::function<void()>& settle) {
        for (Step step : c.steps) {
            switch (step) {
                case Step::Point:
                case Step::AsLeft:
                    ASSERT_EQ(runner.BeginPoint(25.0), cal::Refusal::None);
                    break;
                case Step::Solve:
                    ASSERT_EQ(runner.Solve(), cal::Refusal::None);
                    break;
                case Step::Apply:
                    ASSERT_EQ(runner.Apply(), cal::Refusal::None);
                    break;
                case Step::Restore:
                    ASSERT_EQ(runner.Restore(), cal::Refusal::None);
                    break;
                case Step::Tamper:
                    ASSERT_TRUE(sim->Control(QStringLiteral("set 0x01F5 5")));
                    continue;
            }
            settle();
            ASSERT_EQ(runner.CurrentStage(), cal::Runner::Stage::Ready);
        }
    }

    QTemporaryDir dir;
    records::Store store;
    StepClock clock;
};

TEST_F(CalibrationAdapters, TheSameSessionsGiveTheSameWritesRecordsAndDecisions) {
    const Case cases[] = {
        {"offset, as left, restored",
         cal::Procedure::Offset,
         {Step::Point, Step::Solve, Step::Apply, Step::AsLeft, Step::Restore},
         14},  // CH7 reads 25.00 already: seven offsets there, seven back
        {"check only", cal::Procedure::CheckOnly, {Step::Point, Step::Solve}, 0},
        {"the unit changed before apply",
         cal::Procedure::Offset,
         {Step::Point, Step::Solve, Step::Tamper, Step::Apply},
         0},
        {"restored before any write", cal::Procedure::TwoPoint, {Step::Point, Step::Restore}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The window's adapter: the request channel, the monitor, a stepped clock.
        Reset();
        Outcome window_;
        std::string windowId;
        {
            if (!window->oComm || !window->oComm->PortOpen()) {
                ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM1")));
            }
            calwin::Link link;
            link.requests = window->Requests();
            link.portOpen = [this] { return window->oComm && window->oComm->PortOpen(); };
            link.stationText = [] { return QStringLiteral("1"); };
            calwin::CalibrationRun run(link);
            StoreJournal journal(store);
            run.SetClock(&clock);
            run.SetJournal(&journal);
            const int from = SimLog().size();
            QString why;
            ASSERT_TRUE(run.Start(SetupFor(c), &why)) << why.toStdString();
            ASSERT_TRUE(WaitFor([&] { return run.CurrentStage() == Stage::Ready; }, 8000));
            cal::Runner& runner = run.Driver();
            Walk(runner, c, [&] { ASSERT_TRUE(WaitFor([&] { return !runner.Busy(); }, 20000)); });
            windowId = run.Session().id;
            window_ = Outcome::Of(Stored(windowId));
            window_.frames = WriteFrames(from);
            run.SetClock(nullptr);
        }
        Button(*window, "cmdClosePort")->click();

        // The command line's adapter: the exchange, its own clock.
        Reset();
        Outcome line;
        {
            cli::Globals g;
            g.port = "COM1";
            g.address = 1;
            auto connected = cli::Connect(g);
            ASSERT_TRUE(std::holds_alternative<cli::Connection>(connected));
            cli::Connection& connection = std::get<cli::Connection>(connected);
            cli::Driven driven(connection.session.get(), 1, &store, "");
            const int from = SimLog().size();
            ASSERT_EQ(driven.runner.Start("line-" + windowId, SetupFor(c)), cal::Refusal::None);
            driven.Run();
            ASSERT_EQ(driven.runner.CurrentStage(), cal::Runner::Stage::Ready);
            Walk(driven.runner, c, [&] { driven.Run(); });
            line = Outcome::Of(Stored(driven.runner.session().id));
            line.frames = WriteFrames(from);
        }
        ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM1")));

        EXPECT_EQ(window_.frames.size(), c.writes);
        EXPECT_EQ(line.frames, window_.frames);
        EXPECT_EQ(line.state, window_.state);
        EXPECT_EQ(line.points, window_.points);
        EXPECT_EQ(line.proposed, window_.proposed);
        EXPECT_EQ(line.written, window_.written);
        EXPECT_EQ(line.asFound, window_.asFound);
        EXPECT_EQ(line.asLeft, window_.asLeft);
        EXPECT_EQ(line.writes, window_.writes);
    }
}

}  // namespace

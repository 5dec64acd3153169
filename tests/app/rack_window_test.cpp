// The "无人值守标定" window against the simulator's units, its dry block and its reference, each
// instrument on a pseudo-terminal of its own, on a clock the test steps: a two-point run of three units
// to their decisions and certificates, 停止 parking the source and 继续 (or the command line's cal run
// --resume) finishing without measuring again, and a source that falls silent told, parked and
// nothing written.
#include "calibration/rack_window.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <csignal>
#include <optional>

#include "calibration/calibration_window.h"
#include "serial/instrument_line.h"
#include "sim_process.h"
#include "step_clock.h"
#include "transmitter/device_access.h"
#include "window_harness.h"

namespace {

using State = calwin::RackSession::State;

// Upper limit in milliseconds, two minutes, for waits that span a whole run or a large part of it.
// It is a limit, not a delay: the waits end as soon as their condition holds.
constexpr int kRunMs = 120000;

// Counts the simulator's log lines that begin with RX, one byte and then 06 or 10: "RX 02 06 ..."
// counts, "RX 02 03 ..." does not. The multiline option lets ^ match at the start of each line,
// not just of the file. A log that cannot be opened counts as 0.
int WritesLogged(const QString& log) {
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return QString::fromLatin1(f.readAll())
        .count(QRegularExpression(QStringLiteral("^RX [0-9A-F]{2} (06|10) "),
                                  QRegularExpression::MultilineOption));
}

class RackWindowTest : public ::testing::Test {
  protected:
    // Set before any window exists, so the records go into the temporary folder. Processes started
    // by a test inherit the variable as well.
    void SetUp() override {
        qputenv("KTR5160_DATABASE", tmp.filePath(QStringLiteral("records.sqlite")).toUtf8());
    }
    // The window goes first, while the variable still names the temporary database.
    void TearDown() override {
        window.reset();
        qunsetenv("KTR5160_DATABASE");
    }
    // Three units on COM1, CH8 of each open, the fast block on COM7 (scpi) and its reference on COM8.
    void Rack(const QStringList& extra = {}) {
        // extra comes last, after the common options. An ASSERT in a helper like this returns from
        // the helper, not from the test that called it.
        ASSERT_TRUE(
            sim.Start(ports.Link(1), QStringList{"--stations",    "1-3",         "--noise",        "0",
                                                 "--lag",         "1",           "--bath",         "25",
                                                 "--spread-r",    "1%",          "--seed",         "5",
                                                 "--source",      ports.Link(7), "--source-proto", "scpi",
                                                 "--source-slew", "600",         "--source-tau",   "0.5",
                                                 "--reference",   ports.Link(8), "--log",          Log()} +
                                         extra))
            << sim.Output().toStdString();
        // The instrument links can appear later than the start returns, and the form filled in
        // next names both of them.
        ASSERT_TRUE(WaitFor([&] { return QFile::exists(ports.Link(7)) && QFile::exists(ports.Link(8)); }));
        if (!noWindow) OpenWindow();
    }
    // Opens the transmitters' line first, then reaches the rack window through the calibration
    // window, and leaves a form that can be started as it stands. Tests change single fields
    // afterwards. It is separate from Rack() so that a test can let another process use the line
    // before the window does.
    void OpenWindow() {
        window = std::make_unique<frmMain>();
        window->show();
        ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM1")));
        rack = window->OpenCalibration()->OpenRack();
        // Has to be in place before a run is started. The clock is declared before the window and
        // so outlives the session that holds its address.
        rack->Session().SetClock(&clock);
        // Passing rack as the context ends the connection when the rack window is destroyed.
        QObject::connect(&rack->Session(), &calwin::RackSession::Told, rack,
                         [this](const QString& text, bool) { told << text; });
        Field("RackStations")->setText(QStringLiteral("1-3"));
        Field("RackPoints")->setText(QStringLiteral("20,40"));
        // Leaves seven channels per unit, which is where the 21 table rows for three units come
        // from.
        rack->findChild<QCheckBox*>(QStringLiteral("RackChannel8"))->setChecked(false);
        Field("RackTolerance")->setText(QStringLiteral("0.1"));
        Field("RackUncertainty")->setText(QStringLiteral("0.01"));
        Field("RackReferenceId")->setText(QStringLiteral("SIM-REF"));
        Field("RackTechnician")->setText(QStringLiteral("李伟"));
        Field("RackSamples")->setText(QStringLiteral("4"));
        Field("RackWindow")->setText(QStringLiteral("3"));
        Field("RackSource")->setText(QStringLiteral("scpi:COM7"));
        Field("RackReference")->setText(QStringLiteral("scpi:COM8"));
        // A path inside the temporary folder that the fixture itself does not create.
        Field("RackFolder")->setText(Folder());
    }
    QString Log() const { return tmp.filePath(QStringLiteral("sim.log")); }
    QString Folder() const { return tmp.filePath(QStringLiteral("run")); }
    // Looks the widget up by its object name. findChild returns null for a name that does not
    // exist, so a renamed field stops the test at its first use.
    QLineEdit* Field(const char* name) { return rack->findChild<QLineEdit*>(QLatin1String(name)); }
    QString Status() { return rack->findChild<QLabel*>(QStringLiteral("RackStatus"))->text(); }
    void Press(const char* name) { rack->findChild<QPushButton*>(QLatin1String(name))->click(); }
    // Reached by finished, stopped and faulty runs alike, so callers check Fault() for how the run
    // ended.
    bool Ended() {
        return WaitFor([&] { return rack->Session().CurrentState() == State::Ended; }, kRunMs);
    }
    // Reads the file anew on each call. A missing or unreadable file gives an empty object, in
    // which "finished" reads as false and "fault" as an empty string.
    QJsonObject RunFile() {
        QFile f(QDir(Folder()).filePath(QStringLiteral("run.json")));
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }
    // The block's set point, asked on the source's own line once the window let it go.
    std::optional<double> SetPoint() {
        std::string error;
        const auto target = ins::ParseInstrumentTarget("scpi:COM7", error);
        const auto profile = ktr::LoadProfile(*target, ins::Kind::Source, error);
        // A second line to the same port, which works once the run has closed its own.
        ktr::InstrumentLine line(*profile);
        if (!line.Open("COM7", error)) return std::nullopt;
        std::optional<ins::Answer> answer;
        line.Do(ins::Action::ReadSetPoint, 0, [&](const ins::Answer& a) { answer = a; });
        // The answer comes through the event loop, so it is waited for. A timeout and a fault both
        // return no value, and comparing that with 25.0 fails just as a wrong temperature does.
        if (!WaitFor([&] { return answer.has_value(); }) || answer->fault != ins::Fault::None)
            return std::nullopt;
        return answer->valueC;
    }
    // Each unit's as-found points, by the time each was taken.
    std::map<int, std::vector<std::int64_t>> AsFoundTimes() {
        // As-left points are skipped, and a unit without an as-found point gets no entry. The
        // times are copied out, so the result stays usable after the session has moved on to
        // another run.
        std::map<int, std::vector<std::int64_t>> times;
        for (const cal::RackRun::Unit& u : rack->Session().Run()->Units())
            for (const cal::Point& p : u.session.session().points)
                if (p.phase == cal::Phase::AsFound) times[u.station].push_back(p.takenMs);
        return times;
    }
    // Stops the run once every unit holds its first point.
    void StopAfterTheFirstPoint() {
        Press("RackStart");
        ASSERT_TRUE(WaitFor(
            [&] {
                // Run() may still be null early on, and all_of is true for an empty range, so the
                // pointer and the number of units are tested before the points.
                const cal::RackRun* run = rack->Session().Run();
                return run && run->Units().size() == 3 &&
                       std::all_of(run->Units().begin(), run->Units().end(), [](const cal::RackRun::Unit& u) {
                           // Exactly one, not at least one: the stop has to fall between the first
                           // and the second as-found point.
                           return u.session.Count().asFoundPoints == 1;
                       });
            },
            kRunMs))
            << Status().toStdString();
        Press("RackStop");
        ASSERT_TRUE(Ended()) << Status().toStdString();
        EXPECT_EQ(rack->Session().Run()->Fault(), cal::RackFault::Stopped);
        // The adjustment needs all as-found points, so a run stopped after the first of two must
        // have left the units untouched.
        EXPECT_EQ(WritesLogged(Log()), 0) << "nothing is written before the last as-found point";
        EXPECT_EQ(RunFile()["fault"].toString(), QStringLiteral("stopped"));
        // The plan's own set points are 20 and 40, so 25 is not left over from either of them.
        EXPECT_EQ(SetPoint(), std::optional<double>(25.0)) << "parked";
    }

    // Members are destroyed in reverse order, so the simulator ends before the port directory and
    // the temporary folder are removed.
    QTemporaryDir tmp;
    PortDir ports;
    SimProcess sim;
    SettingsFolder settings;
    MessageCapture boxes;
    StepClock clock;
    std::unique_ptr<frmMain> window;
    calwin::RackWindow* rack = nullptr;
    QStringList told;       // everything the run said, in order
    bool noWindow = false;  // Rack() starts the simulator alone: the command line has the line first
};

TEST_F(RackWindowTest, ATwoPointRunOfThreeUnitsEndsInTheirDecisionsAndCertificates) {
    // The reference reads 0.05 high throughout, which gives the points below a value that can be
    // told from the nominal one.
    Rack({"--reference-offset", "0.05"});
    Press("RackStart");
    // The press returns with the lines still being opened; the rest of the run happens in the
    // event loop.
    EXPECT_EQ(rack->Session().CurrentState(), State::Opening) << Status().toStdString();
    ASSERT_TRUE(Ended()) << Status().toStdString();
    const cal::RackRun* run = rack->Session().Run();
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->Fault(), cal::RackFault::None) << Status().toStdString();
    ASSERT_EQ(run->Units().size(), 3u);
    for (const cal::RackRun::Unit& u : run->Units()) {
        SCOPED_TRACE(u.station);
        const cal::Session& s = u.session.session();
        EXPECT_EQ(s.state, cal::SessionState::Finished);
        // 20 and 40 as found, then 40 again as left.
        ASSERT_EQ(s.points.size(), 3u);  // two as found, the last as left
        // The reference's offset shows in the points, never hidden.
        EXPECT_NEAR(s.points[0].referenceC, 20.05, 0.02);
        // The allowed 0.02 is smaller than the 0.05 offset, so a reading corrected back to 40.00
        // would fail.
        EXPECT_NEAR(s.points[1].referenceC, 40.05, 0.02);
        EXPECT_TRUE(QFile::exists(QDir(Folder()).filePath(QStringLiteral("station-%1.json").arg(u.station))));
    }
    EXPECT_TRUE(RunFile()["finished"].toBool());
    EXPECT_EQ(SetPoint(), std::optional<double>(25.0)) << "parked at the end";
    // A full run does adjust the units, and this also shows that WritesLogged can see writes,
    // which the zero counts in the other tests depend on.
    EXPECT_GT(WritesLogged(Log()), 0);

    // The table: each unit's seven channels by point, every cell filled and each row decided.
    auto* table = rack->findChild<QTableWidget*>(QStringLiteral("RackTable"));
    // Three units with seven channels each give 21 rows. The four columns are the three points and
    // the decision.
    ASSERT_EQ(table->rowCount(), 21);
    ASSERT_EQ(table->columnCount(), 4);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), QStringLiteral("调整前 20.00 ℃"));
    EXPECT_EQ(table->horizontalHeaderItem(2)->text(), QStringLiteral("调整后 40.00 ℃"));
    // Rows 0 to 6 belong to station 1, so row 7 is the first channel of station 2.
    EXPECT_EQ(table->verticalHeaderItem(7)->text(), QStringLiteral("站2 CH1"));
    for (int row = 0; row < table->rowCount(); ++row) {
        // A cell needs a sign, one digit and three decimals: "+0.012" matches, while an empty
        // cell, "0.012" and "+10.000" do not.
        for (int col = 0; col < 3; ++col)
            EXPECT_TRUE(table->item(row, col)->text().contains(
                QRegularExpression(QStringLiteral("^[+-]\\d\\.\\d{3}$"))))
                << row << "," << col << ": " << table->item(row, col)->text().toStdString();
        EXPECT_EQ(table->item(row, 3)->text(), QStringLiteral("合格")) << row;
    }
    // The transmitters' frames went through the window's channel: the monitor shows each unit's reads.
    const QStringList sent = SentFrames(*window);
    for (int station = 1; station <= 3; ++station) {
        // The expected request comes from the same planner the program uses, so no frame bytes are
        // spelled out here. It is put in upper case and matched as a prefix of the frames in the
        // monitor.
        const auto read = ktr::PlanRead(ktr::Quantity::Resistances, 0, true, true, station);
        ASSERT_TRUE(read.has_value());
        const QString text = QString::fromStdString(read->text).toUpper();
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const QString& f) {
            return f.startsWith(text);
        })) << text.toStdString();
    }

    // Writes one PDF and one CSV per unit into the run folder, next to the JSON files of the run.
    Press("RackCertificates");
    for (int station = 1; station <= 3; ++station) {
        EXPECT_TRUE(QFile::exists(QDir(Folder()).filePath(QStringLiteral("station-%1.pdf").arg(station))))
            << Status().toStdString();
        EXPECT_TRUE(QFile::exists(QDir(Folder()).filePath(QStringLiteral("station-%1.csv").arg(station))));
    }
    // A folder that holds a run is not started again.
    Press("RackStart");
    EXPECT_TRUE(Status().contains(QStringLiteral("已有一次运行"))) << Status().toStdString();
}

TEST_F(RackWindowTest, StopParksTheSourceAndResumeFinishesWithoutMeasuringAgain) {
    Rack();
    StopAfterTheFirstPoint();
    // Taken before the resume, since the session may hold a different run object afterwards; run
    // is fetched again below for the same reason.
    const auto before = AsFoundTimes();
    // 继续 takes the plan from the folder, whatever the form shows now.
    Field("RackPoints")->setText(QStringLiteral("70"));
    Press("RackResume");
    ASSERT_TRUE(Ended()) << Status().toStdString();
    const cal::RackRun* run = rack->Session().Run();
    EXPECT_EQ(run->Fault(), cal::RackFault::None) << Status().toStdString();
    // The form is filled again from the saved plan, so the 70 typed above has neither been used
    // nor kept.
    EXPECT_EQ(Field("RackPoints")->text(), QStringLiteral("20,40"));
    const auto after = AsFoundTimes();
    for (const auto& [station, times] : after) {
        SCOPED_TRACE(station);
        // One point from before the stop and one from after it.
        ASSERT_EQ(times.size(), 2u);
        // The time serves as the point's identity: a point measured again would carry a later one.
        EXPECT_EQ(times[0], before.at(station).at(0)) << "the first point is kept, not measured again";
    }
    for (const cal::RackRun::Unit& u : run->Units())
        EXPECT_EQ(u.session.session().state, cal::SessionState::Finished);
    EXPECT_TRUE(RunFile()["finished"].toBool());
    EXPECT_EQ(SetPoint(), std::optional<double>(25.0));
}

TEST_F(RackWindowTest, ARunStoppedInTheWindowIsFinishedByTheCommandLine) {
    Rack();
    StopAfterTheFirstPoint();
    // The fixture's rack pointer is not cleared by this, so the rest of the test uses just
    // Folder() and RunFile(), which work from the temporary folder.
    window.reset();  // the line is the command line's now
    QProcess cli;
    // The arguments spell out the plan that the form held: channels 1-7 are the form with channel
    // 8 unticked. --resume is what lets the program go on in a folder that already holds a run.
    cli.start(QStringLiteral(KTR5160_CLI_PATH), {"-p",
                                                 "COM1",
                                                 "--json",
                                                 "cal",
                                                 "run",
                                                 Folder(),
                                                 "--stations",
                                                 "1-3",
                                                 "--points",
                                                 "20,40",
                                                 "--channels",
                                                 "1-7",
                                                 "--source",
                                                 "scpi:COM7",
                                                 "--reference",
                                                 "scpi:COM8",
                                                 "--procedure",
                                                 "two-point",
                                                 "--tolerance",
                                                 "0.1",
                                                 "--uncertainty",
                                                 "0.01",
                                                 "--reference-id",
                                                 "SIM-REF",
                                                 "--technician",
                                                 "李伟",
                                                 "--samples",
                                                 "4",
                                                 "--window",
                                                 "3",
                                                 "--resume"});
    // The step clock was given to the window's session and not to this process, so the run here
    // takes its own time and kRunMs bounds it.
    ASSERT_TRUE(cli.waitForFinished(kRunMs));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    EXPECT_EQ(cli.exitCode(), 0) << err.toStdString();
    // The point the window took is not measured again: the second as found, then the last as left.
    EXPECT_EQ(err.count(QStringLiteral("\"state\":\"taken\"")), 2) << err.toStdString();
    EXPECT_TRUE(RunFile()["finished"].toBool());
}

TEST_F(RackWindowTest, ASourceThatFallsSilentIsToldParkedAndNothingIsWritten) {
    Rack();
    Press("RackStart");
    // Waits until the instruments are open and the run is under way, so the silence strikes a
    // running source and not the opening.
    ASSERT_TRUE(WaitFor([&] { return rack->Session().CurrentState() == State::Running; }, kRunMs))
        << Status().toStdString();
    ASSERT_TRUE(sim.Control(QStringLiteral("fault source-silent")));
    ASSERT_TRUE(Ended()) << Status().toStdString();
    const cal::RackRun* run = rack->Session().Run();
    // The two values answer different questions: which part of the rack failed, and how it failed.
    EXPECT_EQ(run->Fault(), cal::RackFault::Source);
    EXPECT_EQ(run->InstrumentFault(), ins::Fault::Silent);
    EXPECT_TRUE(Status().contains(QStringLiteral("温度源故障：仪器无应答"))) << Status().toStdString();
    EXPECT_EQ(RunFile()["instrument_fault"].toString(), QStringLiteral("silent"));
    EXPECT_EQ(WritesLogged(Log()), 0);
    // The set point is not read back over the line here, because a silent source would not answer;
    // the message the run told is checked instead.
    EXPECT_TRUE(told.contains(QStringLiteral("温度源已停放于 25.00 ℃"))) << told.join('\n').toStdString();
    // The fault came before the first point was complete, so no partial point may remain.
    for (const cal::RackRun::Unit& u : run->Units()) EXPECT_TRUE(u.session.session().points.empty());
}

// Each row spoils one field of a form that is otherwise ready, presses a button and puts the field
// back. The refusal must come from the check of the form, before the session leaves Idle.
TEST_F(RackWindowTest, AFormThatCannotBeRunIsToldBeforeAnythingIsSent) {
    Rack();
    // says is a part of the status text, not all of it: the source and reference rows fix just the
    // prefix that names the instrument at fault.
    struct Case {
        const char* field;
        const char* text;
        const char* button;
        const char* says;
    } cases[] = {
        {"RackStations", "0-3", "RackStart", "站地址“0-3”无效"},
        {"RackPoints", "20,hot", "RackStart", "温度点“20,hot”无效"},
        {"RackPoints", "20", "RackStart", "温度点少于所选方法需要的点数"},
        {"RackPoints", "20,250", "RackStart", "250 ℃ 超出温度源的范围"},
        {"RackWindow", "three", "RackStart", "稳定窗口“three”不是有效数字"},
        {"RackSource", "fluke:COM7", "RackStart", "温度源: "},
        {"RackReference", "scpi:COM9", "RackStart", "参考温度计: "},
        {"RackFolder", "", "RackStart", "请选择运行文件夹"},
        {"RackFolder", "", "RackResume", "请选择运行文件夹"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        QLineEdit* field = Field(c.field);
        const QString before = field->text();
        field->setText(QString::fromUtf8(c.text));
        // Opening the window may already have sent frames, so the number is compared with itself
        // before and after the press instead of with 0.
        const int sent = SentFrames(*window).size();
        Press(c.button);
        EXPECT_TRUE(Status().contains(QString::fromUtf8(c.says))) << Status().toStdString();
        EXPECT_EQ(rack->Session().CurrentState(), State::Idle);
        EXPECT_EQ(SentFrames(*window).size(), sent);
        // Without this the next row could be refused for the previous row's field.
        field->setText(before);
    }
    // 继续 in a folder that holds no run.
    Press("RackResume");
    EXPECT_TRUE(Status().contains(QStringLiteral("无法继续"))) << Status().toStdString();
    // None of the refused presses may leave a run file behind, since a folder that holds a run is
    // not started again.
    EXPECT_FALSE(QFile::exists(QDir(Folder()).filePath(QStringLiteral("run.json"))));
    EXPECT_EQ(WritesLogged(Log()), 0);
}

TEST_F(RackWindowTest, ARunTheCommandLineBeganIsFinishedByTheWindow) {
    // Has to be set before Rack(), which would otherwise open the window and with it COM1, the
    // line this process needs.
    noWindow = true;
    Rack();
    QProcess cli;
    // The same plan as the form's, started fresh, so --resume is absent.
    cli.start(QStringLiteral(KTR5160_CLI_PATH), {"-p",
                                                 "COM1",
                                                 "--json",
                                                 "cal",
                                                 "run",
                                                 Folder(),
                                                 "--stations",
                                                 "1-3",
                                                 "--points",
                                                 "20,40",
                                                 "--channels",
                                                 "1-7",
                                                 "--source",
                                                 "scpi:COM7",
                                                 "--reference",
                                                 "scpi:COM8",
                                                 "--procedure",
                                                 "two-point",
                                                 "--tolerance",
                                                 "0.1",
                                                 "--uncertainty",
                                                 "0.01",
                                                 "--reference-id",
                                                 "SIM-REF",
                                                 "--technician",
                                                 "李伟",
                                                 "--samples",
                                                 "4",
                                                 "--window",
                                                 "3"});
    ASSERT_TRUE(cli.waitForStarted(5000));
    QByteArray err;
    ASSERT_TRUE(WaitFor(
        [&] {
            // Each read returns just the new bytes, so they are gathered in err; the text looked
            // for may arrive in two pieces.
            err += cli.readAllStandardError();
            return err.contains("\"state\":\"taken\"");
        },
        kRunMs))
        << err.toStdString();
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);  // parks the source and keeps the run
    ASSERT_TRUE(cli.waitForFinished(30000));
    // An interrupted run does not report success, although it can be continued.
    EXPECT_NE(cli.exitCode(), 0);

    // The process has ended, so COM1 is free for the window.
    OpenWindow();
    // OpenWindow filled these in with the same values as the plan. Emptied, they can match below
    // only if the resume read them from the folder.
    Field("RackPoints")->setText(QString());
    Field("RackStations")->setText(QString());
    Press("RackResume");
    ASSERT_TRUE(Ended()) << Status().toStdString();
    EXPECT_EQ(Field("RackPoints")->text(), QStringLiteral("20,40"));
    EXPECT_EQ(Field("RackStations")->text(), QStringLiteral("1-3"));
    EXPECT_EQ(Field("RackTechnician")->text(), QStringLiteral("李伟"));
    const cal::RackRun* run = rack->Session().Run();
    EXPECT_EQ(run->Fault(), cal::RackFault::None) << Status().toStdString();
    for (const cal::RackRun::Unit& u : run->Units()) {
        SCOPED_TRACE(u.station);
        EXPECT_EQ(u.session.session().state, cal::SessionState::Finished);
        // One as-found point from each program, kept in the same session.
        EXPECT_EQ(u.session.Count().asFoundPoints, 2);
    }
    // The window took one as-found point and the as-left one: the command line's first stayed.
    EXPECT_EQ(told.filter(QStringLiteral("已取点")).size(), 2) << told.join('\n').toStdString();
}

}  // namespace

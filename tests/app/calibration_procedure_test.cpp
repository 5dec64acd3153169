// A whole calibration through the "标定" window against the simulator: as-found point, solve, the
// technician's yes, verified writes, as-left point and decisions; check only; restore.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QMap>
#include <QProcess>
#include <QTableWidget>

#include "calibration/ask.h"
#include "calibration/calibration_window.h"
#include "calibration/drift_chart.h"
#include "controls.h"
#include "records/connection.h"
#include "records/store.h"
#include "sim_window.h"
#include "step_clock.h"
#include "transmitter/read_commands.h"

namespace {

using Stage = calwin::CalibrationRun::Stage;

// Each channel's reading with its offset at zero: spread about 25 degC as thermistors of one batch are.
constexpr double kSpreadC[8] = {24.93, 25.07, 24.98, 25.12, 24.88, 25.04, 25.00, 24.95};

class CalibrationProcedure : public SimWindow {
  protected:
    void SetUp() override {
        // The records of these sessions go to a database of the test's own.
        qputenv("KTR5160_DATABASE", recordsDir.filePath(QStringLiteral("calibration.sqlite")).toUtf8());
        SimWindow::SetUp();
        for (int k = 0; k < 8; ++k) {
            ASSERT_TRUE(sim->Control(QStringLiteral("set %1 0").arg(0x01F4 + k)));
            ASSERT_TRUE(sim->Control(QStringLiteral("set %1 3950").arg(0x0258 + k)));
            ASSERT_TRUE(sim->Control(QStringLiteral("temp %1 %2").arg(k + 1).arg(kSpreadC[k])));
        }
        OpenTheCalibrationWindow();
        calwin::SetAskHook([this](const QString& question) {
            questions << question;
            return answer;
        });
        calwin::SetAskTextHook([this](const QString& question) {
            reasonsAsked << question;
            return reason;
        });
    }
    void TearDown() override {
        calwin::SetAskHook({});
        calwin::SetAskTextHook({});
        if (cal) cal->Run().SetClock(nullptr);
        SimWindow::TearDown();
    }

    void OpenTheCalibrationWindow() {
        Edit(*window, "Slaveaddr")->setText(QStringLiteral("1"));
        cal = window->OpenCalibration();
        cal->Run().SetClock(&clock);  // the points' waits pass at once
        Field("CalSamples")->setText(QStringLiteral("4"));
        Field("CalWindow")->setText(QStringLiteral("1.5"));
        // A session names its reference instrument and its technician.
        Field("CalReferenceId")->setText(QStringLiteral("PT100-7"));
        Field("CalTechnician")->setText(QStringLiteral("李伟"));
    }
    // The program ends and starts again: a new main window with COM1 opened, its calibration window
    // set up as before; only the records remain.
    void RestartTheProgram() {
        cal->Run().SetClock(nullptr);
        cal = nullptr;
        window.reset();
        window = std::make_unique<frmMain>();
        window->show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM1")));
        OpenTheCalibrationWindow();
    }

    template <typename T>
    T* Child(const char* name) {
        return cal->findChild<T*>(QLatin1String(name));
    }
    QLineEdit* Field(const char* name) { return Child<QLineEdit>(name); }
    QString Status() { return Child<QLabel>("CalStatus")->text(); }
    void Press(const char* name) { Child<QPushButton>(name)->click(); }
    bool ReadyAgain(int ms = 10000) {
        return WaitFor([&] { return cal->Run().CurrentStage() == Stage::Ready; }, ms);
    }
    // Measures a point at this reference; it is taken once every channel is stable.
    bool TakePointAt(const QString& reference) {
        const std::size_t before = cal->Run().Session().points.size();
        Field("CalReference")->setText(reference);
        Press("CalBeginPoint");
        if (cal->Run().CurrentStage() != Stage::Settling) return false;
        return WaitFor([&] { return cal->Run().Session().points.size() > before; }, 15000) &&
               cal->Run().CurrentStage() == Stage::Ready;
    }
    void SetProcedure(cal::Procedure procedure) {
        auto* list = Child<QComboBox>("CalProcedure");
        list->setCurrentIndex(list->findData(static_cast<int>(procedure)));
    }
    // Frames the simulator saw that write (function 06 or 16).
    static QStringList WritesSeen() {
        QStringList writes;
        for (const QString& line : SimLog())
            if (line.startsWith(QStringLiteral("RX 01 06")) || line.startsWith(QStringLiteral("RX 01 10")))
                writes << line;
        return writes;
    }
    // What the unit holds, read through the main form's own "读取所有" of a panel.
    QStringList HeldByTheMainForm(ktr::Quantity quantity) {
        const ktr::ReadCommand* row = ktr::FindReadRow(quantity, 0);
        if (!row || !PressAndAwaitReply(ktr::ButtonOf(*row).c_str())) return {};
        QStringList values;
        for (int k = 1; k <= 8; ++k) values << Text(ktr::FieldOf(quantity, k).c_str());
        return values;
    }

    // The session as the records hold it.
    cal::Session Stored() {
        records::Connection connection;
        records::Store store;
        cal::Session s;
        if (!records::DefaultConnection(connection) || !store.Open(connection)) return s;
        store.Load(QString::fromStdString(cal->Run().Session().id), s);
        return s;
    }

    QTemporaryDir recordsDir;
    StepClock clock;
    calwin::CalibrationWindow* cal = nullptr;
    QStringList questions;
    bool answer = true;
    QStringList reasonsAsked;
    std::optional<QString> reason;  // nullopt: the technician cancels
};

TEST_F(CalibrationProcedure, OnePointAt25LeavesEveryChannelWithinAHundredthAndPasses) {
    SetProcedure(cal::Procedure::Offset);
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    ASSERT_TRUE(TakePointAt(QStringLiteral("25.00"))) << Status().toStdString();
    Press("CalSolve");
    const cal::Session& s = cal->Run().Session();
    ASSERT_TRUE(s.proposal.has_value()) << Status().toStdString();
    auto* results = Child<QTableWidget>("CalResults");
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k + 1);
        const cal::ChannelProposal& p = (*s.proposal)[static_cast<std::size_t>(k)];
        EXPECT_EQ(p.fault, cal::ChannelFault::None);
        EXPECT_EQ(p.proposed.offsetCenti, static_cast<int>(std::lround((25.0 - kSpreadC[k]) * 100)));
        // Offsets at their register's two decimals, so that the column reads alike ("0.00" beside "0.07").
        EXPECT_EQ(results->item(k, 2)->text(), QString::number(p.proposed.offsetCenti / 100.0, 'f', 2));
        // An error that rounds to nothing is 0.000, never "-0.000"; its tip names its reference.
        EXPECT_FALSE(results->item(k, 5)->text().startsWith(QStringLiteral("-0.000")));
        EXPECT_TRUE(results->item(k, 4)->toolTip().startsWith(QStringLiteral("25.00 ℃: ")))
            << results->item(k, 4)->toolTip().toStdString();
    }
    EXPECT_EQ(results->item(6, 2)->text(), QStringLiteral("0.00"));
    // As found: CH4 (+0.12) and CH5 (-0.12) are beyond the tolerance of 0.05.
    EXPECT_EQ(cal->Run().AsFoundDecision(3), cal::Decision::Fail);
    EXPECT_EQ(cal->Run().AsFoundDecision(6), cal::Decision::Pass);
    EXPECT_EQ(results->item(3, 6)->text(), QStringLiteral("不合格"));

    // "否" writes nothing.
    answer = false;
    const int writesBefore = WritesSeen().size();
    Press("CalApply");
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions.front().contains(QStringLiteral("CH4: 偏移值 0.00 → -0.12")))
        << questions.front().toStdString();
    // Only what changes: the B values stay, and CH7 is already right.
    EXPECT_FALSE(questions.front().contains(QStringLiteral("B值"))) << questions.front().toStdString();
    EXPECT_FALSE(questions.front().contains(QStringLiteral("CH7"))) << questions.front().toStdString();
    Idle(300);
    EXPECT_EQ(WritesSeen().size(), writesBefore);

    answer = true;
    Press("CalApply");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    EXPECT_TRUE(Status().contains(QStringLiteral("写入成功"))) << Status().toStdString();
    EXPECT_EQ(WritesSeen().size() - writesBefore, 7) << "CH7 already reads 25.00";
    // Each write was confirmed by the window's own read-back, in the monitor.
    EXPECT_EQ(MonitorLines(*window).filter(QStringLiteral("写入成功: 标定 写入偏移值")).size(), 7);
    ASSERT_TRUE(s.written.has_value());

    ASSERT_TRUE(TakePointAt(QStringLiteral("25.00"))) << Status().toStdString();
    EXPECT_EQ(s.state, cal::SessionState::Finished);
    const cal::Point& left = s.points.back();
    EXPECT_EQ(left.phase, cal::Phase::AsLeft);
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_NEAR(left.channels[static_cast<std::size_t>(k)].meanC, 25.0, 0.01 + 1e-9);
        EXPECT_EQ(s.asLeftDecision[static_cast<std::size_t>(k)], cal::Decision::Pass);
        EXPECT_EQ(s.asFoundDecision[static_cast<std::size_t>(k)], cal->Run().AsFoundDecision(k));
        EXPECT_EQ(results->item(k, 8)->text(), QStringLiteral("合格"));
    }
    EXPECT_EQ(HeldByTheMainForm(ktr::Quantity::Offsets),
              QStringList({"0.07", "-0.07", "0.02", "-0.12", "0.12", "-0.04", "0", "0.05"}));
}

// Check only measures and decides, and writes nothing whatever is pressed; the guard band of the
// reference's uncertainty makes the decisions.
TEST_F(CalibrationProcedure, CheckOnlyDecidesWithTheGuardBandAndWritesNothing) {
    struct Case {
        double readingC;
        cal::Decision decision;  // tolerance 0.05, uncertainty 0.02: pass to 0.03, fail beyond 0.07
    };
    const Case cases[8] = {
        {25.00, cal::Decision::Pass},          {25.02, cal::Decision::Pass},
        {24.98, cal::Decision::Pass},          {25.04, cal::Decision::Indeterminate},
        {24.94, cal::Decision::Indeterminate}, {25.09, cal::Decision::Fail},
        {24.90, cal::Decision::Fail},          {25.06, cal::Decision::Indeterminate},
    };
    for (int k = 0; k < 8; ++k)
        ASSERT_TRUE(sim->Control(QStringLiteral("temp %1 %2").arg(k + 1).arg(cases[k].readingC)));
    SetProcedure(cal::Procedure::CheckOnly);
    Field("CalUncertainty")->setText(QStringLiteral("0.02"));
    const int writesBefore = WritesSeen().size();
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    ASSERT_TRUE(TakePointAt(QStringLiteral("25.00"))) << Status().toStdString();
    Press("CalSolve");
    const cal::Session& s = cal->Run().Session();
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_EQ(s.asFoundDecision[static_cast<std::size_t>(k)], cases[k].decision);
    }
    EXPECT_FALSE(Child<QPushButton>("CalApply")->isEnabled());
    QString why;
    EXPECT_FALSE(cal->Run().Apply(&why));
    EXPECT_EQ(why, QStringLiteral("仅检查: 不写入任何值"));
    Idle(300);
    EXPECT_EQ(WritesSeen().size(), writesBefore);
    EXPECT_TRUE(questions.isEmpty());
}

// One point of a two-point session has nothing to write: 写入 stays off as the procedure says, a point
// beside the one taken is refused, and a session taken up must pass the check a new one does.
TEST_F(CalibrationProcedure, WriteFollowsTheProcedureAndASessionTakenUpIsChecked) {
    SetProcedure(cal::Procedure::TwoPoint);
    const int writesBefore = WritesSeen().size();
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    ASSERT_TRUE(TakePointAt(QStringLiteral("25.00"))) << Status().toStdString();
    QString why;
    EXPECT_FALSE(cal->Run().BeginPoint(25.4, &why));
    EXPECT_EQ(why, calwin::CalibrationRun::RefusalText(cal::Refusal::PointsTooClose));
    EXPECT_TRUE(why.contains(QStringLiteral("1 ℃"))) << why.toStdString();
    Press("CalSolve");
    ASSERT_TRUE(cal->Run().Session().proposal.has_value()) << Status().toStdString();
    EXPECT_EQ(cal->Run().ApplyRefusal(), cal::Refusal::NothingToWrite);
    EXPECT_FALSE(Child<QPushButton>("CalApply")->isEnabled());
    EXPECT_FALSE(cal->Run().Apply(&why));
    Idle(300);
    EXPECT_EQ(WritesSeen().size(), writesBefore);
    EXPECT_EQ(cal->Run().Session().state, cal::SessionState::Solved);

    cal::Session stored = cal->Run().Session();
    stored.setup.windowSeconds = 0;
    EXPECT_FALSE(cal->Run().Resume(stored, &why));
    EXPECT_EQ(why, QStringLiteral("稳定窗口须为正的秒数"));
    stored.setup.windowSeconds = 30;
    stored.setup.technician = std::string(cal::kMaxNameChars + 1, 'x');
    EXPECT_FALSE(cal->Run().Resume(stored, &why));
    EXPECT_EQ(why, QStringLiteral("标定人员姓名最多64个字符，且不能换行"));
    EXPECT_EQ(cal->Run().Session().setup.windowSeconds, 1.5) << "the session in hand stays";
}

TEST_F(CalibrationProcedure, RestoreReturnsEveryRegisterToItsAsFoundValue) {
    ASSERT_TRUE(sim->Control(QStringLiteral("set 0x01F5 15")));    // CH2 0.15
    ASSERT_TRUE(sim->Control(QStringLiteral("set 0x025C 3890")));  // CH5
    const QStringList offsets = HeldByTheMainForm(ktr::Quantity::Offsets);
    const QStringList bValues = HeldByTheMainForm(ktr::Quantity::BValues);
    ASSERT_EQ(offsets.size(), 8);
    SetProcedure(cal::Procedure::Offset);
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    ASSERT_TRUE(TakePointAt(QStringLiteral("25.00"))) << Status().toStdString();
    Press("CalSolve");
    Press("CalApply");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    ASSERT_NE(HeldByTheMainForm(ktr::Quantity::Offsets), offsets) << "the proposal was written";

    questions.clear();
    Press("CalRestore");
    ASSERT_EQ(questions.size(), 1);
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    EXPECT_EQ(cal->Run().Session().state, cal::SessionState::Restored) << Status().toStdString();
    EXPECT_EQ(HeldByTheMainForm(ktr::Quantity::Offsets), offsets);
    EXPECT_EQ(HeldByTheMainForm(ktr::Quantity::BValues), bValues);
    // Only what apply changed goes back, each confirmed by its read-back, and every write is kept.
    int applied = 0, restored = 0;
    for (const cal::WriteTrace& w : cal->Run().Session().writes)
        (w.kind == cal::WriteKind::Apply ? applied : restored) += w.kept ? 1 : 0;
    EXPECT_GT(applied, 0);
    EXPECT_EQ(restored, applied);
    EXPECT_EQ(MonitorLines(*window).filter(QStringLiteral("写入成功: 标定 恢复")).size(), applied);
    EXPECT_FALSE(Status().isEmpty());
}

// The technician may take a point before the channels settle; that is recorded.
TEST_F(CalibrationProcedure, AnOverriddenPointIsRecordedAsSuch) {
    Field("CalWindow")->setText(QStringLiteral("60"));
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    Press("CalBeginPoint");
    ASSERT_TRUE(WaitFor([&] { return cal->Run().ReadingsIn() >= 2; }, 8000));
    EXPECT_FALSE(cal->Run().PointReady()) << "a 60 s window is not covered yet";
    Press("CalOverride");
    const cal::Session& s = cal->Run().Session();
    ASSERT_TRUE(WaitFor([&] { return s.points.size() == 1u; }, 8000)) << Status().toStdString();
    EXPECT_EQ(cal->Run().CurrentStage(), Stage::Ready);
    EXPECT_TRUE(s.points.front().overridden);
    EXPECT_GE(s.points.front().samples.size(), 2u);
    ASSERT_FALSE(s.notes.empty());
    EXPECT_NE(s.notes.back().find("CH1"), std::string::npos) << s.notes.back();
}

// The session is kept in the database at each step, as a file the command line can take up, and as a
// certificate with its raw readings; the unit's history shows it.
TEST_F(CalibrationProcedure, TheSessionIsKeptAsARecordAFileAndACertificate) {
    EXPECT_TRUE(Child<QLabel>("CalDatabase")->text().contains(recordsDir.path()))
        << Child<QLabel>("CalDatabase")->text().toStdString();
    SetProcedure(cal::Procedure::CheckOnly);
    Field("CalTechnician")->setText(QStringLiteral("王工"));
    Field("CalInterval")->setText(QStringLiteral("90"));
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    ASSERT_TRUE(TakePointAt(QStringLiteral("25.00"))) << Status().toStdString();
    Press("CalSolve");
    const cal::Session s = cal->Run().Session();
    EXPECT_EQ(s.setup.intervalDays, 90);
    EXPECT_EQ(Stored().setup.intervalDays, 90) << "in the records";

    const QString file = recordsDir.filePath(QStringLiteral("session.json"));
    ASSERT_TRUE(cal->SaveSessionFile(file)) << Status().toStdString();
    const QString bad = recordsDir.filePath(QStringLiteral("bad.json"));
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"format\": \"something else\"}");
    }
    EXPECT_FALSE(cal->OpenSessionFile(bad));
    EXPECT_TRUE(Status().startsWith(QStringLiteral("会话文件未打开"))) << Status().toStdString();
    EXPECT_EQ(cal->Run().Session().id, s.id) << "a refused file changes nothing";
    ASSERT_TRUE(cal->OpenSessionFile(file)) << Status().toStdString();
    EXPECT_EQ(cal->Run().Session().id, s.id);
    EXPECT_EQ(cal->Run().Session().points.size(), s.points.size());
    EXPECT_EQ(Field("CalTechnician")->text(), QStringLiteral("王工"));
    Field("CalInterval")->setText(QStringLiteral("365"));
    ASSERT_TRUE(cal->OpenSessionFile(file)) << Status().toStdString();
    EXPECT_EQ(Field("CalInterval")->text(), QStringLiteral("90")) << "the file's interval shown";

    const QString pdf = recordsDir.filePath(QStringLiteral("certificate.pdf"));
    ASSERT_TRUE(cal->ExportCertificate(pdf)) << Status().toStdString();
    EXPECT_TRUE(QFileInfo(recordsDir.filePath(QStringLiteral("certificate.csv"))).size() > 0);
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(20000));
    EXPECT_TRUE(QString::fromUtf8(text.readAllStandardOutput())
                    .contains(QString::fromStdString(s.identity.hardwareId)));
    EXPECT_FALSE(cal->ExportCertificate(recordsDir.filePath(QStringLiteral("no/such/folder/c.pdf"))));
    EXPECT_TRUE(Status().startsWith(QStringLiteral("证书未生成"))) << Status().toStdString();

    QWidget* history = cal->ShowHistory();
    ASSERT_NE(history, nullptr) << Status().toStdString();
    auto* table = history->findChild<QTableWidget*>(QStringLiteral("CalHistoryTable"));
    ASSERT_NE(table, nullptr);
    ASSERT_GE(table->rowCount(), 1);
    EXPECT_EQ(table->item(table->rowCount() - 1, 2)->text(), QStringLiteral("王工"));
    EXPECT_EQ(table->item(table->rowCount() - 1, 4 + 3)->text(), QStringLiteral("0.120")) << "CH4 as found";
    history->close();
}

// The history shows when the unit is due again (counted from its last finished session, with that
// session's interval) and, per channel, when its as-found error is predicted to leave the tolerance and a
// chart of it with the drift from each session's as-left to the next one's as-found.
TEST_F(CalibrationProcedure, TheHistoryShowsWhenTheUnitIsDueAndHowEachChannelDrifts) {
    SetProcedure(cal::Procedure::CheckOnly);
    Field("CalInterval")->setText(QStringLiteral("120"));
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    ASSERT_TRUE(TakePointAt(QStringLiteral("25.00"))) << Status().toStdString();
    Press("CalSolve");
    const std::string unit = cal->Run().Session().identity.hardwareId;
    // Two earlier calibrations of CH1..CH4, 730 and 100 days before; today CH2 reads +0.07, CH3 -0.02 and
    // CH4 +0.12 as found.
    // The window's session is on the test's clock (2026-01-01); the earlier ones before it.
    const std::int64_t now = cal->Run().Session().startedMs, day = 86400000;
    const auto earlier = [&](const char* id, std::int64_t ago, const std::array<double, 4>& errors) {
        cal::Session s;
        s.id = id;
        s.identity = cal->Run().Session().identity;
        s.setup = cal->Run().Session().setup;
        s.setup.channels = {true, true, true, true, false, false, false, false};
        s.asFound = cal->Run().Session().asFound;
        s.startedMs = now - ago * day;
        cal::Point p;
        p.referenceC = 25.0;
        p.takenMs = s.startedMs + 60000;
        p.settings = s.asFound;
        for (int ch = 0; ch < cal::kChannels; ++ch) {
            if (ch < 4)
                p.channels[ch] = {25.0 + errors[ch], 0.004, 10000.0, 4, cal::ChannelFault::None};
            else
                p.channels[ch].fault = cal::ChannelFault::NotChosen;
        }
        s.points.push_back(p);
        return s;
    };
    cal::Session older = earlier("older", 730, {-0.03, 0.01, 0.0, 0.02});
    cal::Session last = earlier("last", 100, {-0.05, 0.04, -0.01, 0.03});
    last.setup.intervalDays = 30;
    {
        records::Connection connection;
        records::Store store;
        ASSERT_TRUE(records::DefaultConnection(connection).ok());
        ASSERT_TRUE(store.Open(connection).ok());
        for (cal::Session* s : {&older, &last}) {
            s->setup.procedure = cal::Procedure::CheckOnly;
            s->state = cal::SessionState::Finished;
            s->finishedMs = s->startedMs + 3600000;
            ASSERT_TRUE(store.Save(*s).ok());
        }
    }

    QWidget* history = cal->ShowHistory();
    ASSERT_NE(history, nullptr) << Status().toStdString();
    const QString due = history->findChild<QLabel*>(QStringLiteral("CalHistoryDue"))->text();
    // Checked only, today's session finished at its solve: the unit is due its 120 days after it.
    ASSERT_EQ(cal->Run().Session().state, cal::SessionState::Finished);
    const QDate dueDay = QDateTime::fromMSecsSinceEpoch(cal->Run().Session().finishedMs).date().addDays(120);
    EXPECT_TRUE(due.contains(QStringLiteral("下次校准: ") + dueDay.toString(Qt::ISODate)))
        << due.toStdString();
    EXPECT_TRUE(due.contains(QStringLiteral("已过期"))) << "due in 2026, long gone: " << due.toStdString();
    EXPECT_TRUE(due.contains(QStringLiteral("校准间隔 120 天"))) << "the last session's own interval";

    auto* drift = history->findChild<QTableWidget*>(QStringLiteral("CalHistoryDrift"));
    ASSERT_NE(drift, nullptr);
    ASSERT_EQ(drift->rowCount(), 8);
    QMap<QString, QString> outlook;
    for (int r = 0; r < drift->rowCount(); ++r)
        outlook[drift->item(r, 0)->text()] = drift->item(r, 3)->text();
    EXPECT_TRUE(outlook["CH3"].startsWith(QStringLiteral("约 ")) &&
                outlook["CH3"].endsWith(QStringLiteral(" 超出 ±0.050 ℃")))
        << outlook["CH3"].toStdString();
    EXPECT_EQ(outlook["CH2"], QStringLiteral("已超出 ±0.050 ℃"));
    EXPECT_EQ(outlook["CH4"], QStringLiteral("已超出 ±0.050 ℃"));
    EXPECT_EQ(outlook["CH5"], QStringLiteral("历史不足(少于两次)")) << "only today's session read it";

    auto* chart = history->findChild<calwin::DriftChart*>(QStringLiteral("CalDriftChart"));
    ASSERT_NE(chart, nullptr);
    ASSERT_EQ(chart->Series().size(), 8u);
    const calwin::DriftSeries& ch3 = chart->Series()[2];
    EXPECT_EQ(ch3.channel, 3);
    ASSERT_EQ(ch3.asFound.size(), 3u);
    ASSERT_EQ(ch3.drifts.size(), 2u) << "from each session's as-left to the next one's as-found";
    // A check-only session left the unit as it found it.
    EXPECT_NEAR(ch3.drifts[1].first.errorC, -0.01, 1e-9);
    EXPECT_NEAR(ch3.drifts[1].second.errorC, -0.02, 1e-9);
    history->close();
}

// 恢复原值 of a finished session is a step like any other: told as done, and the record says restored.
TEST_F(CalibrationProcedure, RestoringAFinishedSessionIsToldAsDoneAndRecorded) {
    SetProcedure(cal::Procedure::Offset);
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    ASSERT_TRUE(TakePointAt(QStringLiteral("25.00"))) << Status().toStdString();
    Press("CalSolve");
    Press("CalApply");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    ASSERT_TRUE(TakePointAt(QStringLiteral("25.00"))) << Status().toStdString();
    ASSERT_EQ(Stored().state, cal::SessionState::Finished);
    Press("CalRestore");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    Idle(100);
    EXPECT_EQ(Status(), QStringLiteral("已恢复原有偏移值和B值(已回读确认)"));
    const cal::Session kept = Stored();
    EXPECT_EQ(kept.state, cal::SessionState::Restored);
    EXPECT_EQ(kept.asLeftDecision, cal->Run().Session().asLeftDecision) << "decided as it was";
    EXPECT_EQ(cal->Run().Session().writes.back().kind, cal::WriteKind::Restore);
    EXPECT_EQ(kept.writes, cal->Run().Session().writes) << "every write, the restore's too, in the records";
    EXPECT_EQ(kept.writes.back().kind, cal::WriteKind::Restore);
}

// Once started, the setup is the session's: locked, and a new start asks before it lets the session go.
TEST_F(CalibrationProcedure, TheSetupIsLockedOnceStartedAndANewStartAsksFirst) {
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    for (const char* name : {"CalTolerance", "CalReferenceId", "CalUncertainty", "CalTechnician",
                             "CalSamples", "CalWindow", "CalInterval"})
        EXPECT_FALSE(Field(name)->isEnabled()) << name;
    EXPECT_FALSE(Child<QCheckBox>("CalChannel1")->isEnabled());
    EXPECT_FALSE(Child<QComboBox>("CalProcedure")->isEnabled());
    const std::string id = cal->Run().Session().id;

    answer = false;
    Press("CalStart");
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(cal->Run().Session().id, id) << "否 keeps the session";
    EXPECT_FALSE(Field("CalTolerance")->isEnabled());

    answer = true;
    Press("CalStart");
    EXPECT_EQ(cal->Run().CurrentStage(), Stage::Idle);
    EXPECT_TRUE(Field("CalTolerance")->isEnabled());
    Field("CalTolerance")->setText(QStringLiteral("0.5"));
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    EXPECT_NE(cal->Run().Session().id, id);
    EXPECT_EQ(cal->Run().Session().setup.toleranceC, 0.5) << "the edit is the new session's";
    records::Connection connection;
    records::Store store;
    ASSERT_TRUE(records::DefaultConnection(connection).ok());
    ASSERT_TRUE(store.Open(connection).ok());
    cal::Session left;
    ASSERT_TRUE(store.Load(QString::fromStdString(id), left).ok());
    EXPECT_EQ(left.state, cal::SessionState::Interrupted) << "the session let go is kept";
}

// Closing the window during a point keeps the session as interrupted; opened again, the next point
// resumes it.
TEST_F(CalibrationProcedure, ClosingTheWindowDuringAPointKeepsTheSessionInterruptedAndItResumes) {
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    Press("CalBeginPoint");
    ASSERT_TRUE(WaitFor([&] { return cal->Run().ReadingsIn() >= 1; }, 8000));
    cal->close();
    EXPECT_EQ(cal->Run().CurrentStage(), Stage::Ready);
    EXPECT_EQ(Stored().state, cal::SessionState::Interrupted);
    EXPECT_TRUE(Stored().points.empty());

    ASSERT_EQ(window->OpenCalibration(), cal);
    ASSERT_TRUE(TakePointAt(QStringLiteral("25.00"))) << Status().toStdString();
    const cal::Session kept = Stored();
    EXPECT_EQ(kept.state, cal::SessionState::Measuring);
    EXPECT_EQ(kept.points.size(), 1u);
    ASSERT_GE(kept.notes.size(), 2u);
    EXPECT_EQ(kept.notes.back(), "resumed");
}

// The next program's 开始 offers the session the records keep as interrupted (the window closed during a
// point, then the program ended): 否 starts a new session and keeps the old one; a session left between
// steps is not interrupted and is not offered; 是 takes the old one up where it stopped.
TEST_F(CalibrationProcedure, TheNextStartOffersTheSessionTheRecordsKeepAsInterrupted) {
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    const std::string interrupted = cal->Run().Session().id;
    Press("CalBeginPoint");
    ASSERT_TRUE(WaitFor([&] { return cal->Run().ReadingsIn() >= 1; }, 8000));
    cal->close();
    ASSERT_EQ(Stored().state, cal::SessionState::Interrupted);

    RestartTheProgram();
    answer = false;
    Press("CalStart");
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains(QStringLiteral("未完成的标定"))) << questions[0].toStdString();
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    const std::string fresh = cal->Run().Session().id;
    EXPECT_NE(fresh, interrupted) << "否 starts a new session";

    RestartTheProgram();
    answer = true;
    Press("CalStart");
    ASSERT_EQ(questions.size(), 2) << "the session left between steps is not offered";
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    EXPECT_EQ(cal->Run().Session().id, interrupted) << Status().toStdString();
    EXPECT_FALSE(Field("CalTolerance")->isEnabled()) << "its setup is locked as it was";
    ASSERT_TRUE(TakePointAt(QStringLiteral("25.00"))) << Status().toStdString();
    const cal::Session kept = Stored();
    EXPECT_EQ(kept.state, cal::SessionState::Measuring);
    EXPECT_EQ(kept.points.size(), 1u);
    ASSERT_FALSE(kept.notes.empty());
    EXPECT_EQ(kept.notes.back(), "resumed");
}

// A reference far from what the channels read (35 typed for a 25 degC bath) is asked about once the point
// is averaged: 否 drops the point, 是 keeps it with a note; only a kept point reaches the records.
TEST_F(CalibrationProcedure, AnImplausibleReferenceIsAskedAboutBeforeThePointIsKept) {
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        questions.clear();
        answer = keep;
        Field("CalReference")->setText(QStringLiteral("35.00"));
        Press("CalBeginPoint");
        ASSERT_TRUE(WaitFor([&] { return !questions.isEmpty(); }, 15000)) << Status().toStdString();
        EXPECT_TRUE(questions.front().contains(QStringLiteral("35.00"))) << questions.front().toStdString();
        ASSERT_TRUE(ReadyAgain());
        EXPECT_EQ(cal->Run().Session().points.size(), keep ? 1u : 0u);
        EXPECT_EQ(Stored().points.size(), keep ? 1u : 0u);
    }
    EXPECT_NE(cal->Run().Session().notes.back().find("plausib"), std::string::npos)
        << cal->Run().Session().notes.back();
}

// 35 typed for a 25 degC bath, kept on a hasty yes, is undone: the point is measured again at the
// reference now entered, or deleted, each only with a reason, which the records keep with the step.
TEST_F(CalibrationProcedure, APointIsRetakenOrDeletedWithTheReasonAskedFor) {
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    answer = true;
    ASSERT_TRUE(TakePointAt(QStringLiteral("35.00"))) << Status().toStdString();
    auto* points = Child<QComboBox>("CalPoints");
    ASSERT_EQ(points->count(), 1);
    EXPECT_TRUE(Child<QPushButton>("CalRetake")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>("CalDeletePoint")->isEnabled());

    // Cancelled, or with no reason: the point stays as it was.
    Field("CalReference")->setText(QStringLiteral("25.00"));
    for (const std::optional<QString>& given : {std::optional<QString>(), std::optional<QString>(" ")}) {
        reason = given;
        Press("CalRetake");
        Press("CalDeletePoint");
        EXPECT_EQ(cal->Run().CurrentStage(), Stage::Ready);
        ASSERT_EQ(cal->Run().Session().points.size(), 1u);
        EXPECT_DOUBLE_EQ(cal->Run().Session().points[0].referenceC, 35.0);
    }
    EXPECT_EQ(Status(), calwin::CalibrationRun::RefusalText(cal::Refusal::NoReason));
    ASSERT_EQ(reasonsAsked.size(), 4);
    EXPECT_TRUE(reasonsAsked[0].contains(QStringLiteral("25.00")) &&
                reasonsAsked[0].contains(QStringLiteral("35.00")))
        << reasonsAsked[0].toStdString();

    reason = QStringLiteral("typed 35 for the 25 degC bath");
    Press("CalRetake");
    ASSERT_EQ(cal->Run().CurrentStage(), Stage::Settling) << Status().toStdString();
    ASSERT_TRUE(WaitFor([&] { return !cal->Run().Session().removed.empty(); }, 15000))
        << Status().toStdString();
    ASSERT_TRUE(ReadyAgain());
    EXPECT_TRUE(Status().contains(QStringLiteral("已重测第1点"))) << Status().toStdString();
    ASSERT_EQ(points->count(), 1);
    EXPECT_EQ(points->itemText(0), QStringLiteral("1: 25.00 ℃"));
    cal::Session stored = Stored();
    ASSERT_EQ(stored.points.size(), 1u);
    EXPECT_DOUBLE_EQ(stored.points[0].referenceC, 25.0);
    ASSERT_FALSE(stored.notes.empty());
    EXPECT_NE(stored.notes.back().find("typed 35 for the 25 degC bath"), std::string::npos)
        << stored.notes.back();

    reason = QStringLiteral("wrong bath");
    Press("CalDeletePoint");
    EXPECT_TRUE(cal->Run().Session().points.empty());
    EXPECT_TRUE(Status().contains(QStringLiteral("已删除第1点"))) << Status().toStdString();
    stored = Stored();
    EXPECT_TRUE(stored.points.empty());
    ASSERT_FALSE(stored.notes.empty());
    EXPECT_NE(stored.notes.back().find("wrong bath"), std::string::npos) << stored.notes.back();
    EXPECT_EQ(points->count(), 0);
    EXPECT_FALSE(Child<QPushButton>("CalRetake")->isEnabled());
}

}  // namespace

// The setup's adjustment limit: beyond the tolerance it is refused at its field; within it, CH3 and CH7
// (24.98 and 25.00 ℃ at 25.00) keep their offsets, are said so and never written, and are decided as
// found. With no channel left to write, 写入 decides the session as found without a frame.
TEST_F(CalibrationProcedure, ChannelsWithinTheAdjustmentLimitAreNotWrittenAndAreDecidedAsFound) {
    SetProcedure(cal::Procedure::Offset);
    Field("CalAdjustLimit")->setText(QStringLiteral("0.06"));
    Press("CalStart");
    Idle(200);
    EXPECT_EQ(cal->Run().CurrentStage(), Stage::Idle);
    EXPECT_TRUE(Status().contains(QStringLiteral("调整限"))) << Status().toStdString();
    EXPECT_FALSE(Field("CalAdjustLimit")->styleSheet().isEmpty());

    Field("CalAdjustLimit")->setText(QStringLiteral("0.03"));
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    const cal::Session& s = cal->Run().Session();
    EXPECT_DOUBLE_EQ(s.setup.adjustLimitC, 0.03);
    EXPECT_EQ(s.setup.asLeft, cal::AsLeftAt::Last);
    EXPECT_FALSE(Field("CalAdjustLimit")->isEnabled()) << "the setup is the session's";
    ASSERT_TRUE(TakePointAt(QStringLiteral("25.00"))) << Status().toStdString();
    Press("CalSolve");
    ASSERT_TRUE(s.proposal.has_value()) << Status().toStdString();
    auto* results = Child<QTableWidget>("CalResults");
    for (int k : {2, 6}) {
        EXPECT_EQ((*s.proposal)[static_cast<std::size_t>(k)].fault, cal::ChannelFault::WithinAdjustLimit);
        EXPECT_EQ(results->item(k, 11)->text(), QStringLiteral("在调整限内，未调整"));
        EXPECT_TRUE(results->item(k, 2)->text().isEmpty());
    }
    const int writesBefore = WritesSeen().size();
    Press("CalApply");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_FALSE(questions.front().contains(QStringLiteral("CH3"))) << questions.front().toStdString();
    EXPECT_FALSE(questions.front().contains(QStringLiteral("CH7"))) << questions.front().toStdString();
    EXPECT_EQ(WritesSeen().size() - writesBefore, 6);
    ASSERT_TRUE(TakePointAt(QStringLiteral("25.00"))) << Status().toStdString();
    EXPECT_EQ(s.state, cal::SessionState::Finished);
    for (std::size_t k : {2u, 6u}) EXPECT_EQ(s.asLeftDecision[k], s.asFoundDecision[k]);
    // A session opened again shows its own setup, not what the fields held.
    const QString file = recordsDir.filePath(QStringLiteral("limited.json"));
    ASSERT_TRUE(cal->SaveSessionFile(file)) << Status().toStdString();
    Field("CalAdjustLimit")->setText(QString());
    auto* asLeft = Child<QComboBox>("CalAsLeft");
    asLeft->setCurrentIndex(asLeft->findData(static_cast<int>(cal::AsLeftAt::All)));
    ASSERT_TRUE(cal->OpenSessionFile(file)) << Status().toStdString();
    EXPECT_EQ(Field("CalAdjustLimit")->text(), QStringLiteral("0.030"));
    EXPECT_EQ(asLeft->currentData().toInt(), static_cast<int>(cal::AsLeftAt::Last));

    // Only CH3 and CH7: nothing to write, decided as found.
    for (int k = 1; k <= 8; ++k)
        Child<QCheckBox>(QStringLiteral("CalChannel%1").arg(k).toLatin1())->setChecked(k == 3 || k == 7);
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    ASSERT_TRUE(TakePointAt(QStringLiteral("25.00"))) << Status().toStdString();
    Press("CalSolve");
    questions.clear();
    const int before = WritesSeen().size();
    EXPECT_TRUE(Child<QPushButton>("CalApply")->isEnabled());
    Press("CalApply");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(WritesSeen().size(), before);
    EXPECT_EQ(cal->Run().Session().state, cal::SessionState::Finished);
    EXPECT_TRUE(Status().contains(QStringLiteral("调整限内"))) << Status().toStdString();
    EXPECT_EQ(Stored().state, cal::SessionState::Finished);
}

// As left at every point: after the write the window measures as left at each as-found point's
// temperature, tells which are still to measure, refuses another, and decides after the last.
TEST_F(CalibrationProcedure, AsLeftAtEveryPointIsMeasuredAtEachAsFoundTemperature) {
    SetProcedure(cal::Procedure::TwoPoint);
    auto* asLeft = Child<QComboBox>("CalAsLeft");
    asLeft->setCurrentIndex(asLeft->findData(static_cast<int>(cal::AsLeftAt::All)));
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    const cal::Session& s = cal->Run().Session();
    EXPECT_EQ(s.setup.asLeft, cal::AsLeftAt::All);
    auto bath = [](double offsetC) {
        for (int k = 0; k < 8; ++k)
            ASSERT_TRUE(sim->Control(QStringLiteral("temp %1 %2").arg(k + 1).arg(kSpreadC[k] + offsetC)));
    };
    ASSERT_TRUE(TakePointAt(QStringLiteral("25.00"))) << Status().toStdString();
    bath(10.0);
    ASSERT_TRUE(TakePointAt(QStringLiteral("35.00"))) << Status().toStdString();
    Press("CalSolve");
    ASSERT_TRUE(s.proposal.has_value()) << Status().toStdString();
    Press("CalApply");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    ASSERT_TRUE(s.written.has_value()) << Status().toStdString();

    ASSERT_TRUE(TakePointAt(QStringLiteral("35.00"))) << Status().toStdString();
    EXPECT_EQ(s.state, cal::SessionState::Applied);
    EXPECT_TRUE(Status().contains(QStringLiteral("25.00"))) << Status().toStdString();
    QString why;
    EXPECT_FALSE(cal->Run().BeginPoint(30.0, &why));
    EXPECT_EQ(why, calwin::CalibrationRun::RefusalText(cal::Refusal::AsLeftNotAtPoint));
    bath(0.0);
    ASSERT_TRUE(TakePointAt(QStringLiteral("25.00"))) << Status().toStdString();
    EXPECT_EQ(s.state, cal::SessionState::Finished);
    auto* results = Child<QTableWidget>("CalResults");
    EXPECT_EQ(results->item(0, 7)->text().count(QStringLiteral(" / ")), 1)
        << results->item(0, 7)->text().toStdString();
    EXPECT_TRUE(results->item(0, 7)->toolTip().contains(QStringLiteral("35.00 ℃: ")));
    EXPECT_EQ(Stored().setup.asLeft, cal::AsLeftAt::All);
}

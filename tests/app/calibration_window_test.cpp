// The "标定" window against the simulator on a pseudo-terminal: its button on the main form, the start
// that reads the unit's identity and as-found registers, each point's readings, and what it tells
// when an entry holds no number or the unit stops answering.
#include "calibration/calibration_window.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <QTableWidget>

#include "calibration/ask.h"
#include "calibration/history_due.h"
#include "calibration/trend_cell.h"
#include "serial/port_watch.h"
#include "sim_window.h"
#include "step_clock.h"

namespace {

using Stage = calwin::CalibrationRun::Stage;

class CalibrationWindowTest : public SimWindow {
  protected:
    void SetUp() override {
        // The records of these sessions go to a database of the test's own.
        qputenv("KTR5160_DATABASE", recordsDir.filePath(QStringLiteral("calibration.sqlite")).toUtf8());
        SimWindow::SetUp();
        // The bank is the suite's: each test starts from known registers.
        for (int k = 0; k < 8; ++k) {
            ASSERT_TRUE(sim->Control(QStringLiteral("set %1 0").arg(0x01F4 + k)));
            ASSERT_TRUE(sim->Control(QStringLiteral("set %1 3950").arg(0x0258 + k)));
            ASSERT_TRUE(sim->Control(QStringLiteral("temp %1 25").arg(k + 1)));
        }
        Edit(*window, "Slaveaddr")->setText(QStringLiteral("1"));
        cal = window->OpenCalibration();
        ASSERT_NE(cal, nullptr);
        cal->Run().SetClock(&clock);  // the points' waits pass at once
        // A session names its reference instrument and its technician.
        Child<QLineEdit>("CalReferenceId")->setText(QStringLiteral("PT100-7"));
        Child<QLineEdit>("CalTechnician")->setText(QStringLiteral("李伟"));
    }

    template <typename T>
    T* Child(const char* name) {
        return cal->findChild<T*>(QLatin1String(name));
    }
    QLineEdit* Field(const char* name) { return Child<QLineEdit>(name); }
    QString Status() { return Child<QLabel>("CalStatus")->text(); }

    // Presses "开始" and waits for the session to be ready.
    bool Started() {
        Child<QPushButton>("CalStart")->click();
        return WaitFor([&] { return cal->Run().CurrentStage() == Stage::Ready; }, 8000);
    }

    void TearDown() override {
        if (cal) cal->Run().SetClock(nullptr);
        SimWindow::TearDown();
    }

    QTemporaryDir recordsDir;
    StepClock clock;
    calwin::CalibrationWindow* cal = nullptr;
};

TEST_F(CalibrationWindowTest, TheButtonStandsClearOfTheFormAndOpensOneWindowBesideIt) {
    auto* button = Button(*window, "CalibrationOpen");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("标定…"));
    const QRect area = button->geometry();
    EXPECT_TRUE(window->rect().contains(area));
    for (const QObject* o : window->children()) {
        const auto* w = qobject_cast<const QWidget*>(o);
        // The bus view's button takes the room to its right (tests/app/bus_view_test.cpp).
        if (!w || w == button || w->isWindow() || w->objectName() == QLatin1String("BusButton")) continue;
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_FALSE(w->geometry().intersects(area));
        // Room for a button as wide as this one to its right.
        EXPECT_FALSE(w->geometry().intersects(area.translated(area.width() + 8, 0)));
    }
    EXPECT_LT(area.right() + 8 + area.width(), window->width());

    cal->close();
    button->click();
    EXPECT_TRUE(cal->isVisible());
    EXPECT_FALSE(cal->isModal());
    EXPECT_EQ(cal->windowTitle(), QStringLiteral("标定"));
    EXPECT_EQ(window->OpenCalibration(), cal) << "one window, raised again";
    EXPECT_EQ(window->findChildren<calwin::CalibrationWindow*>().size(), 1);
}

TEST_F(CalibrationWindowTest, StartReadsTheIdentityAndTheAsFoundRegistersThroughTheMonitor) {
    ASSERT_TRUE(sim->Control(QStringLiteral("set 0x01F6 -12")));   // CH3 -0.12
    ASSERT_TRUE(sim->Control(QStringLiteral("set 0x025F 3977")));  // CH8
    const int sentBefore = SentFrames(*window).size();
    ASSERT_TRUE(Started()) << Status().toStdString();
    const cal::Session& s = cal->Run().Session();
    EXPECT_FALSE(s.identity.hardwareId.empty());
    EXPECT_EQ(s.identity.station, 1);
    EXPECT_EQ(s.identity.baud, 9600);
    EXPECT_EQ(s.asFound[2].offsetCenti, -12);
    EXPECT_EQ(s.asFound[7].bKelvin, 3977);
    EXPECT_EQ(s.asFound[0], (cal::ChannelSettings{0, 3950}));
    EXPECT_FALSE(s.id.empty());
    EXPECT_EQ(s.setup.toleranceC, 0.05);
    // Seven reads, each in the monitor: ID, station, baud rate, parity, stop bits, offsets, B values.
    const QStringList sent = SentFrames(*window).mid(sentBefore);
    EXPECT_EQ(sent.size(), 7) << sent.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(sent.contains(QStringLiteral("01 03 01 F4 00 08 04 02"))) << "offsets";
    EXPECT_TRUE(Child<QLabel>("CalIdentity")->text().contains(QStringLiteral("CH3 -0.12/3950")));
    EXPECT_TRUE(Child<QLabel>("CalIdentity")->text().contains(QStringLiteral("CH8 0/3977")));
    // The line settings in the device lists' own names.
    EXPECT_TRUE(Child<QLabel>("CalIdentity")->text().contains(QStringLiteral("校验 none，停止位 1")))
        << Child<QLabel>("CalIdentity")->text().toStdString();
}

// The one test of the window on Qt's own clock: a point polled in real time, every 0.2 s for a 2 s window.
TEST_F(CalibrationWindowTest, APointShowsEachChannelsReadingAndTrend) {
    cal->Run().SetClock(nullptr);
    Field("CalWindow")->setText(QStringLiteral("2"));
    ASSERT_TRUE(sim->Control(QStringLiteral("temp 2 24.87")));
    ASSERT_TRUE(sim->Control(QStringLiteral("open 5")));
    ASSERT_TRUE(Started()) << Status().toStdString();
    Field("CalReference")->setText(QStringLiteral("25.00"));
    Child<QPushButton>("CalBeginPoint")->click();
    EXPECT_EQ(cal->Run().CurrentStage(), Stage::Settling);
    auto* table = Child<QTableWidget>("CalReadings");
    ASSERT_TRUE(WaitFor([&] { return cal->Run().Trend(0).size() >= 3; }, 8000));
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("25.00"));
    EXPECT_EQ(table->item(1, 0)->text(), QStringLiteral("24.87"));
    EXPECT_EQ(table->item(4, 0)->text(), calwin::FaultText(cal::ChannelFault::ErrorMarker));
    EXPECT_EQ(Child<calwin::TrendCell>("CalTrend2")->Values().back(), 24.87);
    EXPECT_TRUE(std::isnan(Child<calwin::TrendCell>("CalTrend5")->Values().back()));
    // Fine temperatures and wide resistances, each cycle, in the monitor.
    EXPECT_TRUE(SentFrames(*window).contains(QStringLiteral("01 03 00 3C 00 08 84 00")));
    Child<QPushButton>("CalCancelPoint")->click();
    EXPECT_EQ(cal->Run().CurrentStage(), Stage::Ready);
}

// What the technician enters is checked before anything goes out; a bad entry is told at its field.
TEST_F(CalibrationWindowTest, AnEntryThatHoldsNoNumberIsToldAtItsFieldAndChangesNothing) {
    struct Case {
        const char* field;
        const char* text;
        bool afterStart;  // the point's reference, entered once the session has started
    };
    const Case cases[] = {
        {"CalTolerance", "abc", false},  {"CalUncertainty", "0,02", false}, {"CalSamples", "", false},
        {"CalWindow", "-5", false},      {"CalInterval", "0", false},       {"CalInterval", "-30", false},
        {"CalInterval", "365.5", false}, {"CalInterval", "a year", false},  {"CalReference", "25.0x", true},
        {"CalReference", "", true},      {"CalReference", "１２", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + c.text);
        if (c.afterStart && cal->Run().CurrentStage() != Stage::Ready) {
            ASSERT_TRUE(Started()) << Status().toStdString();
        }
        const Stage before = cal->Run().CurrentStage();
        const int sentBefore = SentFrames(*window).size();
        QLineEdit* field = Field(c.field);
        const QString kept = field->text();
        field->setText(QString::fromUtf8(c.text));
        Child<QPushButton>(c.afterStart ? "CalBeginPoint" : "CalStart")->click();
        Idle(300);
        EXPECT_EQ(cal->Run().CurrentStage(), before);
        EXPECT_EQ(SentFrames(*window).size(), sentBefore) << "nothing went out";
        EXPECT_FALSE(Status().isEmpty());
        EXPECT_EQ(field->toolTip(), Status()) << "told at the field";
        EXPECT_FALSE(field->styleSheet().isEmpty()) << "marked";
        field->setText(kept);
    }
}

TEST_F(CalibrationWindowTest, NothingStartsWithoutAPortAChannelOrAStationAddress) {
    for (auto* box : cal->findChildren<QCheckBox*>()) box->setChecked(false);
    Child<QPushButton>("CalStart")->click();
    EXPECT_EQ(Status(), QStringLiteral("请至少选择一个通道"));
    Child<QCheckBox>("CalChannel3")->setChecked(true);
    Edit(*window, "Slaveaddr")->setText(QStringLiteral("x"));
    Child<QPushButton>("CalStart")->click();
    EXPECT_EQ(cal->Run().CurrentStage(), Stage::Idle);
    EXPECT_FALSE(Status().isEmpty());
    Edit(*window, "Slaveaddr")->setText(QStringLiteral("1"));
    Button(*window, "cmdClosePort")->click();
    Child<QPushButton>("CalStart")->click();
    EXPECT_EQ(Status(), QStringLiteral("串口未打开!"));
    EXPECT_EQ(cal->Run().CurrentStage(), Stage::Idle);
}

// A unit that falls silent while a point settles: the point is abandoned and told, never averaged
// across the gap; a start against a silent unit ends as not started.
TEST_F(CalibrationWindowTest, AUnitThatStopsAnsweringAbandonsThePoint) {
    ASSERT_TRUE(Started()) << Status().toStdString();
    Child<QPushButton>("CalBeginPoint")->click();
    ASSERT_TRUE(WaitFor([&] { return cal->Run().Trend(0).size() >= 2; }, 8000));
    ASSERT_TRUE(sim->Control(QStringLiteral("fault silent")));
    ASSERT_TRUE(WaitFor([&] { return cal->Run().CurrentStage() == Stage::Ready; }, 10000));
    EXPECT_TRUE(Status().contains(QStringLiteral("无应答"))) << Status().toStdString();
    EXPECT_TRUE(Status().contains(QStringLiteral("本点已放弃"))) << Status().toStdString();
    EXPECT_FALSE(cal->Run().LastSample().has_value());
    EXPECT_TRUE(Child<QPushButton>("CalBeginPoint")->isEnabled());

    // A new start asks first (the session under way is kept as interrupted), then reads the unit.
    calwin::SetAskHook([](const QString&) { return true; });
    Child<QPushButton>("CalStart")->click();
    EXPECT_EQ(cal->Run().CurrentStage(), Stage::Idle);
    Child<QPushButton>("CalStart")->click();
    calwin::SetAskHook({});
    ASSERT_TRUE(WaitFor([&] { return cal->Run().CurrentStage() == Stage::Idle; }, 10000));
    EXPECT_TRUE(Status().contains(QStringLiteral("读取设备信息失败"))) << Status().toStdString();
    ASSERT_TRUE(sim->Control(QStringLiteral("fault none")));
}

// An adapter pulled while a point settles: the point is abandoned at once and told.
TEST_F(CalibrationWindowTest, APortLostAbandonsThePoint) {
    ASSERT_TRUE(Started()) << Status().toStdString();
    Child<QPushButton>("CalBeginPoint")->click();
    ASSERT_TRUE(WaitFor([&] { return cal->Run().ReadingsIn() >= 1; }, 8000));
    ASSERT_NE(window->Ports(), nullptr);
    window->Ports()->MarkLost();
    ASSERT_TRUE(WaitFor([&] { return cal->Run().CurrentStage() == Stage::Ready; }, 3000));
    EXPECT_TRUE(Status().contains(QStringLiteral("连接已断开"))) << Status().toStdString();
    EXPECT_TRUE(Status().contains(QStringLiteral("本点已放弃"))) << Status().toStdString();
    EXPECT_TRUE(cal->Run().Session().points.empty());
}

// Records that cannot be kept are told; the calibration itself goes on.
TEST_F(CalibrationWindowTest, ADatabaseThatCannotBeOpenedIsToldAndTheSessionGoesOn) {
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A folder that cannot be created: a plain file stands where it would be.
    qputenv("KTR5160_DATABASE", dir.filePath(QStringLiteral("file/calibration.sqlite")).toUtf8());
    ASSERT_TRUE(Started()) << Status().toStdString();
    EXPECT_TRUE(WaitFor([&] { return Status().contains(QStringLiteral("记录未保存")); }, 2000))
        << Status().toStdString();
    EXPECT_TRUE(Child<QLabel>("CalDatabase")->text().contains(QStringLiteral("无法打开")))
        << Child<QLabel>("CalDatabase")->text().toStdString();
    Child<QPushButton>("CalBeginPoint")->click();
    EXPECT_EQ(cal->Run().CurrentStage(), Stage::Settling);
    // Closing the window stops its polling.
    cal->close();
    EXPECT_EQ(cal->Run().CurrentStage(), Stage::Ready);
    const int sent = SentFrames(*window).size();
    Idle(600);
    EXPECT_LE(SentFrames(*window).size(), sent + 2) << "at most the read on the line when it closed";
}

}  // namespace

// A session file opened in the window is the unit's it was started on: another unit on the line is
// told, and nothing is measured or written to it.
TEST_F(CalibrationWindowTest, ASessionOfAnotherUnitIsNotMeasuredOrWritten) {
    ASSERT_TRUE(Started()) << Status().toStdString();
    const QString file = recordsDir.filePath(QStringLiteral("session.json"));
    ASSERT_TRUE(cal->SaveSessionFile(file)) << Status().toStdString();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray text = f.readAll();
    f.close();
    const QByteArray own = "\"" + QByteArray::fromStdString(cal->Run().Session().identity.hardwareId) + "\"";
    ASSERT_TRUE(text.contains(own));
    text.replace(own, "\"24200\"");
    const QString other = recordsDir.filePath(QStringLiteral("other.json"));
    QFile g(other);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write(text);
    g.close();

    ASSERT_TRUE(cal->OpenSessionFile(other)) << Status().toStdString();
    const auto requests = [] { return SimLog().filter(QRegularExpression(QStringLiteral("^RX "))).size(); };
    const int framesBefore = requests();
    Field("CalReference")->setText(QStringLiteral("25.00"));
    Child<QPushButton>("CalBeginPoint")->click();
    ASSERT_TRUE(WaitFor([&] { return Status().contains(QStringLiteral("不是本会话的设备")); }, 8000))
        << Status().toStdString();
    EXPECT_EQ(cal->Run().CurrentStage(), Stage::Ready);
    EXPECT_TRUE(cal->Run().Session().points.empty());
    EXPECT_EQ(requests() - framesBefore, 1) << "the ID read alone";
}

// Every refusal of the procedure and the driver has its words in the window, never its key.
TEST(CalibrationRefusals, EachHasItsWordsInTheWindow) {
    for (int r = 1; r <= static_cast<int>(cal::Refusal::Busy); ++r) {
        const auto refusal = static_cast<cal::Refusal>(r);
        SCOPED_TRACE(cal::RefusalKey(refusal));
        const QString text = calwin::CalibrationRun::RefusalText(refusal);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_NE(text, QString::fromLatin1(cal::RefusalKey(refusal)));
        EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("%\\d")))) << text.toStdString();
    }
}

// The history view's words for each due date and each drift outlook.
TEST(CalibrationHistoryWords, EachDueDateAndOutlookHasItsWords) {
    records::UnitDue due;
    const QDate today(2027, 1, 4);
    EXPECT_EQ(calwin::DueText(due, today), QStringLiteral("尚无完成的标定：应尽快标定"));
    due.calibratedMs = QDateTime(QDate(2026, 7, 1), QTime(12, 0)).toMSecsSinceEpoch();
    due.intervalDays = 180;
    const struct {
        QDate due;
        const char* words;
    } dues[] = {{QDate(2027, 1, 14), "还有 10 天"},
                {QDate(2027, 1, 4), "今天到期"},
                {QDate(2026, 12, 28), "已过期 7 天"}};
    for (const auto& d : dues) {
        due.due = d.due;
        EXPECT_EQ(calwin::DueText(due, today),
                  QStringLiteral("下次校准: %1(%2)；上次完成 2026-07-01，校准间隔 180 天")
                      .arg(d.due.toString(Qt::ISODate), QString::fromUtf8(d.words)));
    }
    cal::DriftTrend t;
    EXPECT_EQ(calwin::OutlookText(t, 0.05), QStringLiteral("历史不足(少于两次)"));
    t.outlook = cal::DriftOutlook::NotDrifting;
    EXPECT_EQ(calwin::OutlookText(t, 0.05), QStringLiteral("不会漂出 ±0.050 ℃"));
    t.outlook = cal::DriftOutlook::AlreadyOut;
    EXPECT_EQ(calwin::OutlookText(t, 0.1), QStringLiteral("已超出 ±0.100 ℃"));
    t.outlook = cal::DriftOutlook::Leaves;
    t.leavesMs = QDateTime(QDate(2029, 3, 2), QTime(12, 0)).toMSecsSinceEpoch();
    EXPECT_EQ(calwin::OutlookText(t, 0.05), QStringLiteral("约 2029-03-02 超出 ±0.050 ℃"));
}

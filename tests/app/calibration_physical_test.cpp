// The "标定" window against a simulator whose thermistors are spread by +-1 % in resistance and in B,
// and which computes its readings from their resistance with its own B value register: a one-point
// calibration at 25 degC and a two-point one at 0 and 50 degC bring every channel to the bath.
#include <QComboBox>
#include <QLabel>
#include <QTableWidget>
#include <QTemporaryDir>

#include "calibration/ask.h"
#include "calibration/calibration_window.h"
#include "sim_process.h"
#include "window_harness.h"

namespace {

using Stage = calwin::CalibrationRun::Stage;

// Fixture that runs calibrations through the window's own widgets against one simulator process
// shared by the suite, while the window, the settings and the records database are new for each
// test. SetUp puts the registers and the bath back to known values and opens the calibration
// window. A test then moves the bath, enters the same temperature as the reference and waits on
// the run's stage, since a click only starts the work. Results are read from the run's session,
// from the results table and from the frames sent.
class SpreadThermistors : public ::testing::Test {
  protected:
    // The ports come first because the simulator is started on one of their links. Zero noise and
    // a fixed seed keep the limits below from depending on chance.
    static void SetUpTestSuite() {
        ports = new PortDir;
        sim = new SimProcess;
        ASSERT_TRUE(sim->Start(
            ports->Link(1),
            {QStringLiteral("--noise"), QStringLiteral("0"), QStringLiteral("--seed"), QStringLiteral("11"),
             QStringLiteral("--spread-r"), QStringLiteral("1%"), QStringLiteral("--spread-b"),
             QStringLiteral("1%"), QStringLiteral("--bath"), QStringLiteral("25")}))
            << sim->Output().toStdString();
    }
    // Reverse order of the start: the simulator goes before the link it was using.
    static void TearDownTestSuite() {
        delete sim;
        sim = nullptr;
        delete ports;
    }
    void SetUp() override {
        // Set before the window exists, so that its records go to this test's temporary folder.
        qputenv("KTR5160_DATABASE", recordsDir.filePath(QStringLiteral("calibration.sqlite")).toUtf8());
        // The simulator outlives each test, so the registers written by an earlier calibration are
        // still in it. The addresses go out in decimal: 0x01F4 + k gives "set 500 0" to "set 507
        // 0" for the offsets, 0x0258 + k gives 600 to 607 for the B values.
        for (int k = 0; k < 8; ++k) {
            ASSERT_TRUE(sim->Control(QStringLiteral("set %1 0").arg(0x01F4 + k)));
            ASSERT_TRUE(sim->Control(QStringLiteral("set %1 3950").arg(0x0258 + k)));
        }
        // The simulator starts with CH8 open (no thermistor): every channel has one here.
        ASSERT_TRUE(sim->Control(QStringLiteral("temp 8 25")));
        // The two-point test leaves the bath at 50, so it is set again here.
        ASSERT_TRUE(sim->Control(QStringLiteral("bath 25")));
        window = std::make_unique<frmMain>();
        window->show();
        ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM1")));
        Edit(*window, "Slaveaddr")->setText(QStringLiteral("1"));
        cal = window->OpenCalibration();
        Field("CalSamples")->setText(QStringLiteral("4"));
        Field("CalWindow")->setText(QStringLiteral("1.5"));
        // A session names its reference instrument and its technician.
        Field("CalReferenceId")->setText(QStringLiteral("PT100-7"));
        Field("CalTechnician")->setText(QStringLiteral("李伟"));
        // Every question passed to the hook is answered yes, so no click waits for an operator.
        calwin::SetAskHook([](const QString&) { return true; });
    }
    void TearDown() override {
        calwin::SetAskHook({});
        window.reset();
    }

    QLineEdit* Field(const char* name) { return cal->findChild<QLineEdit*>(QLatin1String(name)); }
    QString Status() { return cal->findChild<QLabel*>(QStringLiteral("CalStatus"))->text(); }
    void Press(const char* name) { cal->findChild<QPushButton*>(QLatin1String(name))->click(); }
    bool ReadyAgain() {
        return WaitFor([&] { return cal->Run().CurrentStage() == Stage::Ready; }, 15000);
    }
    bool Bath(double celsius) { return sim->Control(QStringLiteral("bath %1").arg(celsius)); }
    // Measures at the bath's temperature until every channel is stable.
    bool Settled(double referenceC) {
        Field("CalReference")->setText(QString::number(referenceC, 'f', 2));
        Press("CalBeginPoint");
        // The stage is checked straight after the click: a refused point fails at once instead of
        // using up the 15 s.
        return cal->Run().CurrentStage() == Stage::Settling &&
               WaitFor([&] { return cal->Run().PointReady(); }, 15000);
    }
    // A point at the bath's temperature, taken once every channel is stable.
    bool TakePointAt(double referenceC) {
        // Counted before settling starts, because the run takes the point by itself once it is
        // ready, with no further click; a later count could already include it.
        const std::size_t before = cal->Run().Session().points.size();
        if (!Settled(referenceC)) return false;
        return WaitFor([&] { return cal->Run().Session().points.size() > before; }, 15000) &&
               cal->Run().CurrentStage() == Stage::Ready;
    }
    // Every chosen channel's settled reading at the bath, without taking a point.
    std::vector<double> ReadingsAt(double referenceC) {
        // Empty on failure, so callers must check for 8 values before indexing.
        std::vector<double> readings;
        if (!Settled(referenceC)) return readings;
        for (int k = 0; k < 8; ++k)
            readings.push_back(cal->Run().CurrentPoint().channels[static_cast<std::size_t>(k)].meanC);
        // Cancelled after the means are copied, so the session gains no point and the run can go
        // on to the next step.
        Press("CalCancelPoint");
        return readings;
    }
    void SetProcedure(cal::Procedure procedure) {
        // Found by the enum value stored with the item, not by its text or position.
        auto* list = cal->findChild<QComboBox*>(QStringLiteral("CalProcedure"));
        list->setCurrentIndex(list->findData(static_cast<int>(procedure)));
    }

    inline static PortDir* ports = nullptr;
    inline static SimProcess* sim = nullptr;
    SettingsFolder settings;
    MessageCapture boxes;
    QTemporaryDir recordsDir;
    std::unique_ptr<frmMain> window;
    calwin::CalibrationWindow* cal = nullptr;
};

TEST_F(SpreadThermistors, OnePointAt25LeavesEveryChannelWithinAHundredth) {
    SetProcedure(cal::Procedure::Offset);
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    const std::vector<double> before = ReadingsAt(25.0);
    ASSERT_EQ(before.size(), 8u) << Status().toStdString();
    // Guards against a test that passes with nothing to correct. By the B equation, 1 % of
    // resistance near 25 degC is about 0.01 * 298.15^2 / 3950 = 0.23 degC, well over the 0.05
    // asked of the worst channel.
    double worst = 0;
    for (double r : before) worst = std::max(worst, std::fabs(r - 25.0));
    EXPECT_GT(worst, 0.05) << "the spread shows before the calibration";

    ASSERT_TRUE(TakePointAt(25.0)) << Status().toStdString();
    Press("CalSolve");
    Press("CalApply");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    ASSERT_TRUE(TakePointAt(25.0)) << Status().toStdString();
    const cal::Session& s = cal->Run().Session();
    ASSERT_EQ(s.state, cal::SessionState::Finished) << Status().toStdString();
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k + 1);
        // The 1e-9 admits a mean exactly 0.01 away, whose difference in floating point may come
        // out slightly larger.
        EXPECT_NEAR(s.points.back().channels[static_cast<std::size_t>(k)].meanC, 25.0, 0.01 + 1e-9);
        EXPECT_EQ(s.asLeftDecision[static_cast<std::size_t>(k)], cal::Decision::Pass);
        EXPECT_EQ(s.written->at(static_cast<std::size_t>(k)).bKelvin, 3950)
            << "one point writes offsets only";
    }
}

// Offset and B are two unknowns per channel, so two temperatures are needed to solve both.
TEST_F(SpreadThermistors, TwoPointsAt0And50BringEveryChannelToTheBath) {
    SetProcedure(cal::Procedure::TwoPoint);
    ASSERT_TRUE(Bath(0));
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    ASSERT_TRUE(TakePointAt(0.0)) << Status().toStdString();
    ASSERT_TRUE(Bath(50));
    ASSERT_TRUE(TakePointAt(50.0)) << Status().toStdString();
    Press("CalSolve");
    const cal::Session& s = cal->Run().Session();
    ASSERT_TRUE(s.proposal.has_value());
    int bMoved = 0;
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_EQ((*s.proposal)[static_cast<std::size_t>(k)].fault, cal::ChannelFault::None);
        // Adds 1 for each channel whose proposed B differs from the 3950 that SetUp wrote.
        bMoved += (*s.proposal)[static_cast<std::size_t>(k)].proposed.bKelvin != 3950;
    }
    EXPECT_GE(bMoved, 4) << "B values are solved too, not offsets alone";
    Press("CalApply");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();

    // Only the 50 degC measurement becomes a point; those at 0 and 25 are read and cancelled. 25
    // was not used in solving, so it shows how well the correction holds between the points, with
    // a wider limit of 0.03.
    ASSERT_TRUE(Bath(0));
    const std::vector<double> atZero = ReadingsAt(0.0);
    ASSERT_TRUE(Bath(25));
    const std::vector<double> at25 = ReadingsAt(25.0);
    ASSERT_TRUE(Bath(50));
    ASSERT_TRUE(TakePointAt(50.0)) << Status().toStdString();
    ASSERT_EQ(atZero.size(), 8u);
    ASSERT_EQ(at25.size(), 8u);
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_NEAR(atZero[static_cast<std::size_t>(k)], 0.0, 0.02 + 1e-9);
        EXPECT_NEAR(s.points.back().channels[static_cast<std::size_t>(k)].meanC, 50.0, 0.02 + 1e-9);
        EXPECT_NEAR(at25[static_cast<std::size_t>(k)], 25.0, 0.03 + 1e-9);
    }
}

// A channel that reads 错误 is told while the point settles, is failed with its reason, and nothing is
// written for it; the others are calibrated.
TEST_F(SpreadThermistors, AChannelThatReadsErrorIsFailedAndNotWritten) {
    ASSERT_TRUE(sim->Control(QStringLiteral("open 3")));
    SetProcedure(cal::Procedure::Offset);
    Press("CalStart");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    Field("CalReference")->setText(QStringLiteral("25.00"));
    Press("CalBeginPoint");
    // Settled() cannot serve here: it waits for PointReady, which stays false while CH3 (index 2)
    // reads an error. This waits for the other seven instead.
    auto othersStable = [&] {
        for (int k = 0; k < 8; ++k)
            if (k != 2 && !cal->Run().CurrentPoint().channels[static_cast<std::size_t>(k)].stable)
                return false;
        return true;
    };
    ASSERT_TRUE(WaitFor(othersStable, 15000));
    EXPECT_FALSE(cal->Run().PointReady());
    EXPECT_TRUE(Status().contains(QStringLiteral("CH3"))) << Status().toStdString();
    // Takes the point although CH3 never became stable; the run would otherwise stay in settling.
    Press("CalOverride");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    Press("CalSolve");
    const cal::Session& s = cal->Run().Session();
    ASSERT_TRUE(s.proposal.has_value()) << Status().toStdString();
    EXPECT_EQ((*s.proposal)[2].fault, cal::ChannelFault::ErrorMarker);
    auto* results = cal->findChild<QTableWidget*>(QStringLiteral("CalResults"));
    // The reason stands in the table's last column, whatever the number of columns.
    EXPECT_EQ(results->item(2, results->columnCount() - 1)->text(),
              calwin::FaultText(cal::ChannelFault::ErrorMarker));
    // Marks where the frames of the write begin, so that earlier traffic is not searched.
    const int sentBefore = SentFrames(*window).size();
    Press("CalApply");
    ASSERT_TRUE(ReadyAgain()) << Status().toStdString();
    const QStringList sent = SentFrames(*window).mid(sentBefore);
    // Modbus frames: slave 01, function 06 (write single register), then the address. Offsets
    // start at 01 F4 for CH1, so 01 F5 is CH2 and 01 F6 is CH3.
    EXPECT_FALSE(sent.filter(QStringLiteral("01 06 01 F5")).isEmpty()) << "CH2 is written";
    EXPECT_TRUE(sent.filter(QStringLiteral("01 06 01 F6")).isEmpty()) << "CH3 is not";
    // Besides the absent frame, the values the run holds for CH3 must still equal those found at
    // the start.
    EXPECT_EQ(cal->Run().Held()[2], s.asFound[2]);
}

}  // namespace

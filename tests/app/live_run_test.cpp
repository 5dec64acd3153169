// The "连续测量" panel against the simulator: runs at the shortest period through the window's own
// request channel, the CSV log and the chart following a step of the device, presses between
// cycles, the period against a slow device and the pace against a silent one, stale fields greyed,
// a vanished device and an unwritable log. The line is real throughout; where a test's point is not
// the period itself, the waits between cycles pass on a stepped clock (StepTheClock), and the period
// against a slow device is kept on Qt's own clock once.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <vector>

#include "held_clock.h"
#include "live/live_panel.h"
#include "live/stale_field.h"
#include "live/trend_chart.h"
#include "serial/tick_source.h"
#include "sim_window.h"
#include "step_clock.h"

namespace {

class LiveRun : public SimWindow {
  protected:
    void SetUp() override {
        SimWindow::SetUp();
        ASSERT_TRUE(sim->Control(QStringLiteral("temp 3 25")));
        ASSERT_TRUE(sim->Control(QStringLiteral("temp 2 25.03")));
        ASSERT_TRUE(sim->Control(QStringLiteral("temp 4 25.21")));  // outside the "0.01度" band
        Edit(*window, "Slaveaddr")->setText(QStringLiteral("1"));
        panel = window->findChild<LivePanel*>();
        ASSERT_NE(panel, nullptr);
        panel->SetPeriodSeconds(1);
    }
    void TearDown() override {
        if (panel) panel->SetClock(nullptr);  // before the fixture's clocks go
        SimWindow::TearDown();
    }
    // Each wait between cycles passes at once: a cycle follows the one before as fast as the line
    // answers.
    void StepTheClock() { panel->SetClock(&stepped); }
    // Waits until `more` further cycles have ended.
    bool AwaitCycles(int more, int timeoutMs = 15000) {
        const int target = panel->Count().cycles + more;
        return WaitFor([&] { return panel->Count().cycles >= target; }, timeoutMs);
    }
    int MonitorLinesWith(const QString& text) {
        int n = 0;
        for (const QString& line : MonitorLines(*window)) n += line.contains(text);
        return n;
    }
    QStringList CsvLines(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    static QString Column(const QString& line, int column) {
        return line.split(QLatin1Char(',')).value(column);
    }
    QColor TextColour(const char* field) { return Edit(*window, field)->palette().color(QPalette::Text); }
    QLabel* Status() { return window->findChild<QLabel*>(QStringLiteral("LiveStatus")); }
    // One run of one cycle.
    bool RunOneCycle() {
        panel->Start();
        const bool ended = AwaitCycles(1);
        panel->Stop();
        return ended;
    }

    QPointer<LivePanel> panel;
    StepClock stepped;
    HeldClock held;
};

TEST_F(LiveRun, ShortestPeriodFillsFieldsAndCountersThroughTheWindowsOwnChannel) {
    StepTheClock();
    panel->SetReadResistances(true);
    panel->Start();
    ASSERT_TRUE(panel->Running());
    ASSERT_TRUE(AwaitCycles(2)) << MonitorLines(*window).join('\n').toStdString();
    EXPECT_EQ(Text("CH1"), QStringLiteral("25"));
    EXPECT_EQ(Text("CH8"), QStringLiteral("错误"));
    EXPECT_EQ(Text("RES0"), QStringLiteral("10000"));
    const LivePanel::Counters& c = panel->Count();
    EXPECT_GE(c.good, 2 * c.cycles) << "two good exchanges a cycle";
    EXPECT_EQ(c.noReply + c.Errors(), 0);
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("LiveCycles"))->text(),
              QStringLiteral("周期 %1").arg(c.cycles));
    // Every frame went through the monitor as a press of "读取所有" would.
    EXPECT_TRUE(SentFrames(*window).contains(QStringLiteral("01 03 00 28 00 08 C4 04")));
    EXPECT_TRUE(SentFrames(*window).contains(QStringLiteral("01 03 00 50 00 08 44 1D")));
    EXPECT_GE(panel->Temperatures().Size(), 2u);
    EXPECT_EQ(panel->Temperatures().Size(), panel->Resistances().Size());

    // Closing the window mid-run ends it cleanly (the sanitizer build watches the rest).
    window.reset();
    Idle(100);
}

// A run's reads clear no field: each keeps its value until the next good reply brings the new one,
// and each read ends once its reply is whole, not after the idle gap and the settle of a press.
TEST_F(LiveRun, AFieldKeepsItsValueUntilTheNextReplyAndAReadEndsOnceItsReplyIsWhole) {
    StepTheClock();
    panel->SetReadResistances(true);
    panel->Start();
    ASSERT_TRUE(AwaitCycles(1));
    ASSERT_EQ(Text("CH1"), QStringLiteral("25"));
    QStringList seen;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (const char* field : {"CH1", "RES0"})
            if (Text(field).trimmed().isEmpty()) seen << QString::fromLatin1(field);
    });
    std::vector<int> waited;
    QObject::connect(window->Requests(), &RequestQueue::ExchangeEnded,
                     [&](const Request&, const ExchangeEnd& end) { waited.push_back(end.waitedMs); });
    QObject::connect(window->Requests(), &RequestQueue::FrameSent, [&](const Request&) {
        if (Text("CH1") != QStringLiteral("25")) seen << QStringLiteral("CH1 at the send");
    });
    watch.start(1);
    ASSERT_TRUE(AwaitCycles(2));
    watch.stop();
    EXPECT_TRUE(seen.isEmpty()) << seen.join(QLatin1Char(' ')).toStdString();
    ASSERT_GE(waited.size(), 4u);
    // 8 + 21 or 37 bytes at 9600 bit/s and the simulator's prompt answer: far below the 100 ms gap.
    for (int ms : waited) EXPECT_LT(ms, cComm::kIdleTimeoutMs);
}

TEST_F(LiveRun, AStepOfTheDeviceShowsInTheNextRowAndInTheChartAndAnErrorIsAGap) {
    StepTheClock();
    qobject_cast<QCheckBox*>(window->Control(QStringLiteral("temp_High")))->setChecked(true);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    ASSERT_TRUE(panel->StartLog(path));
    TrendChartWindow* chart = panel->ShowChart();
    panel->Start();
    ASSERT_TRUE(AwaitCycles(1));
    // CH2 opens first: whichever cycle reads CH3's step reads CH2 open too.
    ASSERT_TRUE(sim->Control(QStringLiteral("open 2")));
    ASSERT_TRUE(sim->Control(QStringLiteral("temp 3 31.25")));
    // The cycle on the line may have read before the step; the one after it has the new values.
    ASSERT_TRUE(AwaitCycles(2));
    ASSERT_TRUE(sim->Control(QStringLiteral("temp 2 25.03")));
    ASSERT_TRUE(AwaitCycles(2));
    panel->Stop();
    panel->StopLog();

    const QStringList rows = CsvLines(path);
    ASSERT_GE(rows.size(), 6);
    EXPECT_EQ(rows.first() + QStringLiteral("\r\n"), QString::fromStdString(ktr::MeasurementCsvHeader()));
    const QString first = rows.at(1);
    EXPECT_EQ(Column(first, 1), QStringLiteral("1"));
    EXPECT_EQ(Column(first, 2 + 2), QStringLiteral("25"));
    EXPECT_EQ(Column(first, 2 + 7), QString()) << "CH8 reads 错误: an empty column";
    EXPECT_EQ(Column(first, 18), QStringLiteral("正常"));
    int stepped = -1;
    for (int i = 1; i < rows.size() && stepped < 0; ++i)
        if (Column(rows.at(i), 2 + 2) == QStringLiteral("31.25")) stepped = i;
    ASSERT_GT(stepped, 0) << rows.join('\n').toStdString();
    EXPECT_LE(stepped, 3) << "the step lands in the cycle after it";
    EXPECT_EQ(Column(rows.at(stepped), 2 + 1), QString()) << "CH2 open at the same time";
    EXPECT_EQ(Column(rows.last(), 2 + 1), QStringLiteral("25.03"));
    for (const QString& row : rows.mid(1))
        EXPECT_TRUE(
            QRegularExpression(
                QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d,"))
                .match(row)
                .hasMatch())
            << row.toStdString();

    chart->Redraw();
    ASSERT_FALSE(chart->Segments(2).empty());
    EXPECT_EQ(chart->Segments(2).back().last().y(), 31.25f);
    EXPECT_EQ(chart->Segments(1).size(), 2u) << "CH2's 错误 breaks its line";
    EXPECT_TRUE(chart->Segments(7).empty()) << "CH8 reads 错误 throughout";
}

TEST_F(LiveRun, AnOverRangeResistanceIsMarkedInTheLogAndIsAGapInTheChart) {
    StepTheClock();
    // CH8 has no sensor; CH3 is colder than the 16-bit block can show: both read 65535 there.
    ASSERT_TRUE(sim->Control(QStringLiteral("ohms 3 100000")));
    panel->SetReadResistances(true);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    ASSERT_TRUE(panel->StartLog(path));
    TrendChartWindow* chart = panel->ShowChart();
    chart->SetQuantity(TrendChartWindow::Quantity::Resistance);
    panel->Start();
    ASSERT_TRUE(AwaitCycles(2));
    panel->Stop();
    panel->StopLog();

    EXPECT_EQ(Text("RES2"), QStringLiteral("65535")) << "the field shows what the register holds";
    EXPECT_EQ(Text("RES7"), QStringLiteral("65535"));
    const QStringList rows = CsvLines(path);
    ASSERT_GE(rows.size(), 3);
    for (const QString& row : rows.mid(1)) {
        EXPECT_EQ(Column(row, 10), QStringLiteral("10000")) << row.toStdString();
        EXPECT_EQ(Column(row, 10 + 2), QStringLiteral("OL")) << row.toStdString();
        EXPECT_EQ(Column(row, 10 + 7), QStringLiteral("OL")) << row.toStdString();
        EXPECT_EQ(Column(row, 18), QStringLiteral("正常"));
    }
    chart->Redraw();
    EXPECT_FALSE(chart->Segments(0).empty());
    EXPECT_TRUE(chart->Segments(2).empty()) << "no point at 65535 Ω";
    EXPECT_TRUE(chart->Segments(7).empty());
}

TEST_F(LiveRun, AButtonPressedDuringARunIsServedIntoItsOwnField) {
    StepTheClock();
    panel->Start();
    ASSERT_TRUE(AwaitCycles(1));
    // Pressed while the run's own read is on the line: both wait their turn behind it.
    ASSERT_TRUE(WaitFor([&] {
        const Request* current = window->Requests()->Current();
        return current && current->code == 6;
    }));
    const int sentBefore = SentFrames(*window).size();
    Button(*window, "Command25")->click();  // "读取" of "模块温度"
    Button(*window, "Command58")->click();  // "读取" of "ID"
    ASSERT_TRUE(WaitFor([&] { return !Text("random_ID").isEmpty(); }, 10000));
    EXPECT_EQ(Text("NtcTemp"), QStringLiteral("26.5"));
    EXPECT_EQ(Text("random_ID"), QStringLiteral("23100"));
    ASSERT_TRUE(AwaitCycles(2));
    const QStringList after = SentFrames(*window).mid(sentBefore);
    ASSERT_GE(after.size(), 3);
    EXPECT_TRUE(after.at(0).startsWith(QStringLiteral("01 03 00 20 00 01")))
        << after.join('\n').toStdString();
    EXPECT_TRUE(after.at(1).startsWith(QStringLiteral("01 03 00 21 00 01")));
    EXPECT_TRUE(after.at(2).startsWith(QStringLiteral("01 03 00 28 00 08"))) << "the next cycle after them";
    EXPECT_EQ(Text("CH1"), QStringLiteral("25"));
    EXPECT_EQ(panel->Count().Errors() + panel->Count().noReply, 0);
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("应答与请求不符")), 0);
}

// A cycle that takes longer than the period: the next one starts when it ends, never two at once.
// The device is slow on the run's clock: each reply ends 1.2 s after its request.
TEST_F(LiveRun, ASlowDeviceGetsNoBacklogOfCycles) {
    panel->SetClock(&held);
    QObject::connect(window->Requests(), &RequestQueue::ExchangeEnded, panel,
                     [&](const Request&, const ExchangeEnd&) { held.Advance(1200); });
    panel->Start();
    const int target = 3;
    ASSERT_TRUE(WaitFor(
        [&] {
            if (panel->Count().cycles >= target) return true;
            held.AdvanceToNext();  // a wait the run asked for, if any
            return false;
        },
        15000));
    panel->Stop();
    const live::SeriesStore& samples = panel->Temperatures();
    ASSERT_EQ(samples.Size(), 3u);
    for (std::size_t i = 1; i < samples.Size(); ++i)
        EXPECT_EQ(samples.Time(i) - samples.Time(i - 1), 1200)
            << "cycle " << i << " began before the one before ended, or waited after it";
    EXPECT_EQ(panel->Count().good, panel->Count().cycles);
}

// The period runs from one cycle's start to the next: a device that takes most of it to answer
// does not stretch it.
TEST_F(LiveRun, ThePeriodRunsFromStartToStartWhenTheDeviceIsSlow) {
    // 700 ms before the reply and 29 bytes on the line: a cycle of some 0.75 s in a period of 1 s.
    ASSERT_TRUE(sim->Control(QStringLiteral("fault delay 700")));
    panel->Start();
    ASSERT_TRUE(AwaitCycles(4, 15000));
    panel->Stop();
    const live::SeriesStore& samples = panel->Temperatures();
    ASSERT_GE(samples.Size(), 4u);
    for (std::size_t i = 1; i < samples.Size(); ++i) {
        const auto apart = samples.Time(i) - samples.Time(i - 1);
        EXPECT_GE(apart, 900) << "cycle " << i;
        EXPECT_LE(apart, 1400) << "cycle " << i << ": its period began at the end of the one before";
    }
    EXPECT_EQ(panel->Count().good, panel->Count().cycles);
}

// A unit that does not answer: each read waits out its time-out, and the line then stays quiet for
// a late reply. A cycle is counted and logged once per such chain, the sample's time when its read
// went out; none piles up behind and none comes in a burst. The clock is stepped, the line is real.
TEST_F(LiveRun, ASilentUnitsCyclesComeOnePerTimeOutChain) {
    std::uint32_t now = ktr::GetTickCount();
    const std::uint32_t start = now;
    ktr::SetTickSource([&now] { return now; });
    struct RealClock {
        ~RealClock() { ktr::SetTickSource({}); }
    } realClock;
    ASSERT_TRUE(sim->Control(QStringLiteral("fault silent")));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("silent.csv"));
    ASSERT_TRUE(panel->StartLog(path));
    std::vector<int> sent, counted;
    int timeout = 0;
    QObject::connect(window->Requests(), &RequestQueue::FrameSent, [&](const Request& request) {
        sent.push_back(static_cast<int>(now - start));
        timeout = window->Requests()->TimeoutMs(request.frame);
    });
    panel->Start();
    ASSERT_GT(timeout, 0);
    const int chain = timeout + RequestQueue::kDeviceAnswerMs;  // 1731 + 1500 ms at 9600 bit/s
    constexpr int kStepMs = 5;
    while (static_cast<int>(now - start) < 3 * chain + 200) {
        now += kStepMs;
        window->Requests()->CheckClock();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        const int cycles = panel->Count().cycles;
        ASSERT_LE(cycles - static_cast<int>(counted.size()), 1) << "two cycles at once at " << now - start;
        if (cycles > static_cast<int>(counted.size())) counted.push_back(static_cast<int>(now - start));
    }
    ASSERT_EQ(sent.size(), 4u) << "one read per chain";
    ASSERT_EQ(counted.size(), 3u);
    for (std::size_t k = 0; k < sent.size(); ++k) {
        SCOPED_TRACE(k);
        // Each stage of the chain is seen within a step of its end.
        EXPECT_NEAR(sent[k], k == 0 ? 0 : sent[k - 1] + chain, 2 * kStepMs);
        if (k < counted.size()) {
            EXPECT_NEAR(counted[k], sent[k] + timeout, 2 * kStepMs);
        }
    }
    EXPECT_EQ(panel->Count().noReply, 3);
    panel->Stop();
    panel->StopLog();

    const QStringList rows = CsvLines(path);
    ASSERT_EQ(rows.size(), 1 + 3);
    QList<QDateTime> times;
    for (const QString& row : rows.mid(1)) {
        SCOPED_TRACE(row.toStdString());
        EXPECT_EQ(Column(row, 18), QStringLiteral("无应答"));
        times << QDateTime::fromString(Column(row, 0), Qt::ISODateWithMs);
        ASSERT_TRUE(times.last().isValid());
    }
    for (int k = 1; k < times.size(); ++k)
        EXPECT_NEAR(times[k - 1].msecsTo(times[k]), chain, 2 * kStepMs) << "row " << k;
    window.reset();  // on the stepped clock it ran on
}

// A read that fails leaves the values it could not renew greyed; the next good reply brings each
// field's colour back, and the "0.01度" band of a fine reply has the last word.
TEST_F(LiveRun, AFailedReadGreysItsFieldsUntilAGoodReplyRenewsThem) {
    auto* fine = qobject_cast<QCheckBox*>(window->Control(QStringLiteral("temp_High")));
    ASSERT_NE(fine, nullptr);
    const QColor plain = QApplication::palette().color(QPalette::ButtonText);
    const QColor red(255, 0, 0);
    const char* const fields[] = {"CH1", "CH4", "CH8", "RES0", "RES7"};
    fine->setChecked(true);
    panel->SetReadResistances(true);
    ASSERT_TRUE(RunOneCycle());
    EXPECT_EQ(TextColour("CH4"), red) << "25.21 is outside the band";
    EXPECT_EQ(TextColour("CH1"), plain);
    const QColor resistance = TextColour("RES0");
    const QString ch4 = Text("CH4");

    ASSERT_TRUE(sim->Control(QStringLiteral("fault bad-crc")));
    ASSERT_TRUE(RunOneCycle());
    ASSERT_EQ(panel->Count().crcError, 2);
    for (const char* field : fields) {
        SCOPED_TRACE(field);
        EXPECT_EQ(TextColour(field), live::kStaleText);
    }
    EXPECT_EQ(Text("CH4"), ch4) << "the value stays, greyed";
    EXPECT_NE(TextColour("NtcTemp"), live::kStaleText) << "a field the run does not fill";

    // A coarse reply sets no colour: each field gets back its own, the last fine read's red included.
    ASSERT_TRUE(sim->Control(QStringLiteral("fault none")));
    fine->setChecked(false);
    ASSERT_TRUE(RunOneCycle());
    EXPECT_EQ(Text("CH4"), QStringLiteral("25.2"));
    EXPECT_EQ(TextColour("CH4"), red);
    EXPECT_EQ(TextColour("CH1"), plain);
    EXPECT_EQ(TextColour("RES0"), resistance);

    // Greyed again while red, then a fine reply inside the band: the band's colour wins.
    ASSERT_TRUE(sim->Control(QStringLiteral("fault bad-crc")));
    ASSERT_TRUE(RunOneCycle());
    ASSERT_EQ(TextColour("CH4"), live::kStaleText);
    ASSERT_TRUE(sim->Control(QStringLiteral("temp 4 25")));
    ASSERT_TRUE(sim->Control(QStringLiteral("fault none")));
    fine->setChecked(true);
    ASSERT_TRUE(RunOneCycle());
    EXPECT_EQ(TextColour("CH4"), plain) << "25.00 is inside the band";
    EXPECT_EQ(TextColour("CH5"), red) << "23.87 is not";

    // A press clears its fields as it always did, grey or not.
    ASSERT_TRUE(sim->Control(QStringLiteral("fault bad-crc")));
    ASSERT_TRUE(RunOneCycle());
    Button(*window, "Command12")->click();  // "读取所有" of "实时温度(℃)"
    for (const char* field : {"CH1", "CH4", "CH8"}) {
        SCOPED_TRACE(field);
        EXPECT_EQ(Text(field), QStringLiteral(" "));
    }
}

TEST_F(LiveRun, AnUnwritableLogIsToldAndTheRunGoesOn) {
    StepTheClock();
    panel->Start();
    EXPECT_FALSE(panel->StartLog(QStringLiteral("/nonexistent-dir/run.csv")));
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_TRUE(
        boxes.messages[0].text.startsWith(QStringLiteral("无法打开记录文件 /nonexistent-dir/run.csv")));
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("无法打开记录文件")), 1);
    EXPECT_FALSE(panel->StartLog(QStringLiteral("/dev/full")));
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("记录文件写入失败")), 1);
    ASSERT_TRUE(AwaitCycles(2));
    EXPECT_TRUE(panel->Running());
    EXPECT_FALSE(panel->Logging());
}

TEST_F(LiveRun, TimestampsPrefixEachMonitorLineOnlyWhileTicked) {
    auto* stamps = window->findChild<QCheckBox*>(QStringLiteral("LiveTimestamps"));
    ASSERT_FALSE(stamps->isChecked());
    stamps->setChecked(true);
    window->AppendMonitor(QStringLiteral("一\r\n二"));
    stamps->setChecked(false);
    window->AppendMonitor(QStringLiteral("三"));
    const QStringList lines = MonitorLines(*window);
    const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(stamp.match(lines.at(lines.size() - 3)).hasMatch());
    EXPECT_TRUE(lines.at(lines.size() - 3).endsWith(QStringLiteral(" 一")));
    EXPECT_TRUE(lines.at(lines.size() - 2).endsWith(QStringLiteral(" 二")));
    EXPECT_EQ(lines.last(), QStringLiteral("三"));
}

// A simulator of its own, so that pulling it does not take the suite's. The run waits for the device
// to come back (tests/app/port_follow_test.cpp); "停止" ends it.
TEST_F(LiveRun, UnpluggingTheDevicePausesTheRunWithOneLineAndNoSpin) {
    SimProcess own;
    ASSERT_TRUE(own.Start(ports->Link(2), {QStringLiteral("--noise"), QStringLiteral("0")}));
    Button(*window, "cmdClosePort")->click();
    window->findChild<QComboBox*>(QStringLiteral("ComboPort"))->clear();
    List(*window, "ComboPort")->addItem(QStringLiteral("COM2"));
    ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM2")));
    panel->Start();
    ASSERT_TRUE(AwaitCycles(1));
    own.Stop();
    ASSERT_TRUE(WaitFor([&] { return panel->Paused(); }, 10000));
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("连续测量暂停")), 1);
    ASSERT_NE(Status(), nullptr);
    EXPECT_EQ(Status()->text(), QStringLiteral("等待重新连接"))
        << "in the panel too, not only in the monitor";
    EXPECT_EQ(Status()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(TextColour("CH1"), live::kStaleText);
    const int lines = MonitorLines(*window).size();
    Idle(1500);
    EXPECT_EQ(MonitorLines(*window).size(), lines) << "nothing more while it waits";
    EXPECT_FALSE(window->oComm->PortOpen());
    EXPECT_TRUE(Button(*window, "LiveStop")->isEnabled());
    panel->Stop();
    EXPECT_FALSE(panel->Running());
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("连续测量已停止")), 1);
    EXPECT_EQ(Status()->text(), QStringLiteral("已停止"));
}

// The panel's status says how the run stands and, once the port is gone, that the link is lost; what
// the run read is greyed then, since nothing renews it.
TEST_F(LiveRun, ClosingThePortStopsTheRunOnceAndThePanelSaysTheLinkIsLost) {
    ASSERT_NE(Status(), nullptr);
    EXPECT_EQ(Status()->text(), QStringLiteral("未运行"));
    const QColor normal = Status()->palette().color(QPalette::WindowText);
    ASSERT_TRUE(RunOneCycle());
    EXPECT_EQ(Status()->text(), QStringLiteral("已停止"));
    panel->Start();
    EXPECT_EQ(Status()->text(), QStringLiteral("测量中"));
    ASSERT_TRUE(AwaitCycles(1));
    ASSERT_NE(TextColour("CH1"), live::kStaleText);
    Button(*window, "cmdClosePort")->click();
    EXPECT_FALSE(panel->Running());
    Idle(1200);
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("连续测量已停止: 串口已关闭")), 1);
    EXPECT_TRUE(Button(*window, "LiveStart")->isEnabled());
    EXPECT_FALSE(Button(*window, "LiveStop")->isEnabled());
    EXPECT_EQ(Status()->text(), QStringLiteral("连接已断开"));
    EXPECT_EQ(Status()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_NE(normal, QColor(255, 0, 0));
    EXPECT_EQ(TextColour("CH1"), live::kStaleText);
    EXPECT_EQ(Text("CH1"), QStringLiteral("25")) << "greyed, not cleared";
}

TEST_F(LiveRun, StartWithThePortClosedSaysSoAndDoesNotRun) {
    Button(*window, "cmdClosePort")->click();
    panel->Start();
    EXPECT_FALSE(panel->Running());
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].text, QStringLiteral("串口未打开!"));
}

}  // namespace

// The "总线" window against a simulated line of 32 stations on one pseudo-terminal: its button beside
// "标定…", a scan that finds the 32 and nothing else, polls of all 32 through the main window's own
// request channel (the monitor shows every frame, the CSV log one row per station per cycle), a
// station that falls silent is marked, slowed and comes back, and bad input or a lost port is told.
#include "bus/bus_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "bus/commission_window.h"
#include "live/series_store.h"
#include "live/trend_chart.h"
#include "modbus/frame_codec.h"
#include "records/connection.h"
#include "records/store.h"
#include "sim_process.h"
#include "transmitter/device_access.h"
#include "window_harness.h"

namespace {

constexpr int kStations = 32;

class BusView : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ports = new PortDir;
        sim = new SimProcess;
        // 115200 bit/s keeps a cycle of 32 stations near 0.2 s.
        ASSERT_TRUE(sim->Start(
            ports->Link(1), {QStringLiteral("--stations"), QStringLiteral("1-32"), QStringLiteral("--baud"),
                             QStringLiteral("115200"), QStringLiteral("--noise"), QStringLiteral("0")}))
            << sim->Output().toStdString();
    }
    static void TearDownTestSuite() {
        delete sim;
        sim = nullptr;
        delete ports;
    }
    void SetUp() override {
        ASSERT_TRUE(sim->Running());
        for (int unit = 1; unit <= kStations; ++unit)
            ASSERT_TRUE(sim->Control(QStringLiteral("unit %1 on").arg(unit)));
        window = std::make_unique<frmMain>();
        window->show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM1"), QStringLiteral("115200")));
        view = window->ShowBusView();
        ASSERT_NE(view, nullptr);
    }
    void TearDown() override { window.reset(); }

    bool AwaitCycles(long long more, int timeoutMs = 20000) {
        const long long target = view->CyclesDone() + more;
        return WaitFor([&] { return view->CyclesDone() >= target; }, timeoutMs);
    }
    QString Cell(int row, int column) const {
        const QTableWidgetItem* item = view->Table()->item(row, column);
        return item ? item->text() : QString();
    }
    int RowOf(int address) const {
        for (int r = 0; r < view->Table()->rowCount(); ++r)
            if (Cell(r, BusViewWindow::kAddressColumn) == QString::number(address)) return r;
        return -1;
    }
    static QString Hex(const ktr::Bytes& bytes) { return QString::fromStdString(ktr::GetHEXString(bytes)); }
    static QString ReadAllTemperatures(int address) {
        return Hex(ktr::CloseFrame({static_cast<std::uint8_t>(address), 0x03, 0x00, 0x28, 0x00, 0x08}));
    }
    static QString ReadAllResistances(int address) {
        const auto plan = ktr::PlanRead(ktr::Quantity::Resistances, 0, false, false, address);
        const auto bytes = plan ? ktr::GetByteArrForHexString(plan->text, " ") : std::nullopt;
        return bytes ? Hex(ktr::CloseFrame(*bytes)) : QString();
    }
    static QStringList CsvLines(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    int MonitorLinesWith(const QString& text) {
        int n = 0;
        for (const QString& line : MonitorLines(*window)) n += line.contains(text);
        return n;
    }

    inline static PortDir* ports = nullptr;
    inline static SimProcess* sim = nullptr;

    SettingsFolder settings;
    MessageCapture boxes;
    std::unique_ptr<frmMain> window;
    BusViewWindow* view = nullptr;
};

TEST_F(BusView, TheButtonStandsRightOfCalibrationOverlapsNothingAndOpensOneWindow) {
    auto* button = Button(*window, "BusButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("总线…"));
    const auto* calibration = Button(*window, "CalibrationOpen");
    ASSERT_NE(calibration, nullptr);
    const QRect area = button->geometry();
    EXPECT_TRUE(window->rect().contains(area));
    EXPECT_GT(area.left(), calibration->geometry().right());
    EXPECT_EQ(area.top(), calibration->geometry().top());
    EXPECT_EQ(area.size(), calibration->geometry().size());
    EXPECT_EQ(button->font(), calibration->font());
    for (const QObject* o : window->children()) {
        const auto* w = qobject_cast<const QWidget*>(o);
        if (!w || w == button || w->isWindow()) continue;
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_FALSE(w->geometry().intersects(area));
    }

    view->close();
    button->click();
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(view->isModal());
    EXPECT_EQ(view->windowTitle(), QStringLiteral("总线"));
    EXPECT_EQ(view->font().family(), window->font().family());
    EXPECT_EQ(view->Table()->font().family(), window->font().family());
    EXPECT_EQ(view->findChild<QPushButton*>(QStringLiteral("BusStart"))->font().family(),
              window->font().family());
    button->click();
    EXPECT_EQ(window->findChildren<BusViewWindow*>().size(), 1) << "one window, raised again";
}

// The scan finds the 32 with their IDs and nothing at the addresses beyond; the list it leaves is
// what the run then polls.
TEST_F(BusView, AScanFindsEveryStationWithItsIdAndNothingElse) {
    view->SetScanRange(1, 40);
    ASSERT_TRUE(view->StartScan());
    EXPECT_TRUE(view->Scanning());
    ASSERT_TRUE(WaitFor([&] { return !view->Scanning(); }, 30000));
    const auto& findings = view->Findings();
    ASSERT_EQ(findings.size(), static_cast<std::size_t>(kStations));
    for (int a = 1; a <= kStations; ++a) {
        const ktr::bus::StationFinding& f = findings[static_cast<std::size_t>(a - 1)];
        SCOPED_TRACE(a);
        EXPECT_EQ(f.address, a);
        EXPECT_EQ(f.finding, ktr::bus::Finding::Answers);
        ASSERT_TRUE(f.id.has_value());
        EXPECT_EQ(*f.id, 23100 + a);
        const int row = RowOf(a);
        ASSERT_GE(row, 0);
        EXPECT_EQ(Cell(row, BusViewWindow::kIdColumn), QString::number(23100 + a));
    }
    EXPECT_EQ(view->Table()->rowCount(), kStations);
    EXPECT_EQ(view->findChild<QLineEdit*>(QStringLiteral("BusStations"))->text(), QStringLiteral("1-32"));
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("扫描结束: 1至40，找到32个站")), 1);
    // Every probe went through the monitor, the silent ones with their outcome line.
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("无应答: 站地址扫描 站")), 8);
    EXPECT_TRUE(boxes.messages.empty());
}

// Two units at one address answer at once and garble each other: told as a collision, and the
// addresses around it stay clean. A line of its own, beside the suite's.
TEST_F(BusView, ACollisionIsToldAsOneAndTheOtherAddressesStayClean) {
    PortDir collisionPorts;
    SimProcess collided;
    ASSERT_TRUE(collided.Start(collisionPorts.Link(2), {QStringLiteral("--stations"), QStringLiteral("1-8"),
                                                        QStringLiteral("--station"), QStringLiteral("7:999"),
                                                        QStringLiteral("--baud"), QStringLiteral("115200")}))
        << collided.Output().toStdString();
    window = std::make_unique<frmMain>();
    window->show();
    ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM2"), QStringLiteral("115200")));
    view = window->ShowBusView();
    view->SetScanRange(1, 10);
    ASSERT_TRUE(view->StartScan());
    ASSERT_TRUE(WaitFor([&] { return !view->Scanning(); }, 20000));
    std::map<int, ktr::bus::Finding> findings;
    for (const ktr::bus::StationFinding& f : view->Findings()) findings[f.address] = f.finding;
    const std::map<int, ktr::bus::Finding> expected{
        {1, ktr::bus::Finding::Answers},   {2, ktr::bus::Finding::Answers}, {3, ktr::bus::Finding::Answers},
        {4, ktr::bus::Finding::Answers},   {5, ktr::bus::Finding::Answers}, {6, ktr::bus::Finding::Answers},
        {7, ktr::bus::Finding::Collision}, {8, ktr::bus::Finding::Answers}};
    EXPECT_EQ(findings, expected);
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("扫描结束: 1至10，找到7个站；站地址7疑似地址冲突")), 1)
        << MonitorLines(*window).join('\n').toStdString();
    EXPECT_EQ(view->findChild<QLineEdit*>(QStringLiteral("BusStations"))->text(), QStringLiteral("1-6,8"));
}

// A unit that answers 80 ms late, past the 50 ms allowance: its reply lands in the next address's probe.
// It is found late, by its own address and ID, with the hint; the address whose probe it took is no
// collision.
TEST_F(BusView, ALateAnswerIsTheLateUnitsAndNoCollision) {
    PortDir latePorts;
    SimProcess late;
    ASSERT_TRUE(late.Start(latePorts.Link(2), {QStringLiteral("--station"), QStringLiteral("1:101:80"),
                                               QStringLiteral("--station"), QStringLiteral("3:303:0")}))
        << late.Output().toStdString();
    window = std::make_unique<frmMain>();
    window->show();
    ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM2"), QStringLiteral("9600")));
    view = window->ShowBusView();
    view->SetScanRange(1, 3);
    ASSERT_TRUE(view->StartScan());
    ASSERT_TRUE(WaitFor([&] { return !view->Scanning(); }, 20000))
        << MonitorLines(*window).join('\n').toStdString();
    std::map<int, ktr::bus::Finding> findings;
    for (const ktr::bus::StationFinding& f : view->Findings()) findings[f.address] = f.finding;
    const std::map<int, ktr::bus::Finding> expected{{1, ktr::bus::Finding::Late},
                                                    {3, ktr::bus::Finding::Answers}};
    EXPECT_EQ(findings, expected) << MonitorLines(*window).join('\n').toStdString();
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("扫描结束: 1至3，找到2个站；站地址1应答迟于应答时限")), 1)
        << MonitorLines(*window).join('\n').toStdString();
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("冲突")), 0);
    EXPECT_EQ(view->findChild<QLineEdit*>(QStringLiteral("BusStations"))->text(), QStringLiteral("1,3"));
    EXPECT_EQ(Cell(RowOf(1), BusViewWindow::kIdColumn), QStringLiteral("101"));
}

TEST_F(BusView, PollsAllStationsThroughTheWindowsChannelAndLogsOneRowPerStationPerCycle) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bus.csv"));
    ASSERT_TRUE(view->SetStations(QStringLiteral("1-32")));
    view->SetPeriodSeconds(0);
    ASSERT_TRUE(view->StartLog(path));
    ASSERT_TRUE(view->Start());
    ASSERT_TRUE(AwaitCycles(3)) << MonitorLines(*window).join('\n').toStdString();
    view->Stop();
    view->StopLog();
    const long long cycles = view->CyclesDone();
    const QStringList sent = SentFrames(*window);
    const QStringList received = ReceivedFrames(*window);

    for (int a = 1; a <= kStations; ++a) {
        SCOPED_TRACE(a);
        const ktr::bus::Station* s = view->Poll().Find(a);
        ASSERT_NE(s, nullptr);
        EXPECT_GE(s->count.good, 3);
        EXPECT_EQ(s->count.polls, s->count.good) << "a clean line";
        const int row = RowOf(a);
        EXPECT_EQ(Cell(row, BusViewWindow::kFirstChannelColumn), QStringLiteral("25"));
        EXPECT_EQ(Cell(row, BusViewWindow::kFirstChannelColumn + 7), QStringLiteral("错误"));
        EXPECT_EQ(Cell(row, BusViewWindow::kStateColumn), QStringLiteral("正常"));
        EXPECT_EQ(Cell(row, BusViewWindow::kGoodColumn), QString::number(s->count.good));
        // The monitor shows each station's request and reply.
        EXPECT_GE(sent.count(ReadAllTemperatures(a)), 3);
        EXPECT_GE(sent.count(ReadAllResistances(a)), 3) << "the resistances too";
        const QString replyHead = QStringLiteral("%1 03 10 ").arg(a, 2, 16, QLatin1Char('0')).toUpper();
        EXPECT_GE(std::count_if(received.begin(), received.end(),
                                [&](const QString& f) { return f.startsWith(replyHead); }),
                  3);
        ASSERT_NE(view->Temperatures(a), nullptr);
        EXPECT_EQ(view->Temperatures(a)->Size(), static_cast<std::size_t>(s->count.polls));
    }

    // Header, then one row per station per cycle, stations in address order within each cycle.
    const QStringList lines = CsvLines(path);
    ASSERT_GE(lines.size(), 1 + kStations * 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("time,station,CH1 (°C)")));
    const int rows = static_cast<int>(lines.size()) - 1;
    EXPECT_EQ(rows % kStations, 0) << "whole cycles only";
    EXPECT_GE(rows / kStations, cycles);
    for (int i = 0; i < rows; ++i) {
        const QStringList cells = lines[i + 1].split(QLatin1Char(','));
        ASSERT_EQ(cells.size(), 19) << lines[i + 1].toStdString();
        EXPECT_EQ(cells[1], QString::number(i % kStations + 1));
        EXPECT_EQ(cells[2], QStringLiteral("25"));
        EXPECT_EQ(cells[10], QStringLiteral("10000"));
        EXPECT_EQ(cells[18], QStringLiteral("正常"));
    }

    // The chart of any station draws its own samples.
    TrendChartWindow* chart = view->ShowChart(17);
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->windowTitle(), QStringLiteral("趋势图 站17"));
    chart->Redraw();
    EXPECT_FALSE(chart->Segments(0).empty());
    EXPECT_EQ(view->ShowChart(99), nullptr) << "a station not on the list";
}

// A station that stops answering is marked and read in one cycle out of five; in those cycles it adds
// at most one unanswered poll, and the others are read in every cycle. Back on the line, it answers
// at its next turn and is read in every cycle again.
TEST_F(BusView, ASilentStationIsMarkedSlowedAndComesBackWithoutHoldingUpTheOthers) {
    // Twelve of the line's stations: cycles short enough for ten of them in a few seconds.
    ASSERT_TRUE(view->SetStations(QStringLiteral("1-12")));
    view->SetPeriodSeconds(0);
    ASSERT_TRUE(view->Start());
    ASSERT_TRUE(AwaitCycles(2));
    int cleanCycleMs = view->LastCycleMs();
    ASSERT_TRUE(AwaitCycles(1));
    cleanCycleMs = std::max(cleanCycleMs, view->LastCycleMs());

    ASSERT_TRUE(sim->Control(QStringLiteral("unit 7 off")));
    ASSERT_TRUE(WaitFor([&] { return view->Poll().Find(7)->silent; }, 10000));
    const int row = RowOf(7);
    EXPECT_EQ(Cell(row, BusViewWindow::kStateColumn), QStringLiteral("无应答，慢速轮询"));
    EXPECT_EQ(view->Table()->item(row, BusViewWindow::kAddressColumn)->foreground().color(),
              QColor(255, 0, 0));
    EXPECT_TRUE(Cell(row, BusViewWindow::kLastErrorColumn).contains(QStringLiteral("无应答: 总线轮询 站7")));
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("站7无应答，改为每5个周期轮询一次")), 1);

    const int polls7 = view->Poll().Find(7)->count.polls;
    const int polls8 = view->Poll().Find(8)->count.polls;
    int slowest = 0;
    std::vector<int> cycleMs;
    const long long start = view->CyclesDone();
    while (view->CyclesDone() < start + 10) {
        const long long before = view->CyclesDone();
        ASSERT_TRUE(AwaitCycles(1));
        if (view->CyclesDone() == before + 1) cycleMs.push_back(view->LastCycleMs());
    }
    for (int ms : cycleMs) slowest = std::max(slowest, ms);
    const int polled7 = view->Poll().Find(7)->count.polls - polls7;
    const int polled8 = view->Poll().Find(8)->count.polls - polls8;
    EXPECT_GE(polled8, 10);
    EXPECT_GE(polled7, 1);
    EXPECT_LE(polled7, 3) << "one cycle in five";
    // An unanswered poll at 115200: its line times, the 200 ms allowance and a poll of slack, then the
    // quiet line of one allowance; generous room for a busy machine on top.
    const int unanswered = window->Requests()->TimeoutMs(ktr::CloseFrame({7, 3, 0, 0x28, 0, 8}), 200) + 200;
    EXPECT_LT(slowest, cleanCycleMs + unanswered + 500)
        << "clean " << cleanCycleMs << " ms, unanswered poll " << unanswered << " ms";

    ASSERT_TRUE(sim->Control(QStringLiteral("unit 7 on")));
    ASSERT_TRUE(WaitFor([&] { return !view->Poll().Find(7)->silent; }, 10000));
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("站7恢复应答")), 1);
    const int good7 = view->Poll().Find(7)->count.good;
    ASSERT_TRUE(AwaitCycles(4));  // the cycle it answered in may be one of them
    EXPECT_GE(view->Poll().Find(7)->count.good, good7 + 3) << "read in every cycle again";
    EXPECT_EQ(Cell(row, BusViewWindow::kStateColumn), QStringLiteral("正常"));
    view->Stop();
}

// The period between cycles is kept on the run's clock: a clock of the test's own holds the next cycle
// back until it has moved a whole period on, then lets it go at once.
TEST_F(BusView, ThePeriodIsKeptOnTheRunsClock) {
    long long now = 1000000;
    view->SetClock([&now] { return now; });
    ASSERT_TRUE(view->SetStations(QStringLiteral("1-2")));
    view->SetPeriodSeconds(5);
    ASSERT_TRUE(view->Start());
    ASSERT_TRUE(AwaitCycles(1));
    Idle(300);
    EXPECT_EQ(view->CyclesDone(), 1) << "the next cycle is due 5 s on";
    now += 4900;
    Idle(300);
    EXPECT_EQ(view->CyclesDone(), 1);
    now += 100;
    ASSERT_TRUE(AwaitCycles(1, 3000)) << "due once the period has passed";
    EXPECT_EQ(view->CyclesDone(), 2);
    // A cycle that took longer than the period: the next begins at once, with no backlog after it.
    now += 12000;
    ASSERT_TRUE(AwaitCycles(1, 3000));
    Idle(300);
    EXPECT_EQ(view->CyclesDone(), 3);
    view->Stop();
    EXPECT_EQ(view->Poll().Find(1)->count.good, 3);
}

// Bad input is told and changes nothing; a run without an open port does not start; closing the port
// ends a run at once.
TEST_F(BusView, BadInputIsToldAndAClosedPortEndsTheRun) {
    ASSERT_TRUE(view->SetStations(QStringLiteral("1-3")));
    auto* stations = view->findChild<QLineEdit*>(QStringLiteral("BusStations"));
    for (const char* bad : {"", "0", "248", "1-300", "5-2", "1,1", "a", "1,,2"}) {
        SCOPED_TRACE(bad);
        boxes.messages.clear();
        EXPECT_FALSE(view->SetStations(QString::fromLatin1(bad)));
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_TRUE(boxes.messages[0].text.contains(QStringLiteral("无效")))
            << boxes.messages[0].text.toStdString();
        EXPECT_EQ(stations->text(), QStringLiteral("1-3"));
        EXPECT_EQ(view->Poll().Stations().size(), 3u);
    }
    boxes.messages.clear();
    stations->setText(QStringLiteral("1,x"));
    EXPECT_FALSE(view->Start());
    EXPECT_FALSE(view->Running());
    ASSERT_EQ(boxes.messages.size(), 1u);

    ASSERT_TRUE(view->SetStations(QStringLiteral(" 1 , 2, 3 ")));
    EXPECT_EQ(stations->text(), QStringLiteral("1-3"));
    view->SetPeriodSeconds(0);
    ASSERT_TRUE(view->Start());
    ASSERT_TRUE(AwaitCycles(1));
    Button(*window, "cmdClosePort")->click();
    EXPECT_FALSE(view->Running());
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("BusStatus"))->text(), QStringLiteral("连接已断开"));
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("总线轮询已停止: 串口已关闭")), 1);

    boxes.messages.clear();
    EXPECT_FALSE(view->Start());
    EXPECT_FALSE(view->StartScan());
    ASSERT_EQ(boxes.messages.size(), 2u);
    EXPECT_EQ(boxes.messages[0].text, QStringLiteral("串口未打开!"));
    EXPECT_EQ(boxes.messages[1].text, QStringLiteral("串口未打开!"));
}

// The adapter goes during a run and comes back under another COMn: the run pauses with one line and
// goes on with the same stations once the port is open again; a scan ends with its port.
TEST_F(BusView, ARunPausesWhileItsAdapterIsAwayAndGoesOnWhenItIsBack) {
    const QString adapterName = QStringLiteral("usb-KTR_RS485_Bus_K5160B1-if00-port0");
    const QStringList line{QStringLiteral("--stations"), QStringLiteral("1-4"), QStringLiteral("--baud"),
                           QStringLiteral("115200")};
    SimProcess adapter;
    ASSERT_TRUE(adapter.Start(ports->Link(2), line));
    ASSERT_TRUE(ports->LinkById(adapterName, 2));
    ASSERT_TRUE(
        WaitFor([&] { return List(*window, "ComboPort")->findText(QStringLiteral("COM2")) >= 0; }, 5000));
    Button(*window, "cmdClosePort")->click();
    ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM2"), QStringLiteral("115200")));
    ASSERT_TRUE(view->SetStations(QStringLiteral("1-4")));
    view->SetPeriodSeconds(0);
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("bus.csv"));
    ASSERT_TRUE(view->StartLog(log));
    ASSERT_TRUE(view->Start());
    ASSERT_TRUE(AwaitCycles(2));

    adapter.Stop();
    ports->RemoveById(adapterName);
    ASSERT_TRUE(WaitFor([&] { return view->Paused(); }, 5000));
    EXPECT_TRUE(view->Running());
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("BusStatus"))->text(), QStringLiteral("等待重新连接"));
    const long long cyclesBefore = view->CyclesDone();
    Idle(1500);
    EXPECT_EQ(view->CyclesDone(), cyclesBefore) << "nothing polled while the port is away";
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("总线轮询暂停: COM2已断开")), 1);
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("总线轮询已停止")), 0);
    // The log has one gap row per station, as the live panel's and the command line's logs do.
    QStringList gaps;
    for (const QString& row : CsvLines(log))
        if (row.endsWith(QStringLiteral(",断开"))) gaps << row.split(QLatin1Char(','))[1];
    EXPECT_EQ(gaps, (QStringList{"1", "2", "3", "4"}));

    SimProcess back;
    ASSERT_TRUE(back.Start(ports->Link(3), line));
    ASSERT_TRUE(ports->LinkById(adapterName, 3));
    ASSERT_TRUE(WaitFor([&] { return view->CyclesDone() > cyclesBefore; }, 10000))
        << MonitorLines(*window).join('\n').toStdString();
    EXPECT_FALSE(view->Paused());
    EXPECT_EQ(window->oComm->PortNumber(), 3);
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("总线轮询恢复: 适配器现为COM3")), 1)
        << MonitorLines(*window).join('\n').toStdString();
    EXPECT_EQ(view->Poll().Stations().size(), 4u);
    view->Stop();
    view->StopLog();
    EXPECT_TRUE(CsvLines(log).last().endsWith(QStringLiteral(",正常"))) << "rows again after the gap";
    back.Stop();
    ports->RemoveById(adapterName);
}

// Three new units at the factory address, connected one at a time: each gets its place, verified at
// its new address, and the final scan finds each ID where the plan wants it. A bad plan is refused
// with nothing sent; a unit pulled off the line mid-write stops the run there. Each run that ends is
// kept in a records database of the test's own.
class WindowCommissioning : public ::testing::Test {
  protected:
    void SetUp() override {
        qputenv("KTR5160_DATABASE", recordsDir.filePath(QStringLiteral("records.sqlite")).toUtf8());
    }
    void TearDown() override { qunsetenv("KTR5160_DATABASE"); }
    int MonitorLinesWith(const QString& text) {
        int n = 0;
        for (const QString& line : MonitorLines(*window)) n += line.contains(text);
        return n;
    }
    static QString Hex(const ktr::Bytes& bytes) { return QString::fromStdString(ktr::GetHEXString(bytes)); }
    void Open(const QStringList& stations) {
        QStringList args{QStringLiteral("--baud"), QStringLiteral("115200"), QStringLiteral("--noise"),
                         QStringLiteral("0")};
        for (const QString& s : stations) args << QStringLiteral("--station") << s;
        ASSERT_TRUE(units.Start(unitPorts.Link(3), args)) << units.Output().toStdString();
        window = std::make_unique<frmMain>();
        window->show();
        ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM3"), QStringLiteral("115200")));
        view = window->ShowBusView();
        commission = view->ShowCommission();
        ASSERT_NE(commission, nullptr);
    }
    bool AwaitPrompt(const QString& start, int timeoutMs = 10000) {
        return WaitFor([&] { return commission->Prompt().startsWith(start); }, timeoutMs);
    }

    QTemporaryDir recordsDir;
    PortDir unitPorts;
    SimProcess units;
    SettingsFolder settings;
    MessageCapture boxes;
    std::unique_ptr<frmMain> window;
    BusViewWindow* view = nullptr;
    CommissionWindow* commission = nullptr;
};

TEST_F(WindowCommissioning, ThreeUnitsFromOneFactoryAddressEndWithThePlanChecked) {
    Open({QStringLiteral("1:501"), QStringLiteral("1:502:0:off"), QStringLiteral("1:503:0:off")});
    const QString plan = QStringLiteral("factory,1\ncheck,1-15\nstation,11\nstation,12\nstation,13\n");

    const int sentBefore = static_cast<int>(SentFrames(*window).size());
    EXPECT_FALSE(commission->LoadPlan(QStringLiteral("station,11\nstation,11\n"), QStringLiteral("bad.csv")));
    EXPECT_FALSE(
        commission->LoadPlan(QStringLiteral("baud,19200\nstation,11\n"), QStringLiteral("line.csv")));
    EXPECT_FALSE(commission->LoadPlan(QStringLiteral("station,300\n"), QStringLiteral("far.csv")));
    ASSERT_EQ(boxes.messages.size(), 3u);
    EXPECT_TRUE(boxes.messages[1].text.contains(QStringLiteral("ktr5160-cli commission")));
    EXPECT_EQ(static_cast<int>(SentFrames(*window).size()), sentBefore) << "a refused plan sends nothing";
    EXPECT_EQ(commission->Run(), nullptr);

    ASSERT_TRUE(commission->LoadPlan(plan, QStringLiteral("rack.csv")));
    for (int unit = 1; unit <= 3; ++unit) {
        SCOPED_TRACE(unit);
        ASSERT_TRUE(AwaitPrompt(QStringLiteral("请只连接第%1台").arg(unit)))
            << commission->Prompt().toStdString();
        if (unit > 1) {
            ASSERT_TRUE(units.Control(QStringLiteral("unit %1 on").arg(unit)));
        }
        commission->Next();
    }
    ASSERT_TRUE(AwaitPrompt(QStringLiteral("请连接全部3台"))) << commission->Prompt().toStdString();
    commission->Next();
    ASSERT_TRUE(AwaitPrompt(QStringLiteral("调试完成"), 20000)) << commission->Prompt().toStdString();
    ASSERT_TRUE(commission->Run()->Succeeded());
    const auto& records = commission->Run()->Records();
    ASSERT_EQ(records.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[static_cast<std::size_t>(i)].address, 11 + i);
        EXPECT_EQ(records[static_cast<std::size_t>(i)].id, std::optional<std::uint16_t>(501 + i));
    }
    // Each write went out at the factory address and was read back at the new one, in the monitor.
    const QStringList sent = SentFrames(*window);
    EXPECT_TRUE(sent.contains(Hex(ktr::CloseFrame({1, 0x06, 0x00, 0x01, 0x00, 12}))));
    EXPECT_TRUE(sent.contains(Hex(ktr::CloseFrame({12, 0x03, 0x00, 0x01, 0x00, 0x01}))));
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("第2台: ID 502 → 站地址12，回读一致")), 1);

    // The run is in the records, each ID at its address, and the monitor says where.
    const QString database = recordsDir.filePath(QStringLiteral("records.sqlite"));
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("记录: ") + commission->RecordLocation()), 1);
    EXPECT_TRUE(commission->RecordLocation().contains(database))
        << commission->RecordLocation().toStdString();
    records::Connection connection;
    ASSERT_TRUE(records::ParseConnection(database, connection));
    records::Store store;
    ASSERT_TRUE(store.Open(connection));
    std::vector<records::CommissionRun> runs;
    ASSERT_TRUE(store.Commissions(QString(), runs));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].ok);
    EXPECT_TRUE(runs[0].checked);
    ASSERT_EQ(runs[0].units.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const records::CommissionedUnit& u = runs[0].units[static_cast<std::size_t>(i)];
        EXPECT_EQ(u.address, 11 + i);
        EXPECT_EQ(u.foundAt, 1);
        EXPECT_EQ(u.hardwareId, QString::number(501 + i));
        EXPECT_EQ(u.outcome, QStringLiteral("done"));
    }

    // 保存… writes the plan and the result beside each other, as the command line's --save names them.
    const QString prefix = recordsDir.filePath(QStringLiteral("rack-result"));
    ASSERT_TRUE(commission->SaveFiles(prefix));
    QFile csv(prefix + QStringLiteral(".csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_EQ(csv.readAll(),
              QByteArray("address,id,found_at,state,note\r\n11,501,1,done,\r\n12,502,1,done,\r\n"
                         "13,503,1,done,\r\n"));
    QFile json(prefix + QStringLiteral(".json"));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QJsonObject result = QJsonDocument::fromJson(json.readAll()).object();
    EXPECT_TRUE(result.value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(result.value(QStringLiteral("records")).toObject().value(QStringLiteral("run")).toString(),
              runs[0].id);
    EXPECT_TRUE(QFile::exists(prefix + QStringLiteral("-plan.csv")));
}

TEST_F(WindowCommissioning, AUnitPulledMidWriteStopsTheRunAndNothingFurtherIsWritten) {
    Open({QStringLiteral("1:501"), QStringLiteral("1:502:0:off")});
    // The unit answers the probe that finds it and is gone at the write.
    ASSERT_TRUE(units.Control(QStringLiteral("unit 1 leave 1")));
    ASSERT_TRUE(commission->LoadPlan(QStringLiteral("station,11\nstation,12\n"), QStringLiteral("rack.csv")));
    ASSERT_TRUE(AwaitPrompt(QStringLiteral("请只连接第1台")));
    commission->Next();
    ASSERT_TRUE(AwaitPrompt(QStringLiteral("调试未完成"))) << commission->Prompt().toStdString();
    const auto& records = commission->Run()->Records();
    EXPECT_EQ(records[0].state, ktr::bus::UnitState::Failed);
    EXPECT_EQ(records[1].state, ktr::bus::UnitState::Pending);
    EXPECT_FALSE(commission->Running());
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("调试未完成: 站地址11: 失败，写入站地址11无应答")), 1)
        << MonitorLines(*window).join('\n').toStdString();

    // The stopped run is in the records as it ended: the failed unit with its ID, the next never read.
    records::Connection connection;
    ASSERT_TRUE(records::ParseConnection(recordsDir.filePath(QStringLiteral("records.sqlite")), connection));
    records::Store store;
    ASSERT_TRUE(store.Open(connection));
    std::vector<records::CommissionRun> runs;
    ASSERT_TRUE(store.Commissions(QString(), runs));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].ok);
    ASSERT_EQ(runs[0].units.size(), 2u);
    EXPECT_EQ(runs[0].units[0].outcome, QStringLiteral("failed"));
    EXPECT_EQ(runs[0].units[0].hardwareId, QStringLiteral("501"));
    EXPECT_EQ(runs[0].units[1].outcome, QStringLiteral("pending"));
    EXPECT_TRUE(runs[0].units[1].hardwareId.isEmpty());
}

// A unit that does not answer at the factory address is looked for at the others, as the command line
// does: found at 5, it gets its address there and is read back at the new one.
TEST_F(WindowCommissioning, AUnitElsewhereIsFoundByTheShortScanAndWrittenWhereItAnswers) {
    Open({QStringLiteral("5:505")});
    ASSERT_TRUE(commission->LoadPlan(QStringLiteral("check,1-15\nstation,11\n"), QStringLiteral("rack.csv")));
    ASSERT_TRUE(AwaitPrompt(QStringLiteral("请只连接第1台")));
    commission->Next();
    ASSERT_TRUE(AwaitPrompt(QStringLiteral("请连接全部1台"), 20000)) << commission->Prompt().toStdString();
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("第1台: 在站地址5找到（不在出厂站地址1）")), 1)
        << MonitorLines(*window).join('\n').toStdString();
    const QStringList sent = SentFrames(*window);
    EXPECT_TRUE(sent.contains(Hex(ktr::CloseFrame({5, 0x06, 0x00, 0x01, 0x00, 11}))));
    EXPECT_TRUE(sent.contains(Hex(ktr::CloseFrame({11, 0x03, 0x00, 0x01, 0x00, 0x01}))));
    EXPECT_FALSE(sent.contains(Hex(ktr::CloseFrame({1, 0x06, 0x00, 0x01, 0x00, 11}))))
        << "nothing written at the factory address";
    EXPECT_EQ(commission->Run()->Records()[0].foundAt, 5);
    commission->Next();
    ASSERT_TRUE(AwaitPrompt(QStringLiteral("调试完成"), 20000)) << commission->Prompt().toStdString();
}

// Records that cannot be opened are a warning: the run ended as it did and its files can still be saved.
TEST_F(WindowCommissioning, RecordsThatCannotBeOpenedAreToldAndTheRunCanStillBeSaved) {
    QFile blocker(recordsDir.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("KTR5160_DATABASE", recordsDir.filePath(QStringLiteral("not-a-folder/records.sqlite")).toUtf8());
    Open({QStringLiteral("1:501")});
    ASSERT_TRUE(commission->LoadPlan(QStringLiteral("check,1-15\nstation,11\n"), QStringLiteral("rack.csv")));
    ASSERT_TRUE(AwaitPrompt(QStringLiteral("请只连接第1台")));
    commission->Next();
    ASSERT_TRUE(AwaitPrompt(QStringLiteral("请连接全部1台"))) << commission->Prompt().toStdString();
    commission->Next();
    ASSERT_TRUE(AwaitPrompt(QStringLiteral("调试完成"), 20000)) << commission->Prompt().toStdString();
    EXPECT_TRUE(commission->RecordLocation().isEmpty());
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("记录: 无法保存")), 1)
        << MonitorLines(*window).join('\n').toStdString();
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].icon, MsgIcon::Warning);
    EXPECT_TRUE(boxes.messages[0].text.contains(QStringLiteral("保存…")));

    const QString prefix = recordsDir.filePath(QStringLiteral("rack-result"));
    ASSERT_TRUE(commission->SaveFiles(prefix));
    QFile json(prefix + QStringLiteral(".json"));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QJsonObject result = QJsonDocument::fromJson(json.readAll()).object();
    EXPECT_TRUE(result.value(QStringLiteral("ok")).toBool());
    EXPECT_TRUE(result.value(QStringLiteral("records")).isNull());
    EXPECT_FALSE(result.value(QStringLiteral("records_warning")).toString().isEmpty());
    // A prefix that cannot be written is told, not a silent success.
    EXPECT_FALSE(commission->SaveFiles(recordsDir.filePath(QStringLiteral("not-a-folder/rack"))));
    EXPECT_EQ(boxes.messages.size(), 2u);
}

// The final check finds a unit the plan does not have: the run ends unfinished, with that station told.
TEST_F(WindowCommissioning, AStationThePlanDoesNotHaveFailsTheCheck) {
    Open({QStringLiteral("1:501"), QStringLiteral("20:777:0:off")});
    ASSERT_TRUE(
        commission->LoadPlan(QStringLiteral("check,10-21\nstation,11\n"), QStringLiteral("rack.csv")));
    ASSERT_TRUE(AwaitPrompt(QStringLiteral("请只连接第1台")));
    commission->Next();
    ASSERT_TRUE(AwaitPrompt(QStringLiteral("请连接全部1台"))) << commission->Prompt().toStdString();
    ASSERT_TRUE(units.Control(QStringLiteral("unit 2 on")));
    commission->Next();
    ASSERT_TRUE(AwaitPrompt(QStringLiteral("调试未完成"), 20000)) << commission->Prompt().toStdString();
    EXPECT_FALSE(commission->Run()->Succeeded());
    EXPECT_EQ(commission->Run()->Records()[0].state, ktr::bus::UnitState::Done);
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("调试未完成: 站地址20: 不在计划中，ID 777")), 1)
        << MonitorLines(*window).join('\n').toStdString();
}

// The same unit connected again is found by the short scan at the address it was given: the core's
// warning, worded by the window, names its ID and its place, nothing is written, and the next unit is
// asked for again.
TEST_F(WindowCommissioning, TheSameUnitAgainIsWarnedInTheWindowsWordsAndNotWritten) {
    Open({QStringLiteral("1:501"), QStringLiteral("1:502:0:off")});
    ASSERT_TRUE(commission->LoadPlan(QStringLiteral("check,1-15\nstation,11\nstation,12\n"),
                                     QStringLiteral("rack.csv")));
    ASSERT_TRUE(AwaitPrompt(QStringLiteral("请只连接第1台")));
    commission->Next();
    ASSERT_TRUE(AwaitPrompt(QStringLiteral("请只连接第2台"))) << commission->Prompt().toStdString();
    const int writes = MonitorLinesWith(QStringLiteral("逐台调试 写入站地址"));
    commission->Next();
    ASSERT_TRUE(WaitFor([&] { return !commission->Run()->Warnings().empty(); }, 20000))
        << commission->Prompt().toStdString();
    ASSERT_TRUE(AwaitPrompt(QStringLiteral("请只连接第2台"))) << commission->Prompt().toStdString();
    EXPECT_EQ(commission->Run()->Warnings().front().kind, ktr::bus::RunWarning::IdAgain);
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("第2台: ID 501已在计划中（站地址11")), 1)
        << MonitorLines(*window).join('\n').toStdString();
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("逐台调试 写入站地址")), writes);
}

// The plan file, before any unit is touched: a template offered while no plan is chosen, which the
// window then takes as it is; and a file that is not a plain file refused at once, never waited on.
class CommissionPlanFile : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    MessageCapture boxes;
    CommissionWindow commission{nullptr, BusViewWindow::Link{}, 1500, 50};
};

TEST_F(CommissionPlanFile, TheTemplateIsOfferedWithoutAPlanAndLoadsAsItIs) {
    auto* label = commission.findChild<QLabel*>(QStringLiteral("CommissionPlan"));
    auto* offer = commission.findChild<QPushButton*>(QStringLiteral("CommissionTemplate"));
    ASSERT_NE(label, nullptr);
    ASSERT_NE(offer, nullptr);
    EXPECT_TRUE(label->text().contains(offer->text())) << label->text().toStdString();
    EXPECT_TRUE(offer->isEnabled());

    const QString path = dir.filePath(QStringLiteral("plan.csv"));
    ASSERT_TRUE(commission.SavePlanTemplate(path));
    ktr::bus::CommissionPlan plan;
    std::vector<std::string> problems;
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    ASSERT_TRUE(ktr::bus::ParsePlan(f.readAll().toStdString(), plan, problems))
        << (problems.empty() ? "" : problems.front());
    EXPECT_FALSE(plan.stations.empty());
    EXPECT_FALSE(plan.HasLineSettings());
    ASSERT_TRUE(commission.LoadPlanFile(path));
    EXPECT_TRUE(boxes.messages.empty());
    EXPECT_EQ(commission.Run()->Plan().stations, plan.stations);
    EXPECT_TRUE(commission.Prompt().startsWith(QStringLiteral("请只连接第1台")))
        << commission.Prompt().toStdString();

    // A folder that cannot take it is told, and nothing is left half written.
    EXPECT_FALSE(commission.SavePlanTemplate(dir.filePath(QStringLiteral("none/plan.csv"))));
    EXPECT_EQ(boxes.messages.size(), 1u);
}

TEST_F(CommissionPlanFile, APipeOrAFolderIsRefusedUnopenedAndTold) {
    const QString fifo = dir.filePath(QStringLiteral("plan.csv"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A writer that comes only if the window waits on the pipe: it lets a waiting read end, so that a
    // window that would hang fails here instead.
    std::atomic<bool> stop{false}, joined{false};
    std::thread writer([&] {
        for (int i = 0; i < 300 && !stop; ++i) {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                joined = true;
                const char plan[] = "station,11\n";
                [[maybe_unused]] const ssize_t n = ::write(fd, plan, sizeof plan - 1);
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const bool loaded = commission.LoadPlanFile(fifo);
    stop = true;
    writer.join();
    EXPECT_FALSE(joined) << "the window opened the pipe";
    EXPECT_FALSE(loaded);
    EXPECT_EQ(commission.Run(), nullptr);
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_TRUE(boxes.messages[0].text.contains(fifo)) << boxes.messages[0].text.toStdString();

    EXPECT_FALSE(commission.LoadPlanFile(dir.path()));
    EXPECT_EQ(boxes.messages.size(), 2u);
}

}  // namespace

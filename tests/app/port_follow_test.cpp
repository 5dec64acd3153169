// Adapters that come and go while the window runs: the port list follows a plug and an unplug, the
// saved port is found again by its adapter's identity, and a live run with a log survives its
// simulator vanishing for 10 s of its clock and coming back under another COMn.
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <cmath>
#include <cstdio>

#include "held_clock.h"
#include "live/live_panel.h"
#include "serial/port_watch.h"
#include "sim_window.h"

namespace {

const QString kAdapter = QStringLiteral("usb-KTR_RS485_Adapter_K5160A7-if00-port0");

class PortFollow : public SimWindow {
  protected:
    int MonitorLinesWith(const QString& text) {
        int n = 0;
        for (const QString& line : MonitorLines(*window)) n += line.contains(text);
        return n;
    }
    QStringList Entries() {
        QStringList texts;
        QComboBox* list = List(*window, "ComboPort");
        for (int i = 0; i < list->count(); ++i) texts << list->itemText(i);
        return texts;
    }
    QString TipOf(const QString& entry) {
        QComboBox* list = List(*window, "ComboPort");
        return list->itemData(list->findText(entry), Qt::ToolTipRole).toString();
    }
};

TEST_F(PortFollow, PlugAndUnplugAppearInTheListWithinASecondKeepingTheChoice) {
    ASSERT_EQ(List(*window, "ComboPort")->currentText(), QStringLiteral("COM1"));
    SimProcess plugged;
    ASSERT_TRUE(plugged.Start(ports->Link(4)));
    ASSERT_TRUE(ports->LinkById(kAdapter, 4));
    QElapsedTimer since;
    since.start();
    ASSERT_TRUE(WaitFor([&] { return Entries().contains(QStringLiteral("COM4")); }, 5000));
    EXPECT_LT(since.elapsed(), 1000) << "within a second of the plug";
    std::printf("[ follow   ] plugged COM4 in the list after %lld ms\n",
                static_cast<long long>(since.elapsed()));
    EXPECT_EQ(List(*window, "ComboPort")->currentText(), QStringLiteral("COM1")) << "the choice stays";
    EXPECT_TRUE(window->oComm->PortOpen()) << "the open port is not probed";
    ASSERT_TRUE(WaitFor([&] { return TipOf(QStringLiteral("COM4")).contains(kAdapter); }, 5000));
    EXPECT_TRUE(
        TipOf(QStringLiteral("COM4")).startsWith(ports->Link(4) + QStringLiteral(" (虚拟串口 /dev/pts/")));
    EXPECT_TRUE(TipOf(QStringLiteral("COM4")).endsWith(QStringLiteral("\nby-id: ") + kAdapter));

    plugged.Stop();
    ports->RemoveById(kAdapter);
    since.restart();
    ASSERT_TRUE(WaitFor([&] { return !Entries().contains(QStringLiteral("COM4")); }, 5000));
    EXPECT_LT(since.elapsed(), 1000) << "within a second of the unplug";
    std::printf("[ follow   ] unplugged COM4 gone from the list after %lld ms\n",
                static_cast<long long>(since.elapsed()));
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("COM1")});
    EXPECT_EQ(List(*window, "ComboPort")->currentText(), QStringLiteral("COM1"));
    EXPECT_TRUE(boxes.messages.empty()) << "no message box for a list that changes";
}

// Opened at COM2, the adapter is replugged and comes back as COM3 while another device now sits at
// COM2, the position saved: the next start chooses the adapter, and says where it is.
TEST_F(PortFollow, SavedPortIsFoundAgainByItsAdapterUnderAnotherPort) {
    {
        SimProcess adapter;
        ASSERT_TRUE(adapter.Start(ports->Link(2)));
        ASSERT_TRUE(ports->LinkById(kAdapter, 2));
        ASSERT_TRUE(WaitFor([&] { return Entries().contains(QStringLiteral("COM2")); }, 5000));
        Button(*window, "cmdClosePort")->click();
        ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM2")));
        EXPECT_EQ(SettingsFolder::Read(QStringLiteral("ComPort")), QStringLiteral("1"));
        EXPECT_EQ(SettingsFolder::Read(QStringLiteral("PortIdentity")), QStringLiteral("by-id:") + kAdapter);
        EXPECT_EQ(SettingsFolder::Read(QStringLiteral("PortName")), QStringLiteral("COM2"));
        window.reset();
    }
    ports->RemoveById(kAdapter);
    SimProcess other, adapter;
    ASSERT_TRUE(other.Start(ports->Link(2)));
    ASSERT_TRUE(adapter.Start(ports->Link(3)));
    ASSERT_TRUE(ports->LinkById(kAdapter, 3));

    window = std::make_unique<frmMain>();
    EXPECT_EQ(Entries(),
              (QStringList{QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3")}));
    EXPECT_EQ(List(*window, "ComboPort")->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("上次使用的适配器(原COM2)现为COM3")), 1);

    // Without its identity the saved position decides, as it always has.
    window.reset();
    ports->RemoveById(kAdapter);
    window = std::make_unique<frmMain>();
    EXPECT_EQ(List(*window, "ComboPort")->currentText(), QStringLiteral("COM2"));
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("上次使用的适配器")), 0);
}

// Without a run: the loss is told once and the port closed; the adapter's return is told with its new
// COMn and selected there, and the port stays closed until "打开".
TEST_F(PortFollow, AnOpenPortThatGoesIsToldOnceAndChosenAgainWhereItComesBack) {
    auto adapter = std::make_unique<SimProcess>();
    ASSERT_TRUE(adapter->Start(ports->Link(2)));
    ASSERT_TRUE(ports->LinkById(kAdapter, 2));
    ASSERT_TRUE(WaitFor([&] { return Entries().contains(QStringLiteral("COM2")); }, 5000));
    Button(*window, "cmdClosePort")->click();
    ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM2")));
    adapter.reset();
    ports->RemoveById(kAdapter);
    ASSERT_TRUE(WaitFor([&] { return !window->oComm->PortOpen(); }, 5000));
    Idle(300);
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("设备已断开，串口已关闭")), 1);

    SimProcess back;
    ASSERT_TRUE(back.Start(ports->Link(3)));
    ASSERT_TRUE(ports->LinkById(kAdapter, 3));
    ASSERT_TRUE(WaitFor(
        [&] { return MonitorLinesWith(QStringLiteral("COM2的适配器已重新连接，现为COM3")) > 0; }, 5000));
    EXPECT_EQ(List(*window, "ComboPort")->currentText(), QStringLiteral("COM3"));
    EXPECT_FALSE(window->oComm->PortOpen()) << "opened again only by a run, or by 打开";
    Idle(1200);
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("已重新连接")), 1) << "told once";
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("设备已断开")), 1);
    EXPECT_TRUE(OpenPort(*window, QStringLiteral("COM3")));
}

// A run waiting for its adapter goes on where the technician opens a port by hand; one whose port is
// closed with "关闭" while it waits ends.
TEST_F(PortFollow, AWaitingRunGoesOnOnAPortOpenedByHandAndEndsOnClose) {
    auto adapter = std::make_unique<SimProcess>();
    ASSERT_TRUE(adapter->Start(ports->Link(2), {QStringLiteral("--noise"), QStringLiteral("0")}));
    ASSERT_TRUE(WaitFor([&] { return Entries().contains(QStringLiteral("COM2")); }, 5000));
    Button(*window, "cmdClosePort")->click();
    ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM2")));
    Edit(*window, "Slaveaddr")->setText(QStringLiteral("1"));
    auto* panel = window->findChild<LivePanel*>();
    ASSERT_NE(panel, nullptr);
    panel->SetPeriodSeconds(1);
    panel->Start();
    ASSERT_TRUE(WaitFor([&] { return panel->Count().cycles >= 1; }, 15000));
    adapter.reset();
    ASSERT_TRUE(WaitFor([&] { return panel->Paused(); }, 5000));

    ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM1")));
    const int cycles = panel->Count().cycles;
    ASSERT_TRUE(WaitFor([&] { return panel->Count().cycles > cycles; }, 5000));
    EXPECT_FALSE(panel->Paused());
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("连续测量恢复: 适配器现为COM1")), 1);

    Button(*window, "cmdClosePort")->click();
    EXPECT_FALSE(panel->Running()) << "closed on purpose: nothing to wait for";
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("连续测量已停止: 串口已关闭")), 1);
}

// The adapter goes for 10 s during a live run with a log at 19200 bit/s, and returns as COM3. The
// run's clock is the test's: the 10 s pass in steps over a few of the port watch's rescans.
TEST_F(PortFollow, LiveRunSurvivesItsAdapterVanishingAndReturningUnderAnotherPort) {
    const QStringList line{QStringLiteral("--noise"), QStringLiteral("0"), QStringLiteral("--baud"),
                           QStringLiteral("19200")};
    SimProcess adapter;
    ASSERT_TRUE(adapter.Start(ports->Link(2), line));
    ASSERT_TRUE(ports->LinkById(kAdapter, 2));
    ASSERT_TRUE(WaitFor([&] { return Entries().contains(QStringLiteral("COM2")); }, 5000));
    Button(*window, "cmdClosePort")->click();
    ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM2"), QStringLiteral("19200")));
    Edit(*window, "Slaveaddr")->setText(QStringLiteral("1"));
    auto* panel = window->findChild<LivePanel*>();
    ASSERT_NE(panel, nullptr);
    panel->SetPeriodSeconds(1);
    HeldClock clock;
    panel->SetClock(&clock);
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("run.csv"));
    ASSERT_TRUE(panel->StartLog(log));
    panel->Start();
    ASSERT_TRUE(WaitFor(
        [&] {
            if (panel->Count().cycles >= 2) return true;
            clock.AdvanceToNext();  // the wait between cycles, once the run asks for it
            return false;
        },
        15000));

    adapter.Stop();
    ports->RemoveById(kAdapter);
    ASSERT_TRUE(WaitFor([&] { return panel->Paused(); }, 5000));
    EXPECT_TRUE(panel->Running());
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("LiveStatus"))->text(),
              QStringLiteral("等待重新连接"));
    const int cyclesBefore = panel->Count().cycles;
    for (int s = 0; s < 10; ++s) {
        clock.Advance(1000);
        Idle(250);
    }
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("连续测量暂停: COM2已断开")), 1);
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("设备已断开")), 1) << "the loss told once, as without a run";
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("连续测量已停止")), 0);
    EXPECT_EQ(panel->Count().cycles, cyclesBefore);
    EXPECT_FALSE(window->oComm->PortOpen());

    SimProcess back;
    ASSERT_TRUE(back.Start(ports->Link(3), line));
    ASSERT_TRUE(ports->LinkById(kAdapter, 3));
    QElapsedTimer since;
    since.start();
    ASSERT_TRUE(WaitFor([&] { return panel->Count().cycles > cyclesBefore; }, 10000))
        << MonitorLines(*window).join('\n').toStdString();
    EXPECT_LT(since.elapsed(), 2000) << "resumed within 2 s of the return";
    std::printf("[ follow   ] run resumed on COM3, its first cycle done %lld ms after the return\n",
                static_cast<long long>(since.elapsed()));
    EXPECT_FALSE(panel->Paused());
    EXPECT_EQ(window->oComm->PortNumber(), 3);
    EXPECT_EQ(List(*window, "ComboPort")->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("连续测量恢复: 适配器现为COM3")), 1);
    EXPECT_EQ(MonitorLinesWith(QStringLiteral("断开10秒")), 1) << "the gap on the run's clock";
    // 10 s at 1 s a cycle, and the one under way when it went, if one was.
    EXPECT_GE(panel->Count().lost, 10);
    EXPECT_LE(panel->Count().lost, 11);
    EXPECT_EQ(panel->Count().good, panel->Count().cycles) << "no failed read counted for the gap";
    EXPECT_TRUE(
        window->findChild<QLabel*>(QStringLiteral("LiveCycles"))->text().contains(QStringLiteral("丢失")));

    // The log: good rows, one gap row with its time, station and "断开", good rows again.
    panel->StopLog();
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QStringList outcomes;
    for (const QString& row : rows.mid(1)) outcomes << row.section(QLatin1Char(','), -1);
    const int gap = static_cast<int>(outcomes.indexOf(QStringLiteral("断开")));
    ASSERT_GE(gap, 2) << rows.join('\n').toStdString();
    EXPECT_EQ(outcomes.count(QStringLiteral("断开")), 1);
    EXPECT_EQ(outcomes.mid(0, gap), QStringList(gap, QStringLiteral("正常")));
    ASSERT_GT(outcomes.size(), gap + 1);
    EXPECT_EQ(outcomes.mid(gap + 1), QStringList(outcomes.size() - gap - 1, QStringLiteral("正常")));
    const QString gapRow = rows.at(gap + 1);
    EXPECT_TRUE(gapRow.section(QLatin1Char(','), 0, 0).contains(QLatin1Char('T')));
    EXPECT_EQ(gapRow.section(QLatin1Char(','), 1, 1), QStringLiteral("1"));
    EXPECT_EQ(gapRow.section(QLatin1Char(','), 2, 17), QString(15, QLatin1Char(',')));

    // The chart: a gap between the samples before and after.
    const live::SeriesStore& t = panel->Temperatures();
    std::size_t gaps = 0;
    for (std::size_t i = 1; i + 1 < t.Size(); ++i) gaps += std::isnan(t.Value(0, i)) ? 1 : 0;
    EXPECT_EQ(gaps, 1u);
    panel->Stop();
    panel->SetClock(nullptr);
}

}  // namespace

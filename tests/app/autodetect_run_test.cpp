// The window's auto-detect run against ktr5160-sim on pseudo-terminals in a port directory.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "autodetect/auto_comm.h"
#include "sim_process.h"
#include "window_harness.h"

namespace {

const QString kDone = QStringLiteral("检测完成!");
const int kRunTimeoutMs = 30000;

QString StartLine(int port, int rate) {
    return QStringLiteral("开始检测: COM-%1, 波特率 = %2").arg(port).arg(rate);
}
QString EndLine(int port, int rate, bool ok) {
    return QStringLiteral("完成检测: COM-%1, 波特率 = %2, ").arg(port).arg(rate) +
           (ok ? QStringLiteral("通讯正常") : QStringLiteral("通讯超时"));
}

const int kRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200};

// The lines of tries on a port that opens, for every rate below `until`, none answering.
void AppendSilentTries(QStringList& lines, int port, int until) {
    for (int rate : kRates) {
        if (rate == until) return;
        lines << StartLine(port, rate) << EndLine(port, rate, false);
    }
}

class AutoDetectRun : public ::testing::Test {
  protected:
    // The window lists the ports that open at its load: simulators and dead links come first.
    void MakeWindow() {
        window = std::make_unique<frmMain>();
        window->show();
        QCoreApplication::processEvents();
    }

    void StartSim(int port, int rate, const QStringList& more = {}) {
        ASSERT_TRUE(sim.Start(ports.Link(port), QStringList{QStringLiteral("--baud"), QString::number(rate),
                                                            QStringLiteral("--noise"), QStringLiteral("0"),
                                                            QStringLiteral("--log"), SimLogPath()} +
                                                    more))
            << sim.Output().toStdString();
    }
    QString SimLogPath() const { return logDir.filePath(QStringLiteral("sim.log")); }
    QStringList SimLog(const QString& kind) const {
        QFile f(SimLogPath());
        QStringList out;
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QString& line :
             QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (line.startsWith(kind + QLatin1Char(' '))) out << line.mid(kind.size() + 1);
        return out;
    }

    // Presses the hidden "自动查找" and waits for the run's last line.
    bool Run() {
        const int before = MonitorLines(*window).count(kDone);
        window->Command1_Click();
        return WaitFor([&] { return window && MonitorLines(*window).count(kDone) > before; }, kRunTimeoutMs);
    }

    // The monitor lines from the first try of the last run on.
    QStringList LastRunLines() {
        const QStringList lines = MonitorLines(*window);
        const int first = lines.lastIndexOf(StartLine(1, 300));
        return first < 0 ? QStringList{} : lines.mid(first);
    }

    PortDir ports;
    QTemporaryDir logDir;
    SettingsFolder settings;
    MessageCapture boxes;
    SimProcess sim;
    std::unique_ptr<frmMain> window;
};

TEST_F(AutoDetectRun, NoPortAtAllTriesSixteenPortsAndASecondPressStartsAgain) {
    MakeWindow();
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(Run());
        QStringList expected;
        for (int port = 1; port <= 16; ++port) expected << StartLine(port, 300) << EndLine(port, 300, false);
        expected << kDone;
        EXPECT_EQ(LastRunLines(), expected);
        EXPECT_TRUE(Button(*window, "Command1")->isEnabled());
        EXPECT_EQ(window->PendingCode, -1);
        EXPECT_FALSE(window->Timer1->isActive());
        EXPECT_EQ(window->Timer1->interval(), frmMain::kSettleMs);  // not the scanner's last 10 ms
    }
    EXPECT_EQ(MonitorLines(*window).count(kDone), 2);
}

TEST_F(AutoDetectRun, PressBlanksFieldsAndDisablesTheButtonForTheRun) {
    MakeWindow();
    Edit(*window, "CH1")->setText(QStringLiteral("25.1"));
    Edit(*window, "just1")->setText(QStringLiteral("0.3"));
    Edit(*window, "fhGPRSaddr")->setText(QStringLiteral("5"));
    List(*window, "bt")->setCurrentIndex(3);
    window->Command1_Click();
    EXPECT_EQ(Edit(*window, "CH1")->text(), QStringLiteral(" "));
    EXPECT_EQ(Edit(*window, "just1")->text(), QStringLiteral(" "));
    EXPECT_EQ(Edit(*window, "fhGPRSaddr")->text(), QStringLiteral(" "));
    EXPECT_EQ(List(*window, "bt")->currentIndex(), 0);
    EXPECT_FALSE(Button(*window, "Command1")->isEnabled());
    EXPECT_EQ(window->PendingCode, -1);
    ASSERT_TRUE(WaitFor([&] { return MonitorLines(*window).contains(kDone); }, kRunTimeoutMs));
    EXPECT_TRUE(Button(*window, "Command1")->isEnabled());
    EXPECT_TRUE(WaitFor([&] { return window->oAC.isNull(); }));
}

TEST_F(AutoDetectRun, FindsTheSimulatorOnCom3At19200PastADeadCom1) {
    ports.AddDeadLink(1);
    StartSim(3, 19200);
    MakeWindow();
    ASSERT_EQ(List(*window, "ComboPort")->count(), 1);  // the dead COM1 is not listed
    List(*window, "ComboPort")->setCurrentIndex(-1);
    ASSERT_TRUE(Select(List(*window, "Combt"), QStringLiteral("9600")));
    ASSERT_TRUE(Run());

    const QStringList replies = SimLog(QStringLiteral("TX"));
    ASSERT_EQ(replies.size(), 1);
    EXPECT_TRUE(replies[0].startsWith(QStringLiteral("01 03 0A "))) << replies[0].toStdString();
    // The probe went out once per try on COM3, 300 to 19200; only the last was at the line's rate.
    EXPECT_EQ(SimLog(QStringLiteral("RX")).filter(QStringLiteral("00 03 00 00 00 05 84 18")).size(), 7);

    QStringList expected{StartLine(1, 300), EndLine(1, 300, false), StartLine(2, 300),
                         EndLine(2, 300, false)};
    AppendSilentTries(expected, 3, 19200);
    expected << StartLine(3, 19200) << QStringLiteral("收到: ") << QStringLiteral("    ") + replies[0]
             << EndLine(3, 19200, true) << kDone;
    EXPECT_EQ(LastRunLines(), expected);

    EXPECT_EQ(List(*window, "ComboPort")->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(List(*window, "Combt")->currentText(), QStringLiteral("19200"));
    EXPECT_TRUE(Button(*window, "Command1")->isEnabled());
    EXPECT_FALSE(window->oComm->PortOpen());
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_EQ(window->Timer1->interval(), cAutoComm::kStartIntervalMs);
    EXPECT_TRUE(SentFrames(*window).isEmpty());  // the probe is not logged as a sent frame
    EXPECT_TRUE(boxes.messages.empty());
}

TEST_F(AutoDetectRun, FindsTheSimulatorAt115200PastTheRefusedRate) {
    StartSim(1, 115200);
    MakeWindow();
    ASSERT_TRUE(Run());
    const QStringList replies = SimLog(QStringLiteral("TX"));
    ASSERT_EQ(replies.size(), 1);
    QStringList expected;
    AppendSilentTries(expected, 1, 115200);
    expected << StartLine(1, 115200) << QStringLiteral("收到: ") << QStringLiteral("    ") + replies[0]
             << EndLine(1, 115200, true) << kDone;
    EXPECT_EQ(LastRunLines(), expected);
    EXPECT_EQ(List(*window, "ComboPort")->currentText(), QStringLiteral("COM1"));
    EXPECT_EQ(List(*window, "Combt")->currentText(), QStringLiteral("115200"));
}

// A device that answers late: its answer is credited to the try that drew it, never to the next
// rate or the next port. COM2 is a line that opens and never answers. With 200 ms the answer is
// still coming in when the try's wait ends, and the try waits for it; with 700 ms it comes after
// the try has closed the port, and no try reports it.
TEST_F(AutoDetectRun, ALateAnswerIsCreditedOnlyToTheTryThatDrewIt) {
    struct Case {
        int rate;
        int delayMs;
        bool found;
    };
    const Case cases[] = {{9600, 200, true}, {115200, 200, true}, {115200, 700, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 bit/s, --delay %2").arg(c.rate).arg(c.delayMs).toStdString());
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        QFile::remove(ports.Link(2));
        ASSERT_TRUE(QFile::link(QString::fromLocal8Bit(::ptsname(master)), ports.Link(2)));
        QFile::remove(SimLogPath());
        StartSim(1, c.rate, {QStringLiteral("--delay"), QString::number(c.delayMs)});
        MakeWindow();
        ASSERT_TRUE(Run());

        const QStringList lines = LastRunLines();
        const QStringList found = lines.filter(QStringLiteral("通讯正常"));
        if (c.found) {
            EXPECT_EQ(found, QStringList{EndLine(1, c.rate, true)});
            EXPECT_EQ(List(*window, "Combt")->currentText(), QString::number(c.rate));
        } else {
            EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('|')).toStdString();
            EXPECT_FALSE(lines.contains(QStringLiteral("收到: ")));
        }
        EXPECT_EQ(window->Timer1->interval(), frmMain::kSettleMs);
        window.reset();
        sim.Stop();
        ::close(master);
    }
}

// A read or write pressed during the run is refused with a monitor line: it neither goes out on
// the scanner's port and rate nor takes the probe's answer, and the run finds the device.
TEST_F(AutoDetectRun, APressDuringARunIsRefusedAndLeavesTheRunAlone) {
    StartSim(1, 1200);
    MakeWindow();
    window->Command1_Click();
    ASSERT_TRUE(WaitFor([&] { return MonitorLines(*window).contains(StartLine(1, 600)); }, kRunTimeoutMs));
    Button(*window, "Command8")->click();  // "读取CH1"
    Edit(*window, "just3")->setText(QStringLiteral("0.5"));
    Button(*window, "Command15")->click();  // "设置" of offset CH3
    EXPECT_TRUE(boxes.messages.empty());
    EXPECT_EQ(window->PendingCode, -1);
    const QStringList lines = MonitorLines(*window);
    EXPECT_TRUE(lines.contains(QStringLiteral("自动查找进行中，未发送: 实时温度(℃) 读取CH1")))
        << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("自动查找进行中，未发送: 偏移值设置 设置")))
        << lines.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(WaitFor([&] { return MonitorLines(*window).contains(kDone); }, kRunTimeoutMs));

    EXPECT_EQ(SimLog(QStringLiteral("RX")).filter(QStringLiteral("01 03 00 28")).size(), 0);
    EXPECT_TRUE(ReceivedFrames(*window).isEmpty());
    EXPECT_TRUE(SentFrames(*window).isEmpty());
    EXPECT_EQ(Edit(*window, "CH1")->text(), QStringLiteral(" "));
    EXPECT_EQ(List(*window, "Combt")->currentText(), QStringLiteral("1200"));
    EXPECT_TRUE(LastRunLines().contains(EndLine(1, 1200, true)));
}

// The window goes away mid-run: closed during a try's wait, or deleted while the scanner's step
// lets window events run. The port is left free and no try follows.
TEST_F(AutoDetectRun, ClosingTheWindowMidRunIsClean) {
    StartSim(2, 19200);
    enum class How { CloseDuringWait, DeleteInsideStep };
    for (How how : {How::CloseDuringWait, How::DeleteInsideStep}) {
        SCOPED_TRACE(static_cast<int>(how));
        MakeWindow();
        window->Command1_Click();
        QPointer<cAutoComm> scanner = window->oAC.data();
        ASSERT_FALSE(scanner.isNull());
        if (how == How::CloseDuringWait) {
            ASSERT_TRUE(
                WaitFor([&] { return MonitorLines(*window).contains(StartLine(2, 600)); }, kRunTimeoutMs))
                << MonitorLines(*window).join(QLatin1Char('|')).toStdString();
            window->close();
            window.reset();
        } else {
            bool deleted = false;
            QObject::connect(scanner, &cAutoComm::StartDetect, scanner, [&](int port, int rate) {
                if (port == 2 && rate == 600)
                    QTimer::singleShot(0, [&] {
                        window.reset();
                        deleted = true;
                    });
            });
            ASSERT_TRUE(WaitFor([&] { return deleted; }, kRunTimeoutMs))
                << (window ? MonitorLines(*window).join(QLatin1Char('|')).toStdString() : std::string());
        }
        EXPECT_TRUE(WaitFor([&] { return scanner.isNull(); }));
        // A probe written just before the end is still on its way at 600 bit/s (8 bytes, 133 ms) when
        // the window goes; the simulator logs it once it is whole. Nothing may follow it.
        Idle(400);
        const int seen = SimLog(QStringLiteral("RX")).size();
        Idle(1600);  // longer than any try's wait at 600
        EXPECT_EQ(SimLog(QStringLiteral("RX")).size(), seen);

        cComm probe;
        EXPECT_EQ(probe.OpenComm(2, 19200, 0, 0), 0) << "the port is still held";
        probe.CloseComm();
    }
}

}  // namespace

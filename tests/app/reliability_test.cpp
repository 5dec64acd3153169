// The window against a misbehaving line: a flood of noise, the adapter pulled while the port is
// open, a port held by another process, and every kind of hostile reply the simulator can give.
// Each ends with the window still working: "关闭", "打开" and a read that decodes.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <cstddef>
#include <cstdio>
#include <random>
#include <vector>

#if defined(KTR5160_SANITIZED)
// The sanitizer runtime's own count (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "autodetect/auto_comm.h"
#include "controls.h"
#include "sim_process.h"
#include "window_harness.h"

namespace {

double CpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

long RssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QRegularExpression re(QStringLiteral("VmRSS:\\s+(\\d+)"));
    const auto m = re.match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1).toLong() : 0;
}

// What the process holds: its resident set or, under AddressSanitizer, the bytes allocated and not
// yet freed, because the sanitizer keeps freed blocks in a quarantine of up to 256 MiB by design.
long HeldKb() {
#if defined(KTR5160_SANITIZED)
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    return RssKb();
#endif
}

// CPU time the process spends while the event loop runs for ms milliseconds, as a share of it.
double BusyShare(int ms) {
    const double before = CpuMs();
    QElapsedTimer wall;
    wall.start();
    Idle(ms);
    return (CpuMs() - before) / static_cast<double>(wall.elapsed());
}

// A simulator as COM1 (address 1, 9600 bit/s, no noise, logged) and a window, per test.
class Reliability : public ::testing::Test {
  protected:
    void StartSim(const QStringList& extra = {}) {
        ASSERT_TRUE(sim.Start(ports.Link(1), QStringList{QStringLiteral("--noise"), QStringLiteral("0"),
                                                         QStringLiteral("--log"), LogPath()} +
                                                 extra))
            << sim.Output().toStdString();
    }
    void OpenWindow() {
        window = std::make_unique<frmMain>();
        window->show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM1")));
    }
    void TearDown() override {
        window.reset();
        sim.Stop();
    }

    QString LogPath() const { return logDir.filePath(QStringLiteral("sim.log")); }
    // Lines of the simulator's log that begin with "RX " (requests) or "TX " (bursts written).
    int SimLogCount(const char* direction) const {
        QFile f(LogPath());
        if (!f.open(QIODevice::ReadOnly)) return 0;
        int n = 0;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith(direction)) ++n;
        return n;
    }
    QString Text(const char* field) { return Edit(*window, field)->text(); }
    int Received() { return ReceivedFrames(*window).size(); }

    // Presses the button and waits for one more "接收: " entry.
    bool PressAndAwaitReply(const char* button, int timeoutMs = 8000) {
        const int before = Received();
        Button(*window, button)->click();
        return WaitFor([&] { return Received() > before; }, timeoutMs);
    }
    // Until the simulator has written `bursts` more bursts and the window has framed and taken them.
    void AwaitSilence(int txBefore, int bursts, const int& bytesSeen) {
        if (bursts == 0) {
            Idle(1200);
            return;
        }
        EXPECT_TRUE(WaitFor([&] { return SimLogCount("TX ") >= txBefore + bursts; }, 8000));
        EXPECT_TRUE(WaitFor([&] { return bytesSeen > 0; }, 8000));
        EXPECT_TRUE(WaitFor(
            [&] {
                return window->oComm->RecvIdle() && window->oComm->DataLen() == 0 &&
                       !window->Timer1->isActive();
            },
            8000));
        Idle(200);
    }
    // The port closes with "关闭" and, with the simulator there, opens again and reads CH1.
    void ExpectWorkingAgain() {
        Button(*window, "cmdClosePort")->click();
        EXPECT_FALSE(window->oComm->PortOpen());
        if (!sim.Running()) StartSim();
        ASSERT_TRUE(sim.Control(QStringLiteral("fault none")));
        // The list follows the machine: COM1 is back in it once its device is.
        ASSERT_TRUE(
            WaitFor([&] { return List(*window, "ComboPort")->findText(QStringLiteral("COM1")) >= 0; }));
        ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM1")));
        ASSERT_TRUE(PressAndAwaitReply("Command8"));
        EXPECT_EQ(Text("CH1"), QStringLiteral("25"));
    }

    PortDir ports;
    QTemporaryDir logDir;
    SimProcess sim;
    SettingsFolder settings;
    MessageCapture boxes;
    std::unique_ptr<frmMain> window;
};

// ---- flood -----------------------------------------------------------------------------------

// The window's own 50 ms polls, nothing extra: the flood is framed and dropped soon after it ends.
TEST_F(Reliability, FloodOfOneMebibyteKeepsEveryBufferBoundedAndTheNextReadDecodes) {
    StartSim({QStringLiteral("--seed"), QStringLiteral("7")});
    OpenWindow();
    constexpr int kFlood = 1 << 20;
    const long rssBefore = RssKb();
    const auto logged = MonitorLines(*window).size();
    ASSERT_TRUE(sim.Control(QStringLiteral("flood %1").arg(kFlood)));

    int maxLen = 0;
    int maxBlocks = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        maxLen = std::max(maxLen, window->oComm->DataLen());
        maxBlocks = std::max(maxBlocks, Monitor(*window)->blockCount());
    });
    watch.start(5);
    QElapsedTimer drain;
    drain.start();
    ASSERT_TRUE(WaitFor([&] { return !window->oComm->RecvIdle(); }, 5000));
    // Over once the line has been quiet for the idle gap and the settle time has passed.
    ASSERT_TRUE(WaitFor(
        [&] {
            return window->oComm->RecvIdle() && window->oComm->DataLen() == 0 && !window->Timer1->isActive();
        },
        20000))
        << "the flood was still being taken after 20 s";
    const qint64 drainMs = drain.elapsed();
    watch.stop();
    EXPECT_EQ(maxLen, cComm::kRecvBufferSize) << "the buffer filled up to its bound and no further";
    EXPECT_LE(maxBlocks, frmMain::kMonitorMaxLines);
    // The noise came while no request was out: each lump is named in one short line, never decoded.
    EXPECT_TRUE(WaitFor([&] { return window->oComm->DataLen() == 0; }, 3000));
    const QStringList noise = MonitorLines(*window).mid(logged);
    EXPECT_FALSE(noise.isEmpty());
    for (const QString& line : noise) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("无对应请求的数据，未解码: "))) << line.toStdString();
        EXPECT_LT(line.size(), 400);
    }
    const long rssGrowthKb = RssKb() - rssBefore;
    EXPECT_LT(rssGrowthKb, 64 * 1024) << "memory grew by " << rssGrowthKb << " kB";

    QElapsedTimer exchange;
    exchange.start();
    ASSERT_TRUE(PressAndAwaitReply("Command8"));
    EXPECT_EQ(Text("CH1"), QStringLiteral("25"));
    std::printf(
        "[ flood    ] %d bytes flooded, over %lld ms after it began, next read %lld ms; receive buffer "
        "peak %d, monitor peak %d lines, RSS +%ld kB\n",
        kFlood, static_cast<long long>(drainMs), static_cast<long long>(exchange.elapsed()), maxLen,
        maxBlocks, rssGrowthKb);
}

// A peer that never pauses (a chatty device at the wrong rate, a stuck transmitter, a noisy
// floating line): the tool's memory stays within a fixed bound however long it lasts, and once the
// stream stops, the next read is decoded as any other. The test holds the pty's master side and
// keeps it full for a minute (a quarter of that under the sanitizers, whose bookkeeping makes every
// byte dearer), then answers the one read itself.
TEST(EndlessStream, MemoryStaysBoundedAndTheNextReadDecodes) {
    // 15 s carries the stream through thousands of polls and every buffer's fill many times over; the
    // reliability run (KTR5160_SLOW) keeps the line full for a whole minute.
    const int kStreamMs = qEnvironmentVariableIsSet("KTR5160_SLOW") ? 60000 : 15000;
    PortDir ports;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(master, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(master, TCSANOW, &raw), 0);
    ASSERT_TRUE(QFile::link(QString::fromLocal8Bit(::ptsname(master)), ports.Link(1)));
    SettingsFolder settings;
    MessageCapture boxes;
    frmMain window;
    ASSERT_TRUE(OpenPort(window, QStringLiteral("COM1")));

    std::mt19937 rng(5);
    std::vector<std::uint8_t> noise(65536);
    for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>(rng());
    long long offered = 0;
    std::size_t at = 0;
    auto fill = [&] {  // as much as the line takes now
        for (;;) {
            const ssize_t n = ::write(master, noise.data() + at, noise.size() - at);
            if (n <= 0) return;
            offered += n;
            at = (at + static_cast<std::size_t>(n)) % noise.size();
        }
    };
    fill();
    ASSERT_TRUE(WaitFor([&] { return !window.oComm->RecvIdle(); }, 5000));
    Idle(500);
    const long rssStart = HeldKb();
    long rssPeak = rssStart;
    const long long offeredStart = offered;
    const double cpuStart = CpuMs();
    int pauses = 0;  // the line went quiet for a whole idle gap
    QMetaObject::Connection framed = QObject::connect(window.oComm, &cComm::OnComm, [&] { ++pauses; });
    QElapsedTimer stream;
    stream.start();
    while (stream.elapsed() < kStreamMs) {
        fill();
        Idle(10);
        rssPeak = std::max(rssPeak, HeldKb());
    }
    QObject::disconnect(framed);
    const double seconds = static_cast<double>(stream.elapsed()) / 1000.0;
    const double cpuShare = (CpuMs() - cpuStart) / 1000.0 / seconds;
    const double rateKBps = static_cast<double>(offered - offeredStart) / 1024.0 / seconds;
    EXPECT_EQ(pauses, 0) << "the stream paused";
    const long growthKb = rssPeak - rssStart;
    // Below cComm the serial layer reads ahead at most 64 KiB; one poll takes at most 256 KiB into
    // a fixed 1 KiB chunk, cComm keeps 20 KiB. The margin is the allocator's and Qt's slack.
    EXPECT_LT(growthKb, 8 * 1024) << "memory grew by " << growthKb << " kB while the stream ran";
    EXPECT_LT(cpuShare, 0.5) << "taking the stream costs most of a core";
    EXPECT_TRUE(ReceivedFrames(window).isEmpty()) << "noise was logged as a reply";

    // The stream stops: the first read after it is answered within one normal exchange.
    ASSERT_TRUE(WaitFor([&] { return window.oComm->RecvIdle() && !window.Timer1->isActive(); }, 5000));
    // "读取CH1" to address 0, which every station answers.
    const ktr::Bytes request = ktr::CloseFrame(ktr::GetByteArrForHexString("00 03 00 28 00 01", " ").value());
    const ktr::Bytes reply = ktr::CloseFrame(ktr::GetByteArrForHexString("01 03 02 00 FA", " ").value());
    std::uint8_t drop[4096];
    while (::read(master, drop, sizeof drop) > 0) {
    }
    QElapsedTimer exchange;
    exchange.start();
    Button(window, "Command8")->click();
    ktr::Bytes got;
    ASSERT_TRUE(WaitFor([&] {
        std::uint8_t buf[64];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) got.insert(got.end(), buf, buf + n);
        return got.size() >= request.size();
    }));
    EXPECT_EQ(got, request);
    ASSERT_EQ(::write(master, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    ASSERT_TRUE(WaitFor([&] { return Edit(window, "CH1")->text() == QStringLiteral("25"); }, 3000));
    const qint64 exchangeMs = exchange.elapsed();
    EXPECT_TRUE(boxes.messages.empty());
    Button(window, "cmdClosePort")->click();
    ::close(master);
    std::printf(
        "[ stream   ] %.0f s of endless noise at %.0f KiB/s, held %ld kB at start, peak +%ld kB, "
        "CPU %.1f %%, next read %lld ms\n",
        seconds, rateKBps, rssStart, growthKb, cpuShare * 100.0, static_cast<long long>(exchangeMs));
}

// The window closed while noise streams in and a reply waits for its settle time: it ends cleanly,
// and a new window opens the same port.
TEST_F(Reliability, ClosingTheWindowMidFloodEndsCleanly) {
    StartSim();
    OpenWindow();
    ASSERT_TRUE(sim.Control(QStringLiteral("flood 262144")));
    ASSERT_TRUE(WaitFor([&] { return window->oComm->DataLen() > 0; }, 5000));
    window->close();
    window.reset();
    Idle(300);
    OpenWindow();
    EXPECT_TRUE(WaitFor([&] { return Edit(*window, "CH1") != nullptr; }));
}

// ---- unplugged adapter -----------------------------------------------------------------------

enum class Unplug { PortIdle, DuringRead, DuringAutoDetect };
void PrintTo(Unplug u, std::ostream* os) {
    *os << static_cast<int>(u);
}

class UnpluggedAdapter : public Reliability, public ::testing::WithParamInterface<Unplug> {};

TEST_P(UnpluggedAdapter, NoCrashNoSpinAndTheLinkWorksAgainWhenTheDeviceReturns) {
    StartSim();
    OpenWindow();
    switch (GetParam()) {
        case Unplug::PortIdle:
            break;
        case Unplug::DuringRead:
            ASSERT_TRUE(sim.Control(QStringLiteral("fault delay 2000")));
            Button(*window, "Command8")->click();
            ASSERT_TRUE(WaitFor([&] { return SimLogCount("RX ") >= 1; }));
            break;
        case Unplug::DuringAutoDetect:
            window->Command1_Click();
            // Pulled while the scanner has COM1 open at a rate the device does not answer.
            ASSERT_TRUE(WaitFor(
                [&] {
                    return Monitor(*window)->toPlainText().contains(
                        QStringLiteral("开始检测: COM-1, 波特率 = 1200"));
                },
                20000));
            break;
    }
    sim.Stop();  // the pty master closes: the device is gone
    const auto linesAfterUnplug = MonitorLines(*window).size();

    const double share = BusyShare(2000);
    EXPECT_LT(share, 0.5) << "the window spins on a vanished device";
    std::printf("[ unplug   ] CPU %.1f %% over 2 s with the device gone\n", share * 100.0);

    if (GetParam() == Unplug::DuringAutoDetect) {
        ASSERT_TRUE(WaitFor(
            [&] { return Monitor(*window)->toPlainText().contains(QStringLiteral("检测完成!")); }, 60000));
        EXPECT_FALSE(window->oComm->PortOpen());
    } else {
        // The serial layer sees the hang-up: the monitor says so once, the read on the line is
        // cancelled, and the port panel shows the port closed.
        const QStringList after = MonitorLines(*window).mid(linesAfterUnplug);
        ASSERT_EQ(after.size(), GetParam() == Unplug::DuringRead ? 2 : 1) << after.join('|').toStdString();
        EXPECT_TRUE(after[0].startsWith(QStringLiteral("COM1")));
        EXPECT_TRUE(after[0].endsWith(QStringLiteral("设备已断开，串口已关闭，请检查连接后重新打开")));
        if (GetParam() == Unplug::DuringRead) {
            EXPECT_EQ(after[1], QStringLiteral("已取消: 实时温度(℃) 读取CH1 00 03 00 28 00 01 05 D3"));
        }
        EXPECT_FALSE(window->oComm->PortOpen());
        EXPECT_TRUE(Button(*window, "cmdOpenPort")->isEnabled());
        EXPECT_FALSE(Button(*window, "cmdClosePort")->isEnabled());
        EXPECT_TRUE(List(*window, "ComboPort")->isEnabled());
        // A later press is told that the port is closed.
        QElapsedTimer press;
        press.start();
        Button(*window, "Command8")->click();
        EXPECT_LT(press.elapsed(), 3000);
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_EQ(boxes.messages[0].text, QStringLiteral("串口未打开!"));
        boxes.messages.clear();
        Idle(600);
        EXPECT_EQ(Received(), 0);
    }
    if (GetParam() != Unplug::PortIdle) {
        EXPECT_EQ(Text("CH1"), QStringLiteral(" "));  // nothing decoded from a line that went away
    }
    ExpectWorkingAgain();
}

INSTANTIATE_TEST_SUITE_P(Reliability, UnpluggedAdapter,
                         ::testing::Values(Unplug::PortIdle, Unplug::DuringRead, Unplug::DuringAutoDetect),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Unplug::PortIdle:
                                     return "PortIdle";
                                 case Unplug::DuringRead:
                                     return "DuringRead";
                                 default:
                                     return "DuringAutoDetect";
                             }
                         });

// ---- a device that stops reading -------------------------------------------------------------

// The far end takes nothing (a wedged device): once the line's buffer is full every write ends by
// its time-out, so a press holds the window for about half a second at most, and nothing piles up:
// presses wait in the request queue up to its bound, and one more is refused with a line.
TEST(StuckDevice, WritesEndByTheirTimeOutAndTheWindowStaysUsable) {
    PortDir ports;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    ASSERT_TRUE(QFile::link(QString::fromLocal8Bit(::ptsname(master)), ports.Link(1)));
    SettingsFolder settings;
    MessageCapture boxes;
    frmMain window;
    ASSERT_TRUE(OpenPort(window, QStringLiteral("COM1")));
    Edit(window, "Slaveaddr")->setText(QStringLiteral("1"));
    for (int k = 1; k <= 8; ++k)
        Edit(window, ("just" + std::to_string(k)).c_str())->setText(QStringLiteral("0"));

    // 25-byte frames straight to the port until the pty's buffer is full and well past it.
    const ktr::Bytes frame(25, 0x55);
    qint64 longest = 0;
    int blocked = 0;
    for (int i = 0; i < 8000 && blocked < 3; ++i) {
        QElapsedTimer write;
        write.start();
        window.oComm->SendData(frame);
        longest = std::max(longest, write.elapsed());
        if (write.elapsed() >= 400) ++blocked;
    }
    EXPECT_EQ(blocked, 3) << "the line never filled up";

    QElapsedTimer press;
    press.start();
    Button(window, "Command19")->click();  // "设置所有" of the offsets: goes out onto the full line
    longest = std::max(longest, press.elapsed());
    for (int k = 0; k < RequestQueue::kMaxWaiting; ++k) {
        press.restart();
        Button(window, "Command19")->click();
        EXPECT_LT(press.elapsed(), 100) << "a press waited for the line";
    }
    EXPECT_EQ(window.Requests()->Waiting(), RequestQueue::kMaxWaiting);
    Button(window, "Command19")->click();
    EXPECT_EQ(window.Requests()->Waiting(), RequestQueue::kMaxWaiting);
    EXPECT_TRUE(MonitorLines(window).last().startsWith(QStringLiteral("请求队列已满，未发送: 偏移值设置 ")))
        << MonitorLines(window).last().toStdString();
    EXPECT_LT(longest, 3000) << "a write outlived its time-out";
    EXPECT_TRUE(boxes.messages.empty());

    // The device reads again, and the window goes on working.
    std::uint8_t buf[65536];
    const ssize_t n = ::read(master, buf, sizeof buf);
    EXPECT_GT(n, 0);
    Button(window, "cmdClosePort")->click();
    EXPECT_FALSE(window.oComm->PortOpen());
    EXPECT_TRUE(window.Requests()->IsIdle());
    EXPECT_EQ(MonitorLines(window).filter(QStringLiteral("已取消: ")).size(), RequestQueue::kMaxWaiting + 1);
    ::close(master);
    std::printf("[ stuck    ] %lld ms longest press with the line full\n", static_cast<long long>(longest));
}

// ---- busy port -------------------------------------------------------------------------------

// Runs in a child process (see BusyPort): opens COMn through the same serial layer and, while it
// holds it, reads CH1 over and over for KTR5160_HOLD_MS, each request after the last reply (or a
// time-out), then prints what it sent and how many good replies came back.
TEST(ReliabilityHelper, DISABLED_HoldPort) {
    const int port = qEnvironmentVariableIntValue("KTR5160_HOLD_PORT");
    const int holdMs = qEnvironmentVariableIntValue("KTR5160_HOLD_MS");
    if (port <= 0) GTEST_SKIP() << "runs only as the port holder of the busy-port test";
    QTimer pollTimer;
    cComm comm;
    comm.InitObject(&pollTimer);
    const int result = comm.OpenComm(port, 9600, 0, 0);
    std::printf("holder open %d\n", result);
    std::fflush(stdout);
    if (result != 0) return;
    const ktr::Bytes request = ktr::CloseFrame(ktr::GetByteArrForHexString("01 03 00 28 00 01", " ").value());
    int sent = 0;
    int good = 0;
    QElapsedTimer held;
    held.start();
    QTimer next;  // the next request, or the time-out of the last one
    next.setSingleShot(true);
    auto send = [&] {
        if (held.elapsed() >= holdMs) return;
        comm.SendData(request);
        ++sent;
        next.start(2000);
    };
    QObject::connect(&next, &QTimer::timeout, send);
    QObject::connect(&comm, &cComm::OnComm, [&] {
        if (ktr::CheckFrameCRC(comm.GetData())) ++good;
        next.start(20);
    });
    send();
    const bool done =
        QTest::qWaitFor([&] { return held.elapsed() >= holdMs && !next.isActive(); }, holdMs + 5000);
    std::printf("holder %s\n", done ? "done" : "timed out");
    std::printf("holder sent %d good %d\n", sent, good);
    std::fflush(stdout);
}

class BusyPort : public Reliability {
  protected:
    // Starts this test binary again as the holder of COM1.
    void StartHolder(int holdMs) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KTR5160_HOLD_PORT"), QStringLiteral("1"));
        env.insert(QStringLiteral("KTR5160_HOLD_MS"), QString::number(holdMs));
        env.insert(QStringLiteral("KTR5160_PORT_DIR"), ports.Path());
        holder.setProcessEnvironment(env);
        holder.setProcessChannelMode(QProcess::MergedChannels);
        holder.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_filter=ReliabilityHelper.DISABLED_HoldPort"),
                      QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(holder.waitForStarted(10000));
    }
    // The holder's output once it holds `text` (or the holder has ended).
    QString HolderSays(const QString& text, int timeoutMs = 30000) {
        QElapsedTimer t;
        t.start();
        while (!output.contains(text) && t.elapsed() < timeoutMs) {
            if (holder.state() == QProcess::NotRunning) break;
            holder.waitForReadyRead(100);
            output += QString::fromLocal8Bit(holder.readAll());
        }
        output += QString::fromLocal8Bit(holder.readAll());
        return output;
    }
    void TearDown() override {
        if (holder.state() != QProcess::NotRunning && !holder.waitForFinished(30000)) holder.kill();
        Reliability::TearDown();
    }
    QProcess holder;
    QString output;
};

TEST_F(BusyPort, OpenLeavesThePortClosedAndTheHoldersTrafficUntouched) {
    StartSim();
    window = std::make_unique<frmMain>();
    StartHolder(3000);
    ASSERT_TRUE(HolderSays(QStringLiteral("holder open")).contains(QStringLiteral("holder open 0")))
        << output.toStdString();

    EXPECT_FALSE(OpenPort(*window, QStringLiteral("COM1")));
    EXPECT_TRUE(Button(*window, "cmdOpenPort")->isEnabled());
    EXPECT_FALSE(Button(*window, "cmdClosePort")->isEnabled());
    EXPECT_TRUE(MonitorLines(*window).last().contains(QStringLiteral("串口被其他程序占用")))
        << MonitorLines(*window).last().toStdString();
    Button(*window, "Command8")->click();
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].text, QStringLiteral("串口未打开!"));

    const QString out = HolderSays(QStringLiteral("holder sent"));
    ASSERT_TRUE(holder.waitForFinished(30000));
    const QRegularExpression re(QStringLiteral("holder sent (\\d+) good (\\d+)"));
    const auto m = re.match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    const int sent = m.captured(1).toInt();
    EXPECT_GE(sent, 5);
    EXPECT_EQ(m.captured(2).toInt(), sent) << "the holder lost replies";
    EXPECT_EQ(SimLogCount("RX "), sent) << "only the holder's requests reached the device";

    // The holder is gone: now the window opens the port.
    ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM1")));
    ASSERT_TRUE(PressAndAwaitReply("Command8"));
    EXPECT_EQ(Text("CH1"), QStringLiteral("25"));
}

TEST_F(BusyPort, AnotherProcessCannotOpenThePortTheWindowHolds) {
    StartSim();
    OpenWindow();
    StartHolder(0);
    EXPECT_TRUE(HolderSays(QStringLiteral("holder open")).contains(QStringLiteral("holder open 1")))
        << output.toStdString();
    ASSERT_TRUE(holder.waitForFinished(30000));
    EXPECT_EQ(SimLogCount("RX "), 0);
    ASSERT_TRUE(PressAndAwaitReply("Command8"));
    EXPECT_EQ(Text("CH1"), QStringLiteral("25"));
}

// The holder here is mbpoll, an independent Modbus master that takes no lock of any kind.
TEST_F(BusyPort, OpenLeavesClosedAPortThatAProgramWithoutLocksHolds) {
    if (QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty())
        GTEST_SKIP() << "mbpoll is not installed";
    StartSim();
    window = std::make_unique<frmMain>();
    StartMbpollHolder(holder, ports.Link(1));
    ASSERT_TRUE(holder.waitForStarted(10000));
    ASSERT_TRUE(HolderSays(QStringLiteral("[41]:")).contains(QStringLiteral("[41]:")))
        << output.toStdString();

    const bool opened = OpenPort(*window, QStringLiteral("COM1"));
    EXPECT_FALSE(opened) << "the window opened a port that mbpoll holds";
    if (opened) {
        EXPECT_FALSE(WaitFor([&] { return window->oComm->DataLen() > 0; }, 3000)) << "and takes its replies";
    }
    Idle(2000);
    holder.terminate();
    ASSERT_TRUE(holder.waitForFinished(10000));
    output += QString::fromLocal8Bit(holder.readAll());
    EXPECT_FALSE(output.contains(QStringLiteral("failed"))) << output.toStdString();
}

// ---- hostile replies -------------------------------------------------------------------------

// What a bad reply leaves: CH1 as its read cleared it, nothing logged as received.
struct HostileReply {
    const char* name;
    const char* fault;  // control command
    int bursts;         // bursts the simulator writes for the one request
    bool decoded;       // the window shows CH1 and logs "接收: "
    const char* line;   // the exchange's last monitor line begins so
};

// By name: the struct's padding is no part of a case.
void PrintTo(const HostileReply& c, std::ostream* os) {
    *os << c.name;
}

class HostileReplies : public Reliability, public ::testing::WithParamInterface<HostileReply> {};

TEST_P(HostileReplies, WindowShowsOnlyWhatAGoodReplyCarries) {
    const HostileReply& c = GetParam();
    StartSim();
    OpenWindow();
    ASSERT_TRUE(sim.Control(QString::fromLatin1(c.fault)));
    const int tx = SimLogCount("TX ");
    const int received = Received();
    int maxLen = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { maxLen = std::max(maxLen, window->oComm->DataLen()); });
    watch.start(5);
    Button(*window, "Command8")->click();
    EXPECT_EQ(Text("CH1"), QStringLiteral(" "));
    AwaitSilence(tx, c.bursts, maxLen);
    EXPECT_LE(maxLen, cComm::kRecvBufferSize);
    ASSERT_TRUE(WaitFor([&] { return window->Requests()->IsIdle(); }, 8000));
    EXPECT_TRUE(MonitorLines(*window).last().startsWith(QString::fromUtf8(c.line)))
        << MonitorLines(*window).last().toStdString();
    if (c.decoded) {
        EXPECT_EQ(Received(), received + 1);
        EXPECT_EQ(Text("CH1"), QStringLiteral("25"));
    } else {
        EXPECT_EQ(Received(), received);
        EXPECT_EQ(Text("CH1"), QStringLiteral(" "));
    }
    ExpectWorkingAgain();
}

INSTANTIATE_TEST_SUITE_P(
    Reliability, HostileReplies,
    ::testing::Values(
        HostileReply{"BadCrc", "fault bad-crc", 1, false, "校验错误: 01 03 02 00 FA "},
        // Within the idle gap: one burst to the port object.
        HostileReply{"SplitWithinIdleGap", "fault split 40", 2, true, "01 03 02 00 FA 38 07"},
        // Two OnComm, the second before the settle time: decoded once, as one reply.
        HostileReply{"SplitAcrossIdleGap", "fault split 180", 2, true, "01 03 02 00 FA 38 07"},
        // Both copies in one settle time: the first answers, its copy is stray.
        HostileReply{"Twice", "fault twice", 2, true, "无对应请求的数据，未解码: 01 03 02 00 FA 38 07"},
        HostileReply{"OneByte", "fault one-byte", 1, false, "校验错误: "},
        HostileReply{"Silent", "fault silent", 0, false, "无应答: 实时温度(℃) 读取CH1 "},
        // Longer than its byte count says, the CRC over all of it: by its own length
        // the frame's CRC fails.
        HostileReply{"Oversize", "fault oversize 12", 1, false, "校验错误: 01 03 02 00 FA "},
        HostileReply{"OversizeMost", "fault oversize 250", 1, false, "校验错误: 01 03 02 00 FA "}),
    [](const auto& info) { return std::string(info.param.name); });

// A press while a slow reply is on its way waits its turn: the one-register reply fills CH1 alone
// (never CH2 from its CRC bytes), and "读取所有" then fills all eight from its own reply.
TEST_F(Reliability, ASlowShortReplyIsDecodedUnderItsOwnRequestOnly) {
    StartSim();
    OpenWindow();
    ASSERT_TRUE(sim.Control(QStringLiteral("fault delay 1200")));
    const int received = Received();
    Button(*window, "Command8")->click();  // code 2, one register
    Idle(100);
    Button(*window, "Command12")->click();  // code 6, eight registers; clears CH1..CH8
    ASSERT_EQ(window->PendingCode, 6);
    ASSERT_TRUE(WaitFor([&] { return Received() > received; }, 8000));
    EXPECT_EQ(ReceivedFrames(*window).last(), QStringLiteral("01 03 02 00 FA 38 07"));
    for (const char* ch : {"CH2", "CH3", "CH4", "CH5", "CH6", "CH7", "CH8"})
        EXPECT_EQ(Text(ch), QStringLiteral(" ")) << ch << " was filled from the CRC bytes";
    ASSERT_TRUE(WaitFor([&] { return Received() > received + 1; }, 8000));
    EXPECT_EQ(Text("CH1"), QStringLiteral("25"));
    EXPECT_EQ(Text("CH2"), QStringLiteral("25"));
    EXPECT_EQ(Text("CH6"), QStringLiteral("-15"));
    EXPECT_EQ(Text("CH8"), QStringLiteral("错误"));
    EXPECT_FALSE(MonitorLines(*window).join(QLatin1Char('|')).contains(QStringLiteral("无应答")));
}

// An exception reply (here to a station address the device refuses) is logged, named and fills
// nothing; a read pressed while it is on its way waits and then reads its own value.
TEST_F(Reliability, ExceptionReplyIsLoggedAndFillsNoField) {
    StartSim();
    OpenWindow();
    Edit(*window, "Slaveaddr")->setText(QStringLiteral("1"));
    Edit(*window, "fhGPRSaddr")->setText(QStringLiteral("300"));
    ASSERT_TRUE(PressAndAwaitReply("Command21"));
    EXPECT_TRUE(ReceivedFrames(*window).last().startsWith(QStringLiteral("01 86 03")))
        << ReceivedFrames(*window).last().toStdString();
    EXPECT_EQ(MonitorLines(*window).last(),
              QStringLiteral("异常应答: 功能码86，异常码03 非法数据值，写入失败"));

    ASSERT_TRUE(sim.Control(QStringLiteral("fault delay 1200")));
    Button(*window, "Command21")->click();
    const int received = Received();
    Button(*window, "Command8")->click();
    ASSERT_TRUE(WaitFor([&] { return Received() > received; }, 8000));
    EXPECT_TRUE(ReceivedFrames(*window).last().startsWith(QStringLiteral("01 86 03")));
    EXPECT_EQ(Text("CH1"), QStringLiteral(" ")) << "the exception's CRC was shown as a temperature";
    EXPECT_EQ(Text("fhGPRSaddr"), QStringLiteral("300"));
    ASSERT_TRUE(WaitFor([&] { return Received() > received + 1; }, 8000));
    EXPECT_EQ(Text("CH1"), QStringLiteral("25"));
}

// ---- one whole session, for valgrind ---------------------------------------------------------

// Open, every read (with and without its check box), every write, an auto-detect run, close.
// scripts/reliability runs it under valgrind memcheck; it is slow, so the suite leaves it out.
TEST_F(Reliability, DISABLED_WholeSession) {
    const int scale = qEnvironmentVariableIsSet("KTR5160_SLOW") ? 10 : 1;
    StartSim();
    OpenWindow();
    Edit(*window, "Slaveaddr")->setText(QStringLiteral("1"));
    int reads = 0;
    int writes = 0;
    for (bool ticked : {false, true}) {
        window->findChild<QCheckBox*>(QStringLiteral("temp_High"))->setChecked(ticked);
        window->findChild<QCheckBox*>(QStringLiteral("H_RES"))->setChecked(ticked);
        for (const ktr::ReadCommand& row : ktr::ReadCommands()) {
            if (ticked && row.box == ktr::CheckBox::None) continue;
            SCOPED_TRACE(ktr::ButtonOf(row));
            EXPECT_TRUE(PressAndAwaitReply(ktr::ButtonOf(row).c_str(), 8000 * scale));
            ++reads;
        }
    }
    // Writes with the values the device already holds, so that it keeps answering as before.
    Button(*window, "Command24")->click();  // offsets "0"
    Button(*window, "Command56")->click();  // B values "3950"
    Edit(*window, "fhGPRSaddr")->setText(QStringLiteral("1"));
    List(*window, "bt")->setCurrentIndex(5);
    List(*window, "usart_PS")->setCurrentIndex(0);
    List(*window, "usart_stop")->setCurrentIndex(0);
    for (const ktr::WriteCommand& row : ktr::WriteCommands()) {
        if (row.kind == ktr::WriteKind::Reset) continue;
        SCOPED_TRACE(ktr::ButtonOf(row));
        EXPECT_TRUE(PressAndAwaitReply(ktr::ButtonOf(row).c_str(), 8000 * scale));
        ++writes;
    }
    EXPECT_TRUE(boxes.messages.empty());

    Button(*window, "cmdClosePort")->click();
    window->Command1_Click();
    EXPECT_TRUE(WaitFor([&] { return Monitor(*window)->toPlainText().contains(QStringLiteral("检测完成!")); },
                        60000 * scale));
    EXPECT_EQ(List(*window, "ComboPort")->currentText(), QStringLiteral("COM1"));
    EXPECT_EQ(List(*window, "Combt")->currentText(), QStringLiteral("9600"));
    ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM1")));
    EXPECT_TRUE(PressAndAwaitReply("Command12", 8000 * scale));
    Button(*window, "cmdClosePort")->click();
    EXPECT_FALSE(window->oComm->PortOpen());
    window->close();
    std::printf("[ session  ] %d reads, %d writes, one auto-detect run\n", reads, writes);
}

}  // namespace

// The simulator as a process: its link, its start line, signals, clients that come and go, and an
// idle CPU while nothing happens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

#include "sim_fixture.h"

using namespace sim_test;

namespace {

// User plus system CPU time of a process, in clock ticks.
long CpuTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses: state is field 3, utime 14, stime 15.
    const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return f.size() > 12 ? f[11].toLong() + f[12].toLong() : -1;
}

class SimLifecycle : public SimLine {};

TEST_F(SimLifecycle, StartLineNamesTheSlaveAndTheLineSettings) {
    Launch({"--address", "12", "--baud", "19200"}, 19200);
    ASSERT_TRUE(client.Ask(Frame("0C 03 00 01 00 01")).size() == 7u);
    const QString out = QString::fromUtf8(sim.Output());
    EXPECT_TRUE(out.startsWith("ktr5160-sim: slave /dev/pts/")) << out.toStdString();
    EXPECT_TRUE(out.contains("address 12 baud 19200 stop 1")) << out.toStdString();
    EXPECT_EQ(QFileInfo(Link()).symLinkTarget(), out.section(' ', 2, 2));
}

TEST_F(SimLifecycle, SignalsRemoveTheLinkAndExitCleanly) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        Launch();
        ::kill(static_cast<pid_t>(sim.Pid()), sig);
        ASSERT_TRUE(sim.WaitForExit());
        EXPECT_EQ(sim.ExitCode(), 0);
        EXPECT_FALSE(QFileInfo(Link()).isSymLink());
        EXPECT_FALSE(QFileInfo::exists(sim.ControlPath()));
        client.Close();
    }
}

TEST_F(SimLifecycle, ReplacesAStaleLinkButNoOtherFile) {
    dir.AddDeadLink(1);
    ASSERT_TRUE(sim.Start(Link(), {"--noise", "0"}));
    ASSERT_TRUE(client.Open(Link()));
    EXPECT_EQ(client.Ask(Frame("01 03 00 21 00 01")).size(), 7u);
    sim.Stop();

    QFile plain(dir.Link(2));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_FALSE(sim.Start(dir.Link(2)));
    EXPECT_TRUE(QFileInfo(dir.Link(2)).isFile());
    sim.Stop();
    EXPECT_NE(sim.ExitCode(), 0);
}

TEST_F(SimLifecycle, ClientsMayCloseAndReopenTheLine) {
    Launch();
    // A reply nobody waits for must not reach the next client, whether it was still due at the close
    // or already delivered and left unread.
    for (const char* fault : {"fault delay 150", "fault none", "fault delay 150", "fault none"}) {
        SCOPED_TRACE(fault);
        EXPECT_EQ(Text(client.Ask(Frame("01 03 00 21 00 01"))), Text(Frame("01 03 02 5A 3C")));
        ASSERT_TRUE(sim.Control(fault));
        ASSERT_TRUE(client.Send(Frame("01 03 00 20 00 01")));
        QThread::msleep(50);
        client.Close();
        QThread::msleep(300);
        ASSERT_TRUE(client.Open(Link()));
        ASSERT_TRUE(sim.Control("fault none"));
        EXPECT_TRUE(client.Receive(kSilenceMs).empty());
    }
    EXPECT_TRUE(sim.Running());
}

TEST_F(SimLifecycle, IdleWithAndWithoutAClient) {
    ASSERT_TRUE(sim.Start(Link(), {"--noise", "0"}));
    const qint64 pid = sim.Pid();
    for (bool withClient : {false, true}) {
        SCOPED_TRACE(withClient ? "client open" : "no client");
        if (withClient) {
            ASSERT_TRUE(client.Open(Link()));
        }
        QThread::msleep(100);
        const long before = CpuTicks(pid);
        QThread::msleep(1000);
        const long used = CpuTicks(pid) - before;
        ASSERT_GE(before, 0);
        EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 10) << "more than 10 % of a CPU";
    }
}

// A client that writes garbage without pause (bytes that begin no known request, so every one is
// tried against a CRC): the simulator keeps up at bounded cost per byte, and ends promptly on
// SIGTERM while the garbage still pours in. (Requests behind garbage: SimProtocol.)
TEST_F(SimLifecycle, EndlessGarbageCostsBoundedWorkAndSigtermStillEndsItPromptly) {
    ASSERT_TRUE(sim.Start(Link(), {"--noise", "0"}));
    const int fd = ::open(QFile::encodeName(Link()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B9600);
    ::tcsetattr(fd, TCSANOW, &t);
    std::atomic<bool> stop{false};
    std::atomic<long long> written{0};
    std::thread writer([&] {
        std::mt19937 rng(9);
        std::uint8_t chunk[512];
        while (!stop) {
            for (std::uint8_t& b : chunk) b = static_cast<std::uint8_t>(rng() | 0x80);  // no 03, 06, 10
            const ssize_t n = ::write(fd, chunk, sizeof chunk);
            if (n > 0)
                written += n;
            else
                QThread::usleep(200);
            std::uint8_t drop[512];
            while (::read(fd, drop, sizeof drop) > 0) {
            }
        }
    });
    QThread::msleep(2000);
    const long long before = written;
    QThread::msleep(1000);
    const long long perSecond = written - before;
    QElapsedTimer ending;
    ending.start();
    ::kill(static_cast<pid_t>(sim.Pid()), SIGTERM);
    const bool ended = sim.WaitForExit(20000);
    const qint64 endingMs = ending.elapsed();
    stop = true;
    writer.join();
    ::close(fd);
    ASSERT_TRUE(ended);
    EXPECT_EQ(sim.ExitCode(), 0);
    // 100 ms is the aim; the margin is for a loaded machine and the sanitizers.
    EXPECT_LT(endingMs, 1500) << "SIGTERM took " << endingMs << " ms under garbage";
    // Far below what it manages (docs/reliability.md), yet above the few kB/s of a search per length.
    EXPECT_GT(perSecond, 20 * 1024) << "the simulator takes garbage at " << perSecond << " bytes/s";
    std::printf("[ garbage  ] taken at %lld KiB/s, SIGTERM acted on in %lld ms\n", perSecond / 1024,
                static_cast<long long>(endingMs));
}

}  // namespace

// The simulator as a process: its link, its start line, signals, clients that come and go, and an
// idle CPU while nothing happens.
#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QFileInfo>
#include <QThread>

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

}  // namespace

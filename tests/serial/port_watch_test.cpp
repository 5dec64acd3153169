// The port list that follows plug and unplug, adapters known by identity, and the lost/back signals
// of a followed port: links in a port directory and its by-id directory with simulators or
// pseudo-terminals behind them.
#include "serial/port_watch.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>

#include "pty_pair.h"
#include "sim_process.h"

using ktr::PortIdentity;
using ktr::PortWatch;
using serial_test::RunUntil;

namespace {

// The watch reports within a second; the waits allow a busy machine far more.
constexpr int kWaitMs = 5000;
// A plug or an unplug is seen within a burst's settle and one rescan, a few hundred ms; the bound
// leaves room for a loaded 2-core machine under the sanitizers.
constexpr int kFollowMs = 2500;

PortIdentity ById(const char* name) {
    PortIdentity id;
    id.byId = QString::fromLatin1(name);
    return id;
}

PortIdentity BySerial(const char* number, quint16 vendor, quint16 product) {
    PortIdentity id;
    id.serialNumber = QString::fromLatin1(number);
    id.vendorId = vendor;
    id.productId = product;
    return id;
}

TEST(PortIdentity, SameAdapterByNameOrSerialNumberNeverByNothing) {
    const struct {
        const char* what;
        PortIdentity a, b;
        bool same;
    } cases[] = {
        {"same by-id name", ById("usb-FTDI_A1-if00-port0"), ById("usb-FTDI_A1-if00-port0"), true},
        {"other by-id name", ById("usb-FTDI_A1-if00-port0"), ById("usb-FTDI_B2-if00-port0"), false},
        {"same serial and ids", BySerial("A1", 0x0403, 0x6001), BySerial("A1", 0x0403, 0x6001), true},
        {"same serial, other product", BySerial("A1", 0x0403, 0x6001), BySerial("A1", 0x0403, 0x6015), false},
        {"other serial", BySerial("A1", 0x0403, 0x6001), BySerial("A2", 0x0403, 0x6001), false},
        {"two unknown", PortIdentity(), PortIdentity(), false},
        {"unknown and known", PortIdentity(), ById("usb-FTDI_A1-if00-port0"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a.SameAdapter(c.b), c.same);
        EXPECT_EQ(c.b.SameAdapter(c.a), c.same);
    }
    // The by-id name decides where both have one, even when the serial numbers agree.
    PortIdentity a = ById("usb-X_1-if00-port0"), b = ById("usb-X_1-if01-port0");
    a.serialNumber = b.serialNumber = QStringLiteral("1");
    EXPECT_FALSE(a.SameAdapter(b)) << "two ports of one dual adapter";
}

TEST(PortIdentity, SavedKeyNamesTheSameAdapterAndNothingElse) {
    for (const PortIdentity& id : {ById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
                                   BySerial("A50285BI", 0x0403, 0x6001), BySerial("a:b:c", 0x1a86, 0x7523)}) {
        const QString key = id.Key();
        SCOPED_TRACE(key.toStdString());
        const PortIdentity back = PortIdentity::FromKey(key);
        EXPECT_TRUE(back.Known());
        EXPECT_TRUE(back.SameAdapter(id));
        EXPECT_EQ(back.Key(), key);
    }
    EXPECT_EQ(PortIdentity().Key(), QString()) << "an adapter without identity is saved by COMn alone";
    for (const char* bad :
         {"", "COM5", "by-id:", "by-id:../../ttyS0", "serial:0403:6001:", "serial:zz:6001:A1",
          "serial:10000:6001:A1", "serial:0403", "usb-FTDI_A1-if00-port0"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(PortIdentity::FromKey(QString::fromLatin1(bad)).Known());
    }
}

TEST(PortIdentity, TipAddsSerialNumberAndByIdName) {
    PortIdentity id = BySerial("A50285BI", 0x0403, 0x6001);
    id.byId = QStringLiteral("usb-FTDI_A50285BI-if00-port0");
    EXPECT_EQ(id.Tip(), QStringLiteral("序列号: A50285BI\nby-id: usb-FTDI_A50285BI-if00-port0"));
    EXPECT_EQ(PortIdentity().Tip(), QString());
}

class PortWatchTest : public ::testing::Test {
  protected:
    PortDir m_dir;
};

// An adapter plugged in at COM5 with its by-id name, unplugged (its node and its name go), and plugged
// in again where Linux now gives it another node: COM6.
TEST_F(PortWatchTest, AdapterFollowedByIdentityAcrossAReplugUnderAnotherPort) {
    const QString name = QStringLiteral("usb-KTR_Sim_Adapter_S1001-if00-port0");
    PortWatch watch;
    QSignalSpy changed(&watch, &PortWatch::PortsChanged);
    QSignalSpy lost(&watch, &PortWatch::PortLost);
    QSignalSpy back(&watch, &PortWatch::PortBack);
    EXPECT_TRUE(watch.Ports().empty());

    SimProcess sim;
    ASSERT_TRUE(sim.Start(m_dir.Link(5)));
    ASSERT_TRUE(m_dir.LinkById(name, 5));
    QElapsedTimer seen;
    seen.start();
    ASSERT_TRUE(
        RunUntil([&] { return watch.Entry(5) && !watch.Entry(5)->identity.byId.isEmpty(); }, kWaitMs));
    EXPECT_LT(seen.elapsed(), kFollowMs) << "the list follows a plug at once";
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(watch.Entry(5)->identity.byId, name);
    EXPECT_TRUE(watch.Entry(5)->identity.description.startsWith(QStringLiteral("虚拟串口 /dev/pts/")));
    EXPECT_EQ(watch.Find(ById(name.toLatin1().constData())), 5);

    watch.Follow(5);
    EXPECT_EQ(watch.FollowedIdentity().byId, name);
    sim.Stop();  // the link and the pseudo-terminal go
    m_dir.RemoveById(name);
    seen.restart();
    ASSERT_TRUE(RunUntil([&] { return lost.count() > 0; }, kWaitMs));
    EXPECT_LT(seen.elapsed(), kFollowMs);
    EXPECT_EQ(lost.takeFirst().at(0).toInt(), 5);
    EXPECT_TRUE(watch.Away());
    EXPECT_FALSE(watch.Entry(5));
    serial_test::RunEventLoop(1200);  // a rescan or two while it is away
    EXPECT_EQ(lost.count(), 0) << "told once";
    EXPECT_EQ(back.count(), 0);

    // Another adapter (no by-id name of the same) at COM5 is not the one that went.
    serial_test::PtyPair other;
    ASSERT_TRUE(other.Ok());
    ASSERT_TRUE(other.LinkAs(m_dir.Link(5)));
    ASSERT_TRUE(RunUntil([&] { return watch.Entry(5).has_value(); }, kWaitMs));
    serial_test::RunEventLoop(1200);
    EXPECT_EQ(back.count(), 0) << "a port at the old COMn is not the adapter by that alone";

    SimProcess again;
    ASSERT_TRUE(again.Start(m_dir.Link(6)));
    ASSERT_TRUE(m_dir.LinkById(name, 6));
    seen.restart();
    ASSERT_TRUE(RunUntil([&] { return back.count() > 0; }, kWaitMs));
    EXPECT_LT(seen.elapsed(), kFollowMs);
    const QList<QVariant> args = back.takeFirst();
    EXPECT_EQ(args.at(0).toInt(), 5);
    EXPECT_EQ(args.at(1).toInt(), 6);
    EXPECT_EQ(watch.Followed(), 6);
    EXPECT_FALSE(watch.Away());

    // A user whose reopen failed says so: back again on a later look while the adapter is there.
    watch.MarkLost();
    EXPECT_EQ(lost.count(), 1);
    ASSERT_TRUE(RunUntil([&] { return back.count() > 0; }, kWaitMs));
    EXPECT_EQ(back.takeFirst().at(1).toInt(), 6);
    watch.MarkLost();
    watch.MarkLost();
    EXPECT_EQ(lost.count(), 2) << "one loss, however often it is said";
}

// A real pseudo-terminal created and removed: its node under /dev/pts is what comes and goes, and the
// COMn link stays behind dangling. With no identity the adapter is followed by its COMn.
TEST_F(PortWatchTest, PseudoTerminalCreatedAndRemovedWithoutIdentityFollowedByItsPort) {
    PortWatch watch;
    QSignalSpy lost(&watch, &PortWatch::PortLost);
    QSignalSpy back(&watch, &PortWatch::PortBack);
    auto pty = std::make_unique<serial_test::PtyPair>();
    ASSERT_TRUE(pty->Ok());
    ASSERT_TRUE(pty->LinkAs(m_dir.Link(3)));
    ASSERT_TRUE(RunUntil([&] { return watch.Entry(3).has_value(); }, kWaitMs));
    EXPECT_EQ(watch.Entry(3)->node, pty->SlavePath());
    EXPECT_FALSE(watch.Entry(3)->identity.Known());
    EXPECT_EQ(ktr::OpenablePorts({3, 4}, 0), std::vector<int>{3});
    EXPECT_EQ(ktr::OpenablePorts({3, 4}, 4), (std::vector<int>{3, 4})) << "the port held is not probed";

    watch.Follow(3);
    pty.reset();  // the master closes: /dev/pts/N goes
    ASSERT_TRUE(RunUntil([&] { return lost.count() > 0; }, kWaitMs));
    EXPECT_EQ(lost.first().at(0).toInt(), 3);
    // Another process may have been given the number since; the simulator removes its link as it
    // goes, and so does this test.
    ASSERT_TRUE(QFile::remove(m_dir.Link(3)));
    watch.Rescan();
    EXPECT_TRUE(watch.Away());
    lost.clear();
    back.clear();

    // At another COMn it is no adapter of ours; at the same one it is taken as the same.
    serial_test::PtyPair elsewhere;
    ASSERT_TRUE(elsewhere.LinkAs(m_dir.Link(4)));
    m_dir.AddDeadLink(9);
    ASSERT_TRUE(RunUntil([&] { return watch.Entry(4).has_value(); }, kWaitMs));
    EXPECT_FALSE(watch.Entry(9)) << "a dangling link is no port";
    EXPECT_EQ(back.count(), 0);
    serial_test::PtyPair returned;
    ASSERT_TRUE(returned.LinkAs(m_dir.Link(3)));
    ASSERT_TRUE(RunUntil([&] { return back.count() > 0; }, kWaitMs));
    EXPECT_EQ(back.first().at(0).toInt(), 3);
    EXPECT_EQ(back.first().at(1).toInt(), 3);

    // A link that comes to lead to another device while followed: what was open is gone.
    serial_test::PtyPair swapped;
    ASSERT_TRUE(QFile::remove(m_dir.Link(3)));
    ASSERT_TRUE(swapped.LinkAs(m_dir.Link(3)));
    watch.Rescan();
    EXPECT_EQ(lost.count(), 1);
}

// A pseudo-terminal's number is given to the next one made. When the port followed again is a new node
// of the name the watch still held for a node gone (the old one's news not heard yet), that news is no
// loss of the new one; the new one going still is.
TEST_F(PortWatchTest, FollowingANewNodeOfAGoneNodesNameIsNoLoss) {
    PortWatch watch;
    QSignalSpy lost(&watch, &PortWatch::PortLost);
    auto gone = std::make_unique<serial_test::PtyPair>();
    ASSERT_TRUE(gone->Ok());
    ASSERT_TRUE(gone->LinkAs(m_dir.Link(3)));
    ASSERT_TRUE(RunUntil([&] { return watch.Entry(3).has_value(); }, kWaitMs));
    const QString name = gone->SlavePath();
    // From here until Follow no event is taken in: the old node's going waits in the watch's queue.
    gone.reset();
    ASSERT_TRUE(QFile::remove(m_dir.Link(3)));
    auto fresh = std::make_unique<serial_test::PtyPair>();
    ASSERT_TRUE(fresh->Ok());
    if (fresh->SlavePath() != name) GTEST_SKIP() << "another program was given the number meanwhile";
    ASSERT_TRUE(fresh->LinkAs(m_dir.Link(3)));
    watch.Follow(3);
    serial_test::RunEventLoop(600);
    EXPECT_EQ(lost.count(), 0) << "the old node's going was taken for the new one's";
    EXPECT_FALSE(watch.Away());
    fresh.reset();
    EXPECT_TRUE(RunUntil([&] { return lost.count() == 1; }, kWaitMs));
}

// Another program that makes and closes a pseudo-terminal every `periodMs` until it is dropped.
class PtyChurn {
  public:
    explicit PtyChurn(int periodMs) {
        m_pid = ::fork();
        if (m_pid != 0) return;
        for (;;) {
            const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
            if (master >= 0) {
                (void)!::grantpt(master);
                (void)!::unlockpt(master);
            }
            ::usleep(static_cast<useconds_t>(periodMs) * 500);
            if (master >= 0) ::close(master);
            ::usleep(static_cast<useconds_t>(periodMs) * 500);
        }
    }
    ~PtyChurn() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    PtyChurn(const PtyChurn&) = delete;
    PtyChurn& operator=(const PtyChurn&) = delete;
    bool Running() const { return m_pid > 0; }

  private:
    pid_t m_pid = -1;
};

// Terminals, containers and build tools make and close pseudo-terminals all the time. An idle watch
// whose port is a pseudo-terminal too does next to nothing about theirs: over three seconds of another
// program's 20 a second it spends less than a few of its own rescans (this process's CPU, so a
// loaded machine does not count), where a rescan after each burst of them would be some thirty.
// Its own port's node going is still told at once.
TEST_F(PortWatchTest, OtherProgramsPseudoTerminalsCostAnIdleWatchNothing) {
    auto port = std::make_unique<serial_test::PtyPair>();
    ASSERT_TRUE(port->LinkAs(m_dir.Link(3)));
    PortWatch watch;
    QSignalSpy lost(&watch, &PortWatch::PortLost);
    ASSERT_TRUE(watch.Entry(3));
    watch.Follow(3);

    constexpr int kRescans = 10;
    double start = serial_test::ProcessCpuMs();
    for (int i = 0; i < kRescans; ++i) watch.Rescan();
    const double perRescan = (serial_test::ProcessCpuMs() - start) / kRescans;

    {
        PtyChurn churn(50);
        ASSERT_TRUE(churn.Running());
        start = serial_test::ProcessCpuMs();
        serial_test::RunEventLoop(3000);
        const double spent = serial_test::ProcessCpuMs() - start;
        EXPECT_LT(spent, 5 * perRescan + 30.0) << "ms of CPU; a rescan costs " << perRescan << " ms";
    }
    EXPECT_TRUE(watch.Entry(3));
    EXPECT_EQ(lost.count(), 0);

    port.reset();
    ASSERT_TRUE(RunUntil([&] { return lost.count() > 0; }, kWaitMs));
    EXPECT_EQ(lost.first().at(0).toInt(), 3);
}

}  // namespace

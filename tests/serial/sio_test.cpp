// The sio_ layer over real pseudo-terminals: exclusive open and its failure reasons, line
// programming as the device end sees it, reads that return at once, writes bounded by their
// time-out, and a device that vanishes while open.
#include "serial/sio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSerialPort>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <vector>

#include "hung_mount_stat.h"
#include "pty_pair.h"
#include "serial/comm.h"
#include "serial/port_holders.h"
#include "sim_process.h"

using namespace ktr;
using serial_test::Hex;
using serial_test::PtyPair;

namespace {

constexpr int kPort = 3;

class SioTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Ok());
        ASSERT_TRUE(pty.LinkAs(dir.Link(kPort)));
    }
    void TearDown() override { sio_close(kPort); }

    // Reads until `count` bytes came or timeoutMs passed; the pty delivers asynchronously.
    Bytes ReadFromPort(size_t count, int timeoutMs = 2000) {
        Bytes got;
        serial_test::RunUntil(
            [&] {
                std::uint8_t buf[1024];
                const int n = sio_read(kPort, buf, sizeof buf);
                if (n > 0) got.insert(got.end(), buf, buf + n);
                return got.size() >= count;
            },
            timeoutMs);
        return got;
    }

    PortDir dir;
    PtyPair pty;
};

TEST_F(SioTest, OpenFailureReasons) {
    dir.AddDeadLink(4);
    struct Case {
        int port;
        SioOpenError why;
        const char* what;
    } cases[] = {
        {9, SioOpenError::NoDevice, "no COM9 entry"},
        {4, SioOpenError::NoDevice, "COM4 links to nothing"},
        {0, SioOpenError::NoDevice, "port 0"},
        {-2, SioOpenError::NoDevice, "negative port"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(sio_open(c.port), SIO_OK) << c.what;
        EXPECT_EQ(sio_lastOpenError(c.port), c.why) << c.what;
        EXPECT_EQ(sio_close(c.port), SIO_BADPORT) << "closing a port that is not open: " << c.what;
    }
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    EXPECT_EQ(sio_lastOpenError(kPort), SioOpenError::None);
    EXPECT_NE(sio_open(kPort), SIO_OK) << "second open of an open port";
    EXPECT_EQ(sio_lastOpenError(kPort), SioOpenError::Busy);
}

TEST_F(SioTest, PortHeldByAnotherProcessDoesNotOpen) {
    {
        serial_test::PortHolder holder(pty.SlavePath());
        ASSERT_TRUE(holder.Holding());
        EXPECT_EQ(sio_open(kPort), SIO_OPENFAIL);
        EXPECT_EQ(sio_lastOpenError(kPort), SioOpenError::Busy);
        EXPECT_FALSE(sio_deviceGone(kPort));
    }
    EXPECT_EQ(sio_open(kPort), SIO_OK) << "free again once the other process let go";
}

// Who else holds the slave decides, lock or no lock: the process that holds this pty's master made
// the port (a bridge such as socat, a serial server, a simulator) and is no competitor; anyone else is.
TEST_F(SioTest, OnlyTheMakerOfAPtyMayHoldItToo) {
    const struct {
        const char* what;
        bool keepsThisMaster;
        bool ownsAnotherPty;
        bool opens;
    } cases[] = {
        {"holds the slave only", false, false, false},
        {"holds the slave and this pty's master", true, false, true},
        {"holds the slave and another pty's master", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serial_test::PortHolder holder(pty.SlavePath(), false, c.keepsThisMaster ? pty.Master() : -1,
                                       c.ownsAnotherPty);
        ASSERT_TRUE(holder.Holding());
        if (c.opens) {
            EXPECT_EQ(sio_open(kPort), SIO_OK);
        } else {
            EXPECT_EQ(sio_open(kPort), SIO_OPENFAIL);
            EXPECT_EQ(sio_lastOpenError(kPort), SioOpenError::Busy);
        }
        sio_close(kPort);
    }
}

// Some process holds descriptors whose files cannot be stat'ed quickly (see hung_mount_stat.cpp):
// listing the ports and opening one take their normal time, and a port held by a program without
// locks is still found busy.
TEST_F(SioTest, ABusyCheckThatNeverWaitsOnOtherFiles) {
    serial_test::PortHolder other(QStringLiteral("/dev/null"));  // descriptors of its own: pipes, /dev/null
    ASSERT_TRUE(other.Holding());
    const int before = HungMountStatCount();
    QElapsedTimer clock;
    clock.start();
    cComm comm;
    std::vector<std::int32_t> ports;
    EXPECT_EQ(comm.GetComPortList(ports), 1);
    EXPECT_EQ(ports[0], kPort);
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    sio_close(kPort);
    {
        serial_test::PortHolder holder(pty.SlavePath(), false);
        ASSERT_TRUE(holder.Holding());
        EXPECT_EQ(sio_open(kPort), SIO_OPENFAIL);
        EXPECT_EQ(sio_lastOpenError(kPort), SioOpenError::Busy);
    }
    EXPECT_EQ(HungMountStatCount(), before) << "the busy check stat'ed other processes' files";
    EXPECT_LT(clock.elapsed(), 5000);
}

// Other processes hold some 57,000 files: the busy check reads each of them once, and after that an
// open costs about what it costs without them as long as those processes do not run (reading every
// one of those descriptors takes 100 ms or more of this process's CPU per open). A port that such a
// process holds is found busy wherever it lies among its files: low, or past its 1024th.
TEST_F(SioTest, ABusyCheckCostsTheSameBesideProcessesWithManyFiles) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const int perProcess = static_cast<int>(std::min<rlim_t>(19000, limit.rlim_max - 64));
    if (perProcess < 4000) GTEST_SKIP() << "the open-file limit is too low to hold many files";
    const auto cpuPerOpen = [] {
        constexpr int kOpens = 3;
        const double start = serial_test::ProcessCpuMs();
        for (int i = 0; i < kOpens; ++i) {
            EXPECT_EQ(sio_open(kPort), SIO_OK);
            sio_close(kPort);
        }
        return (serial_test::ProcessCpuMs() - start) / kOpens;
    };
    const double alone = cpuPerOpen();
    std::vector<std::unique_ptr<serial_test::PortHolder>> others;
    for (int held = 0; held < 57000; held += perProcess) {
        others.push_back(std::make_unique<serial_test::PortHolder>(QStringLiteral("/dev/null"), false, -1,
                                                                   false, perProcess));
        ASSERT_TRUE(others.back()->Holding());
    }
    ASSERT_EQ(sio_open(kPort), SIO_OK) << "the first look, which reads them all";
    sio_close(kPort);
    const double beside = cpuPerOpen();
    EXPECT_LT(beside, alone + 50.0) << "ms of CPU per open, alone " << alone;

    for (const bool deviceLast : {false, true}) {
        SCOPED_TRACE(deviceLast ? "the port past the holder's files" : "the port before the holder's files");
        serial_test::PortHolder holder(pty.SlavePath(), false, -1, false, perProcess, deviceLast);
        ASSERT_TRUE(holder.Holding());
        EXPECT_EQ(sio_open(kPort), SIO_OPENFAIL);
        EXPECT_EQ(sio_lastOpenError(kPort), SioOpenError::Busy);
    }
}

// A process with many files that was looked at while it held no port, and opens the port afterwards,
// past its 1024th descriptor: the next open finds the port busy, in this run and in another run of
// the program (which starts from what this one remembered), and free again once it let go.
TEST_F(SioTest, AProcessWithManyFilesThatOpensThePortLaterIsSeen) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 2100) GTEST_SKIP() << "the open-file limit is too low to hold many files";
    int ask[2], told[2];
    ASSERT_EQ(::pipe(ask), 0);
    ASSERT_EQ(::pipe(told), 0);
    const QByteArray slave = QFile::encodeName(pty.SlavePath());
    const pid_t child = ::fork();
    if (child == 0) {
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != ask[0] && fd != told[1]) ::close(fd);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        const int null = ::open("/dev/null", O_RDONLY);
        bool ok = null >= 0;
        for (int i = 0; i < 2000 && ok; ++i) ok = ::dup(null) >= 0;
        (void)!::write(told[1], ok ? "1" : "0", 1);
        char c;
        int port = -1;
        while (::read(ask[0], &c, 1) == 1) {
            if (c == 'o') port = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (c == 'c' && port >= 0) {
                ::close(port);
                port = -1;
            }
            (void)!::write(told[1], port >= 1024 ? "1" : "0", 1);
        }
        ::_exit(0);
    }
    ::close(ask[0]);
    ::close(told[1]);
    const auto say = [&](char what) {
        char c = '0';
        EXPECT_EQ(::write(ask[1], &what, 1), 1);
        EXPECT_EQ(::read(told[0], &c, 1), 1);
        return c;
    };
    char ready = '0';
    ASSERT_EQ(::read(told[0], &ready, 1), 1);
    ASSERT_EQ(ready, '1');

    ASSERT_EQ(sio_open(kPort), SIO_OK) << "looked at while it holds no port";
    sio_close(kPort);
    EXPECT_EQ(say('o'), '1') << "the child's port descriptor lies past its 1024th";
    EXPECT_EQ(sio_open(kPort), SIO_OPENFAIL);
    EXPECT_EQ(sio_lastOpenError(kPort), SioOpenError::Busy);

    QProcess other;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KTR5160_SIO_HELPER"), QStringLiteral("1"));
    env.insert(QStringLiteral("KTR5160_PORT_DIR"), dir.Path());
    other.setProcessEnvironment(env);
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SioHelper.DISABLED_OpenAsAnotherUser"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(other.waitForFinished(30000));
    const QString said = QString::fromLocal8Bit(other.readAll());
    EXPECT_TRUE(said.contains(QStringLiteral("helper open %1").arg(SIO_OPENFAIL))) << said.toStdString();

    EXPECT_EQ(say('c'), '0');
    EXPECT_EQ(sio_open(kPort), SIO_OK) << "free again once it let go";
    sio_close(kPort);
    ::close(ask[1]);
    ::close(told[0]);
    ::waitpid(child, nullptr, 0);
}

// A program that only glances at a device (udev's probe, a modem manager) holds it for a moment: a port
// it had open when the check began is not busy once it has let go, alone or in a listing.
TEST_F(SioTest, AnOpenerThatLetsGoAtOnceLeavesThePortFree) {
    for (const bool listing : {false, true}) {
        SCOPED_TRACE(listing ? "in a listing" : "alone");
        int opened[2];
        ASSERT_EQ(::pipe(opened), 0);
        const QByteArray slave = QFile::encodeName(pty.SlavePath());
        const pid_t glance = ::fork();
        if (glance == 0) {
            // None of the test's descriptors: with the pty's master it would be the pty's maker.
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != opened[1]) ::close(fd);
            const int fd = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            (void)!::write(opened[1], "1", 1);
            ::usleep(30000);
            if (fd >= 0) ::close(fd);
            ::_exit(0);
        }
        ::close(opened[1]);
        char c = 0;
        ASSERT_EQ(::read(opened[0], &c, 1), 1);
        ::close(opened[0]);
        if (listing) {
            cComm comm;
            std::vector<std::int32_t> ports;
            EXPECT_EQ(comm.GetComPortList(ports), 1);
            EXPECT_EQ(ports[0], kPort);
        } else {
            EXPECT_EQ(sio_open(kPort), SIO_OK);
            sio_close(kPort);
        }
        ::waitpid(glance, nullptr, 0);
    }
}

// Listing ports that other programs hold: however many they are, the listing waits once for their
// holders to prove they keep them (not eight times: 8 x 80 ms), and not at all after a look taken
// ahead, and lists exactly the free ones. Each held port alone is still refused as busy, lock or no lock.
TEST_F(SioTest, HeldPortsAreLeftOutOfAListingThatWaitsForThemOnceOrNotAtAll) {
    constexpr int kHeld = 8;
    std::vector<std::unique_ptr<PtyPair>> ptys;
    std::vector<std::unique_ptr<serial_test::PortHolder>> holders;
    for (int i = 0; i < kHeld; ++i) {
        ptys.push_back(std::make_unique<PtyPair>());
        ASSERT_TRUE(ptys.back()->LinkAs(dir.Link(10 + i)));
        holders.push_back(std::make_unique<serial_test::PortHolder>(ptys.back()->SlavePath(), i % 2 == 0));
        ASSERT_TRUE(holders.back()->Holding());
    }
    QElapsedTimer clock;
    clock.start();
    cComm comm;
    std::vector<std::int32_t> ports;
    HolderLookCounts before = HolderLooksSoFar();
    EXPECT_EQ(comm.GetComPortList(ports), 1);
    EXPECT_EQ(ports[0], kPort);
    EXPECT_LE(HolderLooksSoFar().waits - before.waits, 1) << "the listing waits for the holders once at most";
    EXPECT_LT(clock.elapsed(), 600) << "ms for the listing";
    for (int i = 0; i < kHeld; ++i) {
        EXPECT_EQ(sio_open(10 + i), SIO_OPENFAIL) << "COM" << 10 + i;
        EXPECT_EQ(sio_lastOpenError(10 + i), SioOpenError::Busy) << "COM" << 10 + i;
    }

    // With a look taken ahead (as the window takes one at its start), the listing does not wait for the
    // holders at all; a holder that let go since that look no longer counts.
    LookForHoldersAhead();
    QThread::msleep(150);
    holders.back().reset();
    clock.restart();
    before = HolderLooksSoFar();
    EXPECT_EQ(comm.GetComPortList(ports), 2);
    EXPECT_EQ(ports[0], kPort);
    EXPECT_EQ(ports[1], 10 + kHeld - 1);
    EXPECT_EQ(HolderLooksSoFar().waits, before.waits) << "the look ahead proved the holders: no wait";
    EXPECT_EQ(HolderLooksSoFar().provingLooks, before.provingLooks) << "and no second look";
    EXPECT_LT(clock.elapsed(), 600) << "ms for the listing";
}

// The lock file QSerialPort keeps for the pty while it has it open.
QString PtyLockFile(const PtyPair& pty) {
    QString name = QFileInfo(pty.SlavePath()).canonicalFilePath().mid(5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("/var/lock/LCK..") + name;
}

// The pid of a process that has ended.
pid_t GonePid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

void WriteFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// A lock file left by a program that is gone (killed, crashed, a power cut) never hides the port.
// Lock files come in QLockFile's form (pid, name, host) and in the UUCP form of minicom and its kin
// (the pid in ten columns).
TEST_F(SioTest, AStaleLockFileNeverHidesThePort) {
    if (!QFileInfo(QStringLiteral("/var/lock")).isWritable()) GTEST_SKIP() << "no writable lock directory";
    const QString lock = PtyLockFile(pty);
    const QByteArray gone = QByteArray::number(GonePid());
    const struct {
        const char* what;
        QByteArray text;
    } cases[] = {
        {"QLockFile's", gone + "\nminicom\n" + QSysInfo::machineHostName().toUtf8() + "\n"},
        {"UUCP", gone.rightJustified(10, ' ') + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(lock, c.text);
        EXPECT_EQ(sio_open(kPort), SIO_OK);
        sio_close(kPort);
        EXPECT_FALSE(QFileInfo::exists(lock)) << "the stale lock is still there";
        QFile::remove(lock);
    }
}

// Runs as another process (as an unprivileged user, or as another run of the program): opens COM3
// and says how it went.
TEST(SioHelper, DISABLED_OpenAsAnotherUser) {
    if (!qEnvironmentVariableIsSet("KTR5160_SIO_HELPER")) GTEST_SKIP() << "runs only as a child";
    std::printf("helper open %d\n", sio_open(kPort));
    sio_close(kPort);
}

// After a run with sudo that was killed, root's stale lock sits in the sticky lock folder, where the
// normal user may not remove it: the port still opens for them.
TEST_F(SioTest, RootsStaleLockDoesNotHideThePortFromANormalUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave a lock that a normal user cannot remove";
    if (!QFileInfo(QStringLiteral("/var/lock")).isWritable()) GTEST_SKIP() << "no writable lock directory";
    const QString lock = PtyLockFile(pty);
    WriteFile(lock, QByteArray::number(GonePid()).rightJustified(10, ' ') + "\n");
    ASSERT_EQ(::chmod(QFile::encodeName(dir.Path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(pty.SlavePath()).constData(), 0666), 0);
    QProcess child;
    child.setChildProcessModifier([] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    });
    // The user's own temporary folder: the one this test runs under may be root's and closed to it
    // (TMPDIR a root-owned 0755 folder), and the port's private alias is made there.
    const QString home = dir.Path() + QStringLiteral("/nobody");
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0700), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KTR5160_SIO_HELPER"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("TMPDIR"), home);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SioHelper.DISABLED_OpenAsAnotherUser"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(30000));
    const QString said = QString::fromLocal8Bit(child.readAll());
    EXPECT_TRUE(said.contains(QStringLiteral("helper open 0"))) << said.toStdString();
    EXPECT_TRUE(QFileInfo::exists(lock)) << "the normal user removed root's file";
    QFile::remove(lock);
}

TEST_F(SioTest, OpenPortIsHeldAgainstOtherProcesses) {
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    serial_test::PortHolder other(pty.SlavePath());
    EXPECT_FALSE(other.Holding());
}

TEST_F(SioTest, PermissionDeniedIsTold) {
    if (::geteuid() == 0) GTEST_SKIP() << "root opens any device";
    ASSERT_EQ(::chmod(QFile::encodeName(pty.SlavePath()).constData(), 0), 0);
    EXPECT_EQ(sio_open(kPort), SIO_OPENFAIL);
    EXPECT_EQ(sio_lastOpenError(kPort), SioOpenError::Permission);
}

TEST_F(SioTest, LineSettingsAsTheDeviceSeesThem) {
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    struct Case {
        int baudCode;
        int mode;
        speed_t speed;
        tcflag_t size;
        bool twoStop;
    } cases[] = {
        {12, 3, B9600, CS8, false},           {12, 3 | 4, B9600, CS8, true},
        {16, 3 | 4 | 24, B115200, CS8, true},  // parity: a pty has none, counted as done
        {7, 3 | 8, B1200, CS8, false},        {0, 3 | 4 | 40, B50, CS8, true},
        {19, 3 | 56, B921600, CS8, false},    {5, 3, B300, CS8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "baud code " << c.baudCode << " mode " << c.mode);
        ASSERT_EQ(sio_ioctl(kPort, c.baudCode, c.mode), SIO_OK);
        const termios t = pty.Attributes();
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop);
    }
    EXPECT_GT(sio_getbaud(kPort), 0);
}

TEST_F(SioTest, BadLineParametersAreRefused) {
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    ASSERT_EQ(sio_ioctl(kPort, 12, 3), SIO_OK);
    const int bad[][2] = {{20, 3}, {-1, 3}, {12, 16}, {12, 32}, {12, 48}, {12, 64}, {12, -1}};
    for (const auto& b : bad) EXPECT_EQ(sio_ioctl(kPort, b[0], b[1]), SIO_BADPARM) << b[0] << "/" << b[1];
    const termios t = pty.Attributes();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600)) << "line left as it was";
    EXPECT_EQ(sio_flowctrl(kPort, 15), SIO_BADPARM);
}

TEST_F(SioTest, DataBitsThePtyCannotHoldLeaveTheLineUsable) {
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    ASSERT_EQ(sio_ioctl(kPort, 12, 3), SIO_OK);
    // Some kernels hold only 8 data bits on a pty; either the line takes 7 bits or it is refused
    // and left as it was.
    const int result = sio_ioctl(kPort, 13, 2);
    const termios t = pty.Attributes();
    if (result == SIO_OK) {
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    } else {
        EXPECT_EQ(result, SIO_BADPARM);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    }
    ASSERT_EQ(sio_ioctl(kPort, 14, 3 | 4), SIO_OK) << "later settings still take";
    const termios after = pty.Attributes();
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B38400));
    EXPECT_NE(after.c_cflag & CSTOPB, 0u);
}

TEST_F(SioTest, PtyAcceptsControlLinesAndFlowModes) {
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    EXPECT_EQ(sio_DTR(kPort, 1), SIO_OK);
    EXPECT_EQ(sio_DTR(kPort, 0), SIO_OK);
    EXPECT_EQ(sio_RTS(kPort, 1), SIO_OK);
    EXPECT_EQ(sio_flowctrl(kPort, 0), SIO_OK);
    EXPECT_EQ(sio_flowctrl(kPort, 12), SIO_OK);
    EXPECT_EQ(sio_flowctrl(kPort, 0), SIO_OK);
}

TEST_F(SioTest, CallsOnAPortThatIsNotOpen) {
    std::uint8_t buf[8] = {};
    std::uint32_t ms = 77;
    EXPECT_LT(sio_read(kPort, buf, sizeof buf), 0);
    EXPECT_LT(sio_write(kPort, buf, sizeof buf), 0);
    EXPECT_LT(sio_getbaud(kPort), 0);
    EXPECT_LT(sio_ioctl(kPort, 12, 3), 0);
    EXPECT_LT(sio_DTR(kPort, 1), 0);
    EXPECT_LT(sio_GetWriteTimeouts(kPort, ms), 0);
    EXPECT_EQ(ms, 77u);
    EXPECT_FALSE(sio_deviceGone(kPort));
    EXPECT_EQ(sio_close(kPort), SIO_BADPORT);
}

TEST_F(SioTest, ReadReturnsAtOnceWithWhatHasArrived) {
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    ASSERT_EQ(sio_ioctl(kPort, 12, 3), SIO_OK);
    std::uint8_t buf[16];
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(sio_read(kPort, buf, sizeof buf), 0);
    EXPECT_LT(t.elapsed(), 50) << "an empty read does not wait";

    const Bytes reply = Hex("01 03 02 00 19 79 8E");
    ASSERT_TRUE(pty.Write(reply));
    EXPECT_EQ(ReadFromPort(reply.size()), reply);

    // More than the caller's buffer: the rest waits for the next read.
    Bytes many(40);
    for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(pty.Write(many));
    Bytes got;
    serial_test::RunUntil([&] {
        const int n = sio_read(kPort, buf, 16);
        EXPECT_LE(n, 16);
        if (n > 0) got.insert(got.end(), buf, buf + n);
        return got.size() >= many.size();
    });
    EXPECT_EQ(got, many);
    EXPECT_EQ(sio_read(kPort, nullptr, 4), SIO_BADPARM);
}

TEST_F(SioTest, WriteGoesOutInOrder) {
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    ASSERT_EQ(sio_ioctl(kPort, 12, 3), SIO_OK);
    const Bytes frame = Hex("01 03 00 28 00 01 04 02");
    EXPECT_EQ(sio_write(kPort, frame.data(), static_cast<int>(frame.size())), static_cast<int>(frame.size()));
    EXPECT_EQ(pty.Read(frame.size()), frame);
    EXPECT_EQ(sio_write(kPort, frame.data(), 0), 0);
    EXPECT_EQ(sio_write(kPort, nullptr, 3), SIO_BADPARM);
    EXPECT_EQ(sio_write(kPort, frame.data(), -1), SIO_BADPARM);
}

TEST_F(SioTest, WriteReturnsByItsTimeOutWhenTheLineIsBlocked) {
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    ASSERT_EQ(sio_ioctl(kPort, 12, 3), SIO_OK);
    ASSERT_EQ(sio_SetWriteTimeouts(kPort, 200), SIO_OK);
    std::uint32_t ms = 0;
    ASSERT_EQ(sio_GetWriteTimeouts(kPort, ms), SIO_OK);
    EXPECT_EQ(ms, 200u);
    // Nobody reads the master: the pty buffer fills and the rest cannot go out.
    const Bytes lots(1 << 20, 0x55);
    QElapsedTimer t;
    t.start();
    const int n = sio_write(kPort, lots.data(), static_cast<int>(lots.size()));
    const qint64 took = t.elapsed();
    EXPECT_GE(n, 0);
    EXPECT_LT(n, static_cast<int>(lots.size()));
    EXPECT_GE(took, 150);
    EXPECT_LT(took, 2000) << "returned by its time-out";

    ASSERT_EQ(sio_SetWriteTimeouts(kPort, 0), SIO_OK);
    t.restart();
    sio_write(kPort, lots.data(), static_cast<int>(lots.size()));
    EXPECT_LT(t.elapsed(), 1000) << "a zero time-out does not block";
}

TEST_F(SioTest, DeviceGoneWhileReading) {
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    ASSERT_EQ(sio_ioctl(kPort, 12, 3), SIO_OK);
    pty.CloseMaster();
    std::uint8_t buf[16];
    EXPECT_LT(sio_read(kPort, buf, sizeof buf), 0);
    EXPECT_TRUE(sio_deviceGone(kPort));
    EXPECT_LT(sio_read(kPort, buf, sizeof buf), 0);
    EXPECT_LT(sio_write(kPort, buf, sizeof buf), 0);
    EXPECT_EQ(sio_close(kPort), SIO_OK);
    EXPECT_FALSE(sio_deviceGone(kPort));
}

TEST_F(SioTest, DeviceGoneInTheEventLoopDoesNotSpin) {
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    ASSERT_EQ(sio_ioctl(kPort, 12, 3), SIO_OK);
    pty.CloseMaster();
    serial_test::RunEventLoop(100);
    EXPECT_TRUE(sio_deviceGone(kPort)) << "seen by QSerialPort's own notifier, no read needed";
    const double before = serial_test::ProcessCpuMs();
    serial_test::RunEventLoop(1000);
    EXPECT_LT(serial_test::ProcessCpuMs() - before, 300.0) << "a hung-up line must not keep the CPU busy";
    std::uint8_t buf[16];
    EXPECT_LT(sio_read(kPort, buf, sizeof buf), 0);
}

// QSerialPort's read notice can come after its bytes were read by a timer in the same turn of the event
// loop; the read it then makes finds nothing, which it reports as an error. The line is still there.
TEST_F(SioTest, AReadNoticeThatFindsTheBytesAlreadyReadLeavesTheLineOpen) {
    ASSERT_EQ(sio_open(kPort), SIO_OK);
    QSerialPort* serial = sio_serialPort(kPort);
    ASSERT_NE(serial, nullptr);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(pty.Write(Hex("01")));
        pollfd ready{static_cast<int>(serial->handle()), POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 2000), 1);
        int got = 0;
        QTimer::singleShot(0, [&] {
            std::uint8_t buf[16];
            got += std::max(0, sio_read(kPort, buf, sizeof buf));
        });
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        ASSERT_FALSE(sio_deviceGone(kPort));
    }
    ASSERT_TRUE(pty.Write(Hex("02 03")));
    EXPECT_EQ(ReadFromPort(2), Hex("02 03")) << "the line still reads";
    // An error QSerialPort reports on a line that has not hung up is no loss either, whatever it is.
    for (const auto error : {QSerialPort::ReadError, QSerialPort::ResourceError, QSerialPort::WriteError}) {
        emit serial->errorOccurred(error);
        serial_test::RunEventLoop(20);
        EXPECT_FALSE(sio_deviceGone(kPort)) << error;
    }
    pty.CloseMaster();
    serial_test::RunEventLoop(100);
    EXPECT_TRUE(sio_deviceGone(kPort)) << "a hung-up line is gone";
}

}  // namespace

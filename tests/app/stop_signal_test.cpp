// A hard stop frees the port: SIGTERM, SIGINT or SIGHUP sent to a running window with COM1 open
// ends it through its normal unload. The port is closed, its exclusive flag cleared and its lock
// file gone, so the next instance opens it at once and reads.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sim_process.h"
#include "stop_signals.h"
#include "window_harness.h"

namespace {

// Runs in a child process (see HardStop): the tool's signal handling, a window with COM1 open, and
// the event loop until a signal ends it.
TEST(HardStopHelper, DISABLED_WindowUntilSignalled) {
    if (!qEnvironmentVariableIsSet("KTR5160_STOP_HELPER"))
        GTEST_SKIP() << "runs only as the child of HardStop";
    SettingsFolder settings;
    MessageCapture boxes;
    EndOnStopSignals();
    auto* window = new frmMain;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    std::printf("helper open %d\n", OpenPort(*window, QStringLiteral("COM1")) ? 1 : 0);
    std::fflush(stdout);
    QPointer<frmMain> alive(window);
    QCoreApplication::exec();
    std::printf("helper stopped, window %s\n", alive && alive->isVisible() ? "still shown" : "closed");
    std::fflush(stdout);
}

// The lock file QSerialPort keeps for a device while it has it open.
QString LockFile(const QString& device) {
    QString name = device.mid(device.startsWith(QStringLiteral("/dev/")) ? 5 : 0);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("/var/lock/LCK..") + name;
}

// True while the pty's exclusive flag is set (root passes it, so ask the driver).
bool Exclusive(const QString& device) {
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno == EBUSY;
    int excl = 0;
    ::ioctl(fd, TIOCGEXCL, &excl);
    ::close(fd);
    return excl != 0;
}

class HardStop : public ::testing::TestWithParam<int> {
  protected:
    void TearDown() override {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(5000);
        }
        sim.Stop();
    }
    PortDir ports;
    SimProcess sim;
    QProcess child;
};

TEST_P(HardStop, EndsThroughTheUnloadAndTheNextInstanceOpensThePortAtOnce) {
    ASSERT_TRUE(sim.Start(ports.Link(1), {QStringLiteral("--noise"), QStringLiteral("0")}))
        << sim.Output().toStdString();
    const QString device = QFileInfo(ports.Link(1)).canonicalFilePath();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KTR5160_STOP_HELPER"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=HardStopHelper.DISABLED_WindowUntilSignalled"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForStarted(10000));
    QString said;
    ASSERT_TRUE(WaitFor(
        [&] {
            said += QString::fromLocal8Bit(child.readAll());
            return said.contains(QStringLiteral("helper open"));
        },
        30000))
        << said.toStdString();
    ASSERT_TRUE(said.contains(QStringLiteral("helper open 1"))) << said.toStdString();
    const bool locks = QFileInfo::exists(LockFile(device));  // not where no lock directory is writable
    EXPECT_TRUE(Exclusive(device));

    QElapsedTimer ending;
    ending.start();
    ASSERT_EQ(::kill(static_cast<pid_t>(child.processId()), GetParam()), 0);
    ASSERT_TRUE(child.waitForFinished(10000)) << "the window did not end on the signal";
    const qint64 endingMs = ending.elapsed();
    said += QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "ended by the signal itself, not by the unload";
    EXPECT_TRUE(said.contains(QStringLiteral("helper stopped, window closed"))) << said.toStdString();
    if (locks) {
        EXPECT_FALSE(QFileInfo::exists(LockFile(device))) << "the lock file was left behind";
    }
    EXPECT_FALSE(Exclusive(device)) << "the exclusive flag was left set";

    SettingsFolder settings;
    MessageCapture boxes;
    frmMain window;
    ASSERT_TRUE(OpenPort(window, QStringLiteral("COM1"))) << MonitorLines(window).join('\n').toStdString();
    Button(window, "Command8")->click();
    EXPECT_TRUE(WaitFor([&] { return Edit(window, "CH1")->text() == QStringLiteral("25"); }, 8000));
    EXPECT_TRUE(boxes.messages.empty());
    std::printf("[ stop     ] %s: the process ended %lld ms after the signal, port free again\n",
                ::strsignal(GetParam()), static_cast<long long>(endingMs));
}

INSTANTIATE_TEST_SUITE_P(Signals, HardStop, ::testing::Values(SIGTERM, SIGINT, SIGHUP), [](const auto& info) {
    return std::string(info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP");
});

// The tool itself installs the same handling: each signal ends ktr5160-tool through its windows'
// close, with exit status 0, not by the signal's default action. A SIGPIPE (a reader that left)
// ends nothing: the SIGTERM after it still finds the tool running.
TEST(HardStopTool, EachSignalEndsTheToolNormally) {
    PortDir ports;
    SimProcess sim;
    ASSERT_TRUE(sim.Start(ports.Link(1))) << sim.Output().toStdString();
    QTemporaryDir config;
    const std::vector<std::vector<int>> sequences = {{SIGTERM}, {SIGINT}, {SIGHUP}, {SIGPIPE, SIGTERM}};
    for (const std::vector<int>& sequence : sequences) {
        SCOPED_TRACE(::strsignal(sequence.front()));
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        env.insert(QStringLiteral("KTR5160_TRACE_STARTUP"), QStringLiteral("1"));
        tool.setProcessEnvironment(env);
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral(KTR5160_TOOL_PATH), {});
        ASSERT_TRUE(tool.waitForStarted(10000));
        QString said;
        ASSERT_TRUE(WaitFor(
            [&] {
                said += QString::fromLocal8Bit(tool.readAll());
                return said.contains(QStringLiteral("startup main-window-shown"));
            },
            30000))
            << said.toStdString();
        for (std::size_t i = 0; i < sequence.size(); ++i) {
            if (i > 0) {
                EXPECT_FALSE(tool.waitForFinished(300)) << "ended by " << ::strsignal(sequence[i - 1]);
            }
            ASSERT_EQ(::kill(static_cast<pid_t>(tool.processId()), sequence[i]), 0);
        }
        ASSERT_TRUE(tool.waitForFinished(10000));
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tool.exitCode(), 0);
    }
}

}  // namespace

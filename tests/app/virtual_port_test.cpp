// A virtual port made by socat, the usual bridge from a pty to a serial server or to another pty:
// socat holds both ends of the pty it makes, and the window still lists it, opens it and reads the
// device behind it. A real second user of the same port (mbpoll, without any lock) is still refused.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "sim_process.h"
#include "window_harness.h"

namespace {

class VirtualPort : public ::testing::Test {
  protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
            GTEST_SKIP() << "socat is not installed";
        // The simulator outside the port directory: COM1 is socat's pty alone.
        const QString simLink = simDir.filePath(QStringLiteral("transmitter"));
        ASSERT_TRUE(sim.Start(simLink, {QStringLiteral("--noise"), QStringLiteral("0")}))
            << sim.Output().toStdString();
        bridge.setProcessChannelMode(QProcess::MergedChannels);
        bridge.start(QStringLiteral("socat"), {QStringLiteral("PTY,link=%1,raw,echo=0").arg(ports.Link(1)),
                                               QStringLiteral("%1,raw,echo=0,b9600").arg(simLink)});
        ASSERT_TRUE(bridge.waitForStarted(10000));
        ASSERT_TRUE(WaitFor([&] { return QFileInfo(ports.Link(1)).exists(); }, 5000))
            << bridge.readAll().toStdString();
    }
    void TearDown() override {
        window.reset();
        for (QProcess* p : {&holder, &bridge}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(10000)) p->kill();
        }
        sim.Stop();
    }

    PortDir ports;
    QTemporaryDir simDir;
    SimProcess sim;
    QProcess bridge;
    QProcess holder;
    SettingsFolder settings;
    MessageCapture boxes;
    std::unique_ptr<frmMain> window;
};

TEST_F(VirtualPort, SocatsPtyIsListedOpenedAndReadAndMbpollOnItMakesItBusy) {
    window = std::make_unique<frmMain>();
    EXPECT_GE(List(*window, "ComboPort")->findText(QStringLiteral("COM1")), 0) << "socat's pty is not listed";
    EXPECT_TRUE(boxes.messages.empty());
    ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM1"))) << MonitorLines(*window).join('\n').toStdString();
    Button(*window, "Command8")->click();
    ASSERT_TRUE(WaitFor([&] { return Edit(*window, "CH1")->text() == QStringLiteral("25"); }, 8000))
        << MonitorLines(*window).join('\n').toStdString();
    Button(*window, "cmdClosePort")->click();

    if (QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty())
        GTEST_SKIP() << "mbpoll is not installed";
    StartMbpollHolder(holder, ports.Link(1));
    ASSERT_TRUE(holder.waitForStarted(10000));
    QString said;
    ASSERT_TRUE(WaitFor(
        [&] {
            said += QString::fromLocal8Bit(holder.readAll());
            return said.contains(QStringLiteral("[41]:"));
        },
        15000))
        << said.toStdString();
    EXPECT_FALSE(OpenPort(*window, QStringLiteral("COM1"))) << "the window opened a port that mbpoll holds";
    EXPECT_TRUE(MonitorLines(*window).last().contains(QStringLiteral("串口被其他程序占用")))
        << MonitorLines(*window).last().toStdString();
}

}  // namespace

// The scanner on the real port object, against ktr5160-sim on a pseudo-terminal.
#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <string>
#include <vector>

#include "autodetect/auto_comm.h"
#include "serial/comm.h"
#include "sim_process.h"

namespace {

const ktr::Bytes kProbe{0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18};

std::string Try(const char* what, int port, int rate) {
    return std::string(what) + " " + std::to_string(port) + " " + std::to_string(rate);
}

// A dead COM1 and the simulator as COM2 at 4800: the answer comes in during its own try's wait,
// is reported once with that try's port and rate, and the scan, told to go on, hears nothing more.
TEST(AutoCommOnPty, AnswerReportedWithItsOwnTryAndTheScanGoesOn) {
    PortDir ports;
    ports.AddDeadLink(1);
    QTemporaryDir logDir;
    const QString logPath = logDir.filePath(QStringLiteral("sim.log"));
    SimProcess sim;
    ASSERT_TRUE(
        sim.Start(ports.Link(2), {QStringLiteral("--baud"), QStringLiteral("4800"), QStringLiteral("--noise"),
                                  QStringLiteral("0"), QStringLiteral("--log"), logPath}))
        << sim.Output().toStdString();

    QTimer pollTimer, timer;
    cComm port;
    port.InitObject(&pollTimer);
    // As the window's Timer1 handler: connected first, stops the timer.
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] { timer.stop(); });
    cAutoComm scanner;
    std::vector<std::string> log;
    ktr::Bytes answer;
    QObject::connect(&scanner, &cAutoComm::StartDetect,
                     [&](int p, int r) { log.push_back(Try("start", p, r)); });
    QObject::connect(&scanner, &cAutoComm::EndDetect,
                     [&](int p, int r, bool ok) { log.push_back(Try(ok ? "ok" : "timeout", p, r)); });
    QObject::connect(&scanner, &cAutoComm::RecvData, [&](ktr::Bytes& data, bool& isContinue) {
        log.push_back(Try("recv", scanner.ComPort(), scanner.Baudrate()));
        answer = data;
        isContinue = true;
    });
    bool over = false;
    QObject::connect(&scanner, &cAutoComm::AllOK, [&] { over = true; });

    scanner.InitComm(&port, &timer, kProbe);
    scanner.StartAutoDetect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return over; }, 30000));

    std::vector<std::string> expected{"start 1 300", "timeout 1 300"};
    for (int rate : {300, 600, 1200, 2400}) {
        expected.push_back(Try("start", 2, rate));
        expected.push_back(Try("timeout", 2, rate));
    }
    expected.insert(expected.end(), {"start 2 4800", "recv 2 4800", "ok 2 4800"});
    for (int rate : {9600, 19200, 38400, 56000, 57600, 115200}) {
        expected.push_back(Try("start", 2, rate));
        expected.push_back(Try("timeout", 2, rate));
    }
    for (int p = 3; p <= 16; ++p) {
        expected.push_back(Try("start", p, 300));
        expected.push_back(Try("timeout", p, 300));
    }
    EXPECT_EQ(log, expected);

    QFile simLog(logPath);
    ASSERT_TRUE(simLog.open(QIODevice::ReadOnly));
    QStringList written;
    for (const QString& line : QString::fromUtf8(simLog.readAll()).split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("TX "))) written << line.mid(3);
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(ktr::GetHEXString(answer), written[0].toStdString());
    EXPECT_FALSE(port.PortOpen());
}

}  // namespace

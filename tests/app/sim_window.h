// A fixture: one ktr5160-sim per test suite as COM1 (address 1, 9600 bit/s, 8N1, no noise, every
// frame logged), and a fresh main window per test with COM1 opened through "打开".
#pragma once

#include <QFile>
#include <QTemporaryDir>

#include "sim_process.h"
#include "window_harness.h"

class SimWindow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ports = new PortDir;
        logDir = new QTemporaryDir;
        sim = new SimProcess;
        ASSERT_TRUE(sim->Start(ports->Link(1), {QStringLiteral("--noise"), QStringLiteral("0"),
                                                QStringLiteral("--log"), LogPath()}))
            << sim->Output().toStdString();
    }
    static void TearDownTestSuite() {
        delete sim;
        sim = nullptr;
        delete logDir;
        delete ports;
    }
    void SetUp() override {
        ASSERT_TRUE(sim->Running());
        ASSERT_TRUE(sim->Control(QStringLiteral("fault none")));
        window = std::make_unique<frmMain>();
        window->show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(OpenPort(*window, QStringLiteral("COM1")));
    }
    void TearDown() override { window.reset(); }

    static QString LogPath() { return logDir->filePath(QStringLiteral("sim.log")); }
    // The simulator's log: "RX <frame>" per request it saw, "TX <bytes>" per burst it wrote.
    static QStringList SimLog() {
        QFile f(LogPath());
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Presses the button and waits until a reply has been decoded and logged as "接收: ".
    bool PressAndAwaitReply(const char* button, int timeoutMs = 8000) {
        const auto before = ReceivedFrames(*window).size();
        Button(*window, button)->click();
        return WaitFor([&] { return ReceivedFrames(*window).size() > before; }, timeoutMs);
    }
    QString Text(const char* field) { return Edit(*window, field)->text(); }

    inline static PortDir* ports = nullptr;
    inline static QTemporaryDir* logDir = nullptr;
    inline static SimProcess* sim = nullptr;

    SettingsFolder settings;
    MessageCapture boxes;
    std::unique_ptr<frmMain> window;
};

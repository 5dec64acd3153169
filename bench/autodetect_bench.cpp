// Duration of a full auto-detect run in the main window, with ktr5160-sim on the last port tried
// (COM16 at 115200, no other port present), beside the sum of the run's designed waits:
//   300 ms before the first try, 10 ms between tries, each answer wait of COM16 at 300..57600,
//   the idle gap's report of the answer (the third 50 ms poll after the one that read it, plus half
//   a poll for the reply's phase) and the 300 ms before the answer is taken.
// The run should lie within 5 % of that sum.
//   autodetect_bench [--count N] [--precise-timers]
#include <QApplication>
#include <QComboBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "autodetect/auto_comm.h"
#include "bench_support.h"
#include "frm_main.h"
#include "serial/comm.h"
#include "sim_process.h"

using bench::Clock;
using bench::Ms;

namespace {

constexpr int kSimPort = cAutoComm::kLastPort;
constexpr int kSimRate = 115200;
constexpr double kTolerance = 0.05;

struct DesignedWaits {
    double start = 0, betweenTries = 0, answerWaits = 0, answerReport = 0, settle = 0;
    double Sum() const { return start + betweenTries + answerWaits + answerReport + settle; }
};

DesignedWaits Designed() {
    cAutoComm scanner;
    scanner.InitComm(nullptr, nullptr, ktr::CloseFrame({0x00, 0x03, 0x00, 0x00, 0x00, 0x05}));
    DesignedWaits d;
    d.start = cAutoComm::kStartIntervalMs;
    // COM1..COM15 do not open: one 10 ms pause after each.
    d.betweenTries = (kSimPort - 1) * cAutoComm::kNextTryIntervalMs;
    for (int rate : scanner.BaudList()) {
        if (rate == kSimRate) break;
        d.betweenTries += cAutoComm::kNextTryIntervalMs;
        if (rate != 56000) d.answerWaits += scanner.AnswerWaitMs(rate);  // 56000 is refused at once
    }
    d.answerReport = 3.5 * cComm::kPollIntervalMs;
    d.settle = cAutoComm::kStartIntervalMs;
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    int count = 3;
    bool precise = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--count" && i + 1 < argc)
            count = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--precise-timers")
            precise = true;
        else {
            std::fprintf(stderr, "usage: autodetect_bench [--count N] [--precise-timers]\n");
            return 2;
        }
    }

    PortDir ports;
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    SimProcess sim;
    if (!sim.Start(ports.Link(kSimPort), {QStringLiteral("--baud"), QString::number(kSimRate),
                                          QStringLiteral("--noise"), QStringLiteral("0")})) {
        std::fprintf(stderr, "simulator did not start: %s\n", sim.Output().constData());
        return 2;
    }

    frmMain window;
    window.show();
    QCoreApplication::processEvents();
    if (precise) {
        window.Timer1->setTimerType(Qt::PreciseTimer);
        window.timerPCComm->setTimerType(Qt::PreciseTimer);
    }

    const DesignedWaits designed = Designed();
    std::vector<double> runs;
    bool allFound = true;
    for (int i = 0; i < count; ++i) {
        bool over = false;
        Clock::time_point end;
        window.Command1_Click();
        const Clock::time_point start = Clock::now();
        QObject::connect(window.oAC, &cAutoComm::AllOK, window.oAC, [&] {
            end = Clock::now();
            over = true;
        });
        if (!bench::SpinUntil([&] { return over; }, 60000)) {
            std::fprintf(stderr, "run %d did not end\n", i + 1);
            return 2;
        }
        runs.push_back(Ms(end - start));
        const bool found =
            window.findChild<QComboBox*>(QStringLiteral("ComboPort"))->currentText() ==
                QStringLiteral("COM%1").arg(kSimPort) &&
            window.findChild<QComboBox*>(QStringLiteral("Combt"))->currentText().toInt() == kSimRate;
        allFound = allFound && found;
        std::printf("run %d: %8.1f ms%s\n", i + 1, runs.back(), found ? "" : "  (simulator NOT found)");
        bench::Spin(50);  // the released scanner goes
    }

    const bench::Stats s = bench::Summarise(runs);
    const double sum = designed.Sum();
    const double deviation = (s.median - sum) / sum;
    std::printf("auto-detect run, simulator on COM%d at %d, %s timers\n", kSimPort, kSimRate,
                precise ? "precise" : "coarse (as shipped)");
    std::printf(
        "  designed waits: start %.0f + between tries %.0f + answer waits %.0f + answer report %.0f"
        " + settle %.0f = %.0f ms\n",
        designed.start, designed.betweenTries, designed.answerWaits, designed.answerReport, designed.settle,
        sum);
    std::printf("  measured run:   %s\n", bench::Format(s).c_str());
    std::printf("  median vs designed: %+.2f %% (goal within %.0f %%) -> %s\n", deviation * 100.0,
                kTolerance * 100.0, std::abs(deviation) <= kTolerance && allFound ? "OK" : "OUTSIDE");
    return std::abs(deviation) <= kTolerance && allFound ? 0 : 1;
}

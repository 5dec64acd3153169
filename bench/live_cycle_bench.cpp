// The live panel's cycle of temperatures and resistances against ktr5160-sim at 9600 bit/s: how long
// one cycle's two exchanges take, from the first request going out to the second reply decoded,
// against the line-time floor (both requests and both replies back to back, and the inter-frame gap
// between the exchanges) plus the device's answer time; and the CPU a run costs while the device
// stays silent (each read then waits its whole time-out with the port read as bytes arrive).
//   live_cycle_bench [--cycles N] [--seconds S]     (defaults 30 cycles, 20 s silent)
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <iostream>
#include <vector>

#include "bench_support.h"
#include "frm_main.h"
#include "live/live_panel.h"
#include "modbus/line_timing.h"
#include "serial/comm.h"
#include "sim_process.h"

namespace {

constexpr int kBaud = 9600;
constexpr int kRequestBytes = 8;
constexpr int kReplyBytes = 5 + 2 * 8;  // eight registers, temperatures and resistances alike

bool OpenWindow(frmMain& w) {
    w.show();
    qobject_cast<QComboBox*>(w.Control("ComboPort"))->setCurrentText(QStringLiteral("COM1"));
    qobject_cast<QComboBox*>(w.Control("Combt"))->setCurrentText(QString::number(kBaud));
    qobject_cast<QLineEdit*>(w.Control("Slaveaddr"))->setText(QStringLiteral("1"));
    qobject_cast<QPushButton*>(w.Control("cmdOpenPort"))->click();
    return w.oComm && w.oComm->PortOpen() && w.findChild<LivePanel*>();
}

int Cycles(int count) {
    PortDir dir;
    SimProcess sim;
    if (!sim.Start(dir.Link(1), {"--address", "1", "--baud", QString::number(kBaud), "--noise", "0"})) {
        std::cerr << "live_cycle_bench: simulator did not start\n";
        return 1;
    }
    frmMain w;
    if (!OpenWindow(w)) {
        std::cerr << "live_cycle_bench: the window did not open COM1\n";
        return 1;
    }
    auto* panel = w.findChild<LivePanel*>();
    panel->SetPeriodSeconds(1);
    panel->SetReadResistances(true);

    // A cycle: the temperatures' request written to the resistances' reply decoded.
    std::vector<double> cycles, exchanges;
    bench::Clock::time_point first{}, sent{};
    int step = 0;
    QObject::connect(w.Requests(), &RequestQueue::FrameSent, [&](const Request&) {
        sent = bench::Clock::now();
        if (step == 0) first = sent;
    });
    QObject::connect(w.Requests(), &RequestQueue::ExchangeEnded, [&](const Request&, const ExchangeEnd& end) {
        const auto now = bench::Clock::now();
        if (end.outcome != ktr::Outcome::Good)
            std::cerr << "live_cycle_bench: " << ktr::OutcomeName(end.outcome) << "\n";
        exchanges.push_back(bench::Ms(now - sent));
        if (++step == 2) {
            cycles.push_back(bench::Ms(now - first));
            step = 0;
        }
    });
    panel->Start();
    if (!bench::SpinUntil([&] { return static_cast<int>(cycles.size()) >= count + 1; }, (count + 5) * 1500)) {
        std::cerr << "live_cycle_bench: only " << cycles.size() << " cycles\n";
        return 1;
    }
    panel->Stop();
    cycles.erase(cycles.begin());  // the first cycle opens the line

    // The pseudo-terminal passes a request at once and the simulator sends each reply once the
    // reply's own line time has passed: that floor, and the one of a real line, which adds the requests.
    const ktr::LineTiming line{kBaud, 8, ktr::LineParity::None, 1};
    const double gapMs = static_cast<double>(line.InterFrameGapUs()) / 1000.0;
    const double answerMs = 0;  // the simulator answers once the request is in
    const double ptyFloorMs =
        static_cast<double>(line.LineTimeUs(2 * kReplyBytes)) / 1000.0 + gapMs + answerMs;
    const double lineFloorMs =
        static_cast<double>(line.LineTimeUs(2 * (kRequestBytes + kReplyBytes))) / 1000.0 + gapMs + answerMs;
    const bench::Stats s = bench::Summarise(cycles);
    std::printf("\n== A live cycle of temperatures and resistances at %d bit/s (%zu cycles)\n", kBaud,
                cycles.size());
    std::printf("cycle    %s ms\n", bench::Format(s).c_str());
    std::printf(
        "cycle    floor on the pty: 2 replies x %d bytes + gap %.2f ms + device answer %.0f ms = %.2f ms\n",
        kReplyBytes, gapMs, answerMs, ptyFloorMs);
    std::printf("cycle    median / floor = %.3f   (goal within 1.2: %s)\n", s.median / ptyFloorMs,
                s.median <= 1.2 * ptyFloorMs ? "met" : "missed");
    std::printf("cycle    on a real line the requests' %d bytes add: floor %.2f ms\n", 2 * kRequestBytes,
                lineFloorMs);
    std::printf("exchange request written -> reply decoded: %s ms\n",
                bench::Format(bench::Summarise(exchanges)).c_str());
    return 0;
}

// A run against a silent device: every read waits its whole time-out, the port read as bytes come.
int Silent(int seconds) {
    PortDir dir;
    SimProcess sim;
    if (!sim.Start(dir.Link(1), {"--address", "1", "--baud", QString::number(kBaud), "--noise", "0"})) {
        std::cerr << "live_cycle_bench: simulator did not start\n";
        return 1;
    }
    frmMain w;
    if (!OpenWindow(w)) return 1;
    auto* panel = w.findChild<LivePanel*>();
    panel->SetPeriodSeconds(1);
    panel->SetReadResistances(true);
    bench::Spin(2000);
    const double idleCpu0 = bench::CpuSeconds();
    auto t0 = bench::Clock::now();
    bench::Spin(seconds * 1000 / 2);
    const double idleWall = std::chrono::duration<double>(bench::Clock::now() - t0).count();
    const double idleCpu = 100.0 * (bench::CpuSeconds() - idleCpu0) / idleWall;

    sim.Control(QStringLiteral("fault silent"));
    panel->Start();
    bench::Spin(1000);
    const double cpu0 = bench::CpuSeconds();
    t0 = bench::Clock::now();
    bench::Spin(seconds * 1000);
    const double wall = std::chrono::duration<double>(bench::Clock::now() - t0).count();
    const double cpu = 100.0 * (bench::CpuSeconds() - cpu0) / wall;
    const int noReply = panel->Count().noReply;
    panel->Stop();
    std::printf("\n== A run against a silent device at %d bit/s (%d s)\n", kBaud, seconds);
    std::printf(
        "silent   CPU %.3f %% of one core while reads wait (%d without reply); port open and idle %.3f %%\n",
        cpu, noReply, idleCpu);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir tmp;
    qputenv("XDG_CONFIG_HOME", (tmp.path() + "/config").toLocal8Bit());
    QApplication app(argc, argv);
    int count = 30;
    int seconds = 20;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--cycles") count = args[i + 1].toInt();
        if (args[i] == "--seconds") seconds = args[i + 1].toInt();
    }
    if (const int status = Cycles(count); status != 0) return status;
    return Silent(seconds);
}

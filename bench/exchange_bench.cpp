// Exchange latency against ktr5160-sim, one simulator per baud rate, three clients in turn on it:
//   1. mbpoll reading register 41 (0x0028, CH1) under strace: write of the request to the last read
//      of the reply, its transaction time;
//   2. the serial layer alone (cComm on a 50 ms timer): SendData to OnComm, the raw exchange, and
//      SendData to the poll that gathered the reply's last byte;
//   3. the window: a press of "读取CH1" to the frame on the line (the simulator's RX log line) and to
//      CH1 filled, beside the floor of the design (line time, idle gap on 50 ms polls, 300 ms settle).
// Presses and requests start at a random phase of the 50 ms poll, as a user's would.
// The window's two timers (and the serial layer's here) are precise, as the tool ships them;
// --coarse-timers gives them Qt's default coarse timers instead, whose 5 % slack shows in the figures.
//   exchange_bench [--count N] [--bauds 9600,115200] [--skip-window] [--coarse-timers]
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "bench_support.h"
#include "frm_main.h"
#include "modbus/frame_codec.h"
#include "serial/comm.h"
#include "serial/line_tables.h"
#include "serial/sio.h"
#include "sim_process.h"

using bench::Clock;
using bench::Ms;

namespace {

const ktr::Bytes kReadCh1 = {0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02};
constexpr int kReplyBytes = 7;
constexpr double kSettleMs = frmMain::kSettleMs;
// OnComm comes at the third poll after the poll that gathered the last byte (more than 100 ms of
// quiet on a 50 ms grid): 150 ms after that poll, which follows the byte by 0 to 50 ms.
constexpr double kIdleGapMinMs = 3 * cComm::kPollIntervalMs;
constexpr double kIdleGapMedianMs = kIdleGapMinMs + cComm::kPollIntervalMs / 2.0;

std::mt19937 g_rng(5160);
Qt::TimerType g_timerType = Qt::PreciseTimer;
int RandomPhaseMs() {
    return std::uniform_int_distribution<int>(0, cComm::kPollIntervalMs - 1)(g_rng);
}

struct Figures {
    bench::Stats mbpoll, raw, gathered, sioLayer, pressField, pressLine, floorSample, aboveFloor;
    double replyLineMs = 0, requestLineMs = 0;
};

bench::Stats RunMbpoll(const QString& link, int baud, int count, bench::LogWatcher& log, const QString& tmp) {
    const QString straceLog = tmp + QStringLiteral("/mbpoll-%1.strace").arg(baud);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const std::size_t before = log.Count("TX");
    p.start(QStringLiteral("strace"), {"-f",
                                       "-ttt",
                                       "-T",
                                       "-e",
                                       "trace=openat,write,read",
                                       "-o",
                                       straceLog,
                                       "mbpoll",
                                       "-m",
                                       "rtu",
                                       "-a",
                                       "1",
                                       "-b",
                                       QString::number(baud),
                                       "-P",
                                       "none",
                                       "-d",
                                       "8",
                                       "-s",
                                       "1",
                                       "-t",
                                       "4",
                                       "-r",
                                       "41",
                                       "-c",
                                       "1",
                                       "-l",
                                       "11",
                                       "-q",
                                       link});
    if (!p.waitForStarted(5000)) {
        std::cerr << "exchange_bench: cannot start strace/mbpoll\n";
        return {};
    }
    bench::SpinUntil([&] { return log.Count("TX") >= before + static_cast<std::size_t>(count) + 1; }, 120000);
    bench::StopTracedProgram(p);
    std::vector<double> t = bench::MbpollTransactions(straceLog, link, kReplyBytes);
    if (t.size() > static_cast<std::size_t>(count)) t.resize(static_cast<std::size_t>(count));
    return bench::Summarise(t);
}

void RunSerialLayer(int baud, int count, Figures& fig) {
    cComm comm;
    QTimer timer;
    timer.setTimerType(g_timerType);  // precise by default, as the window's timerPCComm
    comm.InitObject(&timer);
    if (comm.OpenComm(1, baud, 0, 0) != 0) {
        std::cerr << "exchange_bench: serial layer cannot open COM1\n";
        return;
    }
    // Connected after InitObject, so it runs after cComm's Poll on the same tick.
    int lastLen = 0;
    Clock::time_point gathered{};
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (comm.DataLen() > lastLen) gathered = Clock::now();
        lastLen = comm.DataLen();
    });
    bool done = false;
    Clock::time_point onComm{};
    QObject::connect(&comm, &cComm::OnComm, [&] {
        onComm = Clock::now();
        done = true;
    });
    std::vector<double> raw, toGathered;
    for (int i = 0; i < count; ++i) {
        bench::Spin(RandomPhaseMs());
        comm.GetData();
        lastLen = 0;
        done = false;
        const Clock::time_point sent = Clock::now();
        comm.SendData(kReadCh1);
        if (!bench::SpinUntil([&] { return done; }, 3000)) continue;
        const ktr::Bytes reply = comm.GetData();
        if (reply.size() != kReplyBytes) continue;
        raw.push_back(Ms(onComm - sent));
        toGathered.push_back(Ms(gathered - sent));
    }
    comm.CloseComm();
    fig.raw = bench::Summarise(raw);
    fig.gathered = bench::Summarise(toGathered);
}

// The sio_ layer alone, driven the way mbpoll drives libmodbus: write the request, then read what has
// arrived until the reply is whole. This is the cost of our layer over QSerialPort, without cComm's
// poll period and idle gap.
void RunSioLayer(int baud, int count, Figures& fig) {
    if (ktr::sio_open(1) != ktr::SIO_OK ||
        ktr::sio_ioctl(1, ktr::BaudToCode(baud), /*8N1*/ 3) != ktr::SIO_OK) {
        std::cerr << "exchange_bench: sio_ layer cannot open COM1\n";
        ktr::sio_close(1);
        return;
    }
    ktr::sio_SetWriteTimeouts(1, 1000);
    std::vector<double> t;
    std::uint8_t buf[64];
    for (int i = 0; i < count; ++i) {
        while (ktr::sio_read(1, buf, sizeof buf) > 0) {
        }
        const Clock::time_point sent = Clock::now();
        ktr::sio_write(1, kReadCh1.data(), static_cast<int>(kReadCh1.size()));
        int got = 0;
        const Clock::time_point deadline = sent + std::chrono::milliseconds(1000);
        while (got < kReplyBytes && Clock::now() < deadline) {
            const int n = ktr::sio_read(1, buf + got, static_cast<int>(sizeof buf) - got);
            if (n > 0)
                got += n;
            else
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        if (got == kReplyBytes) t.push_back(Ms(Clock::now() - sent));
    }
    ktr::sio_close(1);
    fig.sioLayer = bench::Summarise(t);
}

void RunWindow(int baud, int count, bench::LogWatcher& log, Figures& fig) {
    frmMain w;
    w.show();
    w.Timer1->setTimerType(g_timerType);
    w.timerPCComm->setTimerType(g_timerType);
    auto* ports = qobject_cast<QComboBox*>(w.Control("ComboPort"));
    auto* rates = qobject_cast<QComboBox*>(w.Control("Combt"));
    auto* address = qobject_cast<QLineEdit*>(w.Control("Slaveaddr"));
    auto* ch1 = qobject_cast<QLineEdit*>(w.Control("CH1"));
    auto* read = qobject_cast<QPushButton*>(w.Control("Command8"));
    auto* open = qobject_cast<QPushButton*>(w.Control("cmdOpenPort"));
    if (!ports || !rates || !address || !ch1 || !read || !open) {
        std::cerr << "exchange_bench: controls missing on the window\n";
        return;
    }
    ports->setCurrentText(QStringLiteral("COM1"));
    rates->setCurrentText(QString::number(baud));
    address->setText(QStringLiteral("1"));
    open->click();
    if (!w.oComm || !w.oComm->PortOpen()) {
        std::cerr << "exchange_bench: the window did not open COM1 at " << baud << "\n";
        return;
    }
    bool waiting = false;
    Clock::time_point filled{};
    QObject::connect(ch1, &QLineEdit::textChanged, [&](const QString& text) {
        if (waiting && !text.trimmed().isEmpty()) {
            filled = Clock::now();
            waiting = false;
        }
    });
    // The poll ticks, to place each reply on the window's own 50 ms grid.
    std::vector<Clock::time_point> ticks;
    QObject::connect(w.timerPCComm, &QTimer::timeout, [&] { ticks.push_back(Clock::now()); });
    std::vector<double> toField, toLine, floors, above;
    for (int i = 0; i < count; ++i) {
        bench::Spin(RandomPhaseMs());
        waiting = true;
        const Clock::time_point press = Clock::now();
        read->click();
        if (!bench::SpinUntil([&] { return !waiting; }, 3000)) {
            waiting = false;
            continue;
        }
        toField.push_back(Ms(filled - press));
        bench::LogWatcher::Line rx;
        if (log.FirstAfter(press, "RX", rx)) toLine.push_back(Ms(rx.at - press));
        // The design's floor for this press: the reply on the line (the simulator's TX stamp), the
        // first poll after it gathers it, OnComm three polls (150 ms) later, then the 300 ms settle.
        bench::LogWatcher::Line tx;
        if (!log.FirstAfter(press, "TX", tx)) continue;
        auto gather = std::lower_bound(ticks.begin(), ticks.end(), tx.at);
        if (gather == ticks.end()) continue;
        const double floor = Ms(*gather - press) + kIdleGapMinMs + kSettleMs;
        floors.push_back(floor);
        above.push_back(Ms(filled - press) - floor);
    }
    fig.floorSample = bench::Summarise(floors);
    fig.aboveFloor = bench::Summarise(above);
    fig.pressField = bench::Summarise(toField);
    fig.pressLine = bench::Summarise(toLine);
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir tmp;
    qputenv("XDG_CONFIG_HOME", (tmp.path() + "/config").toLocal8Bit());
    QApplication app(argc, argv);
    int count = 200;
    std::vector<int> bauds = {9600, 115200};
    bool window = true;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--count" && i + 1 < args.size())
            count = args[++i].toInt();
        else if (args[i] == "--bauds" && i + 1 < args.size()) {
            bauds.clear();
            for (const QString& b : args[++i].split(',')) bauds.push_back(b.toInt());
        } else if (args[i] == "--skip-window")
            window = false;
        else if (args[i] == "--coarse-timers")
            g_timerType = Qt::CoarseTimer;
    }

    std::map<int, Figures> figures;
    for (int baud : bauds) {
        PortDir dir;
        SimProcess sim;
        const QString logPath = tmp.path() + QStringLiteral("/sim-%1.log").arg(baud);
        if (!sim.Start(dir.Link(1), {"--address", "1", "--baud", QString::number(baud), "--log", logPath})) {
            std::cerr << "exchange_bench: simulator did not start\n";
            return 1;
        }
        bench::LogWatcher log(logPath.toStdString());
        Figures& fig = figures[baud];
        fig.requestLineMs = bench::LineMs(static_cast<int>(kReadCh1.size()), baud);
        fig.replyLineMs = bench::LineMs(kReplyBytes, baud);
        std::cerr << "exchange_bench: " << baud << " bit/s: mbpoll\n";
        fig.mbpoll = RunMbpoll(dir.Link(1), baud, count, log, tmp.path());
        std::cerr << "exchange_bench: " << baud << " bit/s: serial layer\n";
        RunSerialLayer(baud, count, fig);
        std::cerr << "exchange_bench: " << baud << " bit/s: sio_ layer\n";
        RunSioLayer(baud, count, fig);
        if (window) {
            std::cerr << "exchange_bench: " << baud << " bit/s: window\n";
            RunWindow(baud, count, log, fig);
        }
    }

    std::printf(
        "\n== Exchange latency and the peer (ktr5160-sim on a pseudo-terminal, CH1 = register 0x0028; %s "
        "timers)\n",
        g_timerType == Qt::PreciseTimer ? "precise (as shipped)" : "coarse");
    for (const auto& [baud, fig] : figures) {
        // The pty hands the request over at once; the simulator paces its reply at the line rate.
        const double floorHere = fig.replyLineMs + kIdleGapMedianMs + kSettleMs;
        const double floorLine = fig.requestLineMs + floorHere;
        std::printf("-- %d bit/s (request %.2f ms, reply %.2f ms on the line)\n", baud, fig.requestLineMs,
                    fig.replyLineMs);
        if (window) {
            std::printf("window   press -> CH1 filled        %s\n", bench::Format(fig.pressField).c_str());
            std::printf("window   press -> frame on the line %s\n", bench::Format(fig.pressLine).c_str());
            std::printf(
                "floor    press -> CH1 filled        median %8.2f ms  (reply %.2f + idle gap on 50 ms polls "
                "%.0f..%.0f, median %.0f + settle %.0f; on a real line + request %.2f = %.2f)\n",
                floorHere, fig.replyLineMs, kIdleGapMinMs, kIdleGapMinMs + cComm::kPollIntervalMs,
                kIdleGapMedianMs, kSettleMs, fig.requestLineMs, floorLine);
            std::printf("floor    per press (its own polls)  %s\n", bench::Format(fig.floorSample).c_str());
            std::printf("window   above its floor, per press %s\n", bench::Format(fig.aboveFloor).c_str());
            std::printf("window   median - floor median      %8.2f ms  (goal: within 5 ms)\n",
                        fig.pressField.median - fig.floorSample.median);
        }
        std::printf("mbpoll   transaction                %s\n", bench::Format(fig.mbpoll).c_str());
        std::printf("cComm    raw exchange (-> OnComm)   %s\n", bench::Format(fig.raw).c_str());
        std::printf("cComm    -> last byte gathered      %s\n", bench::Format(fig.gathered).c_str());
        const double ratio = fig.mbpoll.median > 0 ? fig.raw.median / fig.mbpoll.median : 0;
        const double ratioGathered = fig.mbpoll.median > 0 ? fig.gathered.median / fig.mbpoll.median : 0;
        std::printf("ratio    raw exchange / mbpoll      %8.2f      (goal: at most 1.2)\n", ratio);
        std::printf("ratio    last byte gathered / mbpoll %7.2f\n", ratioGathered);
        std::printf("sio_     write -> whole reply read  %s\n", bench::Format(fig.sioLayer).c_str());
        const double ratioSio = fig.mbpoll.median > 0 ? fig.sioLayer.median / fig.mbpoll.median : 0;
        std::printf(
            "ratio    sio_ layer / mbpoll        %8.2f      (our layer's own cost; goal: at most 1.2)\n",
            ratioSio);
    }
    return 0;
}

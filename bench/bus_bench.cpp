// Several stations on one line, on a simulator with 32 units on one pseudo-terminal:
//   1. a full station scan (1-247) by ktr5160-cli, start to exit, at the default answer allowance at
//      each rate of --scan-bauds (and at --answer-ms 20 at the highest), against its floor: for each
//      silent address the probe's time-out (its request's and reply's line times and the allowance),
//      for each answering one the request's and reply's line times and the simulator's turnaround;
//   2. bus cycles of the 32 stations' temperatures and resistances (eight registers each, a 21-byte
//      reply), as the bus poll (ktr::bus::BusPoll) asks for them, each read completed by length on the
//      command line's exchange, against the sum of the stations' line
//      times (request and reply at 10 bits a byte) and answer times (the simulator's turnaround: its
//      TX stamp after its RX stamp, less the reply's own line time), and against the same without the
//      requests' line times, which a pty does not spend;
//   3. the same with one unit off the line: what a cycle that polls the silent station adds, against
//      its time-out (the bus schedule polls it once in five cycles).
//   bus_bench [--bauds 9600,115200] [--scan-bauds 9600,19200,38400,115200] [--cycles N] [--timeout MS]
//             [--cli PATH] [--no-scan]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <algorithm>
#include <iostream>

#include "bench_support.h"
#include "bus/bus_poll.h"
#include "bus/station_scan.h"
#include "modbus/frame_codec.h"
#include "modbus/line_timing.h"
#include "serial/line_tables.h"
#include "serial/rtu_exchange.h"
#include "serial/sio.h"
#include "sim_process.h"

using bench::Clock;
using bench::Ms;

namespace {

constexpr int kStations = 32;
constexpr int kRequestBytes = 8;
constexpr int kReplyBytes = 21;
constexpr int kReadsPerStation = 2;  // temperatures, then resistances

struct ScanRun {
    double wallMs = 0;
    int found = 0;
    int exitCode = -1;
};

ScanRun Scan(const QString& cli, int baud, int answerMs) {
    QStringList args{"-p", "COM1", "-b", QString::number(baud), "--json", "scan", "--stations", "1-247"};
    if (answerMs > 0) args << "--answer-ms" << QString::number(answerMs);
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(cli, args);
    ScanRun r;
    if (!p.waitForFinished(120000)) return r;
    r.wallMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    r.exitCode = p.exitCode();
    r.found = static_cast<int>(
        QJsonDocument::fromJson(p.readAllStandardOutput()).object().value("stations").toArray().size());
    return r;
}

// The simulator's turnaround of each exchange stamped since `from`, beyond its reply's line time.
std::vector<double> Turnarounds(bench::LogWatcher& log, std::size_t from, int baud,
                                int replyBytes = kReplyBytes) {
    std::vector<double> t;
    const auto lines = log.Lines();
    const double replyLine = bench::LineMs(replyBytes, baud);
    for (std::size_t i = from; i + 1 < lines.size(); ++i) {
        if (lines[i].text.rfind("RX", 0) != 0 || lines[i + 1].text.rfind("TX", 0) != 0) continue;
        t.push_back(std::max(0.0, Ms(lines[i + 1].at - lines[i].at) - replyLine));
    }
    return t;
}

struct Cycles {
    std::vector<double> all;         // every cycle
    std::vector<double> withSilent;  // cycles that polled the silent station
    std::vector<double> without;     // cycles that did not
    int bad = 0;                     // reads of answering stations that were not good
};

// Bus cycles as watch --stations runs them, by the bus poll: no retry, no quiet after no reply.
Cycles RunCycles(ktr::RtuExchange& exchange, int cycles, int silent) {
    std::vector<int> stations;
    for (int a = 1; a <= kStations; ++a) stations.push_back(a);
    ktr::bus::BusPoll poll;
    poll.SetStations(stations);
    Cycles c;
    for (int i = 0; i < cycles; ++i) {
        bool polledSilent = false;
        const Clock::time_point start = Clock::now();
        poll.Begin(false);
        while (const auto read = poll.Next()) {
            poll.Sent();
            const ktr::ExchangeResult r = exchange.Transact(read->frame);
            if (read->address == silent) polledSilent = true;
            if (read->address != silent && r.outcome != ktr::Outcome::Good) ++c.bad;
            poll.Ended({r.outcome, r.outcome == ktr::Outcome::Good ? r.reply : ktr::Bytes()});
        }
        const double ms = Ms(Clock::now() - start);
        c.all.push_back(ms);
        (polledSilent ? c.withSilent : c.without).push_back(ms);
    }
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    int cycles = 50;
    int timeoutMs = 200;
    bool scan = true;
    std::vector<int> bauds = {9600, 115200};
    std::vector<int> scanBauds = {9600, 19200, 38400, 115200};
    QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/cli/ktr5160-cli");
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--no-scan")
            scan = false;
        else if (i + 1 >= args.size())
            break;
        else if (args[i] == "--cycles")
            cycles = args[++i].toInt();
        else if (args[i] == "--timeout")
            timeoutMs = args[++i].toInt();
        else if (args[i] == "--cli")
            cli = args[++i];
        else if (args[i] == "--bauds") {
            bauds.clear();
            for (const QString& b : args[++i].split(',')) bauds.push_back(b.toInt());
        } else if (args[i] == "--scan-bauds") {
            scanBauds.clear();
            for (const QString& b : args[++i].split(',')) scanBauds.push_back(b.toInt());
        }
    }

    for (const int baud : scan ? scanBauds : std::vector<int>{}) {
        PortDir dir;
        SimProcess sim;
        const QString logPath = tmp.path() + QStringLiteral("/scan-%1.log").arg(baud);
        if (!sim.Start(dir.Link(1), {"--stations", "1-32", "--noise", "0", "--baud", QString::number(baud),
                                     "--log", logPath})) {
            std::cerr << "bus_bench: simulator did not start\n";
            return 1;
        }
        bench::LogWatcher log(logPath.toStdString());
        std::cout << "== full scan at " << baud << " bit/s, " << kStations << " of 247 addresses answer\n";
        const std::vector<int> allowances = baud == *std::max_element(scanBauds.begin(), scanBauds.end())
                                                ? std::vector<int>{0, 20}
                                                : std::vector<int>{0};
        for (const int answerMs : allowances) {
            const std::size_t from = log.Lines().size();
            const ScanRun r = Scan(cli, baud, answerMs);
            bench::Spin(300);  // the log watcher's last stamps
            const bench::Stats turn =
                bench::Summarise(Turnarounds(log, from, baud, static_cast<int>(ktr::bus::kIdReplyBytes)));
            ktr::LineTiming line;
            line.baud = baud;
            const int allowance = answerMs ? answerMs : ktr::bus::kDefaultAnswerAllowanceMs;
            const double silentMs =
                (ktr::bus::kLastStation - kStations) * ktr::bus::ProbeTimeoutMs(line, allowance);
            const double answeringMs =
                kStations *
                (static_cast<double>(line.LineTimeUs(ktr::bus::IdProbe(1).size() + ktr::bus::kIdReplyBytes)) /
                     1000.0 +
                 turn.median);
            const double floorMs = silentMs + answeringMs;
            std::printf(
                "full scan 1-247, answer allowance %2d ms: %8.0f ms, %d stations found (exit %d); floor %.0f "
                "ms "
                "(215 silent x %d ms + 32 answering %.0f ms); scan / floor %.3f (goal: at most 1.05)\n",
                allowance, r.wallMs, r.found, r.exitCode, floorMs, ktr::bus::ProbeTimeoutMs(line, allowance),
                answeringMs, r.wallMs / floorMs);
        }
        sim.Stop();
    }

    for (const int baud : bauds) {
        PortDir dir;
        SimProcess sim;
        const QString logPath = tmp.path() + QStringLiteral("/sim-%1.log").arg(baud);
        if (!sim.Start(dir.Link(1), {"--stations", "1-32", "--noise", "0", "--baud", QString::number(baud),
                                     "--log", logPath})) {
            std::cerr << "bus_bench: simulator did not start\n";
            return 1;
        }
        bench::LogWatcher log(logPath.toStdString());
        std::cout << "== " << baud << " bit/s, " << kStations << " stations\n";
        ktr::InitLineTables();
        if (ktr::sio_open(1) != ktr::SIO_OK ||
            ktr::sio_ioctl(1, ktr::BaudToCode(baud), /*8N1*/ 3) != ktr::SIO_OK) {
            std::cerr << "bus_bench: cannot open COM1\n";
            return 1;
        }
        ktr::ExchangeOptions o;
        o.timeoutMs = timeoutMs;
        o.retries = 0;
        o.line.baud = baud;
        o.quietAfterNoReplyMs = 0;
        ktr::RtuExchange exchange(ktr::sio_serialPort(1), o);

        const std::size_t from = log.Lines().size();
        const Cycles clean = RunCycles(exchange, cycles, 0);
        bench::Spin(300);  // the log watcher's last stamps
        const bench::Stats turn = bench::Summarise(Turnarounds(log, from, baud));
        constexpr int reads = kStations * kReadsPerStation;
        const double lineSum =
            reads * (bench::LineMs(kRequestBytes, baud) + bench::LineMs(kReplyBytes, baud));
        const double floorMs = lineSum + reads * turn.median;
        const bench::Stats cycle = bench::Summarise(clean.all);
        std::printf("bus cycle (32 stations' temperatures and resistances, %d reads): %s\n", reads,
                    bench::Format(cycle).c_str());
        std::printf(
            "  line times %.2f ms + answer times %.2f ms (%d x median turnaround %.3f ms) = %.2f ms; "
            "cycle / that: median %.3f, p95 %.3f; %d reads not good\n",
            lineSum, reads * turn.median, reads, turn.median, floorMs, cycle.median / floorMs,
            cycle.p95 / floorMs, clean.bad);
        // A pty hands the request over at once: only the reply's line time is spent on it.
        const double ptyFloorMs = reads * (bench::LineMs(kReplyBytes, baud) + turn.median);
        std::printf(
            "  without the requests' line times, which a pty does not spend: %.2f ms; cycle / that: median "
            "%.3f, p95 %.3f\n",
            ptyFloorMs, cycle.median / ptyFloorMs, cycle.p95 / ptyFloorMs);

        if (!sim.Control(QStringLiteral("unit 5 off"))) std::cerr << "bus_bench: control failed\n";
        const Cycles silent = RunCycles(exchange, cycles, 5);
        const bench::Stats with = bench::Summarise(silent.withSilent);
        const bench::Stats without = bench::Summarise(silent.without);
        std::printf("station 5 silent (time-out %d ms, polled in %zu of %d cycles): with it %s\n", timeoutMs,
                    with.n, cycles, bench::Format(with).c_str());
        std::printf(
            "  without it %s; a cycle that polls it adds median %.2f ms, max %.2f ms (time-out %d ms)\n",
            bench::Format(without).c_str(), with.median - without.median, with.max - without.median,
            timeoutMs);
        ktr::sio_close(1);
        sim.Stop();
    }
    return 0;
}

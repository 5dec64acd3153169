// The command line's exchange beside mbpoll, on one simulator per rate in one run, reading the eight
// channel temperatures (registers 0x0028..0x002F, a 21-byte reply):
//   1. mbpoll under strace: write of the request to the end of the read that completed the reply;
//   2. our exchange (RtuExchange on the sio_ layer's port, as ktr5160-cli opens it): Transact();
//   3. the line-time floor: request and reply bytes at 10 bits a byte at the rate, plus the
//      simulator's turnaround (its TX stamp after its RX stamp, less the reply's own line time);
//   4. whole processes: `mbpoll -1` and `ktr5160-cli read temps`, start to exit, run in turn (A B A B),
//      with the ratio pair by pair, against the whole transaction's line floor (the request, the
//      reply and the 3.5-character gap before and after each); each process's CPU (user and system,
//      from the kernel's accounting of the children);
//   5. the same `ktr5160-cli read temps` while other processes hold 100,000 descriptors (each within
//      the open-file limit), against the same without them: the busy check's cost must not follow them
//      once it has read them (the first read beside them reads every descriptor, and is shown apart).
// Then a full scan with nothing answering (16 ports that open, 11 rates, 4 framings), beside the sum
// of its time-outs.
//   cli_bench [--count N] [--bauds 9600,115200] [--processes N] [--scan-ports N] [--descriptors N]
//             [--cli PATH] [--no-scan]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <csignal>
#include <iostream>
#include <map>
#include <regex>

#include "bench_support.h"
#include "modbus/frame_codec.h"
#include "modbus/line_timing.h"
#include "serial/line_tables.h"
#include "serial/rtu_exchange.h"
#include "serial/sio.h"
#include "sim_process.h"
#include "transmitter/device_lists.h"
#include "transmitter/read_commands.h"

using bench::Clock;
using bench::Ms;

namespace {

const ktr::Bytes kReadTemps = ktr::CloseFrame({0x01, 0x03, 0x00, 0x28, 0x00, 0x08});
constexpr int kReplyBytes = 21;
constexpr int kProbeReplyBytes = 15;
constexpr int kScanAllowanceMs = 100;  // ktr5160-cli's scan: 100 ms beyond the probe's line time

QStringList MbpollArgs(int baud, const QString& link, bool once) {
    QStringList a = {
        "-m", "rtu", "-a", "1", "-b", QString::number(baud), "-P", "none", "-d", "8", "-s", "1", "-t", "4",
        "-r", "41",  "-c", "8", "-q"};
    if (once)
        a << "-1";
    else
        a << "-l"
          << "11";
    a << link;
    return a;
}

bench::Stats RunMbpoll(const QString& link, int baud, int count, bench::LogWatcher& log, const QString& tmp) {
    const QString straceLog = tmp + QStringLiteral("/mbpoll-%1.strace").arg(baud);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const std::size_t before = log.Count("TX");
    p.start(QStringLiteral("strace"),
            QStringList{"-f", "-ttt", "-T", "-e", "trace=openat,write,read", "-o", straceLog, "mbpoll"} +
                MbpollArgs(baud, link, false));
    if (!p.waitForStarted(5000)) {
        std::cerr << "cli_bench: cannot start strace/mbpoll\n";
        return {};
    }
    bench::SpinUntil([&] { return log.Count("TX") >= before + static_cast<std::size_t>(count) + 1; }, 120000);
    bench::StopTracedProgram(p);
    std::vector<double> t = bench::MbpollTransactions(straceLog, link, kReplyBytes);
    if (t.size() > static_cast<std::size_t>(count)) t.resize(static_cast<std::size_t>(count));
    return bench::Summarise(t);
}

// Our exchange exactly as ktr5160-cli drives it on COM1.
bench::Stats RunExchange(int baud, int count) {
    ktr::InitLineTables();
    if (ktr::sio_open(1) != ktr::SIO_OK ||
        ktr::sio_ioctl(1, ktr::BaudToCode(baud), /*8N1*/ 3) != ktr::SIO_OK) {
        std::cerr << "cli_bench: cannot open COM1\n";
        ktr::sio_close(1);
        return {};
    }
    ktr::ExchangeOptions o;
    o.timeoutMs = 1000;
    o.retries = 0;
    o.line.baud = baud;
    ktr::RtuExchange exchange(ktr::sio_serialPort(1), o);
    std::vector<double> t;
    for (int i = 0; i < count; ++i) {
        const Clock::time_point start = Clock::now();
        const ktr::ExchangeResult r = exchange.Transact(kReadTemps);
        const Clock::time_point end = Clock::now();
        if (r.outcome == ktr::Outcome::Good && r.reply.size() == kReplyBytes) t.push_back(Ms(end - start));
        // mbpoll's poll rate leaves the line idle between transactions too.
        bench::Spin(11);
    }
    ktr::sio_close(1);
    return bench::Summarise(t);
}

// The simulator's own time from a request's arrival to its reply on the line, beyond the reply's
// line time: the part of the floor that no master can remove.
bench::Stats Turnaround(bench::LogWatcher& log, int baud) {
    std::vector<double> t;
    const auto lines = log.Lines();
    const double replyLine = bench::LineMs(kReplyBytes, baud);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].text.rfind("RX", 0) != 0 || lines[i + 1].text.rfind("TX", 0) != 0) continue;
        t.push_back(std::max(0.0, Ms(lines[i + 1].at - lines[i].at) - replyLine));
    }
    return bench::Summarise(t);
}

// CPU of the children reaped so far (user and system), in ms.
double ChildrenCpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

struct ProcessTimes {
    std::vector<double> wall, cpu;
};

// One run: wall time start to exit, and its CPU.
bool TimeOneProcess(const QString& program, const QStringList& args, ProcessTimes& into) {
    QProcess p;
    const double cpuBefore = ChildrenCpuMs();
    QElapsedTimer clock;
    clock.start();
    p.start(program, args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0) {
        std::cerr << "cli_bench: " << program.toStdString()
                  << " failed: " << p.readAllStandardError().toStdString();
        return false;
    }
    into.wall.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    into.cpu.push_back(ChildrenCpuMs() - cpuBefore);
    return true;
}

ProcessTimes TimeProcesses(const QString& program, const QStringList& args, int runs) {
    ProcessTimes t;
    for (int i = 0; i < runs; ++i) TimeOneProcess(program, args, t);
    return t;
}

struct Pairs {
    ProcessTimes a, b;
    std::vector<double> ratio;  // a / b, pair by pair
};

// A and B in turn, so that a drift of the machine's speed falls on both alike.
Pairs TimePairs(const QString& a, const QStringList& aArgs, const QString& b, const QStringList& bArgs,
                int runs) {
    Pairs pairs;
    for (int i = 0; i < runs; ++i) {
        if (!TimeOneProcess(a, aArgs, pairs.a)) continue;
        if (!TimeOneProcess(b, bArgs, pairs.b)) {
            pairs.a.wall.pop_back();
            pairs.a.cpu.pop_back();
            continue;
        }
        pairs.ratio.push_back(pairs.a.wall.back() / pairs.b.wall.back());
    }
    return pairs;
}

// Processes that hold `count` descriptors of /dev/null in all, each within the open-file limit.
class DescriptorHolders {
  public:
    explicit DescriptorHolders(int count) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        const int share = std::max(1, static_cast<int>(std::min<rlim_t>(limit.rlim_max, 1 << 20)) - 64);
        for (int left = count; left > 0; left -= share) {
            const int n = std::min(share, left);
            int ready[2];
            if (::pipe(ready) != 0) return;
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(ready[0]);
                rlimit raised = limit;
                raised.rlim_cur = raised.rlim_max;
                ::setrlimit(RLIMIT_NOFILE, &raised);
                const int null = ::open("/dev/null", O_RDONLY);
                int held = null >= 0 ? 1 : 0;
                while (held < n && ::dup(null) >= 0) ++held;
                const char ok = held == n ? '1' : '0';
                (void)!::write(ready[1], &ok, 1);
                ::pause();
                ::_exit(0);
            }
            ::close(ready[1]);
            char ok = '0';
            if (pid > 0) {
                m_pids.push_back(pid);
                if (::read(ready[0], &ok, 1) == 1 && ok == '1') m_held += n;
            }
            ::close(ready[0]);
        }
    }
    ~DescriptorHolders() {
        for (const pid_t pid : m_pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    int Held() const { return m_held; }
    std::size_t Processes() const { return m_pids.size(); }

  private:
    std::vector<pid_t> m_pids;
    int m_held = 0;
};

// The sum of the time-outs of a scan of `ports` ports with nothing answering, as ktr5160-cli works them out.
double ScanTimeoutsMs(int ports) {
    int count = 0;
    const int* rates = ktr::DeviceBauds(count);
    const int requestBytes =
        static_cast<int>(ktr::CloseFrame(*ktr::GetByteArrForHexString(ktr::ProbeRequestText(), " ")).size());
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        for (const int bits : {10, 11, 11, 11}) {  // 8N1, 8E1, 8O1, 8N2
            const double lineMs = (requestBytes + kProbeReplyBytes) * bits * 1000.0 / rates[i];
            sum += kScanAllowanceMs + static_cast<int>(lineMs + 0.999);
        }
    }
    return sum * ports;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    int count = 200, processes = 20, scanPorts = 16, descriptors = 100000;
    bool scan = true;
    std::vector<int> bauds = {9600, 115200};
    QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/cli/ktr5160-cli");
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--no-scan")
            scan = false;
        else if (i + 1 >= args.size())
            break;
        else if (args[i] == "--count")
            count = args[++i].toInt();
        else if (args[i] == "--processes")
            processes = args[++i].toInt();
        else if (args[i] == "--scan-ports")
            scanPorts = args[++i].toInt();
        else if (args[i] == "--descriptors")
            descriptors = args[++i].toInt();
        else if (args[i] == "--cli")
            cli = args[++i];
        else if (args[i] == "--bauds") {
            bauds.clear();
            for (const QString& b : args[++i].split(',')) bauds.push_back(b.toInt());
        }
    }

    struct Figures {
        bench::Stats mbpoll, ours, turnaround;
        Pairs processes;             // ktr5160-cli (a), mbpoll (b)
        ProcessTimes alone, beside;  // ktr5160-cli without and with the descriptors held elsewhere
        int held = 0;
        std::size_t holders = 0;
    };
    std::map<int, Figures> figures;
    for (const int baud : bauds) {
        PortDir dir;
        SimProcess sim;
        const QString logPath = tmp.path() + QStringLiteral("/sim-%1.log").arg(baud);
        if (!sim.Start(dir.Link(1), {"--address", "1", "--baud", QString::number(baud), "--log", logPath})) {
            std::cerr << "cli_bench: simulator did not start\n";
            return 1;
        }
        bench::LogWatcher log(logPath.toStdString());
        Figures& f = figures[baud];
        std::cerr << "cli_bench: " << baud << " bit/s: mbpoll\n";
        f.mbpoll = RunMbpoll(dir.Link(1), baud, count, log, tmp.path());
        std::cerr << "cli_bench: " << baud << " bit/s: our exchange\n";
        f.ours = RunExchange(baud, count);
        f.turnaround = Turnaround(log, baud);
        std::cerr << "cli_bench: " << baud << " bit/s: whole processes\n";
        const QStringList ourArgs{"-p", "COM1", "-a", "1", "-b", QString::number(baud), "read", "temps"};
        f.processes =
            TimePairs(cli, ourArgs, QStringLiteral("mbpoll"), MbpollArgs(baud, dir.Link(1), true), processes);
        if (descriptors > 0) {
            std::cerr << "cli_bench: " << baud << " bit/s: beside " << descriptors << " descriptors\n";
            f.alone = TimeProcesses(cli, ourArgs, processes);
            const DescriptorHolders holders(descriptors);
            f.held = holders.Held();
            f.holders = holders.Processes();
            f.beside = TimeProcesses(cli, ourArgs, processes);
        }
    }

    std::cerr << "cli_bench: scan of " << scanPorts << " ports with nothing answering\n";
    double scanMs = -1;
    if (scan) {
        PortDir dir;
        std::vector<std::unique_ptr<SimProcess>> silent;
        for (int n = 1; n <= scanPorts; ++n) {
            silent.push_back(std::make_unique<SimProcess>());
            if (!silent.back()->Start(dir.Link(n), {"--silent"})) {
                std::cerr << "cli_bench: simulator " << n << " did not start\n";
                return 1;
            }
        }
        QProcess p;
        QElapsedTimer clock;
        clock.start();
        p.start(cli, {"scan"});
        if (p.waitForFinished(30 * 60 * 1000) && p.exitCode() == 4)
            scanMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        else
            std::cerr << "cli_bench: scan: " << p.readAllStandardError().toStdString();
    }

    std::printf(
        "\n== ktr5160-cli's exchange beside mbpoll (ktr5160-sim on a pseudo-terminal, eight temperatures, "
        "8-byte request, 21-byte reply)\n");
    for (const auto& [baud, f] : figures) {
        const double line = bench::LineMs(8 + kReplyBytes, baud);
        const double floor = line + f.turnaround.median;
        std::printf("-- %d bit/s\n", baud);
        std::printf("mbpoll   transaction (strace)       %s\n", bench::Format(f.mbpoll).c_str());
        std::printf("ours     RtuExchange::Transact      %s\n", bench::Format(f.ours).c_str());
        std::printf("sim      turnaround beyond line     %s\n", bench::Format(f.turnaround).c_str());
        std::printf("floor    line time %.2f + turnaround %.2f = %.2f ms\n", line, f.turnaround.median,
                    floor);
        std::printf("ratio    ours / mbpoll              %8.3f      (goal: at most 1.05)\n",
                    f.mbpoll.median > 0 ? f.ours.median / f.mbpoll.median : 0);
        std::printf("ratio    ours / floor               %8.3f      (goal: at most 1.2)\n",
                    floor > 0 ? f.ours.median / floor : 0);
        // The whole transaction on a real line: the gap before the request, the request, the gap before
        // the reply, the reply.
        ktr::LineTiming timing;
        timing.baud = baud;
        const double wholeFloor =
            static_cast<double>(timing.LineTimeUs(8 + kReplyBytes) + 2 * timing.InterFrameGapUs()) / 1000.0;
        const bench::Stats ourWall = bench::Summarise(f.processes.a.wall);
        const bench::Stats ratio = bench::Summarise(f.processes.ratio);
        std::printf("process  ktr5160-cli read temps     %s\n", bench::Format(ourWall).c_str());
        std::printf("process  mbpoll -1                  %s\n",
                    bench::Format(bench::Summarise(f.processes.b.wall)).c_str());
        std::printf("process  CPU: ktr5160-cli %.2f ms, mbpoll %.2f ms (medians)\n",
                    bench::Summarise(f.processes.a.cpu).median, bench::Summarise(f.processes.b.cpu).median);
        std::printf(
            "ratio    ours / mbpoll, pair by pair median %.3f (min %.3f, max %.3f)      (goal at 9600 "
            "bit/s: at most 0.9)\n",
            ratio.median, ratio.min, ratio.max);
        std::printf("floor    whole transaction: request and reply %.2f ms + two gaps %.2f ms = %.2f ms\n",
                    timing.LineTimeUs(8 + kReplyBytes) / 1000.0, 2 * timing.InterFrameGapUs() / 1000.0,
                    wholeFloor);
        std::printf("ratio    ours / that floor          %8.3f      (goal at 9600 bit/s: at most 1.2)\n",
                    ourWall.median / wholeFloor);
        if (!f.alone.wall.empty()) {
            const bench::Stats alone = bench::Summarise(f.alone.wall),
                               beside = bench::Summarise(f.beside.wall);
            const double cpuAlone = bench::Summarise(f.alone.cpu).median,
                         cpuBeside = bench::Summarise(f.beside.cpu).median;
            std::printf("busy     read temps alone           %s, CPU %.2f ms\n", bench::Format(alone).c_str(),
                        cpuAlone);
            std::printf("busy     beside %d descriptors in %zu processes %s, CPU %.2f ms\n", f.held,
                        f.holders, bench::Format(beside).c_str(), cpuBeside);
            std::printf(
                "busy     the first read beside them (reads every descriptor): %.2f ms, CPU %.2f ms\n",
                f.beside.wall.front(), f.beside.cpu.front());
            std::printf(
                "ratio    beside / alone: wall %.3f, CPU %+.2f ms      (goal: the same, within 1.05)\n",
                beside.median / alone.median, cpuBeside - cpuAlone);
        }
    }
    if (!scan) return 0;
    const double timeouts = ScanTimeoutsMs(scanPorts);
    std::printf("\n== ktr5160-cli scan, nothing answering: %d ports x 11 rates x 4 framings\n", scanPorts);
    std::printf("scan     wall time                  %10.0f ms\n", scanMs);
    std::printf("scan     sum of its time-outs       %10.0f ms\n", timeouts);
    std::printf("ratio    wall / time-outs           %10.3f      (goal: at most 1.1)\n",
                scanMs > 0 ? scanMs / timeouts : 0);
    return 0;
}

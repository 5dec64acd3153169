// The plant service (ktr5160-cli serve) on a simulator of 32 units and a mosquitto of its own:
//   1. its cycle against watch --stations on the same line (station 1's reading times, one cycle apart),
//      and the CPU it adds for MQTT: the two processes' CPU over the same cycles, per station per cycle;
//   2. its memory over many cycles run fast (interval 0 at a high rate), sampled as it goes: level, or
//      how much a reading leaves behind;
//   3. a gateway request's round trip (Modbus TCP on loopback) against the same read's RTU exchange on
//      the line, with the line idle between the service's cycles and with its polls running;
//   4. its memory over --day-cycles N cycles counted (default 86400: a day of one-second cycles), run
//      fast with one station on the line, sampled every twentieth of them;
//   5. its memory while the broker is away for --away-s S seconds (default 60), the queue bounded at
//      --away-queue messages: it grows until the queue is full, then stays level; and what reaches the
//      subscriber once the broker is back, station 1's readings in order with the gap their seq shows.
//   serve_bench [--baud 9600] [--cycles N] [--memory-s S] [--memory-baud 921600] [--requests N]
//               [--day-cycles N] [--away-s S] [--away-queue N] [--no-gateway] [--cli PATH]
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSerialPort>
#include <QTcpSocket>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>

#include "bench_support.h"
#include "modbus/frame_codec.h"
#include "mqtt_peers.h"
#include "serial/line_tables.h"
#include "serial/rtu_exchange.h"
#include "serial/sio.h"
#include "sim_process.h"

using bench::Clock;
using bench::Ms;
using cli_test::Broker;

namespace {

constexpr int kStations = 32;

// "2027-01-04T09:15:02.417+08:00" -> ms since the epoch.
double TimeMs(const QString& iso) {
    return static_cast<double>(QDateTime::fromString(iso, Qt::ISODateWithMs).toMSecsSinceEpoch());
}

std::vector<double> Diffs(const std::vector<double>& at) {
    std::vector<double> d;
    for (std::size_t i = 1; i < at.size(); ++i) d.push_back(at[i] - at[i - 1]);
    return d;
}

struct Run {
    std::vector<double> cycleMs;
    double cpuS = 0;
};

// watch --stations at interval 0 until `cycles` rows of station 1; its CPU then.
Run Watch(const QString& cli, int baud, int cycles) {
    QProcess p;
    p.start(cli,
            {"-p", "COM1", "-b", QString::number(baud), "watch", "--stations", "1-32", "--interval", "0"});
    p.waitForStarted();
    std::vector<double> at;
    QByteArray buffer;
    QElapsedTimer t;
    t.start();
    while (static_cast<int>(at.size()) < cycles + 1 && t.elapsed() < 600000) {
        p.waitForReadyRead(100);
        buffer += p.readAllStandardOutput();
        for (int nl; (nl = buffer.indexOf('\n')) >= 0; buffer.remove(0, nl + 1)) {
            const QList<QByteArray> cells = buffer.left(nl).split(',');
            if (cells.size() > 2 && cells[1] == "1") at.push_back(TimeMs(QString::fromUtf8(cells[0])));
        }
    }
    Run r;
    r.cpuS = bench::CpuSeconds(std::to_string(p.processId()));
    r.cycleMs = Diffs(at);
    p.kill();
    p.waitForFinished();
    return r;
}

// Counts the readings mosquitto_sub prints and keeps station 1's times.
class Readings {
  public:
    // With an id, a session the broker keeps while this subscriber is away.
    bool Start(const Broker& b, const QString& id = {}) {
        QStringList args{"-h", "127.0.0.1", "-p", QString::number(b.Port()), "-t", "bench/+/reading",
                         "-v", "-q",        "1"};
        if (!id.isEmpty())
            args << "-c"
                 << "-i" << id;
        m_proc.start(QStringLiteral("mosquitto_sub"), args);
        return m_proc.waitForStarted(5000);
    }
    ~Readings() {
        m_proc.kill();
        m_proc.waitForFinished(2000);
    }
    void Pump(int ms) {
        m_proc.waitForReadyRead(ms);
        m_buffer += m_proc.readAllStandardOutput();
        for (int nl; (nl = m_buffer.indexOf('\n')) >= 0; m_buffer.remove(0, nl + 1)) {
            ++count;
            if (!m_buffer.startsWith("bench/1/reading ")) continue;
            const QJsonObject reading = QJsonDocument::fromJson(m_buffer.mid(16, nl - 16)).object();
            station1.push_back(TimeMs(reading.value("time").toString()));
            const long long seq = reading.value("seq").toInteger();
            if (lastSeq > 0 && seq <= lastSeq) ++outOfOrder;
            if (lastSeq > 0 && seq > lastSeq + 1) missing += seq - lastSeq - 1;
            lastSeq = seq;
        }
    }
    long long count = 0;
    std::vector<double> station1;
    // Station 1's seq: the last one seen, the readings its gaps leave out, and any that came back.
    long long lastSeq = 0, missing = 0, outOfOrder = 0;

  private:
    QProcess m_proc;
    QByteArray m_buffer;
};

QStringList ServeArgs(const Broker& b, int baud, const QString& interval, const QStringList& more = {},
                      const QString& stations = QStringLiteral("1-32")) {
    return QStringList{"-p",     "COM1",       "-b",     QString::number(baud),
                       "serve",  "--stations", stations, "--interval",
                       interval, "--topic",    "bench",  "--mqtt",
                       b.Url()} +
           more;
}

void Stop(QProcess& p) {
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    if (!p.waitForFinished(10000)) p.kill();
    p.waitForFinished();
}

// One request on a master's connection, its answer whole; the time it took in ms, or -1.
double Ask(QTcpSocket& s, std::uint16_t transaction) {
    const QByteArray request = QByteArray::fromHex("000000000006010300280008");
    QByteArray r = request;
    r[0] = static_cast<char>(transaction >> 8);
    r[1] = static_cast<char>(transaction & 0xFF);
    const Clock::time_point start = Clock::now();
    s.write(r);
    s.flush();
    QByteArray in;
    while (in.size() < 9 + 16) {
        if (!s.waitForReadyRead(5000)) return -1;
        in += s.readAll();
    }
    return Ms(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int baud = 9600, cycles = 30, memoryS = 120, memoryBaud = 921600, requests = 200;
    // A day's cycles counted (one-second cycles: 86,400), and a minute of the broker away; 0 leaves
    // either out.
    long long dayCycles = 86400;
    int awayS = 60, awayQueue = 5000;
    bool gateway = true;
    QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/cli/ktr5160-cli");
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--no-gateway")
            gateway = false;
        else if (i + 1 >= args.size())
            break;
        else if (args[i] == "--day-cycles")
            dayCycles = args[++i].toLongLong();
        else if (args[i] == "--away-s")
            awayS = args[++i].toInt();
        else if (args[i] == "--away-queue")
            awayQueue = args[++i].toInt();
        else if (args[i] == "--baud")
            baud = args[++i].toInt();
        else if (args[i] == "--cycles")
            cycles = args[++i].toInt();
        else if (args[i] == "--memory-s")
            memoryS = args[++i].toInt();
        else if (args[i] == "--memory-baud")
            memoryBaud = args[++i].toInt();
        else if (args[i] == "--requests")
            requests = args[++i].toInt();
        else if (args[i] == "--cli")
            cli = args[++i];
    }
    Broker broker;
    // Whatever the service sends once the broker is back reaches a subscriber that is not back yet.
    broker.AddSetting(QStringLiteral("max_queued_messages 0"));
    if (!broker.Start()) {
        std::cerr << "serve_bench: mosquitto did not start\n";
        return 1;
    }

    if (cycles > 0) {
        PortDir dir;
        SimProcess sim;
        if (!sim.Start(dir.Link(1), {"--stations", "1-32", "--noise", "0", "--baud", QString::number(baud)}))
            return 1;
        std::cout << "== cycle of " << kStations << " stations at " << baud << " bit/s, " << cycles
                  << " cycles\n";
        const Run watch = Watch(cli, baud, cycles);
        Readings readings;
        readings.Start(broker);
        QProcess serve;
        serve.start(cli, ServeArgs(broker, baud, "0"));
        QElapsedTimer t;
        t.start();
        while (static_cast<int>(readings.station1.size()) < cycles + 1 && t.elapsed() < 600000)
            readings.Pump(100);
        const double serveCpu = bench::CpuSeconds(std::to_string(serve.processId()));
        Stop(serve);
        const bench::Stats w = bench::Summarise(watch.cycleMs),
                           s = bench::Summarise(Diffs(readings.station1));
        std::printf("watch --stations: %s\n", bench::Format(w).c_str());
        std::printf("serve:            %s\n", bench::Format(s).c_str());
        std::printf("  serve / watch: median %.3f (goal: at most 1.05)\n", s.median / w.median);
        const double perStation =
            (serveCpu - watch.cpuS) * 1000.0 / (static_cast<double>(cycles + 1) * kStations);
        std::printf(
            "  CPU over the same %d cycles, start-up included: watch %.3f s, serve %.3f s; MQTT adds %.3f ms "
            "per station per cycle (goal: at most 1)\n",
            cycles + 1, watch.cpuS, serveCpu, perStation);
    }

    if (memoryS > 0) {
        PortDir dir;
        SimProcess sim;
        if (!sim.Start(dir.Link(1),
                       {"--stations", "1-32", "--noise", "0", "--baud", QString::number(memoryBaud)}))
            return 1;
        std::cout << "== memory: cycles at interval 0, " << memoryBaud << " bit/s, for " << memoryS << " s\n";
        Readings readings;
        readings.Start(broker);
        QProcess serve;
        serve.start(cli, ServeArgs(broker, memoryBaud, "0"));
        const std::string pid = std::to_string(serve.processId());
        std::vector<std::pair<long long, long>> samples;  // readings, RSS KiB
        QElapsedTimer t;
        t.start();
        qint64 next = 10000;  // after a warm-up
        while (t.elapsed() < memoryS * 1000LL) {
            readings.Pump(100);
            if (t.elapsed() >= next) {
                samples.emplace_back(readings.count, bench::RssKiB(pid));
                next += std::max(memoryS * 1000LL / 10, 1000LL);
            }
        }
        Stop(serve);
        if (samples.size() >= 2) {
            const auto& [r0, k0] = samples.front();
            const auto& [r1, k1] = samples.back();
            for (const auto& [r, k] : samples) std::printf("  %9lld readings: RSS %ld KiB\n", r, k);
            const double perReading =
                r1 > r0 ? static_cast<double>(k1 - k0) * 1024.0 / static_cast<double>(r1 - r0) : 0;
            std::printf(
                "  RSS %ld -> %ld KiB over %lld readings: %.3f bytes per reading; a day of 1 s cycles of 32 "
                "stations (2764800 readings) at that rate: %.1f MiB\n",
                k0, k1, r1 - r0, perReading, perReading * 2764800.0 / 1048576.0);
        }
    }

    if (dayCycles > 0) {
        PortDir dir;
        SimProcess sim;
        if (!sim.Start(dir.Link(1),
                       {"--stations", "1", "--noise", "0", "--baud", QString::number(memoryBaud)}))
            return 1;
        std::cout << "== memory over " << dayCycles << " cycles counted: station 1 alone, interval 0, "
                  << memoryBaud << " bit/s\n";
        Readings readings;
        readings.Start(broker);
        QProcess serve;
        serve.start(cli, ServeArgs(broker, memoryBaud, "0", {}, QStringLiteral("1")));
        serve.waitForStarted();
        const std::string pid = std::to_string(serve.processId());
        std::vector<std::pair<long long, long>> samples;  // cycles, RSS KiB
        const long long step = std::max(dayCycles / 20, 1LL);
        long long next = step;
        QElapsedTimer t;
        t.start();
        while (static_cast<long long>(readings.station1.size()) < dayCycles &&
               t.elapsed() < 4 * 3600 * 1000LL && serve.state() != QProcess::NotRunning) {
            readings.Pump(100);
            if (static_cast<long long>(readings.station1.size()) >= next) {
                samples.emplace_back(static_cast<long long>(readings.station1.size()), bench::RssKiB(pid));
                next += step;
            }
        }
        const double seconds = static_cast<double>(t.elapsed()) / 1000.0;
        const double cpu = bench::CpuSeconds(pid);
        Stop(serve);
        for (const auto& [c, k] : samples) std::printf("  %9lld cycles: RSS %ld KiB\n", c, k);
        if (samples.size() >= 2) {
            const auto& [c0, k0] = samples.front();
            const auto& [c1, k1] = samples.back();
            long lowest = k0, highest = k0;
            for (const auto& sample : samples) {
                lowest = std::min(lowest, sample.second);
                highest = std::max(highest, sample.second);
            }
            std::printf(
                "  RSS %ld -> %ld KiB from cycle %lld to %lld (lowest %ld, highest %ld): %.4f bytes per "
                "cycle; "
                "%.0f s, %.0f cycles a second, CPU %.1f s; seq gaps %lld, out of order %lld\n",
                k0, k1, c0, c1, lowest, highest,
                c1 > c0 ? static_cast<double>(k1 - k0) * 1024.0 / static_cast<double>(c1 - c0) : 0.0, seconds,
                static_cast<double>(readings.station1.size()) / seconds, cpu, readings.missing,
                readings.outOfOrder);
        }
    }

    if (awayS > 0) {
        PortDir dir;
        SimProcess sim;
        if (!sim.Start(dir.Link(1),
                       {"--stations", "1-32", "--noise", "0", "--baud", QString::number(memoryBaud)}))
            return 1;
        std::cout << "== broker away for " << awayS << " s, queue bound " << awayQueue
                  << " messages, 32 stations, " << memoryBaud << " bit/s\n";
        Readings readings;
        readings.Start(broker, QStringLiteral("serve-bench-away"));
        QProcess serve;
        serve.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        serve.start(cli, ServeArgs(broker, memoryBaud, "0", {"--queue", QString::number(awayQueue)}));
        serve.waitForStarted();
        const std::string pid = std::to_string(serve.processId());
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) readings.Pump(100);
        const long before = bench::RssKiB(pid);
        const long long seqBefore = readings.lastSeq;
        std::printf("  broker there, after 10 s: RSS %ld KiB, station 1 at seq %lld\n", before, seqBefore);
        broker.Stop();
        t.restart();
        qint64 next = awayS * 1000LL / 10;
        while (t.elapsed() < awayS * 1000LL) {
            bench::Spin(50);
            if (t.elapsed() >= next) {
                std::printf("  broker away %5.1f s: RSS %ld KiB\n", static_cast<double>(t.elapsed()) / 1000.0,
                            bench::RssKiB(pid));
                next += awayS * 1000LL / 10;
            }
        }
        if (!broker.Start()) {
            std::cerr << "serve_bench: mosquitto did not start again\n";
            return 1;
        }
        const long long countBack = readings.count;
        t.restart();
        while (t.elapsed() < 20000) readings.Pump(100);
        const long after = bench::RssKiB(pid);
        Stop(serve);
        std::printf(
            "  broker back, 20 s on: RSS %ld KiB; %lld messages arrived meanwhile; station 1 at seq %lld, "
            "its "
            "readings left out by the queue's bound (seq gaps) %lld, out of order %lld\n",
            after, readings.count - countBack, readings.lastSeq, readings.missing, readings.outOfOrder);
    }

    if (gateway) {
        PortDir dir;
        SimProcess sim;
        if (!sim.Start(dir.Link(1), {"--stations", "1-32", "--noise", "0", "--baud", QString::number(baud)}))
            return 1;
        std::cout << "== gateway: " << requests << " reads of 8 temperatures at station 1, " << baud
                  << " bit/s\n";
        // The same read on the line itself, through the command line's exchange.
        ktr::InitLineTables();
        std::vector<double> direct;
        if (ktr::sio_open(1) == ktr::SIO_OK && ktr::sio_ioctl(1, ktr::BaudToCode(baud), 3) == ktr::SIO_OK) {
            ktr::ExchangeOptions o;
            o.timeoutMs = 1000;
            o.retries = 0;
            o.line.baud = baud;
            ktr::RtuExchange exchange(ktr::sio_serialPort(1), o);
            const ktr::Bytes frame = ktr::CloseFrame({0x01, 0x03, 0x00, 0x28, 0x00, 0x08});
            for (int i = 0; i < requests; ++i) {
                const Clock::time_point start = Clock::now();
                if (exchange.Transact(frame).outcome == ktr::Outcome::Good)
                    direct.push_back(Ms(Clock::now() - start));
            }
            ktr::sio_close(1);
        }
        const bench::Stats line = bench::Summarise(direct);
        std::printf("RTU exchange on the line:       %s\n", bench::Format(line).c_str());
        for (const char* interval : {"3600", "0"}) {
            const quint16 port = cli_test::FreePort();
            QProcess serve;
            serve.start(cli, ServeArgs(broker, baud, interval, {"--gateway", QString::number(port)}));
            QTcpSocket s;
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 10000) {
                s.connectToHost(QHostAddress::LocalHost, port);
                if (s.waitForConnected(200)) break;
                QThread::msleep(100);
            }
            // With a long interval the first cycle ends and the line is idle between the service's cycles.
            bench::Spin(std::strcmp(interval, "0") == 0 ? 500 : 4000);
            std::vector<double> rtt;
            for (int i = 0; i < requests; ++i)
                if (const double ms = Ask(s, static_cast<std::uint16_t>(i)); ms >= 0) rtt.push_back(ms);
            Stop(serve);
            const bench::Stats g = bench::Summarise(rtt);
            if (std::strcmp(interval, "0") != 0) {
                std::printf("gateway, line idle:             %s\n", bench::Format(g).c_str());
                std::printf("  gateway / line: median %.3f, p95 %.3f (goal: at most 1.1)\n",
                            g.median / line.median, g.p95 / line.p95);
            } else {
                std::printf("gateway, polls running:         %s\n", bench::Format(g).c_str());
                std::printf(
                    "  beyond the exchange: median %.2f ms, max %.2f ms (a station's poll in progress, two "
                    "reads, waits at most)\n",
                    g.median - line.median, g.max - line.median);
            }
        }
    }
    return 0;
}

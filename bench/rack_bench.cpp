// The unattended rack run, ktr5160-cli cal run, against the simulator's units, dry block (scpi) and
// reference, all at 9600 bit/s:
//   time:     a two-point run of --units (8), start to exit, against what the physics needs: for each
//             point the block's slew and time constant and the sensors' lag from where the run left
//             them until they are within the stability band (0.01 degC) of the set point, worked out from
//             the simulator's own model with the same options, and then the samples at the run's poll
//             interval. The points measured as left (--as-left, all by default) are points too.
//   accuracy: the same run's units: each channel's as-left error at each point (its mean less the
//             reference's over the same polls), then a check of every channel at 25 degC (cal run
//             --procedure check --points 25), with thermistors spread (the simulator's --spread-r 1%
//             --spread-b 1%) and its default noise.
//   scale:    32 units x 8 channels in one point (a check at --scale-point): one poll round of the
//             source, the reference and every unit against the stability window, and how far each unit's
//             reading comes after the reference's in its round (from the simulator's log stamps).
//   rack_bench [--goal time|scale|all] [--units N] [--points 0,50] [--slew C_PER_MIN] [--tau S] [--lag S]
//              [--window S] [--samples N] [--as-left all|last] [--scale-window S] [--scale-point C]
//              [--seed N] [--cli PATH]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>

#include "bench_support.h"
#include "calibration/calibration.h"
#include "records/session_file.h"
#include "sim_process.h"

using bench::Clock;
using bench::Ms;

namespace {

constexpr double kBandC = 0.01;       // the stability gate's limits are set for a lag this near its end
constexpr double kStartC = 25.0;      // the simulator's block and every unit start here
constexpr double kStepS = 0.005;      // the physics' integration step
constexpr double kBlockStepS = 0.02;  // the simulator's own step of the block

struct Options {
    QString goal = "all";
    int units = 8;
    std::vector<double> points = {0.0, 50.0};
    double slewCPerMinute = 300.0;
    double tauS = 2.0;
    double lagS = 2.0;
    double windowS = 5.0;
    int samples = 20;
    QString asLeft = "all";
    double scaleWindowS = 30.0;
    double scalePointC = 40.0;
    unsigned seed = 7;
    QString cli;
};

// The simulator's block (instruments.cpp) and its units' sensors (register_bank.cpp): the block steps
// towards its set point, slew-limited, with its time constant; every sensor follows it with the lag.
// Seconds from the set until the sensors are within the band and stay, from a block and sensors
// settled at fromC.
double SettleSeconds(double fromC, double toC, const Options& o) {
    double block = fromC;
    double sensor = fromC;
    double t = 0;
    double lastOut = 0;
    double blockClock = 0;
    const double slew = o.slewCPerMinute / 60.0;
    while (t < 3600) {
        t += kStepS;
        // The block advances in its own steps, as the simulator advances it.
        while (blockClock + kBlockStepS <= t) {
            blockClock += kBlockStepS;
            double step = o.tauS > 0 ? (toC - block) * (1 - std::exp(-kBlockStepS / o.tauS)) : toC - block;
            block += std::clamp(step, -slew * kBlockStepS, slew * kBlockStepS);
        }
        sensor = block + (sensor - block) * (o.lagS > 0 ? std::exp(-kStepS / o.lagS) : 0.0);
        if (std::abs(sensor - toC) > kBandC || std::abs(block - toC) > kBandC) lastOut = t;
        if (t - lastOut > 5 * std::max(o.lagS, o.tauS) + 1) break;
    }
    return lastOut;
}

// The points in the order a run measures them: as found, then as left.
std::vector<double> Visits(const Options& o) {
    std::vector<double> v = o.points;
    if (o.asLeft == "all")
        v.insert(v.end(), o.points.begin(), o.points.end());
    else
        v.push_back(o.points.back());
    return v;
}

double PollSeconds(double windowS) {
    return std::min(1.0, windowS / 10.0);  // as cal run polls
}

struct CliResult {
    int exitCode = -1;
    double wallS = 0;
    QByteArray out;
    std::vector<std::pair<double, QJsonObject>> progress;  // seconds since start, line
};

CliResult RunCli(const QString& cli, const QStringList& args, int limitMs) {
    CliResult r;
    QProcess p;
    QElapsedTimer t;
    QByteArray partial;
    QObject::connect(&p, &QProcess::readyReadStandardError, [&] {
        partial += p.readAllStandardError();
        int nl;
        while ((nl = partial.indexOf('\n')) >= 0) {
            const QByteArray line = partial.left(nl);
            partial.remove(0, nl + 1);
            r.progress.emplace_back(static_cast<double>(t.nsecsElapsed()) / 1e9,
                                    QJsonDocument::fromJson(line).object());
        }
    });
    t.start();
    p.start(cli, args);
    if (!p.waitForStarted(10000)) return r;
    if (!bench::SpinUntil([&] { return p.state() == QProcess::NotRunning; }, limitMs)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.wallS = static_cast<double>(t.nsecsElapsed()) / 1e9;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    return r;
}

QStringList SimArgs(const Options& o, const QString& block, const QString& reference, int units,
                    const QString& log) {
    QStringList a{"--stations",     QStringLiteral("1-%1").arg(units),
                  "--bath",         QString::number(kStartC),
                  "--lag",          QString::number(o.lagS),
                  "--spread-r",     "1%",
                  "--spread-b",     "1%",
                  "--seed",         QString::number(o.seed),
                  "--set",          "0x0043=2500",  // CH8 connected too: every channel in the bath
                  "--source",       block,
                  "--source-proto", "scpi",
                  "--source-slew",  QString::number(o.slewCPerMinute),
                  "--source-tau",   QString::number(o.tauS),
                  "--reference",    reference};
    if (!log.isEmpty()) a << "--log" << log;
    return a;
}

QStringList RunArgs(const QString& runDir, int units, const QString& points, const QString& procedure,
                    double windowS, int samples, const QString& asLeft) {
    return {"-p",
            "COM1",
            "--json",
            "cal",
            "run",
            runDir,
            "--stations",
            QStringLiteral("1-%1").arg(units),
            "--points",
            points,
            "--source",
            "scpi:COM7",
            "--reference",
            "scpi:COM8",
            "--procedure",
            procedure,
            "--tolerance",
            "0.05",
            "--uncertainty",
            "0.01",
            "--reference-id",
            "BENCH-REF",
            "--technician",
            "Bench",
            "--samples",
            QString::number(samples),
            "--window",
            QString::number(windowS),
            "--as-left",
            asLeft};
}

bool WaitForLinks(const PortDir& dir) {
    return bench::SpinUntil([&] { return QFile::exists(dir.Link(7)) && QFile::exists(dir.Link(8)); }, 5000);
}

QString PointsText(const std::vector<double>& points) {
    QStringList t;
    for (double p : points) t << QString::number(p);
    return t.join(',');
}

// Each unit's session from its file in the run's folder.
std::vector<cal::Session> Sessions(const QString& runDir, int units) {
    std::vector<cal::Session> out;
    for (int s = 1; s <= units; ++s) {
        cal::Session session;
        if (records::ReadSessionFile(QDir(runDir).filePath(QStringLiteral("station-%1.json").arg(s)),
                                     session))
            out.push_back(std::move(session));
    }
    return out;
}

struct Worst {
    double errorC = 0;
    int station = 0;
    int channel = 0;
    int channels = 0;  // channel-points looked at
    double sum = 0, sumSquares = 0;
    double Mean() const { return channels ? sum / channels : 0.0; }
    double Sd() const {
        return channels > 1 ? std::sqrt(std::max(0.0, (sumSquares - sum * Mean()) / (channels - 1))) : 0.0;
    }
    void Keep(double e, int st, int ch) {
        ++channels;
        sum += e;
        sumSquares += e * e;
        if (std::abs(e) <= std::abs(errorC)) return;
        errorC = e;
        station = st;
        channel = ch;
    }
};

// The worst mean less reference over the points of a phase, every good channel of every session; by
// point too, when asked.
Worst WorstError(const std::vector<cal::Session>& sessions, cal::Phase phase,
                 std::map<long, Worst>* byPoint = nullptr) {
    Worst w;
    for (const cal::Session& s : sessions)
        for (const cal::Point& p : s.points) {
            if (p.phase != phase) continue;
            for (int ch = 0; ch < cal::kChannels; ++ch) {
                const cal::ChannelPoint& c = p.channels[ch];
                if (c.fault != cal::ChannelFault::None) continue;
                w.Keep(c.meanC - p.referenceC, s.identity.station, ch + 1);
                if (byPoint)
                    (*byPoint)[std::lround(p.referenceC)].Keep(c.meanC - p.referenceC, s.identity.station,
                                                               ch + 1);
            }
        }
    return w;
}

int TimeAndAccuracy(const Options& o) {
    QTemporaryDir tmp;
    PortDir dir;
    SimProcess sim;
    qputenv("KTR5160_DATABASE", tmp.filePath("records.sqlite").toUtf8());
    if (!sim.Start(dir.Link(1), SimArgs(o, dir.Link(7), dir.Link(8), o.units, QString())) ||
        !WaitForLinks(dir)) {
        std::cerr << "rack_bench: the simulator did not start\n" << sim.Output().toStdString();
        return 1;
    }
    const double poll = PollSeconds(o.windowS);
    std::printf("== time: a two-point run of %d units x 8 channels at 9600 bit/s, points %s, as left at %s\n",
                o.units, PointsText(o.points).toUtf8().constData(), o.asLeft.toUtf8().constData());
    std::printf(
        "physics: block slew %.0f degC/min, time constant %.1f s; sensors' lag %.1f s; band %.2f degC; "
        "window %.1f s, %d samples at %.2f s\n",
        o.slewCPerMinute, o.tauS, o.lagS, kBandC, o.windowS, o.samples, poll);
    double physics = 0;
    double at = kStartC;
    std::vector<double> need;
    for (double p : Visits(o)) {
        const double settle = SettleSeconds(at, p, o);
        need.push_back(settle + o.samples * poll);
        std::printf("  point %6.2f degC from %6.2f: settle %6.2f s + samples %5.2f s = %6.2f s\n", p, at,
                    settle, o.samples * poll, need.back());
        physics += need.back();
        at = p;
    }
    const QString runDir = tmp.filePath("run");
    const CliResult run = RunCli(
        o.cli, RunArgs(runDir, o.units, PointsText(o.points), "two-point", o.windowS, o.samples, o.asLeft),
        1800 * 1000);
    if (run.exitCode < 0) {
        std::cerr << "rack_bench: cal run did not end\n";
        return 1;
    }
    // Where the time went, from the progress lines as they came.
    double begun = -1, firstBegun = -1, lastTaken = 0, parked = 0;
    int point = 0;
    std::printf("cal run exit %d; its progress (s from the process's start):\n", run.exitCode);
    for (const auto& [t, line] : run.progress) {
        const QString state = line.value("state").toString();
        if (state == "begun") {
            begun = t;
            if (firstBegun < 0) firstBegun = t;
        } else if (state == "units-stable" && begun >= 0) {
            std::printf("  point %d: begun at %7.2f s, every unit stable after %6.2f s", point + 1, begun,
                        t - begun);
        } else if (state == "taken") {
            std::printf(", taken after %6.2f s (physics %6.2f s)\n", t - begun,
                        point < static_cast<int>(need.size()) ? need[point] : 0.0);
            lastTaken = t;
            ++point;
        } else if (state == "parked") {
            parked = t;
        }
    }
    std::printf(
        "  start to the first point begun %.2f s; last point taken to parked %.2f s; parked to exit "
        "%.2f s\n",
        firstBegun, parked - lastTaken, run.wallS - parked);
    std::printf("cal run, start to exit: %.2f s; the physics needs %.2f s; ratio %.3f (goal: at most 1.1)\n",
                run.wallS, physics, run.wallS / physics);

    // Accuracy: the as-left errors at the points, then every channel checked at 25 degC.
    const std::vector<cal::Session> sessions = Sessions(runDir, o.units);
    std::map<long, Worst> byPoint;
    const Worst asFound = WorstError(sessions, cal::Phase::AsFound);
    const Worst asLeft = WorstError(sessions, cal::Phase::AsLeft, &byPoint);
    int finished = 0;
    for (const cal::Session& s : sessions) finished += s.state == cal::SessionState::Finished ? 1 : 0;
    std::printf(
        "== accuracy: %d of %d units finished; thermistors spread +-1 %% in R25 and B, default noise\n",
        finished, o.units);
    std::printf("as found, worst error %+.4f degC (station %d CH%d)\n", asFound.errorC, asFound.station,
                asFound.channel);
    for (const auto& [c, w] : byPoint)
        std::printf(
            "as left at %4ld degC: worst error %+.4f degC (station %d CH%d), %d channels; mean %+.4f, sd "
            "%.4f\n",
            c, w.errorC, w.station, w.channel, w.channels, w.Mean(), w.Sd());
    std::printf("as left at the points, worst %+.4f degC over %d channel-points (goal: within 0.02)\n",
                asLeft.errorC, asLeft.channels);
    const QString checkDir = tmp.filePath("check");
    const CliResult check = RunCli(
        o.cli, RunArgs(checkDir, o.units, QString::number(kStartC), "check", o.windowS, o.samples, "last"),
        600 * 1000);
    const Worst at25 = WorstError(Sessions(checkDir, o.units), cal::Phase::AsFound);
    std::printf(
        "check at 25 degC (exit %d, %.1f s): worst error %+.4f degC (station %d CH%d) over %d channels, "
        "mean %+.4f, sd %.4f (goal: within 0.03)\n",
        check.exitCode, check.wallS, at25.errorC, at25.station, at25.channel, at25.channels, at25.Mean(),
        at25.Sd());
    return 0;
}

int Scale(const Options& o) {
    constexpr int kUnits = 32;
    QTemporaryDir tmp;
    PortDir dir;
    SimProcess sim;
    qputenv("KTR5160_DATABASE", tmp.filePath("records.sqlite").toUtf8());
    const QString logPath = tmp.filePath("sim.log");
    if (!sim.Start(dir.Link(1), SimArgs(o, dir.Link(7), dir.Link(8), kUnits, logPath)) ||
        !WaitForLinks(dir)) {
        std::cerr << "rack_bench: the simulator did not start\n" << sim.Output().toStdString();
        return 1;
    }
    bench::LogWatcher log(logPath.toStdString());
    std::printf(
        "== scale: %d units x 8 channels at 9600 bit/s, one point at %.1f degC, window %.0f s, "
        "%d samples\n",
        kUnits, o.scalePointC, o.scaleWindowS, o.samples);
    const CliResult run = RunCli(o.cli,
                                 RunArgs(tmp.filePath("run"), kUnits, QString::number(o.scalePointC), "check",
                                         o.scaleWindowS, o.samples, "last"),
                                 1800 * 1000);
    bench::Spin(300);
    const auto lines = log.Lines();
    // A round: the reference's command, then every unit's two reads; the next source command ends it.
    std::vector<double> rounds, unitsPart;
    std::vector<double> lag(kUnits + 1, 0.0);
    int fullRounds = 0;
    Clock::time_point source{}, reference{};
    bool haveSource = false, haveReference = false;
    std::map<int, Clock::time_point> lastReply;
    auto closeRound = [&](Clock::time_point next) {
        if (!haveSource || !haveReference || static_cast<int>(lastReply.size()) != kUnits) return;
        ++fullRounds;
        rounds.push_back(Ms(next - source));
        Clock::time_point last = reference;
        for (const auto& [station, t] : lastReply) {
            lag[station] = std::max(lag[station], Ms(t - reference));
            last = std::max(last, t);
        }
        unitsPart.push_back(Ms(last - reference));
    };
    for (const auto& l : lines) {
        if (l.text.rfind("SOURCE MEAS:TEMP?", 0) == 0) {
            closeRound(l.at);
            source = l.at;
            haveSource = true;
            haveReference = false;
            lastReply.clear();
        } else if (l.text.rfind("REFERENCE", 0) == 0 && haveSource) {
            reference = l.at;
            haveReference = true;
        } else if (l.text.rfind("TX ", 0) == 0 && haveReference && l.text.size() >= 5) {
            lastReply[std::stoi(l.text.substr(3, 2), nullptr, 16)] = l.at;
        }
    }
    const bench::Stats r = bench::Summarise(rounds);
    const bench::Stats u = bench::Summarise(unitsPart);
    const auto worst = std::max_element(lag.begin(), lag.end());
    std::printf("cal run exit %d, %.1f s start to exit; %d whole rounds\n", run.exitCode, run.wallS,
                fullRounds);
    std::printf("poll round (source command to the next): %s\n", bench::Format(r).c_str());
    std::printf("  of which the reference's command to the last unit's reply: %s\n",
                bench::Format(u).c_str());
    std::printf("round / window: median %.3f, worst %.3f (%.0f ms of %.0f s; goal: at most 1)\n",
                r.median / (o.scaleWindowS * 1000), r.max / (o.scaleWindowS * 1000), r.max, o.scaleWindowS);
    std::printf(
        "worst lag of a unit's reading behind the reference's in its round: %.1f ms (station %d); "
        "lag / worst round %.4f (goal: at most 1)\n",
        *worst, static_cast<int>(worst - lag.begin()), *worst / r.max);
    int finished = 0;
    for (const cal::Session& s : Sessions(tmp.filePath("run"), kUnits))
        finished += s.state == cal::SessionState::Finished ? 1 : 0;
    std::printf("%d of %d units took the point and finished\n", finished, kUnits);
    return run.exitCode == 0 || run.exitCode == 10 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes, on a long run
    Options o;
    o.cli = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/cli/ktr5160-cli");
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        const QString& a = args[i];
        const QString v = args[++i];
        if (a == "--goal")
            o.goal = v;
        else if (a == "--units")
            o.units = v.toInt();
        else if (a == "--points") {
            o.points.clear();
            for (const QString& p : v.split(',')) o.points.push_back(p.toDouble());
        } else if (a == "--slew")
            o.slewCPerMinute = v.toDouble();
        else if (a == "--tau")
            o.tauS = v.toDouble();
        else if (a == "--lag")
            o.lagS = v.toDouble();
        else if (a == "--window")
            o.windowS = v.toDouble();
        else if (a == "--samples")
            o.samples = v.toInt();
        else if (a == "--as-left")
            o.asLeft = v;
        else if (a == "--scale-window")
            o.scaleWindowS = v.toDouble();
        else if (a == "--scale-point")
            o.scalePointC = v.toDouble();
        else if (a == "--seed")
            o.seed = v.toUInt();
        else if (a == "--cli")
            o.cli = v;
        else {
            std::cerr << "rack_bench: unknown option " << a.toStdString() << "\n";
            return 2;
        }
    }
    std::printf("machine: load average %s",
                [] {
                    QFile f("/proc/loadavg");
                    return f.open(QIODevice::ReadOnly) ? f.readLine().toStdString() : std::string("?\n");
                }()
                    .c_str());
    int status = 0;
    if (o.goal == "time" || o.goal == "all") status |= TimeAndAccuracy(o);
    if (o.goal == "scale" || o.goal == "all") status |= Scale(o);
    return status;
}

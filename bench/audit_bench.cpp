// `ktr5160-cli history --verify` over a SQLite file of many finished sessions, the whole process from start
// to exit. Each session is a two-point calibration of eight channels with an as-left point (ten readings a
// point), its proposal, its sixteen register writes and decisions, saved in three steps as the command
// line saves it (started; as-found points, solved and applied; as-left point, finished), so that the trail
// holds what such a session leaves: created, three points, sixteen writes, apply, saved. Every tenth
// session is signed. The file is kept with --keep PATH and used again when it is there.
//   audit_bench [--sessions N] [--runs N] [--keep PATH] [--cli PATH]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <string>

#include "bench_support.h"
#include "records/store.h"

namespace {

// Builds one synthetic point without any randomness, so the same arguments give the same readings.
// The readings carry the wobble, while the per-channel summary is set directly from the same
// formulas and not computed from them; a change to one formula has to be made in both loops.
cal::Point MakePoint(cal::Phase phase, double referenceC, std::int64_t takenMs, int samples, int seed) {
    cal::Point p;
    p.phase = phase;
    p.referenceC = referenceC;
    p.takenMs = takenMs;
    for (int ch = 0; ch < cal::kChannels; ++ch) p.settings[ch] = {0, 3950};
    for (int i = 0; i < samples; ++i) {
        cal::Sample r;
        r.seconds = i * 0.5;
        // Readings lie 500 ms apart and end just before the point is taken: with ten samples the
        // first is stamped 5000 ms before takenMs and the last 500 ms before it.
        r.wallMs = takenMs - (samples - i) * 500;
        for (int ch = 0; ch < cal::kChannels; ++ch) {
            // The remainder runs from 0 to 10 for the non-negative seeds used here, so the wobble
            // stays within -0.005 to +0.005. With seed 0 and i 0, channel 0 gets -0.005 and
            // channel 1 gets (13 % 11 - 5) * 0.001 = -0.003.
            const double wobble = 0.001 * ((seed + i * 7 + ch * 13) % 11 - 5);
            r.channels[ch] = {referenceC + 0.05 * ch + wobble,
                              10000.0 * std::exp(-0.04 * (referenceC - 25)) + ch, cal::ChannelFault::None};
        }
        p.samples.push_back(r);
    }
    for (int ch = 0; ch < cal::kChannels; ++ch)
        p.channels[ch] = {referenceC + 0.05 * ch, 0.002, 10000.0 * std::exp(-0.04 * (referenceC - 25)) + ch,
                          samples, cal::ChannelFault::None};
    return p;
}

// Saves session n in its three stages and returns the first status that is not good, so a failed
// save ends the session there and nothing later is saved or signed.
records::Status SaveSession(records::Store& store, int n) {
    // Sessions start one hour apart, and the latest stamp used below is start + 2000000 ms (about
    // 33 minutes), so they never overlap. The cast widens the product to 64 bits; in 32 bits it
    // would overflow from n = 597.
    const std::int64_t start = 1798736400000 + std::int64_t(n) * 3600000;
    cal::Session s;
    s.id = "S-" + std::to_string(100000 + n);
    s.identity.hardwareId = std::to_string(20000 + n % 500);  // 500 units, 20 sessions each
    s.identity.station = 1;
    s.identity.baud = 9600;
    s.setup.channels.fill(true);
    s.setup.procedure = cal::Procedure::TwoPoint;
    s.setup.toleranceC = 0.1;
    s.setup.referenceId = "SPRT-7";
    s.setup.uncertaintyC = 0.012;
    s.setup.technician = "Li Wei";
    s.startedMs = start;
    for (int ch = 0; ch < cal::kChannels; ++ch) s.asFound[ch] = {0, 3950};
    // One version variable is passed to all three saves, starting from kNotSaved for the first.
    records::SessionVersion version = records::kNotSaved;
    if (records::Status st = store.Save(s, version); !st) return st;

    s.state = cal::SessionState::Applied;
    s.points.push_back(MakePoint(cal::Phase::AsFound, 0.0, start + 600000, 10, n));
    s.points.push_back(MakePoint(cal::Phase::AsFound, 50.0, start + 1200000, 10, n + 1));
    cal::Proposal proposal{};
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        proposal[ch].asFound = {0, 3950};
        proposal[ch].proposed = {-5 * ch, 3950 + ch};
        proposal[ch].nominalOhm = 10000.0 + ch;
        proposal[ch].errorBeforeC = {0.05 * ch, 0.05 * ch};
        proposal[ch].errorAfterC = {0.001, -0.001};
        proposal[ch].nominalOhmAtPoint = {10000.0 + ch, 10000.5 + ch};
    }
    s.proposal = proposal;
    // The optional must hold a value before the loop dereferences it.
    s.written.emplace();
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        (*s.written)[ch] = proposal[ch].proposed;
        // Two writes per channel, 100 ms apart, with channels 200 ms apart. Channel index 3 is
        // written as channel 4: 0 to -15 at start + 1300600, then 3950 to 3953 at start + 1300700.
        // The new values must match the proposal above.
        s.writes.push_back(
            {cal::WriteKind::Apply, start + 1300000 + ch * 200, ch + 1, false, 0, -5 * ch, true, true});
        s.writes.push_back(
            {cal::WriteKind::Apply, start + 1300100 + ch * 200, ch + 1, true, 3950, 3950 + ch, true, true});
    }
    if (records::Status st = store.Save(s, version); !st) return st;

    s.state = cal::SessionState::Finished;
    s.points.push_back(MakePoint(cal::Phase::AsLeft, 25.0, start + 1800000, 10, n + 2));
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        // Decisions are set by index, in line with the 0.05 * ch error given to the points:
        // channels 0 and 1 are off by 0 and 0.05 against a tolerance of 0.1.
        s.asFoundDecision[ch] = ch < 2 ? cal::Decision::Pass : cal::Decision::Fail;
        s.asLeftDecision[ch] = cal::Decision::Pass;
    }
    s.finishedMs = start + 1900000;
    s.notes = {"as-left at 25 °C"};
    if (records::Status st = store.Save(s, version); !st) return st;
    // Signing comes after the finished state is saved, for n = 0, 10, 20 and so on, and its status
    // becomes the result.
    if (n % 10 == 0) return store.Sign(QString::fromStdString(s.id), {"Zhang", "QM", start + 2000000});
    return records::Status::Done();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int sessions = 10000;
    int runs = 5;
    QString keep;
    QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/cli/ktr5160-cli-records");
    const QStringList args = app.arguments();
    // Each option needs a value, so the loop stops before the last argument; a trailing option
    // without one is ignored, as are unknown words.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--sessions"))
            sessions = args[++i].toInt();
        else if (args[i] == QLatin1String("--runs"))
            runs = args[++i].toInt();
        else if (args[i] == QLatin1String("--keep"))
            keep = args[++i];
        else if (args[i] == QLatin1String("--cli"))
            cli = args[++i];
    }
    // The directory is deleted when main returns, and the database with it unless --keep names
    // another place.
    QTemporaryDir tmp;
    const QString path = keep.isEmpty() ? tmp.filePath(QStringLiteral("records.sqlite")) : keep;
    // An existing file is used as it stands; the session count then builds nothing and appears
    // only in the printed result.
    if (!QFileInfo::exists(path)) {
        // The store lives in this block, so it is destroyed before the file is measured and the
        // command line opens it.
        records::Store store;
        records::Connection c;
        c.backend = records::Connection::Backend::SQLite;
        c.sqlitePath = path;
        if (records::Status st = store.Open(c); !st) {
            std::fprintf(stderr, "audit_bench: %s\n", qPrintable(st.message));
            return 1;
        }
        QElapsedTimer built;
        built.start();
        for (int n = 0; n < sessions; ++n) {
            if (records::Status st = SaveSession(store, n); !st) {
                std::fprintf(stderr, "audit_bench: session %d: %s\n", n, qPrintable(st.message));
                return 1;
            }
        }
        std::printf("audit  built %d sessions in %.1f s (%.2f ms a session, three saves each)\n", sessions,
                    built.elapsed() / 1000.0, double(built.elapsed()) / sessions);
    }
    std::printf("audit  records %s, %.1f MiB\n", qPrintable(path), QFileInfo(path).size() / 1048576.0);
    std::vector<double> wall;
    QString told;
    for (int r = 0; r < runs; ++r) {
        QProcess p;
        // The clock starts before the process does, so program start-up counts towards the result.
        const auto t0 = bench::Clock::now();
        p.start(cli, {QStringLiteral("--json"), QStringLiteral("history"), QStringLiteral("--verify"),
                      QStringLiteral("--db"), path});
        // A program that cannot be started, runs past 120 seconds or exits with a non-zero code
        // ends the benchmark without statistics.
        if (!p.waitForFinished(120000) || p.exitCode() != 0) {
            std::fprintf(stderr, "audit_bench: history --verify failed (%d): %s\n", p.exitCode(),
                         p.readAllStandardError().constData());
            return 1;
        }
        wall.push_back(bench::Ms(bench::Clock::now() - t0));
        // Output is read after the time is taken and collapsed to one line; the last run's text is
        // the one printed.
        told = QString::fromUtf8(p.readAllStandardOutput()).simplified();
    }
    const bench::Stats s = bench::Summarise(wall);
    std::printf(
        "audit  history --verify, %d sessions: median %.0f ms, min %.0f, max %.0f (%zu runs; goal 5000 ms)\n",
        sessions, s.median, s.min, s.max, s.n);
    std::printf("audit  %s\n", qPrintable(told.left(400)));
    // Exit code 0 means the median met the goal and 2 that it was slower; 1 is kept for failures.
    return s.median <= 5000 ? 0 : 2;
}

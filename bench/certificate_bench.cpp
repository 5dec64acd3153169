// A certificate written from the records (ktr5160-cli cal report SESSION --pdf FILE), in Chinese and in
// English, of a session of eight channels that a short unattended run against the simulator makes
// first (two points, as left at both):
//   cold: the whole process, start to exit, one certificate each (ktr5160-cli hands cal report to
//         ktr5160-cli-records, which opens the records, checks the file against them and lays out the
//         PDF with its fonts);
//   warm: in this process, after a first certificate: the file read, the records opened, the session
//         loaded and compared, the PDF written; and the PDF alone.
//   certificate_bench [--runs N] [--cli PATH]
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <iostream>

#include "bench_support.h"
#include "records/certificate.h"
#include "records/connection.h"
#include "records/session_file.h"
#include "records/session_json.h"
#include "records/store.h"
#include "sim_process.h"

using bench::Clock;
using bench::Ms;

namespace {

struct Language {
    const char* name;
    records::CertificateLanguage language;
};
constexpr Language kLanguages[] = {{"zh", records::CertificateLanguage::Chinese},
                                   {"en", records::CertificateLanguage::English}};

double MsOf(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// A finished session in the records: one unit, two points, as left at both, a fast block.
bool MakeSession(const QString& cli, const QTemporaryDir& tmp, QString& file) {
    PortDir dir;
    SimProcess sim;
    if (!sim.Start(
            dir.Link(1),
            {"--stations",    "1",           "--bath",       "25",        "--lag",          "0.5",
             "--spread-r",    "1%",          "--spread-b",   "1%",        "--seed",         "3",
             "--set",         "0x0043=2500", "--source",     dir.Link(7), "--source-proto", "scpi",
             "--source-slew", "600",         "--source-tau", "0.5",       "--reference",    dir.Link(8)}))
        return false;
    if (!bench::SpinUntil([&] { return QFile::exists(dir.Link(7)) && QFile::exists(dir.Link(8)); }, 5000))
        return false;
    const QString run = tmp.filePath("run");
    QProcess p;
    p.start(cli, {"-p",        "COM1",           "cal",       "run",          run,         "--stations",
                  "1",         "--points",       "0,50",      "--source",     "scpi:COM7", "--reference",
                  "scpi:COM8", "--procedure",    "two-point", "--tolerance",  "0.05",      "--uncertainty",
                  "0.01",      "--reference-id", "BENCH-REF", "--technician", "Bench",     "--samples",
                  "10",        "--window",       "3",         "--as-left",    "all"});
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        std::cerr << "certificate_bench: cal run ended " << p.exitCode() << "\n"
                  << p.readAllStandardError().toStdString();
        return false;
    }
    file = QDir(run).filePath("station-1.json");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    auto app = records::MakeCertificateApplication(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes, on a long run
    int runs = 20;
    QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/cli/ktr5160-cli");
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--runs")
            runs = args[++i].toInt();
        else if (args[i] == "--cli")
            cli = args[++i];
    }
    QFile load("/proc/loadavg");
    std::printf("machine: load average %s",
                load.open(QIODevice::ReadOnly) ? load.readLine().constData() : "?\n");
    QTemporaryDir tmp;
    const QString db = tmp.filePath("records.sqlite");
    qputenv("KTR5160_DATABASE", db.toUtf8());
    QString file;
    if (!MakeSession(cli, tmp, file)) return 1;
    cal::Session inFile;
    if (!records::ReadSessionFile(file, inFile)) return 1;
    std::printf("session %s: %zu points, %zu readings\n", inFile.id.c_str(), inFile.points.size(), [&] {
        std::size_t n = 0;
        for (const cal::Point& p : inFile.points) n += p.samples.size();
        return n;
    }());

    std::printf(
        "== cold: one ktr5160-cli cal report process per certificate, %d each (goal: within 300 ms)\n", runs);
    for (const Language& lang : kLanguages) {
        std::vector<double> wall;
        std::vector<double> cpu;
        const QString pdf = tmp.filePath(QStringLiteral("cold-%1.pdf").arg(lang.name));
        for (int i = 0; i < runs; ++i) {
            QProcess p;
            QElapsedTimer t;
            t.start();
            p.start(cli, {"cal", "report", file, "--pdf", pdf, "--lang", lang.name});
            p.waitForFinished(30000);
            const double ms = MsOf(t);
            if (p.exitCode() != 0) {
                std::cerr << "certificate_bench: cal report ended " << p.exitCode() << ": "
                          << p.readAllStandardError().toStdString();
                return 1;
            }
            wall.push_back(ms);
        }
        const bench::Stats s = bench::Summarise(wall);
        std::printf("%s: %s; the first %.2f ms; %lld bytes\n", lang.name, bench::Format(s).c_str(),
                    wall.front(), static_cast<long long>(QFile(pdf).size()));
    }

    std::printf("== warm: in one process, after a first certificate, %d each\n", runs);
    records::Connection connection;
    if (!records::ParseConnection(db, connection)) return 1;
    for (const Language& lang : kLanguages) {
        records::CertificateOptions options;
        options.language = lang.language;
        const QString pdf = tmp.filePath(QStringLiteral("warm-%1.pdf").arg(lang.name));
        std::vector<double> whole, pdfOnly;
        for (int i = 0; i <= runs; ++i) {
            QElapsedTimer t;
            t.start();
            cal::Session read, recorded;
            records::Store store;
            if (!records::ReadSessionFile(file, read) || !store.Open(connection) ||
                !store.Load(QString::fromStdString(read.id), recorded) ||
                !records::SessionDifference(read, recorded).isEmpty())
                return 1;
            QElapsedTimer w;
            w.start();
            if (!records::WriteCertificatePdf(pdf, recorded, options)) return 1;
            const double pdfMs = MsOf(w);
            const double wholeMs = MsOf(t);
            if (i == 0) {
                std::printf("%s: the first in this process %.1f ms (the PDF %.1f ms)\n", lang.name, wholeMs,
                            pdfMs);
                continue;
            }
            whole.push_back(wholeMs);
            pdfOnly.push_back(pdfMs);
        }
        std::printf("%s: records and PDF %s\n", lang.name, bench::Format(bench::Summarise(whole)).c_str());
        std::printf("%s: the PDF alone   %s\n", lang.name, bench::Format(bench::Summarise(pdfOnly)).c_str());
    }
    return 0;
}

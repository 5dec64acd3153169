// ktr5160-cli cal run against the simulator's units, dry block and reference: a whole run, a stop and
// its resume, and the instrument faults, each parking the source and writing nothing to any unit.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include "cli_fixture.h"

namespace cli_test {
namespace {

QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int WritesLogged(const QString& log) {
    return QString::fromLatin1(Bytes(log))
        .count(QRegularExpression(QStringLiteral("^RX [0-9A-F]{2} (06|10) "),
                                  QRegularExpression::MultilineOption));
}

class CalRunTest : public CliTest {
  protected:
    void SetUp() override { qputenv("KTR5160_DATABASE", tmp.filePath("records.sqlite").toUtf8()); }
    void TearDown() override {
        qunsetenv("KTR5160_DATABASE");
        CliTest::TearDown();
    }
    // Two units on COM1 with a fast block on COM7 and the reference on COM8; CH8 of each is open.
    SimProcess& Rack(const QStringList& extra = {}) {
        SimProcess& sim = StartSim(
            1, QStringList{"--stations",     "1-2",       "--lag",         "1",   "--bath",       "25",
                           "--spread-r",     "1%",        "--seed",        "5",   "--source",     dir.Link(7),
                           "--source-proto", "scpi",      "--source-slew", "600", "--source-tau", "0.5",
                           "--reference",    dir.Link(8), "--log",         Log()} +
                   extra);
        for (int i = 0; i < 250 && !(QFile::exists(dir.Link(7)) && QFile::exists(dir.Link(8))); ++i)
            QThread::msleep(20);
        return sim;
    }
    QString Log() const { return tmp.filePath("sim.log"); }
    QString RunDir() const { return tmp.filePath("run"); }
    // The run with its default options; an option in extra takes the place of its default.
    CliRun Run(const QStringList& extra = {}, int limitMs = 120000) {
        const QStringList defaults{
            "--stations",   "1-2",       "--points",      "20,40",     "--channels",     "1-7",
            "--source",     "scpi:COM7", "--reference",   "scpi:COM8", "--procedure",    "two-point",
            "--tolerance",  "0.1",       "--uncertainty", "0.01",      "--reference-id", "SIM-REF",
            "--technician", "Li Wei",    "--samples",     "4",         "--window",       "3"};
        QStringList args{"-p", "COM1", "--json", "cal", "run", RunDir()};
        for (int i = 0; i + 1 < defaults.size(); i += 2)
            if (!extra.contains(defaults[i])) args << defaults[i] << defaults[i + 1];
        return RunCli(args + extra, limitMs);
    }
};

TEST_F(CalRunTest, EveryUnitIsCalibratedAndTheSourceParked) {
    Rack({"--reference-offset", "0.05"});
    const CliRun run = Run();
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonArray units = run.Json()["units"].toArray();
    ASSERT_EQ(units.size(), 2);
    for (const QJsonValue& u : units) EXPECT_EQ(u.toObject()["state"].toString(), "finished");
    EXPECT_TRUE(QFile::exists(QDir(RunDir()).filePath("station-1.json")));
    EXPECT_TRUE(QFile::exists(QDir(RunDir()).filePath("station-2.json")));
    const QJsonObject state = QJsonDocument::fromJson(Bytes(QDir(RunDir()).filePath("run.json"))).object();
    EXPECT_TRUE(state["finished"].toBool());
    // Progress as JSON lines: each point taken at the reference as it read, its offset and all.
    const QStringList lines = run.err.split('\n', Qt::SkipEmptyParts);
    int taken = 0;
    for (const QString& line : lines) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o["state"] == "taken") {
            ++taken;
            EXPECT_NEAR(o["reference"].toDouble(), taken == 1 ? 20.05 : 40.05, 0.02) << line.toStdString();
        }
    }
    EXPECT_EQ(taken, 3);  // two as found, the last as left
    EXPECT_EQ(QJsonDocument::fromJson(lines.last().toUtf8()).object()["state"].toString(), "parked");
    EXPECT_GT(WritesLogged(Log()), 0);
    // A run already in the folder is not started again.
    EXPECT_EQ(Run().exitCode, 11);
}

TEST_F(CalRunTest, EachInstrumentFaultParksTheSourceAndWritesNothing) {
    struct Case {
        QStringList sim;
        QStringList run;
        int exit;
        const char* fault;
    } cases[] = {
        {{"--source-unsettled"}, {"--settle-timeout", "8"}, 9, "not-settled"},
        {{"--reference-offset", "3"}, {"--settle-timeout", "8"}, 9, "never-stable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        SimProcess& sim = Rack(c.sim);
        const CliRun run = Run(c.run);
        EXPECT_EQ(run.exitCode, c.exit) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("\"instrument_fault\":\"%1\"").arg(c.fault)))
            << run.err.toStdString();
        EXPECT_EQ(WritesLogged(Log()), 0) << "nothing is written to a unit";
        const QJsonObject state =
            QJsonDocument::fromJson(Bytes(QDir(RunDir()).filePath("run.json"))).object();
        EXPECT_EQ(state["instrument_fault"].toString(), c.fault);
        sim.Stop();
        QDir(RunDir()).removeRecursively();
        QFile::remove(Log());
        sims.clear();
    }
}

TEST_F(CalRunTest, PlansAndInstrumentsThatCannotBeUsedAreRefusedBeforeAnythingIsDone) {
    Rack();
    struct Case {
        QStringList extra;
        int exit;
        const char* says;
    } cases[] = {
        {{"--points", "20,250"}, 2, "outside the source's limits"},
        {{"--source", "fluke:COM7"}, 2, "no command set 'fluke'"},
        {{"--source", "./none.json:COM7"}, 8, "./none.json"},
        {{"--reference", "scpi:COM9"}, 3, "COM9"},
        {{"--resume"}, 11, "holds no run.json"},
    };
    // An instrument silent from the start: told before anything is set or written.
    {
        sims.clear();
        Rack({"--reference-silent"});
        const CliRun run = Run();
        EXPECT_EQ(run.exitCode, 4) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("the reference: the instrument does not answer (nothing done)"))
            << run.err.toStdString();
        sims.clear();
        Rack({"--source-silent"});
        EXPECT_TRUE(Run().err.contains("the source: the instrument does not answer (nothing done)"));
        EXPECT_FALSE(QFile::exists(QDir(RunDir()).filePath("run.json")));
        sims.clear();
        QFile::remove(Log());
        Rack();
    }
    for (const Case& c : cases) {
        const CliRun run = Run(c.extra);
        EXPECT_EQ(run.exitCode, c.exit) << c.extra.join(' ').toStdString() << ": " << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << run.err.toStdString();
    }
    EXPECT_EQ(WritesLogged(Log()), 0);
}

}  // namespace
}  // namespace cli_test

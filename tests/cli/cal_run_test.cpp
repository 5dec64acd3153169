// ktr5160-cli cal run against the simulator's units, dry block and reference: a whole run, a stop and
// its resume, and the instrument faults, each parking the source and writing nothing to any unit.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include "cli_fixture.h"
#include "records/session_file.h"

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
    SimProcess& Rack(const QStringList& extra = {}, int sourcePort = 7) {
        SimProcess& sim =
            StartSim(1, QStringList{"--stations",     "1-2",  "--lag",         "1",
                                    "--bath",         "25",   "--spread-r",    "1%",
                                    "--seed",         "5",    "--source",      dir.Link(sourcePort),
                                    "--source-proto", "scpi", "--source-slew", "600",
                                    "--source-tau",   "0.5",  "--reference",   dir.Link(8),
                                    "--log",          Log()} +
                            extra);
        for (int i = 0; i < 250 && !(QFile::exists(dir.Link(sourcePort)) && QFile::exists(dir.Link(8))); ++i)
            QThread::msleep(20);
        return sim;
    }
    QString Log() const { return tmp.filePath("sim.log"); }
    QString RunDir() const { return tmp.filePath("run"); }
    // The run with its default options; an option in extra takes the place of its default.
    CliRun Run(const QStringList& extra = {}, int limitMs = 120000) {
        return RunCli(RunArgs(extra), limitMs);
    }
    QStringList RunArgs(const QStringList& extra = {}) const {
        const QStringList defaults{
            "--stations",   "1-2",       "--points",      "20,40",     "--channels",     "1-7",
            "--source",     "scpi:COM7", "--reference",   "scpi:COM8", "--procedure",    "two-point",
            "--tolerance",  "0.1",       "--uncertainty", "0.01",      "--reference-id", "SIM-REF",
            "--technician", "Li Wei",    "--samples",     "4",         "--window",       "3"};
        QStringList args{"-p", "COM1", "--json", "cal", "run", RunDir()};
        for (int i = 0; i + 1 < defaults.size(); i += 2)
            if (!extra.contains(defaults[i])) args << defaults[i] << defaults[i + 1];
        return args + extra;
    }
};

TEST_F(CalRunTest, EveryUnitIsCalibratedAndTheSourceParked) {
    Rack({"--reference-offset", "0.05"});
    const CliRun run = Run();
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonArray units = run.Json()["units"].toArray();
    ASSERT_EQ(units.size(), 2);
    for (const QJsonValue& u : units) {
        EXPECT_EQ(u.toObject()["state"].toString(), "finished");
        // Each point keeps the reference as it read and its scatter, for the medium's stability.
        const QJsonArray points = u.toObject()["points"].toArray();
        ASSERT_EQ(points.size(), 3);
        for (const QJsonValue& p : points) {
            EXPECT_TRUE(p.toObject()["reference_stddev"].isDouble());
            EXPECT_LT(p.toObject()["reference_stddev"].toDouble(), 0.02);
        }
    }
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

    // Every unit's certificate at once, each from its record.
    const CliRun report = RunCli({"--json", "cal", "report", RunDir(), "--lang", "en"});
    ASSERT_EQ(report.exitCode, 0) << report.err.toStdString();
    const QJsonArray certificates = report.Json()["units"].toArray();
    ASSERT_EQ(certificates.size(), 2);
    for (const QJsonValue& c : certificates) {
        EXPECT_FALSE(c.toObject()["draft"].toBool());
        EXPECT_TRUE(QFile::exists(c.toObject()["pdf"].toString()))
            << c.toObject()["pdf"].toString().toStdString();
    }
    EXPECT_TRUE(QFile::exists(QDir(RunDir()).filePath("station-2.pdf")));
    // A unit's file changed after it was recorded gives no certificate; the other units' still come.
    const QString second = QDir(RunDir()).filePath("station-2.json");
    QJsonObject edited = QJsonDocument::fromJson(Bytes(second)).object();
    QJsonObject setup = edited["setup"].toObject();
    setup["technician"] = "Someone Else";
    edited["setup"] = setup;
    {
        QFile f(second);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(edited).toJson());
    }
    QFile::remove(QDir(RunDir()).filePath("station-1.pdf"));
    QFile::remove(QDir(RunDir()).filePath("station-2.pdf"));
    const CliRun partly = RunCli({"cal", "report", RunDir()});
    EXPECT_EQ(partly.exitCode, 11) << partly.err.toStdString();
    EXPECT_TRUE(partly.err.contains("station 2:")) << partly.err.toStdString();
    EXPECT_TRUE(QFile::exists(QDir(RunDir()).filePath("station-1.pdf")));
    EXPECT_FALSE(QFile::exists(QDir(RunDir()).filePath("station-2.pdf")));
}

// The adjustment limit in a rack: a channel within it at both points keeps its registers, is named in
// its unit's result, and is decided as found; every other channel is written.
TEST_F(CalRunTest, ChannelsWithinTheAdjustmentLimitAreNamedAndLeftAsFound) {
    Rack();
    const CliRun run = Run({"--adjust-limit", "0.1", "--as-left", "all"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    int kept = 0;
    for (const QJsonValue& u : run.Json()["units"].toArray()) {
        const QJsonObject unit = u.toObject();
        ASSERT_EQ(unit["state"].toString(), "finished");
        const QJsonArray notAdjusted = unit["not_adjusted"].toArray();
        kept += notAdjusted.size();
        cal::Session s;
        const QString file =
            QDir(RunDir()).filePath(QStringLiteral("station-%1.json").arg(unit["station"].toInt()));
        ASSERT_TRUE(records::ReadSessionFile(file, s).ok()) << file.toStdString();
        ASSERT_TRUE(s.proposal && s.written);
        EXPECT_EQ(s.setup.asLeft, cal::AsLeftAt::All);
        for (int ch = 0; ch < 7; ++ch) {
            const bool within = notAdjusted.contains(QStringLiteral("CH%1").arg(ch + 1));
            EXPECT_EQ((*s.proposal)[ch].fault == cal::ChannelFault::WithinAdjustLimit, within) << ch;
            if (within) {
                EXPECT_EQ((*s.written)[ch], s.asFound[ch]) << ch;
                EXPECT_EQ(s.asLeftDecision[ch], s.asFoundDecision[ch]) << ch;
            }
        }
    }
    EXPECT_GT(kept, 0) << "the seed's spread leaves some channel within 0.1 °C";
}

TEST_F(CalRunTest, EachInstrumentFaultParksTheSourceAndWritesNothing) {
    // The block with a reference input and a stability query, and that profile changed: a block that
    // never gives the word it waits for, and one whose word fits no pattern.
    const QString example = QString::fromUtf8(
        Bytes(QStringLiteral(KTR5160_SOURCE_DIR "/docs/instruments/scpi-block-with-reference.json")));
    auto profile = [&](const char* name, const QString& from, const QString& to) {
        const QString path = tmp.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QString(example).replace(from, to).toUtf8());
        return path + ":COM7";
    };
    const QString own = profile("block.json", {}, {});
    const QString neverStable = profile("never.json", "\"stableWhen\": \"1\"", "\"stableWhen\": \"STABLE\"");
    const QString garbled = profile("garbled.json", "\"reply\": \"{s}\", \"stableWhen\"",
                                    "\"reply\": \"STAB={s}\", \"stableWhen\"");
    struct Case {
        QStringList sim;
        QStringList run;
        int exit;
        const char* fault;
    } cases[] = {
        {{"--source-unsettled"}, {"--settle-timeout", "8"}, 9, "not-settled"},
        {{"--reference-offset", "3"}, {"--settle-timeout", "8"}, 9, "never-stable"},
        // The source holds its band, but never says it is stable.
        {{}, {"--source", neverStable, "--settle-timeout", "8"}, 9, "not-settled"},
        {{}, {"--source", garbled}, 5, "garbage"},
        // The source's own reference input falls silent.
        {{"--reference-silent"}, {"--source", own, "--reference", ""}, 4, "silent"},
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

// A unit that leaves the line half way through its apply is dropped with what went in named, never as
// "nothing done": every write is in its session, and the run's status is the partial write's.
TEST_F(CalRunTest, AnApplyStoppedHalfWayIsToldAsAPartialWrite) {
    Rack({"--leave-after-writes", "2"});
    const CliRun run = Run();
    EXPECT_EQ(run.exitCode, 13) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("written in part")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("written before it: CH")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("cal restore")) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("nothing done")) << run.err.toStdString();
    EXPECT_EQ(WritesLogged(Log()), 4) << "two writes went in to each unit";
    for (const char* station : {"station-1.json", "station-2.json"}) {
        const QJsonObject s = QJsonDocument::fromJson(Bytes(QDir(RunDir()).filePath(station))).object();
        const QJsonArray writes = s["writes"].toArray();
        // The first read back as written; the second went in, but its read-back got no answer.
        ASSERT_EQ(writes.size(), 2) << station;
        EXPECT_TRUE(writes[0].toObject()["kept"].toBool());
        EXPECT_FALSE(writes[1].toObject()["answered"].toBool());
        EXPECT_NE(s["state"].toString(), "applied");
    }
}

// A profile that reads the source's own reference input stands for the readout: --reference is left
// out, the block's reference input (with its error) is what the points are taken at, and the block's
// own stability word is asked beside the run's gate.
TEST_F(CalRunTest, TheReferenceMayBeTheSourcesOwnInput) {
    Rack({"--reference-offset", "0.05"});
    const QString profile =
        QStringLiteral(KTR5160_SOURCE_DIR "/docs/instruments/scpi-block-with-reference.json");
    const CliRun run = RunCli({"-p",
                               "COM1",
                               "--json",
                               "cal",
                               "run",
                               RunDir(),
                               "--stations",
                               "1-2",
                               "--points",
                               "30",
                               "--channels",
                               "1-7",
                               "--source",
                               profile + ":COM7",
                               "--procedure",
                               "offset",
                               "--tolerance",
                               "0.1",
                               "--uncertainty",
                               "0.01",
                               "--reference-id",
                               "BLOCK-REF",
                               "--technician",
                               "Li Wei",
                               "--samples",
                               "4",
                               "--window",
                               "3"},
                              120000);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    bool taken = false;
    for (const QString& line : run.err.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o["state"] != "taken") continue;
        taken = true;
        EXPECT_NEAR(o["reference"].toDouble(), 30.05, 0.02) << line.toStdString();
    }
    EXPECT_TRUE(taken);
    const QJsonObject state = QJsonDocument::fromJson(Bytes(QDir(RunDir()).filePath("run.json"))).object();
    EXPECT_EQ(state["plan"].toObject()["reference"].toString(), "");

    // A source whose profile has no reference input still needs the readout.
    QDir(RunDir()).removeRecursively();
    const CliRun refused = Run({"--reference", ""});
    EXPECT_EQ(refused.exitCode, 2) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains("--reference is needed")) << refused.err.toStdString();
}

// --resume takes the plan from run.json for every option left out, and refuses one given otherwise
// before anything is done; the run then goes on where it stopped.
TEST_F(CalRunTest, AResumeHoldsToThePlanInRunJson) {
    {
        SimProcess& sim = Rack({"--source-unsettled"});
        const CliRun first = Run({"--settle-timeout", "8"});
        ASSERT_EQ(first.exitCode, 9) << first.err.toStdString();
        sim.Stop();
        sims.clear();
    }
    Rack();
    struct Case {
        QStringList extra;
        const char* says;
    } mismatches[] = {
        {{"--points", "20,50"}, "--points 20,50 (the run's: 20,40)"},
        {{"--stations", "1"}, "--stations 1 (the run's: 1-2)"},
        {{"--procedure", "offset", "--tolerance", "0.2"},
         "--procedure offset (the run's: two-point), --tolerance 0.2"},
        {{"--source", "ascii:COM7"}, "--source ascii:COM7 (the run's: scpi:COM7)"},
        {{"--adjust-limit", "0.05"}, "--adjust-limit 0.05 (the run's: none)"},
    };
    for (const Case& c : mismatches) {
        const CliRun run = RunCli(QStringList{"-p", "COM1", "cal", "run", RunDir(), "--resume"} + c.extra);
        EXPECT_EQ(run.exitCode, 2) << c.says << ": " << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("nothing done")) << run.err.toStdString();
    }
    EXPECT_EQ(WritesLogged(Log()), 0);
    // The same plan written otherwise is no mismatch, and the time a point may take to settle may be
    // given anew; the rest comes from run.json.
    const CliRun resumed = RunCli({"-p", "COM1", "--json", "cal", "run", RunDir(), "--resume", "--stations",
                                   "1,2", "--points", "20.0,40", "--settle-timeout", "120"},
                                  120000);
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err.toStdString();
    const QJsonArray units = resumed.Json()["units"].toArray();
    ASSERT_EQ(units.size(), 2);
    for (const QJsonValue& u : units) EXPECT_EQ(u.toObject()["state"].toString(), "finished");
    EXPECT_GT(WritesLogged(Log()), 0);
}

// The rack's instruments and units going away mid-run (unplugged) end the run with the reason and nothing
// written; resumed once they are back, the source under another COMn, the run finds the source's adapter
// by its identity and goes on at the first unfinished point.
TEST_F(CalRunTest, ARunCutByAnUnplugIsResumedWhereTheAdapterIsBack) {
    const QString adapter = QStringLiteral("usb-KTR_Dry_Block_0001-if00-port0");
    Rack();
    ASSERT_TRUE(dir.LinkById(adapter, 7));
    QProcess cli;
    cli.start(QStringLiteral(KTR5160_CLI_PATH), RunArgs());
    ASSERT_TRUE(cli.waitForStarted());
    QString err;
    QElapsedTimer t;
    t.start();
    while (!err.contains("\"state\":\"taken\"") && t.elapsed() < 90000 && cli.state() == QProcess::Running) {
        cli.waitForReadyRead(200);
        err += QString::fromUtf8(cli.readAllStandardError());
    }
    ASSERT_TRUE(err.contains("\"state\":\"taken\"")) << err.toStdString();
    sims.clear();  // the whole rack goes
    dir.RemoveById(adapter);
    ASSERT_TRUE(cli.waitForFinished(60000));
    err += QString::fromUtf8(cli.readAllStandardError());
    EXPECT_EQ(cli.exitCode(), 3) << err.toStdString();
    EXPECT_TRUE(err.contains("cal run --resume continues once it is back")) << err.toStdString();
    // The source went with the rest: it could not be parked, and says so.
    EXPECT_TRUE(err.contains("\"state\":\"not-parked\"")) << err.toStdString();
    EXPECT_TRUE(err.contains("set it by hand")) << err.toStdString();
    EXPECT_EQ(WritesLogged(Log()), 0);
    const QJsonObject cut = QJsonDocument::fromJson(Bytes(QDir(RunDir()).filePath("run.json"))).object();
    EXPECT_FALSE(cut["finished"].toBool());
    EXPECT_TRUE(cut["identities"].toObject()["source"].toString().contains(adapter));
    for (const QJsonValue& u : cut["stations"].toArray()) {
        EXPECT_FALSE(u.toObject()["dropped"].toBool());
        EXPECT_EQ(u.toObject()["points"].toInt(), 1);
    }

    // Back, the source at COM9 now.
    QFile::remove(Log());
    Rack({}, 9);
    ASSERT_TRUE(dir.LinkById(adapter, 9));
    const CliRun resumed = RunCli({"-p", "COM1", "--json", "cal", "run", RunDir(), "--resume"}, 120000);
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err.toStdString();
    EXPECT_TRUE(resumed.err.contains("is COM9 now")) << resumed.err.toStdString();
    EXPECT_FALSE(resumed.err.contains("{\"phase\":\"as_found\",\"point\":1,"))
        << "point 1 is not measured again";
    for (const QJsonValue& u : resumed.Json()["units"].toArray()) {
        EXPECT_EQ(u.toObject()["state"].toString(), "finished");
        EXPECT_EQ(u.toObject()["points"].toArray().size(), 3);
    }
    EXPECT_GT(WritesLogged(Log()), 0);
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
        {{"--adjust-limit", "0.2"}, 2, "adjustment limit"},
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

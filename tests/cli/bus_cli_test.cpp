// ktr5160-cli on a line of several simulated units: the station scan, watch --stations and
// commissioning units that all come at one address, with the faults a rig meets.
#include <sys/resource.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <csignal>

#include "cli_fixture.h"
#include "records/store.h"

using namespace cli_test;

namespace {

QString ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// address -> ID of every clean station in a scan's JSON, and the collisions.
struct ScanSeen {
    std::map<int, int> ids;
    std::vector<int> collisions;
    int others = 0;
};

ScanSeen Seen(const QJsonObject& o) {
    ScanSeen s;
    for (const QJsonValue v : o.value("stations").toArray()) {
        const QJsonObject st = v.toObject();
        if (st.value("collision").toBool())
            s.collisions.push_back(st.value("address").toInt());
        else if (st.value("id").isDouble() && st.size() == 2)
            s.ids[st.value("address").toInt()] = st.value("id").toInt();
        else
            ++s.others;
    }
    return s;
}

class BusCli : public CliTest {};

TEST_F(BusCli, AScanFindsAllThirtyTwoStationsWithTheirIdsAndNothingElse) {
    StartSim(1, {"--stations", "1-32", "--baud", "115200"});
    const CliRun r = RunCli(Args("-p COM1 -b 115200 --json scan --stations 1-247 --answer-ms 20"), 60000);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const ScanSeen s = Seen(r.Json());
    std::map<int, int> expected;
    for (int a = 1; a <= 32; ++a) expected[a] = 23100 + a;
    EXPECT_EQ(s.ids, expected);
    EXPECT_TRUE(s.collisions.empty());
    EXPECT_EQ(s.others, 0);
    EXPECT_EQ(r.Json().value("addresses").toInt(), 247);
    EXPECT_EQ(r.Json().value("probes").toInt(), 247) << "one probe per address on a clean line";
}

TEST_F(BusCli, ACollisionIsToldAsOneAndTheOtherStationsStayClean) {
    StartSim(1, {"--stations", "1-32", "--station", "7:999"});
    const CliRun json = RunCli(Args("-p COM1 --json scan --stations 1-34"));
    EXPECT_EQ(json.exitCode, 5) << json.err.toStdString();
    const ScanSeen s = Seen(json.Json());
    EXPECT_EQ(s.collisions, std::vector<int>{7});
    EXPECT_EQ(s.ids.size(), 31u);
    EXPECT_EQ(s.ids.count(7), 0u);
    EXPECT_EQ(s.ids.at(8), 23108);
    EXPECT_EQ(json.Json().value("error").toObject().value("exit").toInt(), 5);

    const CliRun text = RunCli(Args("-p COM1 scan --stations 6-8"));
    EXPECT_EQ(text.exitCode, 5);
    EXPECT_TRUE(
        text.out.contains("station 6: ID 23106\nstation 7: likely address collision: garbled replies on 3 "
                          "of 3 probes while other stations answer cleanly\nstation 8: ID 23108\n"))
        << text.out.toStdString();
}

// Unit 1 answers 80 ms late, past the 50 ms allowance: its reply lands in the probe of address 2. It
// is found late, by its own address and ID, with the hint; address 2 is empty, not a collision.
TEST_F(BusCli, ALateAnswerIsToldByItsOwnAddressWithAHintAndIsNoCollision) {
    StartSim(1, {"--station", "1:101:80", "--station", "3:303:0"});
    const CliRun r = RunCli(Args("-p COM1 scan --stations 1-3"));
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(
        r.out.contains("station 1: ID 101, answers late: its reply came after the 50 ms answer "
                       "allowance, during another probe (raise --answer-ms)\nstation 3: ID 303\n"))
        << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("station 2")) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("collision")) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("station 1 answers after the 50 ms answer allowance: raise --answer-ms"))
        << r.err.toStdString();
    const CliRun json = RunCli(Args("-p COM1 --json scan --stations 1-3"));
    const QJsonArray stations = json.Json().value("stations").toArray();
    ASSERT_EQ(stations.size(), 2) << json.out.toStdString();
    EXPECT_EQ(stations[0].toObject().value("address").toInt(), 1);
    EXPECT_TRUE(stations[0].toObject().value("late").toBool());
    EXPECT_EQ(stations[0].toObject().value("id").toInt(), 101);

    // Given the time it needs, it answers in its own probe.
    const CliRun slow = RunCli(Args("-p COM1 scan --stations 1-3 --answer-ms 150"));
    EXPECT_EQ(slow.exitCode, 0) << slow.err.toStdString();
    EXPECT_TRUE(slow.out.startsWith("station 1: ID 101\nstation 3: ID 303\n")) << slow.out.toStdString();
}

// Noise on the line while a scan runs: bytes at empty addresses are noise, told as such, not
// collisions; the units are found.
TEST_F(BusCli, NoiseOnTheLineIsToldAsNoiseNotAsCollisions) {
    SimProcess& sim = StartSim(1, {"--stations", "1-2", "--baud", "115200"});
    QProcess scan;
    scan.start(QStringLiteral(KTR5160_CLI_PATH),
               Args("-p COM1 -b 115200 --json scan --stations 1-60 --answer-ms 20"));
    ASSERT_TRUE(scan.waitForStarted());
    // Bursts of random bytes, about 1 KB/s, until the scan ends.
    while (!scan.waitForFinished(40)) ASSERT_TRUE(sim.Control("flood 40"));
    const QJsonObject o = QJsonDocument::fromJson(scan.readAllStandardOutput()).object();
    const QString err = QString::fromUtf8(scan.readAllStandardError());
    const ScanSeen seen = Seen(o);
    EXPECT_TRUE(seen.collisions.empty()) << QJsonDocument(o).toJson().toStdString();
    EXPECT_EQ(seen.ids.size(), 2u) << QJsonDocument(o).toJson().toStdString();
    EXPECT_EQ(scan.exitCode(), 0) << err.toStdString();
    // The noise was heard somewhere: the bursts outlast the drain before a probe.
    EXPECT_GT(o.value("noise").toArray().size(), 0) << QJsonDocument(o).toJson().toStdString();
    for (const QJsonValue a : o.value("noise").toArray()) EXPECT_GT(a.toInt(), 2);
}

TEST_F(BusCli, BadStationListsAreUsageErrorsAndNothingIsSent) {
    SimProcess& sim = StartSim(1, {"--stations", "1-2", "--log", tmp.filePath("sim.log")});
    struct Case {
        QString args;
        QString message;
    };
    const Case cases[] = {
        {"scan --stations 0-3", "scan: --stations: stations are addresses 1 to 247"},
        {"scan --stations 5-2", "'5-2' is not"},
        {"scan --stations 1,1", "station 1 is given twice"},
        {"watch --stations 1,248", "watch: --stations: stations are addresses 1 to 247"},
        {"scan --answer-ms 20", "--answer-ms"},
        {"scan --stations 1 --answer-ms 0", "an answer allowance in whole ms from 1 to 10000"},
    };
    for (const Case& c : cases) {
        const CliRun r = RunCli(Args("-p COM1 " + c.args));
        EXPECT_EQ(r.exitCode, 2) << c.args.toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << c.args.toStdString() << ": " << r.err.toStdString();
    }
    EXPECT_FALSE(ReadAll(tmp.filePath("sim.log")).contains("RX")) << "nothing reached the line";
    EXPECT_TRUE(sim.Running());
}

// Temperatures and resistances of every station in each cycle; a station that never answers in the
// whole run ends the watch as no success, named by its address.
TEST_F(BusCli, WatchStationsLogsEveryStationEachCycleAndPollsASilentOneLessOften) {
    SimProcess& sim = StartSim(1, {"--stations", "1-32", "--baud", "115200"});
    ASSERT_TRUE(sim.Control("unit 5 off"));
    const CliRun r =
        RunCli(Args("-p COM1 -b 115200 -t 300 watch --stations 1-32 --count 3 --interval 0"), 60000);
    EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("station 5: no reply to 05 03 00 28")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("station 5 does not answer: polled once in 5 cycles")) << r.err.toStdString();
    EXPECT_TRUE(
        r.err.contains("station 5 never gave a good reply in the whole run (station 5: 1 poll, the "
                       "first ended in no reply)"))
        << r.err.toStdString();
    const QStringList rows = r.out.split("\r\n", Qt::SkipEmptyParts);
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_TRUE(rows[0].startsWith("time,station,CH1 (°C)")) << rows[0].toStdString();
    // Three cycles of 32, but the silent station only in the first: its next turn is cycle 5.
    ASSERT_EQ(rows.size(), 1 + 3 * 32 - 2) << r.out.toStdString();
    std::vector<int> order;
    for (int i = 1; i < rows.size(); ++i) {
        const QStringList cells = rows[i].split(',');
        ASSERT_EQ(cells.size(), 19) << rows[i].toStdString();
        const int station = cells[1].toInt();
        order.push_back(station);
        EXPECT_EQ(cells[18], station == 5 ? "无应答" : "正常") << rows[i].toStdString();
        if (station != 5) {
            EXPECT_EQ(cells[2], "25") << rows[i].toStdString();
            EXPECT_EQ(cells[10], "10000") << "the resistances too: " << rows[i].toStdString();
        }
    }
    std::vector<int> expected;
    for (int cycle = 0; cycle < 3; ++cycle)
        for (int a = 1; a <= 32; ++a)
            if (a != 5 || cycle == 0) expected.push_back(a);
    EXPECT_EQ(order, expected);

    // A silent station that comes back within the run is a success.
    ASSERT_TRUE(sim.Control("unit 5 on"));
    const CliRun back =
        RunCli(Args("-p COM1 -b 115200 -t 300 watch --stations 4-6 --count 2 --interval 0"), 60000);
    EXPECT_EQ(back.exitCode, 0) << back.err.toStdString();
    // With --json the last line is the error, which names the stations.
    ASSERT_TRUE(sim.Control("unit 5 off"));
    ASSERT_TRUE(sim.Control("unit 6 off"));
    const CliRun json =
        RunCli(Args("-p COM1 -b 115200 -t 300 --json watch --stations 4-6 --count 2 --interval 0"), 60000);
    EXPECT_EQ(json.exitCode, 4) << json.err.toStdString();
    const QStringList lines = json.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    const QJsonObject error =
        QJsonDocument::fromJson(lines.last().toUtf8()).object().value("error").toObject();
    EXPECT_EQ(error.value("exit").toInt(), 4) << lines.last().toStdString();
    EXPECT_TRUE(error.value("message").toString().startsWith("stations 5, 6 never gave a good reply"))
        << lines.last().toStdString();
}

// A commissioning run as a rig drives it: the tool asks on standard error for the next unit, the rig
// connects that one alone (the simulator's units on and off) and presses Enter.
class Commission : public CliTest {
  protected:
    void SetUp() override {
        // The records in the test's own folder, never the user's.
        qputenv("KTR5160_DATABASE", Records().toUtf8());
        sim = &StartSim(1, {"--station", "1:501", "--station", "1:502:0:off", "--station", "1:503:0:off",
                            "--log", tmp.filePath("sim.log")});
        ASSERT_TRUE(sim->Control("unit 1 off"));
    }
    void TearDown() override {
        qunsetenv("KTR5160_DATABASE");
        CliTest::TearDown();
    }
    QString Records() const { return tmp.filePath("records.sqlite"); }

    // The runs the records hold for a unit (every run for an empty ID).
    std::vector<records::CommissionRun> RecordedRuns(const QString& unit = {}) const {
        records::Connection c;
        c.sqlitePath = Records();
        records::Store store;
        std::vector<records::CommissionRun> runs;
        const records::Status opened = store.Open(c);
        EXPECT_TRUE(opened.ok()) << opened.message.toStdString();
        if (opened.ok()) {
            EXPECT_TRUE(store.Commissions(unit, runs).ok());
        }
        return runs;
    }

    QString WritePlan(const QString& text, const QString& name = "plan.csv") {
        const QString path = tmp.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        return path;
    }

    // Runs the command; each time it asks for a unit, only that unit is on (all of them for the check).
    CliRun Run(const QStringList& args) {
        QProcess p;
        if (fileSizeLimit > 0) {
            const rlim_t limit = rlim_t(fileSizeLimit);
            p.setChildProcessModifier([limit] {
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit l{limit, limit};
                setrlimit(RLIMIT_FSIZE, &l);
            });
        }
        p.start(QStringLiteral(KTR5160_CLI_PATH), QStringList{"-p", "COM1"} + args);
        CliRun r;
        QByteArray err;
        QElapsedTimer t;
        t.start();
        const QRegularExpression ask(
            QStringLiteral("connect (unit (\\d+) of \\d+|all \\d+ units)[^\\n]*\\n"));
        int at = 0;
        while (p.state() != QProcess::NotRunning && t.elapsed() < 60000) {
            p.waitForReadyRead(100);
            err += p.readAllStandardError();
            const QRegularExpressionMatch m = ask.match(QString::fromUtf8(err), at);
            if (!m.hasMatch()) continue;
            at = m.capturedEnd();
            for (int unit = 1; unit <= 3; ++unit) {
                const bool on = m.captured(2).isEmpty() || m.captured(2).toInt() == unit;
                EXPECT_TRUE(sim->Control(QStringLiteral("unit %1 %2").arg(unit).arg(on ? "on" : "off")));
            }
            if (m.captured(2).toInt() == 1 && !beforeFirst.isEmpty()) {
                EXPECT_TRUE(sim->Control(beforeFirst));
                beforeFirst.clear();
            }
            p.write("\n");
        }
        if (!p.waitForFinished(1000)) p.kill();
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(err + p.readAllStandardError());
        return r;
    }

    QJsonObject Result() const {
        return QJsonDocument::fromJson(ReadAll(tmp.filePath("plan-result.json")).toUtf8()).object();
    }
    QStringList Units(const QString& field) const {
        QStringList values;
        for (const QJsonValue u : Result().value("units").toArray())
            values << u.toObject().value(field).toVariant().toString();
        return values;
    }

    SimProcess* sim = nullptr;
    QString beforeFirst;     // a control command once unit 1 is connected, the first time only
    long fileSizeLimit = 0;  // bytes a file of the command may grow to (a full disk); 0: no limit
};

TEST_F(Commission, ThreeUnitsFromOneAddressEndWithThePlanChecked) {
    const QString profile = WritePlan(R"({"format":"ktr5160-backup","version":1,"id":1,)"
                                      R"("offsets":[0.15,0,0,0,0,0,0,-1.2],)"
                                      R"("b_values":[3950,3380,3950,3950,3950,3950,3950,3950]})",
                                      "profile.json");
    const QString plan =
        WritePlan("baud,19200\nprofile,profile.json\ncheck,1-16\nstation,11\nstation,12\nstation,13\n");
    const CliRun r = Run({"commission", "--technician", "Wang", plan});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    EXPECT_TRUE(Result().value("ok").toBool());
    EXPECT_TRUE(Result().value("checked").toBool());
    EXPECT_EQ(Units("address"), QStringList({"11", "12", "13"}));
    EXPECT_EQ(Units("id"), QStringList({"501", "502", "503"}));
    EXPECT_EQ(Units("state"), QStringList({"done", "done", "done"}));
    EXPECT_EQ(ReadAll(tmp.filePath("plan-result.csv")),
              "address,id,found_at,state,note\r\n11,501,1,done,\r\n12,502,1,done,\r\n13,503,1,done,\r\n");
    EXPECT_TRUE(
        ReadAll(tmp.filePath("plan-result-plan.csv")).contains("baud,19200\r\nprofile,profile.json\r\n"));
    // The run is in the records, each unit by its hardware ID, and the output says where.
    const std::vector<records::CommissionRun> runs = RecordedRuns(QStringLiteral("502"));
    ASSERT_EQ(runs.size(), 1u);
    const records::CommissionRun& run = runs.front();
    EXPECT_EQ(run.planFile, plan);
    EXPECT_EQ(run.technician, QStringLiteral("Wang"));
    EXPECT_EQ(run.baud, 19200);
    EXPECT_EQ(run.profile, QStringLiteral("profile.json"));
    EXPECT_TRUE(run.checked);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.stations, std::vector<int>({11, 12, 13}));
    EXPECT_LE(run.startedMs, run.finishedMs);
    ASSERT_EQ(run.units.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const records::CommissionedUnit& u = run.units[i];
        EXPECT_EQ(u.hardwareId, QString::number(501 + i));
        EXPECT_EQ(u.address, 11 + i);
        EXPECT_EQ(u.baud, 19200);
        EXPECT_EQ(u.parity, QStringLiteral("none"));
        EXPECT_EQ(u.stopBits, 1);
        EXPECT_EQ(u.outcome, QStringLiteral("done"));
    }
    EXPECT_TRUE(r.out.contains("recorded in SQLite " + Records() + " as run " + run.id))
        << r.out.toStdString();
    EXPECT_EQ(Result().value("records").toObject().value("run").toString(), run.id);
    // The unit's history shows where it was commissioned.
    const CliRun history = RunCli({"history", "--id", "502"});
    EXPECT_EQ(history.exitCode, 0) << history.err.toStdString();
    EXPECT_TRUE(history.out.contains(
        QRegularExpression(QStringLiteral("%1 +12 +19200 none 1 +done +Wang").arg(run.id))))
        << history.out.toStdString();
    EXPECT_TRUE(history.out.contains("no calibration of unit 502")) << history.out.toStdString();
    const QJsonArray commissioned =
        RunCli({"--json", "history", "--id", "503"}).Json().value("commissioning").toArray();
    ASSERT_EQ(commissioned.size(), 1);
    EXPECT_EQ(commissioned[0].toObject().value("address"), QJsonValue(13));
    EXPECT_EQ(commissioned[0].toObject().value("run"), QJsonValue(run.id));
    // Each unit holds its place, its rate and the profile.
    const CliRun id = RunCli(Args("-p COM1 -b 19200 -a 12 --json read id"));
    EXPECT_EQ(id.Json().value("id"), QJsonValue(502)) << id.out.toStdString();
    const CliRun offsets = RunCli(Args("-p COM1 -b 19200 -a 13 --json read offsets"));
    EXPECT_EQ(ChannelValue(offsets.Json().value("offsets"), "CH8"), QJsonValue(-1.2))
        << offsets.out.toStdString();
}

// Two units connected at once garble each other at the factory address: nothing is written, and the
// operator is asked again for the one unit.
TEST_F(Commission, TwoUnitsConnectedAtOnceAreToldAndTheUnitIsAskedForAgain) {
    beforeFirst = "unit 2 on";
    const CliRun r = Run({"commission", WritePlan("check,1-16\nstation,11\nstation,12\nstation,13\n")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(
        r.err.contains("unit 1 of 3: station 1 answers garbled, as two units at once do: connect one unit "
                       "alone"))
        << r.err.toStdString();
    EXPECT_EQ(r.err.count("connect unit 1 of 3"), 2) << r.err.toStdString();
    EXPECT_EQ(Units("id"), QStringList({"501", "502", "503"}));
    EXPECT_TRUE(Result().value("ok").toBool());
}

// The result files are written whole or not at all: on a disk that fills up, the result that does not fit
// leaves the file of the run before as it was, and the command says so with its file exit status.
TEST_F(Commission, AResultThatCannotBeWrittenWholeLeavesTheFileBefore) {
    const QString plan = WritePlan("check,1-16\nstation,11\nstation,12\nstation,13\n");
    const QString json = tmp.filePath("plan-result.json");
    WritePlan("the run before\n", QFileInfo(json).fileName());
    fileSizeLimit = 256;  // room for the port's lock and the small CSV files, not for the result's JSON
    const CliRun r = Run({"commission", plan});
    EXPECT_EQ(r.exitCode, 8) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("plan-result.json")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("nothing was written there")) << r.err.toStdString();
    EXPECT_EQ(ReadAll(json), "the run before\n");
}

// Records that cannot be opened cost the run nothing: a warning, and the files as always.
TEST_F(Commission, RecordsThatCannotBeOpenedAreAWarningAndTheFilesAreStillSaved) {
    QDir().mkpath(tmp.filePath("folder.sqlite"));
    const CliRun r = Run({"--json", "commission", "--db", tmp.filePath("folder.sqlite"),
                          WritePlan("check,1-16\nstation,11\nstation,12\nstation,13\n")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("warning: the run is not in the records: cannot open SQLite"))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("it is a folder")) << r.err.toStdString();
    EXPECT_TRUE(Result().value("ok").toBool());
    EXPECT_TRUE(Result().value("records").isNull());
    EXPECT_TRUE(Result().value("records_warning").toString().contains("folder.sqlite"));
    // Standard output is the one result document; the steps as they went are on standard error.
    QJsonParseError parsed;
    const QJsonDocument printed = QJsonDocument::fromJson(r.out.toUtf8(), &parsed);
    ASSERT_EQ(parsed.error, QJsonParseError::NoError) << r.out.toStdString();
    EXPECT_EQ(printed.object().value("records_warning"), Result().value("records_warning"));
    EXPECT_TRUE(r.err.contains("unit 1 of 3: ID 501")) << r.err.toStdString();
    EXPECT_TRUE(ReadAll(tmp.filePath("plan-result.csv")).contains("11,501,1,done,"));
    EXPECT_FALSE(QFile::exists(Records())) << "the default records are not used instead";
}

TEST_F(Commission, BadPlansAreToldAndNothingIsSent) {
    struct Case {
        const char* plan;
        const char* message;
    };
    const Case cases[] = {
        {"station,11\nstation,12\nstation,11\n", "line 3: station 11 is already in the plan (line 1)"},
        {"station,11\nstation,248\n", "line 2: station '248' is outside 1 to 247"},
        {"station,0\n", "line 1: station '0' is outside 1 to 247"},
        {"baud,12345\nstation,3\n", "line 1: baud '12345' is not a rate the transmitter offers"},
        {"profile,missing.json\nstation,3\n", "profile: cannot read"},
        {"", "the plan has no station rows"},
        {"check,7\nstation,11\nstation,12\nstation,13\n",
         "line 1: check 7 leaves out the plan's stations 11-13, which the final check would never probe"},
    };
    for (const Case& c : cases) {
        const CliRun r = RunCli({"-p", "COM1", "commission", WritePlan(c.plan)});
        EXPECT_EQ(r.exitCode, 8) << c.plan;
        EXPECT_TRUE(r.err.contains(c.message)) << c.plan << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("nothing written")) << r.err.toStdString();
    }
    EXPECT_FALSE(ReadAll(tmp.filePath("sim.log")).contains("RX")) << "nothing reached the line";
    EXPECT_FALSE(QFile::exists(tmp.filePath("plan-result.json")));
}

// A unit that does not keep its new address, and one pulled off the line as its address is written:
// each stops the run at that unit, the units after it untouched.
TEST_F(Commission, AWriteThatDoesNotReadBackOrAUnitRemovedMidWriteStopsTheRun) {
    struct Case {
        const char* name;
        const char* control;
        const char* note;
    };
    const Case cases[] = {
        {"not kept", "fault ignore-writes", "does not answer at station 11; it still answers at station 1"},
        // The unit answers the probe and the ID read, and is gone when the address write comes.
        {"removed", "unit 1 leave 2", "address: no reply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        beforeFirst = c.control;
        const CliRun r = Run({"-t", "300", "commission", WritePlan("station,11\nstation,12\nstation,13\n")});
        EXPECT_EQ(r.exitCode, 7) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.note)) << r.err.toStdString();
        EXPECT_EQ(Units("state"), QStringList({"failed", "pending", "pending"}));
        EXPECT_FALSE(Result().value("ok").toBool());
        EXPECT_FALSE(r.err.contains("connect unit 2")) << "the run stops at the failed unit";
        // The unit still answers where it was, with what it had.
        ASSERT_TRUE(sim->Control("fault none"));
        ASSERT_TRUE(sim->Control("unit 1 on"));
        const CliRun id = RunCli(Args("-p COM1 -a 1 --json read id"));
        EXPECT_EQ(id.Json().value("id"), QJsonValue(501)) << id.out.toStdString();
        ASSERT_TRUE(sim->Control("unit 1 off"));
    }
}

}  // namespace

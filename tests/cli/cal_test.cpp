// ktr5160-cli cal: a calibration session step by step against the simulator, and every kind of bad
// input refused with the SESSION file and the transmitter's registers left as they were.
#include <signal.h>
#include <sys/resource.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QPair>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <vector>

#include "cli_fixture.h"
#include "pg_server.h"
#include "records/connection.h"
#include "records/session_file.h"
#include "records/store.h"

namespace cli_test {
namespace {

QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes (function 06 or 16) the simulator received, from its --log.
int WritesLogged(const QString& log) {
    return QString::fromLatin1(FileBytes(log))
        .count(QRegularExpression(QStringLiteral("^RX [0-9A-F]{2} (06|10) "),
                                  QRegularExpression::MultilineOption));
}

class CalTest : public CliTest {
  protected:
    // The records in the test's own folder, never the user's.
    void SetUp() override { qputenv("KTR5160_DATABASE", tmp.filePath("records.sqlite").toUtf8()); }
    void TearDown() override {
        qunsetenv("KTR5160_DATABASE");
        CliTest::TearDown();
    }
    QString Session(const char* name = "unit.json") { return tmp.filePath(QString::fromLatin1(name)); }
    // cal start on COM1 with the options given after the defaults.
    CliRun Start(const QString& session, const QStringList& extra = {}) {
        return RunCli(QStringList{"-p", "COM1", "--json", "cal", "start", session, "--reference-id",
                                  "PT100-7", "--uncertainty", "0.01", "--technician", "Li Wei"} +
                      extra);
    }
    // A short window and few readings, so that a point on a steady channel takes about a second.
    CliRun Point(const QString& session, const QString& reference,
                 const QStringList& options = {"--window", "1", "--samples", "3"}) {
        return RunCli(QStringList{"-p", "COM1", "--json", "cal", "point", session, "--reference", reference} +
                      options);
    }
};

// Start reads the unit's identity and as-found registers into the SESSION file; a point measures the
// chosen channels against the reference. A channel reading 错误 never settles: the point is refused
// at its time-out, or taken on the technician's word with the channel's fault recorded.
TEST_F(CalTest, StartKeepsTheUnitAndAPointItsChannelsAgainstTheReference) {
    StartSim(1, {"--set", "0x01F6=65521", "--set", "0x025A=3435"});
    const QString file = Session();
    const CliRun start = Start(file, {"--channels", "1-3,8", "--procedure", "offset"});
    ASSERT_EQ(start.exitCode, 0) << start.err.toStdString();
    const QJsonObject s = start.Json();
    EXPECT_EQ(s.value("identity").toObject().value("id"), QJsonValue(23100));
    EXPECT_EQ(s.value("channels"), QJsonValue("1-3,8"));
    const QJsonObject found = s.value("as_found").toObject();
    EXPECT_EQ(found.keys(), (QStringList{"CH1", "CH2", "CH3", "CH8"}));
    EXPECT_EQ(found.value("CH3").toObject().value("offset"), QJsonValue(-0.15));
    EXPECT_EQ(found.value("CH3").toObject().value("b"), QJsonValue(3435));
    ASSERT_TRUE(QFile::exists(file));

    const CliRun refused = Point(file, "25.00", {"--window", "1", "--samples", "3", "--timeout", "1.5"});
    EXPECT_EQ(refused.exitCode, 9);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("CH8 (reads 错误, the error marker)")))
        << refused.err.toStdString();
    const CliRun point =
        Point(file, "25.00", {"--window", "1", "--samples", "3", "--timeout", "1.5", "--override"});
    ASSERT_EQ(point.exitCode, 0) << point.err.toStdString();
    EXPECT_EQ(point.Json().value("overridden"), QJsonValue(true));
    const QJsonObject ch = point.Json().value("channels").toObject();
    EXPECT_EQ(ch.keys(), (QStringList{"CH1", "CH2", "CH3", "CH8"}));
    EXPECT_NEAR(ch.value("CH2").toObject().value("mean").toDouble(), 25.03, 1e-9);
    EXPECT_NEAR(ch.value("CH2").toObject().value("error").toDouble(), 0.03, 1e-9);
    EXPECT_EQ(ch.value("CH2").toObject().value("count"), QJsonValue(3));
    EXPECT_GT(ch.value("CH1").toObject().value("mean_ohm").toDouble(), 9000);
    EXPECT_EQ(ch.value("CH8").toObject().value("fault"), QJsonValue("error_marker"));
    EXPECT_TRUE(point.err.contains(QStringLiteral("CH8: the channel reads 错误"))) << point.err.toStdString();
    EXPECT_EQ(point.Json().value("point"), QJsonValue(1));
}

// A point's JSON gives each number at the resolution of its quantity (never 0.030000000000001), and
// each channel's uncertainty budget: the reference's U/k, the readings' s/sqrt(n), the resolution, the
// medium's stability and uniformity, combined, expanded with k = 2, and the TUR.
TEST_F(CalTest, APointGivesItsNumbersAtTheirResolutionWithEachChannelsUncertainty) {
    StartSim(1);
    const QString file = Session();
    const CliRun start = RunCli({"-p", "COM1", "--json", "cal", "start", file, "--channels", "1-3",
                                 "--reference-id", "PT100-7", "--uncertainty", "0.02", "--reference-k", "2",
                                 "--uniformity", "0.009", "--technician", "Li Wei"});
    ASSERT_EQ(start.exitCode, 0) << start.err.toStdString();
    const CliRun point = Point(file, "25.00");
    ASSERT_EQ(point.exitCode, 0) << point.err.toStdString();
    // No number with more places than its quantity has.
    const QRegularExpression longNumber(QStringLiteral(":\\s*-?[0-9]+\\.[0-9]{5,}"));
    EXPECT_FALSE(longNumber.match(point.out).hasMatch()) << point.out.toStdString();
    EXPECT_TRUE(point.out.contains(QStringLiteral("\"error\": 0.03"))) << point.out.toStdString();
    const QJsonObject ch2 = point.Json().value("channels").toObject().value("CH2").toObject();
    const QJsonObject u = ch2.value("uncertainty").toObject();
    const QJsonObject parts = u.value("components").toObject();
    EXPECT_EQ(parts.keys(), (QStringList{"medium_stability", "medium_uniformity", "reference",
                                         "repeatability", "resolution"}));  // no drift given
    EXPECT_EQ(parts.value("reference"), QJsonValue(0.01));
    EXPECT_EQ(parts.value("resolution"), QJsonValue(0.0029));
    EXPECT_EQ(parts.value("medium_uniformity"), QJsonValue(0.0052));
    double sum = 0;
    for (const QString& key : parts.keys()) sum += std::pow(parts.value(key).toDouble(), 2);
    EXPECT_EQ(u.value("k"), QJsonValue(2));
    EXPECT_NEAR(u.value("expanded").toDouble(), 2 * std::sqrt(sum), 2e-4);
    EXPECT_NEAR(u.value("tur").toDouble(), 0.05 / u.value("expanded").toDouble(), 0.01);
    const CliRun text = RunCli({"-p", "COM1", "cal", "point", file, "--reference", "50", "--window", "1",
                                "--samples", "3", "--accept-implausible", "--timeout", "2", "--override"});
    EXPECT_TRUE(text.out.contains(QStringLiteral("U (k=2) °C")))
        << text.out.toStdString() << text.err.toStdString();
}

// Refused before anything is sent or saved: the file stays byte for byte, nothing is written.
TEST_F(CalTest, BadInputIsToldAndChangesNothing) {
    const QString log = tmp.filePath("sim.log");
    StartSim(1, {"--log", log});
    const QString file = Session();
    ASSERT_EQ(Start(file).exitCode, 0);
    const QString corrupt = Session("corrupt.json");
    {
        QFile f(corrupt);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(FileBytes(file).left(200));
    }
    const QString other = Session("other.json");
    {
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(FileBytes(file).replace("\"hardwareId\": \"23100\"", "\"hardwareId\": \"4242\""));
    }
    // Files that say a thing twice, or lack a number the session needs: read as Qt would guess them, the
    // second asFound would have restore write offset 10.00 and B 3000 to every channel.
    const auto edited = [&](const char* name, const char* pattern, const QString& to) {
        QString text = QString::fromUtf8(FileBytes(file));
        const QRegularExpression re(QString::fromUtf8(pattern));
        EXPECT_TRUE(text.contains(re)) << pattern;
        QFile f(Session(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.replace(re, to).toUtf8());
        return f.fileName();
    };
    const QString twice = edited(
        "twice.json", "\"asFoundDecision\"",
        QStringLiteral("\"asFound\": [%1{\"bKelvin\": 3000, \"offsetCenti\": 1000}],\n\"asFoundDecision\"")
            .arg(QStringLiteral("{\"bKelvin\": 3000, \"offsetCenti\": 1000},").repeated(7)));
    const QString nullWindow = edited("null-window.json", "\"windowSeconds\": [-+.0-9eE]+",
                                      QStringLiteral("\"windowSeconds\": null"));
    const QString bom = edited("bom.json", "^\\{", QStringLiteral("\uFEFF{"));
    struct Case {
        QStringList args;
        int exit;
        const char* message;
    };
    const Case cases[] = {
        {{"cal", "point", file, "--reference", "abc"}, 2, "--reference: a reference temperature in °C"},
        {{"cal", "point", file, "--reference", "nan"}, 2, "not nan"},
        {{"cal", "point", file, "--reference", "25,03"}, 2, "not 25,03"},
        {{"cal", "point", file}, 2, "--reference is missing"},
        {{"cal", "start", file, "--reference-id", "R", "--technician", "T"},
         11,
         "exists: a new session needs"},
        {{"cal", "start", Session("new.json"), "--channels", "0-9", "--reference-id", "R", "--technician",
          "T"},
         2,
         "channels from 1 to 8"},
        {{"cal", "start", Session("new.json"), "--procedure", "three", "--reference-id", "R", "--technician",
          "T"},
         2,
         "check, offset, two-point or multi, not three"},
        {{"cal", "start", Session("new.json"), "--reference-id", "R"}, 2, "--technician is missing"},
        {{"cal", "point", corrupt, "--reference", "25"}, 11, "not JSON"},
        {{"cal", "restore", twice}, 11, "the key \"asFound\" appears twice in one object"},
        {{"cal", "point", twice, "--reference", "25"}, 11, "the key \"asFound\" appears twice"},
        {{"cal", "point", nullWindow, "--reference", "25"},
         11,
         "session.setup.windowSeconds: expected a number, not null"},
        {{"cal", "restore", bom}, 11, "the file starts with a byte-order mark"},
        {{"cal", "point", Session("none.json"), "--reference", "25"}, 11, "cannot read"},
        {{"cal", "point", other, "--reference", "25"}, 11, "the transmitter with ID 4242"},
        // Records that cannot be kept: nothing is read from the unit and no SESSION file is made.
        {{"cal", "start", Session("new.json"), "--reference-id", "R", "--technician", "T", "--db",
          "/proc/self/no/records.sqlite"},
         12,
         ""},
        {{"cal", "start", Session("new.json"), "--reference-id", "R", "--technician", "T", "--db", corrupt},
         12,
         ""},
        {{"cal", "point", file, "--reference", "25", "--db", "postgresql://u:secret@localhost/x"},
         12,
         "password"},
    };
    const QByteArray before = FileBytes(file);
    for (const Case& c : cases) {
        const CliRun r = RunCli(QStringList{"-p", "COM1"} + c.args);
        EXPECT_EQ(r.exitCode, c.exit) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message)))
            << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_EQ(FileBytes(file), before) << c.args.join(' ').toStdString();
    }
    EXPECT_FALSE(QFile::exists(Session("new.json")));
    EXPECT_EQ(WritesLogged(log), 0);
}

// A unit that stops answering while a point settles ends the point with the exchange's status, a
// point whose channels do not settle in time with its own; neither records anything.
TEST_F(CalTest, APointThatCannotBeTakenLeavesTheSessionAsItWas) {
    SimProcess& sim = StartSim(1);
    const QString file = Session();
    ASSERT_EQ(Start(file).exitCode, 0);
    const QByteArray before = FileBytes(file);

    const CliRun unsettled = Point(file, "25", {"--window", "5", "--timeout", "1"});
    EXPECT_EQ(unsettled.exitCode, 9) << unsettled.err.toStdString();
    EXPECT_TRUE(unsettled.err.contains("did not settle within 1 s")) << unsettled.err.toStdString();
    EXPECT_EQ(FileBytes(file), before);

    QProcess cli;
    cli.start(QStringLiteral(KTR5160_CLI_PATH),
              {"-p", "COM1", "-t", "200", "cal", "point", file, "--reference", "25", "--window", "30"});
    ASSERT_TRUE(cli.waitForStarted(5000));
    QThread::msleep(1500);
    ASSERT_TRUE(sim.Control("fault silent"));
    ASSERT_TRUE(cli.waitForFinished(20000));
    EXPECT_EQ(cli.exitCode(), 4);
    EXPECT_TRUE(cli.readAllStandardError().contains("the point was not taken: no reply"));
    EXPECT_EQ(FileBytes(file), before);
}

// Ctrl-C or SIGTERM while the channels settle: the point is dropped, the records and then the SESSION
// file keep the session as interrupted, and the next point resumes it.
TEST_F(CalTest, ASignalDuringAPointKeepsTheSessionInterruptedAndTheNextPointResumesIt) {
    StartSim(1);
    const QString file = Session();
    // CH6 reads -15 °C and CH8 错误: neither belongs in a point at 25 °C.
    ASSERT_EQ(Start(file, {"--channels", "1-5,7"}).exitCode, 0);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        QProcess stopped;
        stopped.start(QStringLiteral(KTR5160_CLI_PATH),
                      {"-p", "COM1", "cal", "point", file, "--reference", "25", "--window", "30"});
        ASSERT_TRUE(stopped.waitForStarted(5000));
        QThread::msleep(1500);
        ::kill(static_cast<pid_t>(stopped.processId()), signal);
        ASSERT_TRUE(stopped.waitForFinished(10000));
        EXPECT_EQ(stopped.exitCode(), 1);
        const QByteArray err = stopped.readAllStandardError();
        EXPECT_TRUE(err.contains("keep the session as interrupted")) << err.toStdString();
        const QJsonObject kept = QJsonDocument::fromJson(FileBytes(file)).object();
        EXPECT_EQ(kept.value("state"), QJsonValue("interrupted"));
        EXPECT_TRUE(kept.value("points").toArray().isEmpty());
        const QJsonArray sessions =
            RunCli(Args("--json history --id 23100")).Json().value("sessions").toArray();
        ASSERT_EQ(sessions.size(), 1);
        EXPECT_EQ(sessions[0].toObject().value("state"), QJsonValue("interrupted"));
    }
    const CliRun resumed = Point(file, "25", {"--window", "1", "--samples", "3"});
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err.toStdString();
    EXPECT_EQ(resumed.Json().value("point"), QJsonValue(1));
    const QJsonObject kept = QJsonDocument::fromJson(FileBytes(file)).object();
    EXPECT_EQ(kept.value("state"), QJsonValue("measuring"));
    EXPECT_EQ(kept.value("notes").toArray().last(), QJsonValue("resumed"));
    const QJsonArray sessions = RunCli(Args("--json history --id 23100")).Json().value("sessions").toArray();
    EXPECT_EQ(sessions[0].toObject().value("state"), QJsonValue("measuring"));
}

// The registers as `read offsets` and `read b` give them: "CH1" -> [offset, B].
QMap<QString, QPair<double, int>> Registers() {
    QMap<QString, QPair<double, int>> out;
    const QJsonObject offsets =
        ByChannelName(RunCli(Args("-p COM1 --json read offsets")).Json().value("offsets"));
    const QJsonObject bs = ByChannelName(RunCli(Args("-p COM1 --json read b")).Json().value("b_values"));
    for (const QString& ch : offsets.keys())
        out.insert(ch, {offsets.value(ch).toDouble(), bs.value(ch).toInt()});
    return out;
}

// A check-only session measures and decides with the guard band, and writes nothing at any step.
TEST_F(CalTest, CheckOnlyDecidesWithTheGuardBandAndWritesNothing) {
    const QString log = tmp.filePath("sim.log");
    StartSim(1, {"--log", log});
    const QString file = Session();
    ASSERT_EQ(Start(file, {"--channels", "1-5,7", "--window", "1", "--samples", "3"}).exitCode, 0);
    ASSERT_EQ(Point(file, "25", {}).exitCode, 0);
    const CliRun solve = RunCli({"-p", "COM1", "--json", "cal", "solve", file});
    ASSERT_EQ(solve.exitCode, 0) << solve.err.toStdString();
    EXPECT_FALSE(solve.Json().value("channels").toObject().value("CH1").toObject().contains("proposed"));
    const CliRun apply = RunCli({"-p", "COM1", "--json", "cal", "apply", file});
    EXPECT_EQ(apply.exitCode, 10) << apply.err.toStdString();
    EXPECT_TRUE(apply.err.contains("calibration failed for CH4, CH5 (as found)")) << apply.err.toStdString();
    // The simulator's channels read 25.00, 25.03, 24.96, 25.21, 23.87 and 25.05 at a 25 °C reference;
    // tolerance 0.05 less the uncertainty 0.01 passes, beyond 0.06 fails.
    const struct {
        const char* channel;
        const char* decision;
        double error;
    } expected[] = {{"CH1", "pass", 0.0},  {"CH2", "pass", 0.03},  {"CH3", "indeterminate", -0.04},
                    {"CH4", "fail", 0.21}, {"CH5", "fail", -1.13}, {"CH7", "indeterminate", 0.05}};
    const QJsonObject channels = apply.Json().value("channels").toObject();
    for (const auto& e : expected) {
        const QJsonObject c = channels.value(e.channel).toObject();
        EXPECT_EQ(c.value("as_found"), QJsonValue(e.decision)) << e.channel;
        EXPECT_NEAR(c.value("error_as_found").toDouble(), e.error, 1e-9) << e.channel;
        EXPECT_FALSE(c.contains("as_left")) << e.channel;
    }
    EXPECT_EQ(WritesLogged(log), 0);
}

// --decision chooses the rule, kept with the session: the same readings decided simply (within the
// tolerance) and non-binary (a conditional pass within the tolerance but inside the band).
TEST_F(CalTest, TheDecisionRuleChosenAtTheStartDecidesTheChannels) {
    StartSim(1);
    const struct {
        const char* rule;
        const char* ch3;  // -0.04 against 0.05, U about 0.012
    } rules[] = {{"simple", "pass"}, {"non-binary", "conditional pass"}, {"guard-band", "indeterminate"}};
    for (const auto& r : rules) {
        const QString file = Session(r.rule);
        const CliRun start = Start(file, {"--channels", "2-4", "--decision", r.rule});
        ASSERT_EQ(start.exitCode, 0) << start.err.toStdString();
        EXPECT_EQ(start.Json().value("decision"), QJsonValue(r.rule));
        ASSERT_EQ(Point(file, "25").exitCode, 0);
        const CliRun apply = RunCli({"-p", "COM1", "--json", "cal", "apply", file});
        const QJsonObject channels = apply.Json().value("channels").toObject();
        EXPECT_EQ(channels.value("CH2").toObject().value("as_found"), QJsonValue("pass")) << r.rule;
        EXPECT_EQ(channels.value("CH3").toObject().value("as_found"), QJsonValue(r.ch3)) << r.rule;
        EXPECT_EQ(channels.value("CH4").toObject().value("as_found"), QJsonValue("fail")) << r.rule;
    }
    EXPECT_NE(Start(Session("bad"), {"--decision", "lenient"}).exitCode, 0);
}

// One point: the offsets go in verified, the channels read the reference as left; restore puts every
// register back to what it was found at.
TEST_F(CalTest, OffsetsAreWrittenVerifiedAndRestoredToTheirAsFoundValues) {
    StartSim(1, {"--set", "0x025A=3435"});
    const auto found = Registers();
    const QString file = Session();
    ASSERT_EQ(Start(file, {"--procedure", "offset", "--channels", "1-5,7", "--window", "1", "--samples", "3"})
                  .exitCode,
              0);
    ASSERT_EQ(Point(file, "25.00", {}).exitCode, 0);
    ASSERT_EQ(RunCli({"-p", "COM1", "cal", "solve", file}).exitCode, 0);
    const CliRun apply = RunCli({"-p", "COM1", "--json", "cal", "apply", file});
    ASSERT_EQ(apply.exitCode, 0) << apply.err.toStdString() << apply.out.toStdString();
    const QJsonObject temps =
        ByChannelName(RunCli(Args("-p COM1 --json read temps --fine")).Json().value("temperatures"));
    for (const char* ch : {"CH1", "CH2", "CH3", "CH4", "CH5", "CH7"}) {
        EXPECT_NEAR(temps.value(ch).toDouble(), 25.0, 0.01 + 1e-9) << ch;
        EXPECT_EQ(apply.Json().value("channels").toObject().value(ch).toObject().value("as_left"),
                  QJsonValue("pass"))
            << ch;
    }
    EXPECT_NE(Registers(), found);

    const CliRun restore = RunCli({"-p", "COM1", "--json", "cal", "restore", file});
    EXPECT_EQ(restore.exitCode, 0) << restore.err.toStdString();
    EXPECT_EQ(Registers(), found);
}

// A unit that echoes the writes but keeps its registers: every channel that was to be written fails as
// not written, and the registers stay as found.
TEST_F(CalTest, WritesTheUnitDoesNotKeepFailTheirChannels) {
    StartSim(1, {"--ignore-writes"});
    const auto found = Registers();
    const QString file = Session();
    ASSERT_EQ(Start(file, {"--procedure", "offset", "--channels", "2-4", "--window", "1", "--samples", "3"})
                  .exitCode,
              0);
    ASSERT_EQ(Point(file, "25", {}).exitCode, 0);
    ASSERT_EQ(RunCli({"-p", "COM1", "cal", "solve", file}).exitCode, 0);
    const CliRun apply = RunCli({"-p", "COM1", "--json", "cal", "apply", file});
    EXPECT_EQ(apply.exitCode, 10) << apply.err.toStdString();
    EXPECT_TRUE(apply.err.contains("calibration failed for CH2, CH3, CH4")) << apply.err.toStdString();
    for (const char* ch : {"CH2", "CH3", "CH4"})
        EXPECT_EQ(apply.Json().value("channels").toObject().value(ch).toObject().value("fault"),
                  QJsonValue("not_written"))
            << ch;
    EXPECT_EQ(Registers(), found);
}

// Apply first checks that the unit still holds what it was found with: a chosen channel whose offset or
// B value changed since (another program, another bench) refuses the apply before anything is written.
TEST_F(CalTest, ApplyIsRefusedWhenTheUnitNoLongerHoldsItsAsFoundValues) {
    const QString log = tmp.filePath("sim.log");
    StartSim(1, {"--log", log});
    const QString file = Session();
    ASSERT_EQ(Start(file, {"--procedure", "offset", "--channels", "1-3", "--window", "1", "--samples", "3"})
                  .exitCode,
              0);
    ASSERT_EQ(Point(file, "25", {}).exitCode, 0);
    ASSERT_EQ(RunCli({"-p", "COM1", "cal", "solve", file}).exitCode, 0);
    const auto found = Registers();
    const QByteArray before = FileBytes(file);
    const struct {
        const char* change;
        const char* back;
    } rows[] = {{"write offset CH2 0.5", "write offset CH2 0"}, {"write b CH2 3000", "write b CH2 3950"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.change);
        ASSERT_EQ(RunCli(Args(QStringLiteral("-p COM1 ") + r.change)).exitCode, 0);
        const int writes = WritesLogged(log);
        const CliRun apply = RunCli({"-p", "COM1", "cal", "apply", file});
        EXPECT_EQ(apply.exitCode, 11) << apply.err.toStdString();
        EXPECT_TRUE(apply.err.contains("the registers of CH2 are no longer as found"))
            << apply.err.toStdString();
        EXPECT_EQ(WritesLogged(log), writes)
            << "apply wrote to a unit that no longer holds its as-found values";
        EXPECT_EQ(FileBytes(file), before);
        ASSERT_EQ(RunCli(Args(QStringLiteral("-p COM1 ") + r.back)).exitCode, 0);
        ASSERT_EQ(Registers(), found);
    }
}

// A second apply after the unit lost what the first wrote (its as-left point was not taken) checks the
// unit first and measures nothing; a restore of a finished session is the record's last step.
TEST_F(CalTest, EveryApplyChecksTheUnitFirstAndARestoreOfAFinishedSessionIsRecorded) {
    const QString log = tmp.filePath("sim.log");
    SimProcess& sim = StartSim(1, {"--log", log});
    const QString file = Session();
    ASSERT_EQ(Start(file, {"--procedure", "offset", "--channels", "1-3", "--window", "1", "--samples", "3"})
                  .exitCode,
              0);
    ASSERT_EQ(Point(file, "25.10", {}).exitCode, 0);  // every channel reads low: each gets an offset
    ASSERT_EQ(RunCli({"-p", "COM1", "cal", "solve", file}).exitCode, 0);
    const CliRun unsettled = RunCli({"-p", "COM1", "cal", "apply", file, "--window", "30", "--timeout", "1"});
    ASSERT_EQ(unsettled.exitCode, 9) << unsettled.err.toStdString();
    const int writes = WritesLogged(log);
    EXPECT_EQ(writes, 3) << "the three offsets, no B value: the unit holds the B values already";
    EXPECT_EQ(QJsonDocument::fromJson(FileBytes(file)).object().value("writes").toArray().size(), 3);

    // A power cut: the unit is back at its as-found values.
    ASSERT_TRUE(sim.Control("set 0x01F4 0"));
    const CliRun again = RunCli({"-p", "COM1", "cal", "apply", file});
    EXPECT_EQ(again.exitCode, 11) << again.err.toStdString();
    EXPECT_TRUE(again.err.contains("the registers of CH1 no longer hold what apply wrote"))
        << again.err.toStdString();
    EXPECT_EQ(WritesLogged(log), writes);
    EXPECT_EQ(QJsonDocument::fromJson(FileBytes(file)).object().value("points").toArray().size(), 1);

    ASSERT_TRUE(sim.Control("set 0x01F4 10"));
    ASSERT_EQ(RunCli({"-p", "COM1", "cal", "apply", file}).exitCode, 0);
    const CliRun restore = RunCli({"-p", "COM1", "--json", "cal", "restore", file});
    ASSERT_EQ(restore.exitCode, 0) << restore.err.toStdString();
    EXPECT_EQ(restore.Json().value("state"), QJsonValue("restored"));
    const QJsonArray sessions = RunCli(Args("--json history --id 23100")).Json().value("sessions").toArray();
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions[0].toObject().value("state"), QJsonValue("restored"));
    const QJsonArray traced = QJsonDocument::fromJson(FileBytes(file)).object().value("writes").toArray();
    ASSERT_EQ(traced.size(), 6);
    EXPECT_EQ(traced[5].toObject().value("kind"), QJsonValue("restore"));
    EXPECT_EQ(traced[5].toObject().value("value"), QJsonValue(0));

    // The records say the same: the session restored, with every write of its applies and its restore.
    cal::Session inFile;
    ASSERT_TRUE(records::ReadSessionFile(file, inFile).ok());
    records::Connection connection;
    ASSERT_TRUE(records::DefaultConnection(connection).ok());
    records::Store store;
    ASSERT_TRUE(store.Open(connection).ok());
    cal::Session kept;
    ASSERT_TRUE(store.Load(QString::fromStdString(inFile.id), kept).ok());
    EXPECT_EQ(kept.state, cal::SessionState::Restored);
    ASSERT_EQ(kept.writes.size(), 6u);
    EXPECT_EQ(kept.writes, inFile.writes);
    EXPECT_EQ(kept.writes[5].kind, cal::WriteKind::Restore);
    EXPECT_NE(kept.writes[5].before, kept.writes[5].value);
    EXPECT_TRUE(kept.writes[5].kept);
    EXPECT_EQ(kept.notes.back(), "restore: the as-found offsets and B values are back");

    // And history shows it: when the unit was restored and what was written.
    const QJsonObject shown = sessions[0].toObject();
    EXPECT_TRUE(shown.value("restored").isString()) << QJsonDocument(shown).toJson().toStdString();
    const QJsonArray shownWrites = shown.value("writes").toArray();
    ASSERT_EQ(shownWrites.size(), 6);
    EXPECT_EQ(shownWrites[5].toObject().value("kind"), QJsonValue("restore"));
    EXPECT_EQ(shownWrites[5].toObject().value("register"), QJsonValue("offset"));
    EXPECT_EQ(shownWrites[5].toObject().value("before"), QJsonValue(kept.writes[5].before / 100.0));
    EXPECT_EQ(shownWrites[5].toObject().value("value"), QJsonValue(0));
    const CliRun text = RunCli(Args("history --id 23100"));
    EXPECT_TRUE(text.out.contains("registers written per session")) << text.out.toStdString();
    EXPECT_EQ(text.out.count(QRegularExpression(
                  QStringLiteral("restore +CH\\d offset +[-+]\\d+\\.\\d\\d °C +\\+0\\.00 °C +yes"))),
              3)
        << text.out.toStdString();
}

// The records first: a step they refuse leaves the SESSION file as it was. Here the file is a stale
// copy of a session the records hold as finished.
TEST_F(CalTest, AStepTheRecordsRefuseLeavesTheSessionFileAsItWas) {
    StartSim(1);
    const QString file = Session();
    ASSERT_EQ(Start(file, {"--procedure", "offset", "--channels", "1-3", "--window", "1", "--samples", "3"})
                  .exitCode,
              0);
    ASSERT_EQ(Point(file, "25", {}).exitCode, 0);
    ASSERT_EQ(RunCli({"-p", "COM1", "cal", "solve", file}).exitCode, 0);
    const QString stale = Session("stale.json");
    ASSERT_TRUE(QFile::copy(file, stale));
    ASSERT_EQ(RunCli({"-p", "COM1", "cal", "apply", file}).exitCode, 0);
    const QByteArray before = FileBytes(stale);
    const CliRun point = Point(stale, "26.5", {});  // a second point, 1.5 °C from the first
    EXPECT_EQ(point.exitCode, 12) << point.err.toStdString();
    EXPECT_TRUE(point.err.contains("finished")) << point.err.toStdString();
    EXPECT_EQ(FileBytes(stale), before);
}

// Two rigs take a point of one session at once (its SESSION file shared, the same unit's ID on both
// lines): the one that finishes first keeps its point, the second is refused and told, never a point
// silently lost.
TEST_F(CalTest, TwoStepsOnOneSessionAtOnceCannotBothWin) {
    StartSim(1);
    StartSim(2);
    const QString file = Session();
    ASSERT_EQ(
        Start(file, {"--procedure", "two-point", "--channels", "1-3", "--window", "1", "--samples", "3"})
            .exitCode,
        0);
    QProcess quick, slow;
    quick.start(QStringLiteral(KTR5160_CLI_PATH),
                {"-p", "COM1", "cal", "point", file, "--reference", "25", "--window", "1", "--samples", "3"});
    slow.start(QStringLiteral(KTR5160_CLI_PATH), {"-p", "COM2", "cal", "point", file, "--reference", "26.5",
                                                  "--window", "3", "--samples", "3"});
    ASSERT_TRUE(quick.waitForFinished(30000));
    ASSERT_TRUE(slow.waitForFinished(30000));
    EXPECT_EQ(quick.exitCode(), 0) << quick.readAllStandardError().toStdString();
    const QByteArray err = slow.readAllStandardError();
    EXPECT_EQ(slow.exitCode(), 12) << err.toStdString();
    EXPECT_TRUE(err.contains("was saved by another")) << err.toStdString();
    const QJsonArray points = QJsonDocument::fromJson(FileBytes(file)).object().value("points").toArray();
    ASSERT_EQ(points.size(), 1) << "the file keeps the point the records kept";
    EXPECT_EQ(points[0].toObject().value("referenceC"), QJsonValue(25.0));
}

// Steps out of order are refused with the way on, and send no write.
TEST_F(CalTest, StepsOutOfOrderAreRefusedAndWriteNothing) {
    const QString log = tmp.filePath("sim.log");
    StartSim(1, {"--log", log});
    const QString file = Session();
    ASSERT_EQ(Start(file, {"--procedure", "offset", "--channels", "1-3", "--window", "1", "--samples", "3"})
                  .exitCode,
              0);
    struct Case {
        const char* step;
        const char* message;
    };
    const Case beforeAnyPoint[] = {{"solve", "no point has been taken yet"},
                                   {"apply", "apply needs a proposal: run cal solve SESSION first"}};
    for (const Case& c : beforeAnyPoint) {
        const CliRun r = RunCli({"-p", "COM1", "cal", c.step, file});
        EXPECT_EQ(r.exitCode, 11) << c.step;
        EXPECT_TRUE(r.err.contains(c.message)) << c.step << ": " << r.err.toStdString();
    }
    ASSERT_EQ(Point(file, "25", {}).exitCode, 0);
    const CliRun early = RunCli({"-p", "COM1", "cal", "apply", file});
    EXPECT_EQ(early.exitCode, 11);
    EXPECT_EQ(WritesLogged(log), 0);
    ASSERT_EQ(RunCli({"-p", "COM1", "cal", "solve", file}).exitCode, 0);
    ASSERT_EQ(RunCli({"-p", "COM1", "cal", "apply", file}).exitCode, 0);
    const int writes = WritesLogged(log);
    EXPECT_GT(writes, 0);
    const Case afterFinish[] = {{"apply", "this session is finished or restored"},
                                {"solve", "this session is finished or restored"}};
    for (const Case& c : afterFinish) {
        const CliRun r = RunCli({"-p", "COM1", "cal", c.step, file});
        EXPECT_EQ(r.exitCode, 11) << c.step;
        EXPECT_TRUE(r.err.contains(c.message)) << c.step << ": " << r.err.toStdString();
    }
    const CliRun point = Point(file, "25");
    EXPECT_EQ(point.exitCode, 11);
    EXPECT_TRUE(point.err.contains("this session is finished or restored")) << point.err.toStdString();
    EXPECT_EQ(WritesLogged(log), writes);
}

// End to end on thermistors spread by ±1 % in R25 and in B: each procedure leaves every channel as
// close to the bath as it promises, at its points and between them, and restore puts back every
// register. The sensors follow the bath with a short lag, so each point waits for them to settle.
TEST_F(CalTest, CalibrationBringsSpreadThermistorsToTheBathAndRestoreUndoesIt) {
    struct Check {
        double bathC;
        double withinC;
    };
    struct Case {
        const char* procedure;
        std::vector<double> points;
        std::vector<Check> checks;
    };
    const Case cases[] = {
        {"two-point", {0.0, 50.0}, {{0.0, 0.02}, {50.0, 0.02}, {25.0, 0.03}}},
        {"offset", {25.0}, {{25.0, 0.01}}},
    };
    const QStringList channels{"CH1", "CH2", "CH3", "CH4", "CH5", "CH6", "CH7"};  // CH8 has no thermistor
    for (const Case& c : cases) {
        SCOPED_TRACE(c.procedure);
        sims.clear();
        SimProcess& sim = StartSim(1, {"--spread-r", "1%", "--spread-b", "1%", "--seed", "11", "--lag", "0.1",
                                       "--bath", QString::number(c.points.front())});
        auto bathReading = [](double bath) {
            const QJsonObject t =
                ByChannelName(RunCli(Args("-p COM1 --json read temps --fine")).Json().value("temperatures"));
            double worst = 0;
            for (const QString& ch : t.keys())
                if (ch != "CH8") worst = std::max(worst, std::fabs(t.value(ch).toDouble() - bath));
            return worst;
        };
        const auto found = Registers();
        const QString file = Session(c.procedure);
        ASSERT_EQ(
            Start(file, {"--procedure", c.procedure, "--channels", "1-7", "--window", "1", "--samples", "5"})
                .exitCode,
            0);
        // As found, the spread puts some channel well off the bath.
        EXPECT_GT(bathReading(c.points.front()), 0.1);
        for (double point : c.points) {
            ASSERT_TRUE(sim.Control(QStringLiteral("bath %1").arg(point)));
            const CliRun r = Point(file, QString::number(point), {"--timeout", "60"});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            for (const QString& ch : channels)
                EXPECT_FALSE(r.Json().value("channels").toObject().value(ch).toObject().contains("fault"))
                    << ch.toStdString();
        }
        const CliRun solve = RunCli({"-p", "COM1", "--json", "cal", "solve", file});
        ASSERT_EQ(solve.exitCode, 0) << solve.err.toStdString();
        const CliRun apply = RunCli({"-p", "COM1", "--json", "cal", "apply", file, "--timeout", "60"});
        ASSERT_EQ(apply.exitCode, 0) << apply.err.toStdString() << apply.out.toStdString();
        for (const QString& ch : channels)
            EXPECT_EQ(apply.Json().value("channels").toObject().value(ch).toObject().value("as_left"),
                      QJsonValue("pass"))
                << ch.toStdString();
        for (const Check& check : c.checks) {
            ASSERT_TRUE(sim.Control(QStringLiteral("bath %1").arg(check.bathC)));
            QThread::msleep(1500);  // fifteen time constants of the sensors' lag
            const double worst = bathReading(check.bathC);
            EXPECT_LE(worst, check.withinC + 1e-9) << "at " << check.bathC << " °C";
            std::printf("%s: worst channel %.3f °C off the bath at %.1f °C\n", c.procedure, worst,
                        check.bathC);
        }
        const CliRun restore = RunCli({"-p", "COM1", "--json", "cal", "restore", file});
        EXPECT_EQ(restore.exitCode, 0) << restore.err.toStdString();
        EXPECT_EQ(Registers(), found);
    }
}

// As left at every point: each apply measures one as-left point at a bath the session still needs (a
// bath near none is refused, nothing measured), the one before the last leaves the session applied with
// what is still to measure, and the last decides on every as-left point.
TEST_F(CalTest, AsLeftAtEveryPointIsMeasuredAtEachAsFoundBath) {
    SimProcess& sim = StartSim(1, {"--spread-r", "1%", "--spread-b", "1%", "--seed", "11", "--bath", "0"});
    const QString file = Session();
    const CliRun start = Start(file, {"--procedure", "two-point", "--channels", "1-7", "--window", "1",
                                      "--samples", "3", "--as-left", "all"});
    ASSERT_EQ(start.exitCode, 0) << start.err.toStdString();
    EXPECT_EQ(start.Json().value("as_left"), QJsonValue("all"));
    EXPECT_EQ(start.Json().value("adjust_limit"), QJsonValue(QJsonValue::Null));
    for (const char* bath : {"0", "50"}) {
        ASSERT_TRUE(sim.Control(QStringLiteral("bath %1").arg(QLatin1String(bath))));
        ASSERT_EQ(Point(file, QLatin1String(bath)).exitCode, 0);
    }
    ASSERT_EQ(RunCli({"-p", "COM1", "cal", "solve", file}).exitCode, 0);
    const QStringList apply{"-p", "COM1", "--json", "cal", "apply", file, "--window", "1", "--samples", "3"};
    const CliRun first = RunCli(apply);
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString() << first.out.toStdString();
    EXPECT_EQ(first.Json().value("state"), QJsonValue("applied"));
    EXPECT_EQ(first.Json().value("reference").toDouble(), 50.0);
    EXPECT_EQ(first.Json().value("still_to_measure").toArray(), QJsonArray{0.0});
    const QByteArray kept = FileBytes(file);

    // Where the bath must be next is told, and a bath near no point still to measure is refused.
    const CliRun unnamed = RunCli(apply);
    EXPECT_EQ(unnamed.exitCode, 2);
    EXPECT_TRUE(unnamed.err.contains("0.00 °C")) << unnamed.err.toStdString();
    const CliRun between = RunCli(apply + QStringList{"--reference", "25"});
    EXPECT_EQ(between.exitCode, 11);
    EXPECT_TRUE(between.err.contains("as left at every point")) << between.err.toStdString();
    EXPECT_EQ(FileBytes(file), kept);

    ASSERT_TRUE(sim.Control(QStringLiteral("bath 0")));
    const CliRun last = RunCli(apply + QStringList{"--reference", "0"});
    ASSERT_EQ(last.exitCode, 0) << last.err.toStdString() << last.out.toStdString();
    const QJsonObject decided = last.Json();
    EXPECT_EQ(decided.value("state"), QJsonValue("finished"));
    EXPECT_EQ(decided.value("as_left_points").toArray(), (QJsonArray{50.0, 0.0}));
    for (const char* ch : {"CH1", "CH4", "CH7"}) {
        const QJsonObject c = decided.value("channels").toObject().value(QLatin1String(ch)).toObject();
        EXPECT_EQ(c.value("as_left"), QJsonValue("pass")) << ch;
        EXPECT_EQ(c.value("errors_as_left").toArray().size(), 2) << ch;
        EXPECT_EQ(c.value("adjusted"), QJsonValue(true)) << ch;
    }
    cal::Session s;
    ASSERT_TRUE(records::ReadSessionFile(file, s).ok());
    EXPECT_EQ(s.state, cal::SessionState::Finished);
    EXPECT_EQ(s.setup.asLeft, cal::AsLeftAt::All);
}

// The adjustment limit: CH1 and CH2 are off, CH3 to CH5 read true; within a limit of 0.03 °C these
// keep their registers (nothing written to them) and are decided as found. A limit beyond the
// tolerance is refused before anything is sent. With every channel within it, apply writes nothing.
TEST_F(CalTest, ChannelsWithinTheAdjustmentLimitKeepTheirValuesAndAreDecidedAsFound) {
    const QString log = tmp.filePath("sim.log");
    StartSim(1, {"--bath", "25", "--set", "0x01F4=20", "--set", "0x01F5=-15", "--log", log});
    const CliRun beyond = Start(Session("beyond.json"), {"--tolerance", "0.05", "--adjust-limit", "0.06"});
    EXPECT_EQ(beyond.exitCode, 2);
    EXPECT_TRUE(beyond.err.contains("adjustment limit")) << beyond.err.toStdString();
    EXPECT_FALSE(QFile::exists(Session("beyond.json")));

    const auto found = Registers();
    const QString file = Session();
    const CliRun start = Start(file, {"--procedure", "offset", "--channels", "1-5", "--window", "1",
                                      "--samples", "3", "--adjust-limit", "0.03"});
    ASSERT_EQ(start.exitCode, 0) << start.err.toStdString();
    EXPECT_EQ(start.Json().value("adjust_limit").toDouble(), 0.03);
    ASSERT_EQ(Point(file, "25").exitCode, 0);
    const CliRun text = RunCli({"-p", "COM1", "cal", "solve", file});
    EXPECT_TRUE(text.out.contains("within the adjustment limit, not adjusted")) << text.out.toStdString();
    const CliRun solve = RunCli({"-p", "COM1", "--json", "cal", "solve", file});
    ASSERT_EQ(solve.exitCode, 0) << solve.err.toStdString();
    for (const char* ch : {"CH3", "CH4", "CH5"})
        EXPECT_EQ(
            solve.Json().value("channels").toObject().value(QLatin1String(ch)).toObject().value("fault"),
            QJsonValue("within_adjust_limit"))
            << ch;
    const int writesBefore = WritesLogged(log);
    const CliRun apply = RunCli({"-p", "COM1", "--json", "cal", "apply", file, "--window", "1"});
    ASSERT_EQ(apply.exitCode, 0) << apply.err.toStdString() << apply.out.toStdString();
    EXPECT_EQ(WritesLogged(log) - writesBefore, 2) << "the offsets of CH1 and CH2 only";
    const auto now = Registers();
    for (const char* ch : {"CH3", "CH4", "CH5"}) {
        EXPECT_EQ(now.value(QLatin1String(ch)), found.value(QLatin1String(ch))) << ch;
        const QJsonObject c = apply.Json().value("channels").toObject().value(QLatin1String(ch)).toObject();
        EXPECT_EQ(c.value("written"), QJsonValue(false)) << ch;
        EXPECT_EQ(c.value("adjusted"), QJsonValue(false)) << ch;
        EXPECT_EQ(c.value("fault"), QJsonValue("within_adjust_limit")) << ch;
        EXPECT_EQ(c.value("as_left"), c.value("as_found")) << ch;
    }
    for (const char* ch : {"CH1", "CH2"}) {
        EXPECT_NE(now.value(QLatin1String(ch)), found.value(QLatin1String(ch))) << ch;
        EXPECT_EQ(
            apply.Json().value("channels").toObject().value(QLatin1String(ch)).toObject().value("as_left"),
            QJsonValue("pass"))
            << ch;
    }

    // Only channels that read true: nothing is written and the session is decided as found.
    const QString kept = Session("kept.json");
    ASSERT_EQ(Start(kept, {"--procedure", "offset", "--channels", "3-5", "--window", "1", "--samples", "3",
                           "--adjust-limit", "0.03"})
                  .exitCode,
              0);
    ASSERT_EQ(Point(kept, "25").exitCode, 0);
    ASSERT_EQ(RunCli({"-p", "COM1", "cal", "solve", kept}).exitCode, 0);
    const int beforeKept = WritesLogged(log);
    const CliRun none = RunCli({"-p", "COM1", "--json", "cal", "apply", kept});
    ASSERT_EQ(none.exitCode, 0) << none.err.toStdString() << none.out.toStdString();
    EXPECT_EQ(WritesLogged(log), beforeKept);
    const CliRun told = RunCli({"cal", "report", kept, "--pdf", tmp.filePath("kept.pdf")});
    EXPECT_EQ(told.exitCode, 0) << told.err.toStdString();
    EXPECT_EQ(none.Json().value("state"), QJsonValue("finished"));
    EXPECT_EQ(none.Json().value("channels").toObject().value("CH4").toObject().value("as_left"),
              QJsonValue("pass"));
}

// The certificate and the raw readings of a session; each unit's sessions in the records, oldest
// first, show the as-found error drift: the second session finds what the first one left.
TEST_F(CalTest, ReportAndHistoryComeFromTheSessionAndTheRecords) {
    StartSim(1);
    QStringList files;
    for (const char* name : {"first.json", "second.json"}) {
        const QString file = Session(name);
        files << file;
        ASSERT_EQ(
            Start(file, {"--procedure", "offset", "--channels", "1-3", "--window", "1", "--samples", "3"})
                .exitCode,
            0);
        ASSERT_EQ(Point(file, "25", {}).exitCode, 0);
        ASSERT_EQ(RunCli({"-p", "COM1", "cal", "solve", file}).exitCode, 0);
        ASSERT_EQ(RunCli({"-p", "COM1", "cal", "apply", file}).exitCode, 0);
    }
    const QString pdf = tmp.filePath("cert.pdf"), csv = tmp.filePath("raw.csv");
    const CliRun report = RunCli({"--json", "cal", "report", files[0], "--pdf", pdf, "--csv", csv});
    ASSERT_EQ(report.exitCode, 0) << report.err.toStdString();
    EXPECT_EQ(report.err, QString()) << "a report that succeeds says nothing on standard error";
    QProcess text;
    text.start("pdftotext", {pdf, "-"});
    ASSERT_TRUE(text.waitForFinished(10000));
    const QString certificate = QString::fromUtf8(text.readAllStandardOutput());
    for (const char* expected : {"校准证书", "23100", "PT100-7", "Li Wei", "CH3"})
        EXPECT_TRUE(certificate.contains(QString::fromUtf8(expected))) << expected;
    // A row per reading per chosen channel: two points (as found, as left) of three readings, three channels.
    const QStringList rows = QString::fromUtf8(FileBytes(csv)).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_TRUE(rows.front().startsWith("session,hardware_id,point,phase")) << rows.front().toStdString();
    EXPECT_EQ(rows.size(), 1 + 2 * 3 * 3);

    // Neither file is left in part where it cannot be written whole, and one already there stays.
    const QByteArray before = FileBytes(pdf);
    QProcess full;
    full.setChildProcessModifier([] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{2048, 2048};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    full.start(QStringLiteral(KTR5160_CLI_PATH), {"cal", "report", files[0], "--pdf", pdf});
    ASSERT_TRUE(full.waitForFinished(20000));
    EXPECT_EQ(full.exitCode(), 8) << full.readAllStandardError().toStdString();
    EXPECT_EQ(FileBytes(pdf), before);
    const CliRun unwritable = RunCli({"cal", "report", files[0], "--csv", "/proc/self/raw.csv"});
    EXPECT_EQ(unwritable.exitCode, 8);
    EXPECT_TRUE(unwritable.err.contains("/proc/self/raw.csv")) << unwritable.err.toStdString();
    EXPECT_EQ(RunCli({"cal", "report", files[0]}).exitCode, 2);

    const QJsonArray units = RunCli(Args("--json history")).Json().value("units").toArray();
    ASSERT_EQ(units.size(), 1);
    EXPECT_EQ(units[0].toObject().value("id"), QJsonValue(23100));
    EXPECT_EQ(units[0].toObject().value("sessions"), QJsonValue(2));
    const QJsonArray sessions = RunCli(Args("--json history --id 23100")).Json().value("sessions").toArray();
    ASSERT_EQ(sessions.size(), 2);
    auto foundError = [&sessions](int session, const char* ch) {
        return sessions[session]
            .toObject()
            .value("as_found")
            .toArray()[0]
            .toObject()
            .value("errors")
            .toObject()
            .value(ch)
            .toDouble();
    };
    EXPECT_NEAR(foundError(0, "CH2"), 0.03, 1e-9);
    EXPECT_NEAR(foundError(0, "CH3"), -0.04, 1e-9);
    EXPECT_NEAR(foundError(1, "CH2"), 0.0, 1e-9);
    EXPECT_NEAR(foundError(1, "CH3"), 0.0, 1e-9);
    EXPECT_EQ(sessions[1].toObject().value("as_found_decisions").toObject().value("CH3"), QJsonValue("pass"));
    EXPECT_TRUE(RunCli(Args("--json history --id 4242")).Json().value("sessions").toArray().isEmpty());
}

// A certificate is made from the records: a SESSION file edited after it was recorded (an as-left mean,
// another technician's name) is refused with where it differs, and one the records do not hold is
// refused; a session not finished gives a draft, said so; the lab's profile and the language are chosen.
TEST_F(CalTest, ACertificateComesFromTheRecordsAndAnEditedFileIsRefused) {
    StartSim(1);
    const QString file = Session();
    ASSERT_EQ(Start(file, {"--procedure", "offset", "--channels", "1-3", "--window", "1", "--samples", "3"})
                  .exitCode,
              0);
    ASSERT_EQ(Point(file, "25", {}).exitCode, 0);
    ASSERT_EQ(RunCli({"-p", "COM1", "cal", "solve", file}).exitCode, 0);
    const QString pdf = tmp.filePath("cert.pdf");
    auto pdfText = [&pdf]() {
        QProcess text;
        text.start("pdftotext", {pdf, "-"});
        text.waitForFinished(10000);
        return QString::fromUtf8(text.readAllStandardOutput());
    };
    const CliRun draft = RunCli({"--json", "cal", "report", file, "--pdf", pdf});
    ASSERT_EQ(draft.exitCode, 0) << draft.err.toStdString();
    EXPECT_EQ(draft.Json().value("draft"), QJsonValue(true));
    EXPECT_TRUE(draft.err.contains("marked as a draft")) << draft.err.toStdString();
    EXPECT_TRUE(pdfText().contains(QStringLiteral("草稿"))) << pdfText().toStdString();

    ASSERT_EQ(RunCli({"-p", "COM1", "cal", "apply", file}).exitCode, 0);
    const QString lab = tmp.filePath("lab.json");
    QFile labFile(lab);
    ASSERT_TRUE(labFile.open(QIODevice::WriteOnly));
    labFile.write(
        R"({"name": "热工实验室", "name_en": "Thermal Lab", "address": "上海", "address_en": "Shanghai"})");
    labFile.close();
    const CliRun english =
        RunCli({"--json", "cal", "report", file, "--pdf", pdf, "--lab", lab, "--lang", "en"});
    ASSERT_EQ(english.exitCode, 0) << english.err.toStdString();
    EXPECT_EQ(english.Json().value("draft"), QJsonValue(false));
    EXPECT_EQ(english.err, QString());
    const QString text = pdfText();
    for (const char* expected : {"Thermal Lab", "Calibration Certificate", "Certificate No.", "Page 1 of",
                                 "Li Wei", "Guard band", "End of certificate"})
        EXPECT_TRUE(text.contains(QLatin1String(expected))) << expected;
    EXPECT_FALSE(text.contains(QStringLiteral("草稿")));

    // Signed off once; the signature is in the record, the file and the certificate.
    const CliRun sign = RunCli({"cal", "sign", file, "--name", "Zhang Min", "--role", "Technical manager"});
    ASSERT_EQ(sign.exitCode, 0) << sign.err.toStdString();
    const CliRun again = RunCli({"cal", "sign", file, "--name", "Other", "--role", "QM"});
    EXPECT_EQ(again.exitCode, 11);
    EXPECT_TRUE(again.err.contains("signed already")) << again.err.toStdString();
    // Signed, the unit is left as the record shows it: a restore is refused before any write.
    const CliRun signedRestore = RunCli({"-p", "COM1", "cal", "restore", file});
    EXPECT_EQ(signedRestore.exitCode, 11);
    EXPECT_TRUE(signedRestore.err.contains("signed off")) << signedRestore.err.toStdString();
    ASSERT_EQ(RunCli({"cal", "report", file, "--pdf", pdf, "--lang", "en"}).exitCode, 0);
    for (const char* expected : {"Zhang Min", "Technical manager"})
        EXPECT_TRUE(pdfText().contains(QLatin1String(expected))) << expected;

    // Edited after it was recorded: refused, nothing written.
    const QByteArray recorded = FileBytes(file);
    const QByteArray before = FileBytes(pdf);
    const struct {
        const char* what;
        void (*edit)(QJsonObject&);
        const char* at;
    } edits[] = {
        {"technician",
         [](QJsonObject& o) {
             QJsonObject setup = o["setup"].toObject();
             setup["technician"] = "Wang Fang";
             o["setup"] = setup;
         },
         "setup.technician"},
        {"as-left mean",
         [](QJsonObject& o) {
             QJsonArray points = o["points"].toArray();
             QJsonObject left = points[1].toObject();
             QJsonArray channels = left["channels"].toArray();
             QJsonObject ch1 = channels[0].toObject();
             ch1["meanC"] = 50.3;
             channels[0] = ch1;
             left["channels"] = channels;
             points[1] = left;
             o["points"] = points;
         },
         "points[1].channels[0].meanC"},
    };
    for (const auto& e : edits) {
        QJsonObject json = QJsonDocument::fromJson(recorded).object();
        e.edit(json);
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QJsonDocument(json).toJson());
        out.close();
        const CliRun refused = RunCli({"cal", "report", file, "--pdf", pdf});
        EXPECT_EQ(refused.exitCode, 11) << e.what;
        EXPECT_TRUE(refused.err.contains("differs from its record")) << refused.err.toStdString();
        EXPECT_TRUE(refused.err.contains(QString::fromLatin1(e.at)))
            << e.what << ": " << refused.err.toStdString();
        EXPECT_EQ(FileBytes(pdf), before) << e.what;
    }
    QFile restore(file);
    ASSERT_TRUE(restore.open(QIODevice::WriteOnly | QIODevice::Truncate));
    restore.write(recorded);
    restore.close();
    // Records that do not hold the session: refused.
    qputenv("KTR5160_DATABASE", tmp.filePath("other.sqlite").toUtf8());
    const CliRun elsewhere = RunCli({"cal", "report", file, "--pdf", pdf});
    EXPECT_EQ(elsewhere.exitCode, 11);
    EXPECT_TRUE(elsewhere.err.contains("is not in the records")) << elsewhere.err.toStdString();
    qputenv("KTR5160_DATABASE", tmp.filePath("records.sqlite").toUtf8());
    // A lab profile that is no profile: told, nothing written.
    labFile.open(QIODevice::WriteOnly | QIODevice::Truncate);
    labFile.write(R"({"name": "Lab"})");
    labFile.close();
    const CliRun badLab = RunCli({"cal", "report", file, "--pdf", pdf, "--lab", lab});
    EXPECT_EQ(badLab.exitCode, 8);
    EXPECT_TRUE(badLab.err.contains("\"address\" is missing")) << badLab.err.toStdString();
}

// The register of references: cal start takes a registered reference's uncertainty and k unless given,
// refuses one past its due date (no SESSION file made) unless --allow-overdue, which is kept and
// printed on the certificate; a reference not registered is taken as given and said to be so.
TEST_F(CalTest, RegisteredReferencesGiveTheirUncertaintyAndAnOverdueOneIsRefused) {
    StartSim(1);
    ASSERT_EQ(RunCli({"reference", "add", "SPRT-7", "--uncertainty", "0.02", "--k", "2.5", "--due",
                      "2099-12-31", "--certificate", "NIM 2026-118"})
                  .exitCode,
              0);
    const CliRun twice =
        RunCli({"reference", "add", "SPRT-7", "--uncertainty", "0.5", "--due", "2099-12-31"});
    EXPECT_EQ(twice.exitCode, 11);
    EXPECT_TRUE(twice.err.contains("registered already")) << twice.err.toStdString();
    EXPECT_EQ(RunCli({"reference", "add", "X", "--uncertainty", "0.01", "--due", "31.12.2099"}).exitCode, 2);
    ASSERT_EQ(
        RunCli({"reference", "add", "PRT-OLD", "--uncertainty", "0.01", "--due", "2020-01-31"}).exitCode, 0);
    const QJsonArray list = RunCli({"--json", "reference", "list"}).Json().value("references").toArray();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toObject().value("id"), QJsonValue("PRT-OLD"));
    EXPECT_EQ(list[0].toObject().value("overdue"), QJsonValue(true));
    EXPECT_EQ(list[1].toObject().value("k"), QJsonValue(2.5));

    auto start = [](const QString& file, const QString& reference, const QStringList& extra = {}) {
        return RunCli(QStringList{"-p", "COM1", "--json", "cal", "start", file, "--channels", "1-3",
                                  "--reference-id", reference, "--technician", "Li Wei"} +
                      extra);
    };
    const CliRun registered = start(Session("a.json"), "SPRT-7");
    ASSERT_EQ(registered.exitCode, 0) << registered.err.toStdString();
    const QJsonObject ref = registered.Json().value("reference").toObject();
    EXPECT_EQ(ref.value("uncertainty"), QJsonValue(0.02));
    EXPECT_EQ(ref.value("k"), QJsonValue(2.5));
    EXPECT_EQ(ref.value("registered"), QJsonValue(true));
    // Given on the command line, the uncertainty stands over the register's.
    EXPECT_EQ(start(Session("b.json"), "SPRT-7", {"--uncertainty", "0.03"})
                  .Json()
                  .value("reference")
                  .toObject()
                  .value("uncertainty"),
              QJsonValue(0.03));

    const CliRun overdue = start(Session("old.json"), "PRT-OLD");
    EXPECT_EQ(overdue.exitCode, 11);
    EXPECT_TRUE(overdue.err.contains("was due for calibration on 2020-01-31")) << overdue.err.toStdString();
    EXPECT_FALSE(QFile::exists(Session("old.json")));
    const CliRun taken = start(Session("old.json"), "PRT-OLD", {"--allow-overdue"});
    ASSERT_EQ(taken.exitCode, 0) << taken.err.toStdString();
    EXPECT_EQ(taken.Json().value("reference").toObject().value("overdue"), QJsonValue(true));
    EXPECT_TRUE(taken.err.contains("--allow-overdue")) << taken.err.toStdString();

    const CliRun unregistered = start(Session("c.json"), "PT100-9", {"--uncertainty", "0.01"});
    ASSERT_EQ(unregistered.exitCode, 0) << unregistered.err.toStdString();
    EXPECT_EQ(unregistered.Json().value("reference").toObject().value("registered"), QJsonValue(false));

    const struct {
        const char* file;
        QStringList words;
    } certificates[] = {
        {"old.json", {"PRT-OLD", "2020-01-31", "已过期，经校准员确认使用"}},
        {"a.json", {"SPRT-7", "2099-12-31", "NIM 2026-118", "(k = 2.5)"}},
        {"c.json", {"PT100-9", "未在本系统登记"}},
    };
    for (const auto& c : certificates) {
        const QString pdf = tmp.filePath("c.pdf");
        ASSERT_EQ(RunCli({"cal", "report", Session(c.file), "--pdf", pdf}).exitCode, 0) << c.file;
        QProcess text;
        text.start("pdftotext", {pdf, "-"});
        text.waitForFinished(10000);
        const QString words = QString::fromUtf8(text.readAllStandardOutput());
        for (const QString& w : c.words) EXPECT_TRUE(words.contains(w)) << c.file << ": " << w.toStdString();
    }
}

// Every time written for a reader elsewhere carries its offset from UTC: here the programs run in a zone
// half an hour off the whole hours, so that no time can pass for UTC or for the reader's own.
TEST_F(CalTest, EveryTimeWrittenCarriesItsZoneOffset) {
    qputenv("TZ", "Asia/Kolkata");
    struct Restore {
        ~Restore() { qunsetenv("TZ"); }
    } restore;
    StartSim(1);
    const QString file = Session();
    ASSERT_EQ(
        Start(file, {"--procedure", "offset", "--channels", "1", "--window", "1", "--samples", "3"}).exitCode,
        0);
    const CliRun point = Point(file, "25", {});
    ASSERT_EQ(point.exitCode, 0) << point.err.toStdString();
    ASSERT_EQ(RunCli({"-p", "COM1", "cal", "solve", file}).exitCode, 0);
    ASSERT_EQ(RunCli({"-p", "COM1", "cal", "apply", file}).exitCode, 0);
    const QString pdf = tmp.filePath("cert.pdf"), csv = tmp.filePath("raw.csv");
    ASSERT_EQ(RunCli({"cal", "report", file, "--pdf", pdf, "--csv", csv}).exitCode, 0);
    QProcess pdfText;
    pdfText.start("pdftotext", {pdf, "-"});
    ASSERT_TRUE(pdfText.waitForFinished(10000));

    const QJsonObject history =
        RunCli(Args("--json history --id 23100")).Json().value("sessions").toArray()[0].toObject();
    const QJsonObject units = RunCli(Args("--json history")).Json().value("units").toArray()[0].toObject();
    const QString time = QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\+05:30");
    const struct {
        const char* what;
        QString text;
        int times;  // how many it holds at least
    } outputs[] = {
        {"cal point --json: taken", point.Json().value("taken").toString(), 1},
        {"history --json: a unit's first", units.value("first").toString(), 1},
        {"history --json: a unit's last", units.value("last").toString(), 1},
        {"history --json: started", history.value("started").toString(), 1},
        {"history --json: finished", history.value("finished").toString(), 1},
        {"history --json: a point taken",
         history.value("as_found").toArray()[0].toObject().value("taken").toString(), 1},
        {"history", RunCli(Args("history")).out, 2},
        {"history --id", RunCli(Args("history --id 23100")).out, 1},
        {"the certificate", QString::fromUtf8(pdfText.readAllStandardOutput()), 2},
        {"the certificate's readings", QString::fromUtf8(FileBytes(csv)), 6},
    };
    for (const auto& output : outputs) {
        EXPECT_GE(output.text.count(QRegularExpression(time)), output.times)
            << output.what << ": " << output.text.toStdString();
    }
}

// Requests the simulator received, from its --log.
int RequestsLogged(const QString& log) {
    return QString::fromLatin1(FileBytes(log))
        .count(QRegularExpression(QStringLiteral("^RX "), QRegularExpression::MultilineOption));
}

// A copy of a SESSION file with its JSON changed.
QString EditedCopy(const QString& file, const QString& copy, const std::function<void(QJsonObject&)>& edit) {
    QJsonObject json = QJsonDocument::fromJson(FileBytes(file)).object();
    edit(json);
    QFile f(copy);
    if (f.open(QIODevice::WriteOnly)) f.write(QJsonDocument(json).toJson());
    return copy;
}

void SetIn(QJsonObject& json, const QString& object, const QString& key, const QJsonValue& value) {
    QJsonObject o = json.value(object).toObject();
    o.insert(key, value);
    json.insert(object, o);
}

// A setup that makes no sense is refused at the start, and a SESSION file that holds one at every step
// (an edited window of 0 used to crash cal point or keep it running), before anything is sent.
TEST_F(CalTest, ASetupThatMakesNoSenseIsRefusedAtTheStartAndInEveryFile) {
    const QString log = tmp.filePath("sim.log");
    StartSim(1, {"--log", log});
    const QString fresh = Session("fresh.json");
    const QString longName(65, QLatin1Char('x'));
    struct StartCase {
        QStringList args;
        const char* message;
    };
    const StartCase starts[] = {
        {{"--reference-id", "", "--technician", "T"}, "the reference instrument must be named"},
        {{"--reference-id", "R", "--technician", "  "}, "the technician must be named"},
        {{"--reference-id", "R", "--technician", longName}, "at most 64 characters"},
        {{"--reference-id", longName, "--technician", "T"}, "at most 64 characters"},
        {{"--reference-id", "R", "--technician", "T", "--tolerance", "0.05", "--uncertainty", "0.05"},
         "the uncertainty must be less than the tolerance"},
        {{"--reference-id", "R", "--technician", "T", "--tolerance", "0.02", "--uncertainty", "0.5"},
         "the uncertainty must be less than the tolerance"},
        {{"--reference-id", "R", "--technician", "T", "--interval-days", "0"},
         "a calibration interval in days from 1 to 3650, not 0"},
        {{"--reference-id", "R", "--technician", "T", "--interval-days", "-30"},
         "a calibration interval in days from 1 to 3650, not -30"},
        {{"--reference-id", "R", "--technician", "T", "--interval-days", "365.5"},
         "a calibration interval in days from 1 to 3650, not 365.5"},
        {{"--reference-id", "R", "--technician", "T", "--interval-days", "a year"},
         "a calibration interval in days from 1 to 3650, not a year"},
        {{"--reference-id", "R", "--technician", "T", "--interval-days", "3651"}, "not 3651"},
        {{"--reference-id", "R", "--technician", "T", "--tolerance", "0.02", "--adjust-limit", "0.03"},
         "the adjustment limit must be a number of °C from 0 to the tolerance"},
        {{"--reference-id", "R", "--technician", "T", "--adjust-limit", "-0.01"}, "--adjust-limit"},
        {{"--reference-id", "R", "--technician", "T", "--as-left", "some"}, "--as-left"},
    };
    for (const StartCase& c : starts) {
        const CliRun r = RunCli(QStringList{"-p", "COM1", "cal", "start", fresh} + c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(fresh));
    }
    EXPECT_EQ(RequestsLogged(log), 0);

    const QString file = Session();
    ASSERT_EQ(Start(file, {"--procedure", "offset", "--channels", "1-3"}).exitCode, 0);
    const int requests = RequestsLogged(log);
    struct FileCase {
        const char* what;
        std::function<void(QJsonObject&)> edit;
        const char* message;
    };
    const FileCase files[] = {
        {"window 0", [](QJsonObject& j) { SetIn(j, "setup", "windowSeconds", 0); }, "stability window"},
        {"window negative", [](QJsonObject& j) { SetIn(j, "setup", "windowSeconds", -30); },
         "stability window"},
        {"window null", [](QJsonObject& j) { SetIn(j, "setup", "windowSeconds", QJsonValue()); }, ""},
        {"readings 0", [](QJsonObject& j) { SetIn(j, "setup", "samples", 0); }, "at least one reading"},
        {"tolerance 1e308", [](QJsonObject& j) { SetIn(j, "setup", "toleranceC", 1e308); }, "tolerance"},
        {"uncertainty above the tolerance", [](QJsonObject& j) { SetIn(j, "setup", "uncertaintyC", 0.5); },
         "less than the tolerance"},
        {"no technician", [](QJsonObject& j) { SetIn(j, "setup", "technician", ""); }, "technician"},
        {"a technician of a megabyte",
         [](QJsonObject& j) { SetIn(j, "setup", "technician", QString(1 << 20, QLatin1Char('t'))); },
         "at most 64 characters"},
        {"a long session ID", [](QJsonObject& j) { j.insert("id", QString(100, QLatin1Char('i'))); },
         "session ID"},
        {"interval 0", [](QJsonObject& j) { SetIn(j, "setup", "intervalDays", 0); }, "calibration interval"},
        {"interval negative", [](QJsonObject& j) { SetIn(j, "setup", "intervalDays", -365); },
         "calibration interval"},
        {"an adjustment limit beyond the tolerance",
         [](QJsonObject& j) { SetIn(j, "setup", "adjustLimitC", 0.5); }, "adjustment limit"},
        {"an adjustment limit below 0", [](QJsonObject& j) { SetIn(j, "setup", "adjustLimitC", -0.01); },
         "adjustment limit"},
        {"as left at no known place", [](QJsonObject& j) { SetIn(j, "setup", "asLeft", "first"); },
         "setup.asLeft"},
    };
    int n = 0;
    for (const FileCase& c : files) {
        SCOPED_TRACE(c.what);
        const QString edited =
            EditedCopy(file, Session(QStringLiteral("edited%1.json").arg(++n).toUtf8()), c.edit);
        const QByteArray before = FileBytes(edited);
        for (const QStringList& step :
             {QStringList{"point", edited, "--reference", "25"}, QStringList{"solve", edited},
              QStringList{"apply", edited}, QStringList{"restore", edited}}) {
            const CliRun r = RunCli(QStringList{"-p", "COM1", "cal"} + step, 20000);
            EXPECT_EQ(r.exitCode, 11) << step.front().toStdString() << ": " << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
        }
        EXPECT_EQ(FileBytes(edited), before);
    }
    EXPECT_EQ(RequestsLogged(log), requests) << "a refused file sends nothing";
}

// An as-found point beside another one, and apply with nothing to apply, are refused with the reason;
// the session stays as it was and nothing is written.
TEST_F(CalTest, APointTooCloseAndAnApplyWithNothingToApplyAreRefused) {
    const QString log = tmp.filePath("sim.log");
    StartSim(1, {"--log", log});
    const QString file = Session();
    ASSERT_EQ(
        Start(file, {"--procedure", "two-point", "--channels", "1-3", "--window", "1", "--samples", "3"})
            .exitCode,
        0);
    ASSERT_EQ(Point(file, "25", {}).exitCode, 0);
    const QByteArray taken = FileBytes(file);
    const CliRun close = Point(file, "25.5", {});
    EXPECT_EQ(close.exitCode, 11) << close.err.toStdString();
    EXPECT_TRUE(close.err.contains("1 °C or more from every other one")) << close.err.toStdString();
    EXPECT_EQ(FileBytes(file), taken);

    ASSERT_EQ(RunCli({"-p", "COM1", "cal", "solve", file}).exitCode, 0);
    const QByteArray solved = FileBytes(file);
    const CliRun apply = RunCli({"-p", "COM1", "--json", "cal", "apply", file});
    EXPECT_EQ(apply.exitCode, 11) << apply.err.toStdString();
    EXPECT_TRUE(apply.err.contains("no channel has a solution to write")) << apply.err.toStdString();
    EXPECT_EQ(FileBytes(file), solved);
    EXPECT_EQ(WritesLogged(log), 0);
    cal::Session s;
    ASSERT_TRUE(records::ReadSessionFile(file, s).ok());
    EXPECT_EQ(s.state, cal::SessionState::Solved);
}

// An edited proposal is checked against the solver's rules before the first frame: a channel not
// chosen, values the registers do not take, values the points do not give.
TEST_F(CalTest, AnEditedProposalIsRefusedBeforeTheFirstFrame) {
    const QString log = tmp.filePath("sim.log");
    StartSim(1, {"--log", log});
    const QString file = Session();
    ASSERT_EQ(Start(file, {"--procedure", "offset", "--channels", "1-3", "--window", "1", "--samples", "3"})
                  .exitCode,
              0);
    ASSERT_EQ(Point(file, "25", {}).exitCode, 0);
    ASSERT_EQ(RunCli({"-p", "COM1", "cal", "solve", file}).exitCode, 0);
    auto channel = [](QJsonObject& j, int index, const std::function<void(QJsonObject&)>& edit) {
        QJsonArray proposal = j.value("proposal").toArray();
        QJsonObject c = proposal[index].toObject();
        edit(c);
        proposal[index] = c;
        j.insert("proposal", proposal);
    };
    auto registers = [](int offset, int b) { return QJsonObject{{"offsetCenti", offset}, {"bKelvin", b}}; };
    struct Case {
        const char* what;
        std::function<void(QJsonObject&)> edit;
        const char* message;
    };
    const Case cases[] = {
        {"CH8, not chosen, given 327.67 and B 65535",
         [&](QJsonObject& j) {
             channel(j, 7, [&](QJsonObject& c) {
                 c.insert("fault", "none");
                 c.insert("proposed", registers(32767, 65535));
             });
         },
         "writes a channel the session does not calibrate"},
        {"CH1 given -327.68 and B 1",
         [&](QJsonObject& j) {
             channel(j, 0, [&](QJsonObject& c) { c.insert("proposed", registers(-32768, 1)); });
         },
         "the registers do not take"},
        {"CH2 one hundredth off",
         [&](QJsonObject& j) {
             channel(j, 1, [&](QJsonObject& c) {
                 const QJsonObject p = c.value("proposed").toObject();
                 c.insert("proposed",
                          registers(p.value("offsetCenti").toInt() + 1, p.value("bKelvin").toInt()));
             });
         },
         "not what the points give"},
        {"a tolerance of 1e308", [](QJsonObject& j) { SetIn(j, "setup", "toleranceC", 1e308); }, "tolerance"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int requests = RequestsLogged(log);
        const QString edited =
            EditedCopy(file, Session(QStringLiteral("edited%1.json").arg(++n).toUtf8()), c.edit);
        const CliRun r = RunCli({"-p", "COM1", "cal", "apply", edited});
        EXPECT_EQ(r.exitCode, 11) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
        EXPECT_EQ(RequestsLogged(log), requests) << "no frame before the refusal";
    }
    EXPECT_EQ(WritesLogged(log), 0);
    // The file as solved applies.
    EXPECT_EQ(RunCli({"-p", "COM1", "cal", "apply", file}).exitCode, 0);
}

// A chosen channel that cannot be decided as left (its sensor opened before the as-left point) is no
// calibrated channel: exit 10.
TEST_F(CalTest, AChannelLeftUndecidedFailsTheApply) {
    SimProcess& sim = StartSim(1);
    const QString file = Session();
    ASSERT_EQ(Start(file, {"--procedure", "offset", "--channels", "1-3", "--window", "1", "--samples", "3"})
                  .exitCode,
              0);
    ASSERT_EQ(Point(file, "25", {}).exitCode, 0);
    ASSERT_EQ(RunCli({"-p", "COM1", "cal", "solve", file}).exitCode, 0);
    ASSERT_TRUE(sim.Control("open 2"));
    const CliRun apply =
        RunCli({"-p", "COM1", "--json", "cal", "apply", file, "--timeout", "2", "--override"});
    EXPECT_EQ(apply.exitCode, 10) << apply.err.toStdString();
    EXPECT_TRUE(apply.err.contains("no decision for CH2")) << apply.err.toStdString();
    const QJsonObject channels = apply.Json().value("channels").toObject();
    EXPECT_EQ(channels.value("CH2").toObject().value("as_left"), QJsonValue("-"));
    EXPECT_EQ(channels.value("CH1").toObject().value("as_left"), QJsonValue("pass"));
}

// A reference typed wrong is caught by what the channels read, and put right by taking the point again
// or deleting it with a reason, which the session keeps.
TEST_F(CalTest, AWrongReferenceIsCaughtAndThePointRetakenOrDeletedWithItsReason) {
    const QString log = tmp.filePath("sim.log");
    StartSim(1, {"--log", log});
    const QString file = Session();
    ASSERT_EQ(
        Start(file, {"--procedure", "two-point", "--channels", "1-3", "--window", "1", "--samples", "3"})
            .exitCode,
        0);
    ASSERT_EQ(Point(file, "0", {"--window", "1", "--samples", "3", "--accept-implausible"}).exitCode, 0)
        << "taken on request";
    const QByteArray one = FileBytes(file);
    const CliRun wrong = Point(file, "150");
    EXPECT_EQ(wrong.exitCode, 11) << wrong.err.toStdString();
    EXPECT_TRUE(
        wrong.err.contains("the reference 150.00 °C is 125.00 °C from the chosen channels' mean 25.00 °C"))
        << wrong.err.toStdString();
    EXPECT_TRUE(wrong.err.contains("--accept-implausible")) << wrong.err.toStdString();
    EXPECT_EQ(FileBytes(file), one);

    struct Refused {
        QStringList args;
        int exit;
        const char* message;
    };
    const Refused refused[] = {
        {{"--retake", "1"}, 11, "needs its reason"},
        {{"--retake", "2", "--reason", "typo"}, 11, "no such as-found point"},
        {{"--reason", "typo"}, 2, "--reason goes with --retake N or --delete N"},
    };
    for (const Refused& r : refused) {
        const CliRun run = Point(file, "25", QStringList{"--window", "1", "--samples", "3"} + r.args);
        EXPECT_EQ(run.exitCode, r.exit) << r.args.join(' ').toStdString() << ": " << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(r.message))) << run.err.toStdString();
        EXPECT_EQ(FileBytes(file), one);
    }
    const CliRun retake =
        Point(file, "25", {"--window", "1", "--samples", "3", "--retake", "1", "--reason", "typed 0 for 25"});
    ASSERT_EQ(retake.exitCode, 0) << retake.err.toStdString();
    EXPECT_EQ(retake.Json().value("point"), QJsonValue(1));
    EXPECT_EQ(retake.Json().value("retaken"), QJsonValue(true));
    ASSERT_EQ(Point(file, "26.5", {}).exitCode, 0);
    const CliRun removed =
        RunCli({"--json", "cal", "point", file, "--delete", "2", "--reason", "bath not stirred"});
    ASSERT_EQ(removed.exitCode, 0) << removed.err.toStdString();
    EXPECT_EQ(removed.Json().value("points"), QJsonValue(1));

    cal::Session s;
    ASSERT_TRUE(records::ReadSessionFile(file, s).ok());
    ASSERT_EQ(s.points.size(), 1u);
    EXPECT_EQ(s.points[0].referenceC, 25.0);
    ASSERT_EQ(s.removed.size(), 2u);
    EXPECT_TRUE(s.removed[0].retaken);
    EXPECT_EQ(s.removed[0].reason, "typed 0 for 25");
    EXPECT_EQ(s.removed[0].point.referenceC, 0.0);
    EXPECT_FALSE(s.removed[1].retaken);
    EXPECT_EQ(s.removed[1].point.referenceC, 26.5);
    const auto noted = [&s](const std::string& start) {
        return std::any_of(s.notes.begin(), s.notes.end(),
                           [&](const std::string& n) { return n.rfind(start, 0) == 0; });
    };
    EXPECT_TRUE(noted("plausibility: point 1 (0.00 degC) kept on the technician's word"));
    EXPECT_TRUE(noted("retake: point 1 (0.00 degC) measured again: typed 0 for 25"));
    EXPECT_TRUE(noted("delete: point 2 (26.50 degC) deleted: bath not stirred"));
    EXPECT_EQ(WritesLogged(log), 0);
}

// Every calibration step --help lists, and every option it takes, has its place in the manual page.
TEST(CalManual, DescribesEveryStepAndOption) {
    QFile man(QStringLiteral(KTR5160_SOURCE_DIR "/packaging/man/ktr5160-cli.1"));
    ASSERT_TRUE(man.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(man.readAll());
    const CliRun cal = RunCli(Args("cal --help"));
    ASSERT_EQ(cal.exitCode, 0);
    QStringList steps;
    const QRegularExpression step(QStringLiteral("^  (\\w+) "), QRegularExpression::MultilineOption);
    QString list = cal.out.mid(cal.out.indexOf("Subcommands:"));
    list = list.left(list.indexOf("\n\n"));
    for (auto m = step.globalMatch(list); m.hasNext();) steps << m.next().captured(1);
    EXPECT_EQ(steps, (QStringList{"start", "point", "solve", "apply", "restore", "report", "sign", "run"}));
    for (const QString& name : steps + QStringList{"history"}) {
        const bool history = name == "history";
        EXPECT_TRUE(history || page.contains(QStringLiteral("\"cal %1 \"").arg(name)) ||
                    page.contains(QStringLiteral(".B cal %1").arg(name)))
            << name.toStdString() << " is not in ktr5160-cli.1";
        const CliRun help =
            RunCli(history ? QStringList{"history", "--help"} : QStringList{"cal", name, "--help"});
        const QRegularExpression option(QStringLiteral("^\\s+(--[a-z-]+)"),
                                        QRegularExpression::MultilineOption);
        for (auto m = option.globalMatch(help.out); m.hasNext();) {
            const QString o = m.next().captured(1);
            if (o == "--help") continue;
            QString escaped = o;
            escaped.replace('-', "\\-");
            EXPECT_TRUE(page.contains(escaped)) << name.toStdString() << " " << o.toStdString();
        }
    }
}

// --db takes a PostgreSQL server as well as a SQLite file: the steps keep the session there, history
// reads it back from there, and the default records see nothing of it.
TEST_F(CalTest, ASessionIsKeptOnAPostgreSQLServerNamedByDb) {
    recordstest::PgServer* server = recordstest::PgServer::Get();
    ASSERT_NE(server, nullptr);
    const QString db = records::ConnectionText(server->NewDatabase("calcli"));
    StartSim(1);
    const QString file = Session();
    ASSERT_EQ(Start(file, {"--procedure", "offset", "--channels", "1-3", "--window", "1", "--samples", "3",
                           "--db", db})
                  .exitCode,
              0);
    for (const QStringList& step :
         {QStringList{"point", file, "--reference", "25", "--db", db}, QStringList{"solve", file, "--db", db},
          QStringList{"apply", file, "--db", db}}) {
        const CliRun r = RunCli(QStringList{"-p", "COM1", "cal"} + step);
        ASSERT_EQ(r.exitCode, 0) << step.join(' ').toStdString() << ": " << r.err.toStdString();
    }
    const QJsonArray sessions =
        RunCli({"--json", "history", "--id", "23100", "--db", db}).Json().value("sessions").toArray();
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions[0].toObject().value("state"), QJsonValue("finished"));
    EXPECT_EQ(sessions[0].toObject().value("technician"), QJsonValue("Li Wei"));
    EXPECT_TRUE(RunCli(Args("--json history")).Json().value("units").toArray().isEmpty());
    // The server's records verify, and a value changed there behind the program's back is found.
    EXPECT_EQ(RunCli({"history", "--verify", "--db", db}).exitCode, 0);
    ASSERT_TRUE(server->Exec("calcli", "UPDATE cal_channel_points SET mean_c = mean_c + 0.3"));
    const CliRun broken = RunCli({"--json", "history", "--verify", "--db", db});
    EXPECT_EQ(broken.exitCode, 12) << broken.err.toStdString();
    EXPECT_EQ(broken.Json().value("audit").toObject().value("broken").toObject().value("subject"),
              QJsonValue("session"))
        << broken.out.toStdString();
}

// history --verify: the records as the steps kept them are intact; a register's value changed afterwards in
// the records is found at the session's latest entry, which is named with its session and kind.
TEST_F(CalTest, HistoryVerifyFindsAValueChangedInTheRecordsAfterwards) {
    StartSim(1);
    const QString file = Session();
    ASSERT_EQ(
        Start(file, {"--procedure", "offset", "--channels", "1", "--window", "1", "--samples", "3"}).exitCode,
        0);
    ASSERT_EQ(Point(file, "25.10", {}).exitCode, 0);
    ASSERT_EQ(RunCli({"-p", "COM1", "cal", "solve", file}).exitCode, 0);
    ASSERT_EQ(RunCli({"-p", "COM1", "cal", "apply", file}).exitCode, 0);
    ASSERT_EQ(RunCli({"-p", "COM1", "cal", "restore", file}).exitCode, 0);
    const CliRun intact = RunCli({"history", "--verify"});
    EXPECT_EQ(intact.exitCode, 0) << intact.err.toStdString();
    EXPECT_TRUE(intact.out.contains("the audit trail is intact")) << intact.out.toStdString();
    const QJsonObject audit = RunCli({"--json", "history", "--verify"}).Json().value("audit").toObject();
    EXPECT_EQ(audit.value("intact"), QJsonValue(true));
    EXPECT_EQ(audit.value("sessions"), QJsonValue(1));
    EXPECT_TRUE(audit.value("broken").isNull());
    const qint64 entries = audit.value("entries").toInteger();
    EXPECT_GE(entries, 6);  // created, the point, solved, each write, applied, restored

    cal::Session inFile;
    ASSERT_TRUE(records::ReadSessionFile(file, inFile).ok());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("behind"));
        db.setDatabaseName(tmp.filePath("records.sqlite"));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("UPDATE cal_writes SET value = 5 WHERE write_index = 0")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("behind"));
    const CliRun broken = RunCli({"history", "--verify"});
    EXPECT_EQ(broken.exitCode, 12);
    EXPECT_TRUE(broken.err.contains(QStringLiteral("is broken at entry %1 of %1 (session %2, restore,")
                                        .arg(entries)
                                        .arg(QString::fromStdString(inFile.id))))
        << broken.err.toStdString();
    const QJsonObject told = RunCli({"--json", "history", "--verify"}).Json().value("audit").toObject();
    EXPECT_EQ(told.value("intact"), QJsonValue(false));
    EXPECT_EQ(told.value("broken").toObject().value("entry").toInteger(), entries);
    EXPECT_EQ(told.value("broken").toObject().value("id"), QJsonValue(QString::fromStdString(inFile.id)));
    EXPECT_EQ(RunCli({"history", "--verify", "--id", "23100"}).exitCode, 2);
}

}  // namespace
}  // namespace cli_test

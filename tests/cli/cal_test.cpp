// ktr5160-cli cal: a calibration session step by step against the simulator, and every kind of bad
// input refused with the SESSION file and the transmitter's registers left as they were.
#include <QFile>
#include <QJsonArray>
#include <QMap>
#include <QPair>
#include <QRegularExpression>

#include "cli_fixture.h"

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
    EXPECT_EQ(s.value("identity").toObject().value("id"), QJsonValue("23100"));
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

// A unit that stops answering while a point settles ends the point with the exchange's status, and
// a point whose channels do not settle in time with its own; neither records anything.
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

// The registers as `read offsets` and `read b` give them: "CH1" -> [offset, B].
QMap<QString, QPair<double, int>> Registers() {
    QMap<QString, QPair<double, int>> out;
    const QJsonObject offsets =
        RunCli(Args("-p COM1 --json read offsets")).Json().value("offsets").toObject();
    const QJsonObject bs = RunCli(Args("-p COM1 --json read b")).Json().value("b_values").toObject();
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
        RunCli(Args("-p COM1 --json read temps --fine")).Json().value("temperatures").toObject();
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

}  // namespace
}  // namespace cli_test

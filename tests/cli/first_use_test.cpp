// The command line as a new user meets it: the defaults reach a slow unit, a failure says what to try,
// a change of the line says what the next command needs, and no file is lost or read without end.
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include "cli_fixture.h"
#include "modbus/version.h"

namespace cli_test {
namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// A backup with these eight B values and zero offsets.
QByteArray BackupWithB(const char* bValues) {
    return QByteArray(R"({"format":"ktr5160-backup","version":1,"id":23100,"offsets":[0,0,0,0,0,0,0,0],)") +
           R"("b_values":)" + bValues + "}";
}

// Two units answering address 0, the default, garble each other: the message says how to reach one.
TEST_F(CliTest, SeveralUnitsAnsweringTheDefaultAddressAreToldHowToReachOne) {
    StartSim(1, {"--stations", "1-2"});
    const CliRun both = RunCli(Args("-p COM1 read id"));
    EXPECT_EQ(both.exitCode, 5) << both.err.toStdString();
    EXPECT_TRUE(both.err.contains("bad CRC to 00 03 00 21")) << both.err.toStdString();
    EXPECT_TRUE(both.err.contains(
        "several units answered at once: give the station with -a, or find them with scan --stations"))
        << both.err.toStdString();
    const CliRun one = RunCli(Args("-p COM1 -a 2 read id"));
    EXPECT_EQ(one.exitCode, 0) << one.err.toStdString();
    EXPECT_TRUE(one.out.contains("23102")) << one.out.toStdString();
}

// A unit that takes 1.3 s to answer is read with the default time-out, as the window reads it; a
// time-out of the user's own takes a unit; a silent line says what to check.
TEST_F(CliTest, TheDefaultTimeOutIsTheDevicesAnswerTimeAndDurationsTakeAUnit) {
    StartSim(1, {"--delay", "1300"});
    const CliRun slow = RunCli(Args("-p COM1 -r 0 read id"));
    EXPECT_EQ(slow.exitCode, 0) << slow.err.toStdString();
    struct Case {
        const char* timeout;
        int exitCode;
    };
    for (const Case& c : {Case{"1.6s", 0}, Case{"1600ms", 0}, Case{"1600", 0}, Case{"0.9s", 4}}) {
        const CliRun r = RunCli(Args(QStringLiteral("-p COM1 -r 0 -t %1 read id").arg(c.timeout)));
        EXPECT_EQ(r.exitCode, c.exitCode) << c.timeout << ": " << r.err.toStdString();
    }
    // 0.9 s is told in the unit the time-out is held in.
    const CliRun short_ = RunCli(Args("-p COM1 -r 0 -t 0.9s read id"));
    EXPECT_TRUE(short_.err.contains("within 900 ms")) << short_.err.toStdString();
    EXPECT_TRUE(
        short_.err.contains("check the station address (-a), the baud rate and parity (-b, -P), or "
                            "allow more time (-t)"))
        << short_.err.toStdString();

    const char* refused[] = {"-t 1.5ms", "-t 2m", "-t 61s", "-t s", "-t 1e3", "watch --interval 1h"};
    for (const char* args : refused) {
        const CliRun r = RunCli(Args(QStringLiteral("-p COM1 %1 read id").arg(args)));
        EXPECT_EQ(r.exitCode, 2) << args;
        EXPECT_TRUE(r.err.contains("a unit may follow the number: 1500ms, 1.5s"))
            << args << ": " << r.err.toStdString();
    }
    // Seconds where seconds are the unit, a unit of its own too.
    const CliRun watch = RunCli(Args("-p COM1 -t 2s watch --interval 100ms --count 2"));
    EXPECT_EQ(watch.exitCode, 0) << watch.err.toStdString();
    const CliRun help = RunCli(Args("--help"));
    EXPECT_TRUE(help.out.contains("in ms unless a unit follows: 1500ms, 1.5s")) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("1500 ms answer time")) << help.out.toStdString();
    EXPECT_TRUE(RunCli(Args("watch --help")).out.contains("in seconds unless a unit follows"));
}

// After a change of the device's line settings or address, the next command's options are said; the
// short forms of --parity and --stop take them.
TEST_F(CliTest, AWriteOfTheLineSaysWhatTheNextCommandNeeds) {
    StartSim(1);
    struct Step {
        const char* args;
        const char* next;  // "" when nothing about the line changed
    };
    const Step steps[] = {
        {"write baud 19200", "now use -b 19200 to reach the transmitter"},
        {"-b 19200 write parity even", "now use -b 19200 -P even to reach the transmitter"},
        {"-b 19200 -P even write stop 2", "now use -b 19200 -P even -s 2 to reach the transmitter"},
        {"-b 19200 -P even -s 2 write address 7",
         "now use -a 7 -b 19200 -P even -s 2 to reach the transmitter"},
        {"-a 7 -b 19200 -P even -s 2 write offset CH1 0.5", ""},
        {"-a 7 -b 19200 --parity even --stop 2 write baud 9600", "now use -a 7 -P even -s 2 to reach"},
        {"-a 7 -P even -s 2 write stop 1", "now use -a 7 -P even to reach"},
        {"-a 7 -P even write parity none", "now use -a 7 to reach"},
        {"-a 7 write address 1", "now use -a 1 to reach"},
    };
    for (const Step& s : steps) {
        const CliRun r = RunCli(Args(QStringLiteral("-p COM1 ") + s.args));
        EXPECT_EQ(r.exitCode, 0) << s.args << ": " << r.err.toStdString();
        if (*s.next)
            EXPECT_TRUE(r.err.contains(s.next)) << s.args << ": " << r.err.toStdString();
        else
            EXPECT_FALSE(r.err.contains("now use")) << s.args << ": " << r.err.toStdString();
    }
    const CliRun shortForms = RunCli(Args("-p COM1 -a 1 -P none -s 1 read id"));
    EXPECT_EQ(shortForms.exitCode, 0) << shortForms.err.toStdString();
}

// A backup never replaces a file silently: not even the port is opened unless --force is given.
TEST_F(CliTest, ABackupDoesNotReplaceAFileUnlessForced) {
    StartSim(1, {"--set", "0x0021=4242"});
    const QString file = tmp.filePath("unit.json");
    WriteFile(file, "another unit's backup");
    const CliRun refused = RunCli({"-p", "COM1", "backup", file});
    EXPECT_EQ(refused.exitCode, 8) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains("is there already")) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains("--force")) << refused.err.toStdString();
    EXPECT_EQ(ReadAll(file), QByteArray("another unit's backup"));
    const CliRun json = RunCli({"-p", "COM1", "--json", "backup", file});
    EXPECT_EQ(json.Json().value("error").toObject().value("exit"), QJsonValue(8)) << json.out.toStdString();

    const CliRun forced = RunCli({"-p", "COM1", "backup", file, "--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err.toStdString();
    EXPECT_TRUE(ReadAll(file).contains("4242"));
    const CliRun fresh = RunCli({"-p", "COM1", "backup", tmp.filePath("new.json")});
    EXPECT_EQ(fresh.exitCode, 0) << fresh.err.toStdString();
}

// A B value of 0 or below leaves its channel reading the error marker: a backup or a commissioning
// profile that holds one is refused before anything is written, as `write b` refuses it.
TEST_F(CliTest, ABackupOrProfileWithABValueOfZeroIsRefusedWhole) {
    StartSim(1);
    struct Case {
        const char* bValues;
        const char* message;
    };
    const Case cases[] = {
        {"[0,3950,3950,3950,3950,3950,3950,3950]",
         "B value CH1: 0 K is out of range: a B value is 1 to 65535 K"},
        {"[3950,3950,3950,3950,3950,3950,3950,-0.4]", "B value CH8: -0.4 K is out of range"},
        {"[3950,3950,3950,3950,3950,3950,3950,65536]", "B value CH8: 65536 K is out of range"},
    };
    const QString backup = tmp.filePath("b.json");
    const QString plan = tmp.filePath("plan.csv");
    WriteFile(plan, "profile,b.json\nstation,11\n");
    for (const Case& c : cases) {
        WriteFile(backup, BackupWithB(c.bValues));
        const CliRun restore = RunCli({"-p", "COM1", "restore", backup});
        EXPECT_EQ(restore.exitCode, 8) << c.bValues << ": " << restore.err.toStdString();
        EXPECT_TRUE(restore.err.contains(c.message)) << restore.err.toStdString();
        const CliRun commission = RunCli({"-p", "COM1", "commission", plan});
        EXPECT_EQ(commission.exitCode, 8) << c.bValues << ": " << commission.err.toStdString();
        EXPECT_TRUE(commission.err.contains(QStringLiteral("profile: ") + backup))
            << commission.err.toStdString();
        EXPECT_TRUE(commission.err.contains(c.message)) << commission.err.toStdString();
        EXPECT_TRUE(commission.err.contains("nothing written")) << commission.err.toStdString();
    }
    EXPECT_EQ(ChannelValue(RunCli(Args("-p COM1 --json read b")).Json().value("b_values"), "CH1"),
              QJsonValue(3950))
        << "a refused file wrote something";
    // Every B value a channel works with, 1 and 65535 included, still goes back.
    WriteFile(backup, BackupWithB("[1,3950,3950,3950,3950,3950,3950,65535]"));
    const CliRun edges = RunCli({"-p", "COM1", "restore", backup});
    EXPECT_EQ(edges.exitCode, 0) << edges.err.toStdString();
}

// A pipe or a device as the file of restore, commission or its profile is refused at once, not waited
// on or read until memory runs out; so is a file far larger than any backup or plan.
TEST_F(CliTest, AFileThatIsNoRegularFileOfASaneSizeIsRefusedAtOnce) {
    StartSim(1);
    const QString fifo = tmp.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString big = tmp.filePath("big.json");
    WriteFile(big, QByteArray(2 * 1024 * 1024, ' '));
    const QString viaFifo = tmp.filePath("fifo-profile.csv");
    WriteFile(viaFifo, "profile,fifo\nstation,11\n");
    const QString viaZero = tmp.filePath("zero-profile.csv");
    WriteFile(viaZero, "profile,/dev/zero\nstation,11\n");
    struct Case {
        QStringList args;
        QString message;
    };
    const Case cases[] = {
        {{"restore", fifo}, "is no file that holds a backup"},
        {{"restore", "/dev/zero"}, "/dev/zero is no file that holds a backup"},
        {{"restore", big, "--dry-run"}, "2097152 bytes is too large for a backup file"},
        {{"commission", fifo}, "is no file that holds a plan"},
        {{"commission", "/dev/zero"}, "/dev/zero is no file that holds a plan"},
        {{"commission", viaFifo}, "profile: " + fifo + " is no file that holds a backup"},
        {{"commission", viaZero}, "profile: /dev/zero is no file that holds a backup"},
    };
    for (const Case& c : cases) {
        const CliRun r = RunCli(QStringList{"-p", "COM1"} + c.args, 10000);
        EXPECT_EQ(r.exitCode, 8) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        EXPECT_LT(r.ms, 5000) << c.args.join(' ').toStdString();
    }
}

// Each command's help names the global options it takes and points to the one exit-status table, which
// only the program's own help holds.
TEST(CliHelp, EachCommandNamesItsGlobalOptionsAndPointsToTheExitStatusTable) {
    struct Case {
        const char* command;
        bool line;  // takes the port and the line's options
    };
    const Case cases[] = {{"read", true},       {"write offset", true}, {"write baud", true},
                          {"backup", true},     {"restore", true},      {"watch", true},
                          {"scan", true},       {"cal start", true},    {"cal point", true},
                          {"cal solve", false}, {"cal report", false},  {"history", false},
                          {"commission", true}};
    for (const Case& c : cases) {
        const CliRun r = RunCli(Args(QStringLiteral("%1 --help").arg(c.command)));
        EXPECT_EQ(r.exitCode, 0) << c.command;
        EXPECT_TRUE(r.out.contains("Global options it takes")) << c.command << ": " << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("--json")) << c.command;
        EXPECT_EQ(r.out.contains("-p PORT"), c.line) << c.command << ": " << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("Exit status: see the table in ktr5160-cli --help")) << c.command;
        EXPECT_FALSE(r.out.contains("7  verification failure")) << c.command << " repeats the table";
    }
    const CliRun main = RunCli({"--help"});
    EXPECT_TRUE(main.out.contains(" 1  other failure")) << main.out.toStdString();
    EXPECT_TRUE(main.out.contains("-P,--parity")) << main.out.toStdString();
    EXPECT_TRUE(main.out.contains("-s,--stop")) << main.out.toStdString();
}

// The version, from the command line and in the files it writes.
TEST_F(CliTest, TheVersionIsToldAndWrittenIntoBackups) {
    const QString version = QLatin1String(ktr::kToolVersion);
    const CliRun r = RunCli({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.trimmed(), "ktr5160-cli " + version);
    QProcess sim;
    sim.start(QStringLiteral(KTR5160_SIM_PATH), {"--version"});
    ASSERT_TRUE(sim.waitForFinished(5000));
    EXPECT_EQ(sim.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(sim.readAllStandardOutput()).trimmed(), "ktr5160-sim " + version);

    StartSim(1);
    const QString file = tmp.filePath("unit.json");
    ASSERT_EQ(RunCli({"-p", "COM1", "backup", file}).exitCode, 0);
    const QJsonObject saved = QJsonDocument::fromJson(ReadAll(file)).object();
    EXPECT_EQ(saved.value("tool"), QJsonValue("ktr5160-cli " + version));
    // A backup that says which program made it still goes back.
    EXPECT_EQ(RunCli({"-p", "COM1", "restore", file}).exitCode, 0);
}

}  // namespace
}  // namespace cli_test

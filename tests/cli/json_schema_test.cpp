// Every command's JSON output as a script gets it, checked against its schema in docs/json by an
// independent validator (python3-jsonschema, through scripts/check-json-output): the documented
// vocabulary is the one the commands speak, and every schema there is met by a real output.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <set>

#include "cli_fixture.h"

namespace cli_test {
namespace {

class JsonSchemas : public CliTest {
  protected:
    // Runs the command and keeps its standard output for the check, under a name that tells the case.
    CliRun Keep(const QString& name, const QStringList& args, const QByteArray& input = {}) {
        CliRun r;
        if (input.isEmpty()) {
            r = RunCli(args);
        } else {
            // Input for a prompting command has to go through the child's standard input, so the
            // process is driven here and its results are copied into the same CliRun that the
            // other branch returns.
            QProcess p;
            p.start(QStringLiteral(KTR5160_CLI_PATH), args);
            p.write(input);
            // Closing the channel gives the command an end of input after the last byte. Without
            // it, a command that asks for more than it was given would wait until the timeout.
            p.closeWriteChannel();
            EXPECT_TRUE(p.waitForFinished(60000)) << name.toStdString();
            r.exitCode = p.exitCode();
            r.out = QString::fromUtf8(p.readAllStandardOutput());
            r.err = QString::fromUtf8(p.readAllStandardError());
        }
        // This holds for the cases that must fail too: with --json an error is also a document on
        // standard output, so an empty output is wrong whatever the exit code.
        EXPECT_FALSE(r.out.isEmpty()) << name.toStdString() << ": " << r.err.toStdString();
        // The case name becomes the file name, and opening for writing truncates. A name used
        // twice would replace the earlier output and leave it unchecked, so each case needs its
        // own.
        QFile f(outputs.filePath(name + QStringLiteral(".json")));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(r.out.toUtf8());
        return r;
    }
    // For documents a command writes to disk itself, such as a backup, which are checked beside
    // the printed ones.
    void KeepFile(const QString& name, const QString& path) {
        // QFile::copy does not overwrite, so a file already kept under this name has to go first.
        QFile::remove(outputs.filePath(name + QStringLiteral(".json")));
        EXPECT_TRUE(QFile::copy(path, outputs.filePath(name + QStringLiteral(".json"))))
            << path.toStdString();
    }

    // Kept apart from tmp because every .json file in here is handed to the checker, while tmp
    // also holds session files and other working files.
    QTemporaryDir outputs;
};

// The formats the schemas in docs/json describe.
std::set<std::string> SchemaFormats() {
    std::set<std::string> formats;
    const QDir docs(QStringLiteral(KTR5160_SOURCE_DIR "/docs/json"));
    for (const QString& name : docs.entryList({QStringLiteral("*.schema.json")})) {
        QFile f(docs.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        // A schema that does not parse gives an empty object here, and so adds no format to the
        // set.
        const QJsonObject schema = QJsonDocument::fromJson(f.readAll()).object();
        const QJsonObject format = schema.value("properties").toObject().value("format").toObject();
        // A schema names its format either as one "const" or as an "enum" of several. A missing
        // "enum" converts to an empty array, so the loop below then adds nothing.
        if (format.contains("const")) formats.insert(format.value("const").toString().toStdString());
        for (const QJsonValue& f : format.value("enum").toArray()) formats.insert(f.toString().toStdString());
    }
    return formats;
}

TEST_F(JsonSchemas, EveryCommandsOutputMeetsItsSchema) {
    // The reference is kept because the bath temperature of this unit is changed later on. The
    // second unit stays silent and serves the watch case that must end with exit code 4.
    SimProcess& sim = StartSim(1);
    StartSim(2, {"--silent"});
    const QString db = tmp.filePath("records.sqlite");
    const QString backup = tmp.filePath("unit.json");
    const QString session = tmp.filePath("s.json");
    const QString other = tmp.filePath("check.json");
    const QString plan = tmp.filePath("plan.csv");
    {
        QFile f(plan);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The commissioning plan, read only near the end. The enclosing block closes the file, so
        // its text is on disk before a command opens it.
        f.write("station,5\ncheck,1-6\n");
    }
    // The order of the rows matters. "restore" reads the file "backup" wrote, and the calibration
    // rows take one session from start through point, retake, solve, apply, report and restore to
    // sign. A new row belongs after the rows whose files or records it needs.
    const struct {
        const char* name;
        QStringList args;
        int exitCode;
    } runs[] = {
        {"read-all", Args("-p COM1 --json read all"), 0},
        {"read-res-wide", Args("-p COM1 --json read res --wide"), 0},
        {"read-temps-fine-one", Args("-p COM1 --json read temps --fine --channel 8"), 0},
        {"write-offset", Args("-p COM1 --json write offset CH2 0.25"), 0},
        {"write-offsets", Args("-p COM1 --json write offsets 0 0 0 0 0 0 0 0"), 0},
        {"write-baud", Args("-p COM1 --json write baud 9600"), 0},
        {"backup", {"-p", "COM1", "--json", "backup", backup}, 0},
        {"restore-dry", {"-p", "COM1", "--json", "restore", backup, "--dry-run"}, 0},
        {"restore", {"-p", "COM1", "--json", "restore", backup}, 0},
        {"scan-ports", Args("--json scan --ports COM1 COM2 --rates 9600 --framings 8N1"), 0},
        {"scan-stations", Args("-p COM1 --json scan --stations 1-3"), 0},
        {"watch", Args("-p COM1 --json watch --interval 0 --count 2"), 0},
        {"watch-stations", Args("-p COM1 --json watch --stations 1 --interval 0 --count 1"), 0},
        {"watch-silent", Args("-p COM2 -t 100 -r 0 --json watch --interval 0 --count 1"), 4},
        {"error-port", Args("-p COM9 --json read id"), 3},
        {"error-usage", Args("--json read everything"), 2},
        {"cal-start",
         {"-p",          "COM1",   "--json",         "cal", "start",        session, "--db",      db,
          "--procedure", "offset", "--reference-id", "PRT", "--technician", "T",     "--samples", "3",
          "--window",    "1s",     "--channels",     "1-2"},
         0},
        {"cal-point", {"-p", "COM1", "--json", "cal", "point", session, "--reference", "25", "--db", db}, 0},
        {"cal-point-retake",
         {"-p", "COM1", "--json", "cal", "point", session, "--retake", "1", "--reference", "25", "--reason",
          "again", "--db", db},
         0},
        // A point deleted, in a session of its own that needs none.
        {"cal-start-check",
         {"-p", "COM1", "--json", "cal", "start", other, "--db", db, "--reference-id", "PRT", "--technician",
          "T", "--samples", "2", "--window", "1s", "--channels", "1"},
         0},
        {"cal-point-check",
         {"-p", "COM1", "--json", "cal", "point", other, "--reference", "25", "--db", db},
         0},
        {"cal-point-delete",
         {"--json", "cal", "point", other, "--delete", "1", "--reason", "a wrong bath", "--db", db},
         0},
        {"cal-solve", {"-p", "COM1", "--json", "cal", "solve", session, "--db", db}, 0},
        {"cal-apply", {"-p", "COM1", "--json", "cal", "apply", session, "--db", db}, 0},
        {"cal-report",
         {"--json", "cal", "report", session, "--csv", tmp.filePath("s.csv"), "--pdf", tmp.filePath("s.pdf"),
          "--db", db},
         0},
        {"cal-restore", {"-p", "COM1", "--json", "cal", "restore", session, "--db", db}, 0},
        {"cal-sign", {"--json", "cal", "sign", session, "--name", "Lin", "--role", "QM", "--db", db}, 0},
        {"reference-add",
         {"--json", "reference", "add", "SPRT-7", "--uncertainty", "0.012", "--due", "2099-12-31", "--db",
          db},
         0},
        {"reference-list", {"--json", "reference", "list", "--db", db}, 0},
        {"history-units", {"--json", "history", "--db", db}, 0},
        {"history-verify", {"--json", "history", "--verify", "--db", db}, 0},
    };
    for (const auto& r : runs) {
        const CliRun run = Keep(QString::fromLatin1(r.name), r.args);
        EXPECT_EQ(run.exitCode, r.exitCode)
            << r.name << ": " << run.err.toStdString() << run.out.toStdString();
    }
    // As left at every point, CH2 adjusted and CH1 kept by the adjustment limit: the apply that leaves
    // a point still to measure, then the one that decides.
    const QString all = tmp.filePath("all.json");
    // An offset of 0.25 is 25 times the adjustment limit of 0.01 given below, which puts CH2
    // clearly beyond the limit.
    ASSERT_EQ(RunCli(Args("-p COM1 write offset CH2 0.25")).exitCode, 0);
    ASSERT_EQ(Keep("cal-start-all", {"-p",
                                     "COM1",
                                     "--json",
                                     "cal",
                                     "start",
                                     all,
                                     "--db",
                                     db,
                                     "--procedure",
                                     "two-point",
                                     "--as-left",
                                     "all",
                                     "--adjust-limit",
                                     "0.01",
                                     "--reference-id",
                                     "PRT",
                                     "--technician",
                                     "T",
                                     "--samples",
                                     "2",
                                     "--window",
                                     "1s",
                                     "--channels",
                                     "1-2"})
                  .exitCode,
              0);
    // The bath is moved before each point so that the unit really is at the temperature passed as
    // --reference. These points are not kept, since the table above already has samples of a
    // point's output.
    for (const char* bath : {"0", "50"}) {
        ASSERT_TRUE(sim.Control(QStringLiteral("bath %1").arg(QLatin1String(bath))));
        ASSERT_EQ(RunCli({"-p", "COM1", "cal", "point", all, "--reference", bath, "--db", db}).exitCode, 0);
    }
    ASSERT_EQ(RunCli({"-p", "COM1", "cal", "solve", all, "--db", db}).exitCode, 0);
    const CliRun applied =
        Keep("cal-apply-applied", {"-p", "COM1", "--json", "cal", "apply", all, "--db", db});
    EXPECT_EQ(applied.exitCode, 0) << applied.err.toStdString();
    // The loop left the bath at 50, so it has to return to 0 before the second apply measures
    // there with --reference 0.
    ASSERT_TRUE(sim.Control(QStringLiteral("bath 0")));
    const CliRun decided =
        Keep("cal-apply-all", {"-p", "COM1", "--json", "cal", "apply", all, "--reference", "0", "--db", db});
    EXPECT_EQ(decided.exitCode, 0) << decided.err.toStdString();
    KeepFile("backup-file", backup);
    // A rack run of one unit at the block's own 25 degC, checked only: its result.
    {
        // Links 7 and 8 are the ports that the run below names as scpi:COM7 and scpi:COM8.
        StartSim(3, {"--source", dir.Link(7), "--source-proto", "scpi", "--source-slew", "600",
                     "--source-tau", "0.5", "--reference", dir.Link(8), "--lag", "1"});
        // Waits until both links exist, at most 250 times 20 ms, or 5 seconds. If one never
        // appears, the exit code check after the run reports it.
        for (int i = 0; i < 250 && !(QFile::exists(dir.Link(7)) && QFile::exists(dir.Link(8))); ++i)
            QThread::msleep(20);
        const CliRun rack = Keep(
            "cal-run",
            {"-p",          "COM3",      "--json",         "cal",       "run",          tmp.filePath("rack"),
             "--stations",  "1",         "--points",       "25",        "--channels",   "1-7",
             "--source",    "scpi:COM7", "--reference",    "scpi:COM8", "--procedure",  "check",
             "--tolerance", "0.1",       "--reference-id", "SIM-REF",   "--technician", "T",
             "--samples",   "2",         "--window",       "1",         "--db",         db});
        EXPECT_EQ(rack.exitCode, 0) << rack.err.toStdString();
    }
    // Every unit of a run folder at once: the run's session files beside its run.json.
    {
        const QString run = tmp.filePath("run");
        ASSERT_TRUE(QDir().mkpath(run));
        // The session finished above stands in the folder as one station's file, so no further
        // calibration is needed.
        ASSERT_TRUE(QFile::copy(session, QDir(run).filePath("station-1.json")));
        QFile plan(QDir(run).filePath("run.json"));
        ASSERT_TRUE(plan.open(QIODevice::WriteOnly));
        plan.write("{}");
        // Closed explicitly because the command reads the file while this QFile is still in scope,
        // and buffered text might not be on disk yet.
        plan.close();
        const CliRun all = Keep("cal-report-run", {"--json", "cal", "report", run, "--csv", run, "--db", db});
        EXPECT_EQ(all.exitCode, 0) << all.err.toStdString();
    }
    // One unit from the factory address to 5, then its history with the run.
    const CliRun commission =
        Keep("commission", {"-p", "COM1", "--json", "commission", plan, "--db", db}, "\n\n\n");
    EXPECT_EQ(commission.exitCode, 0) << commission.err.toStdString();
    // The result is written beside the plan and named after it: plan.csv gives plan-result.json.
    KeepFile("commission-file", tmp.filePath("plan-result.json"));
    EXPECT_EQ(Keep("history-unit", {"--json", "history", "--db", db, "--id", "23100"}).exitCode, 0);
    // 400 days is more than the default interval of 365, so a unit calibrated during this test
    // falls inside the window.
    EXPECT_EQ(Keep("history-due", {"--json", "history", "--due", "--within", "400", "--db", db}).exitCode, 0);

    QProcess check;
    // entryList returns bare names, and replacing the empty match at "^" puts the folder in front,
    // so read-all.json becomes a full path.
    check.start(QStringLiteral("python3"),
                QStringList{QStringLiteral(KTR5160_SOURCE_DIR "/scripts/check-json-output"),
                            QStringLiteral("--formats")} +
                    QDir(outputs.path())
                        .entryList({"*.json"}, QDir::Files, QDir::Name)
                        .replaceInStrings(QRegularExpression("^"), outputs.path() + "/"));
    // This also fails when python3 cannot be started, before an exit code that means nothing is
    // looked at.
    ASSERT_TRUE(check.waitForFinished(60000));
    const QString problems = QString::fromUtf8(check.readAllStandardError());
    EXPECT_EQ(check.exitCode(), 0) << problems.toStdString();
    std::set<std::string> seen;
    // The script prints one format per line. Several cases share a format, and the set folds them
    // into one entry.
    for (const QString& f : QString::fromUtf8(check.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        seen.insert(f.toStdString());
    for (const std::string& format : SchemaFormats())
        EXPECT_EQ(seen.count(format), 1u) << "no output was checked against the schema of " << format;
    // The loop above names each schema that no output met. This comparison also catches the
    // opposite, a format reported by the script that no schema declares.
    EXPECT_EQ(seen, SchemaFormats());
}

// Every document carries its format and version; a failure is a document of its own format, and the
// outcome is an English key word while the CSV keeps its column text.
TEST_F(JsonSchemas, EveryDocumentSaysWhatItIs) {
    StartSim(1);
    const QJsonObject read = RunCli(Args("-p COM1 --json read id")).Json();
    EXPECT_EQ(read.value("format"), QJsonValue("ktr5160-cli.read"));
    EXPECT_EQ(read.value("version"), QJsonValue(1));
    EXPECT_EQ(read.value("id"), QJsonValue(23100));
    // No simulator is linked as COM9, so the port cannot be opened and the document is an error,
    // not a read.
    const QJsonObject failed = RunCli(Args("-p COM9 --json read id")).Json();
    EXPECT_EQ(failed.value("format"), QJsonValue("ktr5160-cli.error"));
    EXPECT_EQ(failed.value("version"), QJsonValue(1));
    for (const char* write : {"write offset CH1 0", "write b 1 3950", "write address 1"})
        EXPECT_EQ(RunCli(Args(QStringLiteral("-p COM1 --json ") + write)).Json().value("format"),
                  QJsonValue("ktr5160-cli.write"))
            << write;
    const CliRun watch = RunCli(Args("-p COM1 --json watch --interval 0 --count 1"));
    // QJsonDocument accepts exactly one document, so the whole output parses only because --count
    // 1 limits the watch to a single row.
    const QJsonObject row = QJsonDocument::fromJson(watch.out.toUtf8()).object();
    EXPECT_EQ(row.value("format"), QJsonValue("ktr5160-cli.watch"));
    EXPECT_EQ(row.value("outcome"), QJsonValue("good"));
    // The CRLF right after the text shows that the outcome is the last column of the CSV row.
    EXPECT_TRUE(
        RunCli(Args("-p COM1 watch --interval 0 --count 1")).out.contains(QStringLiteral(",正常\r\n")));
}

}  // namespace
}  // namespace cli_test

// The user guide's command-line examples, run as the guide gives them against the simulator started as
// the guide starts it, so that they stay true; and its tables of exit statuses, whole.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include "../support/verdict_cases.h"
#include "cli_fixture.h"

namespace cli_test {
namespace {

QString ReadText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString Guide() {
    return ReadText(QStringLiteral(KTR5160_SOURCE_DIR "/docs/user-guide.md"));
}

// The section under `heading`, up to the next heading of its level.
QString Section(const QString& text, const QString& heading) {
    const qsizetype start = text.indexOf(QStringLiteral("\n") + heading + QStringLiteral("\n"));
    if (start < 0) return {};
    const qsizetype end = text.indexOf(QStringLiteral("\n## "), start + 1);
    return text.mid(start, end < 0 ? -1 : end - start);
}

// The shell blocks of a section: ```bash or ```sh to the closing fence.
QStringList ShellBlocks(const QString& section) {
    QStringList blocks;
    static const QRegularExpression fence(QStringLiteral("```(?:bash|sh)\\n(.*?)```"),
                                          QRegularExpression::DotMatchesEverythingOption);
    for (auto it = fence.globalMatch(section); it.hasNext();) blocks << it.next().captured(1);
    return blocks;
}

TEST_F(CliTest, TheGuidesCommandLineExamplesRunAgainstTheSimulatorAsGiven) {
    const QString section = Section(Guide(), QStringLiteral("## The command line: ktr5160-cli"));
    ASSERT_FALSE(section.isEmpty()) << "the guide has no command-line section";
    const QStringList blocks = ShellBlocks(section);
    // Each example is run below; one added to the section is to be run here too.
    ASSERT_EQ(blocks.size(), 1)
        << "an example of the guide's command-line section that this test does not run";

    // "`ktr5160-sim --link /tmp/ktr-ports/COM5 --bath 25 &` and `KTR5160_PORT_DIR=/tmp/ktr-ports
    // ./calibrate.sh COM5`": the simulator's options and the script's name and arguments.
    static const QRegularExpression simLine(
        QStringLiteral("`ktr5160-sim --link /tmp/ktr-ports/COM(\\d+)([^`&]*)&`"));
    static const QRegularExpression runLine(
        QStringLiteral("`KTR5160_PORT_DIR=/tmp/ktr-ports \\./(\\S+)((?: [^`]+)?)`"));
    const QRegularExpressionMatch sim = simLine.match(section.simplified());
    const QRegularExpressionMatch run = runLine.match(section.simplified());
    ASSERT_TRUE(sim.hasMatch()) << "the guide does not say how to start the simulator for its example";
    ASSERT_TRUE(run.hasMatch()) << "the guide does not say how to run its example";
    const int port = sim.captured(1).toInt();
    SimProcess& unit = *sims.emplace_back(std::make_unique<SimProcess>());
    ASSERT_TRUE(unit.Start(dir.Link(port), sim.captured(2).split(' ', Qt::SkipEmptyParts)));

    QDir work(tmp.path());
    const QString script = work.filePath(run.captured(1));
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(blocks.front().toUtf8());
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KTR5160_PORT_DIR"), dir.Path());
    env.insert(QStringLiteral("PATH"), QFileInfo(QStringLiteral(KTR5160_CLI_PATH)).absolutePath() +
                                           QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    auto runScript = [&] {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(work.path());
        p.start(QStringLiteral("bash"), QStringList{script} + run.captured(2).split(' ', Qt::SkipEmptyParts));
        EXPECT_TRUE(p.waitForFinished(120000)) << "the example did not finish";
        const QString err = QString::fromUtf8(p.readAllStandardError() + p.readAllStandardOutput());
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    };
    runScript();
    // Corrected: every connected channel reads the bath now; the log holds its rows.
    const QJsonArray temps = RunCli(Args(QStringLiteral("-p COM%1 --json read temps --fine").arg(port)))
                                 .Json()
                                 .value("temperatures")
                                 .toArray();
    int connected = 0;
    for (const QJsonValue& t : temps) {
        const QJsonObject ch = t.toObject();
        if (ch.value("value").isNull()) continue;
        ++connected;
        EXPECT_NEAR(ch.value("value").toDouble(), 25.0, 0.1) << ch.value("channel").toInt();
    }
    EXPECT_GE(connected, 7);
    const QStringList logs = work.entryList({QStringLiteral("unit-*.csv")});
    ASSERT_EQ(logs.size(), 1) << logs.join(' ').toStdString();
    EXPECT_EQ(ReadText(work.filePath(logs.front())).trimmed().split('\n').size(), 11);
    // Again on the same unit: its first backup is kept beside the second.
    runScript();
    EXPECT_EQ(work.entryList({QStringLiteral("unit-*-before.json")}).size(), 2);
}

// The guide's table and the README's list tell every exit status the help tells.
TEST(CliManual, TheGuideAndTheReadmeTellEveryExitStatus) {
    const QString guide = Section(Guide(), QStringLiteral("## The command line: ktr5160-cli"));
    const QString readme = ReadText(QStringLiteral(KTR5160_SOURCE_DIR "/README.md"));
    const CliRun help = RunCli({"--help"});
    for (int status = 0; status <= 12; ++status) {
        ASSERT_TRUE(help.out.contains(QStringLiteral(" %1  ").arg(status, 2))) << status;
        EXPECT_TRUE(guide.contains(QStringLiteral("\n| %1 | ").arg(status)))
            << "the guide's table lacks " << status;
        EXPECT_TRUE(readme.contains(QStringLiteral("(%1)").arg(status))) << "the README lacks " << status;
    }
}

// What docs/reliability.md says of a reply sent twice is what the judge does with one: the first copy
// answers, the second is stray.
TEST(Docs, AReplySentTwiceIsToldAsTheJudgeTakesIt) {
    using verdict_cases::Frame;
    const ktr::Bytes reply = Frame(verdict_cases::kTempsData);
    const ktr::Verdict v = ktr::Judge(Frame(verdict_cases::kReadTemps), verdict_cases::Cat(reply, reply));
    ASSERT_EQ(v.outcome, ktr::Outcome::Good);
    ASSERT_EQ(v.strayBytes, reply.size());
    const QString reliability = ReadText(QStringLiteral(KTR5160_SOURCE_DIR "/docs/reliability.md"));
    EXPECT_FALSE(reliability.contains("dropped as a whole"));
    EXPECT_TRUE(reliability.simplified().contains(
        "a reply sent twice within the settle time answers with its first copy"));
    const QString architecture = ReadText(QStringLiteral(KTR5160_SOURCE_DIR "/docs/architecture.md"));
    EXPECT_TRUE(architecture.contains(
        "| the same, then more bytes (noise, a copy of the reply) | `Good`; the rest is stray"));
}

}  // namespace
}  // namespace cli_test

// An unattended run's run.json: what one program writes the other reads back whole, and a file that
// is no run is refused with what is wrong, the run read before left as it was.
#include "records/run_folder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

// The run that both tests compare against. Its two units differ in station, session, dropped flag
// and points, so a mix-up between them shows.
records::RunFile Sample() {
    records::RunFile f;
    f.pointsC = {0.0, 50.0};
    f.procedure = "two-point";
    f.source = "ascii:COM7@2400";
    f.reference = "scpi:COM8";
    f.parkC = 25.0;
    f.units = {{1, "a1b2", false, 2, 0}, {3, "c3d4", true, 1, 0}};
    f.fault = "stopped";
    f.instrumentFault = "none";
    f.finished = true;
    cal::RackPlan plan;
    // Three stations in a row and one apart, so that the written list needs both a range and a
    // single number.
    plan.stations = {1, 2, 3, 5};
    plan.pointsC = {0.0, 50.5};
    // The first flag stands for channel 1: channels 4 and 8 are left out, which is written as
    // "1-3,5-7".
    plan.setup.channels = {true, true, true, false, true, true, true, false};
    plan.setup.procedure = cal::Procedure::TwoPoint;
    plan.setup.toleranceC = 0.1;
    plan.setup.uncertaintyC = 0.02;
    plan.setup.referenceId = "PT100-7";
    // A name outside ASCII shows whether the text survives the way through JSON and back.
    plan.setup.technician = "李伟";
    plan.setup.samples = 4;
    plan.setup.windowSeconds = 3;
    plan.settleTimeoutSeconds = 600;
    plan.setup.asLeft = cal::AsLeftAt::All;
    plan.setup.adjustLimitC = 0.02;
    plan.parkC = 30;
    f.plan = plan;
    return f;
}

// The refusal cases overwrite one another in the same folder, so the file is truncated first. A
// failed ASSERT here leaves only this helper, not the test that called it.
void Write(const QString& folder, const QByteArray& bytes) {
    QFile f(records::RunFilePath(folder));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Checks the round trip through the disk first, then the JSON itself, since a reader and a writer
// that were wrong in the same way would still agree with each other.
TEST(RunFolder, WhatIsWrittenIsReadBackWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(records::WriteRunFile(dir.path(), Sample()));
    records::RunFile read;
    ASSERT_TRUE(records::ReadRunFile(dir.path(), read));
    const records::RunFile f = Sample();
    EXPECT_EQ(read.pointsC, f.pointsC);
    EXPECT_EQ(read.procedure, f.procedure);
    EXPECT_EQ(read.source, f.source);
    EXPECT_EQ(read.reference, f.reference);
    EXPECT_EQ(read.parkC, f.parkC);
    // Fatal on a wrong size, because the elements are indexed right after.
    ASSERT_EQ(read.units.size(), 2u);
    EXPECT_EQ(read.units[1].station, 3);
    EXPECT_EQ(read.units[1].session, "c3d4");
    EXPECT_TRUE(read.units[1].dropped);
    EXPECT_EQ(read.units[0].points, 2);
    EXPECT_EQ(read.fault, "stopped");
    EXPECT_TRUE(read.finished);
    // The plan under the command line's own option names, its lists as the options take them.
    ASSERT_TRUE(read.plan.has_value());
    const cal::RackPlan& p = *read.plan;
    EXPECT_EQ(p.stations, f.plan->stations);
    EXPECT_EQ(p.pointsC, f.plan->pointsC);
    EXPECT_EQ(p.setup.channels, f.plan->setup.channels);
    EXPECT_EQ(p.setup.procedure, cal::Procedure::TwoPoint);
    EXPECT_EQ(p.setup.technician, "李伟");
    EXPECT_EQ(p.setup.samples, 4);
    EXPECT_EQ(p.settleTimeoutSeconds, 600);
    EXPECT_EQ(p.setup.asLeft, cal::AsLeftAt::All);
    EXPECT_DOUBLE_EQ(p.setup.adjustLimitC, 0.02);
    EXPECT_EQ(p.parkC, 30);
    // Looks at the text of the plan rather than at what is parsed from it: stations 1, 2, 3 and 5
    // become "1-3,5", and the points 0.0 and 50.5 become "0,50.5".
    const QJsonObject plan = QJsonDocument::fromJson(records::RunFileJson(f)).object()["plan"].toObject();
    EXPECT_EQ(plan["stations"].toString(), QStringLiteral("1-3,5"));
    EXPECT_EQ(plan["points"].toString(), QStringLiteral("0,50.5"));
    EXPECT_EQ(plan["channels"].toString(), QStringLiteral("1-3,5-7"));
    EXPECT_EQ(plan["as-left"].toString(), QStringLiteral("all"));
    EXPECT_EQ(plan["reference-id"].toString(), QStringLiteral("PT100-7"));
    // The exact count catches a key that is added or lost; a new plan key means changing it here
    // too.
    EXPECT_EQ(plan.size(), 16) << "cal run's plan keys, the adjustment limit among them";
    EXPECT_DOUBLE_EQ(plan["adjust-limit"].toDouble(), 0.02);
    EXPECT_EQ(records::StationFilePath(dir.path(), 3), QDir(dir.path()).filePath("station-3.json"));
}

TEST(RunFolder, AFileThatIsNoRunIsRefusedAndTheRunReadBeforeIsKept) {
    // Each text is wrong in one respect that the message has to name by the words in says. The
    // later ones are filled in further, so that the reader gets past the earlier checks to the one
    // meant.
    struct Case {
        const char* text;
        const char* says;
    } cases[] = {
        {"{\"points\": [0, 50]", "line 1"},
        {"[1, 2]", "not a JSON object"},
        {"{\"procedure\": \"two-point\"}", "\"points\" is no list"},
        {"{\"points\": [0, \"hot\"], \"procedure\": \"two-point\"}", "no temperature"},
        {"{\"points\": [0], \"procedure\": \"fast\", \"source\": \"s\", \"reference\": \"r\"}", "fast"},
        {"{\"points\": [0], \"procedure\": \"offset\", \"source\": 7, \"reference\": \"r\"}", "\"source\""},
        {"{\"points\": [0], \"procedure\": \"offset\", \"source\": \"s\", \"reference\": \"r\", \"park\": "
         "25, "
         "\"stations\": [{\"station\": 1}]}",
         "station and session"},
        {"{\"points\": [0], \"procedure\": \"offset\", \"source\": \"s\", \"reference\": \"r\", \"park\": "
         "25, "
         "\"stations\": [], \"plan\": {\"stations\": \"1-3\"}}",
         "the plan's"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Write(dir.path(), c.text);
        // Starts from a filled run, so that a reader that cleared or partly filled it before
        // failing would be noticed by the source below.
        records::RunFile read = Sample();
        const records::Status s = records::ReadRunFile(dir.path(), read);
        EXPECT_FALSE(s);
        EXPECT_TRUE(s.message.contains(QString::fromUtf8(c.says))) << s.message.toStdString();
        EXPECT_TRUE(s.message.contains(QStringLiteral("run.json"))) << s.message.toStdString();
        EXPECT_EQ(read.source, Sample().source);
    }
    // A folder without run.json is told apart from one with a bad file by its own problem value.
    QTemporaryDir empty;
    records::RunFile read;
    EXPECT_EQ(records::ReadRunFile(empty.path(), read).problem, records::Problem::NotFound);
}

}  // namespace

// history --due: each unit's next due date and each channel's predicted drift out of its tolerance, from
// records built through the store; and cal start --interval-days, kept in the SESSION file and the records.
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "cli_fixture.h"
#include "records/connection.h"
#include "records/session_file.h"
#include "records/store.h"
#include "session_samples.h"

namespace cli_test {
namespace {

constexpr std::int64_t kDayMs = 86400000;

class HistoryDueTest : public CliTest {
  protected:
    void SetUp() override {
        db = tmp.filePath(QStringLiteral("records.sqlite"));
        qputenv("KTR5160_DATABASE", db.toUtf8());
    }
    void TearDown() override {
        qunsetenv("KTR5160_DATABASE");
        CliTest::TearDown();
    }
    // A session of the unit that finished `daysAgo` days ago (started an hour before), its chosen
    // channels CH1..CH4 found at these errors at 25 degC.
    static cal::Session Finished(const std::string& id, const std::string& unit, double daysAgo,
                                 const std::array<double, cal::kChannels>& errors, int intervalDays = 365) {
        const std::int64_t finished = QDateTime::currentMSecsSinceEpoch() - std::int64_t(daysAgo * kDayMs);
        cal::Session s = recordstest::Started(id, unit, finished - 3600000);
        s.setup.procedure = cal::Procedure::CheckOnly;
        s.setup.intervalDays = intervalDays;
        recordstest::AddAsFoundPoint(s, 25.0, errors);
        s.state = cal::SessionState::Finished;
        s.finishedMs = finished;
        return s;
    }
    records::Connection Records() const {
        records::Connection c;
        c.sqlitePath = db;
        return c;
    }
    void Keep(const std::vector<cal::Session>& sessions) {
        records::Store store;
        ASSERT_TRUE(store.Open(Records()).ok());
        for (const cal::Session& s : sessions) {
            const records::Status saved = store.Save(s);
            ASSERT_TRUE(saved.ok()) << saved.message.toStdString();
        }
    }
    // The records of four units: one calibrated three times a year apart whose channels drift each
    // their own way, one a year and more ago (overdue), one due in a few days, one never finished.
    void KeepFourUnits() {
        const double nan = std::nan("");
        Keep({
            Finished("d1", "drifting", 732, {0.00, -0.03, 0.04, 0.01, 0, 0, 0, 0}),
            Finished("d2", "drifting", 367, {0.01, -0.02, 0.05, nan, 0, 0, 0, 0}),
            Finished("d3", "drifting", 2, {0.02, -0.01, 0.06, nan, 0, 0, 0, 0}, 180),
            Finished("o1", "overdue", 400, {0.01, 0.01, 0.01, 0.01, 0, 0, 0, 0}),
            Finished("s1", "soon", 360, {0.01, 0.01, 0.01, 0.01, 0, 0, 0, 0}),
            recordstest::Started("n1", "never", QDateTime::currentMSecsSinceEpoch() - 5 * kDayMs),
        });
    }
    static QJsonObject UnitIn(const QJsonArray& due, const QString& id) {
        for (const QJsonValue& u : due)
            if (u.toObject().value("id").toString() == id) return u.toObject();
        return {};
    }
    QString db;
};

TEST_F(HistoryDueTest, EachUnitIsDueAnIntervalAfterItsLastCalibrationAndEachChannelHasItsOutlook) {
    KeepFourUnits();
    const QDate today = QDate::currentDate();
    const CliRun json = RunCli(Args("--json history --due"));
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    const QJsonObject doc = json.Json();
    EXPECT_EQ(doc.value("today").toString(), today.toString(Qt::ISODate));
    EXPECT_TRUE(doc.value("within").isNull());
    const QJsonArray due = doc.value("due").toArray();
    ASSERT_EQ(due.size(), 4) << json.out.toStdString();

    // Due 180 days after its last session (that session's own interval), not 365.
    const QJsonObject drifting = UnitIn(due, "drifting");
    EXPECT_EQ(drifting.value("sessions").toInt(), 3);
    EXPECT_EQ(drifting.value("last_session").toString(), QStringLiteral("d3"));
    EXPECT_EQ(drifting.value("interval_days").toInt(), 180);
    EXPECT_NEAR(drifting.value("days_left").toInt(), 178, 1);
    EXPECT_EQ(QDate::fromString(drifting.value("due").toString(), Qt::ISODate),
              today.addDays(drifting.value("days_left").toInt()));
    const QJsonObject ch = drifting.value("channels").toObject();
    // CH1 gains 0.01 a year from 0.02: it reaches 0.05 about three years after the last session.
    const QJsonObject ch1 = ch.value("CH1").toObject();
    EXPECT_EQ(ch1.value("outlook").toString(), QStringLiteral("leaves"));
    EXPECT_EQ(ch1.value("sessions").toInt(), 3);
    EXPECT_NEAR(ch1.value("trend_per_year").toDouble(), 0.01, 0.0002);
    const int leavesIn = int(today.daysTo(QDate::fromString(ch1.value("leaves").toString(), Qt::ISODate)));
    EXPECT_NEAR(leavesIn, 3 * 365 - 2, 10) << ch1.value("leaves").toString().toStdString();
    EXPECT_EQ(ch.value("CH2").toObject().value("outlook").toString(), QStringLiteral("not-drifting"))
        << "moving toward zero";
    EXPECT_TRUE(ch.value("CH2").toObject().value("leaves").isNull());
    EXPECT_EQ(ch.value("CH3").toObject().value("outlook").toString(), QStringLiteral("already-out"));
    EXPECT_EQ(ch.value("CH4").toObject().value("outlook").toString(), QStringLiteral("not-enough-history"))
        << "read in one session only";
    EXPECT_TRUE(ch.value("CH4").toObject().value("trend_per_year").isNull());
    EXPECT_FALSE(ch.contains("CH5")) << "a channel no session chose";

    const QJsonObject overdue = UnitIn(due, "overdue");
    EXPECT_NEAR(overdue.value("days_left").toInt(), -35, 1);
    EXPECT_EQ(overdue.value("channels").toObject().value("CH1").toObject().value("outlook").toString(),
              QStringLiteral("not-enough-history"));
    const QJsonObject never = UnitIn(due, "never");
    EXPECT_TRUE(never.value("due").isNull());
    EXPECT_TRUE(never.value("last_session").isNull());
    EXPECT_TRUE(never.value("days_left").isNull());

    const CliRun text = RunCli(Args("history --due"));
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    for (const QString& line :
         {QStringLiteral("overdue by "), QStringLiteral("now: no calibration finished"),
          QStringLiteral("leaves ±0.050 °C about ") + ch1.value("leaves").toString(),
          QStringLiteral("not drifting out of ±0.050 °C"), QStringLiteral("already out of ±0.050 °C"),
          QStringLiteral("not enough history"), QStringLiteral("180 days")})
        EXPECT_TRUE(text.out.contains(line)) << line.toStdString() << "\n" << text.out.toStdString();
}

// --within lists only the units due within so many days: the overdue one, the one due soon and the one
// that never finished, not the one calibrated two days ago; --within needs --due, and takes whole days.
TEST_F(HistoryDueTest, WithinListsTheUnitsDueByThenOverdueIncluded) {
    KeepFourUnits();
    const QJsonArray due = RunCli(Args("--json history --due --within 30")).Json().value("due").toArray();
    QStringList ids;
    for (const QJsonValue& u : due) ids << u.toObject().value("id").toString();
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"never", "overdue", "soon"}));
    EXPECT_EQ(RunCli(Args("--json history --due --within 30")).Json().value("within").toInt(), 30);
    const QJsonArray none =
        RunCli(Args("--json history --due --within 0 --id soon")).Json().value("due").toArray();
    EXPECT_TRUE(none.isEmpty()) << "due in five days, not today";
    EXPECT_EQ(RunCli(Args("--json history --due --within 5 --id soon")).Json().value("due").toArray().size(),
              1);
    const CliRun text = RunCli(Args("history --due --within 1 --id drifting"));
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_TRUE(text.out.contains("no unit is due within 1 days")) << text.out.toStdString();

    const struct {
        const char* args;
        const char* message;
    } refused[] = {
        {"history --within 30", "--within requires --due"},
        {"history --due --within -1", "a number of days from 0 to 36500, not -1"},
        {"history --due --within soon", "not soon"},
    };
    for (const auto& r : refused) {
        const CliRun run = RunCli(Args(r.args));
        EXPECT_EQ(run.exitCode, 2) << r.args;
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(r.message)))
            << r.args << ": " << run.err.toStdString();
    }
}

// The interval given at the start is in the SESSION file, in the records, and in the start's --json;
// without it a session is due a year after.
TEST_F(HistoryDueTest, TheIntervalGoesThroughTheFileAndTheRecords) {
    StartSim(1);
    const QString file = tmp.filePath("unit.json");
    const CliRun start = RunCli({"-p", "COM1", "--json", "cal", "start", file, "--reference-id", "PT100-7",
                                 "--technician", "Li Wei", "--interval-days", "90"});
    ASSERT_EQ(start.exitCode, 0) << start.err.toStdString();
    EXPECT_EQ(start.Json().value("interval_days").toInt(), 90);
    cal::Session fromFile;
    ASSERT_TRUE(records::ReadSessionFile(file, fromFile).ok());
    EXPECT_EQ(fromFile.setup.intervalDays, 90);
    records::Store store;
    ASSERT_TRUE(store.Open(Records()).ok());
    cal::Session fromRecords;
    ASSERT_TRUE(store.Load(QString::fromStdString(fromFile.id), fromRecords).ok());
    EXPECT_EQ(fromRecords.setup.intervalDays, 90);
    store.Close();

    const QString other = tmp.filePath("default.json");
    const CliRun plain = RunCli({"-p", "COM1", "--json", "cal", "start", other, "--reference-id", "PT100-7",
                                 "--technician", "Li Wei"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    EXPECT_EQ(plain.Json().value("interval_days").toInt(), 365);
}

}  // namespace
}  // namespace cli_test

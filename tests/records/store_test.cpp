// The records on both servers: the same tests on a SQLite file and on a PostgreSQL server of the test's own.
#include "records/store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "pg_server.h"
#include "records/reference_rule.h"
#include "session_samples.h"

namespace {

using records::Problem;
using recordstest::Difference;

// Shared by both backends and raised before each use, so each database made through Fresh() in one
// run has a name of its own and one test cannot meet another's records. It is a plain int: the
// threads started in the bench test open an existing connection and do not come here.
int g_databases = 0;

// One of the two types the tests are run with. A backend offers kName, Fresh() and Exec(), all
// static, and both backends must keep the same signatures, since the typed tests call them through
// the type alone. Here Fresh() only fills in a path, and Exec() works on that file without the
// store.
struct SqliteBackend {
    static constexpr const char* kName = "SQLite";
    // A function-local static: one folder for the whole run, made at the first call and removed
    // with its contents when the program ends.
    static QTemporaryDir& Dir() {
        static QTemporaryDir dir;
        return dir;
    }
    static records::Connection Fresh() {
        records::Connection c;
        c.backend = records::Connection::Backend::SQLite;
        // The numbered subfolder is not created here. Opening a store makes it; a test that runs
        // Exec or writes the file before any store has opened it must create the folder itself,
        // since SQLite makes a file but no folder.
        c.sqlitePath = Dir().filePath(QStringLiteral("records-%1/calibration.sqlite").arg(++g_databases));
        return c;
    }
    // One statement on the database behind the store's back, as another program would.
    static bool Exec(const records::Connection& c, const QString& statement) {
        bool ok = false;
        {
            // Qt wants the QSqlDatabase and QSqlQuery objects of a connection gone before
            // removeDatabase, hence the inner block: db and q end with it, and the name "behind"
            // is free for the next call. The name also keeps this connection apart from others in
            // use. Qt's SQLite driver runs one statement per exec, so callers with several call
            // once for each.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("behind"));
            db.setDatabaseName(c.sqlitePath);
            if (db.open()) {
                QSqlQuery q(db);
                ok = q.exec(statement);
                if (!ok)
                    ADD_FAILURE() << statement.toStdString() << ": " << q.lastError().text().toStdString();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("behind"));
        return ok;
    }
};

struct PostgresBackend {
    static constexpr const char* kName = "PostgreSQL";
    static records::Connection Fresh() {
        recordstest::PgServer* server = recordstest::PgServer::Get();
        if (!server) return {};
        return server->NewDatabase(QStringLiteral("records_%1").arg(++g_databases));
    }
    static bool Exec(const records::Connection& c, const QString& statement) {
        QString error;
        // Runs through the test server's own Exec, aimed by database name, and takes a text of
        // several statements in one call, as the version 1 test does. The server has to be there,
        // as it is once Fresh() has given a connection to it.
        const bool ok = recordstest::PgServer::Get()->Exec(c.database, statement, &error);
        if (!ok) ADD_FAILURE() << statement.toStdString() << ": " << error.toStdString();
        return ok;
    }
};

// Gives each test a database of its own and a store already open on it. Tests reach the members
// through this-> because the base class depends on the type parameter. A helper that hits a
// failing ASSERT returns only from itself; the test that called it goes on.
template <typename Backend>
class RecordsStore : public ::testing::Test {
  protected:
    void SetUp() override {
        connection = Backend::Fresh();
        // Checked before the store is opened: if getting the connection recorded a failure, the
        // Connection may be empty, and opening an empty one would use the default SQLite file
        // under the user's data folder. A fatal failure in SetUp also makes GoogleTest skip the
        // test body.
        ASSERT_FALSE(HasFailure());
        const records::Status opened = store.Open(connection);
        ASSERT_TRUE(opened.ok()) << opened.message.toStdString();
    }
    // Closes and opens again, so what is read afterwards comes from the database and not from
    // anything the store held. Opening is also where an older schema is upgraded, which is why the
    // upgrade tests call this after Downgrade. It uses the connection member: assigning that first
    // moves the fixture to another database.
    void Reopen() {
        store.Close();
        const records::Status opened = store.Open(connection);
        ASSERT_TRUE(opened.ok()) << opened.message.toStdString();
    }
    // Loads by the expected session's own id and compares the fields that Difference lists. The
    // loaded session is given first, so a failure text reads "path: loaded vs expected".
    void ExpectStored(const cal::Session& expected) {
        cal::Session loaded;
        const records::Status status = store.Load(QString::fromStdString(expected.id), loaded);
        ASSERT_TRUE(status.ok()) << status.message.toStdString();
        EXPECT_EQ(Difference(loaded, expected), "") << "session " << expected.id;
    }
    static void ExpectOk(const records::Status& s) { EXPECT_TRUE(s.ok()) << s.message.toStdString(); }
    // Takes the closed records back to an older schema version, as that version left them.
    void Downgrade(int version) {
        // Each block takes away what one schema version added: "version < N" removes N's columns
        // or tables. The blocks run from the newest down, so Downgrade(7) drops what 11, 10, 9 and
        // 8 brought, the audit trail among it, and Downgrade(2) runs them all. A new schema
        // version needs a block of its own at the top. Nothing here leads back to version 1; that
        // test loads a dump instead.
        if (version < 11) {
            for (const char* column : {"as_left", "adjust_limit_c"})
                ASSERT_TRUE(Backend::Exec(
                    connection,
                    QStringLiteral("ALTER TABLE cal_sessions DROP COLUMN %1").arg(QLatin1String(column))));
        }
        if (version < 10) {
            ASSERT_TRUE(Backend::Exec(connection,
                                      QStringLiteral("ALTER TABLE cal_sessions DROP COLUMN interval_days")));
        }
        if (version < 9) {
            for (const char* table : {"cal_points", "cal_removed_points"})
                ASSERT_TRUE(Backend::Exec(
                    connection, QStringLiteral("ALTER TABLE %1 DROP COLUMN reference_stddev_c").arg(table)));
        }
        if (version < 8) {
            ASSERT_TRUE(Backend::Exec(connection, QStringLiteral("DROP TABLE cal_audit")));
        }
        if (version < 7) {
            for (const char* column : {"signed_name", "signed_role", "signed_ms"})
                ASSERT_TRUE(Backend::Exec(
                    connection,
                    QStringLiteral("ALTER TABLE cal_sessions DROP COLUMN %1").arg(QLatin1String(column))));
        }
        if (version < 6) {
            for (const char* column : {"reference_k", "reference_drift_c", "uniformity_c", "decision_rule",
                                       "customer", "ambient_c", "humidity_percent", "reference_registered",
                                       "reference_due", "reference_certificate", "reference_overdue"})
                ASSERT_TRUE(Backend::Exec(
                    connection,
                    QStringLiteral("ALTER TABLE cal_sessions DROP COLUMN %1").arg(QLatin1String(column))));
            ASSERT_TRUE(Backend::Exec(connection, QStringLiteral("DROP TABLE cal_references")));
        }
        if (version < 5) {
            for (const char* table :
                 {"cal_removed_samples", "cal_removed_channel_points", "cal_removed_points"})
                ASSERT_TRUE(Backend::Exec(connection, QStringLiteral("DROP TABLE %1").arg(table)));
        }
        if (version < 4) {
            ASSERT_TRUE(Backend::Exec(connection, QStringLiteral("DROP TABLE cal_writes")));
        }
        if (version < 3) {
            ASSERT_TRUE(
                Backend::Exec(connection, QStringLiteral("ALTER TABLE cal_sessions DROP COLUMN version")));
        }
        // The number in cal_schema is what Open goes by when it accepts, upgrades or refuses a
        // database. Left at the current version, it would make Open take the stripped tables for
        // up-to-date ones and skip the upgrade under test.
        ASSERT_TRUE(
            Backend::Exec(connection, QStringLiteral("UPDATE cal_schema SET version = %1").arg(version)));
    }

    records::Connection connection;
    records::Store store;
};

using Backends = ::testing::Types<SqliteBackend, PostgresBackend>;
// Supplies the suffix GoogleTest puts on the suite name, so a failure reads
// RecordsStore/PostgreSQL rather than RecordsStore/1. The index passed in is not needed.
class BackendNames {
  public:
    template <typename T>
    static std::string GetName(int) {
        return T::kName;
    }
};
TYPED_TEST_SUITE(RecordsStore, Backends, BackendNames);

// One session holds points, a proposal, writes, removed points and notes, the other only its
// start. The second shows that an absent proposal and absent written registers come back absent
// instead of as empty values. Both are read after a reopen, each against the object that was
// saved.
TYPED_TEST(RecordsStore, KeepsEveryFieldOfASessionAcrossReopening) {
    const cal::Session finished = recordstest::FinishedTwoPoint();
    cal::Session started =
        recordstest::Started("S-2", "unit-2", 1798736500000);  // no proposal, nothing written
    this->ExpectOk(this->store.Save(finished));
    this->ExpectOk(this->store.Save(started));
    this->Reopen();
    this->ExpectStored(finished);
    this->ExpectStored(started);
    EXPECT_EQ(this->store.location(), records::Describe(this->connection));
}

// The reference readout's scatter over each point is kept with the point and with a point taken out;
// records of version 7, made before it was, read as points with none.
TYPED_TEST(RecordsStore, TheReferencesScatterIsKeptAndAVersionSevenDatabaseHasNone) {
    cal::Session s = recordstest::RackTwoPoint("S-1", "unit-1");
    this->ExpectOk(this->store.Save(s));
    this->Reopen();
    this->ExpectStored(s);
    this->store.Close();
    this->Downgrade(7);
    this->Reopen();
    // Only the scatter has to change in the expected session, although Downgrade(7) also drops the
    // interval, the as-left choice and the adjust limit: the sample leaves those at their
    // defaults, and the upgrade is expected to fill in the same ones.
    for (cal::Point& p : s.points) p.referenceStddevC = NAN;
    for (cal::RemovedPoint& r : s.removed) r.point.referenceStddevC = NAN;
    this->ExpectStored(s);
    // Adopted into the trail with the new column, and it verifies.
    records::AuditVerdict verdict;
    this->ExpectOk(this->store.VerifyAudit(verdict));
    EXPECT_TRUE(verdict.intact) << verdict.reason.toStdString();
}

TYPED_TEST(RecordsStore, SavingAgainUpdatesThatSessionOnly) {
    cal::Session a = recordstest::Started("A", "unit-1", 1000);
    const cal::Session b = recordstest::Started("B", "unit-1", 2000);
    this->ExpectOk(this->store.Save(a));
    this->ExpectOk(this->store.Save(b));

    // A progresses: a point, then a second one and fewer notes; each save replaces A's rows.
    a.state = cal::SessionState::Measuring;
    recordstest::AddAsFoundPoint(a, 0.0, {0.1, 0.2, 0.3, 0.4, 0, 0, 0, 0});
    a.notes = {"first", "second"};
    this->ExpectOk(this->store.Save(a));
    // This save writes two points where one was and one note where two were, and the new point has
    // five readings. Rows left over from the save before would show, as notes.size 2 against 1,
    // and rows deleted too widely would show in B, which belongs to the same unit.
    recordstest::AddAsFoundPoint(a, 50.0, {0.1, 0.2, 0.3, 0.4, 0, 0, 0, 0}, 5);
    a.notes = {"only"};
    this->ExpectOk(this->store.Save(a));

    this->ExpectStored(a);
    this->ExpectStored(b);
    std::vector<records::SessionSummary> sessions;
    this->ExpectOk(this->store.Sessions(QStringLiteral("unit-1"), sessions));
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].id, QStringLiteral("A"));
    EXPECT_EQ(sessions[0].state, cal::SessionState::Measuring);
    EXPECT_EQ(sessions[1].id, QStringLiteral("B"));
    EXPECT_EQ(sessions[1].state, cal::SessionState::Started);
}

// A save never lands on another session: an id held by another unit's session, or by another start of
// the same unit, is refused and the stored session stays as it was.
TYPED_TEST(RecordsStore, AnIdHeldByAnotherSessionIsRefused) {
    const cal::Session held = recordstest::Started("S-1", "unit-1", 1000);
    this->ExpectOk(this->store.Save(held));
    struct Case {
        const char* what;
        cal::Session session;
        const char* message;
    };
    // The first two collide with the id held: a session counts as the same one only if its unit
    // and start time match as well. The last two lack what a session is filed under. S-9 is an id
    // not in use, so its refusal can come only from the empty unit.
    const Case cases[] = {
        {"another unit", recordstest::Started("S-1", "unit-2", 1000), "belongs to unit unit-1, not unit-2"},
        {"another start", recordstest::Started("S-1", "unit-1", 5000), "held by another session"},
        {"no id", recordstest::Started("", "unit-1", 1000), "without an id"},
        {"no unit", recordstest::Started("S-9", "", 1000), "no hardware ID"},
    };
    for (const Case& c : cases) {
        const records::Status status = this->store.Save(c.session);
        EXPECT_EQ(status.problem, Problem::Refused) << c.what;
        EXPECT_TRUE(status.message.contains(QLatin1String(c.message)))
            << c.what << ": " << status.message.toStdString();
    }
    this->ExpectStored(held);
    std::vector<records::SessionSummary> all;
    // An empty unit name asks for sessions of whatever unit: the one found belongs to unit-1. A
    // count of 1 shows that none of the refused saves left a row behind.
    this->ExpectOk(this->store.Sessions(QString(), all));
    EXPECT_EQ(all.size(), 1u);
}

TYPED_TEST(RecordsStore, AFinishedSessionIsKeptAsItWas) {
    const cal::Session finished = recordstest::FinishedTwoPoint("F-1");
    this->ExpectOk(this->store.Save(finished));

    // Three ways to alter a finished session are tried: new content, a step back to measuring, and
    // an interruption. Each is refused, and the session then still reads as it was first saved.
    cal::Session changed = finished;
    changed.asLeftDecision[1] = cal::Decision::Pass;
    changed.notes.push_back("edited afterwards");
    const records::Status again = this->store.Save(changed);
    EXPECT_EQ(again.problem, Problem::Refused);
    EXPECT_TRUE(again.message.contains(QLatin1String("finished"))) << again.message.toStdString();

    cal::Session reopened = finished;
    reopened.state = cal::SessionState::Measuring;
    EXPECT_EQ(this->store.Save(reopened).problem, Problem::Refused);
    EXPECT_EQ(this->store.MarkInterrupted(QStringLiteral("F-1"), QStringLiteral("late")).problem,
              Problem::Refused);
    this->ExpectStored(finished);

    // A restore that stopped half way (the line lost after one write) is kept with its write, the
    // session still finished; one that changes anything else beside it is refused.
    cal::Session halfway = finished;
    // The trace entry goes from the written value back to the as-found one: for CH2 the offset
    // goes from -21 to -10. With answered and kept both false it stands for a line lost during the
    // write. The state stays Finished, and a save that only adds such a restore entry is accepted.
    halfway.writes.push_back({cal::WriteKind::Restore, finished.finishedMs + 1000, 2, false,
                              (*finished.written)[1].offsetCenti, finished.asFound[1].offsetCenti, false,
                              false});
    // Both refusals start from halfway, which on its own is accepted below, so the one thing
    // changed is what causes them: a reference moved by 1, or the added write marked Apply instead
    // of Restore. They come before halfway is saved, so the stored session is still the finished
    // one.
    cal::Session edited = halfway;
    edited.points[0].referenceC += 1;
    EXPECT_EQ(this->store.Save(edited).problem, Problem::Refused);
    cal::Session applied = halfway;
    applied.writes.back().kind = cal::WriteKind::Apply;
    EXPECT_EQ(this->store.Save(applied).problem, Problem::Refused) << "only a restore writes to it";
    this->ExpectStored(finished);
    this->ExpectOk(this->store.Save(halfway));
    this->ExpectStored(halfway);

    // Its as-found registers written back: the record says so, and is then kept as it is.
    cal::Session restored = halfway;
    // The state moves to Restored, with CH1's offset going from -32 back to -20. After this save
    // even the original finished session is refused, so there is no way back from Restored to
    // Finished.
    restored.state = cal::SessionState::Restored;
    restored.notes.push_back("restore: the as-found offsets and B values are back");
    restored.writes.push_back({cal::WriteKind::Restore, finished.finishedMs + 5000, 1, false,
                               (*finished.written)[0].offsetCenti, finished.asFound[0].offsetCenti, true,
                               true});
    this->ExpectOk(this->store.Save(restored));
    this->ExpectStored(restored);
    EXPECT_EQ(this->store.Save(finished).problem, Problem::Refused);
}

TYPED_TEST(RecordsStore, InterruptedSessionsAreListedAndCanBeResumed) {
    // Four sessions in four states: Measuring and Solved are still open, Restored and Finished are
    // closed. Only the open ones are expected from Unfinished, by start time, so the one started
    // at 1000 comes before the one started at 2000.
    cal::Session going = recordstest::Started("going", "unit-1", 1000);
    going.state = cal::SessionState::Measuring;
    cal::Session stopped = recordstest::Started("stopped", "unit-2", 2000);
    stopped.state = cal::SessionState::Solved;
    cal::Session restored = recordstest::Started("restored", "unit-2", 2500);
    restored.state = cal::SessionState::Restored;
    for (const auto& s : {going, stopped, restored, recordstest::FinishedTwoPoint("done", "unit-1", 3000)}) {
        this->ExpectOk(this->store.Save(s));
    }
    // MarkInterrupted works on the stored session by id alone: it sets the state and adds the text
    // as a note, as the load further down shows. An id not in the records gives NotFound, not
    // Refused.
    this->ExpectOk(
        this->store.MarkInterrupted(QStringLiteral("stopped"), QStringLiteral("the unit stopped answering")));
    EXPECT_EQ(this->store.MarkInterrupted(QStringLiteral("nowhere"), QString()).problem, Problem::NotFound);

    std::vector<records::SessionSummary> open;
    this->ExpectOk(this->store.Unfinished(open));
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].id, QStringLiteral("going"));
    EXPECT_EQ(open[0].state, cal::SessionState::Measuring);
    EXPECT_EQ(open[1].id, QStringLiteral("stopped"));
    EXPECT_EQ(open[1].state, cal::SessionState::Interrupted);

    // Resumed: loaded with its note, carried on, saved.
    cal::Session resumed;
    this->ExpectOk(this->store.Load(QStringLiteral("stopped"), resumed));
    ASSERT_EQ(resumed.notes.size(), 1u);
    EXPECT_EQ(resumed.notes[0], "the unit stopped answering");
    // Interrupted is not a closed state: the loaded session goes back to Measuring, gains a point
    // and is saved under the same id. ExpectStored then covers the interruption note too, since
    // resumed was loaded with it.
    resumed.state = cal::SessionState::Measuring;
    recordstest::AddAsFoundPoint(resumed, 25.0, {0.01, 0.02, 0.03, 0.04, 0, 0, 0, 0});
    this->ExpectOk(this->store.Save(resumed));
    this->ExpectStored(resumed);
}

TYPED_TEST(RecordsStore, HistoryGivesAUnitsSessionsInTimeOrderWithTheirAsFoundErrors) {
    // Saved out of order; the as-found error of CH1 grows from session to session (drift).
    const struct {
        const char* id;
        std::int64_t started;
        double ch1Error;
    } sessions[] = {{"third", 3000000, 0.30}, {"first", 1000000, 0.10}, {"second", 2000000, 0.20}};
    for (const auto& row : sessions) {
        cal::Session s = recordstest::Started(row.id, "drifting", row.started);
        recordstest::AddAsFoundPoint(s, 25.0, {row.ch1Error, -0.05, 0.0, 0.01, 0, 0, 0, 0});
        // Only the fault is changed, while meanC still holds 25.0. An error worked out from the
        // mean without looking at the fault would come out as 0, so the later check for no value
        // depends on the fault being heeded.
        s.points.back().channels[2].fault = cal::ChannelFault::OpenChannel;
        // Only the session with 0.30 goes above 0.25, so the third in time order is the one to
        // fail. It is saved first, so finding its decision at the end of the list shows that
        // decisions stay with their sessions.
        s.asFoundDecision[0] = row.ch1Error > 0.25 ? cal::Decision::Fail : cal::Decision::Pass;
        this->ExpectOk(this->store.Save(s));
    }
    // The finished session of another unit has an as-left point, which is no as-found error.
    cal::Session other = recordstest::FinishedTwoPoint("other", "steady", 1500000);
    other.setup.intervalDays = 180;
    this->ExpectOk(this->store.Save(other));

    std::vector<records::HistoryEntry> history;
    this->ExpectOk(this->store.History(QStringLiteral("drifting"), history));
    ASSERT_EQ(history.size(), 3u);
    const char* order[] = {"first", "second", "third"};
    for (int i = 0; i < 3; ++i) {
        const records::HistoryEntry& e = history[i];
        EXPECT_EQ(e.session.id, QLatin1String(order[i]));
        ASSERT_EQ(e.asFound.size(), 1u) << order[i];
        const records::HistoryPoint& p = e.asFound[0];
        EXPECT_DOUBLE_EQ(p.referenceC, 25.0);
        ASSERT_TRUE(p.errorC[0].has_value());
        // The error is a mean minus a reference, 25.1 - 25.0, which is not exactly 0.1 in binary,
        // hence the tolerance. For CH2, value_or(99) turns an absent error into a number far from
        // the expected one, so the check fails instead of reading an empty optional.
        EXPECT_NEAR(*p.errorC[0], 0.1 * (i + 1), 1e-9) << order[i];
        EXPECT_NEAR(p.errorC[1].value_or(99), -0.05, 1e-9);
        EXPECT_FALSE(p.errorC[2].has_value()) << "an open channel has no error";
        EXPECT_FALSE(p.errorC[4].has_value()) << "a channel not chosen has no error";
        EXPECT_EQ(e.asFoundDecision[0], i == 2 ? cal::Decision::Fail : cal::Decision::Pass) << order[i];
    }
    std::vector<records::HistoryEntry> steady;
    this->ExpectOk(this->store.History(QStringLiteral("steady"), steady));
    ASSERT_EQ(steady.size(), 1u);
    ASSERT_EQ(steady[0].asFound.size(), 2u) << "the as-found points only";
    EXPECT_NEAR(steady[0].asFound[1].errorC[0].value_or(99), 0.211, 1e-9);
    // The as-left point apart, with its time; and what the due date and the trend need of the session.
    ASSERT_EQ(steady[0].asLeft.size(), 1u);
    EXPECT_NEAR(steady[0].asLeft[0].errorC[1].value_or(99), -0.058, 1e-9);
    EXPECT_FALSE(steady[0].asLeft[0].errorC[2].has_value());
    EXPECT_EQ(steady[0].asLeft[0].takenMs, 1500000 + 900000);
    EXPECT_EQ(steady[0].session.intervalDays, 180);
    EXPECT_DOUBLE_EQ(steady[0].session.toleranceC, 0.05);
    EXPECT_TRUE(history[0].asLeft.empty());
    EXPECT_FALSE(steady[0].asFound[0].errorC[2].has_value()) << "the error marker has no error";
    EXPECT_EQ(steady[0].asLeftDecision[1], cal::Decision::Indeterminate);

    // The last session is the one that started last, not the one saved last: "third" was saved
    // first and "second" after it, yet "third" is expected. firstMs likewise goes by the start
    // times, whatever the order of saving.
    std::vector<records::UnitSummary> units;
    this->ExpectOk(this->store.Units(units));
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].hardwareId, QStringLiteral("drifting"));
    EXPECT_EQ(units[0].sessions, 3);
    EXPECT_EQ(units[0].firstMs, 1000000);
    EXPECT_EQ(units[0].lastSessionId, QStringLiteral("third"));
    EXPECT_EQ(units[1].hardwareId, QStringLiteral("steady"));
    EXPECT_EQ(units[1].lastState, cal::SessionState::Finished);
    std::vector<records::HistoryEntry> none;
    this->ExpectOk(this->store.History(QStringLiteral("never-seen"), none));
    EXPECT_TRUE(none.empty());
}

// Each row of a unit's history goes with the session it belongs to, found by the listed session's id,
// never with whichever session came first. Here the sessions are seen through a view that gives their
// ids in capitals and compares them without case, so that a child row's own session_id ("b") is not the
// listed id ("B").
TEST(RecordsHistory, EachRowGoesWithItsOwnSession) {
    const records::Connection c = SqliteBackend::Fresh();
    cal::Session a = recordstest::Started("a", "unit", 1000);
    cal::Session b = recordstest::Started("b", "unit", 2000);
    // Only b has a point and a decision, and a is the older one, listed first. If the session of a
    // row were looked up and not found, falling back on the first entry would put b's point with
    // a, which the checks on history[0] catch.
    recordstest::AddAsFoundPoint(b, 25.0, {0.5, 0, 0, 0, 0, 0, 0, 0});
    b.asFoundDecision[0] = cal::Decision::Fail;
    {
        records::Store store;
        ASSERT_TRUE(store.Open(c).ok());
        ASSERT_TRUE(store.Save(a).ok());
        ASSERT_TRUE(store.Save(b).ok());
    }
    // The store above has gone out of scope, so it no longer holds the table while it is renamed
    // and a view takes its name. The view offers only the columns named in it: if reading the
    // history comes to need another column of cal_sessions, it must be added here as well.
    ASSERT_TRUE(
        SqliteBackend::Exec(c, QStringLiteral("ALTER TABLE cal_sessions RENAME TO cal_sessions_kept")));
    ASSERT_TRUE(SqliteBackend::Exec(
        c,
        QStringLiteral("CREATE VIEW cal_sessions AS SELECT upper(id) COLLATE NOCASE AS id, hardware_id, "
                       "state, procedure_name, technician, reference_id, started_ms, finished_ms, saved_ms, "
                       "tolerance_c, interval_days, channels FROM cal_sessions_kept")));
    records::Store store;
    ASSERT_TRUE(store.Open(c).ok());
    std::vector<records::HistoryEntry> history;
    const records::Status read = store.History(QStringLiteral("unit"), history);
    ASSERT_TRUE(read.ok()) << read.message.toStdString();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].session.id, QStringLiteral("A"));
    EXPECT_TRUE(history[0].asFound.empty()) << "b's point went with a";
    EXPECT_EQ(history[0].asFoundDecision[0], cal::Decision::NotDecided);
    ASSERT_EQ(history[1].asFound.size(), 1u);
    EXPECT_NEAR(history[1].asFound[0].errorC[0].value_or(99), 0.5, 1e-9);
    EXPECT_EQ(history[1].asFoundDecision[0], cal::Decision::Fail);
}

// A write that fails half-way (here a table gone from under it) rolls the whole save back: the
// session reads as it was before.
TYPED_TEST(RecordsStore, AFailingWriteChangesNothing) {
    cal::Session s = recordstest::Started("S-1", "unit-1", 1000);
    recordstest::AddAsFoundPoint(s, 0.0, {0.1, 0.2, 0.3, 0.4, 0, 0, 0, 0});
    s.notes = {"kept"};
    this->ExpectOk(this->store.Save(s));
    const cal::Session before = s;

    // The table is renamed, not dropped, so its rows survive and can be put back. The save then
    // also carries a changed state and a second point; had either been kept, the last comparison
    // would show it in state or points.size. The name has to be restored before ExpectStored,
    // since loading a session reads its notes.
    ASSERT_TRUE(
        TypeParam::Exec(this->connection, QStringLiteral("ALTER TABLE cal_notes RENAME TO cal_notes_away")));
    s.state = cal::SessionState::Measuring;
    recordstest::AddAsFoundPoint(s, 50.0, {0.1, 0.2, 0.3, 0.4, 0, 0, 0, 0});
    const records::Status failed = this->store.Save(s);
    EXPECT_EQ(failed.problem, Problem::WriteFailed);
    EXPECT_TRUE(failed.message.contains(QLatin1String("nothing of it was changed")))
        << failed.message.toStdString();
    ASSERT_TRUE(
        TypeParam::Exec(this->connection, QStringLiteral("ALTER TABLE cal_notes_away RENAME TO cal_notes")));
    this->ExpectStored(before);
}

TYPED_TEST(RecordsStore, ADatabaseOfAnotherSchemaIsRefused) {
    this->store.Close();
    ASSERT_TRUE(TypeParam::Exec(this->connection, QStringLiteral("UPDATE cal_schema SET version = 99")));
    const records::Status newer = this->store.Open(this->connection);
    EXPECT_EQ(newer.problem, Problem::WrongSchema);
    EXPECT_TRUE(newer.message.contains(QLatin1String("schema version 99"))) << newer.message.toStdString();
    EXPECT_FALSE(this->store.isOpen());
    EXPECT_EQ(this->store.Save(recordstest::Started("S", "u", 1)).problem, Problem::CannotOpen);

    // A database where another program keeps a table of one of these names.
    const records::Connection foreign = TypeParam::Fresh();
    // Exec is about to create the file before any store has opened it, and SQLite does not make
    // the folder. A PostgreSQL connection has no path to prepare.
    if (foreign.backend == records::Connection::Backend::SQLite)
        QDir().mkpath(QFileInfo(foreign.sqlitePath).path());
    ASSERT_TRUE(TypeParam::Exec(foreign, QStringLiteral("CREATE TABLE cal_sessions (x INTEGER)")));
    const records::Status other = this->store.Open(foreign);
    EXPECT_EQ(other.problem, Problem::WrongSchema);
    EXPECT_TRUE(other.message.contains(QLatin1String("cal_sessions"))) << other.message.toStdString();
}

// Records written by the first version of the schema (sqlite3 .dump of a database that version made,
// with the sessions below): opened, they are upgraded in place and every session reads back as it was.
TYPED_TEST(RecordsStore, AVersionOneDatabaseIsUpgradedKeepingEverySession) {
    this->store.Close();
    const records::Connection old = TypeParam::Fresh();
    if (old.backend == records::Connection::Backend::SQLite) QDir().mkpath(QFileInfo(old.sqlitePath).path());
    QFile dump(QStringLiteral(KTR5160_RECORDS_DATA "/records-v1.sql"));
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly | QIODevice::Text)) << dump.fileName().toStdString();
    QStringList statements;
    for (const QString& line : QString::fromUtf8(dump.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("INSERT")) || line.startsWith(QLatin1String("CREATE")))
            statements << line;
    }
    ASSERT_GT(statements.size(), 100);
    // PostgreSQL takes the whole text in one call; Qt's SQLite driver runs only one statement per
    // exec, so there each goes alone.
    if (old.backend == records::Connection::Backend::PostgreSQL) {
        ASSERT_TRUE(TypeParam::Exec(old, statements.join(QLatin1Char('\n'))));
    } else {
        for (const QString& statement : statements) ASSERT_TRUE(TypeParam::Exec(old, statement));
    }

    // These sessions must match what the dump holds, number for number. The dump is fixed while
    // the sample builders are code, so a change to them, such as another offset or B value, makes
    // this test fail unless it is evened out here, as is done below for removed points and writes.
    cal::Session second = recordstest::Started("S-2026-12-31-002", "305419896", 1798740000000);
    recordstest::AddAsFoundPoint(second, 25.0, {0.01, -0.02, 0.03, 0.0, 0, 0, 0, 0});
    cal::Session first = recordstest::FinishedTwoPoint();  // kept before points were taken out or writes
    first.removed.clear();                                 // traced
    first.writes.clear();
    const cal::Session kept[] = {first, second,
                                 recordstest::Started("S-2026-12-31-003", "4660", 1798743600000)};
    // The first pass upgrades, the second opens records already upgraded. Three audit entries both
    // times show that adoption is not repeated at the next open. Two of the three sessions share a
    // unit, so two units are expected.
    for (int open = 0; open < 2; ++open) {  // the upgrade, then the upgraded records
        this->connection = old;
        this->Reopen();
        for (const cal::Session& s : kept) this->ExpectStored(s);
        std::vector<records::UnitSummary> units;
        this->ExpectOk(this->store.Units(units));
        EXPECT_EQ(units.size(), 2u);
        records::AuditVerdict verdict;
        this->ExpectOk(this->store.VerifyAudit(verdict));
        EXPECT_TRUE(verdict.intact) << verdict.reason.toStdString();
        EXPECT_EQ(verdict.entries, 3);  // each session adopted, once
    }
    // The sessions kept before versions start at 1 and save on from there.
    cal::Session resumed;
    // The upgraded session loads at version 1, and saving with that number raises it to 2 through
    // the same variable. The commissioning run saved after it shows that the tables for runs are
    // there after the upgrade.
    records::SessionVersion version = records::kNotSaved;
    this->ExpectOk(this->store.Load(QStringLiteral("S-2026-12-31-002"), resumed, version));
    EXPECT_EQ(version, 1);
    this->ExpectOk(this->store.Save(resumed, version));
    EXPECT_EQ(version, 2);
    records::CommissionRun run;
    run.id = QStringLiteral("C-1");
    run.units.push_back({11, QStringLiteral("4660"), 1, 0, {}, 0, QStringLiteral("done"), {}});
    this->ExpectOk(this->store.SaveCommission(run));
    this->store.Close();
    // One above the program's own schema number, so this stays a newer database however far the
    // schema moves on.
    ASSERT_TRUE(TypeParam::Exec(
        old, QStringLiteral("UPDATE cal_schema SET version = %1").arg(records::kSchemaVersion + 1)));
    const records::Status newer = this->store.Open(old);
    EXPECT_EQ(newer.problem, Problem::WrongSchema) << newer.message.toStdString();
}

// Records of version 2 (the sessions without their versions): upgraded, each session is at version 1.
TYPED_TEST(RecordsStore, AVersionTwoDatabaseIsUpgradedGivingEachSessionAVersion) {
    cal::Session s = recordstest::Started("S-1", "unit-1", 1000);
    // Saved twice, so the session stands at version 2 before the downgrade. The column that counts
    // is then dropped, and the upgrade starts it again: the 1 expected below is the upgrade's
    // value, not the old count.
    this->ExpectOk(this->store.Save(s));
    this->ExpectOk(this->store.Save(s));
    this->store.Close();
    this->Downgrade(2);
    this->Reopen();
    cal::Session loaded;
    records::SessionVersion version = records::kNotSaved;
    this->ExpectOk(this->store.Load(QStringLiteral("S-1"), loaded, version));
    EXPECT_EQ(version, 1);
    this->ExpectStored(s);
    // Every later step is there: a session of today keeps all it holds.
    cal::Session today = recordstest::FinishedTwoPoint("S-2", "unit-1");
    // These two belong to the newest columns. Values other than the defaults show that the columns
    // exist after an upgrade from version 2 and are really written and read.
    today.setup.asLeft = cal::AsLeftAt::All;
    today.setup.adjustLimitC = 0.01;
    this->ExpectOk(this->store.Save(today));
    this->Reopen();
    this->ExpectStored(today);
}

// Each session's interval is kept; records of version 2, made before intervals were, are upgraded in
// place with every session due the default year after its calibration, and keep a new interval from then.
TYPED_TEST(RecordsStore, TheIntervalIsKeptAndAVersionTwoDatabaseGivesEachSessionTheDefault) {
    // S-0 is not checked after the downgrade: dropping the tables for writes and removed points
    // takes part of it away. S-1 has neither, so apart from its interval it comes through the step
    // down to version 2 whole.
    cal::Session finished = recordstest::FinishedTwoPoint("S-0", "unit-1");
    finished.setup.intervalDays = 90;
    this->ExpectOk(this->store.Save(finished));
    this->Reopen();
    this->ExpectStored(finished);
    // Version 2 kept no points taken out and no writes: a session of its time.
    cal::Session s = recordstest::Started("S-1", "unit-1", 1000);
    recordstest::AddAsFoundPoint(s, 25.0, {0.01, 0.02, 0.03, 0.04, 0, 0, 0, 0});
    s.setup.intervalDays = 90;
    this->ExpectOk(this->store.Save(s));
    this->store.Close();
    this->Downgrade(2);
    this->Reopen();
    // Taken from a fresh cal::Setup rather than written as a number, so the test follows the
    // default if it changes. The 90 saved before is gone with its column.
    s.setup.intervalDays = cal::Setup{}.intervalDays;
    this->ExpectStored(s);
    cal::Session next = recordstest::Started("S-2", "unit-1", 5000);
    next.setup.intervalDays = 730;
    this->ExpectOk(this->store.Save(next));
    this->Reopen();
    this->ExpectStored(next);
    this->ExpectStored(s);
}

// Records of version 4 (no points taken out): upgraded, each session reads as it was at the version it
// had, and saves from then on keep the points taken out.
TYPED_TEST(RecordsStore, AVersionFourDatabaseIsUpgradedAndKeepsThePointsTakenOutFromThen) {
    cal::Session s = recordstest::Started("S-1", "unit-1", 1000);
    // Writes arrived with version 4, so this entry outlives the downgrade, as does the save count
    // that came with version 3. After two saves the session is at version 2, and it is expected
    // there again after the upgrade.
    s.writes.push_back({cal::WriteKind::Restore, 2000, 3, true, 3900, 3952, true, true});
    this->ExpectOk(this->store.Save(s));
    this->ExpectOk(this->store.Save(s));
    this->store.Close();
    this->Downgrade(4);
    this->Reopen();
    cal::Session loaded;
    records::SessionVersion version = records::kNotSaved;
    this->ExpectOk(this->store.Load(QStringLiteral("S-1"), loaded, version));
    EXPECT_EQ(version, 2);
    this->ExpectStored(s);

    // Same id, unit and start time as the stored S-1, which makes it the same session and lets it
    // be saved over. The two asserts make sure that the sample does hold removed points and
    // writes; without them the final comparison would prove nothing about either. Saving from
    // version 2 gives 3.
    cal::Session finished = recordstest::FinishedTwoPoint("S-1", "unit-1", 1000);
    ASSERT_FALSE(finished.removed.empty());
    ASSERT_FALSE(finished.writes.empty());
    this->ExpectOk(this->store.Save(finished, version));
    EXPECT_EQ(version, 3);
    this->Reopen();
    this->ExpectStored(finished);
}

// What the uncertainty budget is made of and the decision rule are kept; records of version 5, made
// before they were, read as the sessions were made then: a reference stated with k = 2, no drift, no
// uniformity, decided with a guard band.
TYPED_TEST(RecordsStore, TheBudgetsInputsAreKeptAndAVersionThreeDatabaseReadsThemAsThen) {
    cal::Session s = recordstest::FinishedTwoPoint("S-1", "unit-1");
    // The inputs get values other than those expected after the downgrade: k 2.5 against 2.0,
    // drift 0.006 against 0. So the first comparison shows that they are stored, and the second
    // that the upgrade fills in its own.
    s.setup.referenceK = 2.5;
    s.setup.referenceDriftC = 0.006;
    s.setup.uniformityC = 0.009;
    s.setup.decisionRule = cal::DecisionRule::NonBinary;
    s.setup.customer = "华东计量所";
    s.setup.ambientC = 21.5;
    s.setup.humidityPercent = 45;
    s.setup.referenceRegistered = true;
    s.setup.referenceDue = "2027-06-30";
    s.setup.referenceCertificate = "NIM 2026-118";
    s.setup.referenceOverdue = true;
    this->ExpectOk(this->store.Save(s));
    this->Reopen();
    this->ExpectStored(s);
    this->store.Close();
    this->Downgrade(5);
    this->Reopen();
    // From here s describes what the upgrade must give a record that had none of these columns.
    // Ambient temperature and humidity become NaN, for no value, while drift and uniformity become
    // 0, which is a number the budget can use.
    s.setup.referenceK = 2.0;
    s.setup.referenceDriftC = 0.0;
    s.setup.uniformityC = 0.0;
    s.setup.decisionRule = cal::DecisionRule::GuardBand;
    s.setup.customer.clear();
    s.setup.ambientC = s.setup.humidityPercent = NAN;
    s.setup.referenceRegistered = s.setup.referenceOverdue = false;
    s.setup.referenceDue.clear();
    s.setup.referenceCertificate.clear();
    this->ExpectStored(s);
}

// Where a session is measured as left and its adjustment limit are kept, and records of version 10 read
// as their sessions were made then: as left once, every channel adjusted.
TYPED_TEST(RecordsStore, TheAsLeftChoiceAndAdjustLimitAreKeptAndAVersionTenDatabaseReadsThemAsThen) {
    cal::Session s = recordstest::FinishedTwoPoint("S-1", "unit-1");
    s.setup.asLeft = cal::AsLeftAt::All;
    // CH2's proposal is turned into one held back by the adjust limit: fault set, registers left
    // as found. Downgrade(10) drops only the two session columns, so this proposal must still read
    // back after the upgrade.
    s.setup.adjustLimitC = 0.02;
    (*s.proposal)[1].fault = cal::ChannelFault::WithinAdjustLimit;
    (*s.proposal)[1].proposed = (*s.proposal)[1].asFound;
    this->ExpectOk(this->store.Save(s));
    this->Reopen();
    this->ExpectStored(s);
    this->store.Close();
    this->Downgrade(10);
    this->Reopen();
    s.setup.asLeft = cal::AsLeftAt::Last;
    s.setup.adjustLimitC = NAN;
    this->ExpectStored(s);
}

// The register of references: each kept once with its uncertainty, k, due date and certificate, listed
// by ID and found by it; a second registration of an ID, or a due date that is no date, is refused.
TYPED_TEST(RecordsStore, ReferencesAreRegisteredOnceAndFoundByTheirId) {
    // One reference brings its own addedMs, the other gives 0, for which the store puts in a time:
    // the list later shows the first unchanged and the second above 0. SPRT-7 is added first, so
    // finding PRT-2 at the head shows the order by ID.
    records::RegisteredReference sprt{
        QStringLiteral("SPRT-7"),       0.012,        2.0, QStringLiteral("2027-06-30"),
        QStringLiteral("NIM 2026-118"), 1798736400000};
    records::RegisteredReference prt{QStringLiteral("PRT-2"), 0.03, 2.5, QStringLiteral("2026-01-31"), {}, 0};
    this->ExpectOk(this->store.AddReference(sprt));
    this->ExpectOk(this->store.AddReference(prt));
    // The same ID with another uncertainty. The refusal must not alter the entry, which the 0.012
    // read back further down confirms. 2026-02-30 has the form of a date but is no day of the
    // calendar, so checking the form alone would let it through.
    records::RegisteredReference again = sprt;
    again.uncertaintyC = 0.5;
    const records::Status twice = this->store.AddReference(again);
    EXPECT_EQ(twice.problem, Problem::Refused);
    EXPECT_TRUE(twice.message.contains(QLatin1String("registered already"))) << twice.message.toStdString();
    records::RegisteredReference noDate = prt;
    noDate.id = QStringLiteral("X");
    noDate.due = QStringLiteral("2026-02-30");
    EXPECT_EQ(this->store.AddReference(noDate).problem, Problem::Refused);
    this->Reopen();
    std::vector<records::RegisteredReference> list;
    this->ExpectOk(this->store.References(list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, QStringLiteral("PRT-2"));
    EXPECT_EQ(list[0].k, 2.5);
    EXPECT_GT(list[0].addedMs, 0);
    EXPECT_EQ(list[1].uncertaintyC, 0.012);
    EXPECT_EQ(list[1].certificate, QStringLiteral("NIM 2026-118"));
    EXPECT_EQ(list[1].addedMs, 1798736400000);
    records::RegisteredReference found;
    // An ID not in the register is an answer and not a failure: the status stays ok and known
    // turns false. It is true from the call before by then, so the second call has to set it.
    bool known = false;
    this->ExpectOk(this->store.FindReference(QStringLiteral("SPRT-7"), found, known));
    EXPECT_TRUE(known);
    EXPECT_EQ(found.due, QStringLiteral("2027-06-30"));
    this->ExpectOk(this->store.FindReference(QStringLiteral("SPRT-8"), found, known));
    EXPECT_FALSE(known);
}

// The rule both views start a session by: a registered reference brings its uncertainty and k unless
// they were given, its due date and certificate; one past its due date is refused unless allowed, and the
// setup is then left as it was; one not registered is taken as given.
TYPED_TEST(RecordsStore, AReferenceIsTakenFromTheRegisterAndOnePastItsDueDateOnlyWhenAllowed) {
    this->ExpectOk(
        this->store.AddReference({QStringLiteral("SPRT-7"), 0.012, 2.0, QStringLiteral("2027-06-30"),
                                  QStringLiteral("NIM 2026-118"), 0}));
    this->ExpectOk(
        this->store.AddReference({QStringLiteral("PRT-2"), 0.03, 2.5, QStringLiteral("2026-01-31"), {}, 0}));
    using records::ReferenceStanding;
    // A fixed day, so the outcome does not depend on when the test is run: PRT-2 was due on
    // 2026-01-31 and is overdue, SPRT-7 is within its date until mid-2027.
    const QDate today(2026, 3, 1);
    const struct Case {
        const char* id;
        bool uncertaintyGiven, allowOverdue;
        ReferenceStanding standing;
        double uncertaintyC, k;  // what the setup holds after
        bool registered, overdue;
        const char* due;
    } cases[] = {
        {"SPRT-7", false, false, ReferenceStanding::Registered, 0.012, 2.0, true, false, "2027-06-30"},
        {"SPRT-7", true, false, ReferenceStanding::Registered, 0.02, 2.0, true, false, "2027-06-30"},
        {"PRT-2", false, false, ReferenceStanding::OverdueRefused, 0.02, 3.0, false, false, ""},
        {"PRT-2", false, true, ReferenceStanding::Overdue, 0.03, 2.5, true, true, "2026-01-31"},
        {"PT100-9", false, false, ReferenceStanding::NotRegistered, 0.02, 3.0, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.uncertaintyGiven ? " given" : "") +
                     (c.allowOverdue ? " allowed" : ""));
        // The setup starts with 0.02 and k = 3.0, which neither reference has, so each result
        // shows where its value came from. In the second case the uncertainty is marked as given
        // and stays 0.02, while k comes from the register as 2.0. In the third, overdue and not
        // allowed, both stay as they were; the status is ok even then, and only standing tells of
        // the refusal.
        cal::Setup setup;
        setup.referenceId = c.id;
        setup.uncertaintyC = 0.02;
        setup.referenceK = 3.0;
        records::ReferenceChoice choice;
        choice.uncertaintyGiven = c.uncertaintyGiven;
        choice.allowOverdue = c.allowOverdue;
        choice.today = today;
        ReferenceStanding standing = ReferenceStanding::Registered;
        this->ExpectOk(records::TakeRegisteredReference(this->store, choice, setup, standing));
        EXPECT_EQ(standing, c.standing);
        EXPECT_EQ(setup.uncertaintyC, c.uncertaintyC);
        EXPECT_EQ(setup.referenceK, c.k);
        EXPECT_EQ(setup.referenceRegistered, c.registered);
        EXPECT_EQ(setup.referenceOverdue, c.overdue);
        EXPECT_EQ(setup.referenceDue, c.due);
    }
}

// A finished session is signed once, and is kept as it is from then on; an unfinished one is not signed.
TYPED_TEST(RecordsStore, AFinishedSessionIsSignedOnceAndThenKeptAsItIs) {
    cal::Session started = recordstest::Started("S-0", "unit-1", 500);
    this->ExpectOk(this->store.Save(started));
    const cal::Session::Signature lin{"林主任", "技术负责人", 1798740000000};
    const records::Status early = this->store.Sign(QStringLiteral("S-0"), lin);
    EXPECT_EQ(early.problem, Problem::Refused);
    EXPECT_TRUE(early.message.contains(QLatin1String("not finished"))) << early.message.toStdString();

    cal::Session s = recordstest::FinishedTwoPoint("S-1", "unit-1");
    this->ExpectOk(this->store.Save(s));
    this->ExpectOk(this->store.Sign(QStringLiteral("S-1"), lin));
    const records::Status twice = this->store.Sign(QStringLiteral("S-1"), {"Other", "QM", 1});
    EXPECT_EQ(twice.problem, Problem::Refused);
    EXPECT_TRUE(twice.message.contains(QLatin1String("signed already"))) << twice.message.toStdString();
    EXPECT_EQ(this->store.Sign(QStringLiteral("S-1"), {"", "QM", 1}).problem, Problem::Refused);
    this->Reopen();
    s.signature = lin;
    this->ExpectStored(s);
    // A finished session without a signature may move on to Restored, as
    // AFinishedSessionIsKeptAsItWas shows. Once it is signed, even that step is refused.
    cal::Session restored = s;
    restored.state = cal::SessionState::Restored;
    const records::Status changed = this->store.Save(restored);
    EXPECT_EQ(changed.problem, Problem::Refused);
    EXPECT_TRUE(changed.message.contains(QLatin1String("signed"))) << changed.message.toStdString();
    this->ExpectStored(s);
    // Records of version 6, before signatures were kept: upgraded, no session is signed.
    this->store.Close();
    this->Downgrade(6);
    this->Reopen();
    s.signature.reset();
    this->ExpectStored(s);
}

// Two benches on one server: each loads the session, the first saves, and the second's save from what it
// loaded is refused as a conflict, never written over the first's.
TYPED_TEST(RecordsStore, ASaveFromAStaleLoadIsAConflictAndKeepsTheOtherSave) {
    records::Store other;  // the second bench: a connection of its own
    this->ExpectOk(other.Open(this->connection));
    cal::Session s = recordstest::Started("S-1", "unit-1", 1000);
    // The version travels beside the session: Load and Save set it through the reference, and Save
    // compares it with the stored one before writing. kNotSaved stands for a session not stored
    // yet, and saving from it gives 1.
    records::SessionVersion created = records::kNotSaved;
    this->ExpectOk(this->store.Save(s, created));
    EXPECT_EQ(created, 1);

    cal::Session first, second;
    records::SessionVersion firstVersion = 0, secondVersion = 0;
    this->ExpectOk(this->store.Load(QStringLiteral("S-1"), first, firstVersion));
    this->ExpectOk(other.Load(QStringLiteral("S-1"), second, secondVersion));
    EXPECT_EQ(firstVersion, 1);
    EXPECT_EQ(secondVersion, 1);
    // Both benches start from version 1 and add different points. The first save moves the record
    // to 2, so the second, still coming from 1, is refused. The message names the version now
    // stored.
    recordstest::AddAsFoundPoint(first, 30.0, {0.1, 0, 0, 0, 0, 0, 0, 0});
    recordstest::AddAsFoundPoint(second, 49.98, {0.2, 0, 0, 0, 0, 0, 0, 0});
    this->ExpectOk(this->store.Save(first, firstVersion));
    EXPECT_EQ(firstVersion, 2);
    const records::Status stale = other.Save(second, secondVersion);
    EXPECT_EQ(stale.problem, Problem::Conflict) << stale.message.toStdString();
    EXPECT_TRUE(stale.message.contains(QLatin1String("version 2"))) << stale.message.toStdString();
    EXPECT_TRUE(stale.message.contains(QLatin1String("load the session again")))
        << stale.message.toStdString();
    EXPECT_EQ(secondVersion, 1) << "a refused save leaves the caller's version";
    this->ExpectStored(first);

    // Loaded again, the second bench saves on from the first's save.
    this->ExpectOk(other.Load(QStringLiteral("S-1"), second, secondVersion));
    EXPECT_EQ(secondVersion, 2);
    second.notes.push_back("second bench");
    this->ExpectOk(other.Save(second, secondVersion));
    EXPECT_EQ(secondVersion, 3);

    // A session started as new on both: the second to save it is told.
    cal::Session fresh = recordstest::Started("S-2", "unit-1", 2000);
    // Both start from kNotSaved. The first save creates S-2; for the second the id is already
    // there, which counts as a conflict rather than as leave to save over it.
    records::SessionVersion a = records::kNotSaved, b = records::kNotSaved;
    this->ExpectOk(this->store.Save(fresh, a));
    EXPECT_EQ(other.Save(fresh, b).problem, Problem::Conflict);

    // A finished session saved on the other bench: the stale save is a conflict too, not a finish.
    cal::Session done = second;
    // This save takes S-1 to version 4 and finishes it, while first still goes with version 2.
    // Both reasons to refuse then apply, and Conflict must be the one told. MarkInterrupted
    // carries no version, so there the finished state decides and the answer is Refused.
    done.state = cal::SessionState::Finished;
    this->ExpectOk(other.Save(done, secondVersion));
    EXPECT_EQ(this->store.Save(first, firstVersion).problem, Problem::Conflict);
    EXPECT_EQ(this->store.MarkInterrupted(QStringLiteral("S-1"), QStringLiteral("lost")).problem,
              Problem::Refused);

    // The save without a version still writes over what is held, and counts as a save.
    cal::Session overwritten = recordstest::Started("S-2", "unit-1", 2000);
    // S-2 counts 1 for its creation, 2 for this save without a version and 3 for MarkInterrupted.
    // This save brings the one note, and the interruption adds its own, which gives two.
    overwritten.notes.push_back("unversioned");
    this->ExpectOk(other.Save(overwritten));
    this->ExpectOk(this->store.MarkInterrupted(QStringLiteral("S-2"), QStringLiteral("the line was lost")));
    cal::Session interrupted;
    records::SessionVersion version = 0;
    this->ExpectOk(this->store.Load(QStringLiteral("S-2"), interrupted, version));
    EXPECT_EQ(version, 3);
    EXPECT_EQ(interrupted.state, cal::SessionState::Interrupted);
    EXPECT_EQ(interrupted.notes.size(), 2u);
}

// Two benches saving one session over and over, each from what it loaded and again on a conflict: no
// save is lost, whichever bench's save lands first.
TYPED_TEST(RecordsStore, BenchesSavingOneSessionAtOnceLoseNoSave) {
    this->ExpectOk(this->store.Save(recordstest::Started("S-1", "unit-1", 1000)));
    constexpr int kSaves = 15;
    // Each thread opens a Store of its own on this copy, since a Qt database connection belongs to
    // the thread that made it. Results are counted in atomics and checked after the join; a thread
    // that cannot go on returns early, and the totals then fall short.
    const records::Connection connection = this->connection;
    std::atomic<int> conflicts{0};
    std::atomic<int> created{0}, toldCreated{0}, otherwise{0};
    const auto bench = [&](const char* name) {
        records::Store store;
        if (!store.Open(connection).ok()) return;
        // A new session started on both at once: one keeps it, the other is told.
        for (int i = 0; i < kSaves; ++i) {
            records::SessionVersion none = records::kNotSaved;
            const records::Status saved =
                store.Save(recordstest::Started("N-" + std::to_string(i), "unit-2", 1000 + i), none);
            // For each name from N-0 to N-14 one bench creates the session and the other meets a
            // conflict, whatever the timing. That makes 15 created and 15 told between them, with
            // nothing counted as otherwise.
            ++(saved.ok() ? created : saved.problem == Problem::Conflict ? toldCreated : otherwise);
        }
        // The loop header does not advance i; only a save that was kept does. On a conflict the
        // session is loaded again and the same note is tried from the newer version, so no note is
        // skipped or added twice. Any other failure ends the thread, since trying again could go
        // on without end.
        for (int i = 0; i < kSaves;) {
            cal::Session s;
            records::SessionVersion version = 0;
            if (!store.Load(QStringLiteral("S-1"), s, version).ok()) return;
            s.notes.push_back(std::string(name) + " " + std::to_string(i));
            const records::Status saved = store.Save(s, version);
            if (saved.ok()) {
                ++i;
            } else if (saved.problem == Problem::Conflict) {
                ++conflicts;
            } else {
                return;
            }
        }
    };
    std::thread a(bench, "a");
    std::thread b(bench, "b");
    a.join();
    b.join();
    cal::Session s;
    records::SessionVersion version = 0;
    this->ExpectOk(this->store.Load(QStringLiteral("S-1"), s, version));
    // With 15 notes from each bench there are 30, and the version goes from 1 to 31. The trail
    // holds 1 entry for S-1's creation, 15 for the N sessions and 30 for the saves: 1 + 3 * 15 =
    // 46. Conflicts leave no entry.
    EXPECT_EQ(s.notes.size(), 2u * kSaves) << conflicts << " conflicts";
    EXPECT_EQ(version, 1 + 2 * kSaves);
    EXPECT_EQ(created, kSaves);
    EXPECT_EQ(toldCreated, kSaves);
    EXPECT_EQ(otherwise, 0);
    // Both benches appended to the trail at once, and it is still one chain: an entry for every save kept.
    records::AuditVerdict verdict;
    this->ExpectOk(this->store.VerifyAudit(verdict));
    EXPECT_TRUE(verdict.intact) << verdict.reason.toStdString();
    EXPECT_EQ(verdict.entries, 1 + 3 * kSaves);
}

// The first run shows three ways a unit can stand: done, failed with a note, and pending with no
// hardware ID. Unit 4660 is in both runs and also has a calibration session, so a lookup by unit
// has to find its runs at either time and keep them apart from its sessions.
TYPED_TEST(RecordsStore, CommissioningRunsAreKeptAndListedPerUnitBesideItsSessions) {
    records::CommissionRun first;
    first.id = QStringLiteral("C-2026-12-31-0900");
    first.planFile = QStringLiteral("/plans/line 3.csv");
    first.factoryAddress = 1;
    first.baud = 19200;
    first.parity = QStringLiteral("even");
    first.stopBits = 1;
    first.profile = QStringLiteral("unit.json");
    first.stations = {11, 12, 13};
    first.technician = QStringLiteral("李工");
    first.startedMs = 1798707600000;
    first.finishedMs = 1798708200000;
    first.checked = true;
    first.ok = false;
    first.units = {
        {11, QStringLiteral("305419896"), 1, 19200, QStringLiteral("even"), 1, QStringLiteral("done"), {}},
        {12,
         QStringLiteral("4660"),
         7,
         0,
         {},
         0,
         QStringLiteral("failed"),
         QStringLiteral("address: the unit holds 7")},
        {13, {}, 0, 0, {}, 0, QStringLiteral("pending"), {}},
    };
    first.warnings = {QStringLiteral("ID 4660 was met before")};
    first.problems = {QStringLiteral("station 12 does not answer"),
                      QStringLiteral("station 13 does not answer")};
    records::CommissionRun second;  // the same unit again, later, alone
    second.id = QStringLiteral("C-2026-12-31-1400");
    second.planFile = QStringLiteral("again.csv");
    second.stations = {12};
    second.startedMs = 1798725600000;
    second.finishedMs = 1798725660000;
    second.checked = second.ok = true;
    second.units = {{12, QStringLiteral("4660"), 1, 0, {}, 0, QStringLiteral("done"), {}}};
    // Saved newest first, so the lists can come out oldest first only by the start times.
    this->ExpectOk(this->store.SaveCommission(second));
    this->ExpectOk(this->store.SaveCommission(first));
    this->ExpectOk(this->store.Save(recordstest::FinishedTwoPoint("S-1", "4660")));
    this->Reopen();

    // Compares a stored run with the one saved, field by field, so a field added to CommissionRun
    // has to be added here to be checked. The ASSERT leaves only the lambda, which is allowed
    // because it returns nothing, and it keeps the loop from indexing a shorter list.
    const auto expectRun = [](const records::CommissionRun& got, const records::CommissionRun& want) {
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.planFile, want.planFile);
        EXPECT_EQ(got.factoryAddress, want.factoryAddress);
        EXPECT_EQ(std::tie(got.baud, got.parity, got.stopBits),
                  std::tie(want.baud, want.parity, want.stopBits));
        EXPECT_EQ(got.profile, want.profile);
        EXPECT_EQ(got.stations, want.stations);
        EXPECT_EQ(got.technician, want.technician);
        EXPECT_EQ(std::tie(got.startedMs, got.finishedMs, got.checked, got.ok),
                  std::tie(want.startedMs, want.finishedMs, want.checked, want.ok));
        ASSERT_EQ(got.units.size(), want.units.size());
        for (std::size_t i = 0; i < want.units.size(); ++i) {
            const auto& a = got.units[i];
            const auto& b = want.units[i];
            EXPECT_EQ(
                std::tie(a.address, a.hardwareId, a.foundAt, a.baud, a.parity, a.stopBits, a.outcome, a.note),
                std::tie(b.address, b.hardwareId, b.foundAt, b.baud, b.parity, b.stopBits, b.outcome, b.note))
                << "unit " << i;
        }
        EXPECT_EQ(got.warnings, want.warnings);
        EXPECT_EQ(got.problems, want.problems);
    };
    const struct {
        const char* unit;
        // Pointers, so that a case names the runs it expects without copying them; first and
        // second outlive the table. An empty unit name lists both runs, an unknown unit none, and
        // 305419896 took part in the first run only.
        std::vector<const records::CommissionRun*> runs;  // oldest first
    } cases[] = {
        {"", {&first, &second}},
        {"4660", {&first, &second}},
        {"305419896", {&first}},
        {"999", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        std::vector<records::CommissionRun> runs;
        this->ExpectOk(this->store.Commissions(QString::fromLatin1(c.unit), runs));
        ASSERT_EQ(runs.size(), c.runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) expectRun(runs[i], *c.runs[i]);
    }
    std::vector<records::SessionSummary> sessions;  // the calibration beside it, untouched
    this->ExpectOk(this->store.Sessions(QStringLiteral("4660"), sessions));
    EXPECT_EQ(sessions.size(), 1u);

    // A run is saved once: a second save under its id is refused even with the same content, and
    // so is a run without an id.
    const records::Status again = this->store.SaveCommission(first);
    EXPECT_EQ(again.problem, Problem::Refused);
    EXPECT_TRUE(again.message.contains(first.id)) << again.message.toStdString();
    records::CommissionRun nameless = second;
    nameless.id.clear();
    EXPECT_EQ(this->store.SaveCommission(nameless).problem, Problem::Refused);
    std::vector<records::CommissionRun> runs;
    this->ExpectOk(this->store.Commissions(QString(), runs));
    ASSERT_EQ(runs.size(), 2u);
    expectRun(runs[0], first);  // the refused save left the run as it was
}

// ---- opening, per backend ----

struct OpenFailure {
    const char* what;
    std::function<records::Connection(const QString& dir)> connection;
    const char* message;
};

// The audit trail tells every change in the order taken, one entry each, and the records as kept verify.
TYPED_TEST(RecordsStore, TheAuditTrailTellsEveryChangeAndIntactRecordsVerify) {
    cal::Session s = recordstest::Started("S-1", "unit-1", 1000);
    records::SessionVersion version = records::kNotSaved;
    this->ExpectOk(this->store.Save(s, version));
    recordstest::AddAsFoundPoint(s, 25.0, {0.01, -0.02, 0, 0, 0, 0, 0, 0});
    s.state = cal::SessionState::Measuring;
    this->ExpectOk(this->store.Save(s, version));
    s.writes.push_back({cal::WriteKind::Apply, 2000, 1, false, 0, 12, true, true});
    s.writes.push_back({cal::WriteKind::Apply, 2100, 1, true, 3950, 3962, true, false});
    s.state = cal::SessionState::Applied;
    this->ExpectOk(this->store.Save(s, version));
    s.state = cal::SessionState::Finished;
    s.finishedMs = 3000;
    this->ExpectOk(this->store.Save(s, version));
    this->ExpectOk(this->store.Sign(QStringLiteral("S-1"), {"林主任", "技术负责人", 4000}));
    cal::Session restored = recordstest::FinishedTwoPoint("S-2", "unit-2");
    this->ExpectOk(this->store.Save(restored));
    restored.writes.push_back({cal::WriteKind::Restore, 5000, 2, true, 3962, 3950, true, true});
    restored.state = cal::SessionState::Restored;
    this->ExpectOk(this->store.Save(restored));
    this->ExpectOk(this->store.AddReference(
        {QStringLiteral("SPRT-7"), 0.012, 2.0, QStringLiteral("2099-12-31"), QStringLiteral("C-1"), 0}));
    records::CommissionRun run;
    run.id = QStringLiteral("C-1");
    run.units.push_back({11, QStringLiteral("4660"), 1, 0, {}, 0, QStringLiteral("done"), {}});
    this->ExpectOk(this->store.SaveCommission(run));

    std::vector<records::AuditEntry> trail;
    this->ExpectOk(this->store.AuditTrail(trail));
    QStringList told;
    for (const records::AuditEntry& e : trail) told << e.subjectId + QLatin1Char(' ') + e.kind;
    const int s2Writes = int(recordstest::FinishedTwoPoint().writes.size());
    // The first save of S-1 gives created, the second point and saved, the third two writes and
    // apply, the fourth saved; signing adds signed. S-2 is already finished when first saved and
    // still gets created, an entry per point, one per write, and saved: 1 + 3 + 8 + 1. Its restore
    // then adds a write and a restore.
    QStringList expected{"S-1 created", "S-1 point", "S-1 saved",  "S-1 write",  "S-1 write",
                         "S-1 apply",   "S-1 saved", "S-1 signed", "S-2 created"};
    for (std::size_t p = 0; p < recordstest::FinishedTwoPoint().points.size(); ++p) expected << "S-2 point";
    for (int w = 0; w < s2Writes; ++w) expected << "S-2 write";
    expected << "S-2 saved"
             << "S-2 write"
             << "S-2 restore"
             << "SPRT-7 reference"
             << "C-1 commissioned";
    EXPECT_EQ(told, expected);
    // The rule of the chain: entries are numbered from 1 without gaps, and each carries the hash
    // of the one before. The first has none before it and carries 64 zeros.
    for (std::size_t i = 0; i < trail.size(); ++i) {
        EXPECT_EQ(trail[i].entry, std::int64_t(i + 1));
        EXPECT_EQ(trail[i].previous, i ? trail[i - 1].hash : QString(64, QLatin1Char('0')));
    }
    // A write is told with its register's old and new value.
    EXPECT_EQ(trail[3].detail, QStringLiteral("apply: CH1 offset 0.00 °C -> 0.12 °C, read back"));
    // The offset register counts in hundredths of a degree, so 12 is told as 0.12 above, while the
    // B value is told as it stands. Both writes were answered; the kept flag decides between "read
    // back" and "not kept".
    EXPECT_EQ(trail[4].detail, QStringLiteral("apply: CH1 B value 3950 K -> 3962 K, not kept"));

    // The second pass runs after a reopen, so the verdict cannot rest on anything the store still
    // held from writing.
    for (int open = 0; open < 2; ++open) {
        records::AuditVerdict verdict;
        this->ExpectOk(this->store.VerifyAudit(verdict));
        EXPECT_TRUE(verdict.intact) << verdict.reason.toStdString();
        EXPECT_EQ(verdict.problems, 0);
        EXPECT_EQ(verdict.entries, std::int64_t(trail.size()));
        EXPECT_EQ(verdict.head, trail.back().hash);
        EXPECT_EQ(verdict.sessions, 2);
        EXPECT_EQ(verdict.references, 1);
        EXPECT_EQ(verdict.commissions, 1);
        this->Reopen();
    }
    // A refused change leaves no entry.
    EXPECT_FALSE(this->store.Sign(QStringLiteral("S-1"), {"Other", "QM", 1}).ok());
    std::vector<records::AuditEntry> after;
    this->ExpectOk(this->store.AuditTrail(after));
    EXPECT_EQ(after.size(), trail.size());
}

// Each change made behind the program's back, in any table or in the trail itself, is found, and the
// first broken entry is the one told.
TYPED_TEST(RecordsStore, EachTamperingIsFoundAtTheFirstBrokenEntry) {
    // Entries come in rising order, so the last match is the newest entry of that record; an id
    // without an entry gives 0.
    const auto latestOf = [](const std::vector<records::AuditEntry>& trail, const QString& id) {
        std::int64_t latest = 0;
        for (const auto& e : trail)
            if (e.subjectId == id) latest = e.entry;
        return latest;
    };
    // Three places a fault can be told at. LatestOf: the rows of a record no longer match what its
    // newest entry recorded. Entry: the trail itself is broken at a given number. NoEntry: a
    // record the trail knows nothing of, told with entry 0.
    enum class At { LatestOf, Entry, NoEntry };
    struct Case {
        const char* name;
        std::vector<const char*> statements;
        At at;
        const char* id;      // the record the fault is told of
        std::int64_t entry;  // At::Entry: the entry; -1 for the one after the last
    };
    // Entry numbers follow from the loop below: S-2 is saved first and takes 1 to 13, the
    // reference 14, the run 15, and S-1 16 to 29, its signing last. So entries 2 to 4 belong to
    // S-2. Deleting the last entry takes the signing away, and S-1's rows no longer agree with
    // entry 28. Where rows change places or shift, they pass through numbers not in use, so that
    // no two hold the same number at any moment.
    const Case cases[] = {
        {"a session's own row",
         {"UPDATE cal_sessions SET technician = 'Other' WHERE id = 'S-1'"},
         At::LatestOf,
         "S-1",
         0},
        {"where a session is measured as left",
         {"UPDATE cal_sessions SET as_left = 'all' WHERE id = 'S-1'"},
         At::LatestOf,
         "S-1",
         0},
        {"an adjustment limit",
         {"UPDATE cal_sessions SET adjust_limit_c = 0.04 WHERE id = 'S-1'"},
         At::LatestOf,
         "S-1",
         0},
        {"a point's reference",
         {"UPDATE cal_points SET reference_c = reference_c + 0.1 WHERE session_id = 'S-1' AND point_index = "
          "0"},
         At::LatestOf,
         "S-1",
         0},
        {"a channel's mean",
         {"UPDATE cal_channel_points SET mean_c = 50.3 WHERE session_id = 'S-1' AND point_index = 1 AND "
          "channel = 1"},
         At::LatestOf,
         "S-1",
         0},
        {"a raw reading",
         {"UPDATE cal_samples SET temperature_c = temperature_c + 0.01 WHERE session_id = 'S-1' AND "
          "point_index = 0 AND sample_index = 0 AND channel = 2"},
         At::LatestOf,
         "S-1",
         0},
        {"a written register",
         {"UPDATE cal_writes SET value = value + 1 WHERE session_id = 'S-1' AND write_index = 0"},
         At::LatestOf,
         "S-1",
         0},
        {"an as-found register",
         {"UPDATE cal_settings SET b_kelvin = 3900 WHERE session_id = 'S-1' AND kind = 'as-found' AND "
          "channel = 1"},
         At::LatestOf,
         "S-1",
         0},
        {"a proposal",
         {"UPDATE cal_proposals SET offset_centi = offset_centi + 1 WHERE session_id = 'S-1' AND channel = "
          "1"},
         At::LatestOf,
         "S-1",
         0},
        {"a predicted error",
         {"UPDATE cal_proposal_values SET value = 0 WHERE session_id = 'S-1' AND channel = 1 AND kind = "
          "'error-after' AND value_index = 0"},
         At::LatestOf,
         "S-1",
         0},
        {"a decision",
         {"UPDATE cal_decisions SET as_left = 'pass' WHERE session_id = 'S-1' AND channel = 2"},
         At::LatestOf,
         "S-1",
         0},
        {"a note",
         {"UPDATE cal_notes SET note = 'nothing' WHERE session_id = 'S-1' AND note_index = 0"},
         At::LatestOf,
         "S-1",
         0},
        {"why a point was taken out",
         {"UPDATE cal_removed_points SET reason = 'none' WHERE session_id = 'S-1' AND removed_index = 0"},
         At::LatestOf,
         "S-1",
         0},
        {"a taken-out point's reading",
         {"UPDATE cal_removed_samples SET temperature_c = 1 WHERE session_id = 'S-1' AND removed_index = 0 "
          "AND sample_index = 0 AND channel = 1"},
         At::LatestOf,
         "S-1",
         0},
        {"a reference's uncertainty",
         {"UPDATE cal_references SET uncertainty_c = 0.001 WHERE id = 'SPRT-7'"},
         At::LatestOf,
         "SPRT-7",
         0},
        {"a commissioned unit's outcome",
         {"UPDATE cal_commission_units SET outcome = 'failed' WHERE run_id = 'C-1'"},
         At::LatestOf,
         "C-1",
         0},
        {"a raw reading deleted",
         {"DELETE FROM cal_samples WHERE session_id = 'S-1' AND point_index = 0 AND sample_index = 0 AND "
          "channel = 1"},
         At::LatestOf,
         "S-1",
         0},
        {"a note added",
         {"INSERT INTO cal_notes (session_id, note_index, note) VALUES ('S-2', 5, 'added')"},
         At::LatestOf,
         "S-2",
         0},
        {"two writes reordered",
         {"UPDATE cal_writes SET write_index = -1 WHERE session_id = 'S-1' AND write_index = 0",
          "UPDATE cal_writes SET write_index = 0 WHERE session_id = 'S-1' AND write_index = 1",
          "UPDATE cal_writes SET write_index = 1 WHERE session_id = 'S-1' AND write_index = -1"},
         At::LatestOf,
         "S-1",
         0},
        {"a whole session deleted",
         {"DELETE FROM cal_samples WHERE session_id = 'S-2'",
          "DELETE FROM cal_channel_points WHERE session_id = 'S-2'",
          "DELETE FROM cal_points WHERE session_id = 'S-2'",
          "DELETE FROM cal_settings WHERE session_id = 'S-2'",
          "DELETE FROM cal_proposal_values WHERE session_id = 'S-2'",
          "DELETE FROM cal_proposals WHERE session_id = 'S-2'",
          "DELETE FROM cal_decisions WHERE session_id = 'S-2'",
          "DELETE FROM cal_notes WHERE session_id = 'S-2'",
          "DELETE FROM cal_removed_samples WHERE session_id = 'S-2'",
          "DELETE FROM cal_removed_channel_points WHERE session_id = 'S-2'",
          "DELETE FROM cal_removed_points WHERE session_id = 'S-2'",
          "DELETE FROM cal_writes WHERE session_id = 'S-2'", "DELETE FROM cal_sessions WHERE id = 'S-2'"},
         At::LatestOf,
         "S-2",
         0},
        {"a reference put in behind the program's back",
         {"INSERT INTO cal_references (id, uncertainty_c, k, due, certificate, added_ms) VALUES ('PRT-9', "
          "0.01, 2, '2099-01-01', '', 1)"},
         At::NoEntry,
         "PRT-9",
         0},
        {"an entry edited",
         {"UPDATE cal_audit SET detail = 'point 1, as-found, reference 26.000 °C' WHERE entry = 2"},
         At::Entry,
         "S-2",
         2},
        {"an entry deleted", {"DELETE FROM cal_audit WHERE entry = 3"}, At::Entry, "S-2", 4},
        {"the last entry deleted",
         {"DELETE FROM cal_audit WHERE entry = (SELECT MAX(entry) FROM cal_audit)"},
         At::Entry,
         "S-1",
         -3},
        {"an entry inserted in the chain",
         {"UPDATE cal_audit SET entry = entry + 1000 WHERE entry >= 3",
          "UPDATE cal_audit SET entry = entry - 999 WHERE entry >= 1000",
          "INSERT INTO cal_audit SELECT 3, at_ms, kind, subject, subject_id, detail, schema_version, "
          "content, previous, hash FROM cal_audit WHERE entry = 2"},
         At::Entry,
         "S-2",
         3},
        {"an entry appended with a made-up hash",
         {"INSERT INTO cal_audit SELECT entry + 1, at_ms, 'signed', subject, subject_id, 'by Other, QM', "
          "schema_version, content, hash, 'ab' FROM cal_audit WHERE entry = (SELECT MAX(entry) FROM "
          "cal_audit)"},
         At::Entry,
         "S-1",
         -1},
        {"two entries reordered",
         {"UPDATE cal_audit SET entry = -2 WHERE entry = 2", "UPDATE cal_audit SET entry = 2 WHERE entry = 3",
          "UPDATE cal_audit SET entry = 3 WHERE entry = -2"},
         At::Entry,
         "S-2",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        this->store.Close();
        // A new database per case, since each case damages its records for good. Assigning the
        // connection is what moves Reopen and Exec over to it. The trail is read before the
        // damage, so the numbers expected below come from the intact one.
        this->connection = TypeParam::Fresh();
        this->Reopen();
        this->ExpectOk(this->store.Save(recordstest::FinishedTwoPoint("S-2", "unit-2", 1000)));
        this->ExpectOk(this->store.AddReference(
            {QStringLiteral("SPRT-7"), 0.012, 2.0, QStringLiteral("2099-12-31"), QString(), 0}));
        records::CommissionRun run;
        run.id = QStringLiteral("C-1");
        run.units.push_back({11, QStringLiteral("4660"), 1, 0, {}, 0, QStringLiteral("done"), {}});
        this->ExpectOk(this->store.SaveCommission(run));
        this->ExpectOk(this->store.Save(recordstest::FinishedTwoPoint("S-1", "unit-1")));
        this->ExpectOk(this->store.Sign(QStringLiteral("S-1"), {"林主任", "技术负责人", 4000}));
        std::vector<records::AuditEntry> trail;
        this->ExpectOk(this->store.AuditTrail(trail));
        ASSERT_GT(trail.size(), 5u);
        this->store.Close();
        for (const char* statement : c.statements)
            ASSERT_TRUE(TypeParam::Exec(this->connection, QString::fromUtf8(statement)));
        this->Reopen();
        records::AuditVerdict verdict;
        // The check itself succeeds although the records do not hold: the status tells whether it
        // could run, the verdict what it found.
        this->ExpectOk(this->store.VerifyAudit(verdict));
        EXPECT_FALSE(verdict.intact);
        EXPECT_GE(verdict.problems, 1);
        // With a trail of 29 entries, -1 gives 29 + 2 - 1 = 30, the entry appended after the last,
        // and -3 gives 28, the one before the deleted last. Entry numbers start at 1, so the index
        // into trail further down is one less.
        const std::int64_t entry = c.at == At::LatestOf  ? latestOf(trail, QString::fromLatin1(c.id))
                                   : c.at == At::NoEntry ? 0
                                   : c.entry < 0         ? std::int64_t(trail.size()) + 2 + c.entry
                                                         : c.entry;
        EXPECT_EQ(verdict.brokenEntry, entry) << verdict.reason.toStdString();
        EXPECT_EQ(verdict.brokenId, QString::fromLatin1(c.id)) << verdict.reason.toStdString();
        if (entry > 0 && entry <= std::int64_t(trail.size()) && c.at == At::LatestOf) {
            EXPECT_EQ(verdict.brokenKind, trail[entry - 1].kind);
        }
        EXPECT_FALSE(verdict.reason.isEmpty());
    }
}

// Records kept before the trail began: each record is adopted at the upgrade with its rows as they stood,
// so the upgraded records verify, and go on verifying as they change.
TYPED_TEST(RecordsStore, RecordsUpgradedFromVersionTwoAreAdoptedIntoTheTrailAndVerify) {
    this->ExpectOk(this->store.Save(recordstest::FinishedTwoPoint("S-1", "unit-1")));
    cal::Session started = recordstest::Started("S-2", "unit-2", 1000);
    this->ExpectOk(this->store.Save(started));
    records::CommissionRun run;
    run.id = QStringLiteral("C-1");
    run.units.push_back({11, QStringLiteral("4660"), 1, 0, {}, 0, QStringLiteral("done"), {}});
    this->ExpectOk(this->store.SaveCommission(run));
    this->store.Close();
    // Downgrade(2) drops the trail but leaves the commissioning tables, so C-1 is adopted as well.
    // Adoption gives one entry per record, sessions before runs, however many changes a record has
    // seen.
    this->Downgrade(2);
    this->Reopen();
    std::vector<records::AuditEntry> trail;
    this->ExpectOk(this->store.AuditTrail(trail));
    QStringList told;
    for (const records::AuditEntry& e : trail)
        told << e.subject + QLatin1Char(' ') + e.subjectId + QLatin1Char(' ') + e.kind;
    EXPECT_EQ(told, (QStringList{"session S-1 adopted", "session S-2 adopted", "commission C-1 adopted"}));
    records::AuditVerdict verdict;
    this->ExpectOk(this->store.VerifyAudit(verdict));
    EXPECT_TRUE(verdict.intact) << verdict.reason.toStdString();
    // Only a point is added and the state stays Started, so this save leaves a single entry for
    // the point and no "saved" entry: 3 + 1 = 4.
    recordstest::AddAsFoundPoint(started, 25.0, {0.01, 0, 0, 0, 0, 0, 0, 0});
    this->ExpectOk(this->store.Save(started));
    this->ExpectOk(this->store.VerifyAudit(verdict));
    EXPECT_TRUE(verdict.intact) << verdict.reason.toStdString();
    EXPECT_EQ(verdict.entries, 4);  // and the point
    // And a value changed after the upgrade is found at the adopted record's entry.
    this->store.Close();
    ASSERT_TRUE(TypeParam::Exec(
        this->connection, QStringLiteral("UPDATE cal_points SET reference_c = 1 WHERE session_id = 'S-1'")));
    this->Reopen();
    this->ExpectOk(this->store.VerifyAudit(verdict));
    EXPECT_FALSE(verdict.intact);
    // Entry 1 is the adoption of S-1 and the only entry it has, so a change to its rows is told
    // there.
    EXPECT_EQ(verdict.brokenEntry, 1);
    EXPECT_EQ(verdict.brokenKind, QStringLiteral("adopted"));
}

// Three paths that cannot be a database: one that leads through a plain file, one that is itself a
// folder, and a file of 4096 letters x, which does not begin as a SQLite file does. Each must end
// as CannotOpen with a text that says what is wrong, and leave the store closed.
TEST(RecordsOpen, ASqliteFileThatCannotBeOpenedIsTold) {
    QTemporaryDir dir;
    QFile plain(dir.filePath(QStringLiteral("plain.txt")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("not a folder\n");
    plain.close();
    QFile garbage(dir.filePath(QStringLiteral("garbage.sqlite")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    const auto sqlite = [](const QString& path) {
        records::Connection c;
        c.sqlitePath = path;
        return c;
    };
    const OpenFailure cases[] = {
        {"a folder under a file", [&](const QString& d) { return sqlite(d + "/plain.txt/records/c.sqlite"); },
         "cannot be created"},
        {"a folder as the file", [&](const QString& d) { return sqlite(d); }, "it is a folder"},
        {"no database", [&](const QString& d) { return sqlite(d + "/garbage.sqlite"); }, "garbage.sqlite"},
    };
    for (const OpenFailure& c : cases) {
        records::Store store;
        const records::Status status = store.Open(c.connection(dir.path()));
        EXPECT_EQ(status.problem, Problem::CannotOpen) << c.what << ": " << status.message.toStdString();
        EXPECT_TRUE(status.message.contains(QLatin1String(c.message)))
            << c.what << ": " << status.message.toStdString();
        EXPECT_FALSE(store.isOpen()) << c.what;
    }
}

TEST(RecordsOpen, TheDefaultFileIsCreatedUnderTheUsersDataFolder) {
    QTemporaryDir dir;
    // Keeps the setting found here to put it back at the end. Without the redirection the test
    // would create or open the real records in the user's data folder. It is set before Open,
    // which works out the default path.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    records::Store store;
    const records::Status status = store.Open(records::Connection{});
    EXPECT_TRUE(status.ok()) << status.message.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.path() + QStringLiteral("/ktr5160/calibration.sqlite")));
    EXPECT_EQ(store.location(),
              QStringLiteral("SQLite ") + dir.path() + QStringLiteral("/ktr5160/calibration.sqlite"));
    store.Close();
    qputenv("XDG_DATA_HOME", saved);
}

// One role per bench on one server: the first bench's role made the tables, and a second role without
// privileges on them is told that, and what to grant, never that a table exists already; granted as the
// guide says, it reads and saves the same records.
TEST(RecordsOpen, ASecondBenchsRoleWithoutPrivilegesIsToldWhatToGrant) {
    recordstest::PgServer* server = recordstest::PgServer::Get();
    ASSERT_NE(server, nullptr);
    const records::Connection first = server->NewDatabase(QStringLiteral("benches"));
    cal::Session s = recordstest::Started("S-1", "unit-1", 1000);
    {
        records::Store store;
        ASSERT_TRUE(store.Open(first).ok());
        ASSERT_TRUE(store.Save(s).ok());
    }
    // Roles belong to the whole PostgreSQL server and not to one database, so this name must not
    // be created by another test on the same server.
    ASSERT_TRUE(
        server->Exec(QStringLiteral("benches"), QStringLiteral("CREATE ROLE bench4 LOGIN PASSWORD 'b4'")));
    records::Connection second = server->WithoutPassword(QStringLiteral("benches"));
    second.user = QStringLiteral("bench4");
    second.password = QStringLiteral("b4");
    {
        records::Store store;
        const records::Status refused = store.Open(second);
        EXPECT_EQ(refused.problem, Problem::CannotOpen) << refused.message.toStdString();
        EXPECT_FALSE(refused.message.contains(QLatin1String("already exists")))
            << refused.message.toStdString();
        EXPECT_TRUE(refused.message.contains(QLatin1String("privileges"))) << refused.message.toStdString();
        EXPECT_TRUE(
            refused.message.contains(QLatin1String("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES")))
            << refused.message.toStdString();
    }
    // ON ALL TABLES covers the tables that exist at that moment, which is enough because the first
    // role's Open has made them. The second role does not own them, so the open that follows shows
    // that no right to alter tables is needed once the schema is current.
    ASSERT_TRUE(
        server->Exec(QStringLiteral("benches"),
                     QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO "
                                    "bench4")));
    records::Store store;
    const records::Status opened = store.Open(second);
    ASSERT_TRUE(opened.ok()) << opened.message.toStdString();
    cal::Session loaded;
    ASSERT_TRUE(store.Load(QStringLiteral("S-1"), loaded).ok());
    recordstest::AddAsFoundPoint(loaded, 25.0, {0.01, 0, 0, 0, 0, 0, 0, 0});
    const records::Status saved = store.Save(loaded);
    EXPECT_TRUE(saved.ok()) << saved.message.toStdString();
    // A lab may deny the benches any change to the audit trail but its appends: they still save.
    store.Close();
    // With UPDATE and DELETE taken back, the server would turn down a save that touched earlier
    // entries, so this shows that a save only appends to the trail. The three entries at the end
    // are the creation and the two points added.
    ASSERT_TRUE(server->Exec(QStringLiteral("benches"),
                             QStringLiteral("REVOKE UPDATE, DELETE ON cal_audit FROM bench4")));
    ASSERT_TRUE(store.Open(second).ok());
    recordstest::AddAsFoundPoint(loaded, 50.0, {0.01, 0, 0, 0, 0, 0, 0, 0});
    const records::Status appended = store.Save(loaded);
    EXPECT_TRUE(appended.ok()) << appended.message.toStdString();
    records::AuditVerdict verdict;
    ASSERT_TRUE(store.VerifyAudit(verdict).ok());
    EXPECT_TRUE(verdict.intact) << verdict.reason.toStdString();
    EXPECT_EQ(verdict.entries, 3);
}

TEST(RecordsOpen, APostgresServerThatCannotBeReachedOrWantsAPasswordIsTold) {
    recordstest::PgServer* server = recordstest::PgServer::Get();
    ASSERT_NE(server, nullptr);
    QTemporaryDir nowhere;  // a socket folder with no server behind it
    // libpq reads a host that is an absolute path as the folder of a Unix socket, so an empty
    // folder stands for a server that is down, without stopping the real one.
    records::Connection down = server->WithoutPassword(QStringLiteral("postgres"));
    down.host = nowhere.path();
    records::Connection wrong = server->WithoutPassword(QStringLiteral("postgres"));
    wrong.password = QStringLiteral("not-the-password");
    const struct {
        const char* what;
        records::Connection connection;
        Problem problem;
        const char* message;
    } cases[] = {
        {"server down", down, Problem::CannotOpen, "cannot open PostgreSQL"},
        {"no password", server->WithoutPassword(QStringLiteral("postgres")), Problem::NeedsPassword,
         "password"},
        {"a wrong password", wrong, Problem::NeedsPassword, "password authentication failed"},
    };
    for (const auto& c : cases) {
        records::Store store;
        const records::Status status = store.Open(c.connection);
        EXPECT_EQ(status.problem, c.problem) << c.what << ": " << status.message.toStdString();
        EXPECT_TRUE(status.message.contains(QLatin1String(c.message)))
            << c.what << ": " << status.message.toStdString();
    }
    // The password given for the session only opens it.
    records::Connection asked = server->WithoutPassword(QStringLiteral("postgres"));
    asked.password = QStringLiteral("bench-secret");
    records::Store store;
    const records::Status status = store.Open(asked);
    EXPECT_TRUE(status.ok()) << status.message.toStdString();
}

// A server that goes away mid-session: the save meanwhile is told and loses nothing stored; once the
// server is back, the same Store carries on without being opened again.
// Another program's SQLite file is refused and left as it was; an empty file, or one that holds nothing,
// takes the records. A server's database may hold other programs' tables beside them.
TEST(RecordsOpen, AnotherProgramsSqliteFileIsRefusedAndLeftAsItWas) {
    const struct {
        const char* what;
        const char* statement;  // "" for an empty file
        const char* holds;      // the object named in the refusal; "" for a file that takes the records
    } cases[] = {
        {"a table", "CREATE TABLE contacts (name TEXT)", "contacts"},
        {"a view only", "CREATE VIEW answer AS SELECT 42", "answer"},
        {"an empty file", "", ""},
    };
    for (const auto& c : cases) {
        const records::Connection connection = SqliteBackend::Fresh();
        QDir().mkpath(QFileInfo(connection.sqlitePath).path());
        // Exec creates the file on its way to running the statement; for the empty case a file is
        // opened for writing and left at zero bytes. Either way the file exists before the store
        // opens it, unlike in the other tests that start from a bare path.
        if (*c.statement) {
            ASSERT_TRUE(SqliteBackend::Exec(connection, QString::fromLatin1(c.statement))) << c.what;
        } else {
            QFile empty(connection.sqlitePath);
            ASSERT_TRUE(empty.open(QIODevice::WriteOnly)) << c.what;
        }
        // Read before Open, to be compared byte for byte after the refusal: a table created or a
        // header changed on the way would show.
        const QByteArray before = [&] {
            QFile f(connection.sqlitePath);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        records::Store store;
        const records::Status opened = store.Open(connection);
        // The case that takes the records stops here; its file does change, so the comparison of
        // bytes below is not for it.
        if (!*c.holds) {
            EXPECT_TRUE(opened.ok()) << c.what << ": " << opened.message.toStdString();
            continue;
        }
        EXPECT_EQ(opened.problem, Problem::WrongSchema) << c.what;
        EXPECT_TRUE(opened.message.contains(QLatin1String("another program's database")))
            << opened.message.toStdString();
        EXPECT_TRUE(opened.message.contains(QLatin1String(c.holds))) << opened.message.toStdString();
        QFile after(connection.sqlitePath);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll(), before) << c.what << ": the file is left as it was";
    }

    recordstest::PgServer* server = recordstest::PgServer::Get();
    ASSERT_NE(server, nullptr);
    // On a server the rule is another one: a table of some other name beside the records does not
    // matter, while one of the same name does, as ADatabaseOfAnotherSchemaIsRefused shows.
    const records::Connection shared = server->NewDatabase(QStringLiteral("shared"));
    ASSERT_TRUE(PostgresBackend::Exec(shared, QStringLiteral("CREATE TABLE plant_orders (id INTEGER)")));
    records::Store store;
    const records::Status opened = store.Open(shared);
    EXPECT_TRUE(opened.ok()) << opened.message.toStdString();
}

// A password file is found wherever it lies, whatever its path holds: here a ';', which the driver's
// options take as their separator, and a quote and a space, which libpq's take as quoting.
TEST(RecordsOpen, APasswordFileIsFoundWhateverItsPathHolds) {
    recordstest::PgServer* server = recordstest::PgServer::Get();
    ASSERT_NE(server, nullptr);
    const records::Connection given = server->NewDatabase(QStringLiteral("passfiles"));
    ASSERT_FALSE(given.passfile.isEmpty());
    QFile original(given.passfile);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray lines = original.readAll();
    QTemporaryDir dir;
    for (const char* folder : {"bench;1", "it's here", "plain"}) {
        const QString path = dir.filePath(QLatin1String(folder)) + QStringLiteral("/pgpass");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile copy(path);
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write(lines);
        // Closed first, so the lines are written out before the store connects. libpq ignores a
        // password file that group or others can read, hence the permissions for the owner only.
        copy.close();
        copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        records::Connection c = given;
        c.passfile = path;
        records::Store store;
        const records::Status opened = store.Open(c);
        EXPECT_TRUE(opened.ok()) << folder << ": " << opened.message.toStdString();
        // The folder's name serves as the session id, which keeps the three saves apart in the one
        // database they share.
        EXPECT_TRUE(store.Save(recordstest::Started(folder, "unit-1", 1000)).ok()) << folder;
    }
    // PGPASSFILE is the other way to name a password file, but it would hold for the whole
    // process, so the store has to hand the path over without it.
    EXPECT_FALSE(qEnvironmentVariableIsSet("PGPASSFILE")) << "the environment is left as it was";
}

TEST(RecordsOpen, APostgresServerThatRestartsIsConnectedAgain) {
    recordstest::PgServer* server = recordstest::PgServer::Get();
    ASSERT_NE(server, nullptr);
    records::Store store;
    ASSERT_TRUE(store.Open(server->NewDatabase(QStringLiteral("restarting"))).ok());
    cal::Session s = recordstest::Started("S-1", "unit-1", 1000);
    ASSERT_TRUE(store.Save(s).ok());
    const cal::Session saved = s;

    QString error;
    // Between Halt and Resume only EXPECT is used, so a failed check does not leave the server
    // down for other tests that use it.
    ASSERT_TRUE(server->Halt(error)) << error.toStdString();
    s.state = cal::SessionState::Measuring;
    recordstest::AddAsFoundPoint(s, 25.0, {0.1, 0.2, 0.3, 0.4, 0, 0, 0, 0});
    const records::Status down = store.Save(s);
    EXPECT_EQ(down.problem, records::Problem::CannotOpen);
    EXPECT_TRUE(down.message.contains(QLatin1String("lost"))) << down.message.toStdString();
    ASSERT_TRUE(server->Resume(error)) << error.toStdString();

    // There is no Open here: the store connects again by itself at the first call after the server
    // is back. The old session is read first, to show that nothing of the failed save was kept;
    // then the same s is saved again and goes through.
    cal::Session loaded;
    ASSERT_TRUE(store.Load(QStringLiteral("S-1"), loaded).ok());
    EXPECT_EQ(Difference(loaded, saved), "") << "the save while the server was down changed nothing";
    const records::Status again = store.Save(s);
    ASSERT_TRUE(again.ok()) << again.message.toStdString();
    ASSERT_TRUE(store.Load(QStringLiteral("S-1"), loaded).ok());
    EXPECT_EQ(Difference(loaded, s), "");
}

}  // namespace

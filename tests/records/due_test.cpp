// A unit's due date and its channels' drift from its history: which session the date counts from, which
// error stands for a session as found and as left.
#include "records/due.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <cmath>

namespace {

// Milliseconds in a day, as all times here are in milliseconds since the epoch.
constexpr std::int64_t kDay = 86400000;
constexpr std::int64_t kStart = 1798736400000;

// Errors are given in channel order from index 0. An empty optional is a channel without a reading
// at that point, and channels past the end of the list keep their default. The list must not be
// longer than errorC.
records::HistoryPoint PointAt(std::int64_t ms, std::initializer_list<std::optional<double>> errors) {
    records::HistoryPoint p;
    p.takenMs = ms;
    int ch = 0;
    for (const auto& e : errors) p.errorC[std::size_t(ch++)] = e;
    return p;
}

records::HistoryEntry Entry(const char* id, std::int64_t startedMs, cal::SessionState state,
                            int intervalDays) {
    records::HistoryEntry e;
    e.session.id = QString::fromLatin1(id);
    e.session.state = state;
    e.session.startedMs = startedMs;
    // Only a finished or restored session gets an end time, one hour after its start. Any other
    // state keeps 0, so the end time agrees with the state.
    e.session.finishedMs = state == cal::SessionState::Finished || state == cal::SessionState::Restored
                               ? startedMs + 3600000
                               : 0;
    e.session.toleranceC = 0.05;
    e.session.intervalDays = intervalDays;
    return e;
}

// Adds a write one second into the session, which makes the entry one that adjusted the unit and
// did not only check it.
void Applied(records::HistoryEntry& e) {
    e.writes.push_back({cal::WriteKind::Apply, e.session.startedMs + 1000, 1, false, 0, -3, true, true});
}

TEST(Due, ASessionStandsForItsLargestErrorAsFoundAndWhatItLeft) {
    records::HistoryEntry adjusted = Entry("a", kStart, cal::SessionState::Finished, 365);
    // Channel 0 reads 0.02 and then -0.03, so the second point wins by size and supplies the time
    // too. Channel 1 has only its first reading, -0.01.
    adjusted.asFound = {PointAt(kStart + 1, {0.02, -0.01}), PointAt(kStart + 2, {-0.03, std::nullopt})};
    adjusted.asLeft = {PointAt(kStart + 9, {0.004, 0.001})};
    Applied(adjusted);
    // Checked first because the lines below dereference the result.
    ASSERT_TRUE(records::AsFoundOf(adjusted, 0));
    EXPECT_DOUBLE_EQ(records::AsFoundOf(adjusted, 0)->errorC, -0.03) << "the larger in size, with its sign";
    EXPECT_EQ(records::AsFoundOf(adjusted, 0)->wallMs, kStart + 2);
    EXPECT_DOUBLE_EQ(records::AsFoundOf(adjusted, 1)->errorC, -0.01) << "a point without a reading is passed";
    EXPECT_FALSE(records::AsFoundOf(adjusted, 2)) << "a channel never read";
    EXPECT_DOUBLE_EQ(records::AsLeftOf(adjusted, 0)->errorC, 0.004);
    EXPECT_EQ(records::AsLeftOf(adjusted, 0)->wallMs, kStart + 9);

    // Restored, or checked only: left as found.
    records::HistoryEntry restored = adjusted;
    // The copy still has its write and its as-left reading of 0.004, so the state alone must turn
    // the answer back to the as-found -0.03.
    restored.session.state = cal::SessionState::Restored;
    EXPECT_DOUBLE_EQ(records::AsLeftOf(restored, 0)->errorC, -0.03);
    records::HistoryEntry checked = Entry("c", kStart, cal::SessionState::Finished, 365);
    checked.asFound = adjusted.asFound;
    EXPECT_DOUBLE_EQ(records::AsLeftOf(checked, 0)->errorC, -0.03);
    // Written but not yet measured as left: not known.
    records::HistoryEntry written = adjusted;
    written.session.state = cal::SessionState::Applied;
    // With the as-left points gone, the as-found -0.03 must not be offered instead, since the
    // write came after it was measured.
    written.asLeft.clear();
    EXPECT_FALSE(records::AsLeftOf(written, 0));
}

TEST(Due, TheDueDateCountsFromTheLastFinishedSessionWithItsInterval) {
    const std::int64_t year = 365 * kDay;
    // Oldest first. The newest entry is interrupted and has a different interval, so taking the
    // last one blindly would give 30 days where 180 is expected.
    std::vector<records::HistoryEntry> history = {
        Entry("first", kStart, cal::SessionState::Finished, 365),
        Entry("second", kStart + year, cal::SessionState::Restored, 180),
        Entry("third", kStart + 2 * year, cal::SessionState::Interrupted, 30),
    };
    const double ch1[] = {0.0, 0.01, 0.02};
    for (int i = 0; i < 3; ++i)
        history[std::size_t(i)].asFound = {
            PointAt(history[std::size_t(i)].session.startedMs + 60000, {ch1[i]})};
    const records::UnitDue due = records::DueOf(QStringLiteral("u"), history);
    EXPECT_EQ(due.sessions, 3);
    EXPECT_EQ(due.lastSessionId, QStringLiteral("second")) << "an interrupted session vouches for nothing";
    EXPECT_EQ(due.intervalDays, 180);
    EXPECT_EQ(due.calibratedMs, history[1].session.finishedMs);
    // The interval is added as calendar days to the local date of the finish, not as milliseconds,
    // so a clock change in between cannot shift the date.
    EXPECT_EQ(due.due, QDateTime::fromMSecsSinceEpoch(history[1].session.finishedMs).date().addDays(180));
    // Every session's as-found error counts for the trend, the interrupted one's too.
    ASSERT_TRUE(due.drift[0]);
    EXPECT_EQ(due.drift[0]->samples, 3);
    // The errors rise by 0.01 a year against a tolerance of 0.05, so a straight line through them
    // reaches the limit about three years after the last session.
    EXPECT_EQ(due.drift[0]->outlook, cal::DriftOutlook::Leaves);
    EXPECT_FALSE(due.drift[1]) << "a channel no session read";

    // Ten days before the due date, to test the boundary: a window of 10 days includes it and one
    // of 9 does not.
    const QDate today = due.due.addDays(-10);
    EXPECT_TRUE(records::DueWithin(due, today, 10));
    EXPECT_FALSE(records::DueWithin(due, today, 9));
    EXPECT_TRUE(records::DueWithin(due, due.due.addDays(3), 0)) << "overdue";

    // No session finished: no due date, and due at once.
    const records::UnitDue never = records::DueOf(QStringLiteral("n"), {history[2]});
    EXPECT_FALSE(never.due.isValid());
    EXPECT_TRUE(never.lastSessionId.isEmpty());
    EXPECT_TRUE(records::DueWithin(never, today, 0));
    // A single reading still yields a drift entry, whose outlook says that the history is too
    // short for a trend.
    EXPECT_EQ(never.drift[0]->outlook, cal::DriftOutlook::NotEnoughHistory);

    // A session's own next due date: only once it finished.
    cal::Session s;
    s.state = cal::SessionState::Finished;
    s.finishedMs = kStart;
    s.setup.intervalDays = 30;
    EXPECT_EQ(records::NextDueDate(s), QDateTime::fromMSecsSinceEpoch(kStart).date().addDays(30));
    // The finish time stays set, so it is the state that withholds the date.
    s.state = cal::SessionState::Applied;
    EXPECT_FALSE(records::NextDueDate(s).isValid());
}

}  // namespace

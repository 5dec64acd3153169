// ktr5160-cli watch when its adapter is unplugged: without --reconnect the watch ends (exit 3); with
// it a row marks the gap and the watch goes on once the same adapter is back, here under another COMn.
#include <signal.h>

#include <QRegularExpression>
#include <cstdio>

#include "cli_fixture.h"

namespace cli_test {
namespace {

// The by-id name leads first to port 2 and later to port 3, so it is what the two ports have in
// common while the COM number changes.
const QString kAdapter = QStringLiteral("usb-KTR_RS485_Adapter_K5160C3-if00-port0");

// Runs the watch as a child process and gathers its standard output. Nothing here runs an event
// loop, so output and state move on while one of QProcess's waitFor calls runs; WaitRows makes
// such a call between its looks at the rows.
class WatchReconnect : public CliTest {
  protected:
    // Each call adds what has arrived to out and splits the whole text afresh, so a row cut off by
    // one read is completed by a later one. The header counts as a row.
    QStringList Rows() {
        out += QString::fromUtf8(watch.readAllStandardOutput());
        return out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    // The comma in the match makes the outcome the whole last field, so a half-received row is not
    // counted.
    int RowsWith(const QString& outcome) {
        int n = 0;
        for (const QString& row : Rows()) n += row.endsWith(QLatin1Char(',') + outcome);
        return n;
    }
    // Gives true as soon as done holds, false on the timeout or once the watch has ended. done is
    // asked first in each round, so rows that came in just before the process ended still count.
    bool WaitRows(const std::function<bool()>& done, int timeoutMs) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > timeoutMs || watch.state() == QProcess::NotRunning) return false;
            watch.waitForReadyRead(50);
        }
        return true;
    }
    // Runs after a failed ASSERT too, which leaves the test body with the watch still running; the
    // child is killed before the base class tears down.
    void TearDown() override {
        if (watch.state() != QProcess::NotRunning) {
            watch.kill();
            watch.waitForFinished(2000);
        }
        CliTest::TearDown();
    }

    QProcess watch;
    QString out;
};

TEST_F(WatchReconnect, WithoutReconnectALostPortEndsTheWatch) {
    SimProcess& sim = StartSim(2);
    watch.start(QStringLiteral(KTR5160_CLI_PATH), Args("-p COM2 watch --interval 0.2"));
    ASSERT_TRUE(watch.waitForStarted());
    ASSERT_TRUE(WaitRows([&] { return RowsWith(QStringLiteral("正常")) >= 1; }, 10000));
    sim.Stop();
    ASSERT_TRUE(watch.waitForFinished(10000));
    EXPECT_EQ(watch.exitCode(), 3);
    EXPECT_EQ(RowsWith(QStringLiteral("断开")), 0);
}

TEST_F(WatchReconnect, ALostAdapterIsAGapRowAndTheWatchGoesOnWhereItComesBack) {
    const QStringList line{"--baud", "19200"};
    // Held by pointer so that reset() can destroy the simulator in the middle of the test.
    auto first = std::make_unique<SimProcess>();
    ASSERT_TRUE(first->Start(dir.Link(2), QStringList{"--noise", "0"} + line));
    ASSERT_TRUE(dir.LinkById(kAdapter, 2));
    watch.start(QStringLiteral(KTR5160_CLI_PATH), Args("-p COM2 -b 19200 watch --reconnect --interval 1"));
    ASSERT_TRUE(watch.waitForStarted());
    // Two good rows now are what the later check that the gap's index is at least 2 rests on.
    ASSERT_TRUE(WaitRows([&] { return RowsWith(QStringLiteral("正常")) >= 2; }, 15000)) << out.toStdString();

    first.reset();  // the link and the pseudo-terminal go
    dir.RemoveById(kAdapter);
    ASSERT_TRUE(WaitRows([&] { return RowsWith(QStringLiteral("断开")) == 1; }, 5000)) << out.toStdString();
    // Counts the header, the good rows and the gap row, so the first row beyond this number is the
    // first one after the return.
    const int before = static_cast<int>(Rows().size());
    // Ten seconds at one cycle a second: the count of lost cycles checked at the end, 9 to 13,
    // comes from this wait.
    QThread::msleep(10000);
    EXPECT_EQ(watch.state(), QProcess::Running);
    EXPECT_EQ(static_cast<int>(Rows().size()), before) << "no rows while it is away";

    SimProcess back;
    ASSERT_TRUE(back.Start(dir.Link(3), QStringList{"--noise", "0"} + line));
    // The same by-id name now leads to port 3, though the watch was started with COM2. The clock
    // below starts only when both links are in place.
    ASSERT_TRUE(dir.LinkById(kAdapter, 3));
    QElapsedTimer since;
    since.start();
    ASSERT_TRUE(WaitRows([&] { return static_cast<int>(Rows().size()) > before; }, 10000))
        << out.toStdString();
    EXPECT_LT(since.elapsed(), 2000) << "resumed within 2 s of the return";
    std::printf("[ reconnect] first row after the return in %lld ms\n",
                static_cast<long long>(since.elapsed()));
    ::kill(static_cast<pid_t>(watch.processId()), SIGINT);
    ASSERT_TRUE(watch.waitForFinished(5000));
    EXPECT_EQ(watch.exitCode(), 0);

    // Header, good rows, the gap row (time, station, nothing else, "断开"), good rows.
    const QStringList rows = Rows();
    // The header is left out here, so outcomes[i] belongs to rows[i + 1]; the gap row is therefore
    // rows.at(gap + 1).
    QStringList outcomes;
    for (const QString& row : rows.mid(1)) outcomes << row.section(QLatin1Char(','), -1);
    const int gap = static_cast<int>(outcomes.indexOf(QStringLiteral("断开")));
    ASSERT_GE(gap, 2) << out.toStdString();
    EXPECT_EQ(outcomes.count(QStringLiteral("断开")), 1);
    EXPECT_EQ(outcomes.count(QStringLiteral("正常")), outcomes.size() - 1) << out.toStdString();
    EXPECT_GT(outcomes.size(), gap + 1);
    const QString gapRow = rows.at(gap + 1);
    EXPECT_TRUE(gapRow.section(QLatin1Char(','), 0, 0).contains(QLatin1Char('T')));
    EXPECT_EQ(gapRow.section(QLatin1Char(','), 1, 1), QStringLiteral("0"));
    // Fields 2 to 17 are the eight temperatures and the eight resistances: 16 empty fields are
    // joined by 15 commas.
    EXPECT_EQ(gapRow.section(QLatin1Char(','), 2, 17), QString(15, QLatin1Char(',')));

    const QString err = QString::fromUtf8(watch.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("waiting for the same adapter"))) << err.toStdString();
    const auto m =
        QRegularExpression(QStringLiteral("COM2 is back as COM3 after (\\d+) s; (\\d+) cycle")).match(err);
    ASSERT_TRUE(m.hasMatch()) << err.toStdString();
    EXPECT_GE(m.captured(2).toInt(), 9) << "10 s at 1 s a cycle, and the one it went in";
    EXPECT_LE(m.captured(2).toInt(), 13);
}

// A port without an identity (no by-id name, no serial number) is waited for at its own COMn; with
// --json the gap is a line of its own; the cycles lost count towards --count.
TEST_F(WatchReconnect, APortWithoutIdentityIsWaitedForAtItsOwnPortAndTheGapIsAJsonLine) {
    auto first = std::make_unique<SimProcess>();
    ASSERT_TRUE(first->Start(dir.Link(4), {"--noise", "0"}));
    watch.start(QStringLiteral(KTR5160_CLI_PATH),
                Args("-p COM4 --json watch --reconnect --interval 0.2 --count 30"));
    ASSERT_TRUE(watch.waitForStarted());
    // Parses all the output so far on each call. A last line still incomplete is no valid JSON and
    // becomes an empty object, whose outcome is neither "good" nor "disconnected" until the rest
    // arrives.
    auto lines = [&] {
        out += QString::fromUtf8(watch.readAllStandardOutput());
        QList<QJsonObject> objects;
        for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
            objects << QJsonDocument::fromJson(line.toUtf8()).object();
        return objects;
    };
    auto outcomes = [&] {
        QStringList list;
        for (const QJsonObject& o : lines()) list << o.value("outcome").toString();
        return list;
    };
    ASSERT_TRUE(WaitRows([&] { return outcomes().count(QStringLiteral("good")) >= 2; }, 10000));
    first.reset();
    ASSERT_TRUE(WaitRows([&] { return outcomes().contains(QStringLiteral("disconnected")); }, 5000));
    // At 0.2 s a cycle this loses about five cycles, clear of the minimum of 2 asserted below.
    QThread::msleep(1000);
    SimProcess again;
    ASSERT_TRUE(again.Start(dir.Link(4), {"--noise", "0"}));
    ASSERT_TRUE(WaitRows(
        [&] {
            // Only good lines from the gap on count, since those before it would satisfy the wait
            // at once. The text only grows, so an index from one call still fits the next.
            return outcomes()
                       .mid(outcomes().indexOf(QStringLiteral("disconnected")))
                       .count(QStringLiteral("good")) >= 1;
        },
        5000))
        << out.toStdString();
    // Thirty cycles of 0.2 s take about 6 s, so 15 s leaves room for the loss and the return.
    ASSERT_TRUE(watch.waitForFinished(15000)) << "ends by itself after 30 cycles, lost ones included";
    EXPECT_EQ(watch.exitCode(), 0);
    const QList<QJsonObject> all = lines();
    const int gap = static_cast<int>(outcomes().indexOf(QStringLiteral("disconnected")));
    ASSERT_GE(gap, 2);
    EXPECT_EQ(outcomes().count(QStringLiteral("disconnected")), 1);
    const QJsonObject g = all.at(gap);
    EXPECT_EQ(g.value("station"), QJsonValue(0));
    EXPECT_EQ(ChannelValue(g.value("temperatures"), "CH1"), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(ChannelValue(g.value("resistances"), "CH8"), QJsonValue(QJsonValue::Null));
    const QString err = QString::fromUtf8(watch.readAllStandardError());
    const auto m =
        QRegularExpression(QStringLiteral("COM4 is back as COM4 after \\d+ s; (\\d+) cycle")).match(err);
    ASSERT_TRUE(m.hasMatch()) << err.toStdString();
    EXPECT_GE(m.captured(1).toInt(), 2) << "the cycle it went in and those while away";
    // Good and lost cycles together make up --count, and the gap line is no cycle of its own: 22
    // good ones and 8 lost would come as 31 lines.
    EXPECT_EQ(outcomes().count(QStringLiteral("good")) + m.captured(1).toInt(), 30) << out.toStdString();
}

}  // namespace
}  // namespace cli_test

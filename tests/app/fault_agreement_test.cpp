// The window's path and the command line's path against the same simulator, fault by fault: for the
// same request each reaches the same ktr::Outcome, or differs only where the two wait for bytes in
// their own ways (the window frames by its idle gap and settle, the command line by the line's
// gap), and then each row says why.
//
// The window's path: a RequestQueue over a cComm, wired as the window wires them, once as a press
// ends an exchange (the settle) and once as a live read does (by length). The command line's: its
// own line and RtuExchange with the options it gives them, and ktr5160-cli itself, whose exit status
// and kind go back to an outcome through the command line's own table (cli::ViewOf).
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <optional>
#include <vector>

#include "../cli/cli_fixture.h"
#include "../serial/pty_pair.h"
#include "cli/line.h"
#include "cli/session.h"
#include "frm_main.h"
#include "modbus/exchange_core.h"
#include "request_queue.h"
#include "serial/comm.h"
#include "serial/rtu_exchange.h"
#include "sim_process.h"
#include "skipping_ticks.h"

namespace {

using ktr::Outcome;

constexpr int kPort = 1;
// Bytes the simulator puts on the line before a flooded request, and how long they take to arrive.
constexpr int kFloodBytes = 300;
constexpr int kFloodSettleMs = 250;
// After a path closes the port, what the simulator still had to send is gone by then.
constexpr int kBetweenPathsMs = 100;

struct Row {
    const char* name;
    const char* fault;    // the simulator's control line before the request
    const char* request;  // without its CRC
    const char* program;  // ktr5160-cli arguments whose first exchange is this request; nullptr: none
    Outcome pressed;      // a button press (the settle)
    Outcome byLength;     // a live read (ended by its length)
    Outcome cli;          // the command line (its exchange and the program)
    // Where the window and the command line differ: why; nullptr where they agree.
    const char* why = nullptr;
    int times = 1;            // sent this often in a row on one open line
    int exceptionCode = 0;    // of an exception reply
    bool floodFirst = false;  // the line holds noise before the first request
    int tailMs = 0;           // the simulator may still be sending this long after an exchange ends
    // Nothing comes back: the window's wait for it passes on skipped ticks (the command line's in
    // real time).
    bool silentLine = false;
};

// How a path ended one exchange.
struct Ended {
    Outcome outcome = Outcome::Cancelled;
    int exceptionCode = 0;
};

// The command line's exit status and kind, as an outcome through its own table.
std::optional<Outcome> ProgramOutcome(const cli_test::CliRun& run) {
    if (run.exitCode == cli::kExitOk) return Outcome::Good;
    const QString kind = run.Json().value("error").toObject().value("kind").toString();
    for (Outcome o : {Outcome::Good, Outcome::NoReply, Outcome::BadFrame, Outcome::Exception,
                      Outcome::Mismatch, Outcome::NotKept, Outcome::Cancelled, Outcome::LineLost}) {
        const cli::OutcomeView& view = cli::ViewOf(o);
        if (view.outcome == o && view.exitCode == run.exitCode && kind == QString::fromUtf8(view.kind))
            return o;
    }
    return std::nullopt;
}

class FaultAgreement : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_sim.Start(m_ports.Link(kPort), {QStringLiteral("--noise"), QStringLiteral("0")}))
            << m_sim.Output().toStdString();
    }

    // The time-out the window gives the request on a 9600 bit/s line; the command line gets the same,
    // so that a slow reply is judged alike.
    static int TimeoutMs(const ktr::Bytes& frame) {
        return RequestQueue::ExchangeTimeoutMs(ktr::LineTiming{}, frame.size(),
                                               ktr::LongestReplyBytes(frame));
    }

    // The simulator floods the open line; the bytes wait there before the request.
    void Flood(const std::function<void(int)>& wait) {
        ASSERT_TRUE(m_sim.Control(QStringLiteral("flood %1").arg(kFloodBytes)));
        wait(kFloodSettleMs);
    }

    std::vector<Ended> RunWindow(const Row& row, Request::Completion completion) {
        const ktr::Bytes frame = ktr::CloseFrame(serial_test::Hex(row.request));
        std::optional<SkippingTicks> ticks;  // outlives the queue and the line that run on it
        if (row.silentLine) ticks.emplace();
        cComm comm;
        QTimer poll;
        poll.setTimerType(Qt::PreciseTimer);
        comm.InitObject(&poll);
        QTimer settle;
        settle.setSingleShot(true);
        settle.setInterval(frmMain::kSettleMs);
        settle.setTimerType(Qt::PreciseTimer);
        RequestQueue queue(&comm, &settle);
        QObject::connect(&comm, &cComm::OnComm, &queue, &RequestQueue::OnComm);
        QObject::connect(&settle, &QTimer::timeout, &queue, &RequestQueue::SettleTick);
        std::vector<Ended> ended;
        QObject::connect(&queue, &RequestQueue::ExchangeEnded, [&](const Request&, const ExchangeEnd& end) {
            ended.push_back({end.outcome, end.verdict.exceptionCode});
        });
        EXPECT_EQ(comm.OpenComm(kPort, 9600, 0, 0), cComm::kOpenDone);
        if (row.floodFirst) Flood([](int ms) { serial_test::RunEventLoop(ms); });
        for (int i = 0; i < row.times; ++i) {
            Request request;
            request.frame = frame;
            request.completion = completion;
            request.fillsFields = false;
            const RequestQueue::Admission admission = queue.Enqueue(request);
            EXPECT_TRUE(admission == RequestQueue::Admission::Sent ||
                        admission == RequestQueue::Admission::Queued);
        }
        const int limit = row.times * (RequestQueue::kMaxExtensions + 2) * TimeoutMs(frame);
        const auto allEnded = [&] { return static_cast<int>(ended.size()) >= row.times; };
        EXPECT_TRUE(ticks ? ticks->SkipUntil(queue, allEnded, limit)
                          : serial_test::RunUntil(allEnded, limit));
        serial_test::RunEventLoop(row.tailMs);
        comm.CloseComm();
        serial_test::RunEventLoop(kBetweenPathsMs);
        return ended;
    }

    std::vector<Ended> RunExchange(const Row& row) {
        const ktr::Bytes frame = ktr::CloseFrame(serial_test::Hex(row.request));
        cli::PortTarget target;
        target.kind = cli::PortTarget::Kind::Com;
        target.com = kPort;
        const cli::LineSettings settings;
        std::string error;
        std::vector<Ended> ended;
        {
            const std::unique_ptr<cli::Line> line = cli::OpenLine(target, settings, TimeoutMs(frame), error);
            EXPECT_TRUE(line) << error;
            if (!line) return ended;
            if (row.floodFirst) Flood([](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); });
            ktr::RtuExchange exchange(line->Device(), cli::OptionsFor(settings, false, TimeoutMs(frame), 0));
            for (int i = 0; i < row.times; ++i) {
                const ktr::ExchangeResult r = exchange.Transact(frame);
                ended.push_back({r.outcome, r.verdict.exceptionCode});
            }
            QThread::msleep(static_cast<unsigned long>(row.tailMs));
        }
        QThread::msleep(kBetweenPathsMs);
        return ended;
    }

    std::optional<Outcome> RunProgram(const Row& row) {
        const ktr::Bytes frame = ktr::CloseFrame(serial_test::Hex(row.request));
        const cli_test::CliRun run =
            cli_test::RunCli(QStringList{"-p", QStringLiteral("COM%1").arg(kPort), "-t",
                                         QString::number(TimeoutMs(frame)), "-r", "0", "--json"} +
                             cli_test::Args(QString::fromLatin1(row.program)));
        QThread::msleep(static_cast<unsigned long>(row.tailMs + kBetweenPathsMs));
        const std::optional<Outcome> outcome = ProgramOutcome(run);
        EXPECT_TRUE(outcome) << row.program << ": exit " << run.exitCode << ", " << run.out.toStdString();
        return outcome;
    }

    // Every path through one row: each ends every exchange as the row says.
    void Check(const Row& row) {
        SCOPED_TRACE(std::string(row.name) + " (" + row.fault + ", " + row.request + ")");
        // A row that tells no difference must not hide one.
        if (!row.why) {
            EXPECT_EQ(row.pressed, row.cli);
            EXPECT_EQ(row.byLength, row.cli);
        }
        ASSERT_TRUE(m_sim.Control(QStringLiteral("fault none")));
        ASSERT_TRUE(m_sim.Control(QString::fromLatin1(row.fault)));
        const auto expect = [&](const std::vector<Ended>& ended, Outcome outcome, const char* path) {
            ASSERT_EQ(static_cast<int>(ended.size()), row.times) << path;
            for (int i = 0; i < row.times; ++i) {
                EXPECT_STREQ(ktr::OutcomeName(ended[i].outcome), ktr::OutcomeName(outcome))
                    << path << ", exchange " << i + 1 << (row.why ? std::string(": ") + row.why : "");
                if (outcome == Outcome::Exception) {
                    EXPECT_EQ(ended[i].exceptionCode, row.exceptionCode) << path;
                }
            }
        };
        expect(RunWindow(row, Request::Completion::Settle), row.pressed, "the window, pressed");
        expect(RunWindow(row, Request::Completion::ByLength), row.byLength, "the window, by length");
        expect(RunExchange(row), row.cli, "the command line's exchange");
        if (row.program) {
            const std::optional<Outcome> program = RunProgram(row);
            if (program) {
                EXPECT_STREQ(ktr::OutcomeName(*program), ktr::OutcomeName(row.cli))
                    << "ktr5160-cli " << row.program;
            }
        }
    }

    PortDir m_ports;
    SimProcess m_sim;
};

constexpr const char* kReadTemps = "01 03 00 28 00 08";
constexpr const char* kWriteOffset = "01 06 01 F4 00 00";  // offset CH1 0, what it already holds
constexpr const char* kProgramRead = "-a 1 read temps";
constexpr const char* kProgramWrite = "-a 1 write offset CH1 0";

TEST_F(FaultAgreement, AnswersEchoesExceptionsAndAnotherStation) {
    const Row rows[] = {
        {"a read, twice in a row", "fault none", kReadTemps, kProgramRead, Outcome::Good, Outcome::Good,
         Outcome::Good, nullptr, 2},
        {"a write, twice in a row", "fault none", kWriteOffset, kProgramWrite, Outcome::Good, Outcome::Good,
         Outcome::Good, nullptr, 2},
        {"station 0, answered from the unit's own address", "fault none", "00 03 00 28 00 08", "read temps",
         Outcome::Good, Outcome::Good, Outcome::Good},
        // Writes are echoed whether kept or not; whether they were kept is the read-back's to say.
        {"a write echoed but not kept", "fault ignore-writes", "01 06 01 F4 00 64", nullptr, Outcome::Good,
         Outcome::Good, Outcome::Good},
        {"a register it does not have", "fault none", "01 03 00 10 00 01", nullptr, Outcome::Exception,
         Outcome::Exception, Outcome::Exception, nullptr, 1, 0x02},
        {"a function it does not have", "fault none", "01 04 00 28 00 08", nullptr, Outcome::Exception,
         Outcome::Exception, Outcome::Exception, nullptr, 1, 0x01},
        {"a station address it refuses", "fault none", "01 06 00 01 01 2C", nullptr, Outcome::Exception,
         Outcome::Exception, Outcome::Exception, nullptr, 1, 0x03},
    };
    for (const Row& row : rows) Check(row);
}

TEST_F(FaultAgreement, NoReplyFromASilentUnit) {
    Row row{"no reply",       "fault silent",   kReadTemps,      kProgramRead,
            Outcome::NoReply, Outcome::NoReply, Outcome::NoReply};
    row.silentLine = true;
    Check(row);
}

TEST_F(FaultAgreement, NoReplyFromAnotherStation) {
    Row row{"another station", "fault none",     "07 03 00 28 00 08", "-a 7 read temps",
            Outcome::NoReply,  Outcome::NoReply, Outcome::NoReply};
    row.silentLine = true;
    Check(row);
}

TEST_F(FaultAgreement, BadReplies) {
    const Row rows[] = {
        {"a garbled CRC", "fault bad-crc", kReadTemps, kProgramRead, Outcome::BadFrame, Outcome::BadFrame,
         Outcome::BadFrame},
        {"a garbled CRC on an echo", "fault bad-crc", kWriteOffset, kProgramWrite, Outcome::BadFrame,
         Outcome::BadFrame, Outcome::BadFrame},
        {"only the first byte", "fault one-byte", kReadTemps, kProgramRead, Outcome::BadFrame,
         Outcome::BadFrame, Outcome::BadFrame},
        // By its own byte count the frame ends before the bytes do: its CRC fails there.
        {"extra bytes under a CRC over all", "fault oversize 3", kReadTemps, kProgramRead, Outcome::BadFrame,
         Outcome::BadFrame, Outcome::BadFrame},
        {"extra bytes under a CRC over all, on an echo", "fault oversize 3", kWriteOffset, kProgramWrite,
         Outcome::BadFrame, Outcome::BadFrame, Outcome::BadFrame},
    };
    for (const Row& row : rows) Check(row);
}

TEST_F(FaultAgreement, RepliesSplitInTwo) {
    const Row rows[] = {
        {"two bursts at once", "fault split 0", kReadTemps, kProgramRead, Outcome::Good, Outcome::Good,
         Outcome::Good, nullptr, 2},
        {"two bursts 30 ms apart", "fault split 30", kReadTemps, kProgramRead, Outcome::Good, Outcome::Good,
         Outcome::BadFrame,
         "the window ends a reply when the line has been quiet for its 100 ms idle gap, the command line "
         "after the line's own 3.5-character gap (4 ms at 9600 bit/s): 30 ms within a frame is a break"},
        {"two bursts 250 ms apart", "fault split 250", kReadTemps, kProgramRead, Outcome::Good,
         Outcome::BadFrame, Outcome::BadFrame,
         "a press waits for Timer1's 300 ms settle after the line falls quiet, and the second half restarts "
         "it; a live read ends when the line falls quiet on a reply that is not whole, as the command line "
         "does after its gap",
         1, 0, false, 250},
        {"two bursts 800 ms apart", "fault split 800", kReadTemps, kProgramRead, Outcome::BadFrame,
         Outcome::BadFrame, Outcome::BadFrame, nullptr, 1, 0, false, 800},
    };
    for (const Row& row : rows) Check(row);
}

TEST_F(FaultAgreement, LateRepeatedAndFloodedReplies) {
    const Row rows[] = {
        // The copy comes after the first exchange ended: the next request must not take it for its reply.
        {"every reply twice", "fault twice", kReadTemps, kProgramRead, Outcome::Good, Outcome::Good,
         Outcome::Good, nullptr, 3},
        {"every echo twice", "fault twice", kWriteOffset, kProgramWrite, Outcome::Good, Outcome::Good,
         Outcome::Good, nullptr, 2},
        {"a reply 100 ms late", "fault delay 100", kReadTemps, kProgramRead, Outcome::Good, Outcome::Good,
         Outcome::Good, nullptr, 2},
        // Slow, but within the device's answer time that both give the request.
        {"a reply 1.2 s late", "fault delay 1200", kReadTemps, kProgramRead, Outcome::Good, Outcome::Good,
         Outcome::Good},
        // What waited on the line is dropped before the request, never judged as its reply.
        {"noise on the line before the request", "fault none", kReadTemps, nullptr, Outcome::Good,
         Outcome::Good, Outcome::Good, nullptr, 1, 0, true},
    };
    for (const Row& row : rows) Check(row);
}

}  // namespace

// The request queue on a stepped clock: its time-out from the line's timing, the quiet line after
// no reply, the waiting limit, cancelling, the order of answers and the two ways an exchange ends
// (the settle of a press, a reply whole by its length). A stand-in port takes the frames and hands
// the queue the bytes the test lets arrive; nothing waits on real time.
#include "request_queue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../serial/pty_pair.h"
#include "serial/comm.h"
#include "serial/tick_source.h"
#include "sim_process.h"
#include "verdict_cases.h"

namespace {

using verdict_cases::Frame;
using verdict_cases::Head;

// A port that is open, keeps what is written, and receives what the test lets arrive.
class StandInPort : public cComm {
  public:
    bool PortOpen() const override { return m_open; }
    void CloseComm() override { m_open = false; }
    void SendData(const ktr::Bytes& frame) override {
        sent.push_back(frame);
        emit OnSend(frame);
        // As a real port's send does when bytes come while it waits for the frame to go out.
        if (!arriveWhileSending.empty()) Arrive(std::exchange(arriveWhileSending, {}));
    }
    void Arrive(const ktr::Bytes& bytes) {
        Receive(bytes.data(), static_cast<int>(bytes.size()));
        emit BytesIn();
    }

    std::vector<ktr::Bytes> sent;
    ktr::Bytes arriveWhileSending;

  private:
    bool m_open = true;
};

struct Ended {
    std::uint64_t id;
    ktr::Outcome outcome;
    ktr::Bytes frame;
    std::size_t stray;
    int waitedMs;
};

class QueueOnAStepClock : public ::testing::Test {
  protected:
    void SetUp() override {
        ktr::SetTickSource([this] { return m_now; });
        queue = std::make_unique<RequestQueue>(&port, &settle);
        settle.setSingleShot(true);
        settle.setInterval(300);
        QObject::connect(&port, &cComm::OnComm, queue.get(), &RequestQueue::OnComm);
        QObject::connect(queue.get(), &RequestQueue::ExchangeEnded,
                         [this](const Request& r, const ExchangeEnd& e) {
                             ended.push_back({r.id, e.outcome, e.Frame(), e.verdict.strayBytes, e.waitedMs});
                         });
        QObject::connect(queue.get(), &RequestQueue::StrayBytes,
                         [this](const ktr::Bytes& b) { stray.push_back(b); });
        QObject::connect(queue.get(), &RequestQueue::Idle, [this] { ++idles; });
    }
    void TearDown() override {
        queue.reset();
        ktr::SetTickSource({});
    }

    // Time passes: the port's poll and the queue's own timers see it.
    void Step(int ms) {
        for (int i = 0; i < ms; ++i) {
            ++m_now;
            port.Poll();
            queue->CheckClock();
        }
    }
    // What a press does: the line quiet past the idle gap, then Timer1's tick.
    void Settle() {
        Step(cComm::kIdleTimeoutMs + cComm::kPollIntervalMs);
        ASSERT_TRUE(settle.isActive());
        settle.stop();
        queue->SettleTick();
    }
    Request Read(const std::string& message, Request::Completion completion = Request::Completion::Settle) {
        Request r;
        r.frame = Frame(message);
        r.completion = completion;
        return r;
    }

    std::uint32_t m_now = 1000;
    StandInPort port;
    QTimer settle;
    std::unique_ptr<RequestQueue> queue;
    std::vector<Ended> ended;
    std::vector<ktr::Bytes> stray;
    int idles = 0;
};

const std::string kReadCh1 = "01 03 00 28 00 01";
const std::string kCh1Reply = "01 03 02 00 FA";
const std::string kReadId = "01 03 00 21 00 01";
const std::string kIdReply = "01 03 02 5A 3C";

TEST_F(QueueOnAStepClock, NoByteByTheTimeOutIsNoReplyAtTheLineTimesAnswerTimeGapAndPolls) {
    ASSERT_EQ(queue->Enqueue(Read(kReadCh1)), RequestQueue::Admission::Sent);
    // 读取CH1 at 9600 8N1: 9 + 1500 + 8 + 100 + 2 x 50 ms.
    EXPECT_EQ(queue->TimeoutMs(Frame(kReadCh1)), 1717);
    Step(1716);
    EXPECT_TRUE(ended.empty());
    Step(1);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].outcome, ktr::Outcome::NoReply);
    EXPECT_EQ(ended[0].waitedMs, 1717);
}

TEST_F(QueueOnAStepClock, AReplyStillArrivingAtTheTimeOutIsWaitedFor) {
    const ktr::Bytes reply = Frame(kCh1Reply);
    queue->Enqueue(Read(kReadCh1));
    Step(1700);
    port.Arrive(Head(reply, 3));
    Step(17);
    EXPECT_TRUE(ended.empty()) << "cut off while its bytes came";
    port.Arrive(ktr::Bytes(reply.begin() + 3, reply.end()));
    Settle();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].outcome, ktr::Outcome::Good);
}

// After no reply the line stays quiet for the device's answer time: the request behind waits, a
// reply that comes meanwhile is stray and never the next one's answer.
TEST_F(QueueOnAStepClock, AfterNoReplyTheLineStaysQuietAndALateReplyIsStray) {
    queue->Enqueue(Read(kReadCh1));
    EXPECT_EQ(queue->Enqueue(Read(kReadId)), RequestQueue::Admission::Queued);
    Step(1717);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_FALSE(queue->IsIdle());
    EXPECT_EQ(idles, 0);
    Step(1000);
    port.Arrive(Frame(kCh1Reply));  // the late answer to 读取CH1
    Step(499);
    EXPECT_EQ(port.sent.size(), 1u) << "the next request went out while a late reply could come";
    Step(1);
    ASSERT_EQ(port.sent.size(), 2u);
    EXPECT_EQ(port.sent[1], Frame(kReadId));
    ASSERT_EQ(stray.size(), 1u);
    EXPECT_EQ(stray[0], Frame(kCh1Reply));
    port.Arrive(Frame(kIdReply));
    Settle();
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[1].outcome, ktr::Outcome::Good);
    EXPECT_EQ(ended[1].frame, Frame(kIdReply));
    EXPECT_EQ(idles, 1);
}

// A request with an answer allowance of its own (a bus poll, a scan's probe) waits that long for its
// answer and keeps the line quiet that long after no reply; the next request without one is back at the
// device's answer time.
TEST_F(QueueOnAStepClock, AnAllowanceOfItsOwnSetsTheTimeOutAndTheQuietLineOfThatRequestAlone) {
    Request probe = Read(kReadCh1, Request::Completion::ByLength);
    probe.answerMs = 50;
    // 9 + 50 + 8 ms on the line and for the answer, no slack.
    EXPECT_EQ(queue->TimeoutMs(probe.frame, 50), 67);
    EXPECT_EQ(queue->TimeoutMs(probe.frame, 0), 1717);
    queue->Enqueue(probe);
    queue->Enqueue(Read(kReadId, Request::Completion::ByLength));
    Step(66);
    EXPECT_TRUE(ended.empty());
    Step(1);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].outcome, ktr::Outcome::NoReply);
    EXPECT_EQ(ended[0].waitedMs, 67);
    Step(49);
    EXPECT_EQ(port.sent.size(), 1u) << "the line stays quiet for the allowance";
    Step(1);
    ASSERT_EQ(port.sent.size(), 2u);
    Step(1717);
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[1].waitedMs, 1717);
    Step(1499);
    EXPECT_FALSE(queue->IsIdle()) << "after a request without an allowance, the device's answer time";
    Step(1);
    EXPECT_TRUE(queue->IsIdle());
}

// A bus sets the quiet after no reply itself: none, so that a silent station costs its time-out alone.
TEST_F(QueueOnAStepClock, AQuietOfItsOwnAfterNoReplyReplacesTheAllowance) {
    Request probe = Read(kReadCh1, Request::Completion::ByLength);
    probe.answerMs = 50;
    probe.quietAfterNoReplyMs = 0;
    queue->Enqueue(probe);
    queue->Enqueue(Read(kReadId, Request::Completion::ByLength));
    Step(67);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].outcome, ktr::Outcome::NoReply);
    Step(1);
    EXPECT_EQ(port.sent.size(), 2u) << "the next request goes out at once";
}

// With no slack in its time-out, a reply begun before it ends is still waited for.
TEST_F(QueueOnAStepClock, AReplyBegunWithinItsOwnAllowanceIsWaitedFor) {
    const ktr::Bytes reply = Frame(kCh1Reply);
    Request probe = Read(kReadCh1, Request::Completion::ByLength);
    probe.answerMs = 50;
    queue->Enqueue(probe);
    Step(60);
    port.Arrive(Head(reply, 2));
    Step(20);
    EXPECT_TRUE(ended.empty()) << "cut off while its bytes came";
    port.Arrive(ktr::Bytes(reply.begin() + 2, reply.end()));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].outcome, ktr::Outcome::Good);
}

// A late answer to the request before can come while the next frame is still going out (a scan's
// probe of the next address): it is that frame's exchange to judge, after the frame is told as sent and
// its sender has had the answer of its call, and the queue goes on.
TEST_F(QueueOnAStepClock, BytesThatComeWhileTheFrameGoesOutAreJudgedAfterItIsToldAsSent) {
    std::vector<std::pair<std::string, ktr::Bytes>> told;
    QObject::connect(queue.get(), &RequestQueue::FrameSent,
                     [&](const Request& r) { told.emplace_back("sent", r.frame); });
    QObject::connect(queue.get(), &RequestQueue::ExchangeEnded,
                     [&](const Request& r, const ExchangeEnd&) { told.emplace_back("ended", r.frame); });
    Request probe = Read("02 03 00 21 00 01", Request::Completion::ByLength);
    probe.answerMs = 50;
    port.arriveWhileSending = Frame(kIdReply);
    ASSERT_EQ(queue->Enqueue(probe), RequestQueue::Admission::Sent);
    EXPECT_TRUE(ended.empty()) << "never ended inside the call that sent it";
    QCoreApplication::processEvents();
    const ktr::Bytes frame = Frame("02 03 00 21 00 01");
    using Told = std::vector<std::pair<std::string, ktr::Bytes>>;
    EXPECT_EQ(told, (Told{{"sent", frame}, {"ended", frame}}));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].outcome, ktr::Outcome::Mismatch);
    EXPECT_EQ(queue->Current(), nullptr);
    queue->Enqueue(Read(kReadCh1, Request::Completion::ByLength));
    Step(200);
    ASSERT_EQ(port.sent.size(), 2u) << "the next request goes out once the line is quiet";
    port.Arrive(Frame(kCh1Reply));
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[1].outcome, ktr::Outcome::Good);
}

TEST_F(QueueOnAStepClock, TheQueueIsIdleOnceTheQuietTimeIsOverAndSaysSoOnce) {
    queue->Enqueue(Read(kReadCh1));
    Step(1717);
    EXPECT_FALSE(queue->IsIdle());
    Step(1499);
    EXPECT_FALSE(queue->IsIdle());
    EXPECT_EQ(idles, 0);
    Step(1);
    EXPECT_TRUE(queue->IsIdle());
    EXPECT_EQ(idles, 1);
    Step(100);
    EXPECT_EQ(idles, 1);
}

TEST_F(QueueOnAStepClock, EightWaitAndTheNinthIsRefused) {
    EXPECT_EQ(queue->Enqueue(Read(kReadCh1)), RequestQueue::Admission::Sent);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(queue->Enqueue(Read(kReadId)), RequestQueue::Admission::Queued) << k;
    EXPECT_EQ(queue->Waiting(), 8);
    EXPECT_TRUE(queue->Full());
    EXPECT_EQ(queue->Enqueue(Read(kReadId)), RequestQueue::Admission::QueueFull);
    EXPECT_EQ(queue->Waiting(), 8);
    EXPECT_EQ(port.sent.size(), 1u);
}

TEST_F(QueueOnAStepClock, CancelEndsTheOneOnTheLineAndEveryWaitingOneInOrderAndSendsNothingMore) {
    std::uint64_t first = 0, second = 0, third = 0;
    queue->Enqueue(Read(kReadCh1), &first);
    queue->Enqueue(Read(kReadId), &second);
    queue->Enqueue(Read(kReadCh1), &third);
    port.Arrive(Frame(kCh1Reply));
    Step(cComm::kIdleTimeoutMs + cComm::kPollIntervalMs);
    ASSERT_TRUE(settle.isActive());
    queue->CancelAll();
    EXPECT_FALSE(settle.isActive()) << "the settling reply belongs to the cancelled exchange";
    ASSERT_EQ(ended.size(), 3u);
    EXPECT_EQ(ended[0].id, first);
    EXPECT_EQ(ended[1].id, second);
    EXPECT_EQ(ended[2].id, third);
    for (const Ended& e : ended) EXPECT_EQ(e.outcome, ktr::Outcome::Cancelled);
    EXPECT_TRUE(queue->IsIdle());
    Step(3000);
    EXPECT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(ended.size(), 3u);
}

TEST_F(QueueOnAStepClock, AnswersEndTheirOwnRequestsInTheOrderTheyWentOut) {
    std::uint64_t ids[3] = {};
    queue->Enqueue(Read(kReadCh1), &ids[0]);
    queue->Enqueue(Read(kReadId), &ids[1]);
    queue->Enqueue(Read(kReadCh1), &ids[2]);
    const std::string replies[] = {kCh1Reply, kIdReply, "01 03 02 00 FB"};
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(port.sent.size(), static_cast<std::size_t>(k + 1));
        port.Arrive(Frame(replies[k]));
        Settle();
        Step(1);
    }
    ASSERT_EQ(ended.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(ended[k].id, ids[k]);
        EXPECT_EQ(ended[k].outcome, ktr::Outcome::Good);
        EXPECT_EQ(ended[k].frame, Frame(replies[k]));
    }
}

// A request completed by length ends the moment its reply is whole: no idle gap, no settle. The
// next frame keeps one inter-frame gap after the reply's last byte.
TEST_F(QueueOnAStepClock, ARequestByLengthEndsTheMomentItsReplyIsWhole) {
    queue->Enqueue(Read(kReadCh1, Request::Completion::ByLength));
    queue->Enqueue(Read(kReadId, Request::Completion::ByLength));
    Step(20);
    const ktr::Bytes reply = Frame(kCh1Reply);
    port.Arrive(Head(reply, 4));
    EXPECT_TRUE(ended.empty());
    port.Arrive(ktr::Bytes(reply.begin() + 4, reply.end()));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].outcome, ktr::Outcome::Good);
    EXPECT_EQ(ended[0].waitedMs, 20);
    EXPECT_FALSE(settle.isActive());
    // 3.5 characters at 9600 8N1 are 3.65 ms.
    ASSERT_EQ(port.Line().InterFrameGapUs(), 3646);
    Step(3);
    EXPECT_EQ(port.sent.size(), 1u);
    Step(1);
    EXPECT_EQ(port.sent.size(), 2u);
}

TEST_F(QueueOnAStepClock, ARequestByLengthWhoseReplyIsNotWholeEndsWhenTheLineFallsQuiet) {
    queue->Enqueue(Read(kReadCh1, Request::Completion::ByLength));
    port.Arrive(Head(Frame(kCh1Reply), 5));
    Step(cComm::kIdleTimeoutMs);
    EXPECT_TRUE(ended.empty());
    Step(1);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].outcome, ktr::Outcome::BadFrame);
    EXPECT_FALSE(settle.isActive());
}

// Bytes that follow a reply ended by its length (a copy) come while the line is to stay quiet: they
// put the next request off and are told as stray, never taken as its answer.
TEST_F(QueueOnAStepClock, ACopyAfterAReplyByLengthIsStrayAndNeverTheNextAnswer) {
    queue->Enqueue(Read(kReadCh1, Request::Completion::ByLength));
    queue->Enqueue(Read(kReadCh1, Request::Completion::ByLength));
    port.Arrive(Frame(kCh1Reply));
    ASSERT_EQ(ended.size(), 1u);
    Step(2);
    port.Arrive(Frame(kCh1Reply));
    Step(3);
    EXPECT_EQ(port.sent.size(), 1u) << "sent while the copy was still arriving";
    Step(1);
    ASSERT_EQ(port.sent.size(), 2u);
    ASSERT_EQ(stray.size(), 1u);
    EXPECT_EQ(stray[0], Frame(kCh1Reply));
    EXPECT_EQ(ended.size(), 1u);
}

// The time per character comes from the open line: its parity bit and stop bits count.
TEST(RequestQueueLine, TheTimeOutCountsTheParityBitAndTheStopBitsOfTheOpenLine) {
    using ktr::LineParity;
    struct Case {
        int stopBit, parity;  // the window's list positions: 1.0 / 2.0; none, odd, even
        int bitsPerChar;
        long charUs;
        int timeoutMs;  // 读取CH1 at 9600
    };
    const Case cases[] = {
        {0, 0, 10, 1042, 1717}, {0, 1, 11, 1146, 1719}, {0, 2, 11, 1146, 1719},
        {1, 0, 11, 1146, 1719}, {1, 2, 12, 1250, 1719},
    };
    PortDir ports;
    serial_test::PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(pty.LinkAs(ports.Link(5)));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stop " << c.stopBit << " parity " << c.parity);
        cComm comm;
        ASSERT_EQ(comm.OpenComm(5, 9600, c.stopBit, c.parity), cComm::kOpenDone);
        RequestQueue queue(&comm, nullptr);
        EXPECT_EQ(comm.Line().BitsPerChar(), c.bitsPerChar);
        EXPECT_EQ(comm.Line().CharTimeUs(), c.charUs);
        EXPECT_EQ(queue.TimeoutMs(Frame(kReadCh1)), c.timeoutMs);
        comm.CloseComm();
    }
}

TEST(RequestQueueTimeout, CoversBothFramesOnTheLineTheAnswerTimeTheIdleGapAndThePolls) {
    using ktr::LineParity;
    struct Case {
        std::size_t requestBytes, replyBytes;
        ktr::LineTiming line;
        int lineMs;  // both frames on the line, each rounded up to a whole millisecond
    };
    const Case cases[] = {
        {8, 7, {9600, 8, LineParity::None, 1}, 9 + 8},        // 读取CH1, 8N1
        {8, 21, {9600, 8, LineParity::None, 1}, 9 + 22},      // 读取所有
        {8, 37, {300, 8, LineParity::Even, 2}, 320 + 1480},   // 读取所有 高阻值, 8E2 at 300
        {25, 8, {115200, 8, LineParity::None, 1}, 3 + 1},     // 设置所有
        {8, 256, {1200, 8, LineParity::Odd, 1}, 74 + 2347},   // a function the tool does not know, 8O1
        {8, 256, {1200, 8, LineParity::None, 2}, 74 + 2347},  // the same, 8N2
    };
    const int fixedMs = RequestQueue::kDeviceAnswerMs + cComm::kIdleTimeoutMs + 2 * cComm::kPollIntervalMs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.baud);
        EXPECT_EQ(RequestQueue::ExchangeTimeoutMs(c.line, c.requestBytes, c.replyBytes), c.lineMs + fixedMs);
    }
}

}  // namespace

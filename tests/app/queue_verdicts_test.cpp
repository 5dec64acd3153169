// The one table of byte sequences and verdicts (tests/support/verdict_cases.h) through the window's
// request queue over a cComm on a real pseudo-terminal whose device end the test plays: each case
// as a press ends it (the line quiet, then the settle) and as a live read ends it (by length), on a
// stepped clock.
#include <gtest/gtest.h>

#include <QTimer>
#include <memory>

#include "../serial/pty_pair.h"
#include "request_queue.h"
#include "serial/comm.h"
#include "serial/tick_source.h"
#include "sim_process.h"
#include "verdict_cases.h"

namespace {

constexpr int kPort = 6;

class QueueVerdicts : public ::testing::Test {
  protected:
    void SetUp() override {
        ktr::SetTickSource([this] { return m_now; });
        ASSERT_TRUE(m_pty.Ok());
        ASSERT_TRUE(m_pty.LinkAs(m_ports.Link(kPort)));
        ASSERT_EQ(m_comm.OpenComm(kPort, 9600, 0, 0), cComm::kOpenDone);
    }
    void TearDown() override {
        m_comm.CloseComm();
        ktr::SetTickSource({});
    }

    // Polls, without the event loop, until `done` or two real seconds: the pty passes bytes at once,
    // but not within the same instant.
    bool PollUntil(const std::function<bool()>& done, int realMs = 2000) {
        const QDeadlineTimer deadline(realMs);
        while (!done()) {
            if (deadline.hasExpired()) return false;
            m_comm.Poll();
            ::usleep(500);
        }
        return true;
    }
    void Step(int ms) {
        for (int i = 0; i < ms; ++i) {
            ++m_now;
            m_comm.Poll();
            if (m_queue) m_queue->CheckClock();
        }
    }

    // One case through a fresh queue: its verdict, and what the device end saw.
    ktr::Verdict Run(const verdict_cases::Case& c, Request::Completion completion) {
        QTimer settle;
        settle.setSingleShot(true);
        m_queue = std::make_unique<RequestQueue>(&m_comm, &settle);
        QObject::connect(&m_comm, &cComm::OnComm, m_queue.get(), &RequestQueue::OnComm);
        std::optional<ktr::Verdict> verdict;
        QObject::connect(m_queue.get(), &RequestQueue::ExchangeEnded,
                         [&](const Request&, const ExchangeEnd& end) { verdict = end.verdict; });
        ktr::Bytes dropped;
        QObject::connect(m_queue.get(), &RequestQueue::StrayBytes,
                         [&](const ktr::Bytes& b) { dropped.insert(dropped.end(), b.begin(), b.end()); });

        if (!c.before.empty()) {
            EXPECT_TRUE(m_pty.Write(c.before));
            EXPECT_TRUE(PollUntil([&] { return m_comm.DataLen() >= static_cast<int>(c.before.size()); }));
        }
        Request request;
        request.frame = c.request;
        request.completion = completion;
        EXPECT_EQ(m_queue->Enqueue(request), RequestQueue::Admission::Sent);
        EXPECT_EQ(m_pty.Read(c.request.size()), c.request);
        EXPECT_EQ(dropped, c.before) << "what waited before the request is dropped, never judged";
        if (!c.reply.empty()) {
            EXPECT_TRUE(m_pty.Write(c.reply));
            if (completion == Request::Completion::Settle) {
                EXPECT_TRUE(PollUntil([&] { return m_comm.DataLen() >= static_cast<int>(c.reply.size()); }));
            } else {
                // The queue takes the bytes as they come and ends the exchange once they are whole;
                // bytes that never are wait for the line to fall quiet.
                PollUntil([&] { return verdict.has_value(); }, 100);
            }
        }
        // The line falls quiet: the idle gap, then (for a press) Timer1's settle.
        Step(cComm::kIdleTimeoutMs + cComm::kPollIntervalMs);
        if (!verdict && settle.isActive()) {
            settle.stop();
            m_queue->SettleTick();
        }
        if (!verdict) Step(m_queue->TimeoutMs(c.request));
        m_queue.reset();
        // Whatever a case left on the line is no part of the next.
        Step(2000);
        m_comm.GetData();
        return verdict.value_or(ktr::Verdict{ktr::Outcome::Cancelled});
    }

    std::uint32_t m_now = 5000;
    PortDir m_ports;
    serial_test::PtyPair m_pty;
    cComm m_comm;
    std::unique_ptr<RequestQueue> m_queue;
};

TEST_F(QueueVerdicts, EveryCaseOfTheTableEndsAsTheTableSaysPressedOrByLength) {
    for (const Request::Completion completion :
         {Request::Completion::Settle, Request::Completion::ByLength}) {
        for (const verdict_cases::Case& c : verdict_cases::Cases()) {
            SCOPED_TRACE(std::string(c.name) +
                         (completion == Request::Completion::Settle ? " (settle)" : " (by length)"));
            const ktr::Verdict v = Run(c, completion);
            EXPECT_EQ(ktr::OutcomeName(v.outcome), std::string(ktr::OutcomeName(c.outcome)));
            EXPECT_EQ(v.mismatch, c.mismatch);
            if (c.outcome == ktr::Outcome::Exception) {
                EXPECT_EQ(v.exceptionCode, c.exceptionCode);
            }
        }
    }
}

}  // namespace

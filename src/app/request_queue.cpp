#include "request_queue.h"

#include <utility>
#include <vector>

#include "serial/comm.h"
#include "serial/line_tables.h"
#include "serial/tick_source.h"

namespace {

constexpr int kStartBit = 1;
constexpr int kDataBits = 8;
constexpr std::int16_t kNoParityCode = 0;
constexpr std::int16_t kTwoStopBitsCode = 4;
// A line whose rate is unknown (never opened) is timed as the transmitter's default rate.
constexpr int kFallbackBaud = 9600;

ExchangeOutcome OutcomeOf(ktr::ReplyCheck::Verdict verdict) {
    switch (verdict) {
        case ktr::ReplyCheck::Verdict::Fits:
            return ExchangeOutcome::Good;
        case ktr::ReplyCheck::Verdict::Exception:
            return ExchangeOutcome::Exception;
        case ktr::ReplyCheck::Verdict::Mismatch:
            return ExchangeOutcome::Mismatch;
        case ktr::ReplyCheck::Verdict::BadFrame:
            break;
    }
    return ExchangeOutcome::CrcError;
}

}  // namespace

RequestQueue::RequestQueue(cComm* comm, QTimer* settleTimer, QObject* parent)
    : QObject(parent), m_comm(comm), m_settle(settleTimer) {
    m_timeout.setSingleShot(true);
    m_timeout.setTimerType(Qt::PreciseTimer);
    connect(&m_timeout, &QTimer::timeout, this, &RequestQueue::OnTimeout);
    m_lateReplyGuard.setSingleShot(true);
    connect(&m_lateReplyGuard, &QTimer::timeout, this, &RequestQueue::LateReplyGuardOver);
}

RequestQueue::Admission RequestQueue::Enqueue(Request request) {
    if (!m_comm || !m_comm->PortOpen()) return Admission::PortClosed;
    if (Waiting() >= kMaxWaiting) return Admission::QueueFull;
    request.id = m_nextId++;
    m_waiting.push_back(std::move(request));
    if (m_current || m_lateReplyGuard.isActive()) return Admission::Queued;
    SendNext();
    return Admission::Sent;
}

void RequestQueue::SendNext() {
    if (m_current || m_waiting.empty() || m_lateReplyGuard.isActive()) return;
    if (!m_comm || !m_comm->PortOpen()) {
        CancelAll();
        return;
    }
    m_current = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_extensions = 0;
    // Whatever the line still holds from earlier traffic is no part of this reply.
    if (m_comm->DataLen() > 0) {
        const ktr::Bytes stray = m_comm->GetData();
        QPointer<RequestQueue> self(this);
        emit StrayBytes(stray);
        if (!self || !m_current) return;
    }
    m_comm->SendData(m_current->frame);
    m_sentTick = ktr::GetTickCount();
    m_timeout.start(TimeoutMs(m_current->frame));
    const Request sent = *m_current;  // a listener may end the exchange
    emit FrameSent(sent);
}

void RequestQueue::LateReplyGuardOver() {
    QPointer<RequestQueue> self(this);
    SendNext();
    if (self && IsIdle()) emit Idle();
}

void RequestQueue::OnComm() {
    if (!m_settle) return;
    m_settle->stop();
    m_settle->start();
}

void RequestQueue::SettleTick() {
    // Nothing gathered: the bytes were taken as stray before this request went out.
    if (!m_comm || m_comm->DataLen() == 0) return;
    ktr::Bytes bytes = m_comm->GetData();
    if (!m_current) {
        emit StrayBytes(bytes);
        return;
    }
    const ktr::ReplyCheck check = ktr::CheckReply(m_current->frame, bytes);
    Finish(OutcomeOf(check.verdict), std::move(bytes), check);
}

void RequestQueue::OnTimeout() {
    if (!m_current || !m_comm) return;
    // Bytes already at the port but not yet polled count as a reply on its way.
    m_comm->Poll();
    if (!m_current || !m_comm) return;
    const bool arriving = m_comm->DataLen() > 0 || !m_comm->RecvIdle() || (m_settle && m_settle->isActive());
    if (arriving && m_extensions < kMaxExtensions) {
        // A slow reply is on its way: the settle tick ends the exchange.
        ++m_extensions;
        m_timeout.start(TimeoutMs(m_current->frame));
        return;
    }
    if (m_comm->DataLen() > 0) {
        // The line never fell quiet (a flood): judge what has come.
        if (m_settle) m_settle->stop();
        SettleTick();
        return;
    }
    Finish(ExchangeOutcome::NoReply, {}, {});
}

void RequestQueue::Finish(ExchangeOutcome outcome, ktr::Bytes reply, const ktr::ReplyCheck& check) {
    m_timeout.stop();
    if (outcome == ExchangeOutcome::NoReply) m_lateReplyGuard.start(kLateReplyGuardMs);
    const Request request = std::move(*m_current);
    m_current.reset();
    ExchangeEnd end;
    end.outcome = outcome;
    end.reply = std::move(reply);
    end.check = check;
    end.waitedMs = static_cast<int>(static_cast<std::uint32_t>(ktr::GetTickCount() - m_sentTick));

    QPointer<RequestQueue> self(this);
    emit ExchangeEnded(request, end);
    if (!self) return;
    SendNext();
    if (self && IsIdle()) emit Idle();
}

void RequestQueue::CancelAll() {
    m_timeout.stop();
    const bool guarded = m_lateReplyGuard.isActive();
    m_lateReplyGuard.stop();
    // A reply still settling belongs to the exchange cancelled here; its tick would call it stray.
    if (m_current && m_settle) m_settle->stop();
    std::vector<Request> dropped;
    if (m_current) dropped.push_back(std::move(*m_current));
    m_current.reset();
    for (Request& request : m_waiting) dropped.push_back(std::move(request));
    m_waiting.clear();
    if (dropped.empty()) {
        if (guarded) emit Idle();  // whoever waited for the guard's end
        return;
    }

    QPointer<RequestQueue> self(this);
    ExchangeEnd end;
    end.outcome = ExchangeOutcome::Cancelled;
    for (const Request& request : dropped) {
        emit ExchangeEnded(request, end);
        if (!self) return;
    }
    if (IsIdle()) emit Idle();
}

int RequestQueue::BitsPerChar() const {
    int bits = kStartBit + kDataBits + 1;
    if (!m_comm) return bits;
    if (m_comm->ParityCode() != kNoParityCode) ++bits;
    if (m_comm->StopBitsCode() == kTwoStopBitsCode) ++bits;
    return bits;
}

int RequestQueue::TimeoutMs(const ktr::Bytes& frame) const {
    int baud = m_comm ? ktr::CodeToBaud(m_comm->BaudCode()) : -1;
    if (baud <= 0) baud = kFallbackBaud;
    return ExchangeTimeoutMs(frame.size(), ktr::LongestReplyBytes(frame), baud, BitsPerChar());
}

int RequestQueue::ExchangeTimeoutMs(std::size_t requestBytes, std::size_t replyBytes, int baud,
                                    int bitsPerChar) {
    const auto lineMs = [&](std::size_t bytes) {
        const long long bitsMs = static_cast<long long>(bytes) * bitsPerChar * 1000;
        return static_cast<int>((bitsMs + baud - 1) / baud);
    };
    return lineMs(requestBytes) + kDeviceAnswerMs + lineMs(replyBytes) + cComm::kIdleTimeoutMs +
           2 * cComm::kPollIntervalMs;
}

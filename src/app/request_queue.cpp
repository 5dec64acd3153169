#include "request_queue.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "serial/comm.h"
#include "serial/tick_source.h"

namespace {

// Wake-ups of the queue's timers come at least this late, so one that is early by the tick count
// (a stepped clock, a timer that fires a little early) waits again rather than spinning.
constexpr int kMinWakeMs = 1;

int WakeMs(long long us) {
    return static_cast<int>(std::max<long long>(kMinWakeMs, (us + 999) / 1000));
}

}  // namespace

ktr::Bytes ExchangeEnd::Frame() const {
    const std::size_t n = std::min(verdict.frameBytes, reply.size());
    return ktr::Bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(n));
}

ktr::Bytes ExchangeEnd::Stray() const {
    const std::size_t n = std::min(verdict.frameBytes, reply.size());
    return ktr::Bytes(reply.begin() + static_cast<std::ptrdiff_t>(n), reply.end());
}

RequestQueue::RequestQueue(cComm* comm, QTimer* settleTimer, QObject* parent)
    : QObject(parent), m_comm(comm), m_settle(settleTimer) {
    m_timeout.setSingleShot(true);
    m_timeout.setTimerType(Qt::PreciseTimer);
    connect(&m_timeout, &QTimer::timeout, this, &RequestQueue::CheckClock);
    m_quietWake.setSingleShot(true);
    m_quietWake.setTimerType(Qt::PreciseTimer);
    connect(&m_quietWake, &QTimer::timeout, this, &RequestQueue::CheckClock);
    m_lastTick = ktr::GetTickCount();
    if (comm) connect(comm, &cComm::BytesIn, this, &RequestQueue::OnBytesIn, Qt::DirectConnection);
}

long long RequestQueue::NowUs() const {
    const std::uint32_t tick = ktr::GetTickCount();
    m_elapsedMs += static_cast<std::uint32_t>(tick - m_lastTick);
    m_lastTick = tick;
    return m_elapsedMs * 1000;
}

bool RequestQueue::IsIdle() const {
    return !m_current && m_waiting.empty() && m_quiet.Quiet(NowUs());
}

RequestQueue::Admission RequestQueue::Enqueue(Request request, std::uint64_t* id) {
    if (!m_comm || !m_comm->PortOpen()) return Admission::PortClosed;
    if (Waiting() >= kMaxWaiting) return Admission::QueueFull;
    request.id = m_nextId++;
    if (id) *id = request.id;
    m_waiting.push_back(std::move(request));
    if (m_current || !m_quiet.Quiet(NowUs())) {
        WakeWhenQuiet();
        return Admission::Queued;
    }
    SendNext();
    return Admission::Sent;
}

RequestQueue::Admission RequestQueue::EnqueueNext(Request request) {
    if (!m_comm || !m_comm->PortOpen()) return Admission::PortClosed;
    request.id = m_nextId++;
    m_waiting.push_front(std::move(request));
    if (m_current || !m_quiet.Quiet(NowUs())) {
        WakeWhenQuiet();
        return Admission::Queued;
    }
    SendNext();
    return Admission::Sent;
}

void RequestQueue::SendNext() {
    if (m_current || m_waiting.empty()) return;
    if (!m_quiet.Quiet(NowUs())) {
        WakeWhenQuiet();
        return;
    }
    if (!m_comm || !m_comm->PortOpen()) {
        CancelAll();
        return;
    }
    m_current = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_extensions = 0;
    m_assembler.Clear();
    // Whatever the line still holds from earlier traffic is no part of this reply.
    if (m_comm->DataLen() > 0) {
        const ktr::Bytes stray = m_comm->GetData();
        QPointer<RequestQueue> self(this);
        emit StrayBytes(stray);
        if (!self || !m_current || !m_comm) return;
    }
    // A reply ended by its length is read as it arrives; a press keeps the poll alone.
    m_comm->SetReadOnArrival(m_current->completion == Request::Completion::ByLength);
    // Bytes that come while the frame goes out (a late answer to the request before) are held at the
    // port, and judged after the frame has been told as sent and the sender has its answer: never
    // before their request is told, nor inside the call that asked for it.
    m_sending = true;
    m_comm->SendData(m_current->frame);
    m_sending = false;
    m_sentTick = ktr::GetTickCount();
    m_deadlineMs = static_cast<std::uint32_t>(TimeoutMs(m_current->frame, m_current->answerMs));
    m_timeout.start(static_cast<int>(m_deadlineMs));
    const Request sent = *m_current;  // a listener may end the exchange
    QPointer<RequestQueue> self(this);
    emit FrameSent(sent);
    if (!self || !m_current || !m_comm) return;
    if (m_current->completion == Request::Completion::ByLength && m_comm->DataLen() > 0) {
        const std::uint64_t id = m_current->id;
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                if (m_current && m_current->id == id && m_comm && m_comm->DataLen() > 0) OnBytesIn();
            },
            Qt::QueuedConnection);
    }
}

void RequestQueue::WakeWhenQuiet() {
    const long long waitUs = m_quiet.WaitUs(NowUs());
    if (waitUs > 0 && !m_quietWake.isActive()) m_quietWake.start(WakeMs(waitUs));
}

void RequestQueue::QuietOver() {
    QPointer<RequestQueue> self(this);
    SendNext();
    if (!self || !IsIdle()) return;
    if (m_comm) m_comm->SetReadOnArrival(false);
    if (!m_idleOwed) return;
    m_idleOwed = false;
    emit Idle();
}

void RequestQueue::CheckClock() {
    if (m_current) {
        const std::uint32_t elapsed = ktr::GetTickCount() - m_sentTick;
        if (elapsed >= m_deadlineMs)
            OnTimeout();
        else
            m_timeout.start(static_cast<int>(m_deadlineMs - elapsed));
        return;
    }
    const long long waitUs = m_quiet.WaitUs(NowUs());
    if (waitUs > 0) {
        m_quietWake.start(WakeMs(waitUs));
        return;
    }
    m_quietWake.stop();
    QuietOver();
}

void RequestQueue::OnBytesIn() {
    if (!m_current) {
        // The line is to be quiet before the next request: a byte now puts that off by a gap.
        if (!m_comm) return;
        const long long now = NowUs();
        m_quiet.ByteSeen(now);
        if (m_quiet.Quiet(now)) return;
        m_idleOwed = true;  // busy until the line is quiet again
        WakeWhenQuiet();
        return;
    }
    if (m_current->completion != Request::Completion::ByLength || m_sending) return;
    TakeReceived();
    if (m_assembler.Whole()) Judged();
}

void RequestQueue::TakeReceived() {
    if (m_comm && m_comm->DataLen() > 0) m_assembler.Feed(m_comm->GetData());
}

void RequestQueue::OnComm() {
    if (m_current && m_current->completion == Request::Completion::ByLength) {
        // The line fell quiet on a reply that is not whole by its length: judge what came.
        TakeReceived();
        if (!m_assembler.Received().empty()) Judged();
        return;
    }
    if (!m_settle) return;
    m_settle->stop();
    m_settle->start();
}

void RequestQueue::SettleTick() {
    // Nothing gathered: the bytes were taken as stray before this request went out.
    if (!m_comm || m_comm->DataLen() == 0) return;
    if (!m_current) {
        emit StrayBytes(m_comm->GetData());
        return;
    }
    TakeReceived();
    // A reply ended by its length is judged when it is whole or when the line falls quiet.
    if (m_current->completion == Request::Completion::ByLength && !m_assembler.Whole()) return;
    Judged();
}

void RequestQueue::OnTimeout() {
    if (!m_current || !m_comm) return;
    // Bytes already at the port but not yet polled count as a reply on its way.
    m_comm->Poll();
    if (!m_current || !m_comm) return;
    const bool arriving = m_comm->DataLen() > 0 || !m_comm->RecvIdle() || (m_settle && m_settle->isActive());
    if (arriving && m_extensions < kMaxExtensions) {
        // A slow reply is on its way: the settle tick (or its length) ends the exchange.
        ++m_extensions;
        m_deadlineMs += static_cast<std::uint32_t>(TimeoutMs(m_current->frame, m_current->answerMs));
        CheckClock();
        return;
    }
    TakeReceived();
    if (!m_assembler.Received().empty()) {
        // The line never fell quiet (a flood): judge what has come.
        if (m_settle) m_settle->stop();
        Judged();
        return;
    }
    Finish(ktr::Outcome::NoReply, ktr::Verdict{});
}

void RequestQueue::Judged() {
    const ktr::Verdict verdict = ktr::Judge(m_current->frame, m_assembler.Received());
    Finish(verdict.outcome, verdict);
}

void RequestQueue::Finish(ktr::Outcome outcome, const ktr::Verdict& verdict) {
    m_timeout.stop();
    const long long now = NowUs();
    const ktr::LineTiming line = m_comm ? m_comm->Line() : ktr::LineTiming{};
    const int answerMs = m_current->answerMs > 0 ? m_current->answerMs : kDeviceAnswerMs;
    m_quiet.SetAnswerMs(m_current->quietAfterNoReplyMs >= 0 ? m_current->quietAfterNoReplyMs : answerMs);
    m_quiet.Ended(outcome, now, line);
    // A reply ended by its length ended on its last byte: the next frame keeps one gap after it,
    // and a copy or the rest of the reply arriving meanwhile is stray, not the next one's answer.
    if (m_current->completion == Request::Completion::ByLength && outcome != ktr::Outcome::NoReply)
        m_quiet.ByteSeen(now);
    const Request request = std::move(*m_current);
    m_current.reset();
    m_idleOwed = true;
    ExchangeEnd end;
    end.outcome = outcome;
    end.verdict = verdict;
    end.reply = m_assembler.Received();
    end.received = end.reply.size() + m_assembler.Overflow();
    end.waitedMs = static_cast<int>(static_cast<std::uint32_t>(ktr::GetTickCount() - m_sentTick));
    m_assembler.Clear();

    QPointer<RequestQueue> self(this);
    emit ExchangeEnded(request, end);
    if (!self) return;
    if (!m_quiet.Quiet(NowUs())) {
        WakeWhenQuiet();
        return;
    }
    QuietOver();
}

void RequestQueue::CancelAll() {
    m_timeout.stop();
    const bool quieting = m_quietWake.isActive() || !m_quiet.Quiet(NowUs());
    m_quietWake.stop();
    m_quiet.Reset();
    m_assembler.Clear();
    if (m_comm) m_comm->SetReadOnArrival(false);
    // A reply still settling belongs to the exchange cancelled here; its tick would call it stray.
    if (m_current && m_settle) m_settle->stop();
    std::vector<Request> dropped;
    if (m_current) dropped.push_back(std::move(*m_current));
    m_current.reset();
    for (Request& request : m_waiting) dropped.push_back(std::move(request));
    m_waiting.clear();
    m_idleOwed = false;
    if (dropped.empty()) {
        if (quieting) emit Idle();  // whoever waited for the quiet line's end
        return;
    }

    QPointer<RequestQueue> self(this);
    ExchangeEnd end;
    end.outcome = ktr::Outcome::Cancelled;
    for (const Request& request : dropped) {
        emit ExchangeEnded(request, end);
        if (!self) return;
    }
    if (IsIdle()) emit Idle();
}

int RequestQueue::TimeoutMs(const ktr::Bytes& frame) const {
    const ktr::LineTiming line = m_comm ? m_comm->Line() : ktr::LineTiming{};
    return ExchangeTimeoutMs(line, frame.size(), ktr::LongestReplyBytes(frame));
}

int RequestQueue::TimeoutMs(const ktr::Bytes& frame, int answerMs) const {
    if (answerMs <= 0) return TimeoutMs(frame);
    const ktr::LineTiming line = m_comm ? m_comm->Line() : ktr::LineTiming{};
    // No slack: its reply is read as it arrives, and the time-out reads the port once more before it
    // ends the exchange, so a reply begun in time is waited for (as any reply still arriving is).
    return ktr::ExchangeTimeoutMs(line, frame.size(), ktr::LongestReplyBytes(frame), answerMs, 0);
}

int RequestQueue::ExchangeTimeoutMs(const ktr::LineTiming& line, std::size_t requestBytes,
                                    std::size_t replyBytes) {
    return ktr::ExchangeTimeoutMs(line, requestBytes, replyBytes, kDeviceAnswerMs,
                                  cComm::kIdleTimeoutMs + 2 * cComm::kPollIntervalMs);
}

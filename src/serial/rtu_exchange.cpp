#include "serial/rtu_exchange.h"

#include <QSerialPort>
#include <algorithm>
#include <cmath>
#include <optional>

namespace ktr {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

constexpr long kFastLineGapUs = 1750;
constexpr int kFastLineAbove = 19200;

int CeilMs(Clock::duration d) {
    const auto us = std::chrono::duration_cast<microseconds>(d).count();
    return us <= 0 ? 0 : static_cast<int>((us + 999) / 1000);
}

}  // namespace

long InterFrameGapUs(int baud, int bitsPerChar) {
    if (baud > kFastLineAbove || baud <= 0) return kFastLineGapUs;
    return std::lround(3.5 * bitsPerChar * 1e6 / baud);
}

Clock::duration RtuExchange::LineTime(std::size_t bytes) const {
    if (m_options.baud <= 0) return Clock::duration::zero();
    // At the fewest bits a character of 8 data bits can take (a pseudo-terminal carries no parity),
    // and a little under the exact time, for the clocks' own granularity.
    constexpr int kFewestBitsPerChar = 10;
    const double us = 0.98 * static_cast<double>(bytes) * kFewestBitsPerChar * 1e6 / m_options.baud;
    return std::chrono::duration_cast<Clock::duration>(microseconds(static_cast<long long>(us)));
}

bool RtuExchange::LineFailed(std::string& why) const {
    if (!m_line->isOpen()) {
        // A socket closes itself when its peer goes.
        why = "the line closed: " + m_line->errorString().toStdString();
        return true;
    }
    if (auto* serial = qobject_cast<QSerialPort*>(m_line)) {
        const auto e = serial->error();
        if (e == QSerialPort::ResourceError || e == QSerialPort::ReadError || e == QSerialPort::WriteError) {
            why = "the device went away (" + serial->errorString().toStdString() + ")";
            return true;
        }
        if (e != QSerialPort::NoError) serial->clearError();
    }
    return false;
}

int RtuExchange::DropStale() {
    int dropped = 0;
    // What a late or repeated reply left behind must not be read as the answer to the next request.
    while (m_line->bytesAvailable() > 0 || m_line->waitForReadyRead(0)) {
        const QByteArray stale = m_line->readAll();
        if (stale.isEmpty()) break;
        dropped += static_cast<int>(stale.size());
    }
    if (auto* serial = qobject_cast<QSerialPort*>(m_line)) serial->clearError();
    return dropped;
}

int RtuExchange::QuietAfterNoReply(const Bytes& frame) {
    if (m_unanswered.empty() || m_unanswered == frame) return 0;
    m_unanswered.clear();
    const Clock::time_point until = m_unansweredAt + std::chrono::milliseconds(m_options.timeoutMs);
    int dropped = 0;
    for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
        if (m_line->bytesAvailable() == 0 && !m_line->waitForReadyRead(std::max(1, CeilMs(until - now)))) {
            std::string why;
            if (LineFailed(why)) break;
            continue;
        }
        dropped += static_cast<int>(m_line->readAll().size());
    }
    return dropped;
}

ExchangeResult RtuExchange::Transact(const Bytes& frame) {
    ExchangeResult result;
    int stray = QuietAfterNoReply(frame);
    for (int attempt = 0; attempt <= std::max(0, m_options.retries); ++attempt) {
        const int before = DropStale();
        stray += before;
        result = Attempt(frame);
        result.attempts = attempt + 1;
        stray += result.strayBytes;
        result.strayBytes = stray;
        if (result.status == ReplyStatus::Ok || result.status == ReplyStatus::Exception || result.lineLost)
            break;
    }
    if (result.status == ReplyStatus::NoReply && !result.lineLost) {
        m_unanswered = frame;
        m_unansweredAt = Clock::now();
    } else {
        m_unanswered.clear();
    }
    return result;
}

ExchangeResult RtuExchange::Attempt(const Bytes& frame) {
    ExchangeResult result;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(m_options.timeoutMs);
    const microseconds gap(InterFrameGapUs(m_options.baud, m_options.bitsPerChar) + m_options.extraGapUs);

    const auto written =
        m_line->write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
    while (written >= 0 && m_line->bytesToWrite() > 0 && Clock::now() < deadline) {
        if (!m_line->waitForBytesWritten(std::max(1, CeilMs(deadline - Clock::now())))) break;
    }
    if (written != static_cast<qint64>(frame.size()) || m_line->bytesToWrite() > 0) {
        result.lineLost = LineFailed(result.lineError) || written < 0;
        if (result.lineLost && result.lineError.empty())
            result.lineError = m_line->errorString().toStdString();
        result.elapsed = Clock::now() - start;
        return result;
    }

    RtuReplyFramer framer(frame);
    Clock::time_point lastByte{};
    std::optional<ReplyJudgement> stray;
    Bytes strayFrame;
    for (;;) {
        if (framer.Whole()) {
            // A whole frame that does not answer this request (a late or repeated reply to an
            // earlier one) is set aside, and the answer is still awaited.
            Bytes whole = framer.TakeFrame();
            const ReplyJudgement check = JudgeReply(frame, whole);
            const bool tooEarly = m_options.paced && Clock::now() - start < LineTime(whole.size());
            if (!tooEarly && (check.status == ReplyStatus::Ok || check.status == ReplyStatus::Exception)) {
                result.status = check.status;
                result.exceptionCode = check.exceptionCode;
                result.reply = std::move(whole);
                result.elapsed = Clock::now() - start;
                return result;
            }
            stray = tooEarly ? ReplyJudgement{ReplyStatus::NoReply, 0, ""} : check;
            strayFrame = std::move(whole);
            result.strayBytes += static_cast<int>(strayFrame.size());
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) break;
        Clock::time_point until = deadline;
        if (!framer.Received().empty()) {
            until = std::min(until, lastByte + gap);
            if (now >= until) break;  // the line fell silent inside the frame
        }
        if (m_line->bytesAvailable() == 0) {
            const bool ready = m_line->waitForReadyRead(std::max(1, CeilMs(until - now)));
            if (!ready && LineFailed(result.lineError)) {
                result.lineLost = true;
                break;
            }
        }
        const QByteArray data = m_line->readAll();
        if (!data.isEmpty()) {
            framer.Feed(reinterpret_cast<const std::uint8_t*>(data.constData()),
                        static_cast<std::size_t>(data.size()));
            lastByte = Clock::now();
        }
    }
    result.elapsed = Clock::now() - start;
    result.reply = framer.Received();
    if (result.lineLost) return result;
    if (result.reply.empty() && stray && stray->status != ReplyStatus::NoReply) {
        result.status = stray->status;
        result.reason = stray->reason;
        result.reply = strayFrame;
        return result;
    }
    const ReplyJudgement check = JudgeReply(frame, result.reply);
    result.status = check.status;
    result.exceptionCode = check.exceptionCode;
    result.reason = check.reason;
    return result;
}

}  // namespace ktr

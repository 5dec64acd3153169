// One request and its reply at a time on a line the caller has opened (a serial port or a TCP
// connection to a serial server), as a fast Modbus master does it: the reply is read as its bytes
// become readable, taken the moment it is whole by its own length, ended early when the line falls
// silent for the inter-frame gap, and given up at the time-out. The command line's path; the
// window frames by its idle gap instead.
#pragma once

#include <QIODevice>
#include <chrono>
#include <string>

#include "modbus/frame_codec.h"
#include "serial/rtu_reply.h"

namespace ktr {

struct ExchangeOptions {
    int timeoutMs = 1000;  // per attempt, from the start of the write to the end of the reply
    int retries = 1;       // further attempts after a failed one (never after an exception reply)
    int baud = 9600;       // the line's rate, for the inter-frame gap
    int bitsPerChar = 10;  // start, 8 data, parity, stop bits
    // Added to the gap where bytes cross a network, whose segments arrive with gaps of their own.
    int extraGapUs = 0;
    // The reply comes at `baud` straight off the line, so no reply can be whole sooner than its own
    // line time after the request went out; a frame that is, was sent before (a repeated reply to an
    // earlier request). False where a serial server's own rate and buffering decide.
    bool paced = true;
};

struct ExchangeResult {
    ReplyStatus status = ReplyStatus::NoReply;
    int exceptionCode = 0;
    std::string reason;     // what does not fit, for the mismatches
    bool lineLost = false;  // the port or connection failed; status is NoReply then
    std::string lineError;
    Bytes reply;  // the last attempt's bytes
    int attempts = 0;
    int strayBytes = 0;  // dropped: found waiting before the request, or frames answering another one
    std::chrono::steady_clock::duration elapsed{};  // of the last attempt
};

// 3.5 character times at the rate, and 1.75 ms above 19200 bit/s, in microseconds.
long InterFrameGapUs(int baud, int bitsPerChar);

class RtuExchange {
  public:
    RtuExchange(QIODevice* line, ExchangeOptions options) : m_line(line), m_options(options) {}
    void SetOptions(const ExchangeOptions& options) { m_options = options; }
    const ExchangeOptions& Options() const { return m_options; }

    // frame: the request with its CRC. After a request that got no reply, a different one first
    // waits out one more time-out from that failure, dropping what comes: a device slower than the
    // time-out would otherwise have its late answer taken as the reply to the new request, which has
    // the same shape when both read eight registers. A retry of the same request does not wait,
    // since a late answer to it is still its answer.
    ExchangeResult Transact(const Bytes& frame);

  private:
    ExchangeResult Attempt(const Bytes& frame);
    int DropStale();
    int QuietAfterNoReply(const Bytes& frame);
    bool LineFailed(std::string& why) const;
    std::chrono::steady_clock::duration LineTime(std::size_t bytes) const;

    QIODevice* m_line;
    ExchangeOptions m_options;
    Bytes m_unanswered;  // the last request that ended with no reply, until its quiet time is over
    std::chrono::steady_clock::time_point m_unansweredAt{};
};

}  // namespace ktr

// One request and its reply at a time on a line the caller has opened (a serial port or a TCP
// connection to a serial server), as a fast Modbus master does it, on the exchange core: the line
// is first left quiet as the late-reply policy asks and cleared of what waits on it, the reply is
// collected as its bytes become readable, taken the moment it is whole by its own length, ended early
// when the line falls silent for the inter-frame gap, given up at the time-out, and judged by the one
// judge. The command line's path; the window frames by its idle gap instead.
#pragma once

#include <QIODevice>
#include <chrono>
#include <cstddef>
#include <string>

#include "modbus/exchange_core.h"
#include "modbus/frame_codec.h"
#include "modbus/line_timing.h"

namespace ktr {

struct ExchangeOptions {
    int timeoutMs = 1000;  // per attempt, from the start of the write to the end of the reply
    int retries = 1;       // further attempts after a failed one (never after an exception reply)
    LineTiming line;       // the line's rate and framing: its inter-frame gap
    // Added to the gap where bytes cross a network, whose segments arrive with gaps of their own.
    int extraGapUs = 0;
    // The bytes come straight off a serial line at its rate, so no reply can be whole sooner than its
    // own line time after the request went out. One that is may be a copy of an earlier reply
    // arriving late: it is taken only once its line time is over and no other frame has come behind
    // it (a device that answers at once loses nothing but that time). False where a serial server's
    // own line and buffering decide.
    bool lineTimed = true;
};

struct ExchangeResult {
    Outcome outcome = Outcome::NoReply;
    Verdict verdict;        // the judge's, on the last attempt's bytes
    std::string lineError;  // Outcome::LineLost: why
    // The answering frame (Good, Exception, Mismatch), or else the last attempt's bytes as kept
    // (at most kMaxKeptBytes of them).
    Bytes reply;
    std::size_t receivedBytes = 0;  // every byte of the last attempt, the ones beyond the cap included
    int attempts = 0;
    std::size_t strayBytes = 0;                     // dropped before a request, or after the answering frame
    std::chrono::steady_clock::duration elapsed{};  // of the last attempt
};

class RtuExchange {
  public:
    RtuExchange(QIODevice* line, ExchangeOptions options);
    // New options apply from the next request; a new rate or framing also ends the quiet the last
    // exchange asked for, since what the device sends late at the old settings is no frame at the new.
    void SetOptions(const ExchangeOptions& options);
    const ExchangeOptions& Options() const { return m_options; }

    // frame: the request with its CRC. Every attempt (a retry too) first waits as long as the last
    // exchange's ending asks (after no reply, the device's answer time, here the time-out), so that
    // a late answer is dropped and never taken for the reply to this request.
    ExchangeResult Transact(const Bytes& frame);

  private:
    ExchangeResult Attempt(const Bytes& frame);
    std::size_t WaitQuiet();
    std::size_t DropWaiting();
    bool LineFailed(std::string& why) const;
    std::chrono::steady_clock::duration FullLineTime(std::size_t bytes) const;
    std::chrono::steady_clock::duration EarliestWhole(std::size_t bytes) const;
    long long NowUs() const;

    QIODevice* m_line;
    ExchangeOptions m_options;
    QuietPolicy m_quiet;
};

}  // namespace ktr

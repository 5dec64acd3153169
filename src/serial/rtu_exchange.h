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
#include <deque>
#include <string>
#include <utility>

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
    // arriving late: it is taken only once a real answer would have had time to come behind it (the
    // request's and the reply's line times, two gaps and kAnswerAllowanceMs) and none did (a device
    // that answers at once loses nothing but that time). False where a serial server's own line and
    // buffering decide. On every line, a frame the same as a recent answer to another request is
    // held in the same way.
    bool lineTimed = true;
    // How long the line stays quiet after a request that got no reply, so that a late answer is not
    // taken for the next one's; -1: the time-out. A scan of a bus's stations, whose probes' time-out is
    // the answer allowance itself, sets 0: an empty address has nothing to answer late.
    int quietAfterNoReplyMs = -1;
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

// What a device and the adapter between it and this end (a USB adapter hands on what it received
// after a latency of its own, 16 ms by default) may add before an answer arrives.
inline constexpr int kAnswerAllowanceMs = 20;

class RtuExchange {
  public:
    RtuExchange(QIODevice* line, ExchangeOptions options);
    // New options apply from the next request; a new rate or framing also ends the quiet the last
    // exchange asked for, since what the device sends late at the old settings is no frame at the new.
    void SetOptions(const ExchangeOptions& options);
    const ExchangeOptions& Options() const { return m_options; }

    // frame: the request with its CRC. Every attempt (a retry too) first waits as long as the last
    // exchange's ending asks (after no reply, the device's answer time, here the time-out), so that
    // a late answer is dropped and never taken for the reply to this request. A device once seen to
    // send an answer again (a copy of a recent answer set aside, dropped or found behind the answer)
    // has the copy of each answer awaited and dropped before the next request, at most for the answer
    // time: a copy that came after the request could be taken for its answer whenever it lands after
    // that answer's line time. A device whose copy does not come in that time no longer counts as one.
    ExchangeResult Transact(const Bytes& frame);
    bool RepeatsAnswers() const { return m_repeats; }

  private:
    ExchangeResult Attempt(const Bytes& frame);
    std::size_t WaitForCopy();
    std::size_t WaitQuiet();
    std::size_t DropWaiting();
    void NoteDropped(const std::uint8_t* data, std::size_t n);
    bool HoldsRecentAnswer(const Bytes& bytes) const;
    bool AnswerToAnotherRequest(const Bytes& request, const Bytes& frame) const;
    void Answered(const Bytes& request, const Bytes& frame, bool copyIn);
    bool LineFailed(std::string& why) const;
    std::chrono::steady_clock::duration FullLineTime(std::size_t bytes) const;
    std::chrono::steady_clock::duration EarliestWhole(std::size_t bytes) const;
    long long NowUs() const;

    QIODevice* m_line;
    ExchangeOptions m_options;
    QuietPolicy m_quiet;
    bool m_repeats = false;
    Bytes m_awaitCopyOf;  // the last answer, while its copy is still to come
    std::chrono::steady_clock::time_point m_answeredAt{};
    std::deque<std::pair<Bytes, Bytes>> m_recentAnswers;  // the last few requests and answers, newest last
    Bytes m_dropped;                                      // the tail of what was dropped before this request
};

}  // namespace ktr

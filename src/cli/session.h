// One transmitter on an open line: named reads, verified writes, each exchange's failure turned into
// a message and an exit status.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/line.h"
#include "serial/rtu_exchange.h"
#include "transmitter/device_access.h"

namespace cli {

struct Failure {
    Failure() = default;
    Failure(int exit, std::string kindText, std::string messageText,
            std::optional<ktr::Outcome> exchangeOutcome = std::nullopt)
        : exitCode(exit),
          kind(std::move(kindText)),
          message(std::move(messageText)),
          outcome(exchangeOutcome) {}

    int exitCode = kExitFailure;
    std::string kind;                     // "no reply", "bad reply", "exception reply", "usage error", ...
    std::string message;                  // one line for standard error
    std::optional<ktr::Outcome> outcome;  // how the exchange ended, for a failed exchange
    ktr::Verdict verdict;                 // the judge's details of a failed exchange
    ktr::Bytes received;                  // what came for it (the answering frame first), as kept
};

// What an exchange's outcome is on the command line: its exit status and its kind.
struct OutcomeView {
    ktr::Outcome outcome;
    int exitCode;
    const char* kind;
};
const OutcomeView& ViewOf(ktr::Outcome outcome);

// The one line that tells a failed exchange: what came back (or not) for the request.
std::string FailureMessage(const ktr::ExchangeResult& result, const ktr::Bytes& request, int timeoutMs);

// An exchange's result as the session gives it: the answering frame, or the failure that tells why not.
std::variant<ktr::Bytes, Failure> ResultOf(const ktr::ExchangeResult& result, const ktr::Bytes& request,
                                           int timeoutMs);

// b - a as decimal text with the texts' own number of decimals ("+0.30"); "" unless both are numbers.
std::string DifferenceText(const ktr::Value& a, const ktr::Value& b);

// A request text (without CRC) closed by its CRC.
ktr::Bytes FrameOf(const std::string& requestText);

struct WriteReport {
    std::vector<ktr::Value> written;   // what the write sent, in the read-back's units
    std::vector<ktr::Value> readBack;  // what the device holds afterwards
    bool verified = false;             // every value read back as written
    bool checked = true;               // false when the read-back could not be made (see note)
    std::string note;
};

class Session {
  public:
    Session(Line& line, const LineSettings& settings, ktr::ExchangeOptions options);

    // Sends a request and returns the reply with its CRC, or why there is none.
    std::variant<ktr::Bytes, Failure> Exchange(const std::string& requestText);
    std::variant<std::vector<ktr::Value>, Failure> Read(const ktr::ReadPlan& plan);
    // Writes, checks the echo, runs `afterEcho` (which may reprogram the line to settings the write
    // gave the device; it returns false with a note when the read-back cannot be made), then reads
    // back and compares.
    std::variant<WriteReport, Failure> Write(const ktr::WritePlan& plan,
                                             const std::function<bool(std::string& note)>& afterEcho = {});

    Line& LineRef() { return m_line; }
    LineSettings& Settings() { return m_settings; }
    // Applies new line settings to the exchange's gap and to a serial line.
    bool Reprogram(const LineSettings& settings, std::string& error);
    std::size_t StrayBytes() const { return m_strayBytes; }
    // 0: each exchange's time-out is the device's answer time (ktr::kDeviceAnswerMs) beyond its
    // request's and longest reply's line times, as the window's.
    void SetTimeoutMs(int timeoutMs);
    void SetRetries(int retries);
    // See ktr::ExchangeOptions::quietAfterNoReplyMs.
    void SetQuietAfterNoReplyMs(int ms);

  private:
    Line& m_line;
    LineSettings m_settings;
    ktr::RtuExchange m_exchange;
    int m_timeoutMs;  // as SetTimeoutMs
    std::size_t m_strayBytes = 0;
};

// Eight data bits with the line's parity and stop bits, for the exchange's gap and line times.
ktr::LineTiming TimingOf(const LineSettings& settings);

// Exchange options for a line: its rate and framing for the gap, a network's own slack. timeoutMs 0: as
// Session::SetTimeoutMs.
ktr::ExchangeOptions OptionsFor(const LineSettings& settings, bool network, int timeoutMs, int retries);

}  // namespace cli

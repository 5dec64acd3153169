// What is said to an instrument and what its replies mean, as a step machine: a request is composed
// from the profile, the caller sends it and gathers the reply line (LineSplitter), and Interpret turns
// that line, or its absence, into a value or a typed fault. The line I/O is the caller's (src/serial).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "instruments/profile.h"

namespace ins {

// Why an instrument step failed. Views word each themselves (FaultKey for JSON).
enum class Fault {
    None,
    Silent,        // no whole reply within the profile's time-out
    Garbage,       // a reply that fits no pattern, or a line too long to be one
    OutOfLimits,   // a set point outside the source's limits: not sent
    NotSupported,  // the profile has no command for this
    NotSettled,    // the source did not reach its set point within the settle time-out
    NeverStable,   // the reference did not settle near the set point within the settle time-out
    PortFailed,    // the port would not open, or went away
};
const char* FaultKey(Fault fault);   // "silent", "garbage", ...
std::string FaultText(Fault fault);  // the command line's English

enum class Action { Init, Identity, Set, ReadSetPoint, ReadTemperature, ReadReference, Stability };

struct Request {
    Action action = Action::Identity;
    std::string text;  // with its terminator
    bool answered = true;
    int timeoutMs = 1000;
};

struct Answer {
    Fault fault = Fault::None;
    double valueC = 0.0;  // ReadSetPoint, ReadTemperature, ReadReference
    std::string text;     // Identity; Stability: the word; Garbage: the reply as it came
    bool stable = false;  // Stability
};

// The requests of an action; Init gives one per init command (possibly none). A Set outside the limits
// gives OutOfLimits and no request; an action the profile has no command for, NotSupported.
Fault Compose(const Profile& profile, Action action, double valueC, std::vector<Request>& requests);
// The reply to one request: nullopt for silence.
Answer Interpret(const Profile& profile, const Request& request, const std::optional<std::string>& line);

// Splits the bytes from the line into replies at the profile's terminator. Bytes that run past
// kMaxLine without one are garbage: the line so far is given as such and dropped.
class LineSplitter {
  public:
    static constexpr std::size_t kMaxLine = 256;

    explicit LineSplitter(std::string terminator) : m_end(std::move(terminator)) {}
    void Feed(const std::string& bytes);
    // The next whole line, its terminator taken off.
    std::optional<std::string> Next();
    // True once a line ran past kMaxLine (cleared by Clear).
    bool Overflowed() const { return m_overflow; }
    void Clear();

  private:
    std::string m_end;
    std::string m_buffer;
    std::vector<std::string> m_lines;
    bool m_overflow = false;
};

}  // namespace ins

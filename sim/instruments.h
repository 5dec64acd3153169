// The simulator's instruments, each on a pseudo-terminal of its own: a dry block that follows its set
// point (slew-limited, with a time constant) and is the bath every unit's sensors follow, and a
// reference readout that reads the block. Their command sets are parsed here, apart from the tool's.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pty_link.h"

struct pollfd;

namespace sim {

struct InstrumentSetup {
    std::string sourceLink;
    std::string sourceProto = "ascii";  // ascii (2400 bit/s, CR) or scpi (9600 bit/s, LF)
    double slewCPerMinute = 10.0;       // the block's fastest change
    double timeConstantSeconds = 20.0;  // its first-order approach to the set point
    std::string referenceLink;
    double referenceOffsetC = 0.0;  // what the reference reads above the block
    // Faults.
    bool silentSource = false;
    bool overshoot = false;  // the block swings past its set point and rings down
    bool unsettled = false;  // the block wanders about its set point and never holds it
    bool silentReference = false;

    bool Any() const { return !sourceLink.empty() || !referenceLink.empty(); }
};

// The block's temperature over time; advanced in small steps, so any interval is followed.
class Block {
  public:
    void Configure(const InstrumentSetup& setup, double startC);
    void Advance(double seconds);
    void Set(double setPointC) { m_setPointC = setPointC; }
    double Temperature() const { return m_c; }
    double SetPoint() const { return m_setPointC; }

  private:
    InstrumentSetup m_setup;
    double m_c = 25.0;
    double m_rate = 0.0;  // degC/s, for the ringing of an overshoot
    double m_setPointC = 25.0;
    double m_clock = 0.0;  // seconds since start, for the wandering of an unsettled block
};

class Instruments {
  public:
    // Links the instruments the setup names; the block starts at startC.
    bool Open(const InstrumentSetup& setup, double startC, std::string& error);
    void Unlink();
    bool Active() const { return m_setup.Any(); }
    // An instrument falls silent (or answers again) while the run goes on: the control's fault.
    void SetSilent(bool source, bool reference) {
        m_setup.silentSource = source;
        m_setup.silentReference = reference;
    }

    // The descriptors to wait on (appended) and, after the wait, what to do with them.
    void AddFds(std::vector<pollfd>& fds);
    void Serve(const std::vector<pollfd>& fds, std::size_t first, bool noise, std::mt19937& rng);
    // The block up to now: its temperature, the bath of every unit (nullopt without a source).
    std::optional<double> Follow(std::chrono::steady_clock::time_point now);
    // How often the block's bath is passed on to the units while it moves.
    static constexpr std::chrono::milliseconds kStep{100};
    // Told of each command an instrument takes (source: true for the block), as it arrives.
    std::function<void(bool source, const std::string& command)> onCommand;

  private:
    struct Port {
        PtyLink link;
        int baud = 9600;
        bool present = false;
        std::string in;
        std::string out;
        std::size_t polled = 0;  // index of its master in the fds, or npos
    };
    void Take(Port& port, bool source, bool noise, std::mt19937& rng);
    std::string Answer(const std::string& command, bool source, bool noise, std::mt19937& rng);

    InstrumentSetup m_setup;
    Block m_block;
    Port m_source;
    Port m_reference;
    std::optional<std::chrono::steady_clock::time_point> m_followed;
};

// "--source", "--source-proto", ...: true when opt is an instrument option, with an error when its value
// is refused.
bool InstrumentOption(const std::string& opt, const std::string& value, InstrumentSetup& setup,
                      std::string& error);
// The instrument options that take no value (the faults).
bool InstrumentFlag(const std::string& opt, InstrumentSetup& setup);
extern const char* const kInstrumentUsage;

}  // namespace sim

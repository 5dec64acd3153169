// Simulated transmitters answering on a pty until told to stop: one, or several units on one line.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bus_line.h"
#include "faults.h"
#include "instruments.h"
#include "pty_link.h"
#include "register_bank.h"
#include "rtu_slave.h"

namespace sim {

struct Config {
    std::string link;
    std::string log;
    std::string control;
    int address = 1;
    int baud = 9600;
    int stopBits = 1;
    bool noise = true;
    std::optional<std::uint32_t> seed;
    Faults faults;
    long flood = 0;
    std::vector<std::pair<int, std::uint16_t>> sets;  // --set REG=VALUE, applied in order
    std::vector<StationSetup> stations;               // --station/--stations; empty: one unit at address
    Physics physics;                                  // thermistors, spread, nominal resistance, bath and lag
    InstrumentSetup instruments;                      // a dry block and a reference, each on a pty of its own
};

// The bank a configuration starts with: defaults, then --address, --baud, --stop, the physics and
// every --set. False with a message when a --set names an unmapped register.
bool InitialBank(const Config& config, RegisterBank& bank, std::string& error);

class Simulator {
  public:
    explicit Simulator(Config config);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Answers until stopFlag is set (by a signal delivered only inside the wait, under waitMask) or a
    // "quit" command arrives. Returns the exit status.
    int Run(const volatile std::sig_atomic_t& stopFlag, const sigset_t& waitMask);

  private:
    bool Setup(std::string& error);
    void ClientChanged(bool present);
    void ReadControl();
    void ApplyCommand(const std::string& line);
    // Carries out one command of the control FIFO, split into words; the reason when it is refused.
    std::string RunCommand(const std::vector<std::string>& words);
    void ReadLine(Clock::time_point now);
    bool LineMatches() const;
    void ProcessRequests();
    void Answer(const Bytes& request, Clock::time_point received);
    // A unit on the line: its own registers, answer time and presence.
    struct Unit {
        RegisterBank bank;
        int delayMs = 0;
        bool on = true;
        long leaveAfter = -1;   // >= 0: requests to it it still answers before it leaves the line
        int writesApplied = 0;  // for the fault leave-after-writes
    };
    bool LineMatches(const RegisterBank& bank, const LineSettings& line) const;
    void Schedule(Bytes reply, Clock::time_point received, int baud, int stopCode);
    void QueueFlood(long count);
    void SendDue(Clock::time_point now);
    void WriteOut();
    void LogDropped(bool evenIfPending = false);
    void Log(const char* direction, const Bytes& bytes);
    void UpdateGap();
    // The block up to now, passed on to every unit as its bath.
    void FollowBlock(Clock::time_point now);

    Config m_config;
    std::vector<Unit> m_units;  // never empty once set up
    std::size_t m_target = 0;   // the unit a control command acts on
    PtyLink m_link;
    Instruments m_instruments;
    RequestFramer m_framer;
    Faults m_faults;
    bool m_noise;
    std::mt19937 m_rng;
    std::FILE* m_log = nullptr;
    int m_control = -1;
    std::string m_controlText;
    bool m_present = false;
    bool m_quit = false;
    long m_floodPending = 0;
    Clock::time_point m_lastRx{};
    std::multimap<Clock::time_point, Bytes> m_schedule;  // bursts waiting for their time on the line
    Bytes m_out;                                         // bursts due, not yet taken by the pty
};

}  // namespace sim

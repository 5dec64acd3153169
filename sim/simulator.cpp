#include "simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

namespace sim {

namespace {

using namespace std::chrono_literals;

constexpr auto kMinimumGap = 20ms;      // an unfinished request older than this is garbage
constexpr auto kRepeatGap = 20ms;       // between the two copies of --twice
constexpr auto kAbsentRecheck = 100ms;  // the slave watch normally wakes us sooner
constexpr double kRoomC = 25.0;         // a block without --bath starts here
constexpr std::size_t kReadChunk = 4096;
constexpr int kReadChunksPerTurn = 4;
constexpr int kIdRegister = 0x0021;  // the hardware ID a bus unit is told apart by

int BitsPerChar(int stopCode) {
    return stopCode == 2 ? 11 : 10;
}

// Time that n bytes take on the line: start bit, 8 data bits, stop bits, no parity.
Clock::duration LineTime(std::size_t n, int baud, int stopCode) {
    if (baud <= 0) return Clock::duration::zero();
    const auto ns = static_cast<long long>(n) * BitsPerChar(stopCode) * 1000000000LL / baud;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns));
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// "1".."8" as a channel index 0..7.
bool ParseChannel(const std::string& text, int& ch) {
    long value = 0;
    if (!ParseNumber(text, 1, kChannels, value)) return false;
    ch = static_cast<int>(value - 1);
    return true;
}

constexpr int kMaxCenti = 32767;  // the 0.01 °C register's signed 16-bit range

// 0.01 °C as "-273.14".
std::string Centi(long centi) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%ld.%02ld", centi < 0 ? "-" : "", std::labs(centi) / 100,
                  std::labs(centi) % 100);
    return text;
}
constexpr double kMaxOhms = 4294967294.0;
constexpr long kMaxFlood = 10000000;

// The control commands: how many words follow the name (at least, at most) and how to write them.
struct CommandRow {
    const char* name;
    std::size_t required;
    std::size_t words;
    const char* usage;
    bool channel;  // the first word after the name is a channel 1..8
};

const CommandRow* FindCommand(const std::string& name) {
    static const CommandRow kCommands[] = {
        {"fault", 1, 2, "fault NAME [ARG]", false},
        {"flood", 1, 1, "flood BYTES", false},
        {"set", 2, 2, "set REG VALUE", false},
        {"temp", 2, 2, "temp CH CELSIUS", true},
        {"ohms", 2, 2, "ohms CH OHMS", true},
        {"open", 1, 1, "open CH", true},
        {"bath", 1, 1, "bath CELSIUS", false},
        {"noise", 1, 1, "noise 0|1", false},
        {"quit", 0, 0, "quit", false},
        {"on", 0, 0, "on", false},
        {"off", 0, 0, "off", false},
        {"leave", 1, 1, "leave REQUESTS", false},
    };
    for (const CommandRow& row : kCommands)
        if (name == row.name) return &row;
    return nullptr;
}

// True when SIGINT or SIGTERM waits blocked outside the wait (whose mask lets them through).
bool StopSignalPending(const sigset_t& waitMask) {
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    for (int sig : {SIGINT, SIGTERM})
        if (sigismember(&pending, sig) == 1 && sigismember(&waitMask, sig) == 0) return true;
    return false;
}

}  // namespace

bool InitialBank(const Config& config, RegisterBank& bank, std::string& error) {
    bank.SetAddress(config.address);
    bank.SetBaud(config.baud);
    bank.SetStopCode(config.stopBits == 2 ? 2 : 0);
    if (!bank.Configure(config.physics, config.seed ? *config.seed : std::random_device{}(), error))
        return false;
    for (const auto& [reg, value] : config.sets)
        if (!bank.Set(reg, value, error)) return false;
    return true;
}

Simulator::Simulator(Config config)
    : m_config(std::move(config)),
      m_framer(kMinimumGap),
      m_faults(m_config.faults),
      m_noise(m_config.noise),
      m_rng(m_config.seed ? *m_config.seed : std::random_device{}()),
      m_floodPending(m_config.flood) {}

Simulator::~Simulator() {
    if (m_log) std::fclose(m_log);
    if (m_control >= 0) {
        close(m_control);
        unlink(m_config.control.c_str());
    }
}

bool Simulator::Setup(std::string& error) {
    if (m_config.stations.empty()) {
        m_units.emplace_back();
        if (!InitialBank(m_config, m_units[0].bank, error)) return false;
    }
    for (std::size_t i = 0; i < m_config.stations.size(); ++i) {
        const StationSetup& setup = m_config.stations[i];
        Config one = m_config;
        one.address = setup.address;
        one.physics.unit = static_cast<std::uint32_t>(i);
        Unit unit;
        if (!InitialBank(one, unit.bank, error)) return false;
        const auto id = setup.id ? *setup.id : static_cast<std::uint16_t>(kBusIdBase + i + 1);
        if (!unit.bank.Set(kIdRegister, id, error)) return false;
        unit.delayMs = setup.delayMs;
        unit.on = setup.on;
        m_units.push_back(std::move(unit));
    }
    UpdateGap();
    if (!m_config.log.empty()) {
        m_log = std::fopen(m_config.log.c_str(), "w");
        if (!m_log) {
            error = "cannot write " + m_config.log + ": " + std::strerror(errno);
            return false;
        }
    }
    if (!m_config.control.empty()) {
        struct stat st {};
        if (lstat(m_config.control.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
            unlink(m_config.control.c_str());
        if (mkfifo(m_config.control.c_str(), 0600) != 0) {
            error = "cannot create " + m_config.control + ": " + std::strerror(errno);
            return false;
        }
        // Held open for writing too, so the FIFO never reports end-of-file between writers.
        m_control = open(m_config.control.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (m_control < 0) {
            error = "cannot open " + m_config.control + ": " + std::strerror(errno);
            return false;
        }
    }
    const RegisterBank& first = m_units[0].bank;
    if (!m_link.Open(m_config.link, first.Baud(), first.StopCode() == 2, error)) return false;
    const double startC = m_config.physics.bathCenti ? *m_config.physics.bathCenti / 100.0 : kRoomC;
    if (!m_instruments.Open(m_config.instruments, startC, error)) return false;
    m_instruments.onCommand = [this](bool source, const std::string& command) {
        if (!m_log) return;
        std::fprintf(m_log, "%s %s\n", source ? "SOURCE" : "REFERENCE", command.c_str());
        std::fflush(m_log);
    };
    FollowBlock(Clock::now());
    return true;
}

void Simulator::FollowBlock(Clock::time_point now) {
    const std::optional<double> block = m_instruments.Follow(now);
    if (!block) return;
    std::string error;
    for (Unit& unit : m_units) {
        // The sensors reach this moment in the old bath before it moves on.
        unit.bank.Follow(now);
        unit.bank.SetBathCenti(static_cast<int>(std::lround(*block * 100.0)), error);
    }
}

int Simulator::Run(const volatile std::sig_atomic_t& stopFlag, const sigset_t& waitMask) {
    std::string error;
    if (!Setup(error)) {
        std::cerr << "ktr5160-sim: " << error << std::endl;
        return 1;
    }
    const RegisterBank& first = m_units[0].bank;
    std::cout << "ktr5160-sim: slave " << m_link.SlaveName() << " address " << first.Address() << " baud "
              << first.Baud() << " stop " << (first.StopCode() == 2 ? 2 : 1) << " link " << m_config.link
              << std::endl;
    if (!m_config.stations.empty()) {
        for (std::size_t i = 0; i < m_units.size(); ++i)
            std::cout << "ktr5160-sim: unit " << i + 1 << " address " << m_units[i].bank.Address() << " id "
                      << m_units[i].bank.Read(kIdRegister, 1, nullptr)[0] << " delay " << m_units[i].delayMs
                      << (m_units[i].on ? " on" : " off") << std::endl;
    }

    while (!stopFlag && !m_quit) {
        m_link.DrainWatch();
        const bool present = m_link.ClientPresent();
        if (present != m_present) ClientChanged(present);

        std::optional<Clock::time_point> wake;
        if (m_present) {
            if (!m_schedule.empty()) wake = m_schedule.begin()->first;
            if (const auto d = m_framer.Deadline()) wake = wake ? std::min(*wake, *d) : *d;
        } else {
            wake = Clock::now() + kAbsentRecheck;
        }
        // A moving block is passed on to the units in small steps.
        if (m_instruments.Active()) {
            const auto step = Clock::now() + Instruments::kStep;
            wake = wake ? std::min(*wake, step) : step;
        }
        timespec timeout{};
        if (wake) {
            const auto left = std::max(Clock::duration::zero(), *wake - Clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
            timeout.tv_nsec = static_cast<long>(ns % 1000000000);
        }

        std::vector<pollfd> fds = {{m_link.WatchFd(), POLLIN, 0}, {m_control, POLLIN, 0}, {-1, 0, 0}};
        if (m_present)
            fds[2] = {m_link.MasterFd(), static_cast<short>(POLLIN | (m_out.empty() ? 0 : POLLOUT)), 0};
        m_instruments.AddFds(fds);
        const int ready = ppoll(fds.data(), fds.size(), wake ? &timeout : nullptr, &waitMask);
        if (ready < 0 && errno != EINTR) {
            std::cerr << "ktr5160-sim: poll: " << std::strerror(errno) << std::endl;
            return 1;
        }
        // ppoll delivers a pending signal only when it has to wait; with a line that never rests it
        // returns ready at once, every time, so look for one here as well.
        if (StopSignalPending(waitMask)) break;
        // Commands first: a test writes its command before the request that should see it.
        ReadControl();
        FollowBlock(Clock::now());
        m_instruments.Serve(fds, 3, m_noise, m_rng);
        if (!m_present) continue;
        const auto now = Clock::now();
        if (fds[2].revents & POLLIN) ReadLine(now);
        ProcessRequests();
        SendDue(Clock::now());
        WriteOut();
    }
    m_link.Unlink();
    m_instruments.Unlink();
    return 0;
}

void Simulator::ClientChanged(bool present) {
    m_present = present;
    if (!present) {
        // Nothing may wait for the next client: a real line loses what nobody listens to.
        m_link.Flush();
        m_schedule.clear();
        m_out.clear();
        LogDropped(true);
        m_framer.Clear();
        return;
    }
    if (m_floodPending > 0) {
        QueueFlood(m_floodPending);
        m_floodPending = 0;
    }
}

void Simulator::ReadControl() {
    if (m_control < 0) return;
    char buf[1024];
    ssize_t n;
    while ((n = read(m_control, buf, sizeof buf)) > 0) m_controlText.append(buf, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = m_controlText.find('\n')) != std::string::npos) {
        const std::string line = m_controlText.substr(0, end);
        m_controlText.erase(0, end + 1);
        ApplyCommand(line);
    }
}

void Simulator::ApplyCommand(const std::string& line) {
    const std::vector<std::string> w = Words(line);
    if (w.empty()) return;
    std::string error = RunCommand(w);
    if (error.empty())
        std::cout << "control: " << line << std::endl;
    else
        std::cout << "control failed: " << line << ": " << error << std::endl;
}

std::string Simulator::RunCommand(const std::vector<std::string>& w) {
    if (w[0] == "unit") {
        // "unit N COMMAND ...": the command acts on the N-th unit instead of the first.
        long n = 0;
        if (w.size() < 3) return "usage: unit N COMMAND [ARG]...";
        if (!ParseNumber(w[1], 1, static_cast<long>(m_units.size()), n))
            return "unit needs N from 1 to " + std::to_string(m_units.size()) + ", got '" + w[1] + "'";
        m_target = static_cast<std::size_t>(n - 1);
        std::string error = RunCommand(std::vector<std::string>(w.begin() + 2, w.end()));
        m_target = 0;
        return error;
    }
    RegisterBank& bank = m_units[m_target].bank;
    const std::string& name = w[0];
    const CommandRow* row = FindCommand(name);
    if (!row) return "unknown command";
    if (w.size() < 1 + row->required || w.size() > 1 + row->words) return std::string("usage: ") + row->usage;
    // "NAME needs WHAT from LOW to HIGH, got 'TEXT'", as a fault's argument is refused.
    auto outside = [&](const char* what, const std::string& low, const std::string& high,
                       const std::string& text) {
        return name + " needs " + what + " from " + low + " to " + high + ", got '" + text + "'";
    };
    std::string error;
    long reg = 0;
    long value = 0;
    int ch = 0;
    double number = 0;
    // The sensors reach this moment before a medium moves.
    for (Unit& unit : m_units) unit.bank.Follow(Clock::now());
    if (row->channel && !ParseChannel(w[1], ch)) return outside("CH", "1", std::to_string(kChannels), w[1]);
    if (name == "fault") {
        // An instrument's silence is a fault like the line's: it replaces the others too.
        const bool source = w[1] == "source-silent";
        const bool reference = w[1] == "reference-silent";
        Faults faults;
        if (!source && !reference && !SetFault(faults, w[1], w.size() == 3 ? w[2] : "", error)) return error;
        m_faults = faults;
        m_instruments.SetSilent(source, reference);
    } else if (name == "flood") {
        if (!ParseNumber(w[1], 1, kMaxFlood, value))
            return outside("BYTES", "1", std::to_string(kMaxFlood), w[1]);
        if (m_present)
            QueueFlood(value);
        else
            m_floodPending += value;
    } else if (name == "set") {
        if (!ParseNumber(w[1], 0, 0xFFFF, reg)) return outside("REG", "0", "65535 (0xFFFF)", w[1]);
        if (!ParseNumber(w[2], -32768, 0xFFFF, value))
            return outside("VALUE", "-32768", "65535 (0xFFFF)", w[2]);
        if (!bank.Set(static_cast<int>(reg), static_cast<std::uint16_t>(value & 0xFFFF), error)) return error;
        UpdateGap();
    } else if (name == "temp" || name == "bath") {
        // A true temperature, offset aside: it stays above absolute zero.
        const std::string& text = w.back();
        constexpr int low = kAbsoluteZeroCenti + 1;
        const bool parsed = ParseDecimal(text, -1e9, 1e9, number);
        const long centi = parsed ? std::lround(number * 100.0) : 0;
        if (!parsed || centi < low || centi > kMaxCenti) {
            error = outside("CELSIUS", Centi(low), Centi(kMaxCenti), text);
            if (parsed && centi <= kAbsoluteZeroCenti) error += ": below absolute zero (-273.15)";
            return error;
        }
        const bool set = name == "temp" ? bank.SetChannelCenti(ch, static_cast<int>(centi), error)
                                        : bank.SetBathCenti(static_cast<int>(centi), error);
        if (!set) return error;
    } else if (name == "ohms") {
        if (!ParseDecimal(w[2], 1, kMaxOhms, number)) return outside("OHMS", "1", "4294967294", w[2]);
        if (!bank.SetChannelOhms(ch, number, error)) return error;
    } else if (name == "open") {
        bank.SetChannelOpen(ch);
    } else if (name == "noise") {
        if (w[1] != "0" && w[1] != "1") return "noise needs 0 or 1, got '" + w[1] + "'";
        m_noise = w[1] == "1";
    } else if (name == "quit") {
        m_quit = true;
    } else if (name == "on" || name == "off") {
        m_units[m_target].on = name == "on";
        m_units[m_target].leaveAfter = -1;
    } else if (name == "leave") {
        if (!ParseNumber(w[1], 0, 1000000, value)) return outside("REQUESTS", "0", "1000000", w[1]);
        m_units[m_target].leaveAfter = value;
    }
    return std::string();
}

bool Simulator::LineMatches(const RegisterBank& bank, const LineSettings& line) const {
    const int own = bank.Baud();
    const bool baudOk = own > 0 && std::abs(line.baud - own) * 50 <= own;  // a UART copes with 2 %
    const int stop = bank.StopCode();
    const bool stopOk = (stop == 0 && !line.twoStopBits) || (stop == 2 && line.twoStopBits);
    return baudOk && stopOk && line.eightDataBits;
}

void Simulator::ReadLine(Clock::time_point now) {
    std::uint8_t buf[kReadChunk];
    ssize_t n;
    // A few chunks per turn of the loop: a client that never pauses cannot keep the loop from
    // its wait, where a SIGTERM is taken.
    for (int chunks = 0; chunks < kReadChunksPerTurn && (n = read(m_link.MasterFd(), buf, sizeof buf)) > 0;
         ++chunks) {
        const auto count = static_cast<std::size_t>(n);
        const LineSettings line = m_link.Line();
        const bool heard = std::any_of(m_units.begin(), m_units.end(),
                                       [&](const Unit& u) { return LineMatches(u.bank, line); });
        if (heard) {
            m_framer.Feed(buf, count, now);
            m_lastRx = now;
        } else {
            // At other line settings a device would receive only garbage.
            LogDropped(true);
            m_framer.Clear();
            Log("RX", Bytes(buf, buf + count));
        }
    }
}

void Simulator::ProcessRequests() {
    while (const std::optional<Bytes> request = m_framer.Next(Clock::now())) {
        LogDropped(true);
        Log("RX", *request);
        Answer(*request, m_lastRx);
    }
    LogDropped();
}

void Simulator::Answer(const Bytes& request, Clock::time_point received) {
    const bool write = request.size() > 1 && (request[1] == 0x06 || request[1] == 0x10);
    const LineSettings line = m_link.Line();
    std::vector<Transmission> replies;
    int baud = 0;
    int stopCode = 0;
    for (Unit& unit : m_units) unit.bank.Follow(Clock::now());
    for (Unit& unit : m_units) {
        if (!unit.on || !LineMatches(unit.bank, line)) continue;
        if (request[0] != 0 && request[0] != unit.bank.Address()) continue;
        if (unit.leaveAfter == 0) {
            // Taken off the line as this request arrives: it neither applies nor answers it.
            unit.on = false;
            unit.leaveAfter = -1;
            continue;
        }
        if (unit.leaveAfter > 0) --unit.leaveAfter;
        // The reply goes out at the settings the request came in at, before a write changes them.
        baud = unit.bank.Baud();
        stopCode = unit.bank.StopCode();
        RegisterBank untouched = unit.bank;
        std::optional<Bytes> reply = Respond(
            request, (write && m_faults.ignoreWrites) ? untouched : unit.bank, m_noise ? &m_rng : nullptr);
        if (reply) replies.push_back({std::move(*reply), std::chrono::milliseconds(unit.delayMs)});
        // Answered its last write: nothing after it.
        if (write && reply && m_faults.leaveAfterWrites >= 0 &&
            ++unit.writesApplied >= m_faults.leaveAfterWrites)
            unit.leaveAfter = 0;
    }
    UpdateGap();  // a new rate applies from the next request on
    for (Transmission& t : Superpose(std::move(replies), LineTime(1, baud, stopCode)))
        Schedule(std::move(t.bytes), received + t.start, baud, stopCode);
}

void Simulator::Schedule(Bytes reply, Clock::time_point received, int baud, int stopCode) {
    if (m_faults.silent) return;
    if (m_faults.oversize > 0) {
        reply.resize(reply.size() - 2);
        for (int i = 0; i < m_faults.oversize; ++i) reply.push_back(static_cast<std::uint8_t>(m_rng()));
        reply = WithCrc(std::move(reply));
    }
    if (m_faults.badCrc) {
        reply[reply.size() - 1] ^= 0xFF;
        reply[reply.size() - 2] ^= 0xFF;
    }
    if (m_faults.oneByte) reply.resize(1);

    std::vector<Bytes> bursts;
    if (m_faults.splitGapMs >= 0 && reply.size() >= 2) {
        const auto half = static_cast<std::ptrdiff_t>(reply.size() / 2);
        bursts.emplace_back(reply.begin(), reply.begin() + half);
        bursts.emplace_back(reply.begin() + half, reply.end());
    } else {
        bursts.push_back(reply);
    }
    const auto splitGap = std::chrono::milliseconds(std::max(0, m_faults.splitGapMs));
    Clock::time_point t = received + std::chrono::milliseconds(m_faults.delayMs);
    for (int copy = 0; copy < (m_faults.twice ? 2 : 1); ++copy) {
        if (copy > 0) t += kRepeatGap;
        for (std::size_t i = 0; i < bursts.size(); ++i) {
            // A later burst follows the one before after exactly the gap: a pty delivers each burst
            // at once, so its own line time would only lengthen the silence.
            t += i > 0 ? splitGap : LineTime(bursts[i].size(), baud, stopCode);
            m_schedule.emplace(t, bursts[i]);
        }
    }
}

void Simulator::QueueFlood(long count) {
    Bytes noise(static_cast<std::size_t>(count));
    for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>(m_rng());
    Log("TX", noise);
    m_out.insert(m_out.end(), noise.begin(), noise.end());
}

void Simulator::SendDue(Clock::time_point now) {
    while (!m_schedule.empty() && m_schedule.begin()->first <= now) {
        const Clock::duration late = now - m_schedule.begin()->first;
        const Bytes burst = std::move(m_schedule.begin()->second);
        m_schedule.erase(m_schedule.begin());
        Log("TX", burst);
        m_out.insert(m_out.end(), burst.begin(), burst.end());
        // A burst that went out late (a busy machine) moves the ones behind it by as much, so that
        // the silence between two bursts is still the one the fault asks for.
        if (late > Clock::duration::zero() && !m_schedule.empty()) {
            std::multimap<Clock::time_point, Bytes> moved;
            for (auto& [due, bytes] : m_schedule) moved.emplace(due + late, std::move(bytes));
            m_schedule = std::move(moved);
        }
    }
}

void Simulator::WriteOut() {
    // What the pty took is dropped from the front in one go, not per write: a flood of megabytes
    // would otherwise be moved once for every few kilobytes written.
    std::size_t taken = 0;
    while (taken < m_out.size()) {
        const ssize_t n = write(m_link.MasterFd(), m_out.data() + taken, m_out.size() - taken);
        if (n <= 0) break;  // the client is not reading: wait for POLLOUT
        taken += static_cast<std::size_t>(n);
    }
    m_out.erase(m_out.begin(), m_out.begin() + static_cast<std::ptrdiff_t>(taken));
}

void Simulator::LogDropped(bool evenIfPending) {
    const Bytes dropped = m_framer.TakeDropped(evenIfPending);
    if (!dropped.empty()) Log("RX", dropped);
}

void Simulator::Log(const char* direction, const Bytes& bytes) {
    if (!m_log || bytes.empty()) return;
    // Formatted here, not with the tool's GetHEXString: the tests compare the tool's monitor with
    // this log, which would otherwise check the tool's formatter against itself.
    std::fprintf(m_log, "%s", direction);
    for (const std::uint8_t b : bytes) std::fprintf(m_log, " %02X", static_cast<unsigned>(b));
    std::fputc('\n', m_log);
    std::fflush(m_log);
}

void Simulator::UpdateGap() {
    // 3.5 character times closes a frame on a real line; on a pty bytes come in bursts, so allow more.
    Clock::duration chars{};
    for (const Unit& unit : m_units)
        chars = std::max(chars, LineTime(7, unit.bank.Baud(), unit.bank.StopCode()) / 2);
    m_framer.SetGap(std::max<Clock::duration>(kMinimumGap, chars));
}

}  // namespace sim

/*
 * Simulates a dry block and a reference readout, each answering text commands on its own pty, both
 * reading one thermal model. Each round of the caller's poll loop runs AddFds, poll and then Serve
 * on the same vector, because AddFds notes where each port's entry lies. Serve reads through Take,
 * which cuts the input into commands and queues what Answer returns. Follow moves the model on by
 * the time elapsed and reports the temperature for the units' baths; commands only read the model
 * or change its set point.
 */
#include "instruments.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "faults.h"

namespace sim {

namespace {

constexpr int kAsciiBaud = 2400;
constexpr int kScpiBaud = 9600;
// Longest integration step: Advance cuts longer spans into pieces of this size, so the result
// hardly depends on how often it is called.
constexpr double kStepSeconds = 0.02;
constexpr double kRingDamping = 0.3;  // well below 1: the block swings past and rings down
constexpr double kWanderC = 0.4;      // an unsettled block's swing about its set point
constexpr double kWanderPeriodS = 40.0;
constexpr double kReferenceNoiseC = 0.003;
constexpr double kStableBandC = 0.05;  // the scpi block says it is stable this near its set point
constexpr double kMinSetC = -50.0;
constexpr double kMaxSetC = 200.0;
constexpr std::size_t kMaxCommand = 128;
// The largest size_t, which cannot be an index into the poll vector.
constexpr std::size_t kNotPolled = static_cast<std::size_t>(-1);

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Trimmed(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

std::string Fixed(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

bool MatchesLine(const LineSettings& line, int baud) {
    // Within 2 percent, in whole numbers: 2400 accepts 2352 to 2448.
    return std::abs(line.baud - baud) * 50 <= baud && line.eightDataBits;
}

}  // namespace

const char* const kInstrumentUsage =
    "  --source PATH      a dry block on its own pty, linked here: every unit's bath follows it\n"
    "  --source-proto ascii|scpi\n"
    "                     its command set (default ascii, 2400 bit/s; scpi 9600 bit/s)\n"
    "  --source-slew C_PER_MIN\n"
    "                     the block's fastest change (default 10)\n"
    "  --source-tau SECONDS\n"
    "                     the block's time constant towards its set point (default 20)\n"
    "                     (scpi also answers MEAS:REF?, its reference input, and SOUR:STAB?,\n"
    "                     1 within 0.05 C of its set point, else 0)\n"
    "  --reference PATH   a reference readout (scpi, 9600 bit/s) on its own pty: it reads the block\n"
    "                     with a little noise (none under --noise 0)\n"
    "  --reference-offset CELSIUS\n"
    "                     what the reference reads above the block (default 0)\n"
    "  --source-silent    the source answers nothing\n"
    "  --source-overshoot the block swings past its set point and rings down\n"
    "  --source-unsettled the block wanders about its set point and never settles\n"
    "  --reference-silent the reference answers nothing\n";

bool InstrumentFlag(const std::string& opt, InstrumentSetup& setup) {
    // The assignment's own value, true, is returned, so each of these lines both sets the flag and
    // reports the option as known.
    if (opt == "--source-silent") return setup.silentSource = true;
    if (opt == "--source-overshoot") return setup.overshoot = true;
    if (opt == "--source-unsettled") return setup.unsettled = true;
    if (opt == "--reference-silent") return setup.silentReference = true;
    return false;
}

// The result says whether the option is known, not whether its value is good. A bad value still
// returns true and shows only in error, which is not cleared here, so pass it in empty and check
// it afterwards.
bool InstrumentOption(const std::string& opt, const std::string& value, InstrumentSetup& setup,
                      std::string& error) {
    if (opt == "--source") {
        setup.sourceLink = value;
    } else if (opt == "--reference") {
        setup.referenceLink = value;
    } else if (opt == "--source-proto") {
        if (value != "ascii" && value != "scpi")
            error = "--source-proto needs ascii or scpi, got '" + value + "'";
        setup.sourceProto = value;
    } else if (opt == "--source-slew") {
        if (!ParseDecimal(value, 0.01, 1000, setup.slewCPerMinute))
            error = "--source-slew needs C_PER_MIN from 0.01 to 1000, got '" + value + "'";
    } else if (opt == "--source-tau") {
        if (!ParseDecimal(value, 0, 3600, setup.timeConstantSeconds))
            error = "--source-tau needs SECONDS from 0 to 3600, got '" + value + "'";
    } else if (opt == "--reference-offset") {
        if (!ParseDecimal(value, -10, 10, setup.referenceOffsetC))
            error = "--reference-offset needs CELSIUS from -10 to 10, got '" + value + "'";
    } else {
        return false;
    }
    return true;
}

void Block::Configure(const InstrumentSetup& setup, double startC) {
    m_setup = setup;
    // Temperature and set point start equal and the rate at zero, so the block rests at startC
    // until it is given a new set point, unless it is set to wander.
    m_c = m_setPointC = startC;
    m_rate = 0.0;
    m_clock = 0.0;
}

void Block::Advance(double seconds) {
    const double slew = m_setup.slewCPerMinute / 60.0;
    const double tau = m_setup.timeConstantSeconds;
    while (seconds > 0) {
        const double dt = std::min(seconds, kStepSeconds);
        seconds -= dt;
        m_clock += dt;
        double target = m_setPointC;
        // Only the local target swings; the stored set point stays put, so queries for it keep
        // their answer.
        if (m_setup.unsettled) target += kWanderC * std::sin(2 * M_PI * m_clock / kWanderPeriodS);
        const double gap = target - m_c;
        // The division by tau squared needs a tau above 0; with tau 0 the block takes the
        // first-order path below even when overshoot is asked for. From rest, a gap of 10 C and a
        // tau of 20 s accelerate it by 10 / 400 = 0.025 C/s per second.
        if (m_setup.overshoot && tau > 0) {
            // A second-order loop, lightly damped: the rate is what is slew-limited.
            const double accel = (gap - 2 * kRingDamping * tau * m_rate) / (tau * tau);
            m_rate = std::clamp(m_rate + accel * dt, -slew, slew);
            m_c += m_rate * dt;
            continue;
        }
        // The exact first-order response over dt, or the whole gap when tau is 0. With the
        // defaults and a gap of 50 C, one 0.02 s step asks for about 0.05 C, but 10 C/min allows
        // only 0.0033 C. The slew limit therefore rules until the gap is down to about 3.3 C.
        double step = tau > 0 ? gap * (1 - std::exp(-dt / tau)) : gap;
        step = std::clamp(step, -slew * dt, slew * dt);
        m_c += step;
    }
}

bool Instruments::Open(const InstrumentSetup& setup, double startC, std::string& error) {
    m_setup = setup;
    m_block.Configure(setup, startC);
    m_source.baud = setup.sourceProto == "scpi" ? kScpiBaud : kAsciiBaud;
    m_reference.baud = kScpiBaud;
    // An empty link means this instrument was not asked for, so its port is left unopened.
    if (!setup.sourceLink.empty() && !m_source.link.Open(setup.sourceLink, m_source.baud, false, error))
        return false;
    if (!setup.referenceLink.empty() &&
        !m_reference.link.Open(setup.referenceLink, m_reference.baud, false, error))
        return false;
    return true;
}

void Instruments::Unlink() {
    m_source.link.Unlink();
    m_reference.link.Unlink();
}

void Instruments::AddFds(std::vector<pollfd>& fds) {
    for (Port* p : {&m_source, &m_reference}) {
        // Reset on each round, so a port skipped below cannot leave Serve an index from an earlier
        // poll.
        p->polled = kNotPolled;
        if (p->link.MasterFd() < 0) continue;
        p->link.DrainWatch();
        const bool present = p->link.ClientPresent();
        if (present != p->present) {
            // What nobody listens to is lost, as on a real line.
            p->present = present;
            p->in.clear();
            p->out.clear();
            if (!present) p->link.Flush();
        }
        // Watched even without a client, so that a change there can wake poll. Serve does not look
        // at this entry; the next AddFds drains it.
        fds.push_back({p->link.WatchFd(), POLLIN, 0});
        if (!present) continue;
        // Taken before the push, so it is the index of the entry added next. Entries ahead of it
        // must not be removed or inserted until Serve has run.
        p->polled = fds.size();
        // POLLOUT is asked for only while output waits; otherwise a writable pty would make poll
        // return at once, over and over.
        fds.push_back({p->link.MasterFd(), static_cast<short>(POLLIN | (p->out.empty() ? 0 : POLLOUT)), 0});
    }
}

void Instruments::Serve(const std::vector<pollfd>& fds, std::size_t, bool noise, std::mt19937& rng) {
    for (Port* p : {&m_source, &m_reference}) {
        if (p->polled == kNotPolled) continue;
        const short events = fds[p->polled].revents;
        if (events & POLLIN) Take(*p, p == &m_source, noise, rng);
        // Checked after Take, so a fresh answer goes out in the same pass. POLLIN has to count
        // here because POLLOUT was not requested while the queue was empty.
        if (!p->out.empty() && (events & POLLOUT || events & POLLIN)) {
            const ssize_t n = write(p->link.MasterFd(), p->out.data(), p->out.size());
            // A short write keeps the rest for the next round, and a failed one keeps it all.
            if (n > 0) p->out.erase(0, static_cast<std::size_t>(n));
        }
    }
}

void Instruments::Take(Port& port, bool source, bool noise, std::mt19937& rng) {
    char buf[256];
    // One read per call; anything beyond 256 bytes stays in the pty and makes the next poll report
    // it again.
    const ssize_t n = read(port.link.MasterFd(), buf, sizeof buf);
    if (n <= 0) return;
    // At other line settings an instrument receives only garbage.
    if (!MatchesLine(port.link.Line(), port.baud)) return;
    port.in.append(buf, static_cast<std::size_t>(n));
    for (;;) {
        // Either character ends a command, so "t\r\n" gives "t" and then an empty command, which
        // is skipped. An unfinished command stays in the buffer for the next read.
        const std::size_t end = port.in.find_first_of("\r\n");
        if (end == std::string::npos) break;
        const std::string command = Trimmed(port.in.substr(0, end));
        port.in.erase(0, end + 1);
        if (command.empty()) continue;
        // Called before the silence check, so a silent instrument still reports what it was sent.
        // Its commands have no effect, though, as Answer is what carries them out.
        if (onCommand) onCommand(source, command);
        if ((source && m_setup.silentSource) || (!source && m_setup.silentReference)) continue;
        port.out += Answer(command, source, noise, rng);
    }
    // Only an unfinished command is left here; dropping it past 128 bytes bounds the buffer when
    // no line end comes.
    if (port.in.size() > kMaxCommand) port.in.clear();
}

// An empty result means nothing is sent, which is how accepted set commands and unknown scpi
// commands end. The ascii block answers "?" to what it does not know.
std::string Instruments::Answer(const std::string& command, bool source, bool noise, std::mt19937& rng) {
    if (!source) {
        const std::string c = Upper(command);
        if (c == "*IDN?") return "KTR-SIM,REFERENCE,0002,1.0\n";
        if (c == "MEAS:TEMP?" || c == "FETC?") {
            std::normal_distribution<double> scatter(0.0, kReferenceNoiseC);
            // With noise off nothing is drawn from rng, so the reading is exactly the block plus
            // the offset.
            const double reading =
                m_block.Temperature() + m_setup.referenceOffsetC + (noise ? scatter(rng) : 0.0);
            return Fixed(reading, 4) + "\n";
        }
        return "";
    }
    double value = 0;
    if (m_setup.sourceProto == "ascii") {
        // The ascii commands are matched in their exact case, while the scpi ones are upper-cased
        // first.
        if (command == "*ver") return "KTR-SIM DRY BLOCK 1.0\r\n";
        if (command == "t") return "t: " + Fixed(m_block.Temperature(), 2) + " C\r\n";
        if (command == "s") return "set: " + Fixed(m_block.SetPoint(), 2) + " C\r\n";
        if (command == "u=c") return "";
        // A value that is malformed or outside -50..200 falls through to "?": "s=120.5" is taken
        // silently, "s=250" is not, and the set point stays.
        if (command.rfind("s=", 0) == 0 && ParseDecimal(command.substr(2), kMinSetC, kMaxSetC, value)) {
            m_block.Set(value);
            return "";
        }
        return "?\r\n";
    }
    const std::string c = Upper(command);
    if (c == "*IDN?") return "KTR-SIM,DRY-BLOCK,0001,1.0\n";
    if (c == "MEAS:TEMP?") return Fixed(m_block.Temperature(), 3) + "\n";
    // The block's own reference input: a probe beside the units, read as the readout reads it.
    if (c == "MEAS:REF?") {
        // This input goes quiet along with the separate readout, while the block's other queries
        // still answer.
        if (m_setup.silentReference) return "";
        std::normal_distribution<double> scatter(0.0, kReferenceNoiseC);
        return Fixed(m_block.Temperature() + m_setup.referenceOffsetC + (noise ? scatter(rng) : 0.0), 4) +
               "\n";
    }
    // Its own word on its stability: near its set point, and not after a swing through it.
    if (c == "SOUR:STAB?")
        return std::string(std::abs(m_block.Temperature() - m_block.SetPoint()) <= kStableBandC ? "1" : "0") +
               "\n";
    if (c == "SOUR:TEMP?") return Fixed(m_block.SetPoint(), 2) + "\n";
    // 10 is the length of "SOUR:TEMP " with its space. A refused value gets no reply either, so
    // only a query of the set point shows whether it was taken.
    if (c.rfind("SOUR:TEMP ", 0) == 0 && ParseDecimal(Trimmed(c.substr(10)), kMinSetC, kMaxSetC, value))
        m_block.Set(value);
    return "";
}

std::optional<double> Instruments::Follow(std::chrono::steady_clock::time_point now) {
    if (!Active()) return std::nullopt;
    // The first call has no earlier instant to measure from and only records the time.
    if (m_followed && now > *m_followed)
        m_block.Advance(std::chrono::duration<double>(now - *m_followed).count());
    // An earlier now leaves the mark alone, so no span is counted twice: calls at 5, 3 and 6 s
    // advance the block by 1 s, not 3.
    if (!m_followed || now > *m_followed) m_followed = now;
    // The block has already moved on, which a reference without a source needs for its readings;
    // only the baths get no temperature to follow.
    if (m_setup.sourceLink.empty()) return std::nullopt;
    return m_block.Temperature();
}

}  // namespace sim

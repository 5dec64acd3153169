// ktr5160-sim: one KTR5160 transmitter on a pseudo-terminal, or several on one line, for the tests
// and the demo.
//
//   ktr5160-sim --link PATH [--address N] [--baud RATE] [--stop 1|2] [--log FILE] [--noise 0|1]
//               [--seed N] [--control FIFO] [--set REG=VALUE]... [physics options] [fault options]
//               [--dump] [--station ADDR[:ID[:DELAYMS[:off]]]]... [--stations LIST]
//
// The slave side of a new pty is linked at PATH (an existing symbolic link there is replaced) and
// the simulator answers Modbus RTU functions 03, 06 and 16 at its own address and at address 0 until
// SIGINT, SIGTERM or the control command "quit"; it then removes the link and exits 0. At start it
// prints one line: "ktr5160-sim: slave /dev/pts/N address A baud B stop S link PATH".
//
// Default register bank (--dump prints it after the other options as "0xRRRR VALUE" lines, the value
// as unsigned decimal, and exits; the table shows temperatures signed):
//   0x0000 5160   model          0x0001 1   station address (--address, 1..247)
//   0x0002 0                     0x0003 5   baud code 9600 (--baud; 0 for a rate not in the list)
//   0x0004 8      channel count  0x0008 0   stop bits 1.0 (--stop 2 gives code 2, "2.0")
//   0x0009 0      parity NONE    0x0020 265 module temperature 26.5 °C   0x0021 23100 (0x5A3C) ID
//   channel            CH1    CH2    CH3    CH4    CH5    CH6     CH7    CH8
//   temperature, °C    25.00  25.03  24.96  25.21  23.87  -15.00  25.05  open
//   0x0028.. (0.1 °C)  250    250    250    252    239    -150    251    0xF800
//   0x003C.. (0.01 °C) 2500   2503   2496   2521   2387   -1500   2505   0xF800
//   0x0050.. (Ω)       10000  9987   10018  9907   10517  65535   9978   65535
//   0x0320.. (Ω, 32)   10000  9987   10018  9907   10517  77898   9978   0xFFFFFFFF
//   0x01F4.. offsets 0; 0x0258.. B values 3950.
//
// The model: each channel has a thermistor (R25, Bt; --r25, --beta, spread by --spread-r and
// --spread-b from --seed) whose sensor has a true temperature Ts (or is open). Its resistance is
// R = R25 * exp(Bt * (1/(Ts + 273.15) - 1/298.15)), rounded to 1 Ω in the registers; the 16-bit
// register saturates at 65535 and the 32-bit pair (high word first) holds at most 0xFFFFFFFE. The
// device computes from the exact R, with the channel's B value register B and its nominal resistance
// R0 (--r0): T = 1/(1/298.15 + ln(R/R0)/B) - 273.15 + offset, in 0.01 °C and rounded half away from
// zero to 0.1 °C (a B value of 0, or one no temperature fits, gives 0xF800). With the defaults
// (R25 = R0 = 10000, Bt = B = 3950) the reading is Ts + offset. Each sensor follows its medium's
// temperature (the commands temp and bath, --bath at start) with the time constant --lag, advanced
// on the steady clock whenever a request or command comes (exact: a medium holds still between
// commands); ohms, set and open act at once. An open channel reads 0xF800 in both temperature
// blocks, 65535 and 0xFFFFFFFF as its resistances. With --noise 1 (the default) every request draws a
// fresh error of -0.02 to +0.02 °C on each connected channel's sensor, shared by all views of that
// channel within the request; --noise 0 (and --dump) give exactly the table. --dump then prints "device R0
// OHMS ohm lag SECONDS s" and a line of truth per channel: "CH1 true 25.0000 degC R25 10000.000 ohm Bt
// 3950.000 K R 10000.000 ohm reports 25.00 degC" ("R open reports error" for an open channel).
//
// Writes: 06 and 16 accept the station address (1..247), the baud code (1..11), stop bits and parity
// (0..2), offsets and B values; the address, baud rate and stop bits take effect after the reply
// (stop code 1, "1.5", matches no pty setting, so the simulator then stays silent).
// A write to any other mapped register is answered with exception 02, like an unmapped register;
// a value out of range with exception 03. A request is answered only when the client has programmed
// the line to the simulator's own baud rate (within 2 %), stop bits and 8 data bits; parity is
// invisible on a pty. Bad CRCs are ignored; an unknown function code gets exception 01.
// A reply goes out once its own time on the line (10 bits a byte, 11 with two stop bits) has passed
// since the last byte of its request arrived.
//
// Faults change how replies go out (writes are still applied, except under --ignore-writes);
// faults.cpp holds their one table, from which the options, the control command "fault" and --help
// take them. --flood BYTES sends random bytes once a client opens the line. Every option takes its
// value as the next argument or after "=" (--link=PATH).
// --set REG=VALUE overrides a register at start, as the control command "set" does at run time.
//
// Instruments (instruments.h): --source PATH links a dry block at a pty of its own (--source-proto
// ascii|scpi, --source-slew, --source-tau); it is every unit's bath. --reference PATH links a readout of
// the block (--reference-offset). --source-silent, --source-overshoot, --source-unsettled and
// --reference-silent are their faults.
//
// --control FIFO creates a FIFO; each line written to it is one command:
//   fault NAME [ARG]   replaces all faults by this one, NAME as the option without "--"
//                      ("fault none" clears them; source-silent and reference-silent silence an
//                      instrument from now on)
//   flood BYTES        random bytes now (or when the next client opens)
//   set REG VALUE      REG and VALUE decimal or 0x hex; on a temperature or resistance register it
//                      moves the channel's sensor so that the register reads VALUE (0xF800 opens it)
//   temp CH CELSIUS    channel CH (1..8) is brought to the true temperature CELSIUS ("31.25"),
//                      above absolute zero, and connected; its sensor follows with the lag
//   bath CELSIUS       every channel's medium to CELSIUS; open channels stay open
//   ohms CH OHMS       channel CH's thermistor measures OHMS now (to 0.01 °C); its temperatures follow
//   open CH            channel CH has no sensor: "错误" and the open resistance
//   noise 0|1          quit
// Each command is acknowledged on stdout as "control: LINE" or "control failed: LINE: REASON"; a
// value out of range is refused with the range ("temp needs CELSIUS from -273.14 to 327.67, got ...").
//
// A bus: --station (repeatable) and --stations LIST ("1-32", "1,2,5-9") put units on the line instead
// of the one at --address, numbered 1.. in the order given. Each has its own register bank (the
// defaults, --baud, --stop and every --set, then its address and its ID in 0x0021: ID, or 23100 plus
// its number; the physics options too, each unit drawing thermistors of its own from the seed), an
// extra answer time DELAYMS and starts "off" (not on the line) when asked. Every unit
// addressed (or at address 0) that is on the line and at the line's settings answers; replies that
// overlap in time go out as one burst, their bytes OR-ed character by character, as a collision of
// two drivers garbles the line. The start line is followed by one line per unit:
// "ktr5160-sim: unit 1 address 1 id 23101 delay 0 on".
// Control commands act on the first unit unless prefixed "unit N"; three more act on a unit alone:
//   on / off           the unit is connected to / removed from the line
//   leave REQUESTS     the unit answers this many more requests to it and is removed as the next
//                      arrives (it neither applies nor answers that one): "a unit pulled mid-write"
// Faults, flood, noise and quit act on the whole line.
//
// --log FILE gets one line per request ("RX 01 03 00 28 00 01 04 02") and per burst written to the
// line ("TX ..."); bytes that formed no request (bad CRC, wrong line settings) are logged as RX too.
// Each command an instrument takes is logged as it arrives, "SOURCE MEAS:TEMP?" or "REFERENCE FETC?"
// (an instrument answers at once).

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "bus_line.h"
#include "faults.h"
#include "instruments.h"
#include "modbus/version.h"
#include "register_bank.h"
#include "simulator.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

constexpr const char* kOptionsUsage =
    "usage: ktr5160-sim --link PATH [options]\n"
    "  --link PATH        link the pty's slave side here (an existing symbolic link is replaced)\n"
    "  --address N        station address 1..247 (default 1); address 0 is answered too\n"
    "  --baud RATE        the only rate answered (default 9600): 50 75 110 134 150 300 600\n"
    "                     1200 1800 2400 4800 7200 9600 19200 38400 56000 57600 115200\n"
    "                     230400 460800 921600\n"
    "  --stop 1|2         the only stop bits answered (default 1)\n"
    "  --log FILE         one hex line per request (RX) and per burst sent (TX), and one per\n"
    "                     instrument command (SOURCE, REFERENCE)\n"
    "  --noise 0|1        +-0.02 degC per read on the temperatures (default 1)\n"
    "  --seed N           seed of the noise, the random bytes and the thermistors' spread\n"
    "  --set REG=VALUE    start with a register set (repeatable; decimal or 0x hex)\n"
    "  --r25 [CH=]OHMS    the thermistor's resistance at 25 degC, of CH 1..8 or of all\n"
    "                     (default 10000; repeatable)\n"
    "  --beta [CH=]K      the thermistor's B value in kelvin, likewise (default 3950)\n"
    "  --spread-r PCT     draw each thermistor's resistance within +-PCT % (\"1%\") from --seed\n"
    "  --spread-b PCT     draw each thermistor's B value within +-PCT % likewise\n"
    "  --r0 OHMS          the device's own nominal resistance at 25 degC (default 10000)\n"
    "  --bath CELSIUS     every channel's true temperature at start\n"
    "  --lag SECONDS      the sensors' time constant after a temp or bath command (default 0)\n"
    "  --control FIFO     commands at run time: fault NAME [ARG], flood BYTES, set REG VALUE,\n"
    "                     temp CH CELSIUS, bath CELSIUS, ohms CH OHMS, open CH, noise 0|1, quit\n"
    "  --station ADDR[:ID[:DELAYMS[:off]]]\n"
    "                     a unit on the line instead of --address (repeatable): its own ID\n"
    "                     (default 23100 + its number), extra answer time, and off to start removed\n"
    "  --stations LIST    units at the addresses of LIST (\"1-32\", \"1,2,5-9\")\n"
    "                     control commands take \"unit N\" before them to act on the N-th unit,\n"
    "                     and on, off, leave REQUESTS connect, remove or later remove it\n"
    "  --dump             print the register bank as \"0xRRRR VALUE\" lines, then each channel's\n"
    "                     truth beside what the device reports, and exit\n"
    "  --version          print the version and exit\n"
    "  an option's value may follow it after \"=\": --link=PATH\n";

std::string UsageText() {
    return std::string(kOptionsUsage) + sim::kInstrumentUsage +
           "faults (also as control commands: fault NAME [ARG], fault none):\n" + sim::FaultUsage() +
           "  --flood BYTES      random bytes once a client opens the line\n";
}

// The rates a client can select: the tool's serial port list and the transmitter's 56000. The
// transmitter's 43000 is left out, as every client refuses it.
constexpr int kClientRates[] = {50,   75,   110,   134,   150,   300,   600,    1200,   1800,   2400,  4800,
                                7200, 9600, 19200, 38400, 56000, 57600, 115200, 230400, 460800, 921600};

std::string ClientRatesText() {
    std::string text;
    for (int rate : kClientRates) text += (text.empty() ? "" : " ") + std::to_string(rate);
    return text;
}

bool ClientRate(long rate) {
    return std::find(std::begin(kClientRates), std::end(kClientRates), rate) != std::end(kClientRates);
}

int Usage(const std::string& message) {
    std::cerr << "ktr5160-sim: " << message << "\n" << UsageText();
    return 2;
}

bool ParseSet(const std::string& text, sim::Config& config) {
    const std::size_t eq = text.find('=');
    long reg = 0;
    long value = 0;
    if (eq == std::string::npos || !sim::ParseNumber(text.substr(0, eq), 0, 0xFFFF, reg) ||
        !sim::ParseNumber(text.substr(eq + 1), -32768, 0xFFFF, value))
        return false;
    config.sets.emplace_back(static_cast<int>(reg), static_cast<std::uint16_t>(value & 0xFFFF));
    return true;
}

int Dump(const sim::Config& config) {
    sim::RegisterBank bank;
    std::string error;
    if (!sim::InitialBank(config, bank, error)) return Usage(error);
    for (int reg : sim::RegisterBank::AllRegisters())
        std::printf("0x%04X %u\n", static_cast<unsigned>(reg),
                    static_cast<unsigned>(bank.Read(reg, 1, nullptr)[0]));
    // Every truth line has more than two words, so a reader of "0xRRRR VALUE" lines passes over it.
    std::printf("device R0 %.2f ohm lag %g s\n", bank.NominalOhms(), bank.LagSeconds());
    for (int ch = 0; ch < sim::kChannels; ++ch) {
        const sim::ChannelTruth truth = bank.Truth(ch);
        const int fine = static_cast<std::int16_t>(bank.Read(0x003C + ch, 1, nullptr)[0]);
        char ohms[48] = "R open";
        if (!truth.open) std::snprintf(ohms, sizeof ohms, "R %.3f ohm", truth.ohms);
        char reports[48] = "reports error";
        if (!truth.open && fine != static_cast<std::int16_t>(sim::kErrorMarker))
            std::snprintf(reports, sizeof reports, "reports %.2f degC", fine / 100.0);
        std::printf("CH%d true %.4f degC R25 %.3f ohm Bt %.3f K %s %s\n", ch + 1, truth.sensorCelsius,
                    truth.thermistor.r25, truth.thermistor.beta, ohms, reports);
    }
    return 0;
}

// "[CH=]VALUE": one channel's (0..7) or every channel's (-1) value within [low, high].
bool ParseChannelValue(const std::string& text, double low, double high, int& ch, double& value) {
    const std::size_t eq = text.find('=');
    long n = -1;
    if (eq != std::string::npos && !sim::ParseNumber(text.substr(0, eq), 1, sim::kChannels, n)) return false;
    ch = eq == std::string::npos ? -1 : static_cast<int>(n - 1);
    return sim::ParseDecimal(eq == std::string::npos ? text : text.substr(eq + 1), low, high, value);
}

// "1%" or "1" as the fraction 0.01, within 0 .. 50 %.
bool ParsePercent(const std::string& text, double& fraction) {
    double percent = 0;
    const std::string number = !text.empty() && text.back() == '%' ? text.substr(0, text.size() - 1) : text;
    if (!sim::ParseDecimal(number, 0, 50, percent)) return false;
    fraction = percent / 100.0;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    sim::Config config;
    bool dump = false;
    bool addressGiven = false;
    bool stationsGiven = false;
    for (int i = 1; i < argc; ++i) {
        // "--opt=value" or "--opt value".
        std::string opt = argv[i];
        std::string value;
        const std::size_t eq = opt.rfind("--", 0) == 0 ? opt.find('=') : std::string::npos;
        const bool inlineValue = eq != std::string::npos;
        if (inlineValue) {
            value = opt.substr(eq + 1);
            opt.erase(eq);
        }
        auto takeValue = [&]() {
            if (inlineValue) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        long n = 0;
        if (opt == "--dump" || opt == "--help" || opt == "-h" || opt == "--version") {
            if (inlineValue) return Usage(opt + " takes no value");
            if (opt == "--dump") {
                dump = true;
                continue;
            }
            if (opt == "--version") {
                std::cout << "ktr5160-sim " << ktr::kToolVersion << "\n";
                return 0;
            }
            std::cout << "ktr5160-sim: a KTR5160 transmitter on a pseudo-terminal\n" << UsageText();
            return 0;
        }
        if (const sim::FaultRow* fault = opt.rfind("--", 0) == 0 ? sim::FindFault(opt.substr(2)) : nullptr) {
            if (fault->argument && !takeValue()) return Usage("missing value after " + opt);
            if (!fault->argument && inlineValue) return Usage(opt + " takes no value");
            std::string error;
            if (!sim::SetFault(config.faults, fault->name, value, error)) return Usage(error);
            continue;
        }
        if (sim::InstrumentFlag(opt, config.instruments)) {
            if (inlineValue) return Usage(opt + " takes no value");
            continue;
        }
        if (!takeValue()) return Usage("missing value after " + opt);
        if (std::string error; sim::InstrumentOption(opt, value, config.instruments, error)) {
            if (!error.empty()) return Usage(error);
        } else if (opt == "--link") {
            config.link = value;
        } else if (opt == "--log") {
            config.log = value;
        } else if (opt == "--control") {
            config.control = value;
        } else if (opt == "--address" && sim::ParseNumber(value, 1, 247, n)) {
            config.address = static_cast<int>(n);
            addressGiven = true;
        } else if (opt == "--baud") {
            if (!sim::ParseNumber(value, 1, 4000000, n) || !ClientRate(n))
                return Usage("--baud " + value + " is not a rate a client can select: one of " +
                             ClientRatesText());
            config.baud = static_cast<int>(n);
        } else if (opt == "--stop" && (value == "1" || value == "2")) {
            config.stopBits = value == "2" ? 2 : 1;
        } else if (opt == "--noise" && (value == "0" || value == "1")) {
            config.noise = value == "1";
        } else if (opt == "--seed" && sim::ParseNumber(value, 0, 0xFFFFFFFFL, n)) {
            config.seed = static_cast<std::uint32_t>(n);
        } else if (opt == "--flood" && sim::ParseNumber(value, 1, 10000000, n)) {
            config.flood = n;
        } else if (opt == "--set" && ParseSet(value, config)) {
        } else if (opt == "--station" || opt == "--stations") {
            std::string error;
            sim::StationSetup setup;
            if (opt == "--station" ? !sim::ParseStation(value, setup, error)
                                   : !sim::ParseStationList(value, config.stations, error))
                return Usage(error);
            if (opt == "--station") config.stations.push_back(setup);
            if (config.stations.size() > sim::kMaxUnits)
                return Usage("at most " + std::to_string(sim::kMaxUnits) + " units on one line");
            stationsGiven = true;
        } else if (opt == "--r25" || opt == "--beta") {
            const bool r25 = opt == "--r25";
            const double high = r25 ? 4294967294.0 : 65535.0;
            int ch = -1;
            double v = 0;
            if (!ParseChannelValue(value, 1, high, ch, v))
                return Usage(opt + " needs [CH=]" + (r25 ? "OHMS" : "K") + ", CH from 1 to 8 and " +
                             (r25 ? "OHMS from 1 to 4294967294" : "K from 1 to 65535") + ", got '" + value +
                             "'");
            for (int c = 0; c < sim::kChannels; ++c)
                if (ch < 0 || c == ch)
                    (r25 ? config.physics.thermistors[c].r25 : config.physics.thermistors[c].beta) = v;
        } else if (opt == "--spread-r" || opt == "--spread-b") {
            if (!ParsePercent(value, opt == "--spread-r" ? config.physics.spreadR : config.physics.spreadB))
                return Usage(opt + " needs PCT from 0 to 50 (\"1%\" or \"1\"), got '" + value + "'");
        } else if (opt == "--r0") {
            if (!sim::ParseDecimal(value, 1, 4294967294.0, config.physics.nominalOhms))
                return Usage("--r0 needs OHMS from 1 to 4294967294, got '" + value + "'");
        } else if (opt == "--lag") {
            if (!sim::ParseDecimal(value, 0, 86400, config.physics.lagSeconds))
                return Usage("--lag needs SECONDS from 0 to 86400, got '" + value + "'");
        } else if (opt == "--bath") {
            double celsius = 0;
            const bool parsed = sim::ParseDecimal(value, -1e9, 1e9, celsius);
            const long centi = parsed ? std::lround(celsius * 100.0) : 0;
            if (!parsed || centi <= sim::kAbsoluteZeroCenti || centi > 32767)
                return Usage("--bath needs CELSIUS from -273.14 to 327.67, got '" + value + "'");
            config.physics.bathCenti = static_cast<int>(centi);
        } else {
            return Usage("bad option or value: " + opt + " " + value);
        }
    }
    if (addressGiven && stationsGiven)
        return Usage("--address is for one unit; give a bus's addresses with --station");
    if (dump) return Dump(config);
    if (config.link.empty()) return Usage("--link PATH is required");

    // SIGINT and SIGTERM are only delivered inside the simulator's wait, so none is lost between a
    // check of the flag and the next wait.
    sigset_t blocked;
    sigset_t waitMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    sim::Simulator simulator(config);
    return simulator.Run(g_stop, waitMask);
}

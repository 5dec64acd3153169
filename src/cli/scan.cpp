/*
 * Sends one short probe on each serial port at each rate and framing until something answers, then
 * asks it for its own address and line settings. RunScan turns the options into lists, opens a
 * port once and moves one session through the combinations, so an answer settles the port and the
 * search goes on with the next. Hits are collected as Found records, and the output and exit code
 * are made from them after the last port. AddScan fills the options from the command line and
 * hands a station list to RunStationScan instead.
 */
#include "cli/scan.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "bus/station_scan.h"
#include "cli/bus.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/line.h"
#include "cli/output.h"
#include "cli/session.h"
#include "transmitter/device_lists.h"
#include "transmitter/read_commands.h"

namespace cli {

namespace {

constexpr int kScanPorts = 16;  // where the port map keeps the common devices
// Goes into the time-out only: the time the reply needs on the line is reckoned from this length.
constexpr int kProbeReplyBytes = 15;
constexpr int kAnswerAllowanceMs = 100;  // a transmitter's turnaround, with room to spare
// The settings are read at this address as well, since the unit's own address is not known until
// that reading is back.
constexpr int kProbeStation = 0;

// The name is kept beside the values it stands for, so that the report can say at which framing
// the answer came.
struct Framing {
    std::string name;
    Parity parity;
    int stopBits;
};

// A name outside the list becomes 8N1. The command line lets only the four names through, so this
// matters to a caller that fills ScanOptions itself.
Framing FramingOf(const std::string& name) {
    if (name == "8E1") return {name, Parity::Even, 1};
    if (name == "8O1") return {name, Parity::Odd, 1};
    if (name == "8N2") return {name, Parity::None, 2};
    return {"8N1", Parity::None, 1};
}

// The time both frames need on the line, rounded up to whole milliseconds, plus the allowance:
// 23,958 µs gives 24 ms and a time-out of 124 ms. Slow rates thus get longer without making the
// fast ones wait.
int TryTimeoutMs(const LineSettings& s) {
    const std::string probe = ktr::ProbeRequestText();
    const int requestBytes = static_cast<int>(FrameOf(probe).size());
    const long long lineUs =
        TimingOf(s).LineTimeUs(static_cast<std::size_t>(requestBytes + kProbeReplyBytes));
    return kAnswerAllowanceMs + static_cast<int>((lineUs + 999) / 1000);
}

// "8E1" from the parity and stop-bit registers a transmitter answered with; "" when either is missing.
std::string FramingOfRegisters(const std::vector<ReadBlock>& registers) {
    // Stays empty for a register that was not read or holds no value, and one empty text is enough
    // to give up on the whole framing.
    std::string parity, stop;
    for (const auto& b : registers) {
        if (b.values.empty() || !b.values.front().present) continue;
        if (b.quantity == ktr::Quantity::Parity) parity = b.values.front().text;
        if (b.quantity == ktr::Quantity::StopBits) stop = b.values.front().text;
    }
    if (parity.empty() || stop.empty()) return "";
    // Any parity text other than "even" and "odd" counts as none, so "even" with "1" gives "8E1".
    const char p = parity == "even" ? 'E' : parity == "odd" ? 'O' : 'N';
    return std::string("8") + p + stop;
}

// The port, rate and framing say where the answer came; the registers hold what the unit says of
// itself. They are reported apart because the two may differ.
struct Found {
    std::string port;
    int baud;
    std::string framing;
    std::vector<ReadBlock> registers;
};

}  // namespace

int RunScan(const ScanOptions& options) {
    std::vector<std::string> ports = options.ports;
    // Remembered because an absent port is reported only when the user named it.
    const bool listed = !ports.empty();
    if (!listed)
        for (int n = 1; n <= kScanPorts; ++n) ports.push_back("COM" + std::to_string(n));
    std::vector<int> rates = options.rates;
    if (rates.empty()) {
        int count = 0;
        // The device list comes as a pointer and a count and is copied, so both sources of rates
        // end in the same vector.
        const int* bauds = ktr::DeviceBauds(count);
        rates.assign(bauds, bauds + count);
    }
    std::vector<Framing> framings;
    for (const auto& f : options.framings) framings.push_back(FramingOf(f));
    if (framings.empty())
        for (const char* f : {"8N1", "8E1", "8O1", "8N2"}) framings.push_back(FramingOf(f));
    // Done before the first port is opened, so a bad rate costs no time on the line.
    for (const int r : rates)
        if (r <= 0) return Report(Usage("scan: --rates: bad rate " + std::to_string(r)), options.json);

    // Counts probes sent, not combinations: those a port cannot be set to are left out.
    std::vector<Found> found;
    int tries = 0;
    int opened = 0;
    std::vector<std::string> unopened;  // named ports that did not open, and busy ones
    for (const auto& portText : ports) {
        std::string error;
        const auto target = ParsePortTarget(portText, error);
        // A TCP target has no rate or framing to search, so it ends the scan as a usage error, as
        // does a port text that cannot be read.
        if (!target || target->kind == PortTarget::Kind::Tcp)
            return Report(Usage("scan: " + (target ? "tries serial ports only, not " + portText : error)),
                          options.json);
        // The first combination only serves to open the port; the loops below set it again before
        // the probe.
        LineSettings first{rates.front(), framings.front().parity, framings.front().stopBits};
        std::unique_ptr<Line> line = OpenLine(*target, first, 1000, error);
        if (!line) {
            // An absent COMn is no news in a scan over all of them; a busy or named one is.
            if (listed || error.find("no such port") == std::string::npos) {
                std::cerr << "ktr5160-cli: " << error << std::endl;
                unopened.push_back(error);
            }
            continue;
        }
        ++opened;
        // Declared after the line and so destroyed before it at the end of each pass; the session
        // talks over that line.
        Session session(*line, first, OptionsFor(first, false, 1000, options.retries));
        bool answered = false;
        for (const int rate : rates) {
            for (const auto& framing : framings) {
                const LineSettings s{rate, framing.parity, framing.stopBits};
                if (!session.Reprogram(s, error)) continue;  // a rate this port cannot run at
                // Without a time-out from the user each try gets the one its own settings need, so
                // it is set again after every change of rate or framing.
                session.SetTimeoutMs(options.timeoutMs > 0 ? options.timeoutMs : TryTimeoutMs(s));
                ++tries;
                auto reply = session.Exchange(ktr::ProbeRequestText());
                const auto* f = std::get_if<Failure>(&reply);
                if (f && f->exitCode == kExitPort) break;
                // An exception reply counts as an answer: the unit refused the request, but it
                // understood it, so the rate and framing are right. Silence or a garbled reply
                // moves on to the next framing.
                if (f && f->exitCode != kExitException) continue;
                // Something answers here: ask it for its own settings.
                Found d{target->Text().toStdString(), rate, framing.name, {}};
                // Each setting is read by itself, and one that fails is left out. The device is
                // still reported with whatever came back.
                for (const auto q : {ktr::Quantity::StationAddress, ktr::Quantity::BaudRate,
                                     ktr::Quantity::Parity, ktr::Quantity::StopBits}) {
                    auto values = session.Read(*ktr::PlanRead(q, 0, false, false, kProbeStation));
                    if (auto* v = std::get_if<std::vector<ktr::Value>>(&values))
                        d.registers.push_back({q, *v, ""});
                }
                found.push_back(d);
                answered = true;
                break;
            }
            // Leaves the loop over the rates as well, so a port gives at most one device.
            if (answered) break;
        }
    }

    // Nothing found: a port error when a port asked for, or every port, could not be opened, since
    // then the search did not happen; otherwise nothing answered.
    std::optional<Failure> failure;
    // A port that could not be searched outweighs silence on the others: with COM3 busy and COM5
    // open but silent the result is a port error, not "no reply". Once a transmitter is found
    // neither applies, and the exit code is success.
    if (found.empty() && (opened == 0 || !unopened.empty())) {
        std::string message = "no transmitter found: ";
        if (opened == 0 && unopened.empty())
            message += "none of the ports exists";
        else
            for (std::size_t i = 0; i < unopened.size(); ++i) message += (i ? "; " : "") + unopened[i];
        failure = Failure{kExitPort, "port error", message};
    } else if (found.empty()) {
        failure =
            Failure{kExitNoReply, "no reply",
                    "no transmitter found (" + std::to_string(tries) + (tries == 1 ? " try)" : " tries)")};
    }

    if (options.json) {
        QJsonArray devices;
        for (const auto& d : found) {
            QJsonObject o{{"port", QString::fromStdString(d.port)},
                          {"answered_at",
                           QJsonObject{{"baud", d.baud}, {"framing", QString::fromStdString(d.framing)}}}};
            for (const auto& b : d.registers) InsertValues(o, KeyOf(b.quantity), b.values, false);
            // This is the framing the registers give, empty if parity or stop bits could not be
            // read; the one that worked on the line is under "answered_at".
            o.insert("framing", QString::fromStdString(FramingOfRegisters(d.registers)));
            devices.append(o);
        }
        QJsonObject result{{"devices", devices}, {"tries", tries}};
        if (failure)
            result.insert("error", QJsonObject{{"kind", QString::fromStdString(failure->kind)},
                                               {"message", QString::fromStdString(failure->message)},
                                               {"exit", failure->exitCode}});
        PrintJson(result);
    } else {
        for (const auto& d : found) {
            std::cout << d.port << ": transmitter";
            for (const auto& b : d.registers)
                std::cout << ", " << KeyOf(b.quantity) << " "
                          << (b.values.empty() ? "-" : TextOf(b.values.front(), ""));
            // Left out of the text when the registers did not give both parts.
            const std::string framing = FramingOfRegisters(d.registers);
            if (!framing.empty()) std::cout << " (" << framing << ")";
            std::cout << "; answered at " << d.baud << " " << d.framing << "\n";
        }
        if (found.empty()) std::cout << "no transmitter found (" << tries << " tries)\n";
        std::cout << std::flush;
    }
    // Ports that failed to open were already named on stderr as they came up. Only when none
    // exists has nothing been said there yet.
    if (failure && failure->exitCode == kExitPort && opened == 0 && unopened.empty())
        std::cerr << "ktr5160-cli: " << failure->message << std::endl;
    return failure ? failure->exitCode : kExitOk;
}

Command AddScan(CLI::App& app, Globals& g) {
    auto scan = std::make_shared<ScanOptions>();
    auto* scanCmd =
        app.add_subcommand("scan", "look for transmitters on every port, rate and framing (8N1 8E1 8O1 8N2)");
    scanCmd->add_option("--ports", scan->ports, "ports to try (default COM1..COM16)")->delimiter(',');
    scanCmd->add_option("--rates", scan->rates, "rates to try (default every rate the transmitter offers)")
        ->delimiter(',')
        ->check(LineRate());
    scanCmd->add_option("--framings", scan->framings, "framings to try (default 8N1,8E1,8O1,8N2)")
        ->delimiter(',')
        ->check(OneOf({"8N1", "8E1", "8O1", "8N2"}));
    // Set before the option is added, because capture_default_str takes the help's default from
    // the variable at that moment; the 0 of ScanOptions would be shown otherwise.
    scan->answerMs = ktr::bus::kDefaultAnswerAllowanceMs;
    auto* stations = scanCmd->add_option("--stations", scan->stations,
                                         "the stations of the line at --port and its settings, as 1-247 or "
                                         "1,2,5-9: each one's ID, and address collisions");
    // needs() makes the parser refuse --answer-ms without --stations, where it would have no
    // effect.
    scanCmd
        ->add_option("--answer-ms", scan->answerMs,
                     "with --stations: each probe's answer allowance, " + DurationNote(TimeUnit::Ms))
        ->transform(Duration(1, 10000, TimeUnit::Ms, "an answer allowance in whole ms"))
        ->needs(stations)
        ->capture_default_str();
    // A scan's tries are short unless the command line asks for a time-out or retries of its own.
    return {scanCmd, [&app, &g, scan] {
                if (!scan->stations.empty()) return RunStationScan(g, scan->stations, scan->answerMs);
                // The global value cannot tell a default from one the user typed, so the parser is
                // asked whether the option was given. 0 makes RunScan work out the time-out for
                // each try.
                scan->timeoutMs = app.count("--timeout") > 0 ? g.timeoutMs : 0;
                scan->retries = app.count("--retries") > 0 ? g.retries : 0;
                scan->json = g.json;
                return RunScan(*scan);
            }};
}

}  // namespace cli

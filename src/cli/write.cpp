#include "cli/write.h"

#include <QJsonArray>
#include <iostream>
#include <memory>

#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "transmitter/device_lists.h"
#include "transmitter/number_text.h"

namespace cli {

namespace {

// "CH3" or "3" -> 3.
int ParseChannel(const std::string& text) {
    std::string t = text;
    if (t.size() > 2 && (t[0] == 'C' || t[0] == 'c') && (t[1] == 'H' || t[1] == 'h')) t = t.substr(2);
    if (t.size() != 1 || t[0] < '1' || t[0] > '8') return 0;
    return t[0] - '0';
}

// After a write of the device's own line settings, this end follows it so the read-back reaches it.
std::function<bool(std::string&)> FollowLine(Session& session, const WriteRequest& w) {
    if (w.target != ktr::WriteTarget::BaudRate && w.target != ktr::WriteTarget::Parity &&
        w.target != ktr::WriteTarget::StopBits)
        return {};
    return [&session, w](std::string& note) {
        LineSettings s = session.Settings();
        const int code = std::stoi(w.values.front());
        if (w.target == ktr::WriteTarget::BaudRate) s.baud = ktr::BaudOfCode(code).value_or(s.baud);
        if (w.target == ktr::WriteTarget::Parity) {
            const auto p = ktr::ParityOfCode(code);
            s.parity = p == ktr::DeviceParity::Even  ? Parity::Even
                       : p == ktr::DeviceParity::Odd ? Parity::Odd
                                                     : Parity::None;
        }
        if (w.target == ktr::WriteTarget::StopBits)
            s.stopBits = ktr::StopTextOfCode(code).value_or("1") == "2" ? 2 : 1;
        std::string error;
        if (!session.Reprogram(s, error)) {
            note = "not read back: " + error + "; set the line to the new settings to check them";
            return false;
        }
        return true;
    };
}

int ReportWrite(const Globals& g, const WriteRequest& w, const ktr::WritePlan& plan, const WriteReport& r) {
    if (g.json)
        PrintJson(WriteJson(w, r));
    else
        std::cout << WriteText(plan.readBack.quantity, r) << std::flush;
    if (r.checked && !r.verified) {
        std::cerr << "ktr5160-cli: verification failure: the device holds other values than were written"
                  << std::endl;
        return kExitVerify;
    }
    return kExitOk;
}

std::variant<ktr::WritePlan, Failure> PlanOf(const Globals& g, const WriteRequest& w) {
    int readBackStation = g.address;
    if (w.target == ktr::WriteTarget::StationAddress && g.address != 0)
        readBackStation = std::stoi(w.values.front());
    if (readBackStation > 255)
        return Usage("a station address above 255 cannot be addressed to read it back");
    auto plan = ktr::PlanWrite(w.target, w.channel, w.values, g.address, readBackStation);
    if (auto* e = std::get_if<ktr::FieldError>(&plan))
        return Usage("cannot write '" + w.values.front() + "': " + e->message);
    return std::get<ktr::WritePlan>(plan);
}

int RunWrite(const Globals& g, const WriteRequest& w) {
    auto plan = PlanOf(g, w);
    if (auto* f = std::get_if<Failure>(&plan)) return Report(*f, g.json);
    auto connected = Connect(g);
    if (auto* f = std::get_if<Failure>(&connected)) return Report(*f, g.json);
    Session& session = *std::get<Connection>(connected).session;
    const auto& p = std::get<ktr::WritePlan>(plan);
    auto report = session.Write(p, FollowLine(session, w));
    if (auto* f = std::get_if<Failure>(&report)) return Report(*f, g.json);
    return ReportWrite(g, w, p, std::get<WriteReport>(report));
}

}  // namespace

QJsonObject WriteJson(const WriteRequest& w, const WriteReport& r) {
    QJsonArray values;
    for (std::size_t i = 0; i < r.written.size(); ++i) {
        QJsonObject v{{"label", QString::fromStdString(r.written[i].label)},
                      {"written", JsonOf(r.written[i])}};
        if (i < r.readBack.size()) {
            v.insert("read", JsonOf(r.readBack[i]));
            const std::string d = DifferenceText(r.written[i], r.readBack[i]);
            if (!d.empty()) v.insert("difference", ktr::ParseDecimalText(d).value_or(0));
        }
        values.append(v);
    }
    QJsonObject o{{"write", QString::fromStdString(w.name)},
                  {"verified", r.verified},
                  {"checked", r.checked},
                  {"values", values}};
    if (!r.note.empty()) o.insert("note", QString::fromStdString(r.note));
    return o;
}

std::string WriteText(const ktr::Quantity q, const WriteReport& r) {
    const std::string unit = ktr::UnitOf(q);
    std::string out;
    for (std::size_t i = 0; i < r.written.size(); ++i) {
        const auto& a = r.written[i];
        out +=
            NameOf(q) + (ktr::PerChannel(q) ? " " + a.label : std::string()) + ": wrote " + TextOf(a, unit);
        if (i < r.readBack.size()) {
            const auto& b = r.readBack[i];
            out += ", read back " + TextOf(b, unit);
            if (a.text == b.text)
                out += ": verified";
            else {
                const std::string d = DifferenceText(a, b);
                out += d.empty() ? ": DIFFERS" : ": DIFFERS by " + d + (unit.empty() ? "" : " " + unit);
            }
        }
        out += "\n";
    }
    if (!r.note.empty()) out += r.note + "\n";
    return out;
}

Command AddWrite(CLI::App& app, Globals& g) {
    // What the parse leaves: the subcommand's callback fills `w`, except for the channel and the baud
    // rate, which are checked after the parse so that their refusals are usage errors of our own.
    struct Args {
        WriteRequest w;
        std::string chText, valueText;
        std::vector<std::string> eight;
        int newAddress = 0, newBaud = 0, newStop = 0;
        std::string newParity;
        CLI::App* baud = nullptr;
    };
    auto args = std::make_shared<Args>();
    Args& a = *args;
    auto* write = app.add_subcommand("write", "write a value and verify it by reading it back");
    write->require_subcommand(1);
    auto channelWrite = [&](const char* name, const char* help, ktr::WriteTarget t) {
        auto* c = write->add_subcommand(name, help);
        c->add_option("channel", a.chText, "CH1..CH8")->required();
        c->add_option("value", a.valueText, "the value")->required();
        c->callback([&a, t, name] { a.w = {t, name, 0, {a.valueText}}; });
    };
    auto allWrite = [&](const char* name, const char* help, ktr::WriteTarget t) {
        auto* c = write->add_subcommand(name, help);
        c->add_option("values", a.eight, "eight values, CH1 first")->required()->expected(8);
        c->callback([&a, t, name] { a.w = {t, name, 0, a.eight}; });
    };
    channelWrite("offset", "one channel's offset, °C (write offset CH3 -0.15)", ktr::WriteTarget::Offset);
    allWrite("offsets", "all eight offsets, °C", ktr::WriteTarget::Offsets);
    channelWrite("b", "one channel's B value, K (write b CH1 3950)", ktr::WriteTarget::BValue);
    allWrite("bs", "all eight B values, K", ktr::WriteTarget::BValues);
    auto* wa = write->add_subcommand("address", "the transmitter's station address");
    wa->add_option("N", a.newAddress, "1..247")->required()->check(CLI::Range(0, 65535));
    wa->callback([&a] {
        a.w = {ktr::WriteTarget::StationAddress, "address", 0, {std::to_string(a.newAddress)}};
    });
    a.baud =
        write->add_subcommand("baud", "the transmitter's baud rate (this end follows it to read it back)");
    a.baud->add_option("RATE", a.newBaud, "600 .. 115200")->required();
    auto* wp = write->add_subcommand("parity", "the transmitter's parity");
    wp->add_option("PARITY", a.newParity, "none, odd or even")
        ->required()
        ->check(CLI::IsMember({"none", "odd", "even"}));
    wp->callback([&a] {
        a.w = {ktr::WriteTarget::Parity, "parity", 0, {std::to_string(*ktr::CodeOfParityName(a.newParity))}};
    });
    auto* ws = write->add_subcommand("stop", "the transmitter's stop bits");
    ws->add_option("BITS", a.newStop, "1 or 2")->required()->check(CLI::IsMember({1, 2}));
    ws->callback([&a] {
        a.w = {ktr::WriteTarget::StopBits, "stop", 0, {std::to_string(*ktr::CodeOfStopBits(a.newStop))}};
    });

    return {
        write, [&g, args] {
            Args& a = *args;
            if (a.baud->parsed()) {
                const auto code = ktr::CodeOfBaud(a.newBaud);
                if (!code)
                    return Report(Usage("the transmitter has no rate " + std::to_string(a.newBaud)), g.json);
                if (ktr::BaudListRule(*code) != *code)
                    return Report(Usage(std::to_string(a.newBaud) + " bit/s is not supported (不支持43000)"),
                                  g.json);
                a.w = {ktr::WriteTarget::BaudRate, "baud", 0, {std::to_string(*code)}};
            }
            if (a.w.target == ktr::WriteTarget::Offset || a.w.target == ktr::WriteTarget::BValue) {
                a.w.channel = ParseChannel(a.chText);
                if (a.w.channel == 0)
                    return Report(Usage("bad channel '" + a.chText + "' (CH1..CH8)"), g.json);
            }
            return RunWrite(g, a.w);
        }};
}

}  // namespace cli

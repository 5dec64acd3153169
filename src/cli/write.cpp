/*
 * Carries out one write to the transmitter and checks it by reading the value back. The parsed
 * arguments become a WriteRequest, which is checked and brought to the register's step, then
 * planned before the port is opened, so a bad value is refused without touching the line. The
 * write and its read-back go through the session, which has to change its own line settings when
 * the write changes the device's. If the device falls silent after such a change, or after a new
 * address, it is looked for where it was before. The outcome is printed as text or JSON, and
 * values that differ from those written give a failing exit code.
 */
#include "cli/write.h"

#include <QJsonArray>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/output.h"
#include "transmitter/device_lists.h"
#include "transmitter/number_text.h"
#include "transmitter/register_map.h"

namespace cli {

namespace {

// "CH3" or "3" -> 3.
int ParseChannel(const std::string& text) {
    // The prefix goes only when something follows it, in either case: "ch3" becomes "3", while
    // "CH" stays whole and is refused. One digit from 1 to 8 must remain, so "CH10" and "9" give
    // 0, which the caller takes as a bad channel.
    std::string t = text;
    if (t.size() > 2 && (t[0] == 'C' || t[0] == 'c') && (t[1] == 'H' || t[1] == 'h')) t = t.substr(2);
    if (t.size() != 1 || t[0] < '1' || t[0] > '8') return 0;
    return t[0] - '0';
}

// After a write of the device's own line settings, this end follows it so the read-back reaches it.
std::function<bool(std::string&)> FollowLine(Session& session, const WriteRequest& w) {
    // An empty function tells Session::Write that there is nothing to follow; the read-back then
    // uses the line as it stands.
    if (w.target != ktr::WriteTarget::BaudRate && w.target != ktr::WriteTarget::Parity &&
        w.target != ktr::WriteTarget::StopBits)
        return {};
    // The request is copied but the session is held by reference, so the function must not outlive
    // the session.
    return [&session, w](std::string& note) {
        // Starts from the settings in use and changes the one that was written; the other two must
        // stay as they are or the read-back would miss the device.
        LineSettings s = session.Settings();
        const int code = std::stoi(w.values.front());
        // The written value is the register's code, not the rate. A code without a rate leaves the
        // present one in place.
        if (w.target == ktr::WriteTarget::BaudRate) s.baud = ktr::BaudOfCode(code).value_or(s.baud);
        if (w.target == ktr::WriteTarget::Parity) {
            const auto p = ktr::ParityOfCode(code);
            // A code that yields neither even nor odd, or no parity at all, ends as None.
            s.parity = p == ktr::DeviceParity::Even  ? Parity::Even
                       : p == ktr::DeviceParity::Odd ? Parity::Odd
                                                     : Parity::None;
        }
        if (w.target == ktr::WriteTarget::StopBits)
            s.stopBits = ktr::StopTextOfCode(code).value_or("1") == "2" ? 2 : 1;
        std::string error;
        // If this end cannot take the new settings, the read-back is given up and the note says
        // why.
        if (!session.Reprogram(s, error)) {
            note = "not read back: " + error + "; set the line to the new settings to check them";
            return false;
        }
        return true;
    };
}

// Prints the result and turns it into the exit code. A write that was not checked does not count
// as failed: it ends with kExitOk, but without the `next` hint, which is given after a checked and
// verified write.
int ReportWrite(const Globals& g, const WriteRequest& w, const ktr::WritePlan& plan, WriteReport r,
                const std::string& next) {
    // The request's note, about rounding, comes before the report's own, one to a line.
    if (!w.note.empty()) r.note = w.note + (r.note.empty() ? "" : "\n" + r.note);
    const bool failed = r.checked && !r.verified;
    const OutcomeView& view = ViewOf(ktr::Outcome::NotKept);
    const Failure notKept{view.exitCode, view.kind,
                          "verification failure: the transmitter holds other values than were written"};
    if (g.json) {
        // The error goes into the same object as the values, so standard output still holds a
        // single JSON document.
        QJsonObject o = WriteJson(w, r);
        if (failed) o.insert("error", ErrorJson(notKept));
        PrintJson(o);
    } else {
        std::cout << WriteText(plan.readBack.quantity, r) << std::flush;
    }
    // Hints and errors go to standard error, so the output can be piped or parsed.
    if (!failed && r.checked && !next.empty()) std::cerr << "ktr5160-cli: " << next << std::endl;
    if (!failed) return kExitOk;
    std::cerr << "ktr5160-cli: " << notKept.message << std::endl;
    return notKept.exitCode;
}

bool LineSetting(ktr::WriteTarget t) {
    return t == ktr::WriteTarget::BaudRate || t == ktr::WriteTarget::Parity ||
           t == ktr::WriteTarget::StopBits;
}

// After a write of the device's line settings or address: what the next command needs to reach it, its
// options that differ from the defaults ("now use -b 19200 -P even"); "" after any other write.
std::string NextOptions(const Globals& g, const LineSettings& now, const WriteRequest& w) {
    // `now` must be the session's settings after the write, since FollowLine has changed them by
    // then.
    if (!LineSetting(w.target) && w.target != ktr::WriteTarget::StationAddress) return "";
    const Globals defaults;
    std::string options;
    // A new address is taken from the request, because `g` still holds the one the write was sent
    // to.
    const int address =
        w.target == ktr::WriteTarget::StationAddress ? std::stoi(w.values.front()) : g.address;
    if (address != defaults.address) options += " -a " + std::to_string(address);
    if (now.baud != defaults.baud) options += " -b " + std::to_string(now.baud);
    const std::string parity = now.parity == Parity::Even  ? "even"
                               : now.parity == Parity::Odd ? "odd"
                                                           : "none";
    if (parity != defaults.parity) options += " -P " + parity;
    if (now.stopBits != defaults.stop) options += " -s " + std::to_string(now.stopBits);
    // Nothing differs from the defaults, so options used for this command must be dropped from the
    // next one.
    return options.empty() ? "now leave out -a, -b, -P and -s: the defaults reach the transmitter"
                           : "now use" + options + " to reach the transmitter";
}

// Gives, for example, "19200 bit/s, parity even, 1 stop bit", for the note of KeptSettings.
std::string LineText(const LineSettings& s) {
    const char* parity = s.parity == Parity::Even ? "even" : s.parity == Parity::Odd ? "odd" : "none";
    return std::to_string(s.baud) + " bit/s, parity " + parity + ", " + std::to_string(s.stopBits) +
           (s.stopBits == 1 ? " stop bit" : " stop bits");
}

// A transmitter that echoed a write of its line settings but is silent at the new ones may have kept
// the old: if it answers there, what it holds is the write's result, a verification failure.
std::optional<WriteReport> KeptSettings(Session& session, const LineSettings& before,
                                        const ktr::WritePlan& p) {
    // Taken before the line is put back, as the note names both the settings that got no answer
    // and those that did.
    const LineSettings after = session.Settings();
    std::string error;
    // Without a result here the caller keeps the original no-reply failure. When the device does
    // answer, the session stays at the old settings, which are then the ones that reach it.
    if (!session.Reprogram(before, error)) return std::nullopt;
    auto back = session.Read(p.readBack);
    const auto* values = std::get_if<std::vector<ktr::Value>>(&back);
    if (!values) return std::nullopt;
    WriteReport r;
    // The written values are decoded from the reply that would hold them, so they have the same
    // form as the values read and can be compared one by one.
    r.written = ktr::ValuesOf(p.readBack, ktr::ReplyHolding(p));
    r.readBack = *values;
    r.verified = false;
    r.note = "the transmitter echoed the write but does not answer at " + LineText(after) +
             "; it still answers at " + LineText(before);
    return r;
}

// A transmitter that echoed a new station address but is silent there may have kept its own: if it
// answers at the station written to, what it holds is the write's result, a verification failure.
std::optional<WriteReport> KeptStation(Session& session, int station, const WriteRequest& w) {
    // The plan in use reads back at the new address, so a second one is made with the old station
    // for both. Its read-back is all that is sent; the write is not repeated.
    const auto plan = ktr::PlanWrite(w.target, w.channel, w.values, station, station);
    const auto* p = std::get_if<ktr::WritePlan>(&plan);
    if (!p) return std::nullopt;
    auto back = session.Read(p->readBack);
    const auto* values = std::get_if<std::vector<ktr::Value>>(&back);
    if (!values) return std::nullopt;
    WriteReport r;
    r.written = ktr::ValuesOf(p->readBack, ktr::ReplyHolding(*p));
    r.readBack = *values;
    r.verified = false;
    r.note = "the transmitter echoed the write but does not answer at station " + w.values.front() +
             "; it still answers at station " + std::to_string(station);
    return r;
}

}  // namespace

// Turns the request into the frames' plan, or into a usage error when the values cannot be
// encoded. For an address write the values must already hold a whole number as text, since it is
// parsed here.
std::variant<ktr::WritePlan, Failure> PlanOf(int station, const WriteRequest& w) {
    int readBackStation = station;
    // The device answers at its new address once it has taken it, so the read-back goes there.
    // With station 0 the read-back station stays 0.
    if (w.target == ktr::WriteTarget::StationAddress && station != 0)
        readBackStation = std::stoi(w.values.front());
    auto plan = ktr::PlanWrite(w.target, w.channel, w.values, station, readBackStation);
    if (std::get_if<ktr::FieldError>(&plan)) {
        std::string values;
        for (const auto& v : w.values) values += (values.empty() ? "" : " ") + v;
        return Usage("write " + w.name + ": " + values + " cannot be written");
    }
    return std::get<ktr::WritePlan>(plan);
}

// Writes and reads back, and after silence looks for a device that kept its old settings or
// address. A device found that way replaces the failure by a report with `verified` false; other
// failures pass through unchanged.
std::variant<WriteReport, Failure> WriteVerified(Session& session, int station, const WriteRequest& w,
                                                 const ktr::WritePlan& p) {
    // Must be read before the write: FollowLine changes the session's settings during it, and
    // KeptSettings needs the old ones.
    const LineSettings before = session.Settings();
    auto report = session.Write(p, FollowLine(session, w));
    if (auto* f = std::get_if<Failure>(&report)) {
        std::optional<WriteReport> kept;
        // Only silence calls for a second look.
        if (f->exitCode == kExitNoReply && LineSetting(w.target)) kept = KeptSettings(session, before, p);
        if (f->exitCode == kExitNoReply && w.target == ktr::WriteTarget::StationAddress && station != 0)
            kept = KeptStation(session, station, w);
        if (kept) report = *kept;
    }
    return report;
}

namespace {

// The plan comes first, so a request that cannot be encoded ends before the port is opened.
int RunWrite(const Globals& g, const WriteRequest& w) {
    auto plan = PlanOf(g.address, w);
    if (auto* f = std::get_if<Failure>(&plan)) return Report(*f, g.json);
    auto connected = Connect(g);
    if (auto* f = std::get_if<Failure>(&connected)) return Report(*f, g.json);
    // Refers into `connected`, which therefore has to live until the report is printed.
    Session& session = *std::get<Connection>(connected).session;
    const auto& p = std::get<ktr::WritePlan>(plan);
    // Set before anything is sent, since from here on an interruption leaves the device's state
    // unknown.
    SetInterruptNote("the write may or may not have reached the transmitter; read the value back to check");
    auto report = WriteVerified(session, g.address, w, p);
    if (auto* f = std::get_if<Failure>(&report)) return Report(*f, g.json);
    // The settings are read after the write, so the hint describes the line as it now is.
    return ReportWrite(g, w, p, std::get<WriteReport>(report), NextOptions(g, session.Settings(), w));
}

// The values of an offset or B value write, each checked against what its register holds and
// brought to the register's step; the texts are what the write's encoder takes.
std::optional<Failure> PrepareValues(WriteRequest& w) {
    // For a single-channel write `w.channel` must already be set, because the messages name it; in
    // a write of eight the channel is the position plus one. The first bad value ends the loop
    // with its usage error.
    const bool offsets = w.target == ktr::WriteTarget::Offset || w.target == ktr::WriteTarget::Offsets;
    const bool single = w.target == ktr::WriteTarget::Offset || w.target == ktr::WriteTarget::BValue;
    for (std::size_t i = 0; i < w.values.size(); ++i) {
        const std::string label = std::string(offsets ? "offset" : "B value") + " CH" +
                                  std::to_string(single ? w.channel : static_cast<int>(i) + 1);
        const std::string& text = w.values[i];
        const auto number = ktr::ParseDecimalText(text);
        if (!number)
            return Usage(label + ": '" + text + "' is not a number: " +
                         (offsets ? "an offset is a decimal number of °C, -327.68 to 327.67"
                                  : "a B value is a number of kelvin, " + BValueRangeText()));
        auto value = offsets ? OffsetValue(label, *number, text) : BValue(label, *number, text);
        if (auto* e = std::get_if<std::string>(&value)) return Usage(*e);
        const auto& v = std::get<RegisterValue>(value);
        // `text` refers to the entry that is replaced below, so the note has to be built first to
        // show what the user typed.
        if (v.rounded)
            w.note += (w.note.empty() ? "" : "\n") + label + ": " + text + (offsets ? " °C" : " K") +
                      " rounded to " + v.held +
                      (offsets ? ", the register's step is 0.01 °C" : ", the register holds whole kelvin");
        w.values[i] = v.text;
    }
    return std::nullopt;
}

}  // namespace

// Rounds an offset to hundredths and returns the text to encode, whether rounding changed it, and
// the text to show. For 0.154 the raw value is 15, the text "0.15" and `rounded` is true.
std::variant<RegisterValue, std::string> OffsetValue(const std::string& label, double value,
                                                     const std::string& shown) {
    const auto raw = ktr::RoundHalfEven(value * ktr::reg::kHundredths);
    // The limits are those of a signed 16-bit register and apply after rounding: 327.674 becomes
    // 32767 and passes with a rounding note, while 327.68 gives 32768 and is refused.
    if (!raw || *raw < -32768 || *raw > 32767)
        return label + ": " + shown + " °C is out of range: an offset is -327.68 to 327.67 °C";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(*raw) / ktr::reg::kHundredths);
    // A double's hundredths are not exact (0.15 * 100 is 15.000000000000002): only a true remainder counts.
    const bool rounded = std::fabs(value * ktr::reg::kHundredths - static_cast<double>(*raw)) > 1e-6;
    return RegisterValue{text, rounded, std::string(text) + " °C"};
}

std::string BValueRangeText() {
    return std::to_string(ktr::reg::kBValueMin) + " to " + std::to_string(ktr::reg::kBValueMax);
}

// Rounds a B value to whole kelvin: 3950.4 is held as 3950 and marked as rounded. The range is
// checked on the rounded number.
std::variant<RegisterValue, std::string> BValue(const std::string& label, double value,
                                                const std::string& shown) {
    const auto raw = ktr::RoundHalfEven(value);
    if (!raw || *raw < ktr::reg::kBValueMin || *raw > ktr::reg::kBValueMax)
        return label + ": " + shown + " K is out of range: a B value is " + BValueRangeText() + " K";
    // The encoder's text is the signed reading of the same 16 bits, so a raw 40000 would be passed
    // as -25536. The text shown to the user keeps the unsigned number.
    const std::int64_t bits = *raw > 32767 ? *raw - 65536 : *raw;
    return RegisterValue{std::to_string(bits), std::fabs(value - static_cast<double>(*raw)) > 1e-9,
                         std::to_string(*raw) + " K"};
}

// Pairs written and read values by position. An entry without a read-back keeps the null value and
// the state "missing" it starts with.
QJsonObject WriteJson(const WriteRequest& w, const WriteReport& r) {
    QJsonArray values;
    for (std::size_t i = 0; i < r.written.size(); ++i) {
        // What was written beside what the device holds now, in the shape of a read's value.
        QJsonObject v{{"written", JsonOf(r.written[i])}, {"value", QJsonValue::Null}, {"state", "missing"}};
        if (r.written[i].reading.channel > 0) v.insert("channel", r.written[i].reading.channel);
        if (i < r.readBack.size()) {
            QJsonObject read;
            // A scratch object takes the value in the form a read gives it; its value and state
            // are then copied, and no stated state means "good".
            InsertValues(read, "value", {r.readBack[i]}, false);
            v.insert("value", read.value("value"));
            v.insert("state", read.contains("value_state") ? read.value("value_state") : QJsonValue("good"));
            const ktr::Value& a = r.written[i];
            const ktr::Value& b = r.readBack[i];
            // The difference is read minus written and needs a number on both sides: 0.15 written
            // and 0.10 read give -0.05.
            if (a.number && b.number) {
                // At the register's own resolution; + 0.0 keeps a zero difference from printing as -0.
                const double scale = std::pow(10.0, b.reading.decimals);
                v.insert("difference", std::round((*b.number - *a.number) * scale) / scale + 0.0);
            }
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

// One line per written value, then the note. A value without a read-back ends after "wrote", with
// no verdict.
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
            // Compares the texts, so values count as verified when they read the same as shown. If
            // no difference can be given, the line says just DIFFERS.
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
    // The options and callbacks below hold plain references into this object. The function
    // returned at the end holds the shared pointer, so it must be kept for as long as the parser
    // may run.
    auto args = std::make_shared<Args>();
    Args& a = *args;
    auto* write = app.add_subcommand("write", "write a value and verify it by reading it back");
    write->require_subcommand(1);
    auto channelWrite = [&](const char* name, const char* help, const std::string& value,
                            ktr::WriteTarget t) {
        auto* c = write->add_subcommand(name, help);
        c->add_option("CHANNEL", a.chText, "CH1..CH8")->required();
        c->add_option("VALUE", a.valueText, value)->required();
        // `t` and `name` are copied because the callback runs during the parse, after this
        // function has returned; `name` points to a string literal. The channel stays 0 until the
        // action parses it.
        c->callback([&a, t, name] { a.w = {t, name, 0, {a.valueText}, ""}; });
    };
    auto allWrite = [&](const char* name, const char* help, const std::string& values, ktr::WriteTarget t) {
        auto* c = write->add_subcommand(name, help);
        c->add_option("VALUES", a.eight, values)->required()->expected(8);
        c->callback([&a, t, name] { a.w = {t, name, 0, a.eight, ""}; });
    };
    channelWrite("offset", "one channel's offset, °C (write offset CH3 -0.15)", "°C, -327.68 to 327.67",
                 ktr::WriteTarget::Offset);
    allWrite("offsets", "all eight offsets, °C", "eight offsets in °C, CH1 first, each -327.68 to 327.67",
             ktr::WriteTarget::Offsets);
    channelWrite("b", "one channel's B value, K (write b CH1 3950)", "K, " + BValueRangeText(),
                 ktr::WriteTarget::BValue);
    allWrite("bs", "all eight B values, K", "eight B values in K, CH1 first, each " + BValueRangeText(),
             ktr::WriteTarget::BValues);
    auto* wa = write->add_subcommand("address", "the transmitter's station address");
    wa->add_option("N", a.newAddress, "1..247")->required()->check(Whole(1, 247, "a station address"));
    wa->callback([&a] {
        a.w = {ktr::WriteTarget::StationAddress, "address", 0, {std::to_string(a.newAddress)}, ""};
    });
    // Has no callback: the rate is looked up in the action, which uses this pointer to see whether
    // the subcommand was given.
    a.baud =
        write->add_subcommand("baud", "the transmitter's baud rate (this end follows it to read it back)");
    a.baud->add_option("RATE", a.newBaud, "600 .. 115200")
        ->required()
        ->check(Whole(1, 4000000, "a rate in bit/s"));
    auto* wp = write->add_subcommand("parity", "the transmitter's parity");
    wp->add_option("PARITY", a.newParity, "none, odd or even")
        ->required()
        ->check(OneOf({"none", "odd", "even"}));
    wp->callback([&a] {
        // The check on the option runs before this callback and limits the names, so the code can
        // be dereferenced without a test.
        a.w = {
            ktr::WriteTarget::Parity, "parity", 0, {std::to_string(*ktr::CodeOfParityName(a.newParity))}, ""};
    });
    auto* ws = write->add_subcommand("stop", "the transmitter's stop bits");
    ws->add_option("BITS", a.newStop, "1 or 2")->required()->check(OneOf({"1", "2"}));
    ws->callback([&a] {
        a.w = {ktr::WriteTarget::StopBits, "stop", 0, {std::to_string(*ktr::CodeOfStopBits(a.newStop))}, ""};
    });

    return {write, [&g, args] {
                Args& a = *args;
                if (a.baud->parsed()) {
                    const auto code = ktr::CodeOfBaud(a.newBaud);
                    std::vector<std::string> rates;
                    int count = 0;
                    const int* bauds = ktr::DeviceBauds(count);
                    for (int i = 0; i < count; ++i) {
                        const auto c = ktr::CodeOfBaud(bauds[i]);
                        // Lists a rate only if it has a code that BaudListRule leaves unchanged,
                        // the same test the requested rate must pass below.
                        if (c && ktr::BaudListRule(*c) == *c) rates.push_back(std::to_string(bauds[i]));
                    }
                    const std::string allowed = "; the transmitter runs at " + ListText(rates) + " bit/s";
                    if (!code)
                        return Report(Usage("write baud: the transmitter has no rate " +
                                            std::to_string(a.newBaud) + " bit/s" + allowed),
                                      g.json);
                    // A rate may have a code and still be refused, when the rule turns that code
                    // into another one.
                    if (ktr::BaudListRule(*code) != *code)
                        return Report(Usage("write baud: " + std::to_string(a.newBaud) +
                                            " bit/s is not supported by the transmitter" + allowed),
                                      g.json);
                    a.w = {ktr::WriteTarget::BaudRate, "baud", 0, {std::to_string(*code)}, ""};
                }
                // The channel must be settled before PrepareValues, which puts it in its messages.
                // Writes of all eight values keep channel 0.
                if (a.w.target == ktr::WriteTarget::Offset || a.w.target == ktr::WriteTarget::BValue) {
                    a.w.channel = ParseChannel(a.chText);
                    if (a.w.channel == 0)
                        return Report(
                            Usage("write " + a.w.name + ": bad channel '" + a.chText + "' (CH1..CH8)"),
                            g.json);
                }
                if (a.w.target == ktr::WriteTarget::Offset || a.w.target == ktr::WriteTarget::Offsets ||
                    a.w.target == ktr::WriteTarget::BValue || a.w.target == ktr::WriteTarget::BValues)
                    if (auto f = PrepareValues(a.w)) return Report(*f, g.json);
                return RunWrite(g, a.w);
            }};
}

}  // namespace cli

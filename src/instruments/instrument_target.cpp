/*
 * Splits an instrument's command-line name into profile, port and optional baud rate, and checks
 * the form of each. It looks at the text alone: neither the profile file nor the port is opened.
 * The first part that does not fit ends the parse, with a message that quotes the whole text and
 * shows the expected form.
 */
#include "instruments/instrument_target.h"

#include "instruments/profile.h"

namespace ins {

namespace {

constexpr int kMinBaud = 50;
constexpr int kMaxBaud = 4000000;

const char* const kForm = " (expected PROFILE:PORT[@BAUD], as ascii:COM7@2400 or ./block.json:/dev/ttyUSB2)";

bool IsBuiltIn(const std::string& name) {
    for (const std::string& n : BuiltInNames())
        if (n == name) return true;
    return false;
}

bool LooksLikeFile(const std::string& name) {
    // A bare "block.json" counts as a path, but ".json" alone does not, as a name must come before
    // the ending.
    return name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
           (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0);
}

}  // namespace

std::optional<InstrumentTarget> ParseInstrumentTarget(const std::string& text, std::string& error) {
    auto refuse = [&](const std::string& why) {
        error = "bad instrument '" + text + "': " + why + kForm;
        return std::nullopt;
    };
    // The port is after the last colon: a profile's path may hold one (C:\...), a port never does.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return refuse("no port");
    InstrumentTarget target;
    target.profile = text.substr(0, colon);
    std::string port = text.substr(colon + 1);
    if (target.profile.empty()) return refuse("no profile");
    const std::size_t at = port.rfind('@');
    if (at != std::string::npos) {
        const std::string baud = port.substr(at + 1);
        port = port.substr(0, at);
        // At most seven digits are let through, enough for kMaxBaud, so stoi below can neither
        // throw nor overflow.
        if (baud.empty() || baud.size() > 7 || baud.find_first_not_of("0123456789") != std::string::npos)
            return refuse("the baud rate '" + baud + "' is no whole number");
        const int value = std::stoi(baud);
        if (value < kMinBaud || value > kMaxBaud)
            return refuse("the baud rate " + baud + " lies outside " + std::to_string(kMinBaud) + " to " +
                          std::to_string(kMaxBaud));
        target.baud = value;
    }
    if (port.empty()) return refuse("no port");
    // "COM7" and "com7" pass; "Com7", "COM" and "COM07" do not. A leading zero is refused, so each
    // port has one spelling once the prefix is put in capitals below.
    const bool com = port.size() > 3 && (port.compare(0, 3, "COM") == 0 || port.compare(0, 3, "com") == 0) &&
                     port.find_first_not_of("0123456789", 3) == std::string::npos && port[3] != '0';
    if (!com && port[0] != '/') return refuse("the port '" + port + "' is neither COMn nor a device path");
    if (com) port = "COM" + port.substr(3);
    target.port = port;
    // A built-in name wins over a file of the same name; "./ascii" still reaches the file.
    target.builtIn = IsBuiltIn(target.profile);
    if (!target.builtIn && !LooksLikeFile(target.profile))
        return refuse("no command set '" + target.profile + "' (ascii, scpi, or a profile file's path)");
    return target;
}

}  // namespace ins

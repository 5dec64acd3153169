/*
 * Turns the global options into an open line with a session on it, reads input files whole, and
 * builds the checks that argument texts pass through. Connect goes stage by stage, from the port
 * text to a target, an open line and then the session, and the first stage that fails returns its
 * own Failure. The validators keep CLI11's convention: an empty string accepts the text, anything
 * else is the refusal. What they need is captured by value, so they can outlive the call that
 * built them. Only Duration rewrites the text it checks.
 */
#include "cli/command.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "modbus/line_timing.h"
#include "records/whole_file.h"
#include "serial/line_tables.h"
#include "transmitter/device_lists.h"

namespace cli {

namespace {

// A rate the transmitter can run at (its list holds 43000, which it does not support).
bool DeviceRate(long rate) {
    // Being listed is not enough: the rate counts only if BaudListRule gives its code back
    // unchanged. The code is tested first because an unlisted rate has none to dereference.
    const auto code = ktr::CodeOfBaud(static_cast<int>(rate));
    return code && ktr::BaudListRule(*code) == *code;
}

}  // namespace

LineSettings SettingsOf(const Globals& g) {
    LineSettings s;
    s.baud = g.baud;
    // Any text other than "even" or "odd" becomes no parity without an error, so a misspelling has
    // to be refused before it gets here.
    s.parity = g.parity == "even" ? Parity::Even : g.parity == "odd" ? Parity::Odd : Parity::None;
    s.stopBits = g.stop;
    return s;
}

Failure Usage(const std::string& message) {
    return {kExitUsage, "usage error", message};
}

// A missing or malformed port is a usage error; only a well-formed target that cannot be opened
// gives kExitPort.
std::variant<Connection, Failure> Connect(const Globals& g) {
    if (g.port.empty()) return Usage("no port: give --port COMn, a device path or tcp://HOST:PORT");
    std::string error;
    const auto target = ParsePortTarget(g.port, error);
    if (!target) return Usage(error);
    Connection c;
    const LineSettings settings = SettingsOf(g);
    // A time-out of 0 is replaced by kDeviceAnswerMs for the line only; the session's options
    // below get the 0 itself.
    c.line = OpenLine(*target, settings, g.timeoutMs > 0 ? g.timeoutMs : ktr::kDeviceAnswerMs, error);
    if (!c.line) return Failure{kExitPort, "port error", error};
    // The session is built on the Line object that c.line owns. Moving the Connection moves the
    // pointers, not that object, and since session is declared after line it is destroyed first.
    c.session = std::make_unique<Session>(*c.line, settings,
                                          OptionsFor(settings, c.line->Network(), g.timeoutMs, g.retries));
    return c;
}

std::variant<QByteArray, Failure> ReadInputFile(const std::string& path, const char* what) {
    QByteArray bytes;
    const records::Status read = records::ReadWhole(QString::fromStdString(path), kMaxInputFileBytes,
                                                    QString::fromLatin1(what), bytes);
    if (!read) return Failure{kExitFile, "file error", read.message.toStdString()};
    return bytes;
}

std::string Heading(ktr::Quantity q, const Globals& g) {
    switch (q) {
        case ktr::Quantity::Temperatures:
            return g.fine ? "temperature °C (0.01)" : "temperature °C";
        case ktr::Quantity::Resistances:
            return g.wide ? "resistance Ω (32-bit)" : "resistance Ω";
        case ktr::Quantity::Offsets:
            return "offset °C";
        case ktr::Quantity::BValues:
            return "B value K";
        default:
            return "";
    }
}

CLI::Validator LineRate() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            ktr::InitLineTables();
            char* end = nullptr;
            const long rate = std::strtol(text.c_str(), &end, 10);
            // The range is tested before the cast to 32 bits: where long has 64, 4294976896 would
            // otherwise wrap to 9600 and pass. It also catches strtol's clamped result on
            // overflow.
            const bool known = rate > 0 && rate <= 4000000 &&
                               (ktr::BaudToCode(static_cast<std::int32_t>(rate)) >= 0 || DeviceRate(rate));
            if (end == text.c_str() || *end != '\0' || !known)
                return "not a line rate the serial port can be set to: " + text +
                       " (the transmitter runs at 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600 "
                       "or 115200 bit/s)";
            return std::string();
        },
        "RATE");
}

std::string ListText(const std::vector<std::string>& words) {
    std::string out;
    // The last word is tested after the first, so a single word stands alone and two become "a or
    // b" with no comma. An empty list gives an empty string.
    for (std::size_t i = 0; i < words.size(); ++i)
        out += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return out;
}

CLI::Validator Whole(long long min, long long max, const std::string& what, const std::string& note) {
    const std::string allowed = what + " from " + std::to_string(min) + " to " + std::to_string(max) +
                                (note.empty() ? "" : " " + note);
    return CLI::Validator(
        [min, max, allowed](std::string& text) -> std::string {
            // strtoll would skip leading spaces and take "12abc" as 12; only digits with a sign count.
            const bool digits = !text.empty() && text.find_first_not_of("+-0123456789") == std::string::npos;
            // strtoll sets errno on overflow but does not clear it on success, so a leftover
            // ERANGE would refuse a good number.
            errno = 0;
            char* end = nullptr;
            const long long n = std::strtoll(text.c_str(), &end, 10);
            // The character test lets "+-" and "1-2" through; they fail here because strtoll stops
            // at a character that is not the end of the text.
            if (!digits || *end != '\0' || errno == ERANGE || n < min || n > max)
                return allowed + ", not " + text;
            return std::string();
        },
        "N");
}

CLI::Validator Decimal(double min, double max, const std::string& what) {
    std::ostringstream range;
    range << what << " from " << min << " to " << max;
    const std::string allowed = range.str();
    return CLI::Validator(
        [min, max, allowed](std::string& text) -> std::string {
            char* end = nullptr;
            // Empty text becomes NAN and leaves end null, so isfinite has to be tested before *end
            // is read. It is also what stops "nan", which neither range comparison would catch.
            const double v = text.empty() ? NAN : std::strtod(text.c_str(), &end);
            if (!std::isfinite(v) || *end != '\0' || v < min || v > max) return allowed + ", not " + text;
            return std::string();
        },
        "S");
}

std::string DurationNote(TimeUnit unit) {
    return unit == TimeUnit::Ms ? "in ms unless a unit follows: 1500ms, 1.5s"
                                : "in seconds unless a unit follows: 90s, 1.5min, 500ms";
}

CLI::Validator Duration(double min, double max, TimeUnit unit, const std::string& what) {
    std::ostringstream range;
    range << what << " from " << min << " to " << max;
    const std::string allowed = range.str();
    return CLI::Validator(
        [min, max, unit, allowed](std::string& text) -> std::string {
            struct Suffix {
                const char* name;
                double seconds;
            };
            static const Suffix kSuffixes[] = {{"ms", 0.001}, {"s", 1.0}, {"min", 60.0}};
            const std::string refused =
                allowed + ", not " + text + " (a unit may follow the number: 1500ms, 1.5s)";
            // Digits, a point and a sign only before the unit: strtod would also take "1e3", "0x10", "inf".
            const std::size_t end = text.find_first_not_of("+-.0123456789");
            const std::string number = text.substr(0, end);
            // substr throws when it starts at npos, so text without a unit is handled apart.
            // "1500ms" splits into "1500" and "ms"; "1500 ms" leaves " ms", which matches no
            // suffix.
            const std::string suffix = end == std::string::npos ? "" : text.substr(end);
            char* stop = nullptr;
            const double n = number.empty() ? NAN : std::strtod(number.c_str(), &stop);
            // A unit with no number arrives as NAN with stop still null, so the order of the tests
            // matters. "1.2.3" is refused because strtod stops at the second point.
            if (!std::isfinite(n) || *stop != '\0') return refused;
            double seconds = unit == TimeUnit::Ms ? 0.001 : 1.0;
            if (!suffix.empty()) {
                const Suffix* s = nullptr;
                for (const Suffix& x : kSuffixes)
                    if (suffix == x.name) s = &x;
                if (!s) return refused;
                seconds = s->seconds;
            }
            // Goes through seconds into the option's unit: "1.5s" for an Ms option is 1.5 * 1 /
            // 0.001 = 1500, and "1.5min" for an S option is 90.
            const double v = n * seconds / (unit == TimeUnit::Ms ? 0.001 : 1.0);
            const double whole = std::round(v);
            // The tolerance absorbs floating-point error from the conversion, while a real
            // fraction is refused: "1.5ms" rounds to 2 and is 0.5 away.
            if (v < min || v > max || (unit == TimeUnit::Ms && std::fabs(v - whole) > 1e-6)) return refused;
            char out[64];
            // Milliseconds are written without a decimal point so that an integer option can
            // convert them; 17 significant digits let the seconds read back as the same double.
            if (unit == TimeUnit::Ms)
                std::snprintf(out, sizeof out, "%.0f", whole);
            else
                std::snprintf(out, sizeof out, "%.17g", v);
            text = out;
            return std::string();
        },
        unit == TimeUnit::Ms ? "MS" : "S");
}

CLI::Validator OneOf(const std::vector<std::string>& words) {
    return CLI::Validator(
        [words](std::string& text) -> std::string {
            for (const auto& w : words)
                if (text == w) return std::string();
            return ListText(words) + ", not " + text;
        },
        "");
}

}  // namespace cli

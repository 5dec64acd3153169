#include "faults.h"

#include <cerrno>
#include <cstdlib>

namespace sim {

namespace {

constexpr long kMaxMs = 60000;
constexpr long kMaxOversize = 250;

}  // namespace

bool ParseNumber(const std::string& text, long low, long high, long& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const long v = std::strtol(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < low || v > high) return false;
    value = v;
    return true;
}

bool FaultTakesArgument(const std::string& name) {
    return name == "split" || name == "delay" || name == "oversize";
}

bool SetFault(Faults& faults, const std::string& name, const std::string& arg, std::string& error) {
    long n = 0;
    if (FaultTakesArgument(name)) {
        if (!ParseNumber(arg, 0, name == "oversize" ? kMaxOversize : kMaxMs, n)) {
            error = "fault " + name + " needs a number, got '" + arg + "'";
            return false;
        }
    } else if (!arg.empty()) {
        error = "fault " + name + " takes no argument";
        return false;
    }
    if (name == "none") {
        faults = Faults{};
    } else if (name == "split") {
        faults.splitGapMs = static_cast<int>(n);
    } else if (name == "bad-crc") {
        faults.badCrc = true;
    } else if (name == "delay") {
        faults.delayMs = static_cast<int>(n);
    } else if (name == "twice") {
        faults.twice = true;
    } else if (name == "silent") {
        faults.silent = true;
    } else if (name == "oversize") {
        faults.oversize = static_cast<int>(n);
    } else if (name == "one-byte") {
        faults.oneByte = true;
    } else {
        error = "unknown fault '" + name + "'";
        return false;
    }
    return true;
}

}  // namespace sim

/*
 * Keeps the table of faults and the strict number parsers that the simulator's options rely on.
 * One table row serves the lookup by name, the argument's limits, the change to Faults and the
 * help line, so a new fault needs only a row here and a field to set. SetFault finds the row,
 * checks the argument and then lets the row's function change the caller's Faults.
 */
#include "faults.h"

#include <cerrno>
#include <cstdlib>

namespace sim {

namespace {

constexpr long kMaxMs = 60000;
constexpr long kMaxOversize = 250;
constexpr std::size_t kHelpColumn = 21;

// clang-format off
const std::vector<FaultRow> kFaults = {
    {"split", "GAP_MS", 0, kMaxMs, "each reply in two bursts GAP_MS apart",
     [](Faults& f, long n) { f.splitGapMs = static_cast<int>(n); }},
    {"bad-crc", nullptr, 0, 0, "garbled CRC", [](Faults& f, long) { f.badCrc = true; }},
    {"delay", "MS", 0, kMaxMs, "extra wait before each reply",
     [](Faults& f, long n) { f.delayMs = static_cast<int>(n); }},
    {"twice", nullptr, 0, 0, "each reply twice, 20 ms apart", [](Faults& f, long) { f.twice = true; }},
    {"silent", nullptr, 0, 0, "no replies", [](Faults& f, long) { f.silent = true; }},
    {"oversize", "N", 0, kMaxOversize, "N extra bytes before a valid CRC",
     [](Faults& f, long n) { f.oversize = static_cast<int>(n); }},
    {"one-byte", nullptr, 0, 0, "only the first byte of each reply", [](Faults& f, long) { f.oneByte = true; }},
    {"ignore-writes", nullptr, 0, 0, "writes echoed but not applied", [](Faults& f, long) { f.ignoreWrites = true; }},
    {"leave-after-writes", "N", 1, 10000, "a unit leaves the line once it has applied N writes",
     [](Faults& f, long n) { f.leaveAfterWrites = static_cast<int>(n); }},
};
// clang-format on

}  // namespace

bool ParseNumber(const std::string& text, long low, long high, long& value) {
    if (text.empty()) return false;
    // strtol sets errno on overflow but never clears it, so an older error would make a good
    // number fail.
    errno = 0;
    char* end = nullptr;
    // The base is picked by hand because base 0 would read "010" as octal 8; here it is 10, and
    // "0x1F" is 31. A bare "0x" is read as decimal and refused at the x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const long v = std::strtol(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < low || v > high) return false;
    value = v;
    return true;
}

bool ParseDecimal(const std::string& text, double low, double high, double& value) {
    // Keeps out what strtod would otherwise take: exponents, "inf", "nan", hexadecimal and leading
    // spaces.
    if (text.empty() || text.find_first_not_of("+-.0123456789") != std::string::npos) return false;
    char* end = nullptr;
    // Unlike in ParseNumber, value is overwritten even when the range check then fails, so look at
    // the result before using it.
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && value >= low && value <= high;
}

const std::vector<FaultRow>& FaultTable() {
    return kFaults;
}

const FaultRow* FindFault(const std::string& name) {
    for (const auto& row : kFaults) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

bool SetFault(Faults& faults, const std::string& name, const std::string& arg, std::string& error) {
    if (name == "none") {
        if (!arg.empty()) {
            error = "fault none takes no argument";
            return false;
        }
        // A fresh Faults also puts splitGapMs and leaveAfterWrites back to -1, their "off" value,
        // where 0 would count as set.
        faults = Faults{};
        return true;
    }
    const FaultRow* row = FindFault(name);
    if (!row) {
        error = "unknown fault '" + name + "'";
        return false;
    }
    long n = 0;
    if (row->argument) {
        if (!ParseNumber(arg, row->low, row->high, n)) {
            error = "fault " + name + " needs " + row->argument + " from " + std::to_string(row->low) +
                    " to " + std::to_string(row->high) + ", got '" + arg + "'";
            return false;
        }
    } else if (!arg.empty()) {
        error = "fault " + name + " takes no argument";
        return false;
    }
    // Reached only after the checks, so a refused call changes nothing. Other faults stay set,
    // which lets them combine.
    row->apply(faults, n);
    return true;
}

std::string FaultUsage() {
    std::string text;
    for (const auto& row : kFaults) {
        std::string head = std::string("  --") + row.name;
        if (row.argument) head += std::string(" ") + row.argument;
        // "  --split GAP_MS" is 16 long and gets 5 spaces; "  --leave-after-writes N" is 24, past
        // the column, and gets one.
        head.append(head.size() < kHelpColumn ? kHelpColumn - head.size() : 1, ' ');
        text += head + row.help + "\n";
    }
    return text;
}

}  // namespace sim

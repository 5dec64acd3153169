// Misbehaviour on purpose, for the tool's reliability tests. Each fault changes only how a reply goes
// out, except ignoreWrites, which keeps the registers as they were, and leaveAfterWrites, which takes a
// unit off the line.
#pragma once

#include <string>
#include <vector>

namespace sim {

struct Faults {
    int splitGapMs = -1;   // >= 0: the reply goes out in two bursts this far apart
    bool badCrc = false;   // the CRC bytes are garbled
    int delayMs = 0;       // extra wait before the reply
    bool twice = false;    // the reply goes out a second time
    bool silent = false;   // no reply at all (writes are still applied)
    int oversize = 0;      // this many extra data bytes before a CRC that covers them; the byte count stays
    bool oneByte = false;  // only the reply's first byte goes out
    bool ignoreWrites = false;  // writes are echoed as if applied, and the registers keep their values
    int leaveAfterWrites = -1;  // >= 0: a unit that has applied this many writes leaves the line (answers
                                // nothing more), as one unplugged half way through its calibration
};

// One fault: its name is the option (--NAME) and the control word (fault NAME [ARG]).
struct FaultRow {
    const char* name;      // "split"
    const char* argument;  // "GAP_MS", or nullptr when the fault takes none
    long low;              // the argument's limits
    long high;
    const char* help;  // one line for --help
    void (*apply)(Faults& faults, long argument);
};

// Every fault, in the order --help lists them.
const std::vector<FaultRow>& FaultTable();
// The row of NAME; nullptr for a name that is no fault ("none" included).
const FaultRow* FindFault(const std::string& name);

// Sets the fault NAME from the table; "none" clears them all. arg is the fault's number, empty for a
// fault without argument. False with a message for an unknown name or a bad argument.
bool SetFault(Faults& faults, const std::string& name, const std::string& arg, std::string& error);

// The faults' lines of --help: "  --split GAP_MS     each reply in two bursts GAP_MS apart".
std::string FaultUsage();

// A decimal or 0x-prefixed hexadecimal number within [low, high].
bool ParseNumber(const std::string& text, long low, long high, long& value);
// A plain decimal number ("31.25", "-5", "12000") within [low, high].
bool ParseDecimal(const std::string& text, double low, double high, double& value);

}  // namespace sim

// Misbehaviour on purpose, for the tool's reliability tests. Each fault changes only how a reply goes out.
#pragma once

#include <string>

namespace sim {

struct Faults {
    int splitGapMs = -1;   // >= 0: the reply goes out in two bursts this far apart
    bool badCrc = false;   // the CRC bytes are garbled
    int delayMs = 0;       // extra wait before the reply
    bool twice = false;    // the reply goes out a second time
    bool silent = false;   // no reply at all (writes are still applied)
    int oversize = 0;      // this many extra data bytes before a CRC that covers them
    bool oneByte = false;  // only the reply's first byte goes out
};

// Sets the fault NAME (split, bad-crc, delay, twice, silent, oversize, one-byte; "none" clears them all).
// arg is the number for split, delay and oversize and must be empty for the others. False with a
// message for an unknown name or a bad argument.
bool SetFault(Faults& faults, const std::string& name, const std::string& arg, std::string& error);
// True for the names that take a number.
bool FaultTakesArgument(const std::string& name);

// A decimal or 0x-prefixed hexadecimal number within [low, high].
bool ParseNumber(const std::string& text, long low, long high, long& value);

}  // namespace sim

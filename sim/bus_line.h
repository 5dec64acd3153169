// Several simulated units on one line: how they are given on the command line, and what the line
// carries when more than one of them answers the same request.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// One unit of a bus: its station address, hardware ID, extra answer time and whether it starts on
// the line (an unit that is "off" hears nothing and answers nothing until switched on).
struct StationSetup {
    int address = 1;
    std::optional<std::uint16_t> id;  // unset: kBusIdBase + the unit's number
    int delayMs = 0;
    bool on = true;
};

// A unit without an ID of its own gets this plus its number (1 for the first), so no two share one.
constexpr std::uint16_t kBusIdBase = 23100;
constexpr int kMaxStationDelayMs = 10000;
constexpr std::size_t kMaxUnits = 247;

// "ADDR[:ID[:DELAYMS[:off]]]" (--station); false with a message.
bool ParseStation(const std::string& text, StationSetup& setup, std::string& error);
// "1-32" or "1,2,5-9" (--stations): one unit per address, in the order given; false with a message
// for an address outside 1..247, a reversed range or an empty item.
bool ParseStationList(const std::string& text, std::vector<StationSetup>& specs, std::string& error);

// A reply on its way out: the bytes and when its first byte starts, counted from the request's end.
struct Transmission {
    std::vector<std::uint8_t> bytes;
    std::chrono::steady_clock::duration start{};
};

// What the line carries when these replies go out: replies that overlap in time become one burst
// whose bytes are OR-ed where they coincide (character slots of charTime from the earliest start),
// as two drivers fighting over a pair garble each other; a reply clear of the others stays as it is.
// The result is ordered by start.
std::vector<Transmission> Superpose(std::vector<Transmission> sent,
                                    std::chrono::steady_clock::duration charTime);

}  // namespace sim

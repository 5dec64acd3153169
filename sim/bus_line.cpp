/*
 * Reads the two command-line spellings of a simulated bus into StationSetup records, and works out
 * what the shared line carries when replies collide. Both parsers build their result in local
 * variables and hand it over only once the whole text has passed, so a refused text leaves the
 * caller's setup or list as it was. Superpose shares no state with them: it takes a set of replies
 * by value and returns the bursts a listener would see.
 */
#include "bus_line.h"

#include <algorithm>
#include <sstream>

#include "faults.h"

namespace sim {

namespace {

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) parts.push_back(part);
    // getline gives no final empty part after a trailing separator. Adding it makes "1,2," three
    // items, the last of which ParseNumber refuses. Empty text gives no parts at all.
    if (!text.empty() && text.back() == sep) parts.emplace_back();
    return parts;
}

}  // namespace

bool ParseStation(const std::string& text, StationSetup& setup, std::string& error) {
    const std::vector<std::string> parts = Split(text, ':');
    long n = 0;
    // Filled in before the checks so that each early return leaves a message behind; success
    // clears it.
    error = "--station needs ADDR[:ID[:DELAYMS[:off]]] with ADDR 1..247, ID 0..65535, DELAYMS 0.." +
            std::to_string(kMaxStationDelayMs) + ", got '" + text + "'";
    if (parts.empty() || parts.size() > 4) return false;
    StationSetup s;
    if (!ParseNumber(parts[0], 1, 247, n)) return false;
    s.address = static_cast<int>(n);
    // An empty middle part keeps the default: "5::200" is address 5 with a 200 ms delay and no ID
    // set. An empty fourth part is refused.
    if (parts.size() > 1 && !parts[1].empty()) {
        if (!ParseNumber(parts[1], 0, 0xFFFF, n)) return false;
        s.id = static_cast<std::uint16_t>(n);
    }
    if (parts.size() > 2 && !parts[2].empty()) {
        if (!ParseNumber(parts[2], 0, kMaxStationDelayMs, n)) return false;
        s.delayMs = static_cast<int>(n);
    }
    if (parts.size() > 3) {
        if (parts[3] != "off" && parts[3] != "on") return false;
        s.on = parts[3] == "on";
    }
    setup = s;
    error.clear();
    return true;
}

bool ParseStationList(const std::string& text, std::vector<StationSetup>& specs, std::string& error) {
    std::vector<StationSetup> parsed;
    for (const std::string& item : Split(text, ',')) {
        const std::size_t dash = item.find('-');
        long low = 0;
        long high = 0;
        // A single address becomes the range low..low. Only the first dash splits, so "5-9-12"
        // fails on "9-12", and "-5" fails on its empty low end.
        const bool ok = dash == std::string::npos
                            ? ParseNumber(item, 1, 247, low) && (high = low, true)
                            : ParseNumber(item.substr(0, dash), 1, 247, low) &&
                                  ParseNumber(item.substr(dash + 1), 1, 247, high) && low <= high;
        if (!ok) {
            error = "--stations needs addresses 1..247 and ranges LOW-HIGH (\"1-32\", \"1,2,5-9\"), got '" +
                    text + "'";
            return false;
        }
        for (long a = low; a <= high; ++a) {
            StationSetup setup;
            setup.address = static_cast<int>(a);
            parsed.push_back(setup);
        }
    }
    if (parsed.empty()) {
        error = "--stations needs at least one address";
        return false;
    }
    // Appends, so several lists add up; repeated addresses are kept.
    specs.insert(specs.end(), parsed.begin(), parsed.end());
    return true;
}

std::vector<Transmission> Superpose(std::vector<Transmission> sent,
                                    std::chrono::steady_clock::duration charTime) {
    std::stable_sort(sent.begin(), sent.end(),
                     [](const Transmission& a, const Transmission& b) { return a.start < b.start; });
    std::vector<Transmission> line;
    // At least one clock tick, since the slot is a divisor below.
    const auto slot = std::max(charTime, std::chrono::steady_clock::duration(1));
    for (Transmission& t : sent) {
        if (t.bytes.empty()) continue;
        if (!line.empty()) {
            Transmission& last = line.back();
            // The end is worked out afresh from the merged burst. With 1 ms slots, 8 bytes from 0
            // and 5 bytes from 6.5 ms meet at slot 6: the burst grows to 11 bytes, slots 6 and 7
            // are OR-ed, and a third reply at 10 ms joins too.
            const auto end = last.start + slot * static_cast<long long>(last.bytes.size());
            if (t.start < end) {
                // Starts while the burst before is still on the line: its bytes land on that burst's.
                const auto at = static_cast<std::size_t>((t.start - last.start) / slot);
                if (last.bytes.size() < at + t.bytes.size()) last.bytes.resize(at + t.bytes.size(), 0);
                for (std::size_t i = 0; i < t.bytes.size(); ++i) last.bytes[at + i] |= t.bytes[i];
                continue;
            }
        }
        line.push_back(std::move(t));
    }
    return line;
}

}  // namespace sim

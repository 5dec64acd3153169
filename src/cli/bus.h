// Several stations on one line from the command line: the station scan (scan --stations) and what
// watch --stations and commission share with it.
#pragma once

#include <string>
#include <vector>

#include "bus/bus_poll.h"
#include "bus/station_scan.h"
#include "cli/command.h"

namespace cli {

struct StationScanResult {
    std::vector<ktr::bus::StationFinding> findings;
    int probes = 0;
    long long elapsedMs = 0;
};

// How an exchange of the session ended, as the bus poll takes it.
ktr::bus::ReadEnd ReadEndOf(const std::variant<ktr::Bytes, Failure>& reply);

// Probes the plan's addresses on the session's line at its settings, each with the plan's own
// allowance, no retry (a garbled address is probed again by the scan itself) and no quiet after an
// empty address; the session keeps that time-out and retries afterwards. With stopAtFirst,
// the scan ends at the first address that answers cleanly (finding a unit connected alone).
StationScanResult ScanStations(Session& session, const ktr::bus::ScanPlan& plan, bool stopAtFirst = false);

// scan --stations LIST [--answer-ms N] on --port at the global line settings.
int RunStationScan(const Globals& g, const std::string& stations, int answerMs);

}  // namespace cli

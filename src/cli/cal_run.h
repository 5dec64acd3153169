// ktr5160-cli cal run: an unattended run of every unit on the line (cal::RackRun) with a temperature
// source and a reference thermometer of their own (src/instruments), kept in RUNDIR: run.json (the plan
// and its progress) and one SESSION file per unit, station-<address>.json, each unit's session in the
// records too.
#pragma once

#include <CLI/CLI.hpp>
#include <cmath>
#include <map>
#include <string>

#include "cli/command.h"

namespace cli {

struct RunArgs {
    std::string dir;
    std::string stations;
    std::string points;
    std::string source;
    std::string reference;
    std::string procedure = "two-point";
    double tolerance = 0.05;
    double uncertainty = 0.0;
    std::string referenceId;
    std::string technician;
    std::string channels = "1-8";
    int samples = 10;
    double window = 30.0;
    double settleTimeout = 1800.0;
    std::string asLeft = "last";
    double adjustLimit = std::nan("");
    double park = 25.0;
    bool resume = false;
    std::string db;
    // The plan's options by name ("stations", ...), to tell the ones given from the ones left out.
    std::map<std::string, CLI::Option*> given;
};

CLI::App* AddRun(CLI::App& cal, RunArgs& a);
int RunRack(const Globals& g, const RunArgs& a);

}  // namespace cli

// The steps of cal that work on an existing session: what they share, and each one's entry.
#pragma once

#include <string>
#include <variant>

#include "calibration/calibration.h"
#include "cli/command.h"

namespace cli {

// The session in its file, and the line to the unit it is of.
struct Opened {
    cal::Session session;
    Connection connection;
};
// Reads the SESSION file and checks that the transmitter on the line has its hardware ID.
std::variant<Opened, Failure> OpenSession(const Globals& g, const std::string& file);
// A refusal of the SESSION file or of a step out of order (exit status 11).
int SessionFailure(const std::string& message, bool json);

// What measuring the as-left point takes; 0 or NaN: the session's own.
struct AsLeftArgs {
    std::string file;
    double reference = 0.0;
    bool referenceGiven = false;
    int samples = 0;
    double window = 0.0;
    double timeout = 900.0;
};

int RunSolve(const Globals& g, const std::string& file);
int RunApply(const Globals& g, const AsLeftArgs& a);
int RunRestore(const Globals& g, const std::string& file);

}  // namespace cli

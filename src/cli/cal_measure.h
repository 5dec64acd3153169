// One calibration point measured on the line: fine temperatures and resistances polled until every
// chosen channel is stable, then a set number of readings averaged. Shared by cal point (as found)
// and cal apply (as left), so both take their points through the same gate.
#pragma once

#include <variant>

#include "calibration/calibration.h"
#include "cli/session.h"

namespace cli {

struct MeasureRequest {
    double referenceC = 0.0;
    cal::Phase phase = cal::Phase::AsFound;
    int samples = 10;
    double windowSeconds = 30.0;
    double timeoutSeconds = 900.0;
    cal::Settings settings{};  // what the registers hold while the point is measured
    std::array<bool, cal::kChannels> channels{};
    bool progress = true;  // a status line per poll on standard error
};

// The point, or the failure that ended it: an exchange that failed (the unit stopped answering), or
// kExitUnsettled when the channels did not settle within the time-out.
std::variant<cal::Point, Failure> MeasurePoint(Session& session, int station, const MeasureRequest& request);

}  // namespace cli

// One calibration point measured on the line: fine temperatures and resistances polled and fed to the
// procedure until every chosen channel is stable and the readings are averaged. Shared by cal point
// (as found) and cal apply (as left), so both take their points through the same gate.
#pragma once

#include <functional>
#include <variant>

#include "calibration/procedure.h"
#include "cli/cal_device.h"
#include "cli/session.h"

namespace cli {

struct MeasureOptions {
    double timeoutSeconds = 900.0;
    bool override = false;  // at the time-out, take the point on the technician's word
    bool progress = true;   // a status line about once a second on standard error
};

// Begins a point (begin: the runner's BeginPoint or BeginRetake) and runs the driver until it is taken
// (or waits for a word on its plausibility). A refused point, a failed exchange (the unit stopped
// answering), channels that did not settle in time and an interrupt are the failure; file names the
// SESSION file in messages.
std::optional<Failure> MeasurePoint(Driven& driven, const std::function<cal::Refusal()>& begin,
                                    const MeasureOptions& options, const std::string& file);

}  // namespace cli

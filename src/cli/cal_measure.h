// One calibration point measured on the line: fine temperatures and resistances polled and fed to the
// procedure until every chosen channel is stable and the readings are averaged. Shared by cal point
// (as found) and cal apply (as left), so both take their points through the same gate.
#pragma once

#include <variant>

#include "calibration/procedure.h"
#include "cli/session.h"

namespace cli {

struct MeasureOptions {
    double timeoutSeconds = 900.0;
    bool override = false;  // at the time-out, take the point on the technician's word
    bool progress = true;   // a status line about once a second on standard error
};

// Feeds the begun point samples until the procedure takes it. A failed exchange (the unit stopped
// answering) or channels that did not settle in time cancel the point and are the failure.
std::optional<Failure> MeasurePoint(Session& session, int station, cal::Calibration& procedure,
                                    const MeasureOptions& options);

}  // namespace cli

// How well the B equation the unit computes by fits a channel over the span of its as-found points,
// beside the fit a three-term Steinhart-Hart equation would give (information only: the unit has no
// such registers). With three or more points a residual beyond a third of the tolerance means the span
// is too wide for the B equation.
#pragma once

#include <optional>
#include <vector>

#include "calibration/calibration.h"

namespace cal {

inline constexpr int kSpanFitPoints = 3;

struct SpanFit {
    std::vector<double> bResidualC;  // per as-found point: the B model with the proposed registers
    // Per as-found point: what 1/T = A + B ln R + C (ln R)^3, fitted by least squares, leaves; empty
    // when it cannot be fitted.
    std::vector<double> steinhartHartResidualC;
    bool spanTooWide = false;  // a B residual beyond a third of the tolerance
};

// A solved channel (index 0..7) with kSpanFitPoints or more as-found points; nullopt otherwise.
std::optional<SpanFit> FitOverSpan(const Session& session, int channel);

// The Steinhart-Hart fit's residual (fitted minus reference, degC) at each point; empty for fewer than
// three points, a resistance that is no positive number, or points that do not fix the fit.
std::vector<double> SteinhartHartResiduals(const std::vector<double>& ohm,
                                           const std::vector<double>& referenceC);

}  // namespace cal

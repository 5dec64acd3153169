// The uncertainty of one channel's result at one point: each contribution as a standard uncertainty,
// combined in quadrature and expanded with a coverage factor of 2 (about 95 %). The guard band of a
// decision and the test uncertainty ratio come from it.
#pragma once

#include <vector>

#include "calibration/calibration.h"

namespace cal {

inline constexpr double kCoverageFactor = 2.0;
inline constexpr double kResolutionC = 0.01;  // the unit's temperature registers count in 0.01 degC

enum class UncertaintySource {
    Reference,         // the reference's expanded uncertainty over its own k
    ReferenceDrift,    // its drift since its calibration, a bound taken as rectangular
    Repeatability,     // the unit's readings: s / sqrt(n)
    Resolution,        // the unit's last digit: 0.01 / sqrt(12)
    MediumStability,   // the medium's scatter during the point
    MediumUniformity,  // the medium's uniformity, a bound taken as rectangular
};
// "reference", "reference_drift", "repeatability", "resolution", "medium_stability", "medium_uniformity".
const char* UncertaintySourceKey(UncertaintySource source);

struct UncertaintyComponent {
    UncertaintySource source;
    double standardC = 0.0;
};

struct UncertaintyBudget {
    std::vector<UncertaintyComponent> components;  // in the order of UncertaintySource
    double combinedC = 0.0;                        // root sum of squares; NaN when a component is unknown
    double k = kCoverageFactor;
    double expandedC = 0.0;  // k * combined
};

struct BudgetInputs {
    double referenceExpandedC = 0.0;
    double referenceK = kCoverageFactor;
    double referenceDriftC = 0.0;  // 0: not given, and not listed
    double readingStddevC = 0.0;
    int readings = 0;  // none: the budget is unknown
    // The scatter of the reference's own readings during the point; NaN when there is no readout, and
    // the channel's scatter stands for the medium's.
    double referenceStddevC = 0.0;
    double uniformityC = 0.0;
};

UncertaintyBudget Budget(const BudgetInputs& in);
// A channel (index 0..7) at a point of the session, with the setup's reference, drift and uniformity.
// Unknown (NaN) when the channel has no good average there.
UncertaintyBudget PointBudget(const Setup& setup, const Point& point, int channel);
// tolerance / U: how far the measurement's uncertainty fits within what it decides. NaN when U is
// unknown or not positive.
double TestUncertaintyRatio(double toleranceC, double expandedC);

}  // namespace cal

// A channel's drift over its unit's sessions: a straight line fitted (least squares) to the as-found
// errors against time, and when that line leaves the tolerance. Pure arithmetic; the records choose the
// errors, the views word the outlook.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace cal {

// One session's as-found error of a channel (reading minus reference, degC) and when it was measured.
struct DriftSample {
    std::int64_t wallMs = 0;  // ms since the epoch
    double errorC = 0.0;
};

enum class DriftOutlook {
    NotEnoughHistory,  // fewer than two samples at different times
    NotDrifting,       // the trend is flat, moves toward zero, or leaves only beyond kDriftHorizonDays
    Leaves,            // the trend leaves the tolerance at leavesMs
    AlreadyOut,        // the latest error, or the trend at it, is beyond the tolerance
};
const char* DriftOutlookKey(DriftOutlook outlook);  // "not-enough-history", "not-drifting", ...

// Further than this from the latest sample, a straight line says nothing of a thermistor: no date.
inline constexpr double kDriftHorizonDays = 100 * 365.25;
inline constexpr double kMsPerDay = 86400000.0;

struct DriftTrend {
    DriftOutlook outlook = DriftOutlook::NotEnoughHistory;
    int samples = 0;  // the finite errors the trend is fitted to
    double slopeCPerDay = std::numeric_limits<double>::quiet_NaN();
    double latestC = std::numeric_limits<double>::quiet_NaN();  // the trend at the latest sample
    std::int64_t latestMs = 0;                                  // the latest sample's time
    std::int64_t leavesMs = 0;                                  // Leaves: when the trend reaches +-tolerance
};

// The trend of the samples (in any order; a non-finite error is left out) against +-toleranceC.
DriftTrend PredictDrift(const std::vector<DriftSample>& samples, double toleranceC);

}  // namespace cal

/*
 * Fits a least-squares line to a channel's errors over time and projects when it crosses the
 * tolerance. The samples are filtered and sorted first, since the fit relies on finite errors and
 * the later steps on the last element being the newest. The checks then run from too little data,
 * through already out, to no useful crossing, and only what remains gets a date.
 */
#include "calibration/drift.h"

#include <algorithm>
#include <cmath>

namespace cal {

const char* DriftOutlookKey(DriftOutlook outlook) {
    switch (outlook) {
        case DriftOutlook::NotEnoughHistory:
            return "not-enough-history";
        case DriftOutlook::NotDrifting:
            return "not-drifting";
        case DriftOutlook::Leaves:
            return "leaves";
        case DriftOutlook::AlreadyOut:
            return "already-out";
    }
    return "";
}

DriftTrend PredictDrift(const std::vector<DriftSample>& samples, double toleranceC) {
    std::vector<DriftSample> good;
    for (const DriftSample& s : samples)
        if (std::isfinite(s.errorC)) good.push_back(s);
    std::sort(good.begin(), good.end(),
              [](const DriftSample& a, const DriftSample& b) { return a.wallMs < b.wallMs; });
    DriftTrend t;
    t.samples = int(good.size());
    // Equal first and last times mean no spread in time, and the slope would divide by zero. The
    // early return keeps the sample count, with NaN for the slope and trend.
    if (good.size() < 2 || good.front().wallMs == good.back().wallMs || !(toleranceC > 0)) return t;

    // Days from the first sample keep the sums small, whatever the epoch.
    const std::int64_t origin = good.front().wallMs;
    const auto day = [origin](std::int64_t ms) { return double(ms - origin) / kMsPerDay; };
    double meanX = 0, meanY = 0;
    for (const DriftSample& s : good) {
        meanX += day(s.wallMs);
        meanY += s.errorC;
    }
    meanX /= double(good.size());
    meanY /= double(good.size());
    double sxx = 0, sxy = 0;
    for (const DriftSample& s : good) {
        sxx += (day(s.wallMs) - meanX) * (day(s.wallMs) - meanX);
        sxy += (day(s.wallMs) - meanX) * (s.errorC - meanY);
    }
    const double slope = sxy / sxx;
    const double lastX = day(good.back().wallMs);
    t.slopeCPerDay = slope;
    t.latestMs = good.back().wallMs;
    // This is the fitted line's value, not the last measured error, so one noisy reading does not
    // set the starting point of the projection.
    t.latestC = meanY + slope * (lastX - meanX);

    if (std::fabs(good.back().errorC) > toleranceC || std::fabs(t.latestC) > toleranceC) {
        t.outlook = DriftOutlook::AlreadyOut;
        return t;
    }
    // A trend that shrinks the error would cross zero before it leaves on the other side: that far
    // ahead the line is no prediction.
    if (slope == 0.0 || (t.latestC != 0.0 && (slope > 0) != (t.latestC > 0))) {
        t.outlook = DriftOutlook::NotDrifting;
        return t;
    }
    // The line leaves on the side it is heading for. From 0.03 at 0.0001 per day, a tolerance of
    // 0.05 is reached in 200 days.
    const double bound = slope > 0 ? toleranceC : -toleranceC;
    const double daysAhead = (bound - t.latestC) / slope;
    // Besides limiting the forecast, this keeps the day count small enough to convert to whole
    // milliseconds below.
    if (!(daysAhead <= kDriftHorizonDays)) {
        t.outlook = DriftOutlook::NotDrifting;
        return t;
    }
    t.outlook = DriftOutlook::Leaves;
    t.leavesMs = t.latestMs + std::int64_t(std::llround(daysAhead * kMsPerDay));
    return t;
}

}  // namespace cal

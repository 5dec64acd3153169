// What the chart draws of one series: at most two points per pixel column (the smallest and the
// largest sample in it), so hours of samples draw as fast as minutes. Std only.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "live/series_store.h"

namespace live {

struct TracePoint {
    std::int64_t timeMs;
    float value;
};
// One unbroken stretch of line; a sample without a number ends it.
using TraceSegment = std::vector<TracePoint>;

// The series over [fromMs, toMs] drawn into `columns` pixel columns: every sample when there are at
// most two per column, else per column the minimum and the maximum in the order they occurred. One
// sample beyond each end of the range is kept, so the line runs to the plot's edges.
std::vector<TraceSegment> Decimate(const SeriesStore& store, int series, std::int64_t fromMs,
                                   std::int64_t toMs, int columns);

// The lowest and highest value among the segments; nullopt when they hold no point.
std::optional<std::pair<float, float>> ValueRange(const std::vector<TraceSegment>& segments);

}  // namespace live

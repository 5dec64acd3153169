/*
 * Reduces one series to the line segments a chart of a given width needs. Decimate finds the
 * sample range in the store, then either copies it or passes it through ColumnRun, which keeps
 * each column's extremes. Both ways feed SegmentBuilder, which cuts the line at NaN samples.
 */
#include "live/decimation.h"

#include <algorithm>
#include <cmath>

namespace live {

namespace {

// Collects points into segments, breaking the line where a sample has no number.
class SegmentBuilder {
  public:
    void Add(std::int64_t timeMs, float value) { m_current.push_back({timeMs, value}); }
    void Break() {
        // Consecutive NaNs, or one at either end, thus produce no empty segment.
        if (m_current.empty()) return;
        m_segments.push_back(std::move(m_current));
        m_current.clear();
    }
    std::vector<TraceSegment> Take() {
        Break();
        return std::move(m_segments);
    }

  private:
    TraceSegment m_current;
    std::vector<TraceSegment> m_segments;
};

// The extremes of the samples of one column since the last break, emitted in time order.
class ColumnRun {
  public:
    void Add(std::size_t index, float value) {
        // Strict comparisons keep the earliest of equal values, so a flat column has the same
        // index for both extremes and Flush emits one point.
        if (!m_have || value < m_min) m_minIndex = index, m_min = value;
        if (!m_have || value > m_max) m_maxIndex = index, m_max = value;
        m_have = true;
    }
    void Flush(const SeriesStore& store, SegmentBuilder& out) {
        if (!m_have) return;
        const std::size_t first = std::min(m_minIndex, m_maxIndex);
        const std::size_t second = std::max(m_minIndex, m_maxIndex);
        out.Add(store.Time(first), first == m_minIndex ? m_min : m_max);
        if (second != first) out.Add(store.Time(second), second == m_minIndex ? m_min : m_max);
        m_have = false;
    }

  private:
    bool m_have = false;
    std::size_t m_minIndex = 0, m_maxIndex = 0;
    float m_min = 0, m_max = 0;
};

}  // namespace

std::vector<TraceSegment> Decimate(const SeriesStore& store, int series, std::int64_t fromMs,
                                   std::int64_t toMs, int columns) {
    if (store.Empty() || columns <= 0 || toMs < fromMs || series < 0 || series >= kSeriesCount) return {};
    std::size_t begin = store.LowerBound(fromMs);
    // One sample further out on each side, where there is one. As the store is not empty, the
    // range holds at least one sample, so Time(begin) below is valid.
    if (begin > 0) --begin;
    std::size_t end = store.LowerBound(toMs + 1);
    if (end < store.Size()) ++end;

    SegmentBuilder out;
    if (end - begin <= 2 * static_cast<std::size_t>(columns)) {
        for (std::size_t i = begin; i < end; ++i) {
            const float v = store.Value(series, i);
            if (std::isnan(v))
                out.Break();
            else
                out.Add(store.Time(i), v);
        }
        return out.Take();
    }

    const std::int64_t span = std::max<std::int64_t>(toMs - fromMs, 1);
    // Samples outside the range get columns of their own, -1 and `columns`, so they do not mix
    // with the edge columns' extremes. The cap handles t == toMs: for 0 to 1000 ms in 100 columns,
    // 1000 * 100 / 1000 is 100, which becomes 99.
    auto columnOf = [&](std::int64_t t) {
        if (t < fromMs) return -1;
        if (t > toMs) return columns;
        return static_cast<int>(std::min<std::int64_t>((t - fromMs) * columns / span, columns - 1));
    };
    ColumnRun run;
    int column = columnOf(store.Time(begin));
    for (std::size_t i = begin; i < end; ++i) {
        const int c = columnOf(store.Time(i));
        if (c != column) {
            run.Flush(store, out);
            column = c;
        }
        const float v = store.Value(series, i);
        if (std::isnan(v)) {
            // The run is flushed before the break so its points stay in the segment ahead of the
            // gap. A column with a gap inside keeps separate extremes for each side.
            run.Flush(store, out);
            out.Break();
        } else {
            run.Add(i, v);
        }
    }
    // The loop flushes only on a column change or a NaN, so the last column is still pending here.
    run.Flush(store, out);
    return out.Take();
}

std::optional<std::pair<float, float>> ValueRange(const std::vector<TraceSegment>& segments) {
    std::optional<std::pair<float, float>> range;
    for (const TraceSegment& segment : segments) {
        for (const TracePoint& p : segment) {
            if (!range)
                range = std::make_pair(p.value, p.value);
            else
                range = std::make_pair(std::min(range->first, p.value), std::max(range->second, p.value));
        }
    }
    return range;
}

}  // namespace live

// The live chart's data: the sample store and the per-column decimation, without widgets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "live/decimation.h"
#include "live/series_store.h"

namespace live {
namespace {

// NaN marks a sample with no reading. It compares unequal even to itself, so the tests recognise a
// gap by where the segments break, not by looking for its value.
constexpr float kGap = std::numeric_limits<float>::quiet_NaN();

// Gives every channel the same value; a test then overwrites the one channel it is about.
SampleValues All(float v) {
    SampleValues values;
    values.fill(v);
    return values;
}

TEST(LiveSeriesStore, KeepsSamplesInOrderAcrossBlocksAndAStepBackOfTheClock) {
    SeriesStore store;
    for (int i = 0; i < 10000; ++i) store.Append(1000 * i, All(static_cast<float>(i)));
    // The last time stored is 9999 * 1000 = 9999000, so the sample stamped 5 is kept under
    // 9999000. Times that never decrease are what lets LowerBound find a position by time.
    store.Append(5, All(-1));  // the wall clock stepped back
    ASSERT_EQ(store.Size(), 10001u);
    EXPECT_EQ(store.Time(4097), 4097000);
    EXPECT_EQ(store.Value(3, 4097), 4097.0f);
    EXPECT_EQ(store.Time(10000), 9999000) << "a time never goes back";
    // 4096500 falls between samples 4096 and 4097, and the answer is the first one not earlier.
    // Past the last time it is Size(), one beyond the last index.
    EXPECT_EQ(store.LowerBound(4096500), 4097u);
    EXPECT_EQ(store.LowerBound(-1), 0u);
    EXPECT_EQ(store.LowerBound(99999999), store.Size());
    store.Clear();
    EXPECT_TRUE(store.Empty());
    EXPECT_EQ(store.LowerBound(0), 0u);
}

TEST(LiveDecimation, FewSamplesAreDrawnAsTheyAreAndAGapBreaksTheLine) {
    SeriesStore store;
    const float values[] = {20, 21, kGap, 23, 24, kGap, kGap, 27};
    for (int i = 0; i < 8; ++i) {
        SampleValues v = All(0);
        // Only series 2 carries the pattern; the zeros elsewhere would pull the range below down
        // to 0 if the wrong series were read.
        v[2] = values[i];
        store.Append(1000 * i, v);
    }
    // Samples 1..6 lie in range; 0 and 7 are kept so the line runs to the edges.
    const auto segments = Decimate(store, 2, 1000, 6000, 100);
    // The pieces are 20-21, 23-24 and 27: the two gaps in a row at 5000 and 6000 break the line
    // once, with no empty segment between them.
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].size(), 2u);
    EXPECT_EQ(segments[0][1].timeMs, 1000);
    EXPECT_EQ(segments[1].size(), 2u);
    EXPECT_EQ(segments[1][0].value, 23.0f);
    ASSERT_EQ(segments[2].size(), 1u);
    EXPECT_EQ(segments[2][0].value, 27.0f);
    // Both ends of this range, 20 at 0 ms and 27 at 7000 ms, come from the neighbours kept outside
    // 1000 to 6000.
    const auto range = ValueRange(segments);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, 20.0f);
    EXPECT_EQ(range->second, 27.0f);

    EXPECT_TRUE(Decimate(store, 2, 100000, 200000, 100).size() <= 1u) << "only the sample before the range";
    EXPECT_TRUE(Decimate(SeriesStore(), 2, 0, 1000, 100).empty());
    EXPECT_TRUE(Decimate(store, 8, 0, 8000, 100).empty()) << "no such series";
}

// A day of 1 s samples in 1280 columns: at most two points a column, and each column's extremes kept.
TEST(LiveDecimation, ADayInPixelColumnsKeepsEveryColumnsExtremes) {
    SeriesStore store;
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(25.0f, 0.5f);
    constexpr int kSamples = 86400;
    constexpr int kColumns = 1280;
    for (int i = 0; i < kSamples; ++i) {
        SampleValues v = All(noise(rng));
        if (i == 40000) v[0] = 99.0f;  // one spike must survive
        store.Append(1000LL * i, v);
    }
    const std::int64_t from = 0, to = 1000LL * (kSamples - 1);
    const auto segments = Decimate(store, 0, from, to, kColumns);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_LE(segments[0].size(), 2u * kColumns + 2);

    // The expected extremes are worked out here by brute force. The start values lie far outside
    // the data, so a column in which nothing was drawn would show up as a mismatch.
    std::vector<float> lo(kColumns, 1e9f), hi(kColumns, -1e9f);
    for (int i = 0; i < kSamples; ++i) {
        // This has to be the same column rule as Decimate's. The last sample gives 86399000 * 1280
        // / 86399000 = 1280, one past the end, hence the cap at 1279. The product exceeds 32 bits.
        const int c =
            static_cast<int>(std::min<std::int64_t>(1000LL * i * kColumns / (to - from), kColumns - 1));
        lo[c] = std::min(lo[c], store.Value(0, i));
        hi[c] = std::max(hi[c], store.Value(0, i));
    }
    std::vector<float> drawnLo(kColumns, 1e9f), drawnHi(kColumns, -1e9f);
    std::int64_t previous = -1;
    for (const TracePoint& p : segments[0]) {
        EXPECT_GE(p.timeMs, previous) << "points in time order";
        previous = p.timeMs;
        const int c =
            static_cast<int>(std::min<std::int64_t>(p.timeMs * kColumns / (to - from), kColumns - 1));
        drawnLo[c] = std::min(drawnLo[c], p.value);
        drawnHi[c] = std::max(drawnHi[c], p.value);
    }
    // Exact float equality holds only if the drawn points are stored samples, not averages.
    EXPECT_EQ(drawnLo, lo);
    EXPECT_EQ(drawnHi, hi);
    EXPECT_EQ(ValueRange(segments)->second, 99.0f);
}

TEST(LiveDecimation, AGapInsideAColumnStillBreaksTheLine) {
    SeriesStore store;
    for (int i = 0; i < 10000; ++i) {
        SampleValues v = All(25.0f);
        if (i >= 5000 && i < 5003) v[1] = kGap;
        if (i >= 9000) v[1] = kGap;  // the channel opened and stayed open
        store.Append(1000LL * i, v);
    }
    const auto segments = Decimate(store, 1, 0, 1000LL * 9999, 100);
    // A column spans about 100 samples, so the three missing ones are a small part of column 50
    // and still split the line. The gap from 9000 on ends the second segment and opens no third.
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_LT(segments[0].back().timeMs, 5000000);
    EXPECT_GE(segments[1].front().timeMs, 5003000);
    EXPECT_LT(segments[1].back().timeMs, 9000000);
    // A NaN among the points would fail here too, as it equals nothing.
    for (const auto& segment : segments)
        for (const TracePoint& p : segment) EXPECT_EQ(p.value, 25.0f);
}

}  // namespace
}  // namespace live

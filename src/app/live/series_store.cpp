/*
 * Keeps samples in blocks filled one after another; m_size alone tells which block and slot come
 * next, and the non-decreasing times Append writes are what LowerBound searches.
 */
#include "live/series_store.h"

#include <algorithm>

namespace live {

void SeriesStore::Append(std::int64_t timeMs, const SampleValues& values) {
    if (m_size > 0) timeMs = std::max(timeMs, LastTime());
    // True at 0, 4096, 8192 and so on: every block is full, so the next sample needs a new one.
    if (m_size == m_blocks.size() * kBlockSamples) m_blocks.push_back(std::make_unique<Samples>());
    Samples& block = *m_blocks[m_size / kBlockSamples];
    const std::size_t at = m_size % kBlockSamples;
    block.times[at] = timeMs;
    for (std::size_t s = 0; s < values.size(); ++s) block.values[s][at] = values[s];
    ++m_size;
}

void SeriesStore::Clear() {
    m_blocks.clear();
    m_size = 0;
}

std::size_t SeriesStore::LowerBound(std::int64_t timeMs) const {
    std::size_t low = 0;
    std::size_t high = m_size;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (Time(mid) < timeMs)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

}  // namespace live

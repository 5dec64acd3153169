// The samples of a live run: one wall-clock time per cycle and one value per channel, NaN where the
// channel gave no number ("错误", no reply). Std only, so the chart's data can be tested without widgets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace live {

inline constexpr int kSeriesCount = 8;

using SampleValues = std::array<float, kSeriesCount>;

class SeriesStore {
  public:
    // Appends one sample. Times never go back: a clock stepped backwards gives the previous time, so
    // the samples stay ordered for the binary searches of the chart.
    void Append(std::int64_t timeMs, const SampleValues& values);
    void Clear();

    std::size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    std::int64_t Time(std::size_t i) const { return Block(i).times[i % kBlockSamples]; }
    float Value(int series, std::size_t i) const {
        return Block(i).values[static_cast<std::size_t>(series)][i % kBlockSamples];
    }
    std::int64_t FirstTime() const { return Time(0); }
    std::int64_t LastTime() const { return Time(m_size - 1); }

    // The first sample at or after timeMs (Size() when none).
    std::size_t LowerBound(std::int64_t timeMs) const;
    // Bytes held by the samples, for the benchmark's accounting.
    std::size_t BytesHeld() const { return m_blocks.size() * sizeof(Samples); }

  private:
    // Fixed blocks: an append never copies earlier samples, so its cost stays flat however long the run.
    static constexpr std::size_t kBlockSamples = 4096;
    struct Samples {
        std::array<std::int64_t, kBlockSamples> times;
        std::array<std::array<float, kBlockSamples>, kSeriesCount> values;
    };
    const Samples& Block(std::size_t i) const { return *m_blocks[i / kBlockSamples]; }

    std::vector<std::unique_ptr<Samples>> m_blocks;
    std::size_t m_size = 0;
};

}  // namespace live

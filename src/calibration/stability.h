// Whether a channel has settled: a sliding window of its readings gives the reading, its drift (the
// slope of a straight line through the window) and its scatter (the readings' spread about that line).
// A channel is stable once the window spans its whole length, holds no faulty reading, its scatter is
// within its limit and its drift within its own, or within what the scatter lets a short window tell
// (twice the drift's standard error), so that a short window over noisy readings still settles. Time comes
// from the samples themselves, so a test can feed a series on any clock.
//
// A channel that has been stable stays settled until its window leaves the limits clearly (three times
// the drift allowed, half as much scatter again, a fault): each window's test fails now and then by chance
// alone, about one window in sixteen, so among the 64 to 256 channels of a rack some channel fails at
// nearly every poll, and a gate that wants every one stable at the same poll may wait for ever.
#pragma once

#include <array>
#include <deque>
#include <vector>

#include "calibration/calibration.h"
#include "transmitter/reply_decoder.h"

namespace cal {

struct StabilityLimits {
    // A 20 s lag 0.01 degC from its end drifts 0.03 degC/min; a line through a 30 s window follows the
    // readings half a window late, when they were twice as far, so it is steeper still; the device's
    // 0.01 degC noise tilts a settled line by about a third of this limit.
    double driftCPerMinute = 0.03;
    double scatterC = 0.02;   // standard deviation about the line
    int minimumReadings = 5;  // good readings the window needs before a line through them means anything
};

struct ChannelStability {
    ChannelFault fault = ChannelFault::None;  // the latest faulty reading in the window, if any
    double readingC = 0.0;                    // the latest good reading
    double readingOhm = 0.0;
    double meanC = 0.0;            // of the good readings in the window
    double driftCPerMinute = 0.0;  // slope of the line through them
    double scatterC = 0.0;         // their standard deviation about that line
    int count = 0;                 // good readings in the window
    bool full = false;             // the window spans its whole length
    bool stable = false;
    bool settled = false;  // stable now, or stable before and not clearly beyond the limits since
};

class StabilityTracker {
  public:
    explicit StabilityTracker(double windowSeconds, StabilityLimits limits = {});

    // Samples come in time order; one older than the last is ignored.
    void Add(const Sample& sample);
    void Clear();

    const ChannelStability& Channel(int index) const { return m_channels[index]; }
    // Every chosen channel is stable (false when none is chosen).
    bool Ready(const std::array<bool, kChannels>& chosen) const;
    // Every chosen channel is settled (false when none is chosen).
    bool Settled(const std::array<bool, kChannels>& chosen) const;
    double WindowSeconds() const { return m_windowSeconds; }

  private:
    void Evaluate(int channel);

    double m_windowSeconds;
    StabilityLimits m_limits;
    std::deque<Sample> m_window;
    bool m_covered = false;  // a sample as old as the window's length has been seen
    std::array<ChannelStability, kChannels> m_channels{};
};

// One channel's sample from its fine temperature and its resistance reading: the error marker and a
// resistance at the top of its register (no thermistor, or beyond the 16-bit block: read the 32-bit
// one) become faults; a missing value or a reading of another channel or quantity is NoReading.
ChannelSample SampleOf(const ktr::Reading& temperature, const ktr::Reading& resistance);

// A sample from the decoded readings of one poll (the eight fine temperatures and the eight
// resistances, in any order); a channel with either reading missing is NoReading.
Sample SampleFrom(double seconds, std::int64_t wallMs, const std::vector<ktr::Reading>& readings);

// The average of a point's samples per channel: mean, standard deviation and mean resistance of the
// good readings, their count, and the first fault any of them had.
std::array<ChannelPoint, kChannels> Average(const std::vector<Sample>& samples);

}  // namespace cal

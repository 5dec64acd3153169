/*
 * Turns decoded readings into samples, judges from a sliding window of them whether each channel
 * has come to rest, and averages a set of samples into one point. SampleFrom pairs each channel's
 * temperature and resistance through SampleOf; StabilityTracker::Add puts a sample in the window
 * the channels share and evaluates them all anew, and Ready and Settled then read the stored
 * verdicts. Evaluate depends on the previous verdict, so samples must come in time order and Clear
 * starts afresh. Average works on the samples it is given, apart from the tracker.
 */
#include "calibration/stability.h"

#include <algorithm>
#include <cmath>

namespace cal {

namespace {

// A reading marked good that holds no number (a caller's mistake) counts as no reading.
ChannelFault FaultOf(const ChannelSample& c) {
    if (c.fault != ChannelFault::None) return c.fault;
    return std::isfinite(c.temperatureC) && std::isfinite(c.resistanceOhm) ? ChannelFault::None
                                                                           : ChannelFault::NoReading;
}

// How far beyond its limits a settled channel's window must go before it counts as unsettled again.
constexpr double kDepartedDrift = 3.0;
constexpr double kDepartedScatter = 1.5;

}  // namespace

// A window of no length (zero, negative or no number) holds the latest reading alone, which never
// makes a line: nothing settles, and nothing reads past the window's end.
StabilityTracker::StabilityTracker(double windowSeconds, StabilityLimits limits)
    : m_windowSeconds(windowSeconds > 0.0 ? windowSeconds : 0.0), m_limits(limits) {}

// Forgets the settled state too, so a channel must pass the strict test again.
void StabilityTracker::Clear() {
    m_window.clear();
    m_covered = false;
    m_channels = {};
}

void StabilityTracker::Add(const Sample& sample) {
    if (!m_window.empty() && sample.seconds < m_window.back().seconds) return;
    m_window.push_back(sample);
    // With a 30 s window and samples every 4 s from 0, the window is covered at 32 s, when the
    // sample of 0 s drops out; with one every 5 s it is covered at 30 s, where that sample still
    // lies on the edge. Once set, the flag holds until Clear.
    const double start = sample.seconds - m_windowSeconds;
    while (m_window.size() > 1 && m_window.front().seconds < start) {
        m_window.pop_front();
        m_covered = true;
    }
    if (m_window.front().seconds <= start) m_covered = true;
    for (int ch = 0; ch < kChannels; ++ch) Evaluate(ch);
}

void StabilityTracker::Evaluate(int channel) {
    const bool wasSettled = m_channels[channel].settled;
    ChannelStability s;
    s.full = m_covered;
    const double t0 = m_window.back().seconds;
    double sumT = 0, sumY = 0;
    double driftNoise = 0;  // the standard error of the drift the scatter leaves
    for (const Sample& sample : m_window) {
        const ChannelSample& c = sample.channels[channel];
        if (FaultOf(c) != ChannelFault::None) {
            // Overwritten as the loop nears the newest sample, so the latest fault stays; one bad
            // sample bars the channel until it leaves the window.
            s.fault = FaultOf(c);
            continue;
        }
        ++s.count;
        sumT += sample.seconds - t0;
        sumY += c.temperatureC;
        s.readingC = c.temperatureC;
        s.readingOhm = c.resistanceOhm;
    }
    if (s.count > 0) {
        const double meanT = sumT / s.count;
        s.meanC = sumY / s.count;
        double stt = 0, sty = 0;
        for (const Sample& sample : m_window) {
            const ChannelSample& c = sample.channels[channel];
            if (FaultOf(c) != ChannelFault::None) continue;
            const double dt = sample.seconds - t0 - meanT;
            stt += dt * dt;
            sty += dt * (c.temperatureC - s.meanC);
        }
        // One good reading, or several at the same instant, have no slope; zero avoids a division
        // by zero.
        const double slope = stt > 0 ? sty / stt : 0.0;
        s.driftCPerMinute = slope * 60.0;
        // A line through two readings leaves no residual, and count - 2 would be zero.
        if (s.count > 2) {
            double sum = 0;
            for (const Sample& sample : m_window) {
                const ChannelSample& c = sample.channels[channel];
                if (FaultOf(c) != ChannelFault::None) continue;
                const double r = c.temperatureC - s.meanC - slope * (sample.seconds - t0 - meanT);
                sum += r * r;
            }
            s.scatterC = std::sqrt(sum / (s.count - 2));
            driftNoise = stt > 0 ? s.scatterC / std::sqrt(stt) * 60.0 : 0.0;
        }
    }
    // Seven readings 5 s apart give stt = 700; with a scatter of 0.01 degC the drift's standard
    // error is 0.01 / sqrt(700) * 60 = 0.023 degC/min, and the limit rises from 0.03 to about
    // 0.045.
    const double driftLimit = std::max(m_limits.driftCPerMinute, 2.0 * driftNoise);
    const bool judged = s.full && s.fault == ChannelFault::None && s.count >= m_limits.minimumReadings;
    s.stable = judged && std::fabs(s.driftCPerMinute) <= driftLimit && s.scatterC <= m_limits.scatterC;
    // With the drift limit at 0.03, a drift of 0.05 is not stable but keeps a settled channel
    // settled; above 0.09 that is lost. A window that cannot be judged loses it at once.
    const bool departed = !judged || std::fabs(s.driftCPerMinute) > kDepartedDrift * driftLimit ||
                          s.scatterC > kDepartedScatter * m_limits.scatterC;
    s.settled = s.stable || (wasSettled && !departed);
    m_channels[channel] = s;
}

bool StabilityTracker::Ready(const std::array<bool, kChannels>& chosen) const {
    bool any = false;
    for (int ch = 0; ch < kChannels; ++ch) {
        if (!chosen[ch]) continue;
        any = true;
        if (!m_channels[ch].stable) return false;
    }
    return any;
}

bool StabilityTracker::Settled(const std::array<bool, kChannels>& chosen) const {
    bool any = false;
    for (int ch = 0; ch < kChannels; ++ch) {
        if (!chosen[ch]) continue;
        any = true;
        if (!m_channels[ch].settled) return false;
    }
    return any;
}

ChannelSample SampleOf(const ktr::Reading& temperature, const ktr::Reading& resistance) {
    ChannelSample s;
    if (temperature.quantity != ktr::Quantity::Temperatures ||
        resistance.quantity != ktr::Quantity::Resistances || temperature.channel != resistance.channel) {
        s.fault = ChannelFault::NoReading;
        return s;
    }
    if (temperature.state == ktr::ValueState::ErrorMarker) {
        s.fault = ChannelFault::ErrorMarker;
    } else if (resistance.state == ktr::ValueState::OverRange) {
        s.fault = ChannelFault::OpenChannel;
    } else if (!temperature.Good() || !resistance.Good() || !std::isfinite(temperature.value) ||
               !std::isfinite(resistance.value)) {
        s.fault = ChannelFault::NoReading;
    }
    // A good value is kept even beside a fault, so the fault must be looked at before the value is
    // used.
    if (temperature.Good()) s.temperatureC = temperature.value;
    if (resistance.Good()) s.resistanceOhm = resistance.value;
    return s;
}

Sample SampleFrom(double seconds, std::int64_t wallMs, const std::vector<ktr::Reading>& readings) {
    Sample sample;
    sample.seconds = seconds;
    sample.wallMs = wallMs;
    std::array<const ktr::Reading*, kChannels> temps{}, ohms{};
    for (const auto& r : readings) {
        // Channels count from 1 in a reading and from 0 in the arrays; of two readings of the same
        // kind for a channel the later one wins.
        if (r.channel < 1 || r.channel > kChannels) continue;
        if (r.quantity == ktr::Quantity::Temperatures) temps[r.channel - 1] = &r;
        if (r.quantity == ktr::Quantity::Resistances) ohms[r.channel - 1] = &r;
    }
    for (int ch = 0; ch < kChannels; ++ch) {
        if (temps[ch] && ohms[ch]) {
            sample.channels[ch] = SampleOf(*temps[ch], *ohms[ch]);
        } else {
            sample.channels[ch].fault = ChannelFault::NoReading;
        }
    }
    return sample;
}

std::array<ChannelPoint, kChannels> Average(const std::vector<Sample>& samples) {
    std::array<ChannelPoint, kChannels> points{};
    for (int ch = 0; ch < kChannels; ++ch) {
        ChannelPoint& p = points[ch];
        double sumC = 0, sumOhm = 0;
        for (const Sample& s : samples) {
            const ChannelSample& c = s.channels[ch];
            if (FaultOf(c) != ChannelFault::None) {
                // The first fault is kept while the good samples still count, so a point can hold
                // both a mean and a fault.
                if (p.fault == ChannelFault::None) p.fault = FaultOf(c);
                continue;
            }
            ++p.count;
            sumC += c.temperatureC;
            sumOhm += c.resistanceOhm;
        }
        if (p.count == 0) {
            if (p.fault == ChannelFault::None) p.fault = ChannelFault::NoReading;
            continue;
        }
        p.meanC = sumC / p.count;
        p.meanOhm = sumOhm / p.count;
        // Readings of 20.00 and 20.02 give a mean of 20.01 and a deviation of sqrt(0.0002 / 1) =
        // 0.014; for a single reading the divisor would be zero.
        if (p.count > 1) {
            double sum = 0;
            for (const Sample& s : samples) {
                const ChannelSample& c = s.channels[ch];
                if (FaultOf(c) == ChannelFault::None)
                    sum += (c.temperatureC - p.meanC) * (c.temperatureC - p.meanC);
            }
            p.stddevC = std::sqrt(sum / (p.count - 1));
        }
    }
    return points;
}

}  // namespace cal

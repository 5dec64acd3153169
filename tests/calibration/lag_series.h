// A bath step seen through a first-order lag, sampled once a second on a fake clock, with the device's
// noise (+-0.01 degC, uniform) and its 0.01 degC resolution: the series the stability gate is held to.
#pragma once

#include <cmath>
#include <random>

#include "calibration/calibration.h"

namespace caltest {

struct LagSeries {
    double fromC, toC;
    double tauSeconds = 20.0;
    double noiseC = 0.01;

    double TrueC(double seconds) const { return toC + (fromC - toC) * std::exp(-seconds / tauSeconds); }
    // When the lagged value comes within 0.01 degC of where it goes, and stays.
    double SettledAt() const { return tauSeconds * std::log(std::fabs(fromC - toC) / 0.01); }
};

// Sample n of eight channels, each with its own noise stream drawn from rng.
inline cal::Sample SampleAt(const LagSeries& series, int n, std::mt19937& rng) {
    std::uniform_real_distribution<double> noise(-series.noiseC, series.noiseC);
    cal::Sample s;
    s.seconds = n;
    s.wallMs = 1'700'000'000'000 + n * 1000;
    for (auto& ch : s.channels) {
        ch.temperatureC = std::round((series.TrueC(n) + noise(rng)) * 100.0) / 100.0;
        ch.resistanceOhm = 10000;
    }
    return s;
}

}  // namespace caltest

/*
 * Takes one calibration point: the caller's begin starts it, Driven::Run turns the polling loop,
 * and a callback on driven.onSample watches the channels settle. The callback prints the status
 * line and, past the time-out, either pushes the point through or cancels it. After the loop the
 * outcome is sorted out from what the callback noted and what the driver reported.
 */
#include "cli/cal_measure.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <thread>

#include "cli/cal_steps.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

std::string Fixed(double v, int places, bool sign = false) {
    char text[32];
    std::snprintf(text, sizeof text, sign ? "%+.*f" : "%.*f", places, v);
    return text;
}

// A fault is named only if there is no reading to show. An unstable channel shows "…" until its
// window is full, and its drift from then on.
std::string ChannelState(const cal::ChannelStability& c) {
    if (c.count == 0)
        return c.fault == cal::ChannelFault::ErrorMarker   ? "错误"
               : c.fault == cal::ChannelFault::OpenChannel ? "open"
                                                           : "no reading";
    if (c.stable) return Fixed(c.readingC, 2) + " stable";
    if (!c.full) return Fixed(c.readingC, 2) + " …";
    return Fixed(c.readingC, 2) + " " + Fixed(c.driftCPerMinute, 3, true) + " °C/min";
}

// "12.0 s: CH1 25.03 stable, CH2 24.87 +0.120 °C/min, CH8 错误".
std::string StatusLine(const cal::PointView& v, const std::array<bool, cal::kChannels>& chosen) {
    std::string line = Fixed(v.sinceSeconds, 1) + " s:";
    bool first = true;
    for (int k = 0; k < cal::kChannels; ++k) {
        if (!chosen[k]) continue;
        line += std::string(first ? " " : ", ") + "CH" + std::to_string(k + 1) + " " +
                ChannelState(v.channels[k]);
        first = false;
    }
    if (v.phase == cal::PointPhase::Averaging)
        line += "; averaging " + std::to_string(v.averaged) + " of " + std::to_string(v.needed);
    return line;
}

// Which channels held the point back, and why.
std::string Unsettled(const cal::PointView& v, const std::array<bool, cal::kChannels>& chosen) {
    std::string out;
    for (int k = 0; k < cal::kChannels; ++k) {
        const cal::ChannelStability& c = v.channels[k];
        if (!chosen[k] || c.stable) continue;
        std::string why;
        // Faults come before the window test, so a drift is quoted only for a channel without a
        // fault and with a full window: "CH2 (drift +0.120 °C/min, scatter 0.031 °C)".
        if (c.fault == cal::ChannelFault::ErrorMarker)
            why = "reads 错误, the error marker";
        else if (c.fault == cal::ChannelFault::OpenChannel)
            why = "is open";
        else if (c.fault != cal::ChannelFault::None)
            why = "has no good reading";
        else if (!c.full)
            why = "the window is not full yet";
        else
            why = "drift " + Fixed(c.driftCPerMinute, 3, true) + " °C/min, scatter " + Fixed(c.scatterC, 3) +
                  " °C";
        out += (out.empty() ? "" : ", ") + ("CH" + std::to_string(k + 1)) + " (" + why + ")";
    }
    return out;
}

}  // namespace

std::optional<Failure> MeasurePoint(Driven& driven, const std::function<cal::Refusal()>& begin,
                                    const MeasureOptions& options, const std::string& file) {
    cal::Runner& runner = driven.runner;
    const double started = driven.device.Seconds();
    // Starts below zero so that the first sample is shown at once: at 0 s the difference is
    // already 1.
    double lastShown = -1.0;
    std::optional<Failure> unsettled;
    driven.onSample = [&] {
        const cal::Setup& setup = runner.session().setup;
        const cal::PointView view = runner.CurrentPoint();
        const double seconds = runner.LastSample()->seconds - started;
        if (options.progress && seconds - lastShown >= 1.0) {
            std::cerr << StatusLine(view, setup.channels) << std::endl;
            lastShown = seconds;
        }
        // The time-out bears on settling alone; a point that is being averaged runs on.
        if (view.phase != cal::PointPhase::Settling || seconds < options.timeoutSeconds) return;
        const std::string held = Unsettled(view, setup.channels);
        // If the runner refuses the override, control falls through to the cancellation below.
        if (options.override && runner.Override() == cal::Refusal::None) {
            std::cerr << "ktr5160-cli: the point is taken on your word (--override): " << held
                      << " not stable" << std::endl;
            return;
        }
        runner.CancelPoint();
        unsettled = Failure{kExitUnsettled, "not settled",
                            "the channels did not settle within " + Fixed(options.timeoutSeconds, 0) +
                                " s: " + held + "; the point was not taken"};
    };
    if (const cal::Refusal r = begin(); r != cal::Refusal::None) return RefusalFailure(file, r);
    driven.Run();
    driven.onSample = nullptr;
    // Asked before the other outcomes, since a cancelled point is not reported as taken and could
    // otherwise pass for an interrupt.
    if (unsettled) return unsettled;
    if (auto f = driven.FailureOf(file)) return f;
    // A point found implausible also returns success, though it still waits for a word, so the
    // caller has to look for that report itself.
    if (!driven.Told(cal::Event::PointTaken) && !driven.Told(cal::Event::Implausible))
        return Failure{kExitFailure, "interrupted", "interrupted: the point was not taken"};
    return std::nullopt;
}

}  // namespace cli

#include "cli/cal_measure.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <thread>

#include "cli/cal_device.h"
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

std::optional<Failure> MeasurePoint(Session& session, int station, cal::Calibration& procedure,
                                    const MeasureOptions& options) {
    const cal::Setup& setup = procedure.session().setup;
    const auto started = Clock::now();
    // Ten readings a window at least, and no slower than one a second.
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::clamp(setup.windowSeconds / 10.0, 0.1, 1.0)));
    auto seconds = [&started] { return std::chrono::duration<double>(Clock::now() - started).count(); };
    double lastShown = -1.0;
    Clock::time_point next = started;
    while (!Interrupted()) {
        auto sample = ReadSample(session, station, seconds());
        if (auto* f = std::get_if<Failure>(&sample)) {
            procedure.CancelPoint();
            Failure g = *f;
            g.message = "the point was not taken: " + f->message;
            return g;
        }
        const cal::Sample& s = std::get<cal::Sample>(sample);
        const cal::SampleResult result = procedure.AddSample(s);
        const cal::PointView view = procedure.CurrentPoint();
        if (result == cal::SampleResult::PointTaken) return std::nullopt;
        if (options.progress && s.seconds - lastShown >= 1.0) {
            std::cerr << StatusLine(view, setup.channels) << std::endl;
            lastShown = s.seconds;
        }
        if (view.phase == cal::PointPhase::Settling && s.seconds >= options.timeoutSeconds) {
            const std::string unsettled = Unsettled(view, setup.channels);
            if (options.override && procedure.Override() == cal::Refusal::None) {
                std::cerr << "ktr5160-cli: the point is taken on your word (--override): " << unsettled
                          << " not stable" << std::endl;
            } else {
                procedure.CancelPoint();
                return Failure{kExitUnsettled, "not settled",
                               "the channels did not settle within " + Fixed(options.timeoutSeconds, 0) +
                                   " s: " + unsettled + "; the point was not taken"};
            }
        }
        next = std::max(next + period, Clock::now());
        while (!Interrupted() && Clock::now() < next)
            std::this_thread::sleep_for(
                std::min<Clock::duration>(next - Clock::now(), std::chrono::milliseconds(50)));
    }
    procedure.CancelPoint();
    return Failure{kExitFailure, "interrupted", "interrupted: the point was not taken"};
}

}  // namespace cli
